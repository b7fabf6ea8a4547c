#!/usr/bin/env python3
"""The release's source tarball, as a distribution takes it: made from a
snapshot of this tree by the release command, it unpacks into
hello-VERSION/ alone with no .git, carries its commit's time, and,
unpacked, passes the README's test command and makes with the release
command, and with each preset's package target run twice, packages
identical to the release's own."""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile

from support import copies
from support.harness import Tally, parse_args
from workshop import build as described

# One preset a toolchain family, as far as this machine has them.
PRESETS = ["release", "windows-x86"]


def add_options(parser):
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument(
        "--build-dir", required=True, help="a build of the checkout: its version"
    )


def sums(folder):
    with open(os.path.join(folder, "SHA256SUMS"), encoding="utf-8") as f:
        return dict(reversed(line.split()) for line in f)


def main():
    args = parse_args(__doc__, add_options, program=False)
    tally = Tally("source tarball")
    env = copies.cmake_free_env()
    name = f"hello-{described.description(args.build_dir)['version']}"
    with tempfile.TemporaryDirectory(prefix="hello-tarball-") as scratch:
        # The suites run in the unpacked tree drop to nobody for a part.
        os.chmod(scratch, 0o755)
        src = os.path.join(scratch, "src")
        copies.snapshot(args.source, src, env)
        when = subprocess.run(
            ["git", "-C", src, "log", "-1", "--format=%ct"],
            capture_output=True,
            text=True,
            check=True,
        ).stdout.strip()
        probes = os.path.join(scratch, "probe")
        presets = [
            p
            for p in PRESETS
            if not copies.missing_toolchain(args.cmake, src, p, probes, env)
        ]
        for preset in set(PRESETS) - set(presets):
            tally.skip(f"preset {preset}", "its toolchain is missing here")
        if "release" in presets and not shutil.which("rpmbuild"):
            tally.skip("preset release", "its RPM needs rpmbuild (apt-get install rpm)")
            presets.remove("release")
        if not presets:
            tally.finish()
        preset_args = [a for p in presets for a in ("--preset", p)]
        first = os.path.join(scratch, "first")
        proc = subprocess.run(
            [os.path.join(src, "packaging", "release"), *preset_args, first],
            cwd=src,
            env=env,
            capture_output=True,
            text=True,
            check=False,
        )
        tarball = os.path.join(first, f"{name}.tar.gz")
        problems = []
        if proc.returncode != 0:
            problems.append(proc.stderr.strip()[-600:])
        if not os.path.isfile(tarball):
            problems.append("no tarball")
        if not (proc.returncode or f"{name}.tar.gz" in sums(first)):
            problems.append("not listed")
        tally.check(f"the release writes {name}.tar.gz, listed in SHA256SUMS", problems)
        if not os.path.isfile(tarball):
            tally.finish()

        with tarfile.open(tarball) as archive:
            names = archive.getnames()
            dated = (
                archive.extractfile(f"{name}/packaging/source-date")
                .read()
                .decode()
                .strip()
            )
            safe = {"filter": "data"} if hasattr(tarfile, "data_filter") else {}
            archive.extractall(os.path.join(scratch, "unpacked"), **safe)
        tops = sorted({n.split("/", 1)[0] for n in names})
        problems = []
        if tops != [name]:
            problems.append(f"top-level entries {tops}")
        problems += [f"holds {n}" for n in names if "/.git/" in n + "/"]
        if dated != when:
            problems.append(f"packaging/source-date says {dated!r}, want {when}")
        tally.check(
            f"it unpacks into {name}/ alone, with no .git, dated by its commit",
            problems,
        )
        unpacked = os.path.join(scratch, "unpacked", name)

        # The workshop's pinned packages installed in the unpacked tarball,
        # as .ci/install does (npm ci), where this checkout has them: a
        # tarball carries none, and the web page and the README's test
        # command need them.
        modules = os.path.join(args.source, "workshop", "node_modules")
        if os.path.isdir(modules):
            shutil.copytree(
                modules,
                os.path.join(unpacked, "workshop", "node_modules"),
                symlinks=True,
            )

        # The release command from the unpacked tarball: the same packages.
        second = os.path.join(scratch, "second")
        again = subprocess.run(
            [os.path.join(unpacked, "packaging", "release"), *preset_args, second],
            cwd=unpacked,
            env=env,
            capture_output=True,
            text=True,
            check=False,
        )
        # The bill of materials names the tarball, which a tarball cannot.
        want = {
            k: v
            for k, v in sums(first).items()
            if k not in (f"{name}.tar.gz", f"{name}.spdx.json")
        }
        got = {
            k: v
            for k, v in (sums(second) if again.returncode == 0 else {}).items()
            if k != f"{name}.spdx.json"
        }
        problems = []
        if again.returncode != 0:
            problems.append(again.stderr.strip()[-600:])
        problems += [f"{k} differs" for k in want if got.get(k) != want[k]]
        problems += [f"{k} is new" for k in got if k not in want]
        tally.check(
            "packaging/release in the unpacked tarball makes the release's packages",
            problems,
        )

        # Each preset's own package target, twice, in the unpacked tarball:
        # the release's bytes each time.
        released = sums(first)
        problems = []
        for preset in presets:
            steps = [
                [args.cmake, "--preset", preset, "-DBUILD_TESTING=OFF"],
                [args.cmake, "--build", "--preset", preset, "--target", "package"],
            ]
            for run in (1, 2):
                for step in steps[run - 1 :]:
                    made = subprocess.run(
                        step,
                        cwd=unpacked,
                        env=env,
                        capture_output=True,
                        text=True,
                        check=False,
                    )
                    if made.returncode != 0:
                        problems.append(
                            f"{preset}: {(made.stdout + made.stderr)[-400:]}"
                        )
                        break
                folder = os.path.join(unpacked, "build", preset, "packages")
                # An Arch package lies in a folder of its architecture.
                names = sorted(
                    os.path.relpath(os.path.join(top, n), folder)
                    for top, _, found in os.walk(folder)
                    for n in found
                )
                if not names:
                    problems.append(f"{preset}, run {run}: no packages")
                for made_name in names:
                    with open(os.path.join(folder, made_name), "rb") as f:
                        digest = hashlib.sha256(f.read()).hexdigest()
                    if released.get(made_name) != digest:
                        problems.append(
                            f"{preset}, run {run}: {made_name} is not the release's"
                        )
        tally.check(
            "the package target, run twice in the unpacked tarball, makes the "
            "release's packages",
            problems,
        )

        # The README's test command, in the unpacked tarball.
        with open(os.path.join(unpacked, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        found = re.search(r"## Test.*?```sh\n(.*?)```", readme, re.S)
        command = (
            found.group(1).strip() if found else "cmake --workflow --preset default"
        )
        suite = subprocess.run(
            ["sh", "-c", command],
            cwd=unpacked,
            env=env,
            capture_output=True,
            text=True,
            check=False,
        )
        lines = (suite.stdout + suite.stderr).strip().splitlines()
        tally.check(
            f"in the unpacked tarball, the README's test command passes: {command}",
            ([] if suite.returncode == 0 else ["\n".join(lines[-30:])]),
        )
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
