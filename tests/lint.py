#!/usr/bin/env python3
"""Fails on any clang-tidy finding, on each of the program's platform
branches (POSIX, Windows, WASI, UEFI, DOS); and, in the whole tree, on a C or C++
file that clang-format would change, a CMake file that cmake-format
would change, any shellcheck note in a shell
script, any pyflakes finding or black's reformatting of a Python file, a
JavaScript file that node cannot parse, a WebAssembly text file that
wat2wasm cannot assemble, and anything that disagrees with a Linux
target's toolchain file (workshop/targets.py): its presets, its Debian
packages, its rows and counts in README.md and BUILDING.md."""

import concurrent.futures
import os
import re
import subprocess
import sys

from support import copies
from support.harness import Tally, parse_args
from workshop import targets

MINGW_HEADERS = "/usr/i686-w64-mingw32/include"
WASI_HEADERS = "/usr/include/wasm32-wasi"
STANDARD = {".c": "-std=c99", ".cpp": "-std=c++17"}
# A UEFI source's targets: one 64-bit and one 32-bit, as the toolchain
# files name them, whose widths differ.
UEFI_TARGETS = [("x64", "x86_64-unknown-windows"), ("arm", "thumbv7-unknown-windows")]


def add_options(parser):
    parser.add_argument("--build-dir", required=True, help="has compile_commands.json")
    parser.add_argument(
        "--source", required=True, help="the tree whose scripts are linted"
    )
    parser.add_argument(
        "--windows-only",
        action="append",
        default=[],
        help="a source built only for Windows",
    )
    parser.add_argument(
        "--dos-only",
        action="append",
        default=[],
        help="a source built only for DOS",
    )
    parser.add_argument(
        "--uefi-only",
        action="append",
        default=[],
        help="a source built only for UEFI",
    )
    parser.add_argument(
        "--include-dir",
        action="append",
        default=[],
        help="a folder of the build's own headers, for the branches built elsewhere",
    )
    parser.add_argument("sources", nargs="*")


def run(argv):
    proc = subprocess.run(argv, capture_output=True, text=True, check=False)
    findings = [
        line
        for line in (proc.stdout + proc.stderr).splitlines()
        if "error:" in line or "warning:" in line
    ]
    if proc.returncode != 0 and not findings:
        findings = [f"exit {proc.returncode}: {proc.stderr.strip()[:300]}"]
    return findings


def scripts(root):
    """The tree's shell scripts and Python files, by name or first line;
    its C and C++, CMake, JavaScript and WebAssembly text files, by name
    (a template of a text file assembles as it stands)."""
    shell, python, native, cmake, javascript, wat = [], [], [], [], [], []
    for name in sorted(copies.sources(root)):
        path = os.path.join(root, name)
        with open(path, "rb") as f:
            first = f.readline()
        if name.endswith((".c", ".cpp", ".h")):
            native.append(path)
        elif name.endswith((".mjs", ".js")):
            javascript.append(path)
        elif name.endswith((".cmake", "CMakeLists.txt")):
            cmake.append(path)
        elif name.endswith((".wat", ".wat.in")):
            wat.append(path)
        elif name.endswith(".py") or (first.startswith(b"#!") and b"python" in first):
            python.append(path)
        elif name.endswith(".sh") or (
            first.startswith(b"#!") and re.search(rb"\b(ba)?sh\b", first)
        ):
            shell.append(path)
    return shell, python, native, cmake, javascript, wat


def findings(argv):
    """Every line a checker prints, which must print none."""
    proc = subprocess.run(argv, capture_output=True, text=True, check=False)
    lines = (proc.stdout + proc.stderr).strip().splitlines()
    if proc.returncode != 0 and not lines:
        lines = [f"exit {proc.returncode}"]
    return lines


def each(paths, argv_of, judge=None):
    """What a checker says of each file, run once a file, the files side
    by side: one at a time, cmake-format's start-ups alone took seconds."""
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 1) as pool:
        said = pool.map(lambda path: (judge or findings)(argv_of(path)), paths)
        return [line for lines in said for line in lines]


def tidy_runs(args, clang_tidy, windows, wasi):
    """[(check, argv)] of every clang-tidy run: each source as the build
    compiles it, then on each other platform branch it is built for."""
    runs = [
        (f"{short(source)} is clean under clang-tidy",
         [clang_tidy, "--quiet", "-p", args.build_dir, source])
        for source in args.sources
    ]  # fmt: skip
    # (branch, its sources, whether its headers are here, flags before and
    # after the language standard and the build's own headers)
    branches = [
        ("Windows branch", args.sources + args.windows_only, windows,
         ["--target=i686-w64-mingw32"], ["-isystem", MINGW_HEADERS]),
        ("WASI branch", args.sources, wasi, ["--target=wasm32-wasi"],
         ["-isystem", WASI_HEADERS]),
        ("DOS branch", args.sources + args.dos_only, True,
         ["--target=i386-unknown-linux-gnu", "-m16", "-ffreestanding", "-DHELLO_DOS"],
         []),
    ] + [
        (f"UEFI {arch}", args.uefi_only, True, [f"--target={target}", "-ffreestanding"],
         [])
        for arch, target in UEFI_TARGETS
    ]  # fmt: skip
    for label, sources, here, before, after in branches:
        for source in sources if here else []:
            runs.append(
                (
                    f"{short(source)} ({label}) is clean under clang-tidy",
                    [clang_tidy, "--quiet", source, "--", *before]
                    + [STANDARD[os.path.splitext(source)[1]]]
                    + [f"-I{folder}" for folder in args.include_dir]
                    + after,
                )
            )
    return runs


def short(source):
    """A source by its folder and name."""
    return os.path.relpath(source, os.path.dirname(os.path.dirname(source)))


def main():
    args = parse_args(__doc__, add_options, program=False)
    tally = Tally("lint")
    clang_format = tally.tool(
        "formatting", "clang-format", "clang-format", "clang-format-14"
    )
    clang_tidy = tally.tool("clang-tidy", "clang-tidy", "clang-tidy", "clang-tidy-14")
    windows = os.path.isdir(MINGW_HEADERS)
    if clang_tidy and not windows:
        tally.skip(
            "the Windows branch under clang-tidy",
            f"no MinGW headers at {MINGW_HEADERS} (apt-get install g++-mingw-w64-i686)",
        )
    wasi = os.path.isdir(WASI_HEADERS)
    if clang_tidy and not wasi:
        tally.skip(
            "the WASI branch under clang-tidy",
            f"no wasi-libc headers at {WASI_HEADERS} (apt-get install wasi-libc)",
        )
    runs = tidy_runs(args, clang_tidy, windows, wasi) if clang_tidy else []
    # Each run on a core of its own: they are the suite's longest part.
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 1) as pool:
        said = list(pool.map(run, (argv for _, argv in runs)))
    for (name, _), findings_of_run in zip(runs, said):
        tally.check(name, findings_of_run)
    tally.check(
        "each Linux target's presets, packages and rows are as its toolchain file says",
        targets.problems(args.source),
    )
    shell, python, native, cmake, javascript, wat = scripts(args.source)
    if clang_format:
        tally.check(
            f"clang-format would change none of {len(native)} C and C++ files",
            each(native, lambda path: [clang_format, "--dry-run", path], run),
        )
    # Laid out as the tree's .cmake-format.json says.
    cmake_format = tally.tool("CMake formatting", "cmake-format", "cmake-format")
    if cmake_format:
        tally.check(
            f"cmake-format would change none of {len(cmake)} CMake files",
            each(cmake, lambda path: [cmake_format, "--check", path]),
        )
    shellcheck = tally.tool("shell scripts", "shellcheck", "shellcheck")
    if shellcheck:
        tally.check(
            f"shellcheck finds nothing in {len(shell)} shell scripts",
            findings([shellcheck, "--format=gcc", *shell]),
        )
    # The release takes command output by backquotes alone: bash 5.2 parses
    # a $(...) again as it expands it, and a signal's trap breaks that.
    with open(os.path.join(args.source, "packaging", "release"), encoding="utf-8") as f:
        release = f.read().splitlines()
    tally.check(
        "packaging/release has no $(...) outside its comments",
        [
            f"line {n}: {line.strip()}"
            for n, line in enumerate(release, 1)
            if not line.lstrip().startswith("#") and re.search(r"\$\((?!\()", line)
        ],
    )
    # Debian's pyflakes3, whatever Python runs this.
    pyflakes = tally.tool("Python files", "pyflakes3", "python3-pyflakes")
    if pyflakes:
        tally.check(
            f"pyflakes finds nothing in {len(python)} Python files",
            findings([pyflakes, *python]),
        )
    # Formatted as black formats with its defaults.
    black = tally.tool("Python formatting", "black", "black")
    if black:
        tally.check(
            f"black would reformat none of {len(python)} Python files",
            findings([black, "--check", "--quiet", *python]),
        )
    node = tally.tool("JavaScript files", "node", "nodejs")
    if node:
        tally.check(
            f"node parses all {len(javascript)} JavaScript files",
            each(javascript, lambda path: [node, "--check", path]),
        )
    wat2wasm = tally.tool("WebAssembly text files", "wat2wasm", "wabt")
    if wat2wasm:
        tally.check(
            f"wat2wasm assembles all {len(wat)} WebAssembly text files",
            each(wat, lambda path: [wat2wasm, path, "-o", os.devnull]),
        )
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
