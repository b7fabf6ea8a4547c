#!/usr/bin/env python3
"""Lints the manual page and checks that it renders with its sections."""

import os
import shutil
import subprocess
import sys

from harness import Tally, skip

SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "EXAMPLES", "STANDARDS"]


def main():
    page, version = sys.argv[1], sys.argv[2]
    mandoc = shutil.which("mandoc")
    if not mandoc:
        skip("manual page", "mandoc not found (apt-get install mandoc)")
    tally = Tally()
    lint = subprocess.run([mandoc, "-Tlint", "-Wwarning", page],
                          capture_output=True, text=True, check=False)
    tally.check("mandoc -Tlint finds nothing",
                [line for line in (lint.stdout + lint.stderr).splitlines() if line])

    man = shutil.which("man")
    if man:
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        shown = subprocess.run([man, "--warnings", "-l", page], capture_output=True,
                               text=True, env=env, check=False)
        tally.check("man --warnings -l renders it cleanly", [
            *([] if shown.returncode == 0 else [f"exit {shown.returncode}"]),
            *(line for line in shown.stderr.splitlines() if line),
        ])
    text = subprocess.run([mandoc, "-Tutf8", page], capture_output=True, text=True,
                          check=True).stdout
    text = "".join(c for i, c in enumerate(text) if c != "\b" and text[i + 1 : i + 2] != "\b")
    tally.check("has every section and the version", [
        *(f"no {s} section" for s in SECTIONS if f"\n{s}\n" not in text),
        *([] if f"hello {version}" in text else [f"version {version} not shown"]),
    ])
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
