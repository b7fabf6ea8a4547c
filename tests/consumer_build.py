#!/usr/bin/env python3
"""Configures and builds the program as a user or a distribution would,
with no preset: a consumer build, which registers no test, needs no
Python and makes no warning an error. It asks for the sanitizers too,
which need dynamic linking: configure must say so and link dynamically,
not build a static program that crashes at start."""

import os
import subprocess
import sys
import tempfile

from support import elf, tree
from support.harness import Tally, Target, parse_args


def add_options(parser):
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", default="cmake")


def main():
    args = parse_args(__doc__, add_options, program=False)
    tally = Tally("consumer build")
    with tempfile.TemporaryDirectory(prefix="hello-consumer-") as build:
        env = tree.cmake_free_env()
        configure = subprocess.run(
            [args.cmake, "-S", args.source, "-B", build, "-G", "Ninja",
             "-DHELLO_SANITIZE=address,undefined"],
            capture_output=True, text=True, env=env, check=False)
        made = subprocess.run([args.cmake, "--build", build], capture_output=True, text=True,
                              env=env, check=False) if configure.returncode == 0 else configure
        said = configure.stdout + configure.stderr
        tally.check("configures and builds with no preset", (
            [] if made.returncode == 0 else [(made.stdout + made.stderr).strip()[-600:]]))
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
            cache = f.read()
        tally.check("a consumer build: no tests, warnings stay warnings", [
            *([] if not os.path.exists(os.path.join(build, "tests")) else ["tests registered"]),
            *([] if "HELLO_WARNINGS_AS_ERRORS:BOOL=OFF" in cache else ["-Werror is on"]),
            *([] if "Python3_EXECUTABLE" not in cache else ["looked for Python"]),
        ])
        program = os.path.join(build, "hello")
        if made.returncode != 0 or not os.path.isfile(program):
            tally.finish()
        interpreter = elf.ELF.read(program).interpreter()
        tally.check("sanitizers: configure says it links dynamically, and does", [
            *([] if "HELLO_SANITIZE needs dynamic linking" in said else ["no word of it"]),
            *([] if interpreter else ["linked statically"]),
        ])
        tally.check("the sanitized program greets", Target(program).plain_run())
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
