#!/usr/bin/env python3
"""Signs the Windows program with Authenticode as a release does
(packaging/package.py --sign-pkcs12), with a throwaway self-signed
certificate: the
signature verifies with that certificate as the CA, a changed byte of
code breaks it, the unsigned program with the published signature
attached is byte for byte the published one, and the signed program
still passes the case table and the relay audit."""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

from support.harness import skip, start
from support.pkcs12 import make_pkcs12
from support.tsa import LoopbackTSA
from workshop import pe

HERE = os.path.dirname(os.path.abspath(__file__))


def add_options(parser):
    parser.add_argument("--packager", required=True, help="packaging/package.py")


def package(args, scratch, name, env, signing=(), prefix=()):
    """hello.exe from the .zip that packaging/package.py makes with these
    signing options, or None and why not; a program that has lost its
    mode in the zip is why not."""
    out = os.path.join(scratch, name)
    proc = subprocess.run(
        [
            *prefix,
            sys.executable,
            args.packager,
            args.build_dir,
            "--out",
            out,
            "--stage",
            os.path.join(scratch, name + "-stage"),
            *signing,
        ],
        env=env,
        capture_output=True,
        text=True,
        check=False,
    )
    if proc.returncode != 0:
        return None, proc.stdout[-400:] + proc.stderr[-400:]
    zips = glob.glob(os.path.join(out, "*.zip"))
    with zipfile.ZipFile(zips[0]) as archive:
        archive.extractall(os.path.join(out, "unpacked"))
        modes = {
            i.filename.split("/", 1)[1]: i.external_attr >> 16 & 0o7777
            for i in archive.infolist()
        }
    if modes.get("hello.exe") != 0o755:
        return (
            None,
            f"hello.exe has mode {modes.get('hello.exe', 0):o} in the zip, want 755",
        )
    return glob.glob(os.path.join(out, "unpacked", "*", "hello.exe"))[0], ""


def reattached(osslsigncode, cert, signed, unsigned, signature, rebuilt):
    """What keeps the signature of signed, attached to unsigned, from
    giving signed byte for byte: a rebuilder's check."""
    steps = [
        [osslsigncode, "extract-signature", "-in", signed, "-out", signature],
        [
            osslsigncode,
            "attach-signature",
            "-sigin",
            signature,
            "-CAfile",
            cert,
            "-in",
            unsigned,
            "-out",
            rebuilt,
        ],
    ]
    for argv in steps:
        proc = subprocess.run(argv, capture_output=True, text=True, check=False)
        if proc.returncode != 0:
            return [f"{argv[1]}: {proc.stdout[-200:]}{proc.stderr[-200:]}"]
    with open(signed, "rb") as f, open(rebuilt, "rb") as g:
        return (
            []
            if f.read() == g.read()
            else ["the rebuilt program with the signature attached differs"]
        )


def main():
    args, target, tally = start("signing", __doc__, add_options)
    osslsigncode = shutil.which("osslsigncode") or skip(
        "signing", "osslsigncode not found (apt-get install osslsigncode)"
    )
    openssl = shutil.which("openssl") or skip(
        "signing", "openssl not found (apt-get install openssl)"
    )
    with tempfile.TemporaryDirectory(prefix="hello-signing-") as scratch:
        passfile = os.path.join(scratch, "pass")
        with open(passfile, "w", encoding="utf-8") as f:
            f.write("throwaway\n")
        p12 = make_pkcs12(openssl, scratch, "signer", "throwaway")
        cert = os.path.splitext(p12)[0] + ".pem"

        env = dict(os.environ)
        env.setdefault("SOURCE_DATE_EPOCH", "1798000000")
        signing = ["--sign-pkcs12", p12, "--sign-passfile", passfile]
        signed, why = package(args, scratch, "signed", env, signing)
        unsigned, why_not = package(args, scratch, "unsigned", env)
        tally.check(
            "a signed and an unsigned .zip, hello.exe rwxr-xr-x in each",
            [w for w in (why, why_not) if w],
        )
        if not signed or not unsigned:
            tally.finish()
        print(
            f"     signed hello.exe: {os.path.getsize(signed)} bytes, "
            f"unsigned: {os.path.getsize(unsigned)} bytes"
        )

        def verify(path):
            return subprocess.run(
                [osslsigncode, "verify", "-CAfile", cert, "-in", path],
                capture_output=True,
                text=True,
                check=False,
            )

        checked = verify(signed)
        for line in checked.stdout.splitlines():
            if line.strip():
                print(f"     osslsigncode: {line}")
        tally.check(
            "osslsigncode verify, with the certificate as the CA, passes",
            (
                []
                if checked.returncode == 0 and "Succeeded" in checked.stdout
                else [checked.stdout[-300:] + checked.stderr[-300:]]
            ),
        )

        # Signed again an hour later by the clock: the same zip, byte for
        # byte, the folder's entry and the program's dated alike.
        faketime = tally.tool("signing again later", "faketime", "faketime")
        if faketime:
            again, why = package(
                args, scratch, "signed-again", env, signing, [faketime, "-f", "+1h"]
            )
            zips = [
                glob.glob(os.path.join(scratch, n, "*.zip"))
                for n in ("signed", "signed-again")
            ]
            same = (
                all(zips)
                and open(zips[0][0], "rb").read() == open(zips[1][0], "rb").read()
            )
            tally.check(
                "a .zip signed again an hour later is the same bytes",
                [why] if not again else ([] if same else ["the zips differ"]),
            )

        # The checksum and the certificate table are outside what is signed;
        # the code is inside.
        changed = os.path.join(scratch, "changed.exe")
        with open(signed, "rb") as f:
            data = bytearray(f.read())
        text = next(s for s in pe.PE(bytes(data)).sections if s[0] == b".text")
        data[text[3] + 1] ^= 0xFF
        with open(changed, "wb") as f:
            f.write(data)
        tally.check(
            "one changed byte of code fails verification",
            ([] if verify(changed).returncode != 0 else ["it verifies"]),
        )

        # A rebuilder's check: the published signature on their own build.
        signature = os.path.join(scratch, "published.sig")
        rebuilt = os.path.join(scratch, "rebuilt.exe")
        tally.check(
            "the unsigned program with the published signature attached is the "
            "published program",
            reattached(osslsigncode, cert, signed, unsigned, signature, rebuilt),
        )

        # A timestamp authority of the test's own, on the loopback address,
        # countersigns; the countersignature verifies against its
        # certificate, and carries over by extract and attach as well.
        with LoopbackTSA(openssl, os.path.join(scratch, "tsa")) as tsa:
            stamped, why = package(
                args,
                scratch,
                "stamped",
                env,
                [*signing, "--timestamp", tsa.url, "--timestamp-cafile", tsa.cert],
            )
            served = tsa.served

        # What packaging/package.py signed is verified before it is zipped:
        # signatures a verifier rejects are no package.
        server = make_pkcs12(
            openssl, scratch, "server", "", extensions=["extendedKeyUsage=serverAuth"]
        )
        with LoopbackTSA(openssl, os.path.join(scratch, "tsa-2")) as tsa2, LoopbackTSA(
            openssl, os.path.join(scratch, "false-tsa"), wrong_digest=True
        ) as false:
            rejected = [
                (
                    "an authority that answers for another digest",
                    [
                        *signing,
                        "--timestamp",
                        false.url,
                        "--timestamp-cafile",
                        false.cert,
                    ],
                    "mismatch",
                ),
                (
                    "an authority the system's certificates do not vouch for",
                    [*signing, "--timestamp", tsa2.url],
                    "Timestamp Server Signature verification: failed",
                ),
                (
                    "a certificate for TLS servers, not code",
                    ["--sign-pkcs12", server],
                    "XKU_CODE_SIGN",
                ),
            ]
            for number, (name, options, reason) in enumerate(rejected):
                made, said = package(args, scratch, f"rejected-{number}", env, options)
                tally.check(
                    f"a signature osslsigncode verify rejects is no package: {name}",
                    []
                    if made is None
                    and "osslsigncode verify rejects" in said
                    and reason in said
                    else [f"made: {said or 'a package'}"],
                )
        if not stamped:
            tally.check("packaging/package.py signs with a timestamp", [why])
        else:
            checked = subprocess.run(
                [
                    osslsigncode,
                    "verify",
                    "-CAfile",
                    cert,
                    "-TSA-CAfile",
                    tsa.cert,
                    "-in",
                    stamped,
                ],
                capture_output=True,
                text=True,
                check=False,
            )
            problems = []
            if not served:
                problems.append("the authority got no request")
            if not (
                checked.returncode == 0
                and "The signature is timestamped" in checked.stdout
                and ("Timestamp Server Signature verification: ok" in checked.stdout)
            ):
                problems.append(checked.stdout[-400:] + checked.stderr[-200:])
            tally.check(
                "--timestamp: the authority countersigns, and it verifies", problems
            )
            tally.check(
                "the timestamped signature, attached to the unsigned program, gives "
                "the published program",
                reattached(
                    osslsigncode,
                    cert,
                    stamped,
                    unsigned,
                    os.path.join(scratch, "stamped.sig"),
                    os.path.join(scratch, "stamped-rebuilt.exe"),
                ),
            )

        # The signed program behaves as the unsigned one.
        passed = ["--build-dir", args.build_dir]
        for suite in ("cases", "trace"):
            proc = subprocess.run(
                [sys.executable, os.path.join(HERE, f"{suite}.py"), signed, *passed],
                capture_output=True,
                text=True,
                check=False,
            )
            tally.check(
                f"the signed program passes {suite}.py",
                ([] if proc.returncode == 0 else [proc.stdout.strip()[-600:]]),
            )
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
