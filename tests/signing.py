#!/usr/bin/env python3
"""Signs the Windows program with Authenticode as a release does (cpack
with HELLO_SIGN_PKCS12), with a throwaway self-signed certificate: the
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
from workshop import pe

HERE = os.path.dirname(os.path.abspath(__file__))


def add_options(parser):
    parser.add_argument("--cpack", default="cpack")


def package(args, scratch, name, env):
    """hello.exe from the .zip that cpack makes with this environment."""
    out = os.path.join(scratch, name)
    proc = subprocess.run([args.cpack, "--config", os.path.join(args.build_dir, "CPackConfig.cmake"),
                           "-B", out], env=env, capture_output=True, text=True, check=False)
    if proc.returncode != 0:
        return None, proc.stdout[-400:] + proc.stderr[-400:]
    zips = glob.glob(os.path.join(out, "*.zip"))
    with zipfile.ZipFile(zips[0]) as archive:
        archive.extractall(os.path.join(out, "unpacked"))
    return glob.glob(os.path.join(out, "unpacked", "*", "hello.exe"))[0], ""


def main():
    args, target, tally = start("signing", __doc__, add_options)
    osslsigncode = shutil.which("osslsigncode") or skip(
        "signing", "osslsigncode not found (apt-get install osslsigncode)")
    openssl = shutil.which("openssl") or skip("signing", "openssl not found (apt-get install openssl)")
    with tempfile.TemporaryDirectory(prefix="hello-signing-") as scratch:
        key, cert = os.path.join(scratch, "key.pem"), os.path.join(scratch, "cert.pem")
        p12, passfile = os.path.join(scratch, "signer.p12"), os.path.join(scratch, "pass")
        with open(passfile, "w", encoding="utf-8") as f:
            f.write("throwaway\n")
        subprocess.run([openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", cert, "-subj", "/CN=hello test signer", "-days", "2"],
                       capture_output=True, check=True)
        subprocess.run([openssl, "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12,
                        "-passout", f"file:{passfile}"], capture_output=True, check=True)

        env = dict(os.environ)
        env.setdefault("SOURCE_DATE_EPOCH", "1798000000")
        signed, why = package(args, scratch, "signed",
                              dict(env, HELLO_SIGN_PKCS12=p12, HELLO_SIGN_PASSFILE=passfile))
        unsigned, why_not = package(args, scratch, "unsigned", env)
        tally.check("cpack makes a signed and an unsigned .zip", [w for w in (why, why_not) if w])
        if not signed or not unsigned:
            tally.finish()
        print(f"     signed hello.exe: {os.path.getsize(signed)} bytes, "
              f"unsigned: {os.path.getsize(unsigned)} bytes")

        def verify(path):
            return subprocess.run([osslsigncode, "verify", "-CAfile", cert, "-in", path],
                                  capture_output=True, text=True, check=False)

        checked = verify(signed)
        for line in checked.stdout.splitlines():
            if line.strip():
                print(f"     osslsigncode: {line}")
        tally.check("osslsigncode verify, with the certificate as the CA, passes", (
            [] if checked.returncode == 0 and "Succeeded" in checked.stdout
            else [checked.stdout[-300:] + checked.stderr[-300:]]))

        # The checksum and the certificate table are outside what is signed;
        # the code is inside.
        changed = os.path.join(scratch, "changed.exe")
        with open(signed, "rb") as f:
            data = bytearray(f.read())
        text = next(s for s in pe.PE(bytes(data)).sections if s[0] == b".text")
        data[text[3] + 1] ^= 0xFF
        with open(changed, "wb") as f:
            f.write(data)
        tally.check("one changed byte of code fails verification", (
            [] if verify(changed).returncode != 0 else ["it verifies"]))

        # A rebuilder's check: the published signature on their own build.
        signature = os.path.join(scratch, "published.sig")
        rebuilt = os.path.join(scratch, "rebuilt.exe")
        steps = [[osslsigncode, "extract-signature", "-in", signed, "-out", signature],
                 [osslsigncode, "attach-signature", "-sigin", signature, "-CAfile", cert,
                  "-in", unsigned, "-out", rebuilt]]
        problems = []
        for argv in steps:
            proc = subprocess.run(argv, capture_output=True, text=True, check=False)
            if proc.returncode != 0:
                problems.append(f"{argv[1]}: {proc.stdout[-200:]}{proc.stderr[-200:]}")
                break
        else:
            with open(signed, "rb") as f, open(rebuilt, "rb") as g:
                if f.read() != g.read():
                    problems.append("the rebuilt program with the signature attached differs")
        tally.check("the unsigned program with the published signature attached is the "
                    "published program", problems)

        # The signed program behaves as the unsigned one.
        passed = ["--build-dir", args.build_dir]
        for suite in ("cases", "trace"):
            proc = subprocess.run([sys.executable, os.path.join(HERE, f"{suite}.py"), signed,
                                   *passed], capture_output=True, text=True, check=False)
            tally.check(f"the signed program passes {suite}.py", (
                [] if proc.returncode == 0 else [proc.stdout.strip()[-600:]]))
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
