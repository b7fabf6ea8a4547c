#!/usr/bin/env python3
"""Configures and builds the program as a user or a distribution would,
with no preset: a consumer build, which registers no test, needs no
Python and makes no warning an error. It asks for the sanitizers too,
which need dynamic linking: configure must say so and link dynamically,
not build a static program that crashes at start. Then, on a copy of the
tree and a PATH without Python, the README's build-and-run command must
greet, an edited changelog date must reach the rebuilt manual page, and
configure must follow or refuse the options a user sets."""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

from support import copies
from support.harness import GREETING, Tally, Target, parse_args
from workshop import elf
from workshop.build import description


def add_options(parser):
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", default="cmake")


def main():
    args = parse_args(__doc__, add_options, program=False)
    tally = Tally("consumer build")
    with tempfile.TemporaryDirectory(prefix="hello-consumer-") as build:
        env = copies.cmake_free_env()
        configure = subprocess.run(
            [
                args.cmake,
                "-S",
                args.source,
                "-B",
                build,
                "-G",
                "Ninja",
                "-DHELLO_SANITIZE=address,undefined",
            ],
            capture_output=True,
            text=True,
            env=env,
            check=False,
        )
        made = (
            subprocess.run(
                [args.cmake, "--build", build],
                capture_output=True,
                text=True,
                env=env,
                check=False,
            )
            if configure.returncode == 0
            else configure
        )
        said = configure.stdout + configure.stderr
        tally.check(
            "configures and builds with no preset",
            (
                []
                if made.returncode == 0
                else [(made.stdout + made.stderr).strip()[-600:]]
            ),
        )
        with open(os.path.join(build, "build.ninja"), encoding="utf-8") as f:
            ninja = f.read()
        problems = []
        if os.path.exists(os.path.join(build, "tests")):
            problems.append("tests registered")
        if "-Werror" in ninja:
            problems.append("-Werror is on")
        if "Found Python3" in said:
            problems.append("looked for Python")
        tally.check("a consumer build: no tests, warnings stay warnings", problems)
        program = os.path.join(build, "hello")
        if made.returncode != 0 or not os.path.isfile(program):
            tally.finish()
        interpreter = elf.ELF.read(program).interpreter()
        problems = []
        if "HELLO_SANITIZE needs dynamic linking" not in said:
            problems.append("no word of it")
        if not interpreter:
            problems.append("linked statically")
        tally.check(
            "sanitizers: configure says it links dynamically, and does", problems
        )
        tally.check("the sanitized program greets", Target(program).plain_run())
    check_fortify(args, tally)
    check_non_gnu(args, tally)
    check_comma_path(args, tally)
    check_refused_paths(args, tally)
    with tempfile.TemporaryDirectory(prefix="hello-user-") as scratch:
        src = os.path.join(scratch, "src")
        copies.copy_sources(args.source, src)
        env = dict(
            copies.cmake_free_env(),
            PATH=copies.reduced_path(
                os.path.join(scratch, "bin"), args.cmake, python=False
            ),
        )
        check_user_build(src, env, tally)
        check_options(args.cmake, src, os.path.join(scratch, "options"), env, tally)
    tally.finish()


# A compiler driver whose linker knows none of GNU's options, as on macOS
# and several other POSIX systems.
NON_GNU = """#!/bin/sh
for arg in "$@"; do
  case $arg in
    -Wl,-z,* | -Wl,--* | -static | -static-pie | -fuse-ld=*)
      echo "c++: unsupported option '$arg'" >&2; exit 1 ;;
  esac
done
exec {real} "$@"
"""


def check_comma_path(args, tally):
    """A build folder whose path holds a comma, beside a file named as its
    path up to the comma, which -Wl, would take for a path of its own: the
    build works, writes its link map inside itself, and leaves the file's
    bytes as they were."""
    with tempfile.TemporaryDirectory(prefix="hello-comma-") as scratch:
        beside = os.path.join(scratch, "x")
        with open(beside, "wb") as f:
            f.write(b"not the build's\n")
        build = os.path.join(scratch, "x,y", "build")
        env = copies.cmake_free_env()
        proc = subprocess.run(
            [args.cmake, "-S", args.source, "-B", build, "-G", "Ninja"],
            capture_output=True,
            text=True,
            env=env,
            check=False,
        )
        if proc.returncode == 0:
            proc = subprocess.run(
                [args.cmake, "--build", build],
                capture_output=True,
                text=True,
                env=env,
                check=False,
            )
        problems = (
            [] if proc.returncode == 0 else [proc.stdout[-300:] + proc.stderr[-300:]]
        )
        with open(beside, "rb") as f:
            if f.read() != b"not the build's\n":
                problems.append("the file beside the build folder was written")
        if proc.returncode == 0 and not glob.glob(os.path.join(build, "*.map")):
            problems.append("no link map in the build folder")
        left = sorted(set(os.listdir(scratch)) - {"x", "x,y"})
        problems += [f"made {n} beside the build folder" for n in left]
        tally.check(
            "a build in a path with a comma: built, its link map inside, "
            "the file beside it untouched",
            problems,
        )


# The characters the build's tools read as syntax of their own in a path
# (CMake takes a backslash for a folder's separator), and brackets that
# CMake's lists cannot take, unmatched.
REFUSED = {c: f"path holds '{c}'" for c in '%|$"#<>;'}
REFUSED.update({b: "path holds an unmatched '[' or ']'" for b in ("[", "]", "][")})


def check_refused_paths(args, tally):
    """A build folder whose path holds one of REFUSED: configure stops at
    once, naming it, having made nothing but the build folder."""
    problems = []
    with tempfile.TemporaryDirectory(prefix="hello-refused-") as scratch:
        for number, (odd, said_of_it) in enumerate(REFUSED.items()):
            build = os.path.join(scratch, str(number), f"a{odd}b")
            proc = subprocess.run(
                [args.cmake, "-S", args.source, "-B", build, "-G", "Ninja"],
                capture_output=True,
                text=True,
                env=copies.cmake_free_env(),
                check=False,
            )
            said = " ".join(proc.stderr.split())
            if proc.returncode == 0 or said_of_it not in said:
                problems.append(
                    f"{odd!r}: exit status {proc.returncode}, {said[-200:]!r}"
                )
            made = os.listdir(os.path.join(scratch, str(number)))
            if made != [f"a{odd}b"]:
                problems.append(f"{odd!r}: made {made}")
    tally.check(
        f"a build folder whose path holds any of {''.join(c for c in REFUSED if c not in '[]')}, or an "
        "unmatched bracket: refused at once, the character named",
        problems,
    )


def check_non_gnu(args, tally):
    """The README's build-and-run command with a toolchain that rejects
    GNU's linker options: it leaves them out, says which, and the program
    passes the case table."""
    real = shutil.which("c++") or shutil.which("g++")
    with tempfile.TemporaryDirectory(prefix="hello-non-gnu-") as scratch:
        src = os.path.join(scratch, "src")
        copies.copy_sources(args.source, src)
        wrapper = os.path.join(scratch, "c++-non-gnu")
        with open(wrapper, "w", encoding="utf-8") as f:
            f.write(NON_GNU.format(real=real))
        os.chmod(wrapper, 0o755)
        env = dict(copies.cmake_free_env(), CXX=wrapper)
        proc = subprocess.run(
            ["sh", "-c", readme_command(src)],
            cwd=src,
            env=env,
            capture_output=True,
            stdin=subprocess.DEVNULL,
            check=False,
        )
        said = (proc.stdout + proc.stderr).decode(errors="replace")
        left = re.search(
            r"This toolchain rejects (.*?): the program is built without them",
            said.replace("\n", " "),
        )
        print(f"     left out: {left.group(1) if left else 'nothing said'}")
        problems = []
        if proc.returncode != 0:
            problems.append(
                f"exit status {proc.returncode}: {proc.stderr.decode(errors='replace')[-400:]}"
            )
        if not proc.stderr.endswith(GREETING):
            problems.append("no greeting")
        if not (left and "-Wl,--gc-sections" in left.group(1)):
            problems.append("no word of it")
        tally.check(
            "with a linker that knows no GNU option, the README's command greets and says what it left out",
            problems,
        )
        programs = glob.glob(os.path.join(src, "build", "*", "hello"))
        if proc.returncode == 0 and programs:
            cases = subprocess.run(
                [
                    sys.executable,
                    os.path.join(os.path.dirname(__file__), "cases.py"),
                    programs[0],
                    "--build-dir",
                    os.path.dirname(programs[0]),
                ],
                capture_output=True,
                text=True,
                check=False,
            )
            tally.check(
                "that program passes the case table",
                ([] if cases.returncode == 0 else [cases.stdout.strip()[-600:]]),
            )


def check_fortify(args, tally):
    """A distribution's higher _FORTIFY_SOURCE is kept, not lowered to
    the build's own level: the hardening check reads it from the probes."""
    with tempfile.TemporaryDirectory(prefix="hello-fortify-") as build:
        env = dict(copies.cmake_free_env(), CXXFLAGS="-O2 -D_FORTIFY_SOURCE=3")
        steps = [
            [
                args.cmake,
                "-S",
                args.source,
                "-B",
                build,
                "-G",
                "Ninja",
                "-DCMAKE_BUILD_TYPE=Release",
                "-DHELLO_DEVELOPER=ON",
            ],
            [args.cmake, "--build", build],
            [
                os.path.join(os.path.dirname(args.cmake), "ctest"),
                "--test-dir",
                build,
                "-R",
                "^binary.hardening$",
                "-V",
            ],
        ]
        for argv in steps:
            proc = subprocess.run(
                argv, capture_output=True, text=True, env=env, check=False
            )
            if proc.returncode != 0:
                break
        said = proc.stdout + proc.stderr
        problems = []
        if proc.returncode != 0:
            problems.append(said.strip()[-600:])
        if "_FORTIFY_SOURCE at level 3, as asked" not in said:
            problems.append("not checked at level 3")
        tally.check(
            "CXXFLAGS=-D_FORTIFY_SOURCE=3 is kept: the hardening check finds level 3",
            problems,
        )


def readme_command(root):
    """The README's build-and-run command."""
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        section = f.read().split("## Build and run", 1)[-1]
    found = re.search(r"```sh\n(.*?)```", section, re.S)
    return found.group(1).strip() if found else None


def check_user_build(src, env, tally):
    command = readme_command(src)
    if not command:
        tally.check(
            "the README has a build-and-run command", ["none under 'Build and run'"]
        )
        return
    proc = subprocess.run(
        ["sh", "-c", command],
        cwd=src,
        env=env,
        capture_output=True,
        stdin=subprocess.DEVNULL,
        check=False,
    )
    problems = []
    if proc.returncode != 0:
        problems.append(f"exit status {proc.returncode}")
    if not proc.stderr.endswith(GREETING):
        problems.append(f"stderr ends {proc.stderr[-400:]!r}, not with the greeting")
    tally.check(
        "the README's build-and-run command greets, with no Python on PATH", problems
    )
    builds = glob.glob(os.path.join(src, "build", "*", "hello-build.json"))
    if proc.returncode != 0 or len(builds) != 1:
        return
    build = os.path.dirname(builds[0])
    tests = [
        name
        for name in os.listdir(build)
        if name.startswith("faulty") or name == "tests"
    ]
    problems = []
    if description(build)["developer"]:
        problems.append("developer mode is on")
    if tests:
        problems.append(f"it built {tests}")
    tally.check("it builds what a user runs, not the tests", problems)

    # The manual page takes its date from the changelog; editing it must
    # reconfigure, and the rebuilt page must say the new date.
    changelog = os.path.join(src, "packaging", "changelog")
    with open(changelog, encoding="utf-8") as f:
        text = f.read()
    text = re.sub(
        r"^( -- .*?  )\w{3}, \d+ \w{3} \d{4}",
        r"\1Fri, 01 Jan 2027",
        text,
        count=1,
        flags=re.M,
    )
    with open(changelog, "w", encoding="utf-8") as f:
        f.write(text)
    again = subprocess.run(
        ["cmake", "--build", build],
        cwd=src,
        env=env,
        capture_output=True,
        text=True,
        check=False,
    )
    with open(os.path.join(build, "hello.1"), encoding="utf-8") as f:
        page = f.read()
    problems = []
    if again.returncode != 0:
        problems.append(again.stdout[-400:])
    if ".TH HELLO 1 2027-01-01 " not in page:
        problems.append(
            f"the page says {(page.splitlines()[1] if len(page.splitlines()) > 1 else page)!r}"
        )
    tally.check("an edited changelog date reaches the rebuilt manual page", problems)


def check_options(cmake, src, scratch, env, tally):
    def configure(build, *options):
        return subprocess.run(
            [
                cmake,
                "-S",
                src,
                "-B",
                os.path.join(scratch, build),
                "-G",
                "Ninja",
                *options,
            ],
            env=env,
            capture_output=True,
            text=True,
            check=False,
        )

    alone = configure("checks", "-DHELLO_SOURCE_CHECKS=ON")
    tally.check(
        "HELLO_SOURCE_CHECKS without developer mode is refused, and says why",
        (
            []
            if alone.returncode != 0 and "HELLO_DEVELOPER" in alone.stderr
            else [f"configure exit {alone.returncode}: {alone.stderr.strip()[-300:]}"]
        ),
    )

    # A build folder configured plain, then in developer mode: warnings
    # become errors, as in a folder configured in developer mode at once.
    configure("dev")
    later = configure("dev", "-DHELLO_DEVELOPER=ON", "-DBUILD_TESTING=OFF")
    with open(os.path.join(scratch, "dev", "build.ninja"), encoding="utf-8") as f:
        werror = "-Werror" in f.read()
    problems = []
    if later.returncode != 0:
        problems.append(later.stderr.strip()[-300:])
    if not werror:
        problems.append("-Werror is off after turning developer mode on")
    if not description(os.path.join(scratch, "dev"))["developer"]:
        problems.append("developer mode did not turn on")
    tally.check(
        "warnings-as-errors follows HELLO_DEVELOPER in an existing build folder",
        problems,
    )

    # A user's options are the cache's switches and strings (a tool's path
    # is a FILEPATH, a check's result INTERNAL); BUILDING.md lists each.
    with open(os.path.join(scratch, "dev", "CMakeCache.txt"), encoding="utf-8") as f:
        declared = set(
            re.findall(
                r"^((?:HELLO_|BUILD_TESTING)\w*):(?:BOOL|STRING)=", f.read(), re.M
            )
        )
    with open(os.path.join(src, "BUILDING.md"), encoding="utf-8") as f:
        section = f.read().split("\n## Options\n", 1)[1].split("\n## ", 1)[0]
    listed = set(re.findall(r"^\| `(\w+)` \|", section, re.M))
    tally.check(
        "BUILDING.md's options table lists exactly the options configure declares",
        [f"not in the table: {n}" for n in sorted(declared - listed)]
        + [f"not an option: {n}" for n in sorted(listed - declared)],
    )


if __name__ == "__main__":
    sys.exit(main())
