"""What a link map says the linker took from outside the build, and which
Debian package each such file came from."""

import os
import re
import subprocess


def taken(map_path, build):
    """{file outside the build: [members taken, or [] for a whole object]}."""
    with open(map_path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    files = {}
    for path, member in re.findall(r"^(/\S+)\(([^)\s]+)\)$", text, re.M):
        files.setdefault(path, []).append(member)
    for path in re.findall(r"^LOAD (/\S+\.o(?:bj)?)$", text, re.M):
        files.setdefault(path, [])
    # An MSVC-style map names libraries bare ("kernel32:KERNEL32.dll"):
    # each must be one the build made.
    for lib in set(re.findall(r"\s([\w.+-]+):[\w.+-]+\s*$", text, re.M)):
        if not any(lib + ".lib" in names for _, _, names in os.walk(build)):
            files.setdefault(f"{lib}.lib (not in the build)", [])
    return {p: m for p, m in files.items()
            if not os.path.realpath(p).startswith(os.path.realpath(build) + os.sep)}


def debian_package(path):
    """(binary package, source package) that holds path, or None."""
    for candidate in (os.path.realpath(path), path):
        proc = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True,
                              check=False)
        if proc.returncode == 0:
            package = proc.stdout.split(": ", 1)[0]
            source = subprocess.run(["dpkg-query", "-W", "-f", "${source:Package}", package],
                                    capture_output=True, text=True, check=True).stdout
            return package, source
    return None
