"""Shared plumbing for the test drivers: their arguments, how to start the
program under test (natively or through an emulator such as wine or qemu),
how to require a tool, how to judge a run, and how to report results that
CTest can read.

A driver that lacks a tool skips what needs it and says so: the whole
suite, or one part of it. Under CI=true every skip is a failure instead, as
a missing tool there means .ci/run forgot to install it."""

import argparse
import os
import shutil
import signal
import struct
import subprocess
import sys

from support import pe

GREETING = b"hello, world\n"
SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests
CI = os.environ.get("CI") == "true"


def missing(name, package):
    return f"{name} not found (apt-get install {package})"


def find_tool(name, *alternatives):
    """The tool's path on PATH, or None."""
    for candidate in (name, *alternatives):
        found = shutil.which(candidate)
        if found:
            return found
    return None


def skip(suite, reason):
    """Ends a suite that cannot run here."""
    word = "FAILED (skipped under CI)" if CI else "SKIPPED"
    print(f"{word}: {suite} suite: {reason}", flush=True)
    sys.exit(1 if CI else SKIP)


def require(suite, name, package, *alternatives):
    """The tool's path; without it the whole suite is skipped."""
    return find_tool(name, *alternatives) or skip(suite, missing(name, package))


def outcome(proc, status=0, stdout=b"", stderr=GREETING):
    """What is wrong with a finished run; None leaves a stream unchecked."""
    problems = []
    if proc.returncode < 0:
        problems.append(f"killed by signal {signal.Signals(-proc.returncode).name}")
    elif status is not None and proc.returncode != status:
        problems.append(f"exit status {proc.returncode}")
    if stdout is not None and proc.stdout != stdout:
        problems.append(f"stdout not empty: {proc.stdout[:80]!r}" if not stdout
                        else f"stdout {proc.stdout[:80]!r}")
    if stderr is not None and proc.stderr != stderr:
        problems.append(f"stderr {proc.stderr[:80]!r}, want {stderr!r}")
    return problems


# What to install for each kind of emulator.
EMULATOR_PACKAGES = {"wine": "wine", "qemu": "qemu-user"}


def parse_args(description, extra=None, program=True):
    """The drivers' common arguments: the program, the emulator in front of
    it, and how long a run may take; extra(parser) adds a driver's own."""
    parser = argparse.ArgumentParser(description=description)
    if program:
        parser.add_argument("program", help="the built program")
        parser.add_argument(
            "--emulator", action="append", default=[],
            help="the command that runs the program, one word per use (wine, qemu -L dir)")
        parser.add_argument(
            "--emulator-env", action="append", default=[], metavar="NAME=VALUE",
            help="variable the emulator itself needs; kept even in an empty environment")
        parser.add_argument("--emulator-kind", choices=sorted(EMULATOR_PACKAGES),
                            help="what the emulator is, as the toolchain file says")
        parser.add_argument("--timeout", type=float, default=60,
                            help="seconds a run may take before it counts as hung")
    if extra:
        extra(parser)
    return parser.parse_args()


WINE_LIBEXEC = "/usr/lib/wine"


def wine_runs_32bit():
    """Whether this wine has its 32-bit half: Debian's wine32 package puts
    its loader beside wine64's."""
    return not os.path.isdir(WINE_LIBEXEC) or os.path.exists(os.path.join(WINE_LIBEXEC, "wine"))


def is_pe32(path):
    """Whether the file is a 32-bit Windows program (PE32)."""
    try:
        return pe.PE.read(path).magic == pe.PE32
    except (OSError, pe.PEError, struct.error):
        return False


def start(suite, description, extra=None):
    """A program driver's prologue: its arguments (extra(parser) adds its
    own), the target with its emulator up, and the suite's tally."""
    args = parse_args(description, extra)
    target = Target.from_args(args)
    target.prepare()
    return args, target, Tally(suite)


class Target:
    """The program and whatever must stand in front of it to run it."""

    def __init__(self, program, emulator=(), emulator_env=(), timeout=60, kind=None):
        """emulator: the command that runs the program, one word an item;
        emulator_env: NAME=VALUE items the emulator needs to start at all;
        kind: what the emulator is (EMULATOR_PACKAGES)."""
        self.program = os.path.abspath(program)
        self.emulator = list(emulator)
        self.kind = kind if self.emulator else None
        if self.emulator:
            name = os.path.basename(self.emulator[0])
            package = EMULATOR_PACKAGES.get(kind, "the emulator's package")
            self.emulator[0] = (shutil.which(self.emulator[0])
                                or skip(name, missing(self.emulator[0], package)))
        self.emulator_env = dict(item.split("=", 1) for item in emulator_env)
        self.timeout = timeout
        if self.is_wine and not wine_runs_32bit() and is_pe32(self.program):
            # Without it wine runs a 32-bit program as if it had said nothing.
            skip("wine", missing("wine's 32-bit loader", "wine32:i386"))

    @classmethod
    def from_args(cls, args):
        """The target that parse_args' common arguments describe."""
        return cls(args.program, args.emulator, args.emulator_env, args.timeout,
                   args.emulator_kind)

    @property
    def is_wine(self):
        return self.kind == "wine"

    def argv(self, args=(), program=None):
        return [*self.emulator, program or self.program, *args]

    def env(self, program_env=None):
        """The environment for a run: the caller's (or the one given), plus
        what the emulator needs to start at all."""
        env = dict(os.environ if program_env is None else program_env)
        env.update(self.emulator_env)
        return env

    def plain_run(self, program=None):
        """Runs the program (or another copy of it) once with no arguments
        and says what is wrong with the outcome, if anything."""
        proc = subprocess.run(self.argv(program=program), stdin=subprocess.DEVNULL,
                              capture_output=True, env=self.env(), timeout=self.timeout,
                              check=False)
        return outcome(proc)

    def prepare(self):
        """Wine keeps a server and services alive between runs, and they
        inherit the descriptors of the run that starts them. Start them here
        with every stream on /dev/null, so no later run's pipe is held open
        by them and read to its end forever."""
        if not self.is_wine:
            return
        quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
                 "stderr": subprocess.DEVNULL, "env": self.env(), "check": False}
        wineserver = shutil.which("wineserver")
        if wineserver:
            subprocess.run([wineserver, "-p10"], **quiet)
        subprocess.run([*self.emulator, "wineboot", "-i"], timeout=300, **quiet)

    def stop(self):
        """Ends this prefix's wine server, and with it every process of the
        prefix; wine processes of other prefixes are left alone."""
        wineserver = shutil.which("wineserver")
        if self.is_wine and wineserver:
            subprocess.run([wineserver, "-k"], env=self.env(), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)


class Tally:
    """Counts checks, and the parts of a suite that could not run here."""

    def __init__(self, suite):
        self.suite = suite
        self.passed = 0
        self.failed = 0
        self.skipped = []

    def check(self, name, problems):
        if problems:
            self.failed += 1
            print(f"FAIL {name}: " + "; ".join(problems), flush=True)
        else:
            self.passed += 1
            print(f"ok   {name}", flush=True)

    def skip(self, part, reason):
        """Records that one part of the suite did not run, and why."""
        self.skipped.append(f"{part}: {reason}")
        word = "FAILED (skipped under CI)" if CI else "SKIPPED"
        print(f"{word}: {self.suite} suite, {part}: {reason}", flush=True)

    def tool(self, part, name, package, *alternatives):
        """The tool's path, or None once the part that needs it is skipped."""
        found = find_tool(name, *alternatives)
        if not found:
            self.skip(part, missing(name, package))
        return found

    def finish(self):
        print(f"{self.passed} passed, {self.failed} failed, {len(self.skipped)} skipped",
              flush=True)
        if self.failed or (self.skipped and CI):
            sys.exit(1)
        if self.skipped and not self.passed:
            sys.exit(SKIP)
        sys.exit(0)
