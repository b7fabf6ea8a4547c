#!/usr/bin/env python3
"""Checks with Debian's reprotest that the release command, run twice on a
snapshot of this tree, makes bit-identical programs, packages and
SHA256SUMS under every variation that a container lets it apply: build
path, environment, time (faketime), time zone, locale, umask, home,
kernel personality, CPU count, ASLR and executable path. Changing user,
group, domain or host needs privileges and a second user, and file
ordering needs FUSE, so those stay fixed. On a difference diffoscope's
report says what differs."""

import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

from support import tree
from support.harness import Tally, parse_args, require

VARIATIONS = "+all,-user_group,-domain_host,-fileordering"


def add_options(parser):
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", default="cmake")


def snapshot(root, dest, env):
    """A one-commit repository of the tree as it is now, changes included,
    dated as the last commit (the release command builds a commit)."""
    tree.copy_sources(root, dest)
    try:
        when = subprocess.run(["git", "-C", root, "log", "-1", "--format=%ct"],
                              capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        when = ""
    date = f"@{when or 1798000000} +0000"
    env = dict(env, GIT_AUTHOR_DATE=date, GIT_COMMITTER_DATE=date,
               GIT_AUTHOR_NAME="hello", GIT_COMMITTER_NAME="hello",
               GIT_AUTHOR_EMAIL="hello@example.org", GIT_COMMITTER_EMAIL="hello@example.org")
    for argv in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "snapshot"]):
        subprocess.run(["git", "-C", dest, *argv], env=env, check=True, capture_output=True)


def missing_toolchain(cmake, src, preset, scratch, env):
    """Why this preset cannot be configured here (as its toolchain file
    wrote it down), or None."""
    build = os.path.join(scratch, preset)
    proc = subprocess.run([cmake, "--preset", preset, "-B", build],
                          cwd=src, env=env, capture_output=True, text=True, check=False)
    if proc.returncode == 0:
        return None
    note = os.path.join(build, "missing-toolchain.txt")
    if os.path.exists(note):
        with open(note, encoding="utf-8") as f:
            return f.read().strip()
    raise RuntimeError(f"{preset}: configure fails: {(proc.stdout + proc.stderr).strip()[-600:]}")


def main():
    args = parse_args(__doc__, add_options, program=False)
    reprotest = require("reproducibility", "reprotest", "reprotest")
    require("reproducibility", "diffoscope", "diffoscope")
    require("reproducibility", "faketime", "faketime")
    tally = Tally("reproducibility")
    env = tree.cmake_free_env()
    with tempfile.TemporaryDirectory(prefix="hello-repro-") as scratch:
        src = os.path.join(scratch, "src")
        snapshot(args.source, src, env)
        # A sanitizer build is never shipped, and its runtime's metadata
        # holds the source's full path: it is left out.
        presets = tree.presets(src, unless="HELLO_SANITIZE")
        probes = os.path.join(scratch, "probe")
        try:
            with concurrent.futures.ThreadPoolExecutor() as pool:
                why = dict(zip(presets, pool.map(
                    lambda p: missing_toolchain(args.cmake, src, p, probes, env), presets)))
        except RuntimeError as failure:
            tally.check("every preset configures or lacks only its toolchain", [str(failure)])
            tally.finish()
        for preset in presets:
            if why[preset]:
                tally.skip(f"preset {preset}", why[preset])
        built = [p for p in presets if not why[p]]
        if not built:
            tally.finish()
        command = " ".join(["packaging/release --work .release"]
                           + [f"--preset {p}" for p in built] + ["out"])
        artifacts = "out .release/installed"
        proc = subprocess.run(
            [reprotest, "--verbosity", "1", f"--min-cpus={max(1, (os.cpu_count() or 2) // 2)}",
             f"--variations={VARIATIONS}", "--store-dir", os.path.join(scratch, "store"),
             "-c", command, src, artifacts],
            cwd=scratch, env=env, capture_output=True, text=True, check=False)
        said = proc.stderr + proc.stdout
        for line in said.splitlines():
            if re.match(r"INFO:reprotest:build \"|INFO:reprotest.build:\w+ variation|[0-9a-f]{64}  ",
                        line):
                print(f"     {line}")
        same = proc.returncode == 0 and "Reproduction successful" in said
        if not same:  # diffoscope's report, or why the builds stopped
            print(said[-20000:])
        tally.check(f"reprotest: {', '.join(built)} identical under {VARIATIONS}", (
            [] if same else [f"reprotest exit status {proc.returncode}"]))
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
