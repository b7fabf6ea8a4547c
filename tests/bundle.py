#!/usr/bin/env python3
"""A UEFI build's one package, the bundle it shares with the other UEFI
builds (packaging/package.py --bundle uefi): made from this build's staged
install alone, it holds the image named by its architecture, the texts in
CR LF, the licence and notices, and nothing else; it is the same bytes when
made again; a second member for the same architecture, one whose texts
differ, and a build that is no member are refused; and, signed as a
release signs it, each image passes sbverify and osslsigncode, and a
changed byte fails sbverify."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

from support.harness import Tally, parse_args
from support.pkcs12 import make_pkcs12
from workshop import pe

BUNDLE = "uefi"


def add_options(parser):
    parser.add_argument("--packager", required=True, help="packaging/package.py")


def packager(args, *argv):
    return subprocess.run(
        [sys.executable, args.packager, *argv],
        capture_output=True,
        text=True,
        check=False,
        stdin=subprocess.DEVNULL,
    )


def fake_build(folder, about, **changes):
    """A build folder whose description is this one's with changes."""
    os.makedirs(folder)
    with open(os.path.join(folder, "hello-build.json"), "w", encoding="utf-8") as f:
        json.dump(dict(about, **changes), f)
    return folder


def main():
    args = parse_args(__doc__, add_options)
    about = args.described
    tally = Tally("bundle")
    said = packager(args, args.build_dir, "--bundles").stdout.split()
    kinds = packager(args, args.build_dir, "--kinds").stdout.split()
    tally.check(
        f"a member of the {BUNDLE} bundle, with no package of its own",
        ([] if said == [BUNDLE] else [f"bundles {said}"])
        + ([f"kinds {kinds}"] if kinds else []),
    )
    with tempfile.TemporaryDirectory(prefix="bundle.", dir=args.build_dir) as scratch:
        staged = os.path.join(scratch, "stage")
        proc = packager(args, args.build_dir, "--stage", staged, "--stage-only")
        if proc.returncode != 0:
            tally.check("the build stages", [proc.stderr.strip()[-300:]])
            tally.finish()

        def bundle(name, *members, signing=()):
            out = os.path.join(scratch, name)
            record = os.path.join(scratch, name + ".made")
            argv = ["--bundle", BUNDLE, "--out", out, "--record", record]
            for build, stage in members:
                argv += ["--member", build, stage]
            proc = packager(args, *argv, *signing)
            if proc.returncode != 0:
                return None, (proc.stdout + proc.stderr).strip()[-400:]
            with open(record, encoding="utf-8") as f:
                kind, file_name, purl, purpose = f.read().rstrip("\n").split("\t")
            return (kind, os.path.join(out, file_name), purl, purpose), None

        made, why = bundle("one", (args.build_dir, staged))
        if not made:
            tally.check("the bundle is made of this build", [why])
            tally.finish()
        kind, path, purl, purpose = made
        name = f"hello-{about['version']}-uefi.zip"
        top = name[: -len(".zip")]
        tally.check(
            "its record: a zip, by its generic purl, an archive",
            [
                f"{what} {got!r}, want {want!r}"
                for what, got, want in (
                    ("kind", kind, "zip"),
                    ("file", os.path.basename(path), name),
                    (
                        "purl",
                        purl,
                        f"pkg:generic/hello@{about['version']}?file_name={name}",
                    ),
                    ("purpose", purpose, "ARCHIVE"),
                )
                if got != want
            ],
        )
        image = f"{top}/hello-{about['efi_arch']}.efi"
        with zipfile.ZipFile(path) as archive:
            members = sorted(archive.namelist())
            held = {n: archive.read(n) for n in members if not n.endswith("/")}
        want = sorted(
            [f"{top}/", image, f"{top}/README.txt", f"{top}/LICENSE"]
            + [f"{top}/notices/", f"{top}/notices/README"]
        )
        with open(about["program"], "rb") as f:
            program = f.read()
        readme = held.get(f"{top}/README.txt", b"")
        tally.check(
            "holds the image by its architecture's name, README.txt in CR LF, "
            "the licence and notices, and nothing else",
            ([] if members == want else [f"members {members}"])
            + (
                []
                if held.get(image) == program
                else [f"{image} is not the built image"]
            )
            + (
                []
                if readme and readme.count(b"\n") == readme.count(b"\r\n")
                else ["README.txt's line ends are not all CR LF"]
            ),
        )
        again = os.path.join(scratch, "stage-again")
        packager(args, args.build_dir, "--stage", again, "--stage-only")
        second, why = bundle("again", (args.build_dir, again))
        with open(path, "rb") as a:
            first_bytes = a.read()
        same = second and open(second[1], "rb").read() == first_bytes
        tally.check(
            "the same bytes when made again", [] if same else [why or "differs"]
        )

        # What no bundle may be made of.
        other = shutil.copytree(staged, os.path.join(scratch, "stage-other"))
        with open(os.path.join(other, "usr", "README.txt"), "ab") as f:
            f.write(b"one more line\r\n")
        os.rename(
            os.path.join(other, "usr", f"hello-{about['efi_arch']}.efi"),
            os.path.join(other, "usr", "hello-zz.efi"),
        )
        zz = fake_build(os.path.join(scratch, "zz"), about, efi_arch="zz")
        linux = fake_build(os.path.join(scratch, "linux"), about, system="Linux")
        for case, members, expected in (
            (
                "a second member for the same architecture",
                [(args.build_dir, staged), (args.build_dir, again)],
                "the uefi bundle's members",
            ),
            (
                "a member whose README.txt differs",
                [(args.build_dir, staged), (zz, other)],
                "the UEFI builds differ in " + f"{top}/README.txt",
            ),
            ("a build that is no member", [(linux, staged)], "is no member"),
        ):
            refused, why = bundle("refused", *members)
            tally.check(
                f"refused: {case}",
                (
                    ["made all the same"]
                    if refused
                    else []
                    if expected in why
                    else [f"said {why!r}"]
                ),
            )

        check_signed(args, about, scratch, bundle, staged, image, tally)
    tally.finish()


def check_signed(args, about, scratch, bundle, staged, image, tally):
    tools = [tally.tool("signing", t, p) for t, p in
             (("openssl", "openssl"), ("osslsigncode", "osslsigncode"),
              ("sbverify", "sbsigntool"))]  # fmt: skip
    if not all(tools):
        return
    openssl, osslsigncode, sbverify = tools
    p12 = make_pkcs12(openssl, scratch, "signer", "")
    cert = os.path.splitext(p12)[0] + ".pem"
    signing = ["--sign-pkcs12", p12, "--sign-time", str(int(time.time()))]
    made, why = bundle("signed", (args.build_dir, staged), signing=signing)
    if not made:
        tally.check("signed as a release signs it", [why])
        return
    with zipfile.ZipFile(made[1]) as archive:
        signed = archive.read(image)
    path = os.path.join(scratch, "signed.efi")
    with open(path, "wb") as f:
        f.write(signed)
    checks = {
        "sbverify": [sbverify, "--cert", cert, path],
        "osslsigncode verify": [osslsigncode, "verify", "-CAfile", cert, "-in", path],
    }
    problems = []
    for what, argv in checks.items():
        proc = subprocess.run(argv, capture_output=True, text=True, check=False)
        if proc.returncode != 0:
            problems.append(f"{what}: {(proc.stdout + proc.stderr).strip()[-200:]}")
    parsed = pe.PE(signed)
    if parsed.subsystem != 10 or parsed.machine != int(about["efi_machine"], 0):
        problems.append(f"machine {parsed.machine:#x}, subsystem {parsed.subsystem}")
    tally.check(
        "signed: sbverify and osslsigncode verify it; still the same image", problems
    )
    # One byte of code changed: the signature no longer holds.
    text = next(s for s in parsed.sections if s[0] == b".text")
    broken = bytearray(signed)
    broken[text[3]] ^= 0xFF
    with open(path, "wb") as f:
        f.write(broken)
    proc = subprocess.run(checks["sbverify"], capture_output=True, check=False)
    tally.check(
        "a changed byte of code fails sbverify",
        [] if proc.returncode != 0 else ["sbverify still says it verifies"],
    )


if __name__ == "__main__":
    main()
