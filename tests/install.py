#!/usr/bin/env python3
"""Installs the build into scratch folders, with --prefix and with DESTDIR,
and checks the layout, that the installed program greets, and that the
install manifest lists every file, so that removing what it lists
uninstalls. The build folder's own manifest, which a user's install wrote,
is left as it was."""

import os
import re
import subprocess
import sys
import tempfile

from support import copies
from support.harness import start


def add_options(parser):
    parser.add_argument("--cmake", default="cmake")


def layout(system):
    if system == "windows":
        return ["hello.exe", "README.txt", "LICENSE.txt"]
    if system == "wasi":
        return ["hello.wasm", "README.txt", "LICENSE"]
    return [
        "bin/hello",
        "share/man/man1/hello.1.gz",
        "share/doc/hello/README.md",
        "share/doc/hello/LICENSE",
        "share/doc/hello/copyright",
        "share/doc/hello/changelog.gz",
    ]


def absent_references(root):
    """Each file the installed copyright places beside itself that is not
    there: a plain install carries no notices/."""
    folder = os.path.join(root, "share/doc/hello")
    with open(os.path.join(folder, "copyright"), encoding="utf-8") as f:
        text = " ".join(f.read().split())
    return [
        f"it names {named}, which is not installed"
        for named in re.findall(r"([\w./-]+), beside this file", text)
        if not os.path.exists(os.path.join(folder, named))
    ]


def main():
    args, target, tally = start("install", __doc__, add_options, runs=False)
    system = (
        "windows"
        if args.program.endswith(".exe")
        else "wasi"
        if args.program.endswith(".wasm")
        else "posix"
    )
    manifest = os.path.join(args.build_dir, "install_manifest.txt")
    users = None
    if os.path.exists(manifest):
        with open(manifest, "rb") as f:
            users = f.read()
    try:
        run_installs(args, target, system, manifest, tally)
    finally:
        if users is None:
            if os.path.exists(manifest):
                os.remove(manifest)
        else:
            with open(manifest, "wb") as f:
                f.write(users)
    tally.finish()


def run_installs(args, target, system, manifest, tally):
    with tempfile.TemporaryDirectory(prefix="hello-install-") as scratch:
        prefix = os.path.join(scratch, "prefix")
        destdir = os.path.join(scratch, "destdir")
        runs = [
            (
                "--prefix",
                [args.cmake, "--install", args.build_dir, "--prefix", prefix],
                None,
                prefix,
            ),
            (
                "DESTDIR",
                [args.cmake, "--install", args.build_dir, "--prefix", "/opt/hello"],
                destdir,
                destdir + "/opt/hello",
            ),
        ]
        for how, argv, dest, root in runs:
            env = dict(os.environ)
            if dest:
                env["DESTDIR"] = dest
            proc = subprocess.run(
                argv, capture_output=True, text=True, env=env, check=False
            )
            problems = [] if proc.returncode == 0 else [proc.stderr.strip()[-300:]]
            found = copies.files_below(root)
            missing = [f for f in layout(system) if f not in found]
            problems += [f"missing {f}" for f in missing]
            problems += [f"also installs {f}" for f in found if f not in layout(system)]
            program = os.path.join(root, layout(system)[0])
            if not missing and target.no_runner:
                tally.skip(f"the program installed with {how} greets", target.no_runner)
            elif not missing:
                problems += [
                    f"installed {layout(system)[0]}: {p}"
                    for p in target.plain_run(program)
                ]
            tally.check(f"install with {how}", problems)
            if system == "posix" and not missing:
                tally.check(
                    f"install with {how}: the copyright sends the reader to no file "
                    "the install lacks",
                    absent_references(root),
                )
            if not dest:
                with open(manifest, encoding="utf-8") as f:
                    listed = sorted(
                        os.path.relpath(line, root) for line in f.read().splitlines()
                    )
                tally.check(
                    "the install manifest lists every installed file",
                    (
                        []
                        if listed == found
                        else [f"it lists {listed}, installed {found}"]
                    ),
                )


if __name__ == "__main__":
    sys.exit(main())
