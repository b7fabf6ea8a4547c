#!/usr/bin/env python3
"""Runs the program as a child process once per case and checks what it left
on standard error, that standard output stayed empty, that it exited with
status 0 (not by a signal), read no input and left no file behind."""

import contextlib
import fcntl
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

from support import platforms
from support.harness import GREETING, missing, outcome, start
from workshop import elf

PENDING_INPUT = b"input nobody should read\n"
OLD_LOG = b"an earlier line\n" * 128  # 2 KiB
INHERIT = None
CLOSED = "closed"  # the descriptor is closed in the child


class Stdin:
    """What sits in front of the program's standard input, and what of it
    must be left unread."""

    def __init__(self, name, pipe=False, pending=b"", pty=False, closed=False):
        self.name, self.pipe, self.pending, self.pty, self.closed = (
            name,
            pipe,
            pending,
            pty,
            closed,
        )

    @property
    def never_delivers(self):
        """A read of it never returns: a terminal nobody types on, a pipe
        whose writer says nothing."""
        return self.pty or (self.pipe and not self.pending)

    def open(self, stack):
        """The child's standard input, and the read end whose data the
        program must leave alone (or None)."""
        if self.closed:
            return CLOSED, None
        if self.pty:
            master, slave = os.openpty()
            stack.callback(os.close, master)
            stack.callback(os.close, slave)
            return slave, None
        if self.pipe:
            r, w = os.pipe()
            stack.callback(os.close, r)
            stack.callback(os.close, w)  # the writer stays alive until the run is over
            os.write(w, self.pending)
            return r, (r if self.pending else None)
        return subprocess.DEVNULL, None


class Stderr:
    """Where the program's standard error goes: how it is opened, the
    file-size limit the run gets (a POSIX limit that a Windows program
    never meets), and what it must hold afterwards (None: nothing can read
    it)."""

    def __init__(self, name, opener, holds=None, fsize_limit=None):
        self.name, self.opener, self.holds, self.fsize_limit = (
            name,
            opener,
            holds,
            fsize_limit,
        )

    @property
    def posix_only(self):
        return self.fsize_limit is not None

    def open(self, stack, path):
        return self.opener(stack, path)

    def read(self, proc, path):
        """What it holds after the run, where that can be read."""
        if self.holds is None:
            return None
        if self.opener is pipe:
            return proc.stderr
        with open(path, "rb") as f:
            return f.read()


def pipe(_stack, _path):
    return subprocess.PIPE


def closed(_stack, _path):
    return CLOSED


def fd_of(stack, fd):
    stack.callback(os.close, fd)
    return fd


def new_file(stack, path):
    return fd_of(stack, os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))


def old_log(stack, path):
    with open(path, "wb") as f:
        f.write(OLD_LOG)
    return fd_of(stack, os.open(path, os.O_WRONLY | os.O_APPEND))


def no_reader(stack, _path):
    r, w = os.pipe()
    os.close(r)
    return fd_of(stack, w)


def full_device(stack, _path):
    return fd_of(stack, os.open("/dev/full", os.O_WRONLY))


def read_only(stack, path):
    """A descriptor that is open, but not for writing: the write fails."""
    with open(path, "wb"):
        pass
    return fd_of(stack, os.open(path, os.O_RDONLY))


STDIN_NULL = Stdin("null")
STDIN_PTY = Stdin("pty", pty=True)  # a terminal nobody types on
STDIN_SILENT = Stdin("silent pipe", pipe=True)  # its writer is alive and says nothing
STDIN_WAITING = Stdin("pipe with data", pipe=True, pending=PENDING_INPUT)
STDIN_CLOSED = Stdin("closed", closed=True)

STDERR_PIPE = Stderr("pipe", pipe, holds=GREETING)
STDERR_FILE = Stderr("new file", new_file, holds=GREETING)
STDERR_CLOSED = Stderr("closed", closed)
STDERR_BROKEN = Stderr("pipe without reader", no_reader)
STDERR_FULL = Stderr("full device", full_device)
STDERR_READ_ONLY = Stderr("file open only for reading", read_only, holds=b"")
STDERR_NO_ROOM = Stderr(
    "new file under a zero file-size limit", new_file, holds=b"", fsize_limit=0
)
STDERR_PAST_LIMIT = Stderr(
    "log appended to, already past the file-size limit",
    old_log,
    holds=OLD_LOG,
    fsize_limit=1024,
)


@dataclass
class Case:
    name: str
    args: tuple = ()
    stdin: Stdin = STDIN_NULL
    stderr: Stderr = STDERR_PIPE
    env: dict = field(default=INHERIT)
    address_limit: int = None  # RLIMIT_AS in bytes
    libc: str = None  # only a program with this C library meets it


CASES = [
    Case("plain run"),
    # Arguments of every kind are ignored, including ones other tools obey.
    *(
        Case(f"argument {arg!r}", args=(arg,))
        for arg in ("--help", "-h", "--version", "-V", "/?", "-", "--", "")
    ),
    Case("arguments with spaces and quotes", args=("a b", 'c"d', "e'f", "\\")),
    Case("arguments that look like shell", args=("$(false)", "; exit 3", "`x`")),
    Case("non-ASCII argument", args=("gr\u00fc\u00dfe \u4e16\u754c",)),
    Case("many arguments", args=tuple(f"arg{i}" for i in range(500))),
    Case("one long argument", args=("x" * 20000,)),
    # Standard input is never read and never waited on.
    Case("stdin a terminal", stdin=STDIN_PTY),
    Case("stdin a pipe that never delivers", stdin=STDIN_SILENT),
    Case("stdin left unread", stdin=STDIN_WAITING),
    Case("stdin closed", stdin=STDIN_CLOSED),
    # Standard error, readable or not.
    Case("stderr a new file", stderr=STDERR_FILE),
    Case("stderr closed", stderr=STDERR_CLOSED),
    Case("stderr a pipe whose reader has gone", stderr=STDERR_BROKEN),
    Case("stderr a full device", stderr=STDERR_FULL),
    Case("stderr a file open only for reading", stderr=STDERR_READ_ONLY),
    Case("stderr a new file, no room under the file-size limit", stderr=STDERR_NO_ROOM),
    Case("stderr a log already past the file-size limit", stderr=STDERR_PAST_LIMIT),
    Case("stdin and stderr both closed", stdin=STDIN_CLOSED, stderr=STDERR_CLOSED),
    # The environment changes nothing.
    Case("empty environment", env={}),
    Case("Turkish UTF-8 locale", env={"LC_ALL": "tr_TR.UTF-8", "LANG": "tr_TR.UTF-8"}),
    Case("Shift JIS locale", env={"LANG": "ja_JP.SJIS", "LC_ALL": "ja_JP.SJIS"}),
    Case("invalid locale", env={"LC_ALL": "no_SUCH.locale@bogus", "LANGUAGE": "zz:yy"}),
    Case("POSIX locale", env={"LC_ALL": "POSIX", "LANG": "C"}),
    # glibc reads its tunables before main and gives up when the TLS block
    # they ask for does not fit; musl reads none (BUILDING.md, Hardening).
    Case(
        "glibc tunables asking for a 1 GiB TLS block, 200 MB of address space",
        env={"GLIBC_TUNABLES": "glibc.rtld.optional_static_tls=0x40000000"},
        address_limit=200_000_000,
        libc="musl",
    ),
    # glibc's static start-up sets up malloc and dies under these; musl's
    # reads no setting and needs almost no address space.
    Case(
        "malloc asked for a terabyte of top pad",
        env={"MALLOC_TOP_PAD_": "1000000000000"},
        libc="musl",
    ),
    Case(
        "glibc's tunable for the same",
        env={"GLIBC_TUNABLES": "glibc.malloc.top_pad=1000000000000"},
        libc="musl",
    ),
    Case("an address space of 1000 KiB", address_limit=1000 * 1024, libc="musl"),
]


@dataclass
class ShellCase:
    """A command line that a Windows user types, run by cmd.exe itself so
    that cmd opens the files, from a folder holding a copy of the program."""

    name: str
    line: tuple
    files: dict  # what each file must hold afterwards
    folder: str = "hello"


FIXTURES = {"notes.txt": b"mine\r\n", "old data.dat": b"\0\1"}  # for wildcards to match

SHELL_CASES = [
    ShellCase(
        "cmd: hello.exe 2>err.txt", ("hello.exe", "2>err.txt"), {"err.txt": GREETING}
    ),
    ShellCase(
        "cmd: hello.exe >both.txt 2>&1",
        ("hello.exe", ">both.txt", "2>&1"),
        {"both.txt": GREETING},
    ),
    ShellCase("cmd: hello.exe 2>NUL", ("hello.exe", "2>NUL"), {}),
    ShellCase(
        "cmd: wildcard arguments",
        ("hello.exe", "*", "*.*", "2>err.txt"),
        {"err.txt": GREETING},
    ),
    ShellCase(
        "cmd: from a folder with spaces and non-ASCII letters",
        ("hello.exe", "2>err.txt"),
        {"err.txt": GREETING},
        folder="Mes documents \u00e9t\u00e9 \u4e16\u754c",
    ),
]


def run_shell_case(target, case, scratch):
    folder = os.path.join(scratch, case.folder)
    os.mkdir(folder)
    shutil.copyfile(target.program, os.path.join(folder, "hello.exe"))
    for name, data in FIXTURES.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    try:
        proc = subprocess.run(
            [*target.emulator, "cmd", "/c", *case.line],
            stdin=subprocess.DEVNULL,
            capture_output=True,
            cwd=folder,
            env=target.env(),
            timeout=target.timeout,
            check=False,
        )
    except subprocess.TimeoutExpired:
        return [f"still running after {target.timeout}s"]
    problems = outcome(proc, stderr=b"")
    want = {"hello.exe": None, **FIXTURES, **case.files}
    found = sorted(os.listdir(folder))
    if found != sorted(want):
        problems.append(f"folder holds {found}, want {sorted(want)}")
    for name, data in want.items():
        path = os.path.join(folder, name)
        if data is not None and os.path.isfile(path):
            with open(path, "rb") as f:
                got = f.read()
            if got != data:
                problems.append(f"{name} holds {got[:80]!r}, want {data!r}")
    return problems


def program_env(case):
    if case.env is INHERIT:
        return None
    if not case.env:
        return {}
    return {**os.environ, **case.env}


# The system calls that read a descriptor, by the host's machine, as
# /proc/PID/task/TID/syscall numbers them.
READS = {"x86_64": {0, 17, 19, 295}, "aarch64": {63, 65, 67, 69}}
# How long a thread must sit in a read of descriptor 0 to be blocked there.
BLOCKED = 0.3


def reads_stdin(pid):
    """Whether a thread of the process sits in a read of descriptor 0 (an
    emulator's thread reads for its program); False where /proc does not
    tell."""
    numbers = READS.get(os.uname().machine, set())
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return False
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/syscall", encoding="ascii") as f:
                fields = f.read().split()
        except OSError:
            continue
        if len(fields) > 1 and fields[0].isdigit() and int(fields[0]) in numbers:
            if int(fields[1], 16) == 0:
                return True
    return False


def run_watched(argv, stdin_never_delivers, timeout, **options):
    """subprocess.run's result, or what stopped the run: the timeout, or,
    on a standard input that never delivers, a read of it, which would
    block until the timeout and is seen at once instead."""
    with subprocess.Popen(argv, **options) as proc:
        deadline = time.monotonic() + timeout
        since = None
        while True:
            try:
                out, err = proc.communicate(timeout=0.02)
                return (
                    subprocess.CompletedProcess(argv, proc.returncode, out, err),
                    None,
                )
            except subprocess.TimeoutExpired:
                pass
            now = time.monotonic()
            if stdin_never_delivers and reads_stdin(proc.pid):
                since = since or now
            else:
                since = None
            if since is not None and now - since >= BLOCKED:
                why = "blocked reading stdin, which never delivers"
            elif now > deadline:
                why = f"still running after {timeout}s"
            else:
                continue
            proc.kill()
            proc.communicate()
            return None, why


def run_case(target, case, scratch):
    problems = []
    with contextlib.ExitStack() as stack:
        stdin, pending_r = case.stdin.open(stack)
        err_path = os.path.join(scratch, "stderr.out")
        stderr = case.stderr.open(stack, err_path)
        to_close = [fd for fd, how in ((0, stdin), (2, stderr)) if how is CLOSED]
        fsize_limit = case.stderr.fsize_limit
        address_limit = case.address_limit

        def child_setup():
            # A parent that ignores or blocks these must not be what saves us.
            guarded = {signal.SIGPIPE, signal.SIGXFSZ}
            for signum in guarded:
                signal.signal(signum, signal.SIG_DFL)
            signal.pthread_sigmask(signal.SIG_UNBLOCK, guarded)
            if fsize_limit is not None:
                hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
                resource.setrlimit(resource.RLIMIT_FSIZE, (fsize_limit, hard))
            if address_limit is not None:
                hard = resource.getrlimit(resource.RLIMIT_AS)[1]
                resource.setrlimit(resource.RLIMIT_AS, (address_limit, hard))
            for fd in to_close:
                os.close(fd)

        workdir = os.path.join(scratch, "cwd")
        os.mkdir(workdir)
        proc, stopped = run_watched(
            target.argv(case.args),
            case.stdin.never_delivers,
            target.timeout,
            stdin=subprocess.DEVNULL if stdin is CLOSED else stdin,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL if stderr is CLOSED else stderr,
            env=target.env(program_env(case)),
            cwd=workdir,
            preexec_fn=child_setup,
        )
        if stopped:
            return [stopped]

        problems += outcome(proc, stderr=None)

        want, got = case.stderr.holds, case.stderr.read(proc, err_path)
        if want is not None and got != want:
            problems.append(
                f"stderr {got[:200]!r} ({len(got)} bytes), want "
                f"{want[:80]!r} ({len(want)} bytes)"
            )

        if pending_r is not None:
            fcntl.fcntl(pending_r, fcntl.F_SETFL, os.O_NONBLOCK)
            try:
                left = os.read(pending_r, 4096)
            except BlockingIOError:
                left = b""
            if left != PENDING_INPUT:
                problems.append(f"stdin was read: {left!r} left of {PENDING_INPUT!r}")

        leftovers = os.listdir(workdir)
        if leftovers:
            problems.append(f"left files behind: {leftovers}")
    return problems


def wasi_cannot(case):
    """Why WASI cannot express the case under node, or None."""
    if case.stderr.posix_only:
        return (
            "WASI has no signals or file-size limit: SIGXFSZ would strike "
            "node's own write"
        )
    if case.stderr is STDERR_CLOSED:
        return (
            "node opens a closed descriptor 2 on /dev/null before the module "
            "runs: the case would prove nothing"
        )
    return None


def main():
    args, target, tally = start("cases", __doc__)
    for case in CASES:
        if case.libc and (case.libc != args.described["libc"] or target.emulator):
            # An emulator would meet the address-space limit itself.
            print(
                f"n/a  {case.name}: only a {case.libc} program run natively meets it",
                flush=True,
            )
            continue
        if case.stderr.posix_only and target.is_wine:
            # Under wine, SIGXFSZ would strike wine's own write, not ours.
            print(f"n/a  {case.name}: only a POSIX program meets it", flush=True)
            continue
        why = wasi_cannot(case) if target.kind == "wasi" else None
        if why:
            print(f"n/a  {case.name}: {why}", flush=True)
            continue
        with tempfile.TemporaryDirectory(prefix="hello-case-") as scratch:
            tally.check(case.name, run_case(target, case, scratch))
    if target.is_wine:
        for case in SHELL_CASES:
            with tempfile.TemporaryDirectory(prefix="hello-case-") as scratch:
                tally.check(case.name, run_shell_case(target, case, scratch))
    # A sanitizer's runtime cannot map its shadow memory under qemu-user.
    if not target.emulator and not args.described["sanitize"]:
        check_oldest_cpu(target, tally)
    tally.finish()


def check_oldest_cpu(target, tally):
    """A program the host runs on its own CPU, run once more on the oldest
    its architecture promises, as qemu models it."""
    if not elf.is_elf(target.program):
        return
    platform = platforms.of(target.program)
    oldest = platforms.HOST_OLDEST.get(platform.tar) if platform else None
    if not oldest:
        return
    qemu, cpu = oldest
    found = shutil.which(qemu)
    what = f"plain run on its oldest CPU, {platform.cpu} ({qemu} -cpu {cpu})"
    if not found:
        tally.skip(what, missing(qemu, "qemu-user"))
        return
    proc = subprocess.run(
        [found, "-cpu", cpu, target.program],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        timeout=target.timeout,
        check=False,
    )
    tally.check(what, outcome(proc))


if __name__ == "__main__":
    sys.exit(main())
