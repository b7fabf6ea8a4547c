#!/usr/bin/env python3
"""Fails on unformatted code or any clang-tidy finding, on both of the
program's platform branches."""

import argparse
import os
import shutil
import subprocess
import sys

from harness import Tally, skip

MINGW_HEADERS = "/usr/i686-w64-mingw32/include"
STANDARD = {".c": "-std=c99", ".cpp": "-std=c++17"}


def tool(name):
    found = shutil.which(name) or shutil.which(f"{name}-14")
    if not found:
        skip(name, f"{name} not found (apt-get install {name})")
    return found


def run(argv):
    proc = subprocess.run(argv, capture_output=True, text=True, check=False)
    findings = [line for line in (proc.stdout + proc.stderr).splitlines()
                if "error:" in line or "warning:" in line]
    if proc.returncode != 0 and not findings:
        findings = [f"exit {proc.returncode}: {proc.stderr.strip()[:300]}"]
    return findings


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", required=True, help="has compile_commands.json")
    parser.add_argument("--windows-only", action="append", default=[],
                        help="a source built only for Windows")
    parser.add_argument("sources", nargs="*")
    args = parser.parse_args()
    tally = Tally()
    clang_format, clang_tidy = tool("clang-format"), tool("clang-tidy")
    for source in args.sources + args.windows_only:
        name = os.path.relpath(source, os.path.dirname(os.path.dirname(source)))
        tally.check(f"{name} is clang-formatted",
                    run([clang_format, "--dry-run", "--Werror", source]))
        if source in args.sources:
            tally.check(f"{name} is clean under clang-tidy",
                        run([clang_tidy, "--quiet", "-p", args.build_dir, source]))
        if os.path.isdir(MINGW_HEADERS):
            tally.check(f"{name} (Windows branch) is clean under clang-tidy", run([
                clang_tidy, "--quiet", source, "--", "--target=i686-w64-mingw32",
                STANDARD[os.path.splitext(source)[1]], "-isystem", MINGW_HEADERS,
            ]))
        else:
            print(f"note: Windows branch not linted, no MinGW headers at {MINGW_HEADERS}")
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
