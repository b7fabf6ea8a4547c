#!/usr/bin/env python3
"""Runs the program under a seccomp filter that refuses rt_sigprocmask
(tests/sandbox.cpp), with EPERM and then with ENOSYS, as a container's
policy may. It still greets, and the signal guard holds all the same:
with standard error a pipe whose reader has gone, or a file under a zero
file-size limit, the program exits 0 and writes nothing anywhere."""

import errno
import os
import resource
import subprocess
import sys
import tempfile

from support.harness import GREETING, outcome, start


def add_options(parser):
    parser.add_argument("--sandbox", required=True, help="the built tests/sandbox.cpp")


def run(args, target, denied, where, scratch):
    """What is wrong with one run under the filter."""
    path = os.path.join(scratch, f"stderr-{denied}")

    def limit():
        if where == "file":
            hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
            resource.setrlimit(resource.RLIMIT_FSIZE, (0, hard))

    if where == "pipe":
        read_end, stderr = os.pipe()
        os.close(read_end)
    else:
        stderr = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        proc = subprocess.run(
            [args.sandbox, str(denied), *target.argv()],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=stderr,
            preexec_fn=limit,
            timeout=target.timeout,
            check=False,
        )
    finally:
        os.close(stderr)
    if proc.returncode == 125:
        return ["the sandbox could not be set up (status 125)"]
    problems = outcome(proc, stderr=None)
    if where == "file" and os.path.getsize(path):
        problems.append(f"{os.path.getsize(path)} bytes past a zero file-size limit")
    if where == "greeting":
        with open(path, "rb") as f:
            held = f.read()
        if held != GREETING:
            problems.append(f"stderr {held!r}, want {GREETING!r}")
    return problems


def main():
    args, target, tally = start("sandbox", __doc__, add_options)
    with tempfile.TemporaryDirectory(prefix="hello-sandbox-") as scratch:
        for denied in (errno.EPERM, errno.ENOSYS):
            for where, name in (
                ("greeting", "stderr a file, which gets the greeting"),
                ("pipe", "stderr a pipe whose reader has gone"),
                ("file", "stderr a file, file-size limit 0"),
            ):
                tally.check(
                    f"rt_sigprocmask refused with {errno.errorcode[denied]}, {name}",
                    run(args, target, denied, where, scratch),
                )
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
