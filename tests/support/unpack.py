"""A package unpacked into a folder by the tool of its kind."""

import os
import subprocess
import tarfile
import zipfile

KINDS = (".deb", ".rpm", ".tar.gz", ".zip")


def unpack(package, dest):
    """Unpacks a .deb, .rpm, .tar.gz or .zip into dest, which it makes."""
    os.makedirs(dest, exist_ok=True)
    if package.endswith(".deb"):
        subprocess.run(["dpkg-deb", "-x", package, dest], check=True)
    elif package.endswith(".zip"):
        with zipfile.ZipFile(package) as archive:
            archive.extractall(dest)
    elif package.endswith(".rpm"):
        subprocess.run(
            f'rpm2cpio "{package}" | cpio -idm --quiet',
            shell=True,
            cwd=dest,
            check=True,
            stderr=subprocess.DEVNULL,
        )
    else:
        with tarfile.open(package) as archive:
            safe = {"filter": "data"} if hasattr(tarfile, "data_filter") else {}
            archive.extractall(dest, **safe)
