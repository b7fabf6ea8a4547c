#!/usr/bin/env python3
"""Runs the program under valgrind's memcheck and fails on any error."""

import os
import re
import subprocess
import sys
import tempfile

from support.harness import outcome, require, start

BANNER = r"Memcheck, a memory|Copyright|Using Valgrind|Command:|Parent PID|^==\d+== $"
SUPPRESSIONS = os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "static-glibc.supp"
)


def main():
    _, target, tally = start("memcheck", __doc__)
    valgrind = require("memcheck", "valgrind", "valgrind")
    with tempfile.TemporaryDirectory(prefix="hello-memcheck-") as scratch:
        log = os.path.join(scratch, "memcheck")
        proc = subprocess.run(
            [
                valgrind,
                "--tool=memcheck",
                "--error-exitcode=1",
                "--leak-check=full",
                "--show-leak-kinds=all",
                "--errors-for-leak-kinds=all",
                f"--suppressions={SUPPRESSIONS}",
                f"--log-file={log}",
                *target.argv(["--help"]),
            ],
            stdin=subprocess.DEVNULL,
            capture_output=True,
            env=target.env(),
            timeout=10 * target.timeout,
            check=False,
        )
        with open(log, encoding="utf-8", errors="replace") as f:
            report = f.read()
    summary = re.search(
        r"ERROR SUMMARY: (\d+) errors from \d+ contexts " r"\(suppressed: (\d+)", report
    )
    if summary:
        print(
            f"     memcheck: {summary.group(1)} errors, "
            f"{summary.group(2)} suppressed in the C library's start-up"
        )
    problems = []
    if not summary:
        problems.append("no memcheck summary")
    if not (summary and summary.group(1) == "0"):
        problems += [
            line for line in report.splitlines() if re.search(BANNER, line) is None
        ][:12]
    problems += outcome(proc)
    tally.check("memcheck reports no error", problems)
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
