#!/usr/bin/env python3
"""Runs the README's test command on a copy of the tree with a PATH that
holds only what a fresh machine has (CMake, Ninja, g++, Python, git and the
basic utilities), none of the optional tools. It must pass, every suite
that cannot run saying SKIPPED and why; and each test that skipped must
fail once CI=true says that nothing may be missing."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

from support import tree
from support.harness import Tally, parse_args

# What the reduced PATH offers. Everything else, strace, valgrind, wine,
# MinGW, qemu, clang-format, clang-tidy, lintian, mandoc, man and
# dpkg-shlibdeps among them, is missing.
KEPT = """
    cmake ctest cpack ninja git
    g++ gcc c++ cc cpp as ld ld.bfd ar ranlib nm objcopy objdump readelf strip
    sh bash env cat cp mv rm mkdir rmdir ls ln chmod touch sed grep tr head tail sort
    uniq wc cut uname id date dirname basename readlink realpath find xargs tar gzip
    dpkg dpkg-deb test true false expr printf echo sleep mktemp tee diff cmp
""".split()
RESULT = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (\S+) \.+\s*(\*\*\*)?(\w[\w ]*?)\s", re.M)


def add_options(parser):
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", default="cmake")


def reduced_path(folder, cmake):
    os.makedirs(folder)
    found = {"python3": sys.executable}
    for name in KEPT:
        path = shutil.which(name)
        if path:
            found[name] = path
    # The CMake that configured this build, and its ctest and cpack.
    for name in ("cmake", "ctest", "cpack"):
        found[name] = os.path.join(os.path.dirname(os.path.abspath(cmake)), name)
    for name, path in found.items():
        os.symlink(path, os.path.join(folder, name))
    return folder


def main():
    args = parse_args(__doc__, add_options, program=False)
    tally = Tally("minimal tools")
    with tempfile.TemporaryDirectory(prefix="hello-minimal-") as scratch:
        src = os.path.join(scratch, "src")
        tree.copy_sources(args.source, src)
        env = {k: v for k, v in os.environ.items() if k != "CI" and not k.startswith("CMAKE_")}
        env.update(PATH=reduced_path(os.path.join(scratch, "bin"), args.cmake),
                   HELLO_MINIMAL_TOOLS="1")
        proc = subprocess.run([args.cmake, "--workflow", "--preset", "default"], cwd=src,
                              env=env, capture_output=True, text=True, check=False)
        said = proc.stdout + proc.stderr
        results = dict((name, status) for name, _, status in RESULT.findall(said))
        numbers = dict(re.findall(r"Test\s+#(\d+): (\S+) ", said))
        partial = {numbers.get(n) for n in re.findall(r"^(\d+): SKIPPED: ", said, re.M)}
        skipped = sorted(n for n, s in results.items()
                         if s in ("Skipped", "Not Run") or n in partial)
        failed = sorted(n for n, s in results.items() if s not in ("Passed", "Skipped", "Not Run"))
        print(f"     {len(results)} tests; skipped, in whole or in part: {' '.join(skipped)}")
        for line in sorted(set(re.findall(r"SKIPPED: [^\n]*", said))):
            print(f"     {line}")
        for name in failed:  # what the failing tests said, to see why
            number = next((k for k, v in numbers.items() if v == name), None)
            for line in re.findall(rf"^{number}: (.*)$", said, re.M)[-15:]:
                print(f"     {name}: {line}")
        tally.check("the test command passes without the optional tools", [
            *([] if proc.returncode == 0 else [f"exit status {proc.returncode}"]),
            *([] if results else [f"no test results: {said[-600:]}"]),
            *(f"{name} {results[name]}" for name in failed),
        ])
        tally.check("the suites that need strace and valgrind say they skipped", [
            f"{name} not skipped" for name in ("behaviour.one_write", "behaviour.memcheck")
            if name not in skipped
        ] + ([] if "SKIPPED: trace suite: strace not found" in said else ["no SKIPPED line for strace"]))

        if skipped:
            env["CI"] = "true"
            again = subprocess.run(
                [os.path.join(env["PATH"], "ctest"), "--test-dir", os.path.join(src, "build", "default"),
                 "-R", "^(" + "|".join(re.escape(n) for n in skipped) + ")$"],
                cwd=src, env=env, capture_output=True, text=True, check=False)
            rerun = dict((n, s) for n, _, s in RESULT.findall(again.stdout))
            tally.check("with CI=true each of them fails", [
                *([] if again.returncode != 0 else ["ctest exit status 0"]),
                *(f"{name}: {rerun.get(name, 'not run')}" for name in skipped
                  if rerun.get(name) != "Failed"),
            ])
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
