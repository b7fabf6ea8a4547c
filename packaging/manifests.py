#!/usr/bin/env python3
"""packaging/manifests.py DIR --base-url URL --version V --publisher P
--licence L --description D [--homepage H]: where the release says where
it will be published, the Windows package managers' manifests of its
Windows zips (hello-V-win32.zip, -win64.zip) in DIR: a winget manifest
set (schema 1.6.0: version, installer and default locale; each
architecture's installer its .msi, of type wix, where DIR holds one,
else the zip, whose nested portable program is hello.exe, run as
"hello"), and a Scoop manifest, hello.json, of the zips; each with the
files' addresses under URL and their SHA-256. Writes nothing where DIR holds no such zip.
Prints the names of the files it wrote."""

import argparse
import hashlib
import json
import os
import re
import subprocess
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


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def winget_installer(folder, base, zip_name, arch):
    """winget's installer of one architecture: the .msi where the release
    has one, which Apps & Features lists and winget upgrades by its
    product code; else the zip, whose hello.exe it links as "hello"."""
    msi = zip_name[: -len(".zip")] + ".msi"
    path = os.path.join(folder, msi)
    if os.path.isfile(path):
        said = subprocess.run(
            ["msiinfo", "export", path, "Property"],
            capture_output=True,
            text=True,
            check=True,
        ).stdout
        product = re.search(r"^ProductCode\t(\S+)$", said, re.M).group(1)
        return (
            f"- Architecture: {arch}\n"
            "  InstallerType: wix\n"
            "  Scope: machine\n"
            f"  InstallerUrl: {quoted(f'{base}/{msi}')}\n"
            f"  InstallerSha256: {sha256(path).upper()}\n"
            f"  ProductCode: {quoted(product)}\n"
        )
    return (
        f"- Architecture: {arch}\n"
        "  InstallerType: zip\n"
        "  NestedInstallerType: portable\n"
        f"  InstallerUrl: {quoted(f'{base}/{zip_name}')}\n"
        f"  InstallerSha256: {sha256(os.path.join(folder, zip_name)).upper()}\n"
        "  NestedInstallerFiles:\n"
        f"  - RelativeFilePath: {quoted(zip_name[: -len('.zip')] + chr(92) + 'hello.exe')}\n"
        "    PortableCommandAlias: hello\n"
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
    zips, installers = [], []
    for system, (winget_arch, scoop_arch) in ARCHITECTURES.items():
        name = f"hello-{args.version}-{system}.zip"
        if os.path.isfile(os.path.join(args.folder, name)):
            digest = sha256(os.path.join(args.folder, name))
            zips.append((name, winget_arch, scoop_arch, digest))
            installers.append(winget_installer(args.folder, base, name, winget_arch))
    if not zips:
        return 0
    ident = {"PackageIdentifier": WINGET_ID, "PackageVersion": args.version}
    installers = "Installers:\n" + "".join(installers)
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
            ident,
            installers,
        ),
        f"{WINGET_ID}.locale.en-US.yaml": yaml("defaultLocale", locale),
        "hello.json": json.dumps(scoop, indent=2) + "\n",
    }
    package.write_texts(args.folder, written)
    return 0


if __name__ == "__main__":
    sys.exit(main())
