#!/usr/bin/env python3
"""Builds the packages with CPack, unpacks each one, runs the program from
it, and lints the .deb with lintian."""

import glob
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

import pe
from harness import Tally, Target, parse_args, skip


def add_options(parser):
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--static", action="store_true",
                        help="the program is static, so the .deb depends on nothing")


def run_from(target, root, name):
    found = [p for p in glob.glob(os.path.join(root, "**", "bin", name), recursive=True)]
    if len(found) != 1:
        return [f"{len(found)} copies of bin/{name} in the package"]
    return target.plain_run(found[0])


def check_deb(deb, scratch, target, static, tally):
    dpkg_deb = shutil.which("dpkg-deb")
    if not dpkg_deb:
        skip("package", "dpkg-deb not found (apt-get install dpkg)")
    root = os.path.join(scratch, "deb")
    subprocess.run([dpkg_deb, "-x", deb, root], check=True)
    tally.check("program from the .deb greets", run_from(target, root, "hello"))

    fields = subprocess.run([dpkg_deb, "-f", deb], capture_output=True, text=True,
                            check=True).stdout
    wanted = ["Package: hello", "Section: ", "Maintainer: ", "Architecture: ",
              "Description: "]
    problems = [f"no '{w}' field" for w in wanted if w not in fields]
    if static and "Depends:" in fields:
        problems.append("a static program should depend on nothing")
    description = fields.split("Description: ", 1)[-1].splitlines()
    if len(description) < 3:
        problems.append("no extended description")
    tally.check(".deb control fields", problems)

    expected = ["usr/bin/hello", "usr/share/man/man1/hello.1.gz",
                "usr/share/doc/hello/copyright", "usr/share/doc/hello/changelog.gz",
                "usr/share/lintian/overrides/hello"]
    tally.check(".deb contents", [
        f"missing {f}" for f in expected if not os.path.isfile(os.path.join(root, f))
    ])

    lintian = shutil.which("lintian")
    if not lintian:
        skip("lintian", "lintian not found (apt-get install lintian)")
    proc = subprocess.run([lintian, "--fail-on", "error", deb], capture_output=True,
                          text=True, check=False)
    errors = [line for line in proc.stdout.splitlines() if line.startswith("E:")]
    if proc.returncode != 0 and not errors:
        errors = [f"lintian exit {proc.returncode}: {proc.stderr.strip()[-300:]}"]
    tally.check("lintian reports no error on the .deb", errors)
    for line in proc.stdout.splitlines():
        print(f"     lintian: {line}")


# What a Windows user expects to unpack: one folder, the program and two
# texts at its top, the program stripped and small.
ZIP_TOP = ["LICENSE.txt", "README.txt", "hello.exe"]
MAX_EXE_BYTES = 6 * 1024


def check_zip(names, root, base, target, tally):
    tops = sorted({n.split("/", 1)[0] for n in names})
    files = sorted(n.split("/", 1)[1] for n in names if "/" in n and not n.endswith("/"))
    tally.check(f"{base} holds one folder with {', '.join(ZIP_TOP)}", [
        *([] if len(tops) == 1 else [f"top-level entries {tops}"]),
        *([] if files == ZIP_TOP else [f"the folder holds {files}"]),
    ])
    exe = os.path.join(root, tops[0], "hello.exe")
    if not os.path.isfile(exe):
        return
    with open(exe, "rb") as f:
        image = pe.PE(f.read())
    size = os.path.getsize(exe)
    tally.check(f"hello.exe is stripped and at most {MAX_EXE_BYTES} bytes", [
        *([] if not image.symbol_count else [f"{image.symbol_count} symbols left"]),
        *([] if size <= MAX_EXE_BYTES else [f"{size} bytes"]),
        *([] if image.version_info() else ["lost its version resource"]),
    ])
    print(f"     hello.exe: {size} bytes")
    tally.check(f"program from {base} greets", target.plain_run(exe))


def main():
    args = parse_args(__doc__, add_options)
    target = Target(args)
    target.prepare()
    name = os.path.basename(args.program)
    tally = Tally()
    with tempfile.TemporaryDirectory(prefix="hello-package-") as scratch:
        out = os.path.join(scratch, "out")
        proc = subprocess.run(
            [args.cpack, "--config", os.path.join(args.build_dir, "CPackConfig.cmake"),
             "-B", out],
            capture_output=True, text=True, check=False)
        made = sorted(glob.glob(os.path.join(out, "*.*")))
        tally.check("cpack makes the packages", (
            [] if proc.returncode == 0 and made
            else [f"cpack exit {proc.returncode}: {proc.stderr.strip()[-400:]}"]
        ))
        for package in made:
            base = os.path.basename(package)
            root = os.path.join(scratch, base + ".d")
            if base.endswith(".deb"):
                check_deb(package, scratch, target, args.static, tally)
            elif base.endswith(".tar.gz"):
                with tarfile.open(package) as archive:
                    safe = {"filter": "data"} if hasattr(tarfile, "data_filter") else {}
                    archive.extractall(root, **safe)
                tally.check(f"program from {base} greets", run_from(target, root, name))
            elif base.endswith(".zip"):
                with zipfile.ZipFile(package) as archive:
                    archive.extractall(root)
                    names = archive.namelist()
                check_zip(names, root, base, target, tally)
        if not made:
            tally.check("packages were made", ["none"])
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
