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
import subprocess
import sys

from workshop import build, target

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
        problems.append(
            f"stdout not empty: {proc.stdout[:80]!r}"
            if not stdout
            else f"stdout {proc.stdout[:80]!r}"
        )
    if stderr is not None and proc.stderr != stderr:
        problems.append(f"stderr {proc.stderr[:80]!r}, want {stderr!r}")
    return problems


def parse_args(description, extra=None, program=True):
    """The drivers' common arguments: the program, its build folder, whose
    description (hello-build.json) says what to expect of it and what
    emulator runs it, and how long a run may take; extra(parser) adds a
    driver's own. args.described is the description."""
    parser = argparse.ArgumentParser(description=description)
    if program:
        parser.add_argument("program", help="the built program")
        parser.add_argument(
            "--build-dir",
            required=True,
            help="the build folder that made it (or the program under test)",
        )
        parser.add_argument(
            "--timeout",
            type=float,
            default=60,
            help="seconds a run may take before it counts as hung",
        )
        parser.add_argument(
            "--runtime",
            default="node",
            help="for a WASI module: the runtime its launcher runs it in",
        )
    if extra:
        extra(parser)
    args = parser.parse_args()
    if program:
        args.described = build.description(args.build_dir)
    return args


def start(suite, description, extra=None, runs=True):
    """A program driver's prologue: its arguments (extra(parser) adds its
    own), the target with its emulator up, and the suite's tally. A suite
    that runs the program (runs) is skipped where nothing here runs it; the
    others skip each run instead (Tally.ran)."""
    args = parse_args(description, extra)
    target = Target.from_args(args)
    if target.no_runner and runs:
        skip(suite, target.no_runner)
    target.prepare()
    return args, target, Tally(suite)


class Target(target.Target):
    """The program under test: a missing emulator skips the suite."""

    def __init__(self, *args, **kwargs):
        try:
            super().__init__(*args, **kwargs)
        except target.Missing as lack:
            what, package = lack.args
            skip(os.path.basename(what).split("'")[0], missing(what, package))

    @classmethod
    def from_args(cls, args):
        """The target that parse_args' common arguments describe. Wine gets
        a prefix of its own inside the build folder."""
        kind = args.described["emulator_kind"] or None
        env = (
            [
                f"WINEPREFIX={os.path.join(os.path.abspath(args.build_dir), 'wineprefix')}",
                "WINEDEBUG=-all",
            ]
            if kind == "wine"
            else []
        )
        emulator = list(args.described["emulator"])
        if kind == "wasi":
            emulator.append(f"--runtime={args.runtime}")
            probe = shutil.which(emulator[0]) and subprocess.run(
                [*emulator, "--probe"], capture_output=True, text=True, check=False
            )
            if probe and probe.returncode != 0:
                skip(f"WASI runtime {args.runtime}", probe.stderr.strip())
        made = cls(args.program, emulator, env, args.timeout, kind)
        why = args.described.get("no_runner")
        made.no_runner = (
            f"nothing on this machine runs its programs: {why}" if why else None
        )
        return made

    no_runner = None  # why nothing here runs the program, if nothing does

    def plain_run(self, program=None):
        """Runs the program (or another copy of it) once with no arguments
        and says what is wrong with the outcome, if anything."""
        proc = subprocess.run(
            self.argv(program=program),
            stdin=subprocess.DEVNULL,
            capture_output=True,
            env=self.env(),
            timeout=self.timeout,
            check=False,
        )
        return outcome(proc)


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

    def ran(self, name, target, program=None):
        """The check that a run of the program (or a copy of it) greets:
        skipped where nothing here runs it."""
        if target.no_runner:
            self.skip(name, target.no_runner)
        else:
            self.check(name, target.plain_run(program))

    def finish(self):
        print(
            f"{self.passed} passed, {self.failed} failed, {len(self.skipped)} skipped",
            flush=True,
        )
        if self.failed or (self.skipped and CI):
            sys.exit(1)
        if self.skipped and not self.passed:
            sys.exit(SKIP)
        sys.exit(0)
