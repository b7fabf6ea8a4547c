"""What a link map says the linker took: GNU ld's, lld-link's and wasm-ld's
maps."""

import os
import re


def inputs(text):
    """{(path, member or None)} that a GNU ld, lld-link or wasm-ld map names."""
    found = set()
    for path, member in re.findall(r"^(\S+\.(?:a|lib))\(([^)\s]+)\)$", text, re.M):
        found.add((path, member))  # GNU ld: archive members it took
    for path in re.findall(r"^LOAD (\S+)$", text, re.M):
        # A shared library's code stays in the library.
        if not path.endswith((".a", ".lib")) and not re.search(r"\.so(\.|$)", path):
            found.add((path, None))  # objects linked whole
    # wasm-ld: "archive(member):(symbol)" or "object:(symbol)" of each
    # piece it kept, in the last column.
    for path, member in re.findall(r"\s(/\S+?\.a)\(([^)\s]+)\):\(", text):
        found.add((path, member))
    for path in re.findall(r"\s(/\S+?\.o):\(", text):
        found.add((path, None))
    # lld-link: "lib:object" or "object" in the last column of its tables.
    for lib, obj in re.findall(
        r"\s(?:([\w.+-]+):)?([\w.+-]+\.(?:obj|o|dll|DLL))\s*$", text, re.M
    ):
        found.add((lib + ".lib", obj) if lib else (obj, None))
    return found


def own(path, build):
    """Whether a path the map names is the build's own: an object or
    library it made (a bare name it holds, or a path inside it)."""
    if not os.path.isabs(path):
        if path.endswith((".o", ".obj")) or path.startswith("CMakeFiles"):
            return True
        return any(
            path.lower() in map(str.lower, names) for _, _, names in os.walk(build)
        )
    return os.path.realpath(path).startswith(os.path.realpath(build) + os.sep)


def taken(map_path, build):
    """{file from outside the build: [members taken, or [] for a whole
    object]}; a bare name the build does not hold is named as such."""
    with open(map_path, encoding="utf-8", errors="replace") as f:
        found = inputs(f.read())
    files = {}
    for path, member in sorted(found, key=lambda i: (i[0], i[1] or "")):
        if own(path, build):
            continue
        key = path if os.path.isabs(path) else f"{path} (not in the build)"
        files.setdefault(key, [])
        if member:
            files[key].append(member)
    return files
