#!/usr/bin/env python3
"""Builds the same source twice, from copies in two different folders, at
two different times and under different settings, and checks that the
programs and packages come out bit for bit the same."""

import hashlib
import os
import re
import subprocess
import sys
import tempfile
import time

from support import tree
from support.harness import Tally, parse_args


def commit_time(root):
    try:
        out = subprocess.run(["git", "-C", root, "log", "-1", "--format=%ct"],
                             capture_output=True, text=True, check=True).stdout.strip()
        if out:
            return out
    except (OSError, subprocess.CalledProcessError):
        pass
    return "1798000000"


# What a toolchain file says when its compiler or C library is missing.
MISSING_TOOLCHAIN = re.compile(r"(\S+) not found(?: in \S+)?: apt-get install ([^\n]*\S)")


class MissingToolchain(Exception):
    pass


def build(cmake, cpack, src, preset, env, packaged):
    def run(*argv):
        proc = subprocess.run(argv, cwd=src, env=env, capture_output=True, text=True,
                              check=False)
        if proc.returncode != 0:
            said = proc.stdout + proc.stderr
            missing = MISSING_TOOLCHAIN.search(said)
            if missing:
                raise MissingToolchain(f"{missing.group(1)} not found "
                                       f"(apt-get install {missing.group(2)})")
            raise RuntimeError(f"{' '.join(argv[:3])}: {said.strip()[-800:]}")

    run(cmake, "--preset", preset, "-DBUILD_TESTING=OFF")
    run(cmake, "--build", "--preset", preset)
    if packaged:
        run(cpack, "--preset", preset)
    out = os.path.join(src, "build", preset)
    made = {}
    for name in ("hello", "hello.exe"):
        if os.path.isfile(os.path.join(out, name)):
            made[name] = os.path.join(out, name)
    packages = os.path.join(out, "packages")
    if os.path.isdir(packages):
        for name in sorted(os.listdir(packages)):
            if os.path.isfile(os.path.join(packages, name)):
                made[name] = os.path.join(packages, name)
    return made


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:16]


def add_options(parser):
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cpack", default="cpack")


def main():
    args = parse_args(__doc__, add_options, program=False)
    # The .deb's ar headers carry the modes cpack's umask gave its members;
    # build as Debian's builders do.
    os.umask(0o022)
    epoch = os.environ.get("SOURCE_DATE_EPOCH") or commit_time(args.source)
    packaged = tree.presets(args.source, "packagePresets")
    tally = Tally("reproducibility")
    compared = []
    with tempfile.TemporaryDirectory(prefix="hello-repro-") as scratch:
        first = os.path.join(scratch, "one", "hello")
        second = os.path.join(scratch, "two", "a", "much", "longer", "path", "src")
        tree.copy_sources(args.source, first)
        tree.copy_sources(args.source, second)
        base = {k: v for k, v in os.environ.items() if not k.startswith("CMAKE_")}
        envs = [
            dict(base, SOURCE_DATE_EPOCH=epoch, TZ="UTC", LC_ALL="C"),
            dict(base, SOURCE_DATE_EPOCH=epoch, TZ="Asia/Tokyo", LC_ALL="C.UTF-8"),
        ]
        # A sanitizer build is never shipped, and its runtime's metadata
        # holds the source's full path: it is left out.
        for preset in tree.presets(args.source, unless="HELLO_SANITIZE"):
            try:
                one = build(args.cmake, args.cpack, first, preset, envs[0], preset in packaged)
                time.sleep(1.1)  # the second build is made at another time
                two = build(args.cmake, args.cpack, second, preset, envs[1], preset in packaged)
            except MissingToolchain as missing:
                tally.skip(f"preset {preset}", str(missing))
                continue
            except RuntimeError as failure:
                tally.check(f"{preset} builds twice", [str(failure)])
                continue
            compared.append(preset)
            problems = []
            if not one:
                problems.append("nothing was built")
            if sorted(one) != sorted(two):
                problems.append(f"different files: {sorted(one)} vs {sorted(two)}")
            for name in sorted(set(one) & set(two)):
                a, b = digest(one[name]), digest(two[name])
                print(f"     {preset}: {name} {a}" + ("" if a == b else f" != {b}"))
                if a != b:
                    problems.append(f"{name} differs")
            tally.check(f"{preset}: {', '.join(sorted(one))} identical", problems)
    print(f"compared: {', '.join(compared) or 'no preset'}")
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
