#!/usr/bin/env python3
"""packaging/apt.py DIR --epoch T [--base-url URL --key FILE]: makes the
release folder DIR an apt repository over the .deb files it holds, as
they are: a flat repository (apt's "URI ./"), whose Packages index
apt-ftparchive writes, its stanzas sorted, and whose Release file lists
that index's hashes, dated T. With --base-url and the signing key's
public half (--key, armoured), it also writes hello.sources, the deb822
source a user drops into /etc/apt/sources.list.d/, which names the
repository with that key as its Signed-By; without a key none, as apt
would not trust it. The release signs Release (InRelease, Release.gpg).
Prints the names of the files it wrote."""

import argparse
import email.utils
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import package  # noqa: E402 (beside this file)

ORIGIN = "hello"


def packages_index(folder):
    """The Packages index of the .deb files in folder, one stanza each,
    sorted by file name whatever order the file system lists them in."""
    said = subprocess.run(
        ["apt-ftparchive", "packages", "."],
        cwd=folder,
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    stanzas = [s.strip("\n") for s in said.split("\n\n") if s.strip()]

    def file_name(stanza):
        return next(
            line for line in stanza.splitlines() if line.startswith("Filename:")
        )

    return "".join(s + "\n\n" for s in sorted(stanzas, key=file_name))


def release_file(index, epoch, architectures):
    """The Release file over the index, dated epoch."""
    with tempfile.TemporaryDirectory(prefix="hello-apt-") as scratch:
        with open(os.path.join(scratch, "Packages"), "w", encoding="utf-8") as f:
            f.write(index)
        fields = {
            "Origin": ORIGIN,
            "Label": ORIGIN,
            "Date": email.utils.formatdate(epoch, usegmt=True),
            "Architectures": " ".join(architectures),
            "Description": "hello, a greeter: this release's packages",
        }
        options = [
            a
            for k, v in fields.items()
            for a in ("-o", f"APT::FTPArchive::Release::{k}={v}")
        ]
        return subprocess.run(
            ["apt-ftparchive", *options, "release", "."],
            cwd=scratch,
            capture_output=True,
            text=True,
            check=True,
        ).stdout


def sources_file(base_url, key):
    """A deb822 source naming the flat repository at base_url, trusted
    through the armoured key alone (Signed-By holds it, one field)."""
    lines = [line.rstrip() or "." for line in key.strip().splitlines()]
    return (
        "Types: deb\n"
        f"URIs: {base_url.rstrip('/')}/\n"
        "Suites: ./\n"
        "Signed-By:\n" + "".join(f" {line}\n" for line in lines)
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("folder")
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("--base-url", default="")
    parser.add_argument("--key", help="the signing key's public half, armoured")
    args = parser.parse_args()
    debs = sorted(n for n in os.listdir(args.folder) if n.endswith(".deb"))
    if not debs:
        return 0
    index = packages_index(args.folder)
    architectures = sorted(
        {line.split(":", 1)[1].strip() for line in index.splitlines()
         if line.startswith("Architecture:")}
    )  # fmt: skip
    written = {
        "Packages": index,
        "Release": release_file(index, args.epoch, architectures),
    }
    if args.base_url and args.key:
        with open(args.key, encoding="utf-8") as f:
            written[f"{package.ARCHIVE}.sources"] = sources_file(
                args.base_url, f.read()
            )
    package.write_texts(args.folder, written)
    return 0


if __name__ == "__main__":
    sys.exit(main())
