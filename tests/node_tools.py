#!/usr/bin/env python3
"""The workshop's node tools, each of which needs a package that
workshop/package.json pins: each says "not found" (exit status 3, which
the tests count as a skip) only when that package is not installed, and
fails with the loader's own error when it is there but cannot load."""

import os
import shutil
import subprocess
import sys
import tempfile

from support.harness import Tally, parse_args

# Each tool, its package, and how it is started to do nothing much.
TOOLS = [
    ("wasi.mjs", "@bjorn3/browser_wasi_shim", ["--runtime=shim", "--probe"], ""),
    ("purl.mjs", "packageurl-js", [], "[]"),
]


def add_options(parser):
    parser.add_argument("--source", required=True)


def run(node, script, args, stdin, limit=None):
    command = [node, "--no-warnings", script, *args]
    if limit:
        # Too few descriptors for the loader to open the package's files.
        command = ["bash", "-c", f'ulimit -n {limit} && exec "$@"', "bash", *command]
    return subprocess.run(
        command, input=stdin, capture_output=True, text=True, timeout=60, check=False
    )


def main():
    args = parse_args(__doc__, add_options, program=False)
    tally = Tally("node tools")
    node = tally.tool("the workshop's node tools", "node", "nodejs")
    if not node:
        tally.finish()
    workshop = os.path.join(args.source, "workshop")
    with tempfile.TemporaryDirectory(prefix="hello-node-tools-") as bare:
        for script, package, script_args, stdin in TOOLS:
            here = os.path.join(workshop, script)
            if not os.path.isdir(os.path.join(workshop, "node_modules", package)):
                tally.skip(script, f"{package} not installed (npm ci in workshop/)")
                continue
            installed = run(node, here, script_args, stdin)
            tally.check(
                f"{script} runs with {package} installed",
                [] if installed.returncode == 0 else [installed.stderr.strip()[-300:]],
            )
            # A copy beside no node_modules: the package is not there.
            shutil.copy(here, bare)
            absent = run(node, os.path.join(bare, script), script_args, stdin)
            tally.check(
                f"{script} without {package}: exit status 3, 'not found'",
                []
                if absent.returncode == 3 and f"{package} not found" in absent.stderr
                else [
                    f"exit status {absent.returncode}: {absent.stderr.strip()[-300:]}"
                ],
            )
        # The shim is many files: under 20 descriptors some cannot be opened.
        starved = run(node, os.path.join(workshop, "wasi.mjs"), TOOLS[0][2], "", 20)
        if os.path.isdir(os.path.join(workshop, "node_modules", TOOLS[0][1])):
            tally.check(
                "wasi.mjs under ulimit -n 20 fails with the loader's error, not 'not found'",
                []
                if starved.returncode not in (0, 3) and "EMFILE" in starved.stderr
                else [
                    f"exit status {starved.returncode}: {starved.stderr.strip()[-300:]}"
                ],
            )
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
