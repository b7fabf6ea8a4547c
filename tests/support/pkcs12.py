"""Throwaway signing certificates for the tests of Authenticode signing."""

import os
import subprocess


def make_certificate(
    openssl,
    folder,
    name,
    faketime=None,
    when="2019-06-01 00:00:00",
    days=30,
    extensions=(),
):
    """A self-signed certificate, folder/name.pem, and its key, name.key:
    made at faketime's date if given, valid for days, with these -addext
    extensions."""
    key, cert = (os.path.join(folder, f"{name}.{e}") for e in ("key", "pem"))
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
    return key, cert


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
    and certificate (make_certificate's); its passphrase may be empty."""
    key, cert = make_certificate(
        openssl, folder, name, faketime, when, days, extensions
    )
    p12 = os.path.join(folder, f"{name}.p12")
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
