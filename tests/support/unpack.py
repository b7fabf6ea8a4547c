"""A package unpacked into a folder by the tool of its kind: the tests'
own table of the kinds, by the end of their files' names."""

import os
import subprocess
import tarfile
import zipfile


def unpack_deb(package, dest):
    subprocess.run(["dpkg-deb", "-x", package, dest], check=True)


def unpack_rpm(package, dest):
    subprocess.run(
        f'rpm2cpio "{package}" | cpio -idm --quiet',
        shell=True,
        cwd=dest,
        check=True,
        stderr=subprocess.DEVNULL,
    )


def unpack_tar(package, dest):
    with tarfile.open(package) as archive:
        safe = {"filter": "data"} if hasattr(tarfile, "data_filter") else {}
        archive.extractall(dest, **safe)


def unpack_pacman(package, dest):
    # libarchive's bsdtar, as pacman reads it; makepkg's own files stay out.
    subprocess.run(
        ["bsdtar", "-xf", package, "-C", dest, "--exclude", ".[A-Z]*"], check=True
    )


def unpack_msi(package, dest):
    # msitools' msiextract, below the folder each file installs into.
    subprocess.run(
        ["msiextract", "-C", dest, package], check=True, stdout=subprocess.DEVNULL
    )


def unpack_zip(package, dest):
    with zipfile.ZipFile(package) as archive:
        archive.extractall(dest)


# Each kind: the end of its files' names, and how it unpacks.
KINDS = {
    "deb": (".deb", unpack_deb),
    "rpm": (".rpm", unpack_rpm),
    "tar.gz": (".tar.gz", unpack_tar),
    "pacman": (".pkg.tar.zst", unpack_pacman),
    "web": ("-web.zip", unpack_zip),
    "zip": (".zip", unpack_zip),
    "msi": (".msi", unpack_msi),
}


def kind_of(name):
    """The kind of package a file's name says, or None."""
    return next((k for k, (end, _) in KINDS.items() if name.endswith(end)), None)


def unpack(kind, package, dest):
    """Unpacks a package of the kind into dest, which it makes; a kind the
    table lacks is an error that names it."""
    if kind not in KINDS:
        raise ValueError(f"no way to unpack a package of kind {kind!r}")
    os.makedirs(dest, exist_ok=True)
    KINDS[kind][1](package, dest)
