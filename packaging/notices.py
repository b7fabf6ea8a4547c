#!/usr/bin/env python3
"""packaging/notices.py --map MAP --arch ARCH --out DIR: what other
projects' code the linked program holds, and the notices its packages
must carry for it.

The link map names every object and archive member the linker took.
Each one outside the build belongs to an installed Debian package
(dpkg -S), whose source package and version say which library it is;
packaging/licences.tsv gives its licence and whether a notice is due.
Writes DIR/<library> (each notice due: that package's copyright file,
whole), DIR/README (what is in the program, and why), and DIR.json (the
same, with the build tools' packages given by --tool, for the packages'
metadata and the release's bill of materials)."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from workshop import build as described
from workshop import linkmap

TABLE = os.path.join(HERE, "licences.tsv")


class Unknown(Exception):
    pass


def read_table(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.strip() and not line.startswith("#"):
                fields = line.rstrip("\n").split("\t")
                if len(fields) != 5 or fields[4] not in ("copyright", "none"):
                    raise SystemExit(
                        f"{path}:{number}: want source, arch, member, licence, notice"
                    )
                rows.append(fields)
    return rows


def licence_of(rows, source, arch, member):
    """(licence, notice) of the most specific row, or None."""
    best = None
    for row_source, row_arch, row_member, licence, notice in rows:
        if (
            row_source != source
            or row_arch not in ("*", arch)
            or row_member not in ("*", member)
        ):
            continue
        rank = (row_member != "*", row_arch != "*")
        if best is None or rank >= best[0]:
            best = (rank, licence, notice)
    return best and best[1:]


def owners(paths):
    """{path: (binary package, source package, source version, its own
    version, architecture)} of each path an installed package holds: one
    dpkg-query for the files, one for their packages."""
    candidates = {p: list(dict.fromkeys((os.path.realpath(p), p))) for p in paths}
    asked = sorted({c for found in candidates.values() for c in found})
    if not asked:
        return {}
    listed = subprocess.run(
        ["dpkg-query", "-S", *asked], capture_output=True, text=True, check=False
    ).stdout
    package_of = {}
    for line in listed.splitlines():
        packages, sep, path = line.partition(": ")
        if sep and not line.startswith("diversion "):
            package_of.setdefault(path, packages.split(", ")[0])
    fields = {}
    if package_of:
        shown = subprocess.run(
            [
                "dpkg-query",
                "-W",
                "-f",
                "${binary:Package}\t${source:Package}\t"
                "${source:Version}\t${Version}\t${Architecture}\n",
                *sorted(set(package_of.values())),
            ],
            capture_output=True,
            text=True,
            check=True,
        ).stdout
        for line in shown.splitlines():
            package, *rest = line.split("\t")
            fields[package] = tuple(rest)
    found = {}
    for path, tried in candidates.items():
        package = next((package_of[c] for c in tried if c in package_of), None)
        if package:
            # dpkg-query names a package of another architecture with it.
            known = fields.get(package) or fields.get(package.split(":")[0])
            if known:
                found[path] = (package, *known)
    return found


def published_architectures(lists="/var/lib/apt/lists"):
    """The architectures apt has package lists for, or None without apt."""
    if not os.path.isdir(lists):
        return None
    return {
        m.group(1)
        for m in (re.search(r"_binary-([^_]+)_Packages", n) for n in os.listdir(lists))
        if m
    }


def built_here(arch, published):
    """Whether a package must have been built on this machine (as
    riscv64's musl is, from Debian's source package): no archive apt reads
    publishes its architecture, so no published binary package can be
    named. Read from apt's lists, not its cache, which build containers
    often keep none of."""
    if published is None:
        return None
    return arch != "all" and arch not in published


def tools(paths):
    """[{package, version, path}] of the programs that built the program."""
    resolved = {path: shutil.which(path) or path for path in paths}
    known = owners(resolved.values())
    found = []
    for path in paths:
        if resolved[path] not in known:
            raise Unknown(f"{resolved[path]} belongs to no installed Debian package")
        package, _, _, version, arch = known[resolved[path]]
        found.append(
            {
                "path": path,
                "package": package.split(":")[0],
                "version": version,
                "arch": arch,
            }
        )
    return found


def libraries(inputs, build, arch, rows):
    """{source package: entry} for every input that is not the build's own."""
    found = {}
    outside = {
        path
        for path, _ in inputs
        if os.path.isabs(path) and not linkmap.own(path, build)
    }
    known = owners(outside)
    published = published_architectures()
    for path, member in sorted(inputs, key=lambda i: (i[0], i[1] or "")):
        if linkmap.own(path, build):
            continue
        if not os.path.isabs(path):
            raise Unknown(f"cannot tell where {path} comes from")
        if path not in known:
            raise Unknown(f"{path} belongs to no installed Debian package")
        package, source, version, package_version, package_arch = known[path]
        name = member or os.path.basename(path)
        decided = licence_of(rows, source, arch, name)
        if decided is None:
            raise Unknown(
                f"{path}({name}) is from Debian's {source}, which "
                f"{os.path.relpath(TABLE)} does not list"
            )
        if source not in found:
            found[source] = {
                "name": source,
                "version": version,
                "package": package,
                "package_version": package_version,
                "notice": decided[1],
                "licences": {},
                "members": [],
                "built_here": built_here(package_arch, published),
            }
        entry = found[source]
        entry["members"].append(
            f"{os.path.basename(path)}({member})" if member else path
        )
        entry["licences"].setdefault(decided[0], []).append(name)
        if decided[1] == "copyright":
            entry["notice"] = "copyright"
    return found


def licence_expression(own, found):
    """The project's licence AND every licence whose terms reach the
    program: public domain asks nothing, and neither does a library whose
    table row says no notice (GCC's runtime, by its exception)."""
    seen = [own]
    for entry in found.values():
        for licence in entry["licences"] if entry["notice"] == "copyright" else ():
            if licence not in seen and licence != "LicenseRef-public-domain":
                seen.append(licence)
    return " AND ".join(f"({e})" if " WITH " in e else e for e in seen)


def write(own, found, built_by, out, suffix, licence_file):
    """The notices; Windows' (suffix .txt) with CRLF line ends."""
    if os.path.isdir(out):
        shutil.rmtree(out)
    os.makedirs(out)
    newline = "\r\n" if suffix.lower() == ".txt" else "\n"
    lines = (
        [
            f"The program in this package holds, beside its own code ({own}, see",
            f"{licence_file}), code of these libraries, which it is statically linked with:",
            "",
        ]
        if found
        else [
            f"The program in this package holds only its own code ({own}, see",
            f"{licence_file}): it is linked with no library at all.",
            "",
        ]
    )
    for entry in found.values():
        licences = ", ".join(sorted(entry["licences"]))
        if entry["notice"] == "copyright":
            with open(
                f"/usr/share/doc/{entry['package'].split(':')[0]}/copyright", "rb"
            ) as f:
                text = f.read()
            if newline != "\n":
                text = text.replace(b"\r\n", b"\n").replace(b"\n", newline.encode())
            with open(os.path.join(out, entry["name"] + suffix), "wb") as f:
                f.write(text)
            why = f"its notice is in {entry['name'] + suffix}, Debian's copyright file for it"
        else:
            why = "no notice is needed: the GCC Runtime Library Exception 3.1 covers it"
        # The library's own version: a cross toolchain's source package
        # has a version of its own (gcc-12-cross 15 builds GCC 12.2.0).
        own_version = described.debian_version(entry["package_version"])
        lines += [
            f"- {entry['name']} {own_version}, from Debian's source package "
            f"{entry['name']} {entry['version']} ({licences}): {why}.",
            "  " + ", ".join(entry["members"]),
            "",
        ]
    with open(
        os.path.join(out, "README" + suffix), "w", encoding="utf-8", newline=newline
    ) as f:
        f.write("\n".join(lines))
    with open(out.rstrip("/") + ".json", "w", encoding="utf-8") as f:
        json.dump(
            {
                "licence": licence_expression(own, found),
                "libraries": list(found.values()),
                "tools": built_by,
            },
            f,
            indent=1,
            sort_keys=True,
        )
        f.write("\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--map", required=True, help="the program's link map")
    parser.add_argument(
        "--arch", required=True, help="the program's Debian architecture"
    )
    parser.add_argument(
        "--build", required=True, help="the build folder: its files are ours"
    )
    parser.add_argument(
        "--tool",
        action="append",
        default=[],
        help="a program that built it: compiler, linker, CMake",
    )
    parser.add_argument("--table", default=TABLE)
    parser.add_argument(
        "--suffix",
        default="",
        help="for the notice files' names (.txt: " "Windows', with CRLF line ends)",
    )
    parser.add_argument(
        "--licence-file",
        default="copyright",
        help="where the package keeps the program's own licence",
    )
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    if not shutil.which("dpkg") or not shutil.which("dpkg-query"):
        sys.exit(
            "packaging/notices.py: dpkg not found: the notices are read from the "
            "Debian packages that the libraries came from"
        )
    with open(args.map, encoding="utf-8", errors="replace") as f:
        inputs = linkmap.inputs(f.read())
    try:
        found = libraries(inputs, args.build, args.arch, read_table(args.table))
        built_by = tools(args.tool)
    except Unknown as problem:
        sys.exit(f"packaging/notices.py: {problem}: no notices can be decided")
    own = described.description(args.build)["licence"]
    write(own, found, built_by, args.out, args.suffix, args.licence_file)


if __name__ == "__main__":
    main()
