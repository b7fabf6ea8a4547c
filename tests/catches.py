#!/usr/bin/env python3
"""Runs a check on a program with one known fault, and passes only if the
check fails the way it must. Says what the check caught in its own words,
so that a passing run prints no FAIL line; on a miss it shows everything
the check said."""

import argparse
import re
import subprocess
import sys

from support.harness import SKIP


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--expect", required=True,
                        help="what the check must print after FAIL (a regular expression)")
    parser.add_argument("check", nargs=argparse.REMAINDER, help="the check's command line")
    args = parser.parse_args()
    command = args.check[1:] if args.check[:1] == ["--"] else args.check
    proc = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          check=False)
    said = proc.stdout + proc.stderr
    if proc.returncode == SKIP:
        print(said, end="")
        return SKIP
    found = re.search("FAIL " + args.expect, said, re.S)
    if proc.returncode != 0 and found:
        start = said.rfind("\n", 0, found.start()) + 1
        for line in said[start:found.end()].splitlines():
            if line.startswith("FAIL "):
                print(f"caught: {line[5:]}")
        return 0
    print(said, end="")
    print(f"MISSED: the check {'passed' if proc.returncode == 0 else 'failed otherwise'}; "
          f"it must fail with: {args.expect}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
