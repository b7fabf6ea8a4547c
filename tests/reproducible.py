#!/usr/bin/env python3
"""Builds the same source twice, from copies in two different folders, at
two different times and under different settings, and checks that the
programs and packages come out bit for bit the same."""

import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from harness import Tally, skip


def sources(root):
    """The files git tracks (or, outside a checkout, all but build output)."""
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"], capture_output=True,
                             check=True).stdout
        files = [f for f in out.decode().split("\0") if f]
        if files:
            return files
    except (OSError, subprocess.CalledProcessError):
        pass
    found = []
    for top, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if d not in ("build", ".git", "__pycache__")]
        found += [os.path.relpath(os.path.join(top, n), root) for n in names]
    return found


def commit_time(root):
    try:
        out = subprocess.run(["git", "-C", root, "log", "-1", "--format=%ct"],
                             capture_output=True, text=True, check=True).stdout.strip()
        if out:
            return out
    except (OSError, subprocess.CalledProcessError):
        pass
    return "1798000000"


def copy_tree(root, files, dest):
    for rel in files:
        target = os.path.join(dest, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(root, rel), target)


def build(cmake, cpack, src, preset, env):
    def run(*argv):
        proc = subprocess.run(argv, cwd=src, env=env, capture_output=True, text=True,
                              check=False)
        if proc.returncode != 0:
            raise RuntimeError(f"{' '.join(argv[:3])}: {proc.stderr.strip()[-500:]}")

    run(cmake, "--preset", preset, "-DBUILD_TESTING=OFF")
    run(cmake, "--build", "--preset", preset)
    run(cpack, "--preset", preset) if has_package_preset(src, preset) else None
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


def has_package_preset(src, preset):
    with open(os.path.join(src, "CMakePresets.json"), encoding="utf-8") as f:
        return any(p["name"] == preset for p in json.load(f).get("packagePresets", []))


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:16]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("presets", nargs="+")
    args = parser.parse_args()

    # The .deb's ar headers carry the modes cpack's umask gave its members;
    # build as Debian's builders do.
    os.umask(0o022)
    files = sources(args.source)
    epoch = os.environ.get("SOURCE_DATE_EPOCH") or commit_time(args.source)
    tally = Tally()
    skipped = []
    with tempfile.TemporaryDirectory(prefix="hello-repro-") as scratch:
        first = os.path.join(scratch, "one", "hello")
        second = os.path.join(scratch, "two", "a", "much", "longer", "path", "src")
        copy_tree(args.source, files, first)
        copy_tree(args.source, files, second)
        base = {k: v for k, v in os.environ.items() if not k.startswith("CMAKE_")}
        envs = [
            dict(base, SOURCE_DATE_EPOCH=epoch, TZ="UTC", LC_ALL="C"),
            dict(base, SOURCE_DATE_EPOCH=epoch, TZ="Asia/Tokyo", LC_ALL="C.UTF-8"),
        ]
        for preset in args.presets:
            try:
                one = build(args.cmake, args.cpack, first, preset, envs[0])
                time.sleep(1.1)  # the second build is made at another time
                two = build(args.cmake, args.cpack, second, preset, envs[1])
            except RuntimeError as failure:
                if "not found" in str(failure):
                    skipped.append(f"{preset} ({str(failure).splitlines()[-1][:200]})")
                    continue
                tally.check(f"{preset} builds twice", [str(failure)])
                continue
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
    if skipped:
        print("could not build: " + "; ".join(skipped))
        if not tally.passed and not tally.failed:
            skip("reproducibility", "no preset could be built here")
        if os.environ.get("CI") == "true":
            tally.check("every preset built", [f"not built: {s}" for s in skipped])
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
