"""Runs a Windows program under wine with WINEDEBUG=+relay and reads the
log back: which Win32 calls each thread made, and from where."""

import re
import subprocess

CALL = re.compile(
    r"^([0-9a-f]+):Call (?:([\w-]+)\.(\w+)\(([^)]*)\)(?: ret=([0-9a-f]+))?|(\w[\w ]*))"
)
RET = re.compile(
    r"^([0-9a-f]+):Ret  ([\w-]+)\.(\w+)\([^)]*\) retval=([0-9a-f]+)(?: ret=([0-9a-f]+))?"
)
START = re.compile(
    r"^([0-9a-f]+):Starting (?:thread|process) proc ([0-9A-Fa-f]+)", re.M
)


class Call:
    def __init__(self, thread, dll, name, args, ret, other):
        # other: a call into a DLL's or the image's own entry ("PE DLL",
        # "TLS callback"), which the relay log shows without a name.
        self.thread, self.dll, self.name = thread, dll or "", name or other.strip()
        self.args = [a.strip() for a in args.split(",")] if args else []
        self.ret = int(ret, 16) if ret else None
        self.retval = None  # what it returned, once its Ret line is read

    def __str__(self):
        return f"{self.dll}.{self.name}({','.join(self.args)})"


class Log:
    def __init__(self, text):
        self.text = text
        self.calls = []
        for line in text.splitlines():
            call, ret = CALL.match(line), RET.match(line)
            if call:
                self.calls.append(Call(*call.groups()))
            elif ret:
                self.returned(*ret.groups())
        start = START.search(text)
        self.thread, self.entry = (
            (start.group(1), int(start.group(2), 16)) if start else (None, None)
        )

    def returned(self, thread, dll, name, retval, ret):
        """Notes a Ret line's value on the latest open call it ends."""
        address = int(ret, 16) if ret else None
        for call in reversed(self.calls):
            if (call.thread, call.dll, call.name, call.ret) == (
                thread,
                dll,
                name,
                address,
            ):
                if call.retval is None:
                    call.retval = int(retval, 16)
                return

    def main_thread(self):
        """Every call of the thread that ran the program, loader work included."""
        return [c for c in self.calls if c.thread == self.thread]

    def from_image(self, image):
        """The calls the program's own code made: those that return into
        the image, wherever the loader put it."""
        if self.entry is None:
            return []
        base = self.entry - image.entry
        return [
            c
            for c in self.main_thread()
            if c.ret is not None and base <= c.ret < base + image.image_size
        ]


def run(argv, env, timeout):
    """Runs argv (wine and the program) once with relay tracing on; wine
    writes the log to standard error, beside the greeting."""
    env = dict(env, WINEDEBUG="+relay")
    proc = subprocess.run(
        argv,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        env=env,
        timeout=timeout,
        check=False,
    )
    return proc, Log(proc.stderr.decode("latin-1"))
