"""A snapshot of the tree with the release command: ways to run it, and
how a run that must not release ends."""

import os
import re
import signal
import subprocess

NO_RELEASE = "no release was made"

# Each signal the release stops on, and the exit status it must end with.
SIGNALS = [
    (sig, 128 + sig.value)
    for sig in (
        signal.SIGINT,
        signal.SIGTERM,
        signal.SIGHUP,
        signal.SIGUSR1,
        signal.SIGUSR2,
        signal.SIGALRM,
        signal.SIGPIPE,
    )
]


class Checkout:
    """A snapshot of the tree with the release command, and ways to run it."""

    def __init__(self, src, env):
        self.src = src
        self.env = env
        self.command = os.path.join(src, "packaging", "release")

    def fake(self, folder, name, script):
        """A PATH with the script first under the name of a tool."""
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write("#!/bin/bash\n" + script)
        os.chmod(path, 0o755)
        return dict(self.env, PATH=folder + os.pathsep + self.env["PATH"])

    def run(self, *args, env=None, cwd=None, timeout=1200):
        return subprocess.run(
            [self.command, *args],
            cwd=cwd or self.src,
            env=env or self.env,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            errors="replace",  # a path the release refuses may not be UTF-8
            timeout=timeout,
            check=False,
        )


class Probe:
    """A cmake first on PATH that notes its process, its environment and
    that it ran, and then fails or sleeps: a release that reaches it
    passed its checks."""

    def __init__(self, checkout, folder, then="exit 1"):
        self.ran = os.path.join(folder, "cmake-ran")
        self.pidfile = os.path.join(folder, "cmake-pid")
        self.env = checkout.fake(
            os.path.join(folder, "bin"),
            "cmake",
            f'echo $$ >"{self.pidfile}"\nenv >"{self.ran}"\n{then}\n',
        )

    def reached(self):
        found = os.path.exists(self.ran)
        environment = {}
        if found:
            with open(self.ran, encoding="utf-8", errors="replace") as f:
                environment = dict(
                    line.rstrip("\n").split("=", 1) for line in f if "=" in line
                )
            os.remove(self.ran)
        return found, environment

    def pid(self):
        """The process of the last run that reached it, forgotten once read."""
        with open(self.pidfile, encoding="utf-8") as f:
            pid = int(f.read())
        os.remove(self.pidfile)
        return pid


def last_line(proc):
    lines = proc.stderr.strip().splitlines()
    return lines[-1] if lines else ""


def leftovers(parent):
    return [n for n in os.listdir(parent) if ".partial." in n]


def refused(proc, message, probe):
    """What is wrong with a run that had to refuse with message."""
    reached, _ = probe.reached()
    line = last_line(proc)
    problems = []
    if proc.returncode == 0:
        problems.append("exit status 0")
    if not (re.search(message, line) and NO_RELEASE in line):
        problems.append(f"last line {line!r}, want /{message}/ and {NO_RELEASE!r}")
    if reached:
        problems.append("a build started first")
    return problems
