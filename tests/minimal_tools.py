#!/usr/bin/env python3
"""Runs the README's test command on a copy of the tree with a PATH that
holds only what a fresh machine has (CMake, Ninja, the C++ compiler, Python,
git and the basic utilities), none of the optional tools. It must pass, every suite
that cannot run saying SKIPPED and why; and each test that skipped must
fail once CI=true says that nothing may be missing."""

import os
import re
import subprocess
import sys
import tempfile

from support import copies, junit
from support.harness import Tally, parse_args
from workshop import presets


def add_options(parser):
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", default="cmake")


def main():
    args = parse_args(__doc__, add_options, program=False)
    tally = Tally("minimal tools")
    with tempfile.TemporaryDirectory(prefix="hello-minimal-") as scratch:
        src = os.path.join(scratch, "src")
        copies.copy_sources(args.source, src)
        env = copies.cmake_free_env("CI")
        env.update(
            PATH=copies.reduced_path(
                os.path.join(scratch, "bin"), args.cmake, python=True
            )
        )
        proc = subprocess.run(
            [args.cmake, "--workflow", "--preset", "default"],
            cwd=src,
            env=env,
            capture_output=True,
            text=True,
            check=False,
        )
        said = proc.stdout + proc.stderr
        build = presets.build_dir(src, "default")
        results = junit.results(os.path.join(build, "junit.xml"))
        skipped = sorted(n for n, (status, _) in results.items() if status == "skipped")
        failed = sorted(n for n, (status, _) in results.items() if status == "failed")
        print(
            f"     {len(results)} tests; skipped, in whole or in part: {' '.join(skipped)}"
        )
        for line in sorted(
            {
                line
                for _, out in results.values()
                for line in out.splitlines()
                if line.startswith("SKIPPED: ")
            }
        ):
            print(f"     {line}")
        for name in failed:  # what the failing tests said, to see why
            for line in results[name][1].splitlines()[-15:]:
                print(f"     {name}: {line}")
        problems = []
        if proc.returncode != 0:
            problems.append(f"exit status {proc.returncode}")
        if not results:
            problems.append(f"no test results: {said[-600:]}")
        problems += (f"{name} failed" for name in failed)
        tally.check("the test command passes without the optional tools", problems)
        # Its last lines name every part that did not run, and why.
        tail = said[said.rfind("tests passed") :] if "tests passed" in said else ""
        unnamed = [
            f"{name}: {why}"
            for name, why in junit.skips(os.path.join(build, "junit.xml"))
            if f"{name}: {why}" not in tail
        ]
        tally.check(
            "the test command ends by naming each part it skipped, and why",
            unnamed + ([] if skipped else ["nothing skipped"]),
        )
        strace_skip = "SKIPPED: trace suite: strace not found"
        tally.check(
            "the suites that need strace and valgrind say they skipped",
            [
                f"{name} not skipped"
                for name in ("behaviour.one_write", "behaviour.memcheck")
                if name not in skipped
            ]
            + (
                []
                if any(strace_skip in out for _, out in results.values())
                else ["no SKIPPED line for strace"]
            ),
        )

        if skipped:
            env["CI"] = "true"
            rerun_file = os.path.join(scratch, "rerun.xml")
            again = subprocess.run(
                [
                    os.path.join(env["PATH"], "ctest"),
                    "--test-dir",
                    build,
                    "--output-junit",
                    rerun_file,
                    "-R",
                    "^(" + "|".join(re.escape(n) for n in skipped) + ")$",
                ],
                cwd=src,
                env=env,
                capture_output=True,
                text=True,
                check=False,
            )
            rerun = junit.results(rerun_file) if os.path.exists(rerun_file) else {}
            problems = []
            if again.returncode == 0:
                problems.append("ctest exit status 0")
            problems += (
                f"{name}: {rerun.get(name, ('not run', ''))[0]}"
                for name in skipped
                if rerun.get(name, ("", ""))[0] != "failed"
            )
            tally.check("with CI=true each of them fails", problems)
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
