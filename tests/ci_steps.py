#!/usr/bin/env python3
"""The install steps, run as a user gets them wrong and as a signal finds
them: .ci/install and .ci/musl refuse what they do not take, saying so,
before they change anything; and a signal to .ci/musl while its build
runs stops that build before its work folder is removed, so that nothing
writes there afterwards. .ci/musl runs against tools of the test's own
(apt-get, dpkg, make): nothing of this machine is installed or changed."""

import os
import signal
import subprocess
import sys
import tempfile
import time

from support.harness import Tally, parse_args

# A toolchain file that .ci/musl builds musl for with upstream's make.
TOOLCHAIN = "cmake/toolchains/linux-mips.cmake"

# The tools .ci/musl runs, each a script: a source package whose control
# file names no mips, and a make that runs on and writes until stopped.
FAKES = {
    "dpkg-query": "exit 1\n",
    "dpkg": "exit 0\n",
    "dpkg-parsechangelog": "echo 1.2.3-1\n",
    "mips-linux-gnu-gcc": "exit 0\n",
    "apt-get": (
        "mkdir -p musl-1.2.3/debian && cd musl-1.2.3\n"
        'echo "Architecture: amd64" >debian/control\n'
        'printf "#!/bin/sh\\nexit 0\\n" >configure && chmod +x configure\n'
    ),
    "make": (
        'echo $$ >"$MARKS/make.pid"\n'
        "sleep 300 &\n"
        'echo $! >"$MARKS/compiler.pid"\n'
        'while :; do : >"built.$RANDOM"; sleep 0.02; done\n'
    ),
}


def add_options(parser):
    parser.add_argument("--source", required=True)


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
        return f.read().rsplit(")", 1)[1].split()[0] != "Z"


def check_refusals(source, scratch, tally):
    # Should a refusal fail, the first tool .ci/install runs stops it
    # before it changes anything: a python3 that fails.
    guard = os.path.join(scratch, "guard")
    os.makedirs(guard)
    ran = os.path.join(scratch, "went-on")
    with open(os.path.join(guard, "python3"), "w", encoding="utf-8") as f:
        f.write(f'#!/bin/sh\ntouch "{ran}"\nexit 1\n')
    os.chmod(os.path.join(guard, "python3"), 0o755)
    cases = [
        (".ci/musl with no argument", ["bash", ".ci/musl"], "usage: .ci/musl"),
        (
            ".ci/musl with two",
            ["bash", ".ci/musl", TOOLCHAIN, TOOLCHAIN],
            "usage: .ci/musl",
        ),
        (
            ".ci/musl with a file that is not there",
            ["bash", ".ci/musl", "cmake/toolchains/linux-nothing.cmake"],
            "usage: .ci/musl",
        ),
        (
            ".ci/install with an argument",
            ["bash", ".ci/install", "--help"],
            "no arguments",
        ),
    ]
    for name, argv, said in cases:
        proc = subprocess.run(
            argv,
            cwd=source,
            env=dict(os.environ, PATH=guard + os.pathsep + os.environ["PATH"]),
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            timeout=60,
            check=False,
        )
        tally.check(
            f"{name}: refused, saying why, before anything ran",
            []
            if proc.returncode == 2 and said in proc.stderr and not os.path.exists(ran)
            else [f"exit status {proc.returncode}: {proc.stderr.strip()[-200:]!r}"],
        )


def check_signal(source, scratch, tally):
    bin_dir, marks, tmp = (os.path.join(scratch, n) for n in ("bin", "marks", "tmp"))
    for folder in (bin_dir, marks, tmp):
        os.makedirs(folder)
    for name, script in FAKES.items():
        with open(os.path.join(bin_dir, name), "w", encoding="utf-8") as f:
            f.write("#!/bin/bash\n" + script)
        os.chmod(os.path.join(bin_dir, name), 0o755)
    env = dict(
        os.environ,
        PATH=bin_dir + os.pathsep + os.environ["PATH"],
        TMPDIR=tmp,
        MARKS=marks,
    )
    proc = subprocess.Popen(
        ["bash", ".ci/musl", TOOLCHAIN],
        cwd=source,
        env=env,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        text=True,
    )
    pid_file = os.path.join(marks, "compiler.pid")
    deadline = time.monotonic() + 60
    while not os.path.exists(pid_file) and time.monotonic() < deadline:
        time.sleep(0.05)
    problems = []
    if not os.path.exists(pid_file):
        proc.kill()
        problems.append(f"its make never ran: {proc.communicate()[1].strip()[-300:]}")
        tally.check("SIGTERM to .ci/musl during its build", problems)
        return
    time.sleep(0.3)
    proc.send_signal(signal.SIGTERM)
    try:
        proc.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        problems.append("still running 20 s after the signal")
    if proc.returncode != 143:
        problems.append(f"exit status {proc.returncode}")
    for name in ("make", "compiler"):
        with open(os.path.join(marks, f"{name}.pid"), encoding="utf-8") as f:
            pid = int(f.read())
        if alive(pid):
            problems.append(f"its {name} still runs")
            os.kill(pid, signal.SIGKILL)
    # What a make left running would write after the folder was removed.
    time.sleep(0.5)
    left = os.listdir(tmp)
    if left:
        problems.append(f"TMPDIR holds {left}")
    tally.check(
        "SIGTERM to .ci/musl during its build: exit 143, the build stopped, "
        "its work folder gone",
        problems,
    )


def main():
    args = parse_args(__doc__, add_options, program=False)
    tally = Tally("install steps")
    with tempfile.TemporaryDirectory(prefix="hello-ci-steps-") as scratch:
        check_refusals(args.source, scratch, tally)
        check_signal(args.source, os.path.join(scratch, "signal"), tally)
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
