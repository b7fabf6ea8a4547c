#!/usr/bin/env python3
"""Reads the program's link map, finds the Debian package of every file
the linker took from outside the build, and checks that each package
packaging/package.py makes carries the notice of every such library that
asks for one,
naming the licence of each member it took. The reviewed table of
licences (packaging/licences.tsv) must list every library, and where
musl's own source is at hand (apt-get source musl, unpacked once into
the source tree's build/.cache for every preset), its per-member rows
must agree with that source and Debian's copyright file for it. It also
shows that the check catches a package without musl's notice and, on
armhf, a table without the row for musl's BSD-licensed memcpy. Which row
of the table decides a member is held to a fixture whose answers are
stated here."""

import fnmatch
import glob
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile

from support import packages
from support.harness import Tally, parse_args
from support.linkmap import debian_package
from support.unpack import unpack
from workshop.build import description
from workshop.linkmap import taken


def add_options(parser):
    parser.add_argument("--packager", required=True, help="packaging/package.py")
    parser.add_argument("--table", required=True, help="packaging/licences.tsv")


def decider():
    """packaging/notices.py's choice of a row, which the ranking fixture
    below holds to known answers."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    spec = importlib.util.spec_from_file_location(
        "notices", os.path.join(root, "packaging", "notices.py")
    )
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.licence_of


CHOOSE = decider()


def read_table(path, drop=None):
    with open(path, encoding="utf-8") as f:
        rows = [
            line.rstrip("\n").split("\t")
            for line in f
            if line.strip() and not line.startswith("#")
        ]
    return [r for r in rows if r[:3] != drop]


def row_for(rows, source, arch, member):
    """(source, arch, member, licence, notice) of the row that decides the
    member, as packaging/notices.py chooses it, or None."""
    decided = CHOOSE(rows, source, arch, member)
    return decided and (source, arch, member, *decided)


# A table with every kind of row, and the row each member must get: the
# member's own row over its architecture's, either over the catch-all.
RANKED = [
    ["lib", "*", "*", "A", "copyright"],
    ["lib", "armhf", "*", "B", "copyright"],
    ["lib", "*", "memcpy.lo", "C", "none"],
    ["lib", "armhf", "memcpy.lo", "D", "copyright"],
]
RANKING = [
    (("lib", "amd64", "exit.lo"), ("A", "copyright")),
    (("lib", "armhf", "exit.lo"), ("B", "copyright")),
    (("lib", "amd64", "memcpy.lo"), ("C", "none")),
    (("lib", "armhf", "memcpy.lo"), ("D", "copyright")),
    (("other", "amd64", "exit.lo"), None),
]


def check_ranking(tally):
    problems = []
    for rows in (RANKED, RANKED[::-1]):
        for asked, want in RANKING:
            got = CHOOSE(rows, *asked)
            if (tuple(got) if got else None) != want:
                problems.append(f"{asked}: {got}, want {want}")
    tally.check(
        "the most specific row of the table decides, in any order of rows", problems
    )


def contents(root):
    found = {}
    for top, _, names in os.walk(root):
        for name in names:
            with open(os.path.join(top, name), "rb") as f:
                found[os.path.relpath(os.path.join(top, name), root)] = f.read()
    return found


def licence_words(licence):
    """How Debian's copyright files spell an SPDX licence."""
    return (
        {"LicenseRef-public-domain": "public-domain", "LGPL-2.1-or-later": "LGPL-2.1"}
        .get(licence, licence)
        .lower()
    )


def problems_of(libraries, rows, arch, unpacked):
    """What the unpacked packages ({name: {path: bytes}}) lack."""
    problems = []
    for source, (binary, members) in sorted(libraries.items()):
        notice_file = f"/usr/share/doc/{binary.split(':')[0]}/copyright"
        needs = set()
        for member in members or ["(whole object)"]:
            row = row_for(rows, source, arch, member)
            if row is None:
                problems.append(f"{source}: {member} has no row in the licence table")
            elif row[4] == "copyright":
                needs.add(row[3])
        if not needs:
            continue
        with open(notice_file, "rb") as f:
            notice = f.read()
        for package, files in unpacked.items():
            # A Windows package's texts have CRLF line ends, and only that
            # may differ.
            shipped = [
                p
                for p, data in files.items()
                if data == notice
                or (p.endswith(".txt") and data == notice.replace(b"\n", b"\r\n"))
            ]
            if not shipped:
                problems.append(f"{package} lacks {source}'s notice ({notice_file})")
        for licence in sorted(needs):
            if licence_words(licence) not in notice.decode(errors="replace").lower():
                problems.append(f"{source}'s notice does not name {licence}")
    return problems


def musl_source(cache, tally):
    """An unpacked musl source package, or None. apt takes seconds to find
    it, and every Linux preset asks for the same one: it is unpacked once
    into cache (the source tree's build/.cache), under the version the
    installed musl-dev has, and taken from there after."""
    apt_get = shutil.which("apt-get")
    if not apt_get or not shutil.which("dpkg-source"):
        tally.skip(
            "musl's members against its source", "apt-get and dpkg-source not found"
        )
        return None
    versions = subprocess.run(
        ["dpkg-query", "-W", "-f", "${source:Version}\n", "musl-dev"],
        capture_output=True,
        text=True,
        check=False,
    ).stdout.split()
    version = versions[0] if versions else ""
    folder = os.path.join(cache, f"musl-source-{version or 'unknown'}")
    found = [d for d in glob.glob(os.path.join(folder, "musl-*")) if os.path.isdir(d)]
    if found:
        return found[0]
    os.makedirs(cache, exist_ok=True)
    fresh = tempfile.mkdtemp(prefix=".musl-source-", dir=cache)
    proc = subprocess.run(
        [apt_get, "source", "musl"],
        cwd=fresh,
        capture_output=True,
        text=True,
        check=False,
    )
    if proc.returncode != 0 or not glob.glob(os.path.join(fresh, "musl-*/")):
        shutil.rmtree(fresh, ignore_errors=True)
        tally.skip(
            "musl's members against its source",
            f"apt-get source musl failed (are deb-src lines set?): "
            f"{proc.stderr.strip()[-200:]}",
        )
        return None
    try:
        os.rename(fresh, folder)  # whole or not at all, whoever is first
    except OSError:
        shutil.rmtree(fresh, ignore_errors=True)
    found = [d for d in glob.glob(os.path.join(folder, "musl-*")) if os.path.isdir(d)]
    return found[0] if found else None


def dep5_licence(copyright_text, path):
    """The licence a machine-readable copyright file gives path: its last
    matching Files stanza."""
    licence = None
    for stanza in copyright_text.split("\n\n"):
        files = re.search(r"^Files:((?:.*\n?)(?:[ \t].*\n?)*)", stanza, re.M)
        named = re.search(r"^License: *(\S+)", stanza, re.M)
        if (
            files
            and named
            and any(fnmatch.fnmatchcase(path, p) for p in files.group(1).split())
        ):
            licence = named.group(1)
    return licence


def musl_member_sources(root, march, member):
    """The musl source files an archive member is built from; march is
    musl's name for the architecture, as its source tree's folders."""
    stem = os.path.splitext(member)[0]
    for pattern in (
        [f"crt/{march}/{stem}.[sS]", f"crt/{stem}.c"]
        if member.endswith(".o")
        else [f"src/*/{march}/{stem}.[sSc]", f"src/*/{stem}.c"]
    ):
        found = sorted(
            os.path.relpath(p, root) for p in glob.glob(os.path.join(root, pattern))
        )
        if found:
            return found
    return []


def check_musl_rows(root, libraries, rows, arch, march):
    with open(os.path.join(root, "debian", "copyright"), encoding="utf-8") as f:
        dep5 = f.read()
    problems = []
    for member in libraries["musl"][1]:
        row = row_for(rows, "musl", arch, member)
        for path in musl_member_sources(root, march, member) or [None]:
            if path is None:
                problems.append(f"{member}: no source file in musl")
                continue
            want = dep5_licence(dep5, path)
            if row is None or want is None or licence_words(row[3]) != want.lower():
                problems.append(
                    f"{member} ({path}) is {want} in musl's copyright file, "
                    f"the table says {row[3] if row else 'nothing'}"
                )
    return problems


def main():
    args = parse_args(__doc__, add_options)
    tally = Tally("notices")
    check_ranking(tally)
    build = os.path.abspath(args.build_dir)
    # The architecture as the table's rows name it, and as musl's source
    # tree's folders do.
    about = description(build)
    arch, march = about["notice_arch"], about["musl_arch"]
    files = taken(os.path.join(build, "hello.map"), build)
    libraries, problems = {}, []
    for path, members in sorted(files.items()):
        owner = debian_package(path) if os.path.exists(path) else None
        if owner is None:
            problems.append(f"{path} is from no installed Debian package")
            continue
        entry = libraries.setdefault(owner[1], (owner[0], []))
        entry[1].extend(members or [os.path.basename(path)])
    print(
        "     in the program: "
        + "; ".join(
            f"{source} ({', '.join(sorted(set(m)))})"
            for source, (_, m) in sorted(libraries.items())
        )
    )
    tally.check("every file the linker took comes from a known package", problems)
    rows = read_table(args.table)

    with tempfile.TemporaryDirectory(prefix="hello-notices-") as scratch:
        made = os.path.join(scratch, "packages")
        _, files, problems = packages.make(args.packager, build, made, tally)
        unpacked = {}
        for kind, package in files:
            if kind == "rpm" and not (
                shutil.which("rpm2cpio") and shutil.which("cpio")
            ):
                tally.skip(
                    f"notices in {os.path.basename(package)}",
                    "rpm2cpio and cpio not found (apt-get install rpm cpio)",
                )
                continue
            root = os.path.join(scratch, "unpacked", os.path.basename(package))
            try:
                unpack(kind, package, root)
            except ValueError as error:
                problems.append(str(error))
                continue
            unpacked[os.path.basename(package)] = contents(root)
        if not unpacked:
            problems.append("no package made")
        tally.check("packaging/package.py makes the packages", problems)
        tally.check(
            f"{', '.join(unpacked)} carry the notice of every library in the program, "
            "and each names its members' licences",
            problems_of(libraries, rows, arch, unpacked),
        )

        # Each library's line names its own version, as its binary package
        # has it, not its source package's (gcc-12-cross 15 is GCC 12.2.0).
        problems = []
        for source, (binary, _) in sorted(libraries.items()):
            full = subprocess.run(
                ["dpkg-query", "-W", "-f", "${Version}", binary],
                capture_output=True,
                text=True,
                check=True,
            ).stdout
            own = re.sub(r"-[^-]*$", "", full.split(":", 1)[-1])
            for name, files in unpacked.items():
                readme = next(
                    (
                        d
                        for p, d in files.items()
                        if re.search(r"README(\.txt)?$", p)
                        and b"statically linked" in d
                    ),
                    b"",
                ).decode(errors="replace")
                if f"\n- {source} {own}, " not in readme:
                    problems.append(f"{name}'s notices do not call {source} {own}")
        tally.check("the notices name each library with its own version", problems)

        # The check must see a notice taken out, and a row gone.
        if "musl" in libraries and unpacked:
            name = next(iter(unpacked))
            with open(
                f"/usr/share/doc/{libraries['musl'][0].split(':')[0]}/copyright", "rb"
            ) as f:
                notice = f.read()
            stripped = {name: {p: d for p, d in unpacked[name].items() if d != notice}}
            caught = problems_of(libraries, rows, arch, stripped)
            tally.check(
                f"the check catches {name} without musl's notice",
                (
                    []
                    if any("lacks musl's notice" in p for p in caught)
                    else ["it passes"]
                ),
            )
            root = musl_source(
                os.path.join(about["source_dir"], "build", ".cache"), tally
            )
            if root:
                tally.check(
                    "musl's rows agree with its source and copyright file",
                    check_musl_rows(root, libraries, rows, arch, march),
                )
                if arch == "armhf":
                    without = read_table(
                        args.table, drop=["musl", "armhf", "memcpy.lo"]
                    )
                    caught = check_musl_rows(root, libraries, without, arch, march)
                    tally.check(
                        "the check catches a table without armhf's memcpy row",
                        (
                            []
                            if any(p.startswith("memcpy.lo") for p in caught)
                            else ["it passes"]
                        ),
                    )
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
