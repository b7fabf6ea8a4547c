#!/usr/bin/env python3
"""The DOS greeter under dosbox, headless: a test program of ours
(tests/dos/runner.asm, which nasm builds) points handles 0, 1 and 2 where
each case says, runs the greeter, and writes its exit code, how it ended
and how far it read handle 0. In each case handle 2 must get the greeting
alone, when it can take it, handle 1 nothing, handle 0 must stay unread,
and the exit code must be 0.

dos.py PROGRAM --build-dir BUILD --runner RUNNER.COM"""

import os
import re
import shutil
import subprocess
import tempfile
import time

from support.harness import GREETING, Tally, missing, parse_args, require, skip

SUITE = "dos"

# The runner's cases, by letter: what each is, and what handle 2's file
# must hold afterwards (None: handle 2 was closed).
READ_ONLY = b"a file opened read-only\r\n"
CASES = {
    "A": ("plain run", GREETING),
    "B": ("handle 2 closed", None),
    "C": ("handle 2 a file opened read-only", READ_ONLY),
    "D": ("a command tail with arguments", GREETING),
}
LINE = re.compile(
    r"^case (?P<letter>\w) code (?P<code>[0-9a-f]{2}) type (?P<type>[0-9a-f]{2}) "
    r"stdin (?P<position>[0-9a-f]{4})\r?$",
    re.M,
)


def add_options(parser):
    parser.add_argument("--runner", required=True, help="the test program, RUNNER.COM")


def read(folder, name):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def problems_of(found, folder, letter, want):
    problems = []
    if found["type"] != "00":
        problems.append(f"ended by way {found['type']}, not normally")
    if found["code"] != "00":
        problems.append(f"exit code {int(found['code'], 16)}")
    if found["position"] != "0000":
        problems.append(f"handle 0 read to {int(found['position'], 16)}")
    out = read(folder, f"OUT1{letter}.TXT")
    if out:
        problems.append(f"handle 1 got {out[:40]!r}")
    err = read(folder, "RO.TXT" if want == READ_ONLY else f"OUT2{letter}.TXT")
    if want is not None and err != want:
        problems.append(f"handle 2 {err!r}, want {want!r}")
    return problems


def main():
    args = parse_args(__doc__, add_options)
    about = args.described
    dosbox = require(SUITE, about["emulator"][0], about["emulator_package"])
    if not os.path.exists(args.runner):
        skip(SUITE, missing("nasm, which builds the test program,", "nasm"))
    tally = Tally(SUITE)
    with tempfile.TemporaryDirectory(prefix="dos.", dir=args.build_dir) as folder:
        drive = os.path.join(folder, "c")
        os.makedirs(drive)
        shutil.copyfile(args.program, os.path.join(drive, "HELLO.COM"))
        shutil.copyfile(args.runner, os.path.join(drive, "RUNNER.COM"))
        with open(os.path.join(drive, "IN.TXT"), "wb") as f:
            f.write(b"keys waiting\r\n")
        with open(os.path.join(drive, "RO.TXT"), "wb") as f:
            f.write(READ_ONLY)
        # dosbox keeps its settings in HOME, and would open a window and
        # a sound device: none of those here.
        env = dict(
            os.environ,
            HOME=folder,
            SDL_VIDEODRIVER="dummy",
            SDL_AUDIODRIVER="dummy",
        )
        argv = [dosbox, "-c", f"mount c {drive}", "-c", "c:", "-c", "RUNNER.COM"]
        argv += ["-c", "exit"]
        began = time.monotonic()
        bound = max(args.timeout, 120)
        try:
            proc = subprocess.run(
                argv,
                stdin=subprocess.DEVNULL,
                capture_output=True,
                env=env,
                timeout=bound,
                check=False,
            )
            ended = (
                []
                if proc.returncode == 0
                else [f"dosbox exit status {proc.returncode}"]
            )
        except subprocess.TimeoutExpired:
            ended = [f"dosbox still running after {bound:.0f} s"]
        print(f"ran under dosbox in {time.monotonic() - began:.1f} s", flush=True)
        said = (read(drive, "RESULT.TXT") or b"").decode("latin-1")
        lines = {m["letter"]: m for m in LINE.finditer(said)}
        for letter, (name, want) in CASES.items():
            if letter in lines:
                tally.check(name, problems_of(lines[letter], drive, letter, want))
            else:
                tally.check(name, ["no result line"] + ended)
        tally.check("every case run, and dosbox gone", ended)
    tally.finish()


if __name__ == "__main__":
    main()
