"""Which Debian package a file the linker took came from, asked of dpkg
on its own (the map itself is read by workshop.linkmap)."""

import os
import subprocess


def debian_package(path):
    """(binary package, source package) that holds path, or None."""
    for candidate in (os.path.realpath(path), path):
        proc = subprocess.run(
            ["dpkg", "-S", candidate], capture_output=True, text=True, check=False
        )
        if proc.returncode == 0:
            package = proc.stdout.split(": ", 1)[0]
            source = subprocess.run(
                ["dpkg-query", "-W", "-f", "${source:Package}", package],
                capture_output=True,
                text=True,
                check=True,
            ).stdout
            return package, source
    return None
