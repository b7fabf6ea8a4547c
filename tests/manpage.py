#!/usr/bin/env python3
"""Lints the manual page and checks that it renders with its sections."""

import os
import subprocess
import sys

from support.harness import GREETING, Tally, parse_args, require
from workshop import build

# The counts a text spells out in words.
WORDS = (
    "one two three four five six seven eight nine ten eleven twelve thirteen "
    "fourteen fifteen sixteen seventeen eighteen nineteen twenty"
).split()


def words(count):
    return WORDS[count - 1] if count <= len(WORDS) else str(count)


SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "EXAMPLES", "STANDARDS"]


def add_options(parser):
    parser.add_argument(
        "--build-dir",
        required=True,
        help="the build folder: its hello.1, the version and the date it must show",
    )


def main():
    args = parse_args(__doc__, add_options, program=False)
    described = build.description(args.build_dir)
    args.page = os.path.join(args.build_dir, "hello.1")
    args.version, args.date = described["version"], described["release_date"]
    mandoc = require("manual page", "mandoc", "mandoc")
    tally = Tally("manual page")
    lint = subprocess.run(
        [mandoc, "-Tlint", "-Wwarning", args.page],
        capture_output=True,
        text=True,
        check=False,
    )
    tally.check(
        "mandoc -Tlint finds nothing",
        [line for line in (lint.stdout + lint.stderr).splitlines() if line],
    )

    man = tally.tool("man --warnings", "man", "man-db")
    if man:
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        shown = subprocess.run(
            [man, "--warnings", "-l", args.page],
            capture_output=True,
            text=True,
            env=env,
            check=False,
        )
        problems = []
        if shown.returncode != 0:
            problems.append(f"exit {shown.returncode}")
        problems += (line for line in shown.stderr.splitlines() if line)
        tally.check("man --warnings -l renders it cleanly", problems)
    text = subprocess.run(
        [mandoc, "-Tutf8", args.page], capture_output=True, text=True, check=True
    ).stdout
    text = "".join(
        c for i, c in enumerate(text) if c != "\b" and text[i + 1 : i + 2] != "\b"
    )
    problems = []
    problems += (f"no {s} section" for s in SECTIONS if f"\n{s}\n" not in text)
    if f"hello {args.version}" not in text:
        problems.append(f"version {args.version} not shown")
    if args.date not in text:
        problems.append(f"date {args.date} not shown")
    tally.check("has every section, the version and the release date", problems)
    greeting = GREETING[:-1].decode()
    said = [
        f"the {words(len(greeting))} characters “{greeting}” and a line feed, "
        f"{len(GREETING)} bytes in all",
        f"$ hello {greeting} ",
        f"holds exactly {len(GREETING)} bytes",
        f"{greeting.upper()} ",
    ]
    flat = " ".join(text.split()) + " "
    tally.check(
        "says the greeting, its length and what tr makes of it",
        [f"does not say {want!r}" for want in said if want not in flat],
    )
    # Where the bytes go, in the name line and the description, and what
    # of the other streams it says, word for word.
    streams = [
        "hello - write a greeting to standard error",
        f"{len(GREETING)} bytes in all, to standard error, then exits.",
        "Nothing is written to standard output and standard input is never read.",
    ]
    tally.check(
        "says the greeting goes to standard error, and nothing to standard output",
        [f"does not say {want!r}" for want in streams if want not in flat],
    )
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
