"""Throwaway signing certificates for the tests of Authenticode signing."""

import os
import subprocess


def make_pkcs12(
    openssl,
    folder,
    name,
    passphrase,
    faketime=None,
    when="2019-06-01 00:00:00",
    days=30,
    extensions=(),
):
    """A self-signed code-signing PKCS12, folder/name.p12, beside its key
    (name.key) and certificate (name.pem), made at faketime's date if
    given, valid for days, with these -addext extensions; its passphrase
    may be empty."""
    key, cert, p12 = (
        os.path.join(folder, f"{name}.{e}") for e in ("key", "pem", "p12")
    )
    prefix = [faketime, when] if faketime else []
    subprocess.run(
        [
            *prefix,
            openssl,
            "req",
            "-x509",
            "-newkey",
            "rsa:2048",
            "-nodes",
            "-keyout",
            key,
            "-out",
            cert,
            "-subj",
            f"/CN={name}",
            "-days",
            str(days),
            *(a for e in extensions for a in ("-addext", e)),
        ],
        capture_output=True,
        check=True,
    )
    subprocess.run(
        [
            openssl,
            "pkcs12",
            "-export",
            "-inkey",
            key,
            "-in",
            cert,
            "-out",
            p12,
            "-passout",
            f"pass:{passphrase}",
        ],
        capture_output=True,
        check=True,
    )
    return p12
