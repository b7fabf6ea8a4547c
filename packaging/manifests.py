#!/usr/bin/env python3
"""packaging/manifests.py DIR --base-url URL --version V --publisher P
--licence L --description D [--homepage H]: where the release says where
it will be published, the Windows package managers' manifests of its
Windows zips (hello-V-win32.zip, -win64.zip) in DIR: a winget manifest
set (schema 1.6.0: version, installer and default locale, the zip an
installer whose nested portable program is hello.exe, run as "hello"),
and a Scoop manifest, hello.json, each with the zips' addresses under
URL and their SHA-256. Writes nothing where DIR holds no such zip.
Prints the names of the files it wrote."""

import argparse
import hashlib
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import package  # noqa: E402 (beside this file)

# The package's identifier in winget's repository: publisher and name.
WINGET_ID = "HelloDevelopers.HelloGreeter"
WINGET_SCHEMA = "1.6.0"
# Each Windows zip by its system name: winget's and Scoop's architecture.
ARCHITECTURES = {"win64": ("x64", "64bit"), "win32": ("x86", "32bit")}


def quoted(value):
    """A YAML double-quoted scalar: JSON's string is one."""
    return json.dumps(value)


def yaml(kind, fields, extra=""):
    """One winget manifest: its schema comment, its fields, its kind."""
    lines = [
        f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{kind}.{WINGET_SCHEMA}.schema.json"
    ]
    lines += [f"{k}: {quoted(v)}" for k, v in fields.items()]
    return (
        "\n".join(lines)
        + "\n"
        + extra
        + (f"ManifestType: {kind}\nManifestVersion: {WINGET_SCHEMA}\n")
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("folder")
    parser.add_argument("--base-url", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--publisher", required=True)
    parser.add_argument("--licence", required=True)
    parser.add_argument("--description", required=True)
    parser.add_argument("--homepage", default="")
    args = parser.parse_args()
    base = args.base_url.rstrip("/")
    zips = []
    for system, (winget_arch, scoop_arch) in ARCHITECTURES.items():
        name = f"hello-{args.version}-{system}.zip"
        path = os.path.join(args.folder, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            zips.append((name, winget_arch, scoop_arch, digest))
    if not zips:
        return 0
    ident = {"PackageIdentifier": WINGET_ID, "PackageVersion": args.version}
    installers = "Installers:\n" + "".join(
        f"- Architecture: {arch}\n"
        f"  InstallerUrl: {quoted(f'{base}/{name}')}\n"
        f"  InstallerSha256: {digest.upper()}\n"
        "  NestedInstallerFiles:\n"
        f"  - RelativeFilePath: {quoted(name[: -len('.zip')] + chr(92) + 'hello.exe')}\n"
        "    PortableCommandAlias: hello\n"
        for name, arch, _, digest in zips
    )
    locale = {
        **ident,
        "PackageLocale": "en-US",
        "Publisher": args.publisher,
        "PackageName": "hello",
        "License": args.licence,
        "ShortDescription": args.description,
        **({"PackageUrl": args.homepage} if args.homepage else {}),
    }
    scoop = {
        "version": args.version,
        "description": args.description,
        "homepage": args.homepage or f"{base}/",
        "license": args.licence,
        "architecture": {
            scoop_arch: {
                "url": f"{base}/{name}",
                "hash": digest,
                "extract_dir": name[: -len(".zip")],
            }
            for name, _, scoop_arch, digest in zips
        },
        "bin": "hello.exe",
    }
    written = {
        f"{WINGET_ID}.yaml": yaml("version", {**ident, "DefaultLocale": "en-US"}),
        f"{WINGET_ID}.installer.yaml": yaml(
            "installer",
            {**ident, "InstallerType": "zip", "NestedInstallerType": "portable"},
            installers,
        ),
        f"{WINGET_ID}.locale.en-US.yaml": yaml("defaultLocale", locale),
        "hello.json": json.dumps(scoop, indent=2) + "\n",
    }
    package.write_texts(args.folder, written)
    return 0


if __name__ == "__main__":
    sys.exit(main())
