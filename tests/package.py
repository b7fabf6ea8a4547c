#!/usr/bin/env python3
"""Builds the packages with CPack, unpacks each one, checks its layout,
runs the program from it, and lints the .deb with lintian."""

import glob
import io
import json
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import zipfile

from support import copies
from support.harness import start
from workshop import pe

DEB_FILES = ["usr/bin/hello", "usr/share/man/man1/hello.1.gz",
             "usr/share/doc/hello/README.md", "usr/share/doc/hello/copyright",
             "usr/share/doc/hello/changelog.gz"]
DEB_OVERRIDE = "usr/share/lintian/overrides/hello"
# A folder that serves where it is unpacked, as a prefix would.
TAR_FILES = ["bin/hello", "share/doc/hello/LICENSE", "share/doc/hello/README.md",
             "share/doc/hello/changelog.gz", "share/doc/hello/copyright",
             "share/man/man1/hello.1.gz"]
# What a Windows user expects to unpack: one folder, the program and two
# texts at its top, the program stripped and small.
ZIP_FILES = ["LICENSE.txt", "README.txt", "hello.exe"]
MAX_EXE_BYTES = 6 * 1024


def add_options(parser):
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--rpmlint-config", help="packaging/rpmlint.toml")


def one_folder(names, base, want, tally):
    """Checks that an archive holds one folder with exactly these files."""
    tops = sorted({n.split("/", 1)[0] for n in names})
    files = sorted(n.split("/", 1)[1] for n in names if "/" in n and not n.endswith("/"))
    tally.check(f"{base} holds one folder with {', '.join(want)}", [
        *([] if len(tops) == 1 else [f"top-level entries {tops}"]),
        *([] if files == sorted(want) else [f"the folder holds {files}"]),
    ])
    return tops[0] if tops else ""


def layout_problems(members):
    """What would make an archive's bytes depend on the builder: members
    [(name, is_folder, uid, gid, mode)] out of name order (a folder right
    before what it holds), a folder with no entry of its own, an owner not
    root, a mode that the umask made (cpack runs under 077 here)."""
    names = [name.strip("/") for name, *_ in members]
    key = lambda n: [part.encode() for part in n.split("/")]  # noqa: E731
    problems = [] if names == sorted(names, key=key) else [f"members in the order {names}"]
    folders = {name.strip("/") for name, is_folder, *_ in members if is_folder}
    parents = {"/".join(n.split("/")[:i]) for n in names for i in range(1, n.count("/") + 1)}
    problems += [f"no entry for the folder {p}/" for p in sorted(parents - folders)]
    problems += [f"{name} owned by {uid}/{gid}" for name, _, uid, gid, _ in members
                 if (uid, gid) != (0, 0)]
    problems += [f"{name} has mode {mode:o}" for name, is_folder, _, _, mode in members
                 if mode not in ((0o755,) if is_folder else (0o644, 0o755))]
    return problems


# A source package of one binary package, so that dpkg-gencontrol counts
# Installed-Size from an unpacked tree as a Debian build would.
GENCONTROL_SOURCE = """Source: hello
Maintainer: x <x@example.org>

Package: hello
Architecture: all
Description: x
 x
"""
GENCONTROL_CHANGELOG = """hello (1.0.0) unstable; urgency=low

  * x

 -- x <x@example.org>  Thu, 01 Jan 1970 00:00:00 +0000
"""


def gencontrol_size(root, scratch):
    """Installed-Size as dpkg-gencontrol counts it from the unpacked tree,
    or None without dpkg-dev."""
    source = os.path.join(scratch, "source")
    os.makedirs(os.path.join(source, "debian"), exist_ok=True)
    for name, text in [("control", GENCONTROL_SOURCE), ("changelog", GENCONTROL_CHANGELOG)]:
        with open(os.path.join(source, "debian", name), "w", encoding="utf-8") as f:
            f.write(text)
    proc = subprocess.run(["dpkg-gencontrol", "-phello", f"-P{root}", "-O"], cwd=source,
                          capture_output=True, text=True, check=True)
    return int(re.search(r"^Installed-Size: (\d+)$", proc.stdout, re.M)[1])


def tar_members(archive):
    return [(m.name, m.isdir(), m.uid, m.gid, m.mode) for m in archive.getmembers()]


def notice_files(build_dir, windows):
    """The files of notices/ that cpack was to write: a README, and each
    library's notice that the link map calls for (tests/notices.py checks
    that choice)."""
    with open(os.path.join(build_dir, "notices.json"), encoding="utf-8") as f:
        libraries = json.load(f)["libraries"]
    suffix = ".txt" if windows else ""
    return [f"README{suffix}"] + [lib["name"] + suffix for lib in libraries
                                  if lib["notice"] == "copyright"]


def check_readme(readme, package, tally):
    """A shipped README may link only to what ships beside it."""
    if not os.path.isfile(readme):
        return
    with open(readme, encoding="utf-8") as f:
        targets = re.findall(r"\]\(([^)\s]+)\)", f.read())
    folder = os.path.dirname(readme)
    dangling = [t for t in targets if not re.match(r"[a-z]+:|#", t)
                and not os.path.exists(os.path.join(folder, t.split("#")[0]))]
    tally.check(f"{package}: the README links to nothing the package lacks", (
        [f"it links to {', '.join(dangling)}"] if dangling else []))


def ar_modes(path):
    """[(member, mode)] of an ar archive such as a .deb, as ar lists them."""
    out = subprocess.run(["ar", "tv", path], capture_output=True, text=True,
                         check=True).stdout
    return [(line.split()[-1], line.split()[0]) for line in out.splitlines()]


def check_deb(deb, scratch, target, static, notices, tally):
    # cpack ran under umask 077, and dpkg-deb's own modes must come out.
    modes = ar_modes(deb)
    names = [name for name, _ in modes]
    tally.check(".deb's members are rw-r--r-- whatever the umask", [
        *([] if names == ["debian-binary", "control.tar.gz", "data.tar.gz"]
          else [f"members {names}"]),
        *(f"{name} has mode {mode}" for name, mode in modes if mode != "rw-r--r--"),
    ])

    dpkg_deb = tally.tool("the .deb's fields and contents", "dpkg-deb", "dpkg")
    if dpkg_deb:
        root = os.path.join(scratch, "deb")
        subprocess.run([dpkg_deb, "-x", deb, root], check=True)
        check_readme(os.path.join(root, "usr/share/doc/hello/README.md"),
                     os.path.basename(deb), tally)
        tally.check("program from the .deb greets",
                    target.plain_run(os.path.join(root, "usr/bin/hello")))
        fields = subprocess.run([dpkg_deb, "-f", deb], capture_output=True, text=True,
                                check=True).stdout
        wanted = ["Package: hello", "Section: ", "Maintainer: ", "Architecture: ",
                  "Description: "]
        problems = [f"no '{w}' field" for w in wanted if w not in fields]
        if static and "Depends:" in fields:
            problems.append("a static program should depend on nothing")
        if len(fields.split("Description: ", 1)[-1].splitlines()) < 3:
            problems.append("no extended description")
        # Its source packages in one order on every target.
        using = re.search(r"^Static-Built-Using: (.*)$", fields, re.M)
        names = [u.split(" (")[0] for u in using.group(1).split(", ")] if using else []
        if names != sorted(names):
            problems.append(f"Static-Built-Using not sorted: {using.group(1)}")
        tally.check(".deb control fields", problems)
        data = subprocess.run([dpkg_deb, "--fsys-tarfile", deb], capture_output=True,
                              check=True).stdout
        with tarfile.open(fileobj=io.BytesIO(data)) as archive:
            layout = layout_problems(tar_members(archive))
        tally.check(".deb: data in name order, owned by root", layout)
        if tally.tool("Installed-Size as dpkg-gencontrol counts it", "dpkg-gencontrol",
                      "dpkg-dev"):
            field = re.search(r"^Installed-Size: (\d+)$", fields, re.M)
            want = gencontrol_size(root, scratch)
            tally.check(f".deb's Installed-Size is dpkg-gencontrol's, {want}", (
                [] if field and int(field[1]) == want else [f"Installed-Size {field and field[1]}"]))
        want = DEB_FILES + [DEB_OVERRIDE] + [f"usr/share/doc/hello/notices/{n}" for n in notices]
        found = copies.files_below(root)
        tally.check(".deb holds " + ", ".join(want), (
            [] if found == sorted(want) else [f"it holds {found}"]))

    lintian = tally.tool("lintian", "lintian", "lintian")
    if lintian:
        proc = subprocess.run([lintian, "--display-info", deb], capture_output=True,
                              text=True, check=False)
        for line in proc.stdout.splitlines():
            print(f"     lintian: {line}")
        bad = [line for line in proc.stdout.splitlines()
               if line.startswith(("E:", "W:")) or "unused-override" in line]
        if proc.returncode != 0 and not bad:
            bad = [f"lintian exit {proc.returncode}: {proc.stderr.strip()[-300:]}"]
        tally.check("lintian: no error, warning or unused override", bad)


RPM_FILES = ["/usr/bin/hello", "/usr/share/doc/hello", "/usr/share/doc/hello/README.md",
             "/usr/share/doc/hello/changelog.gz", "/usr/share/doc/hello/copyright",
             "/usr/share/doc/hello/notices", "/usr/share/licenses/hello",
             "/usr/share/licenses/hello/LICENSE", "/usr/share/man/man1/hello.1.gz"]
SPDX_IDS = "/usr/share/nodejs/spdx-license-ids/index.json"


def spdx_problems(expression):
    """What in a licence expression the SPDX licence list lacks."""
    with open(SPDX_IDS, encoding="utf-8") as f:
        known = set(json.load(f))
    words = re.findall(r"[^\s()]+", expression)
    ids = [w for i, w in enumerate(words) if w not in ("AND", "OR", "WITH")
           and (i == 0 or words[i - 1] != "WITH")]
    return [f"{w} is not an SPDX licence" for w in ids
            if w not in known and not w.startswith("LicenseRef-")]


def rpm_query(rpm, *args):
    return subprocess.run([rpm, *args], capture_output=True, text=True, check=False)


def check_rpm(package, scratch, target, notices, args, tally):
    rpm = tally.tool("the .rpm", "rpm", "rpm")
    if not rpm:
        return
    base = os.path.basename(package)
    info = rpm_query(rpm, "-qp", "--qf", "%{LICENSE}\n%{DESCRIPTION}", package).stdout
    licence, _, description = info.partition("\n")
    with open(os.path.join(args.build_dir, "notices.json"), encoding="utf-8") as f:
        want = json.load(f)["licence"]
    changelog = rpm_query(rpm, "-qp", "--changelog", package).stdout
    header = rpm_query(rpm, "-qp", "--qf", "%{GROUP}\n%{PREFIXES}\n", package).stdout.split("\n")
    tally.check(f"{base}: no deprecated Group, not relocatable, a changelog not of Debian's", [
        *([] if header[0] == "Unspecified" else [f"Group {header[0]!r}"]),
        *([] if header[1] == "(none)" else [f"relocatable at {header[1]}"]),
        *(["the changelog speaks of a Debian package"] if "Debian package" in changelog else []),
    ])
    # Each library with a notice is declared bundled, at its own version
    # (Debian's, less epoch and revision): read back by rpm itself.
    with open(os.path.join(args.build_dir, "notices.json"), encoding="utf-8") as f:
        libraries = json.load(f)["libraries"]
    bundled = sorted(line.strip() for line in rpm_query(rpm, "-qp", "--provides", package)
                     .stdout.splitlines() if line.startswith("bundled("))
    want_bundled = sorted(
        f"bundled({lib['name']}) = {re.sub(r'-[^-]*$', '', re.sub(r'^[0-9]+:', '', lib['version']))}"
        for lib in libraries if lib["notice"] == "copyright")
    tally.check(f"{base}: provides bundled() for each library with a notice", (
        [] if bundled == want_bundled else [f"provides {bundled}, want {want_bundled}"]))
    tally.check(f"{base}: the link map's licence, a real description, a changelog", [
        *([] if licence == want else [f"License {licence!r}, want {want!r}"]),
        *([] if "hello writes the twelve characters" in description
          else [f"description {description[:60]!r}"]),
        *([] if changelog.startswith("* ") else ["no changelog"]),
    ])
    if os.path.exists(SPDX_IDS):
        tally.check(f"{base}: its licence expression uses SPDX licences", spdx_problems(licence))
    else:
        tally.skip("the SPDX licence list", "not found (apt-get install node-spdx-license-ids)")
    listed = rpm_query(rpm, "-qpl", package).stdout.split()
    want_files = RPM_FILES + [f"/usr/share/doc/hello/notices/{n}" for n in notices]
    tally.check(f"{base} holds exactly its files, and no standard folder", (
        [] if sorted(listed) == sorted(want_files) else [f"it holds {listed}"]))

    rpmlint = tally.tool("rpmlint", "rpmlint", "rpmlint")
    if rpmlint:
        proc = subprocess.run([rpmlint, "-c", args.rpmlint_config, package],
                              capture_output=True, text=True, check=False)
        said = [line for line in proc.stdout.splitlines() if re.search(r": [EW]: ", line)]
        for line in said:
            print(f"     rpmlint: {line}")
        tally.check("rpmlint: no message beyond those its filter file explains", said)

    if os.geteuid() != 0:
        tally.skip("installing the .rpm", "rpm installs into a scratch root only as root")
        return
    root = os.path.join(scratch, "rpm-root")
    db = ["--root", root, "--dbpath", "/rpmdb"]
    installed = rpm_query(rpm, *db, "-i", "--nodeps", "--ignorearch", package)
    program = os.path.join(root, "usr/bin/hello")
    problems = [] if installed.returncode == 0 else [installed.stderr.strip()[-300:]]
    if not problems:
        problems += target.plain_run(program)
        # The scratch root holds no other package: a dynamic program's
        # libraries are missing there by design, so only its files are
        # verified; a static one needs nothing, and that is verified too.
        verify = rpm_query(rpm, *db, "-V", *([] if args.build["static"] else ["--nodeps"]), "hello")
        problems += [] if verify.returncode == 0 and not verify.stdout else [
            f"rpm -V: {verify.stdout.strip()[-300:]}"]
        erased = rpm_query(rpm, *db, "-e", "hello")
        problems += [] if erased.returncode == 0 else [f"rpm -e: {erased.stderr.strip()}"]
        problems += [f"{p} left after rpm -e" for p in ("usr/bin/hello", "usr/share/doc/hello")
                     if os.path.exists(os.path.join(root, p))]
    tally.check(f"{base} installs into a scratch root, greets, verifies and erases", problems)


def check_zip(package, root, target, notices, tally):
    with zipfile.ZipFile(package) as archive:
        archive.extractall(root)
        top = one_folder(archive.namelist(), os.path.basename(package),
                         ZIP_FILES + [f"notices/{n}" for n in notices], tally)
        infos = archive.infolist()
        tally.check(f"{os.path.basename(package)}: members in name order, nothing of the builder's", [
            *layout_problems([(i.filename, i.is_dir(), 0, 0, i.external_attr >> 16 & 0o7777)
                              for i in infos]),
            *(f"{i.filename} has extra fields {i.extra!r} (owner, times)" for i in infos if i.extra),
        ])
    check_readme(os.path.join(root, top, "README.txt"), os.path.basename(package), tally)
    check_windows_texts(os.path.join(root, top), os.path.basename(package), tally)
    exe = os.path.join(root, top, "hello.exe")
    if not os.path.isfile(exe):
        return
    image = pe.PE.read(exe)
    size = os.path.getsize(exe)
    print(f"     hello.exe: {size} bytes")
    tally.check(f"hello.exe is stripped and at most {MAX_EXE_BYTES} bytes", [
        *([] if not image.symbol_count else [f"{image.symbol_count} symbols left"]),
        *([] if size <= MAX_EXE_BYTES else [f"{size} bytes"]),
        *([] if image.version_info() else ["lost its version resource"]),
    ])
    tally.check("program from the .zip greets", target.plain_run(exe))


def check_windows_texts(folder, package, tally):
    """Every text in the zip has CRLF line ends, which every Notepad shows;
    each file a text sends the reader to ("see X", "X, beside this file",
    "X names them") is in the zip; and the README speaks to a Windows user,
    not of a source tree."""
    problems = []
    for top, _, names in os.walk(folder):
        for name in (n for n in names if n.endswith(".txt")):
            path = os.path.join(top, name)
            rel = os.path.relpath(path, folder)
            with open(path, "rb") as f:
                data = f.read()
            if re.search(rb"(?<!\r)\n", data):
                problems.append(f"{rel} has bare LF line ends")
            text = data.decode("utf-8", errors="replace")
            for named in re.findall(r"\bsee\s+(copyright|[\w.\\/-]*\.[a-z]{2,4})\b", text):
                if not os.path.exists(os.path.normpath(os.path.join(top, named.replace("\\", "/")))):
                    problems.append(f"{rel} sends the reader to {named}, which the zip lacks")
            for named in re.findall(r"\b([\w\\/-]+\.txt)(?:, beside this file| names them)", text):
                if not os.path.exists(os.path.join(top, named.replace("\\", "/"))):
                    problems.append(f"{rel} names {named}, which the zip lacks")
    readme = os.path.join(folder, "README.txt")
    if os.path.isfile(readme):
        with open(readme, encoding="utf-8") as f:
            text = f.read()
        problems += [f"README.txt speaks of {w}" for w in
                     ("apt ", "rpm ", "cmake", "BUILDING.md", "HACKING.md", "bench/")
                     if w in text]
        problems += [] if "hello.exe 2>greeting.txt" in text else ["README.txt: no way to save it"]
    tally.check(f"{package}: every text has CRLF line ends and names only what the zip holds",
                problems)


def check_tar(package, root, target, notices, tally):
    with tarfile.open(package) as archive:
        safe = {"filter": "data"} if hasattr(tarfile, "data_filter") else {}
        archive.extractall(root, **safe)
        names = [m.name + ("/" if m.isdir() else "") for m in archive.getmembers()]
        tally.check(f"{os.path.basename(package)}: members in name order, owned by root",
                    layout_problems(tar_members(archive)))
    top = one_folder(names, os.path.basename(package),
                     TAR_FILES + [f"share/doc/hello/notices/{n}" for n in notices], tally)
    check_readme(os.path.join(root, top, "share/doc/hello/README.md"),
                 os.path.basename(package), tally)
    tally.check("program from the .tar.gz greets",
                target.plain_run(os.path.join(root, top, "bin", "hello")))


def main():
    args, target, tally = start("package", __doc__, add_options)
    wanted = list(args.build["generators"])
    # CPack's .deb asks dpkg-shlibdeps what the program needs.
    if "DEB" in wanted and not tally.tool(".deb", "dpkg-shlibdeps", "dpkg-dev"):
        wanted.remove("DEB")
    with tempfile.TemporaryDirectory(prefix="hello-package-") as scratch:
        out = os.path.join(scratch, "out")
        proc = subprocess.run(
            [args.cpack, "--config", os.path.join(args.build_dir, "CPackConfig.cmake"),
             "-G", ";".join(wanted), "-B", out],
            capture_output=True, text=True, check=False,
            # A umask that takes bits away: nothing of it may reach a package.
            preexec_fn=lambda: os.umask(0o077))
        made = sorted(glob.glob(os.path.join(out, "*.*")))
        tally.check(f"cpack makes {', '.join(wanted)} packages", (
            [] if proc.returncode == 0 and len(made) == len(wanted)
            else [f"cpack exit {proc.returncode}, made {made}: {proc.stderr.strip()[-400:]}"]
        ))
        notices = notice_files(args.build_dir, any(p.endswith(".zip") for p in made))
        for package in made:
            root = os.path.join(scratch, os.path.basename(package) + ".d")
            if package.endswith(".deb"):
                check_deb(package, scratch, target, args.build["static"], notices, tally)
            elif package.endswith(".tar.gz"):
                check_tar(package, root, target, notices, tally)
            elif package.endswith(".rpm"):
                check_rpm(package, scratch, target, notices, args, tally)
            elif package.endswith(".zip"):
                check_zip(package, root, target, notices, tally)
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
