#!/usr/bin/env python3
"""Fails on unformatted code or any clang-tidy finding, on both of the
program's platform branches."""

import os
import subprocess
import sys

from support.harness import Tally, parse_args

MINGW_HEADERS = "/usr/i686-w64-mingw32/include"
STANDARD = {".c": "-std=c99", ".cpp": "-std=c++17"}


def add_options(parser):
    parser.add_argument("--build-dir", required=True, help="has compile_commands.json")
    parser.add_argument("--windows-only", action="append", default=[],
                        help="a source built only for Windows")
    parser.add_argument("sources", nargs="*")


def run(argv):
    proc = subprocess.run(argv, capture_output=True, text=True, check=False)
    findings = [line for line in (proc.stdout + proc.stderr).splitlines()
                if "error:" in line or "warning:" in line]
    if proc.returncode != 0 and not findings:
        findings = [f"exit {proc.returncode}: {proc.stderr.strip()[:300]}"]
    return findings


def main():
    args = parse_args(__doc__, add_options, program=False)
    tally = Tally("lint")
    clang_format = tally.tool("formatting", "clang-format", "clang-format", "clang-format-14")
    clang_tidy = tally.tool("clang-tidy", "clang-tidy", "clang-tidy", "clang-tidy-14")
    windows = os.path.isdir(MINGW_HEADERS)
    if clang_tidy and not windows:
        tally.skip("the Windows branch under clang-tidy",
                   f"no MinGW headers at {MINGW_HEADERS} (apt-get install g++-mingw-w64-i686)")
    for source in args.sources + args.windows_only:
        name = os.path.relpath(source, os.path.dirname(os.path.dirname(source)))
        if clang_format:
            tally.check(f"{name} is clang-formatted",
                        run([clang_format, "--dry-run", "--Werror", source]))
        if clang_tidy and source in args.sources:
            tally.check(f"{name} is clean under clang-tidy",
                        run([clang_tidy, "--quiet", "-p", args.build_dir, source]))
        if clang_tidy and windows:
            tally.check(f"{name} (Windows branch) is clean under clang-tidy", run([
                clang_tidy, "--quiet", source, "--", "--target=i686-w64-mingw32",
                STANDARD[os.path.splitext(source)[1]], "-isystem", MINGW_HEADERS,
            ]))
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
