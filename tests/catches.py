#!/usr/bin/env python3
"""Runs a check on a program with one known fault, and passes only if the
check fails exactly the way it must: its FAIL lines match --expect, and
every other FAIL line matches --each (without --each, there may be no
other). Says what the check caught in its own words, so that a passing run
prints no FAIL line; on a miss it shows everything the check said, and
which failure was not the one meant.

In both patterns {greeting} stands for the contract's greeting as the
checks print it (escaped as Python writes bytes), {text} for the same
without its closing line feed and {length} for its length, so that the
patterns do not spell it again."""

import argparse
import re
import subprocess
import sys

from support.harness import GREETING, SKIP


def pattern(text):
    for name, value in (
        ("{greeting}", re.escape(repr(GREETING)[2:-1])),
        ("{text}", re.escape(repr(GREETING[:-1])[2:-1])),
        ("{length}", str(len(GREETING))),
    ):
        text = text.replace(name, value)
    return text


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument(
        "--expect",
        required=True,
        help="what the check must print after FAIL (a regular expression)",
    )
    parser.add_argument("--each", help="what every other FAIL line must say after FAIL")
    parser.add_argument(
        "check", nargs=argparse.REMAINDER, help="the check's command line"
    )
    args = parser.parse_args()
    command = args.check[1:] if args.check[:1] == ["--"] else args.check
    proc = subprocess.run(
        command, stdin=subprocess.DEVNULL, capture_output=True, text=True, check=False
    )
    said = proc.stdout + proc.stderr
    if proc.returncode == SKIP:
        print(said, end="")
        return SKIP
    found = re.search("FAIL " + pattern(args.expect), said, re.S | re.M)
    fails = [(m.start(), m.group(1)) for m in re.finditer(r"^FAIL (.*)$", said, re.M)]
    expected = [
        line for at, line in fails if found and found.start() <= at < found.end()
    ]
    others = [
        line
        for at, line in fails
        if not (found and found.start() <= at < found.end())
        and not (args.each and re.search(pattern(args.each), line))
    ]
    if proc.returncode != 0 and found and not others:
        for line in expected:
            print(f"caught: {line}")
        if len(fails) > len(expected):
            print(
                f"caught, as the same fault: {len(fails) - len(expected)} more like it"
            )
        return 0
    print(said, end="")
    if found and others:
        print(f"MISSED: the check failed otherwise too: {others[0]}")
    elif fails:
        print(
            f"MISSED: the check did not fail with: {args.expect}; it failed with: {fails[0][1]}"
        )
    else:
        print(
            f"MISSED: the check {'passed' if proc.returncode == 0 else 'failed otherwise'}; "
            f"it must fail with: {args.expect}"
        )
    return 1


if __name__ == "__main__":
    sys.exit(main())
