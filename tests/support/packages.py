"""The build's packages as the release makes them (packaging/package.py),
each kind this machine has the tools for; a kind it lacks is a skip."""

import glob
import os
import subprocess
import sys


def make(packager, build, scratch, tally, env=None, umask=None, extra=()):
    """(files made, problems): every kind this machine can make, into
    scratch/out from a staged install in scratch/stage."""
    listed = subprocess.run(
        [sys.executable, packager, build, "--kinds"],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    wanted = []
    for line in listed.splitlines():
        kind, _, lacking = line.partition("\t")
        if lacking:
            tally.skip(f"the {kind} package", f"{lacking} not found")
        else:
            wanted.append(kind)
    out = os.path.join(scratch, "out")
    argv = [
        sys.executable,
        packager,
        build,
        "--out",
        out,
        "--stage",
        os.path.join(scratch, "stage"),
        *extra,
    ]
    for kind in wanted:
        argv += ["--kind", kind]
    proc = subprocess.run(
        argv,
        capture_output=True,
        text=True,
        check=False,
        env=env,
        preexec_fn=None if umask is None else lambda: os.umask(umask),
    )
    made = sorted(glob.glob(os.path.join(out, "*.*")))
    problems = []
    if proc.returncode != 0 or len(made) != len(wanted):
        problems.append(
            f"exit {proc.returncode}, made {made}: {proc.stderr.strip()[-400:]}"
        )
    return wanted, made, problems
