"""Shared plumbing for the test drivers: how to start the program under test
(natively or through an emulator such as wine or qemu), how to report a
suite that cannot run here, and how to print results CTest can read."""

import argparse
import os
import shutil
import subprocess
import sys

GREETING = b"hello, world\n"
SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests


def skip(suite, reason):
    """Say plainly that a suite did not run. Under CI a skip is a failure:
    a missing tool there means .ci/run forgot to install it."""
    ci = os.environ.get("CI") == "true"
    word = "FAILED (skipped under CI)" if ci else "SKIPPED"
    print(f"{word}: {suite} suite: {reason}", flush=True)
    sys.exit(1 if ci else SKIP)


def parse_args(description, extra=None):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("program", help="the built program")
    parser.add_argument(
        "--emulator",
        action="append",
        default=[],
        help="the command that runs the program, one word per use (wine, qemu -L dir)",
    )
    parser.add_argument(
        "--emulator-env",
        action="append",
        default=[],
        metavar="NAME=VALUE",
        help="variable the emulator itself needs; kept even in an empty environment",
    )
    parser.add_argument(
        "--timeout",
        type=float,
        default=60,
        help="seconds a run may take before it counts as hung",
    )
    if extra:
        extra(parser)
    return parser.parse_args()


class Target:
    """The program and whatever must stand in front of it to run it."""

    def __init__(self, args):
        self.program = os.path.abspath(args.program)
        self.emulator = list(args.emulator)
        if self.emulator:
            found = shutil.which(self.emulator[0])
            if not found:
                skip(
                    os.path.basename(self.emulator[0]),
                    f"emulator '{self.emulator[0]}' not found on PATH",
                )
            self.emulator[0] = found
        self.emulator_env = dict(item.split("=", 1) for item in args.emulator_env)
        self.timeout = args.timeout

    @property
    def is_wine(self):
        return bool(self.emulator) and "wine" in os.path.basename(self.emulator[0])

    def argv(self, args=()):
        return [*self.emulator, self.program, *args]

    def env(self, program_env=None):
        """The environment for a run: the caller's (or the one given), plus
        what the emulator needs to start at all."""
        env = dict(os.environ if program_env is None else program_env)
        env.update(self.emulator_env)
        return env

    def plain_run(self, program=None):
        """Runs the program (or another copy of it) once with no arguments
        and says what is wrong with the outcome, if anything."""
        proc = subprocess.run([*self.emulator, program or self.program],
                              stdin=subprocess.DEVNULL, capture_output=True,
                              env=self.env(), timeout=self.timeout, check=False)
        problems = []
        if proc.returncode != 0:
            problems.append(f"exit status {proc.returncode}")
        if proc.stdout:
            problems.append(f"stdout {proc.stdout[:80]!r}")
        if proc.stderr != GREETING:
            problems.append(f"stderr {proc.stderr[:80]!r}")
        return problems

    def prepare(self):
        """Wine keeps a server and services alive between runs, and they
        inherit the descriptors of the run that starts them. Start them here
        with every stream on /dev/null, so no later run's pipe is held open
        by them and read to its end forever."""
        if not self.is_wine:
            return
        wineserver = shutil.which("wineserver")
        if wineserver:
            subprocess.run(
                [wineserver, "-p10"],
                env=self.env(),
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
                check=False,
            )
        subprocess.run(
            [*self.emulator, "wineboot", "-i"],
            env=self.env(),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            timeout=300,
            check=False,
        )


class Tally:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, problems):
        if problems:
            self.failed += 1
            print(f"FAIL {name}: " + "; ".join(problems), flush=True)
        else:
            self.passed += 1
            print(f"ok   {name}", flush=True)

    def finish(self):
        print(f"{self.passed} passed, {self.failed} failed", flush=True)
        sys.exit(1 if self.failed else 0)
