"""Throwaway OpenPGP keys for the tests of signed releases."""

import re
import subprocess


def gpg_key(gpg, home, name):
    """A new signing key without a passphrase in home; its fingerprint."""
    subprocess.run(
        [
            gpg,
            "--homedir",
            home,
            "--batch",
            "--passphrase",
            "",
            "--quick-gen-key",
            f"{name} <{name}@example.org>",
            "ed25519",
            "sign",
            "never",
        ],
        capture_output=True,
        check=True,
    )
    listed = subprocess.run(
        [
            gpg,
            "--homedir",
            home,
            "--batch",
            "--with-colons",
            "--list-secret-keys",
            f"{name}@example.org",
        ],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    return re.search(r"^fpr:+([0-9A-F]+):", listed, re.M).group(1)
