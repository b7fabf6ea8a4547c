"""The build's packages as the release makes them (packaging/package.py),
each kind this machine has the tools for; a kind it lacks is a skip."""

import os
import subprocess
import sys


def make(
    packager,
    build,
    scratch,
    tally,
    env=None,
    umask=None,
    extra=(),
    prefix=(),
    python=sys.executable,
):
    """(kinds wanted, [(kind, file)] made, problems): every kind this
    machine can make, into scratch/out from a staged install in
    scratch/stage, as package.py's record of them says; prefix goes before
    the command (faketime, say), and python runs package.py. A file it
    made that the record leaves
    out, or one the record names that is not there, is a problem."""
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
    record = os.path.join(scratch, "made")
    argv = [
        *prefix,
        python,
        packager,
        build,
        "--out",
        out,
        "--stage",
        os.path.join(scratch, "stage"),
        "--record",
        record,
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
    problems = []
    if proc.returncode != 0:
        problems.append(f"exit {proc.returncode}: {proc.stderr.strip()[-400:]}")
        return wanted, [], problems
    with open(record, encoding="utf-8") as f:
        made = [tuple(line.rstrip("\n").split("\t")[:2]) for line in f]
    names = [n for _, n in made]
    # An Arch package lies in a folder of its architecture.
    files = sorted(
        os.path.relpath(os.path.join(top, n), out)
        for top, _, names in os.walk(out)
        for n in names
    )
    problems += [f"{n} is made but not in the record" for n in files if n not in names]
    problems += [
        f"the record names {n}, which is not there" for n in names if n not in files
    ]
    if sorted(k for k, _ in made) != sorted(wanted):
        problems.append(f"made {[k for k, _ in made]}, want {wanted}")
    return wanted, [(k, os.path.join(out, n)) for k, n in made], problems
