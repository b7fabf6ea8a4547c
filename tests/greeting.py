#!/usr/bin/env python3
"""Holds every statement of the greeting to the tests' own: the one file
the build makes every program and text from (src/greeting.txt), what the
build told its scripts of it (hello-build.json), and the README, which
says it in its own words. No other file of the tree may spell it: a copy
there would go stale when it changes."""

import os
import sys

from support import copies
from support.harness import GREETING, Tally, parse_args
from workshop import build

# The files allowed to spell it: the one statement, the tests' literal,
# the README that is checked here, and the changelog's released entries,
# which are history.
SPELLED = {
    "src/greeting.txt",
    "tests/support/harness.py",
    "README.md",
    "packaging/changelog",
}


def add_options(parser):
    parser.add_argument("--source", required=True, help="the tree to check")
    parser.add_argument(
        "--build-dir", required=True, help="a build of it: its hello-build.json"
    )


def readme_problems(readme):
    """What the README's words get wrong of the greeting."""
    text = GREETING[:-1].decode()
    words = " ".join(readme.split())
    wanted = [
        (f"writes the {len(GREETING)} bytes `{text}` and a line feed", words),
        (f"$ hello\n{text}\n", readme),
        (f"\n{len(GREETING)} greeting.txt\n", readme),
    ]
    return [
        f"README.md does not say {want!r}"
        for want, where in wanted
        if want not in where
    ]


def main():
    args = parse_args(__doc__, add_options, program=False)
    tally = Tally("greeting")
    with open(os.path.join(args.source, "src", "greeting.txt"), "rb") as f:
        stated = f.read()
    tally.check(
        "src/greeting.txt holds the greeting, byte for byte",
        [] if stated == GREETING else [f"it holds {stated!r}, want {GREETING!r}"],
    )
    about = build.description(args.build_dir)
    told = (about["greeting_text"] + "\n").encode()
    tally.check(
        "the build tells its scripts the greeting",
        [] if told == GREETING else [f"hello-build.json says {told!r}"],
    )

    with open(os.path.join(args.source, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    tally.check("the README says the greeting and its length", readme_problems(readme))
    text = GREETING[:-1].decode()
    stale = readme.replace(text, f"{text}!")
    tally.check(
        "the check catches a README with another greeting",
        [] if readme_problems(stale) else ["it passes"],
    )

    spelled = GREETING[:-1]
    copied = []
    for name in sorted(copies.sources(args.source)):
        if name in SPELLED:
            continue
        with open(os.path.join(args.source, name), "rb") as f:
            if spelled in f.read():
                copied.append(f"{name} spells it")
    tally.check("no other file spells it: each is made from src/greeting.txt", copied)
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
