#!/usr/bin/env python3
"""Makes the build's packages with packaging/package.py, under a umask
that takes bits away, unpacks each one, checks its layout and metadata
against what the tools of its kind say and the facts stated here, runs the
program from it, and lints the .deb and .rpm."""

import glob
import io
import json
import os
import pwd
import re
import shlex
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import typing
import zipfile

from support import copies, packages, platforms
from support.harness import GREETING, start
from workshop import elf, pe

# The name the .deb and .rpm have in apt's and dnf's namespace; the
# program and its manual page keep theirs.
NAME = "hello-greeter"
DEB_FILES = [
    "usr/bin/hello",
    "usr/share/man/man1/hello.1.gz",
    f"usr/share/doc/{NAME}/README.md",
    f"usr/share/doc/{NAME}/copyright",
    f"usr/share/doc/{NAME}/changelog.gz",
]
DEB_OVERRIDE = f"usr/share/lintian/overrides/{NAME}"
# What an RPM declares of the library code it carries, for each C library
# a Linux build can link (Debian 12's versions, less epoch and revision).
BUNDLED = {"musl": ["bundled(musl) = 1.2.3"], "glibc": ["bundled(glibc) = 2.36"]}
# A folder that serves where it is unpacked, as a prefix would.
TAR_FILES = [
    "bin/hello",
    "share/doc/hello/LICENSE",
    "share/doc/hello/README.md",
    "share/doc/hello/changelog.gz",
    "share/doc/hello/copyright",
    "share/man/man1/hello.1.gz",
]
# What a Windows user expects to unpack: one folder, the program and two
# texts at its top, the program stripped and small.
ZIP_FILES = ["LICENSE.txt", "README.txt", "hello.exe"]
# DOS's: 8.3 names, in capitals.
DOS_FILES = ["HELLO.COM", "LICENSE.TXT", "README.TXT"]
MAX_EXE_BYTES = 6 * 1024
# A WASI module's folder: the module, how to run it, its licence. Stripped,
# the module is at most four times the benchmark's hand-written floor
# (bench/floor.wat.in, 140 bytes).
WASI_FILES = ["LICENSE", "README.txt", "hello.wasm"]
# The web page's folder: the module, the page and its script, how to open
# it, the licence; and its runtime's modules and licences beside.
WEB_FILES = WASI_FILES + ["hello.js", "index.html"]
SHIM_TEXTS = ["LICENSE-APACHE", "LICENSE-MIT", "package.json"]
MAX_WASM_BYTES = 4 * 140


def add_options(parser):
    parser.add_argument("--packager", required=True, help="packaging/package.py")
    parser.add_argument("--rpmlint-config", help="packaging/rpmlint.toml")


def one_folder(names, base, want, tally):
    """Checks that an archive holds one folder with exactly these files."""
    tops = sorted({n.split("/", 1)[0] for n in names})
    files = sorted(
        n.split("/", 1)[1] for n in names if "/" in n and not n.endswith("/")
    )
    problems = []
    if len(tops) != 1:
        problems.append(f"top-level entries {tops}")
    if files != sorted(want):
        problems.append(f"the folder holds {files}")
    tally.check(f"{base} holds one folder with {', '.join(want)}", problems)
    return tops[0] if tops else ""


def layout_problems(members):
    """What would make an archive's bytes depend on the builder: members
    [(name, is_folder, uid, gid, mode)] out of name order (a folder right
    before what it holds), a folder with no entry of its own, an owner not
    root, a mode other than the one its kind of file wants (the packages
    are made under 077 here, which must not show)."""
    names = [name.strip("/") for name, *_ in members]
    key = lambda n: [part.encode() for part in n.split("/")]
    problems = (
        [] if names == sorted(names, key=key) else [f"members in the order {names}"]
    )
    folders = {name.strip("/") for name, is_folder, *_ in members if is_folder}
    parents = {
        "/".join(n.split("/")[:i]) for n in names for i in range(1, n.count("/") + 1)
    }
    problems += [f"no entry for the folder {p}/" for p in sorted(parents - folders)]
    problems += [
        f"{name} owned by {uid}/{gid}"
        for name, _, uid, gid, _ in members
        if (uid, gid) != (0, 0)
    ]
    problems += [
        f"{name} has mode {mode:o}, want {want_mode(name, is_folder):o}"
        for name, is_folder, _, _, mode in members
        if mode != want_mode(name, is_folder)
    ]
    return problems


# The files a package runs: the program, or the module a runtime takes.
PROGRAMS = ("hello", "hello.exe", "hello.wasm", "HELLO.COM")


def want_mode(name, is_folder):
    """Folders and programs rwxr-xr-x, every other file rw-r--r--."""
    if is_folder or os.path.basename(name.rstrip("/")) in PROGRAMS:
        return 0o755
    return 0o644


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
    for name, text in [
        ("control", GENCONTROL_SOURCE),
        ("changelog", GENCONTROL_CHANGELOG),
    ]:
        with open(os.path.join(source, "debian", name), "w", encoding="utf-8") as f:
            f.write(text)
    proc = subprocess.run(
        ["dpkg-gencontrol", "-phello", f"-P{root}", "-O"],
        cwd=source,
        capture_output=True,
        text=True,
        check=True,
    )
    return int(re.search(r"^Installed-Size: (\d+)$", proc.stdout, re.M)[1])


def tar_members(archive):
    return [(m.name, m.isdir(), m.uid, m.gid, m.mode) for m in archive.getmembers()]


def notice_files(build_dir, windows):
    """The files of notices/ that the packages carry: a README, and each
    library's notice that the link map calls for (tests/notices.py checks
    that choice)."""
    with open(os.path.join(build_dir, "notices.json"), encoding="utf-8") as f:
        libraries = json.load(f)["libraries"]
    suffix = ".txt" if windows else ""
    return [f"README{suffix}"] + [
        lib["name"] + suffix for lib in libraries if lib["notice"] == "copyright"
    ]


# The source tree's documents, which no package carries, and the texts a
# packaged README may send its reader to.
SOURCE_DOCS = ["BUILDING.md", "HACKING.md", "bench/README.md", "LICENSE", "copyright"]


def check_readme(readme, package, tally):
    """A shipped README links to, and names, only what ships beside it."""
    if not os.path.isfile(readme):
        return
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    targets = re.findall(r"\]\(([^)\s]+)\)", text)
    folder = os.path.dirname(readme)
    dangling = [
        t
        for t in targets
        if not re.match(r"[a-z]+:|#", t)
        and not os.path.exists(os.path.join(folder, t.split("#")[0]))
    ]
    named = [
        d
        for d in SOURCE_DOCS
        if re.search(rf"(?<![\w/.-]){re.escape(d)}(?![\w.-])", text)
        and not os.path.exists(os.path.join(folder, d))
    ]
    problems = [f"it links to {', '.join(dangling)}"] if dangling else []
    problems += [f"it names {d}, which the package lacks" for d in named]
    tally.check(
        f"{package}: the README links to and names nothing the package lacks", problems
    )


def ar_modes(path):
    """[(member, mode)] of an ar archive such as a .deb, as ar lists them."""
    out = subprocess.run(
        ["ar", "tv", path], capture_output=True, text=True, check=True
    ).stdout
    return [(line.split()[-1], line.split()[0]) for line in out.splitlines()]


def identity(build):
    """(the .deb's Version, the .rpm's Release) that a build must state: a
    build that links another C library than the shipped musl says which
    after a tilde, so that it sorts below the shipped package."""
    tilde = "" if build["libc"] == "musl" else f"~{build['libc']}"
    return build["version"] + tilde, "1" + tilde


# A made-up package of another name that owns the program's path, as
# another project's greeter would.
OTHER_CONTROL = """Package: hello
Version: 9.9
Architecture: all
Maintainer: Someone Else <else@example.org>
Description: another program of the same name
 A fixture: it owns /usr/bin/hello.
"""


def check_deb_clash(deb, dpkg_deb, scratch, tally):
    """dpkg refuses our package over another that owns /usr/bin/hello,
    saying why, and takes it once that one is gone: it declares no
    Conflicts or Replaces for packages it does not know."""
    if os.geteuid() != 0 or not shutil.which("dpkg"):
        tally.skip("installing the .deb over another hello", "dpkg --root needs root")
        return
    tree = os.path.join(scratch, "other-deb")
    os.makedirs(os.path.join(tree, "DEBIAN"))
    os.makedirs(os.path.join(tree, "usr", "bin"))
    with open(os.path.join(tree, "DEBIAN", "control"), "w", encoding="utf-8") as f:
        f.write(OTHER_CONTROL)
    with open(os.path.join(tree, "usr", "bin", "hello"), "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\necho other\n")
    other = os.path.join(scratch, "other.deb")
    subprocess.run(
        [dpkg_deb, "--root-owner-group", "--build", tree, other],
        capture_output=True,
        check=True,
    )
    root = os.path.join(scratch, "dpkg-root")
    admin = os.path.join(root, "var", "lib", "dpkg")
    for folder in ("info", "updates", "triggers"):
        os.makedirs(os.path.join(admin, folder))
    for name in ("status", "available"):
        open(os.path.join(admin, name), "w", encoding="utf-8").close()
    dpkg = [
        "dpkg",
        f"--root={root}",
        "--force-architecture",
        "--force-depends",
        "--force-script-chrootless",
        "--force-not-root",
        "--log=/dev/null",
    ]
    steps = [
        subprocess.run([*dpkg, "-i", p], capture_output=True, text=True, check=False)
        for p in (other, deb)
    ]
    if steps[0].returncode != 0 and "not found in PATH" in steps[0].stderr:
        # dpkg installs nothing without the programs it runs (ldconfig,
        # start-stop-daemon), which a reduced PATH may lack.
        lacking = re.findall(r"'([^']+)' not found in PATH", steps[0].stderr)
        tally.skip(
            "installing the .deb over another hello",
            f"dpkg needs {', '.join(lacking)} on PATH, which it lacks",
        )
        return
    problems = []
    if steps[0].returncode != 0:
        problems.append(
            f"the fixture does not install: {steps[0].stderr.strip()[-200:]}"
        )
    elif steps[1].returncode == 0:
        problems.append("dpkg took it over the other package")
    elif (
        "trying to overwrite '/usr/bin/hello', which is also in package hello"
        not in steps[1].stderr
    ):
        problems.append(f"dpkg says {steps[1].stderr.strip()[-300:]}")
    removed = subprocess.run(
        [*dpkg, "-r", "hello"], capture_output=True, text=True, check=False
    )
    again = subprocess.run(
        [*dpkg, "-i", deb], capture_output=True, text=True, check=False
    )
    if removed.returncode != 0 or again.returncode != 0:
        problems.append(f"without the other package: {again.stderr.strip()[-300:]}")
    tally.check(
        f"dpkg refuses {os.path.basename(deb)} over another package's /usr/bin/hello, "
        "and takes it once that one is gone",
        problems,
    )


def check_deb_arch(deb, dpkg_deb, program, tally):
    """dpkg's own view of the .deb's architecture, beside the table's: its
    width and byte order are the program's ELF class and data."""
    tool = tally.tool(
        "the .deb's architecture as dpkg knows it", "dpkg-architecture", "dpkg-dev"
    )
    if not tool:
        return
    arch = subprocess.run(
        [dpkg_deb, "-f", deb, "Architecture"],
        capture_output=True,
        text=True,
        check=True,
    ).stdout.strip()
    said = [
        word
        for query in ("-qDEB_HOST_ARCH_BITS", "-qDEB_HOST_ARCH_ENDIAN")
        for word in subprocess.run(
            [tool, "-a", arch, query], capture_output=True, text=True, check=False
        ).stdout.split()
    ]
    header = platforms.header(program)
    want = [
        header.get("Class", "").replace("ELF", ""),
        "big" if "big endian" in header.get("Data", "") else "little",
    ]
    tally.check(
        f"dpkg-architecture: {arch} is {'-bit '.join(want)}-endian, as the program",
        [] if said == want else [f"dpkg-architecture says {said}"],
    )


def check_deb(deb, job):
    scratch, target, build, notices, tally = (
        job.scratch,
        job.target,
        job.args.described,
        job.notices,
        job.tally,
    )
    # Made under umask 077, and dpkg-deb's own modes must come out.
    modes = ar_modes(deb)
    names = [name for name, _ in modes]
    problems = [
        f"{name} has mode {mode}" for name, mode in modes if mode != "rw-r--r--"
    ]
    if names != ["debian-binary", "control.tar.gz", "data.tar.gz"]:
        problems.append(f"members {names}")
    tally.check(".deb's members are rw-r--r-- whatever the umask", problems)

    dpkg_deb = tally.tool("the .deb's fields and contents", "dpkg-deb", "dpkg")
    if dpkg_deb:
        root = os.path.join(scratch, "deb")
        subprocess.run([dpkg_deb, "-x", deb, root], check=True)
        check_readme(
            os.path.join(root, f"usr/share/doc/{NAME}/README.md"),
            os.path.basename(deb),
            tally,
        )
        program = os.path.join(root, "usr/bin/hello")
        tally.ran("program from the .deb greets", target, program)
        version, _ = identity(build)
        platform = platforms.of(program)
        want = {
            "Package": NAME,
            "Version": version,
            "Section": "utils",
            "Priority": "optional",
            "Architecture": platform.deb
            if platform
            else "(no row in support/platforms.py)",
        }
        problems = []
        for field, value in want.items():
            got = subprocess.run(
                [dpkg_deb, "-f", deb, field], capture_output=True, text=True, check=True
            ).stdout.strip()
            if got != value:
                problems.append(f"{field}: {got!r}, want {value!r}")
        fields = subprocess.run(
            [dpkg_deb, "-f", deb], capture_output=True, text=True, check=True
        ).stdout
        for field in ("Maintainer: ", "Description: "):
            if field not in fields:
                problems.append(f"no '{field}' field")
        if build["static"] and "Depends:" in fields:
            problems.append("a static program should depend on nothing")
        if len(fields.split("Description: ", 1)[-1].splitlines()) < 3:
            problems.append("no extended description")
        # Its source packages in one order on every target.
        using = re.search(r"^Static-Built-Using: (.*)$", fields, re.M)
        names = [u.split(" (")[0] for u in using.group(1).split(", ")] if using else []
        if names != sorted(names):
            problems.append(f"Static-Built-Using not sorted: {using.group(1)}")
        tally.check(
            f".deb control fields: {', '.join(f'{k} {v}' for k, v in want.items())}",
            problems,
        )
        check_deb_arch(deb, dpkg_deb, program, tally)
        if version != build["version"]:
            older = (
                subprocess.run(
                    ["dpkg", "--compare-versions", version, "lt", build["version"]],
                    check=False,
                ).returncode
                == 0
            )
            tally.check(
                f".deb's {version} sorts below the shipped {build['version']}",
                [] if older else ["dpkg says it does not"],
            )
        data = subprocess.run(
            [dpkg_deb, "--fsys-tarfile", deb], capture_output=True, check=True
        ).stdout
        with tarfile.open(fileobj=io.BytesIO(data)) as archive:
            layout = layout_problems(tar_members(archive))
        tally.check(".deb: data in name order, owned by root", layout)
        if tally.tool(
            "Installed-Size as dpkg-gencontrol counts it", "dpkg-gencontrol", "dpkg-dev"
        ):
            field = re.search(r"^Installed-Size: (\d+)$", fields, re.M)
            want_size = gencontrol_size(root, scratch)
            problems = []
            if not field or int(field[1]) != want_size:
                problems.append(f"Installed-Size {field and field[1]}")
            tally.check(
                f".deb's Installed-Size is dpkg-gencontrol's, {want_size}", problems
            )
        want_files = DEB_FILES + [DEB_OVERRIDE]
        want_files += [f"usr/share/doc/{NAME}/notices/{n}" for n in notices]
        found = copies.files_below(root)
        tally.check(
            ".deb holds " + ", ".join(want_files),
            [] if found == sorted(want_files) else [f"it holds {found}"],
        )

    if dpkg_deb:
        check_deb_clash(deb, dpkg_deb, scratch, tally)

    lintian = tally.tool("lintian", "lintian", "lintian")
    if lintian:
        proc = subprocess.run(
            [lintian, "--display-info", deb],
            capture_output=True,
            text=True,
            check=False,
        )
        for line in proc.stdout.splitlines():
            print(f"     lintian: {line}")
        bad = [
            line
            for line in proc.stdout.splitlines()
            if line.startswith(("E:", "W:")) or "unused-override" in line
        ]
        if proc.returncode != 0 and not bad:
            bad = [f"lintian exit {proc.returncode}: {proc.stderr.strip()[-300:]}"]
        tally.check("lintian: no error, warning or unused override", bad)


RPM_DOCS = f"/usr/share/doc/{NAME}"
RPM_LICENCE = f"/usr/share/licenses/{NAME}/LICENSE"
RPM_FILES = [
    "/usr/bin/hello",
    RPM_DOCS,
    f"{RPM_DOCS}/README.md",
    f"{RPM_DOCS}/changelog.gz",
    f"{RPM_DOCS}/copyright",
    f"{RPM_DOCS}/notices",
    f"/usr/share/licenses/{NAME}",
    RPM_LICENCE,
    "/usr/share/man/man1/hello.1.gz",
]
SPDX_IDS = "/usr/share/nodejs/spdx-license-ids/index.json"


def spdx_problems(expression):
    """What in a licence expression the SPDX licence list lacks."""
    with open(SPDX_IDS, encoding="utf-8") as f:
        known = set(json.load(f))
    words = re.findall(r"[^\s()]+", expression)
    ids = [
        w
        for i, w in enumerate(words)
        if w not in ("AND", "OR", "WITH") and (i == 0 or words[i - 1] != "WITH")
    ]
    return [
        f"{w} is not an SPDX licence"
        for w in ids
        if w not in known and not w.startswith("LicenseRef-")
    ]


def rpm_query(rpm, *args):
    return subprocess.run([rpm, *args], capture_output=True, text=True, check=False)


def check_rpm(package, job):
    scratch, target, notices, args, tally = (
        job.scratch,
        job.target,
        job.notices,
        job.args,
        job.tally,
    )
    rpm = tally.tool("the .rpm", "rpm", "rpm")
    if not rpm:
        return
    base = os.path.basename(package)
    info = rpm_query(rpm, "-qp", "--qf", "%{LICENSE}\n%{DESCRIPTION}", package).stdout
    licence, _, description = info.partition("\n")
    with open(os.path.join(args.build_dir, "notices.json"), encoding="utf-8") as f:
        want = json.load(f)["licence"]
    changelog = rpm_query(rpm, "-qp", "--changelog", package).stdout
    header = rpm_query(
        rpm, "-qp", "--qf", "%{GROUP}\n%{PREFIXES}\n", package
    ).stdout.split("\n")
    wrong = []
    if header[0] != "Unspecified":
        wrong.append(f"Group {header[0]!r}")
    if header[1] != "(none)":
        wrong.append(f"relocatable at {header[1]}")
    if "Debian package" in changelog:
        wrong.append("the changelog speaks of a Debian package")
    tally.check(
        f"{base}: no deprecated Group, not relocatable, a changelog not of Debian's",
        wrong,
    )
    # Each library with a notice is declared bundled, at its own version,
    # read back by rpm itself.
    bundled = sorted(
        line.strip()
        for line in rpm_query(rpm, "-qp", "--provides", package).stdout.splitlines()
        if line.startswith("bundled(")
    )
    want_bundled = BUNDLED.get(args.described["libc"], [])
    tally.check(
        f"{base}: provides {', '.join(want_bundled) or 'nothing bundled'}",
        [] if bundled == want_bundled else [f"provides {bundled}"],
    )
    # Its name, version and architecture, as rpm reads them.
    _, release = identity(args.described)
    platform = platforms.of(args.program)
    stated = f"{NAME} {args.described['version']} {release} {platform.rpm if platform else '?'}"
    got = rpm_query(
        rpm, "-qp", "--qf", "%{NAME} %{VERSION} %{RELEASE} %{ARCH}", package
    ).stdout
    problems = [] if got == stated else [f"it says {got!r}"]
    if release != "1":
        # rpm's own ordering: below the shipped package of the same version.
        compared = rpm_query(
            rpm, "--eval", f'%{{lua: print(rpm.vercmp("{release}", "1"))}}'
        )
        if compared.stdout.strip() != "-1":
            problems.append(
                f"rpm sorts release {release} {compared.stdout.strip()} against 1"
            )
    tally.check(f"{base}: {stated}", problems)
    # The licence, the copyright and every notice stay under --excludedocs.
    licensed = sorted(rpm_query(rpm, "-qpL", package).stdout.split())
    want_licensed = sorted(
        [RPM_LICENCE, f"{RPM_DOCS}/copyright"]
        + [f"{RPM_DOCS}/notices/{n}" for n in notices]
    )
    tally.check(
        f"{base}: the licence, copyright and notices are %license files",
        [] if licensed == want_licensed else [f"rpm -qpL lists {licensed}"],
    )
    wrong = []
    if licence != want:
        wrong.append(f"License {licence!r}, want {want!r}")
    if f"'{GREETING[:-1].decode()}' and a line feed" not in " ".join(
        description.split()
    ):
        wrong.append(f"description {description[:60]!r}")
    if not changelog.startswith("* "):
        wrong.append("no changelog")
    tally.check(
        f"{base}: the link map's licence, a real description, a changelog", wrong
    )
    if os.path.exists(SPDX_IDS):
        tally.check(
            f"{base}: its licence expression uses SPDX licences", spdx_problems(licence)
        )
    else:
        tally.skip(
            "the SPDX licence list", "not found (apt-get install node-spdx-license-ids)"
        )
    listed = rpm_query(rpm, "-qpl", package).stdout.split()
    want_files = RPM_FILES + [f"{RPM_DOCS}/notices/{n}" for n in notices]
    tally.check(
        f"{base} holds exactly its files, and no standard folder",
        ([] if sorted(listed) == sorted(want_files) else [f"it holds {listed}"]),
    )

    rpmlint = tally.tool("rpmlint", "rpmlint", "rpmlint")
    if rpmlint:
        proc = subprocess.run(
            [rpmlint, "-c", args.rpmlint_config, package],
            capture_output=True,
            text=True,
            check=False,
        )
        said = [
            line for line in proc.stdout.splitlines() if re.search(r": [EW]: ", line)
        ]
        for line in said:
            print(f"     rpmlint: {line}")
        tally.check("rpmlint: no message beyond those its filter file explains", said)

    if os.geteuid() != 0:
        tally.skip(
            "installing the .rpm", "rpm installs into a scratch root only as root"
        )
        return
    root = os.path.join(scratch, "rpm-root")
    db = ["--root", root, "--dbpath", "/rpmdb"]
    installed = rpm_query(rpm, *db, "-i", "--nodeps", "--ignorearch", package)
    program = os.path.join(root, "usr/bin/hello")
    problems = [] if installed.returncode == 0 else [installed.stderr.strip()[-300:]]
    if not problems:
        if target.no_runner:
            tally.skip("the program the .rpm installs greets", target.no_runner)
        else:
            problems += target.plain_run(program)
        # The scratch root holds no other package: a dynamic program's
        # libraries are missing there by design, so only its files are
        # verified; a static one needs nothing, and that is verified too.
        verify = [*db, "-V", NAME]
        if not args.described["static"]:
            verify.insert(-1, "--nodeps")
        verified = rpm_query(rpm, *verify)
        if verified.returncode != 0 or verified.stdout:
            problems.append(f"rpm -V: {verified.stdout.strip()[-300:]}")
        erased = rpm_query(rpm, *db, "-e", NAME)
        if erased.returncode != 0:
            problems.append(f"rpm -e: {erased.stderr.strip()}")
        problems += [
            f"{p} left after rpm -e"
            for p in ("usr/bin/hello", RPM_DOCS[1:])
            if os.path.exists(os.path.join(root, p))
        ]
    tally.check(
        f"{base} installs into a scratch root, greets, verifies and erases", problems
    )
    # As dnf's nodocs installs it, in container images: the texts whose
    # terms the program is under stay.
    bare = os.path.join(scratch, "rpm-nodocs")
    installed = rpm_query(
        rpm,
        "--root",
        bare,
        "--dbpath",
        "/rpmdb",
        "-i",
        "--nodeps",
        "--ignorearch",
        "--excludedocs",
        package,
    )
    kept = [
        p
        for p in ["/usr/bin/hello", *want_licensed]
        if not os.path.isfile(os.path.join(bare, p[1:]))
    ]
    problems = [installed.stderr.strip()[-300:]] if installed.returncode else []
    problems += [f"{p} dropped" for p in kept]
    if os.path.exists(os.path.join(bare, RPM_DOCS[1:], "README.md")):
        problems.append("README.md kept: not a documentation file")
    tally.check(
        f"{base} with --excludedocs keeps the program, licence, copyright, notices",
        problems,
    )
    check_rpm_clash(rpm, package, scratch, tally)


OTHER_SPEC = """Name: hello
Version: 9.9
Release: 1
Summary: another program of the same name
License: MIT
BuildArch: noarch
%description
A fixture: it owns /usr/bin/hello.
%install
mkdir -p %{buildroot}/usr/bin
echo other >%{buildroot}/usr/bin/hello
%files
/usr/bin/hello
"""


def check_rpm_clash(rpm, package, scratch, tally):
    """rpm refuses our package over a made-up one of another name that owns
    /usr/bin/hello, saying why: it declares no Conflicts or Obsoletes."""
    rpmbuild = shutil.which("rpmbuild")
    if not rpmbuild:
        tally.skip("installing the .rpm over another hello", "rpmbuild not found")
        return
    top = os.path.join(scratch, "other-rpm")
    os.makedirs(os.path.join(top, "home"))
    spec = os.path.join(top, "other.spec")
    with open(spec, "w", encoding="utf-8") as f:
        f.write(OTHER_SPEC)
    subprocess.run(
        [rpmbuild, "-bb", "--define", f"_topdir {top}", spec],
        capture_output=True,
        check=True,
        env=dict(os.environ, HOME=os.path.join(top, "home")),
    )
    other = glob.glob(os.path.join(top, "RPMS", "noarch", "*.rpm"))[0]
    db = ["--root", os.path.join(scratch, "rpm-clash"), "--dbpath", "/rpmdb"]
    first = rpm_query(rpm, *db, "-i", other)
    second = rpm_query(rpm, *db, "-i", "--nodeps", "--ignorearch", package)
    problems = []
    if first.returncode != 0:
        problems.append(f"the fixture does not install: {first.stderr.strip()[-200:]}")
    elif second.returncode == 0:
        problems.append("rpm took it over the other package")
    elif not re.search(
        r"file /usr/bin/hello from install of \S+ conflicts with file from "
        r"package hello-9\.9-1",
        second.stderr,
    ):
        problems.append(f"rpm says {second.stderr.strip()[-300:]}")
    tally.check(
        f"rpm refuses {os.path.basename(package)} over another package's "
        "/usr/bin/hello",
        problems,
    )


def check_zip(package, job):
    root, target, notices, tally = job.root(package), job.target, job.notices, job.tally
    dos = job.args.described["system"] == "DOS"
    with zipfile.ZipFile(package) as archive:
        archive.extractall(root)
        top = one_folder(
            archive.namelist(),
            os.path.basename(package),
            (
                DOS_FILES + [f"NOTICES/{n.upper()}" for n in notices]
                if dos
                else ZIP_FILES + [f"notices/{n}" for n in notices]
            ),
            tally,
        )
        infos = archive.infolist()
        tally.check(
            f"{os.path.basename(package)}: members in name order, nothing of the builder's",
            [
                *layout_problems(
                    [
                        (i.filename, i.is_dir(), 0, 0, i.external_attr >> 16 & 0o7777)
                        for i in infos
                    ]
                ),
                *(
                    f"{i.filename} has extra fields {i.extra!r} (owner, times)"
                    for i in infos
                    if i.extra
                ),
            ],
        )
    if dos:
        check_dos_folder(os.path.join(root, top), top, os.path.basename(package), job)
        return
    check_readme(
        os.path.join(root, top, "README.txt"), os.path.basename(package), tally
    )
    check_windows_texts(os.path.join(root, top), os.path.basename(package), tally)
    exe = os.path.join(root, top, "hello.exe")
    if not os.path.isfile(exe):
        return
    image = pe.PE.read(exe)
    size = os.path.getsize(exe)
    print(f"     hello.exe: {size} bytes")
    problems = []
    if image.symbol_count:
        problems.append(f"{image.symbol_count} symbols left")
    if not size <= MAX_EXE_BYTES:
        problems.append(f"{size} bytes")
    if not image.version_info():
        problems.append("lost its version resource")
    tally.check(f"hello.exe is stripped and at most {MAX_EXE_BYTES} bytes", problems)
    tally.ran("program from the .zip greets", target, exe)


def check_dos_folder(folder, top, package, job):
    """What DOS reads: every name 8.3 and in capitals, the folder's too;
    every text in CR LF; and the program the one the build made."""
    names = [top] + [
        part for name in copies.files_below(folder) for part in name.split("/")
    ]
    odd = sorted(
        {
            n
            for n in names
            if not re.fullmatch(r"[A-Z0-9_-]{1,8}(\.[A-Z0-9_-]{1,3})?", n)
        }
    )
    job.tally.check(
        f"{package}: every name 8.3, in capitals", [f"names {odd}"] if odd else []
    )
    bare = []
    for name in copies.files_below(folder):
        if name.endswith(".TXT"):
            with open(os.path.join(folder, name), "rb") as f:
                if re.search(rb"(?<!\r)\n", f.read()):
                    bare.append(name)
    job.tally.check(
        f"{package}: every text in CR LF", [f"bare LF in {bare}"] if bare else []
    )
    with open(os.path.join(folder, "HELLO.COM"), "rb") as a, open(
        job.target.program, "rb"
    ) as b:
        same = a.read() == b.read()
    job.tally.check(
        f"{package}: HELLO.COM is the program built",
        [] if same else ["HELLO.COM differs from the build's program"],
    )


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
            for named in re.findall(
                r"\bsee\s+(copyright|[\w.\\/-]*\.[a-z]{2,4})\b", text
            ):
                if not os.path.exists(
                    os.path.normpath(os.path.join(top, named.replace("\\", "/")))
                ):
                    problems.append(
                        f"{rel} sends the reader to {named}, which the zip lacks"
                    )
            for named in re.findall(
                r"\b([\w\\/-]+\.txt)(?:, beside this file| names them)", text
            ):
                if not os.path.exists(os.path.join(top, named.replace("\\", "/"))):
                    problems.append(f"{rel} names {named}, which the zip lacks")
    readme = os.path.join(folder, "README.txt")
    if os.path.isfile(readme):
        with open(readme, encoding="utf-8") as f:
            lines = f.read().splitlines()
        problems += [
            f"README.txt: the line under {above!r} is {len(line)} long"
            for above, line in zip(lines, lines[1:])
            if re.fullmatch(r"=+|-+", line) and len(line) != len(above)
        ]
        with open(readme, encoding="utf-8") as f:
            text = f.read()
        problems += [
            f"README.txt speaks of {w}"
            for w in ("apt ", "rpm ", "cmake", "BUILDING.md", "HACKING.md", "bench/")
            if w in text
        ]
        problems += (
            []
            if "hello.exe 2>greeting.txt" in text
            else ["README.txt: no way to save it"]
        )
    tally.check(
        f"{package}: every text has CRLF line ends and names only what the zip holds",
        problems,
    )


def check_tar(package, job):
    root, target, notices, tally = job.root(package), job.target, job.notices, job.tally
    with tarfile.open(package) as archive:
        safe = {"filter": "data"} if hasattr(tarfile, "data_filter") else {}
        archive.extractall(root, **safe)
        names = [m.name + ("/" if m.isdir() else "") for m in archive.getmembers()]
        tally.check(
            f"{os.path.basename(package)}: members in name order, owned by root",
            layout_problems(tar_members(archive)),
        )
    if target.program.endswith(".wasm"):
        check_wasi_tar(package, root, names, target, notices, tally)
        return
    top = one_folder(
        names,
        os.path.basename(package),
        TAR_FILES + [f"share/doc/hello/notices/{n}" for n in notices],
        tally,
    )
    check_readme(
        os.path.join(root, top, "share/doc/hello/README.md"),
        os.path.basename(package),
        tally,
    )
    program = os.path.join(root, top, "bin", "hello")
    tally.ran("program from the .tar.gz greets", target, program)
    check_prefix_copy(job.args, root, top, os.path.basename(package), tally)
    if elf.is_elf(program):
        platform = platforms.of(program)
        want = (
            f"-Linux-{platform.tar}" if platform else "(no row in support/platforms.py)"
        )
        tally.check(
            f"{os.path.basename(package)} is named for its program's processor: {want}",
            []
            if f"{want}." in os.path.basename(package)
            or f"{want}-" in os.path.basename(package)
            else ["it is not"],
        )


def check_pacman(package, job):
    """An Arch package: pacman's own reading of its name, version and
    architecture (the table's), its licence, its files laid out as a
    package's must be, and its program greets."""
    root, target, tally, args = job.root(package), job.target, job.tally, job.args
    base = os.path.basename(package)
    if not tally.tool(f"{base}'s contents", "zstd", "zstd"):
        return
    data = subprocess.run(
        ["zstd", "-d", "-c", "-q", package], capture_output=True, check=True
    ).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        members = tar_members(archive)
        info = archive.extractfile(".PKGINFO").read().decode()
        safe = {"filter": "data"} if hasattr(tarfile, "data_filter") else {}
        archive.extractall(root, **safe)
    # makepkg puts its own three first, then the files in name order.
    meta = [m for m in members if m[0].startswith(".")]
    tally.check(
        f"{base}: .BUILDINFO, .MTREE and .PKGINFO first, then the files in name "
        "order, owned by root",
        ([] if [m[0] for m in members[:3]] == [".BUILDINFO", ".MTREE", ".PKGINFO"]
         and len(meta) == 3 else [f"members {[m[0] for m in members[:4]]}"])
        + layout_problems([m for m in members if not m[0].startswith(".")]),
    )  # fmt: skip
    fields = {}
    for line in info.splitlines():
        key, sep, value = line.partition(" = ")
        if sep and not key.startswith("#"):
            fields.setdefault(key, []).append(value)
    with open(os.path.join(args.build_dir, "notices.json"), encoding="utf-8") as f:
        licence = json.load(f)["licence"]
    program = os.path.join(root, "usr", "bin", "hello")
    platform = platforms.of(program) if elf.is_elf(program) else None
    version = identity(args.described)[0]
    want = {
        "pkgname": [NAME],
        "pkgver": [f"{version}-1"],
        "arch": [platform.pacman if platform else "(no row in support/platforms.py)"],
        "license": [licence],
        "builddate": [str(args.described["source_date_epoch"])],
    }
    tally.check(
        f"{base}: .PKGINFO says {', '.join(f'{k} {v[0]}' for k, v in want.items())}",
        [f"{k}: {fields.get(k)}" for k, v in want.items() if fields.get(k) != v],
    )
    pacman = tally.tool(f"{base} read by pacman", "pacman", "pacman-package-manager")
    if pacman:
        db = os.path.join(job.scratch, "pacman-db")
        os.makedirs(db, exist_ok=True)
        said = subprocess.run(
            [pacman, "--dbpath", db, "-Qip", package],
            capture_output=True, text=True, check=False,
        ).stdout  # fmt: skip
        read = dict(re.findall(r"^(Name|Version|Architecture)\s*: (.*)$", said, re.M))
        tally.check(
            f"pacman -Qip reads {base}: {NAME} {version}-1 {want['arch'][0]}",
            []
            if read == {"Name": NAME, "Version": f"{version}-1",
                        "Architecture": want["arch"][0]}
            else [f"read {read}"],
        )  # fmt: skip
    licences = os.path.join(root, "usr", "share", "licenses", NAME, "LICENSE")
    tally.check(
        f"{base}: the licence in /usr/share/licenses/{NAME}/, as Arch keeps it",
        [] if os.path.isfile(licences) else ["no such file"],
    )
    check_readme(os.path.join(root, f"usr/share/doc/{NAME}/README.md"), base, tally)
    tally.ran(f"program from {base} greets", target, program)


def msi_table(msiinfo, package, table):
    """[{column: value}] of one of the installer's tables, as msiinfo
    exports it."""
    lines = subprocess.run(
        [msiinfo, "export", package, table], capture_output=True, text=True, check=True
    ).stdout.splitlines()
    return [dict(zip(lines[0].split("\t"), row.split("\t"))) for row in lines[3:]]


def check_msi(package, job):
    """A Windows installer, read back by msitools: what Apps & Features
    shows, its summary information dated the build's time, the zip's
    files under Program Files (32- or 64-bit, as the program is); then
    installed by wine's msiexec into the build's prefix, its program
    greets, and msiexec /x takes every file and the entry away again."""
    args, tally = job.args, job.tally
    base = os.path.basename(package)
    msiinfo = tally.tool(f"{base}'s tables", "msiinfo", "msitools")
    msiextract = tally.tool(f"{base}'s files", "msiextract", "msitools")
    if not msiinfo or not msiextract:
        return
    about = args.described
    wide = about["windows"] == "x64"
    props = {r["Property"]: r["Value"] for r in msi_table(msiinfo, package, "Property")}
    want = {"ProductName": "hello", "ProductVersion": about["version"],
            "Manufacturer": about["vendor"]}  # fmt: skip
    problems = [f"{k}: {props.get(k)!r}" for k, v in want.items() if props.get(k) != v]
    problems += [f"no {k}" for k in ("ProductCode", "UpgradeCode") if k not in props]
    tally.check(
        f"{base}: Apps & Features names hello {about['version']} by {about['vendor']}",
        problems,
    )
    summary = subprocess.run(
        [msiinfo, "suminfo", package], capture_output=True, text=True, check=True
    ).stdout
    info = dict(re.findall(r"^([^:]+): (.*)$", summary, re.M))
    when = time.strftime(
        "%a %b %e %H:%M:%S %Y", time.localtime(int(about["source_date_epoch"]))
    )
    platform = "x64;1033" if wide else "Intel;1033"
    tally.check(
        f"{base}: summary information for {platform}, created and saved at the "
        "build's time, its revision a code",
        [f"{k}: {info.get(k)!r}" for k, v in (("Template", platform), ("Created", when),
                                              ("Last saved", when)) if info.get(k) != v]
        + ([] if re.fullmatch(r"\{[0-9A-F-]{36}\}", info.get("Revision number (UUID)", ""))
           else [f"revision {info.get('Revision number (UUID)')!r}"]),
    )  # fmt: skip
    root = job.root(package)
    os.makedirs(root)
    subprocess.run([msiextract, "-C", root, package], capture_output=True, check=True)
    # msiextract names ProgramFilesFolder, and no other system folder.
    folder = "Program Files/hello" if not wide else "hello"
    zipped = os.path.join(job.scratch, base[: -len(".msi")] + ".zip.d")
    top = glob.glob(os.path.join(zipped, "*"))
    held = files_below(root)
    problems = []
    if len(top) != 1:
        problems.append(f"no zip beside it to compare with ({zipped})")
    else:
        zip_files = files_below(top[0])
        if held != [f"{folder}/{n}" for n in zip_files]:
            problems.append(f"holds {held}, the zip {zip_files}")
        for name in zip_files:
            with open(os.path.join(top[0], name), "rb") as a, open(
                os.path.join(root, folder, name), "rb"
            ) as b:
                if a.read() != b.read():
                    problems.append(f"{name} is not the zip's")
    directories = {r["Directory"]: r for r in msi_table(msiinfo, package, "Directory")}
    programs = "ProgramFiles64Folder" if wide else "ProgramFilesFolder"
    if directories.get("INSTALLDIR", {}).get("Directory_Parent") != programs:
        problems.append(f"not installed below {programs}")
    tally.check(
        f"{base} holds the zip's files, byte for byte, below {programs}", problems
    )
    check_msi_install(package, job, props, wide)


def files_below(top):
    """Every file below top, by its path from there, sorted."""
    return sorted(
        os.path.relpath(os.path.join(t, n), top)
        for t, _, names in os.walk(top)
        for n in names
    )


def check_msi_install(package, job, props, wide):
    target, tally = job.target, job.tally
    base = os.path.basename(package)
    if target.no_runner or not target.is_wine:
        tally.skip(f"installing {base}", target.no_runner or "no wine to run msiexec")
        return
    quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
             "stderr": subprocess.DEVNULL, "env": target.env(), "timeout": 300,
             "check": False}  # fmt: skip
    drive = os.path.join(target.env()["WINEPREFIX"], "drive_c")
    code = props.get("ProductCode", "")
    key = rf"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\{code}"

    def entry():
        said = subprocess.run(
            [*target.emulator, "reg", "query", key], capture_output=True, text=True,
            stdin=subprocess.DEVNULL, env=target.env(), timeout=120, check=False,
        ).stdout  # fmt: skip
        return dict(re.findall(r"^[ \t]+(\w+)[ \t]+REG_\w+[ \t]*(.*?)\s*$", said, re.M))

    def installed():
        return sorted(glob.glob(os.path.join(drive, "Program Files*", "hello", "**"),
                                recursive=True))  # fmt: skip

    done = subprocess.run([*target.emulator, "msiexec", "/i", package, "/qn"], **quiet)
    programs = [p for p in installed() if p.endswith(os.sep + "hello.exe")]
    # A 32-bit program goes where a 64-bit Windows keeps them, if it is one.
    x86 = os.path.join(drive, "Program Files (x86)")
    where = x86 if not wide and os.path.isdir(x86) else None
    where = os.path.join(where or os.path.join(drive, "Program Files"), "hello")
    shown = entry()
    problems = [] if done.returncode == 0 else [f"msiexec /i: {done.returncode}"]
    if programs != [os.path.join(where, "hello.exe")]:
        problems.append(f"installed {installed()}, not {where}")
    want = {"DisplayName": "hello", "DisplayVersion": props.get("ProductVersion"),
            "Publisher": props.get("Manufacturer")}  # fmt: skip
    problems += [f"{k}: {shown.get(k)!r}" for k, v in want.items() if shown.get(k) != v]
    tally.check(
        f"wine's msiexec /i /qn installs {base} into "
        f"{os.path.relpath(where, drive)}, listed in Apps & Features",
        problems,
    )
    if len(programs) == 1:
        tally.check(
            f"the hello.exe {base} installs greets", target.plain_run(programs[0])
        )
    removed = subprocess.run(
        [*target.emulator, "msiexec", "/x", package, "/qn"], **quiet
    )
    tally.check(
        f"msiexec /x removes every file of {base} and its Apps & Features entry",
        ([] if removed.returncode == 0 else [f"msiexec /x: {removed.returncode}"])
        + [f"left {os.path.relpath(p, drive)}" for p in installed()]
        + ([f"entry {entry()}"] if entry() else []),
    )


def check_prefix_copy(args, root, top, base, tally):
    """README.md's copy into /usr/local and its removal, run on a prefix
    that holds other files: the copy installs the program, and the removal
    leaves the prefix as it was."""
    with open(
        os.path.join(args.described["source_dir"], "README.md"), encoding="utf-8"
    ) as f:
        lines = f.read().splitlines()
    copy = [ln for ln in lines if ln.startswith("sudo cp -r hello-<version>-")]
    remove = [ln for ln in lines if ln.startswith("sudo rm -r /usr/local/")]
    if len(copy) != 1 or len(remove) != 1:
        tally.check(
            "README.md copies a .tar.gz into /usr/local and removes it",
            [f"{len(copy)} copy and {len(remove)} removal commands"],
        )
        return
    prefix = os.path.join(root, "usr-local")
    for kept in ("bin/other", "share/man/man1/other.1.gz", "share/doc/other/README"):
        os.makedirs(os.path.dirname(os.path.join(prefix, kept)), exist_ok=True)
        with open(os.path.join(prefix, kept), "w", encoding="utf-8") as f:
            f.write("not ours\n")

    def tree():
        return sorted(
            os.path.relpath(os.path.join(d, n), prefix)
            for d, dirs, files in os.walk(prefix)
            for n in dirs + files
        )

    before = tree()

    def run(line):
        line = re.sub(r"hello-<version>-Linux-[\w.-]+", top.rstrip("/"), line)
        command = line.removeprefix("sudo ").replace("/usr/local", prefix)
        return subprocess.run(
            ["bash", "-c", command],
            cwd=root,
            capture_output=True,
            text=True,
            check=False,
        )

    problems = []
    copied = run(copy[0])
    if copied.returncode or not os.path.isfile(os.path.join(prefix, "bin", "hello")):
        problems.append(f"the copy: {copied.stderr.strip() or 'no bin/hello'}")
    removed = run(remove[0])
    if removed.returncode:
        problems.append(f"the removal: {removed.stderr.strip()}")
    left = sorted(set(tree()) - set(before))
    if left:
        problems.append(f"left behind: {', '.join(left)}")
    if set(before) - set(tree()):
        problems.append(f"removed: {', '.join(sorted(set(before) - set(tree())))}")
    tally.check(f"{base}: README.md's copy into a prefix, and its removal", problems)


def check_wasi_tar(package, root, names, target, notices, tally):
    base = os.path.basename(package)
    top = one_folder(names, base, WASI_FILES + [f"notices/{n}" for n in notices], tally)
    folder = os.path.join(root, top)
    module = os.path.join(folder, "hello.wasm")
    tally.ran("hello.wasm from the .tar.gz greets", target, module)
    with open(module, "rb") as f:
        data = f.read()
    # Custom sections (id 0) that name things: the symbol names and the
    # producers that a strip removes.
    named = [n for n in (b"\x04name", b"\x09producers") if n in data]
    problems = [f"{len(data)} bytes"] if len(data) > MAX_WASM_BYTES else []
    problems += [f"holds a {n[1:].decode()} section" for n in named]
    print(f"     hello.wasm: {len(data)} bytes")
    tally.check(f"hello.wasm is stripped and at most {MAX_WASM_BYTES} bytes", problems)
    with open(os.path.join(folder, "README.txt"), encoding="utf-8") as f:
        text = f.read()
    tally.check(
        f"{base}: its README tells how to run the module with a WASI runtime",
        [
            f"no {w!r}"
            for w in ("wasmtime hello.wasm", "node:wasi", "notices/README")
            if w not in text
        ],
    )
    check_node_command(text, folder, base, tally)


def check_web(package, job):
    """The web page's zip: one folder with the page, its script, the module
    byte for byte as the WASI archive holds it, its README, the licence and
    notices, and the runtime's modules, each one the installed runtime's,
    with its licences. tests/web.py opens the page in a browser."""
    root, notices, tally = job.root(package), job.notices, job.tally
    base = os.path.basename(package)
    shim = job.args.described["browser_wasi_shim"]
    modules = sorted(
        n for n in os.listdir(os.path.join(shim, "dist")) if n.endswith(".js")
    )
    with zipfile.ZipFile(package) as archive:
        archive.extractall(root)
        infos = archive.infolist()
        top = one_folder(
            archive.namelist(),
            base,
            WEB_FILES
            + [f"notices/{n}" for n in notices]
            + [f"browser_wasi_shim/{n}" for n in modules + SHIM_TEXTS],
            tally,
        )
    tally.check(
        f"{base}: members in name order, nothing of the builder's",
        layout_problems(
            [
                (i.filename, i.is_dir(), 0, 0, i.external_attr >> 16 & 0o7777)
                for i in infos
            ]
        ),
    )
    folder = os.path.join(root, top)
    problems = []
    for name in modules:
        with open(os.path.join(folder, "browser_wasi_shim", name), "rb") as a, open(
            os.path.join(shim, "dist", name), "rb"
        ) as b:
            if a.read() != b.read():
                problems.append(f"browser_wasi_shim/{name} is not the installed one")
    tarred = glob.glob(
        os.path.join(job.scratch, "*-wasm32-wasi.tar.gz.d", "*", "hello.wasm")
    )
    with open(os.path.join(folder, "hello.wasm"), "rb") as f:
        module = f.read()
    if not tarred:
        problems.append("no WASI archive made beside it to compare hello.wasm with")
    else:
        with open(tarred[0], "rb") as f:
            if f.read() != module:
                problems.append("hello.wasm is not the WASI archive's")
    tally.check(
        f"{base}: hello.wasm is the WASI archive's, the runtime the installed one",
        problems,
    )
    with open(os.path.join(folder, "README.txt"), encoding="utf-8") as f:
        text = f.read()
    tally.check(
        f"{base}: its README tells how to open the page, and why not as a file",
        [
            f"no {w!r}"
            for w in ("http.server", "file:", "MIT OR Apache-2.0")
            if w not in text
        ],
    )


def check_node_command(text, folder, base, tally):
    """The README's node command, run where the module lies by a node
    without Node 20's WASI.getImportObject, as Debian 12's Node 18 is."""
    node = shutil.which("node")
    found = re.search(r"^ +(node .*?\)\)\)\")$", text, re.S | re.M)
    if not found:
        tally.check(f"{base}: its README runs the module with node", ["no command"])
        return
    if not node:
        tally.skip(f"{base}: its README's node command", "node not found")
        return
    preload = os.path.join(folder, "..", "no-get-import-object.js")
    with open(preload, "w", encoding="utf-8") as f:
        f.write("delete require('node:wasi').WASI.prototype.getImportObject;\n")
    command = found.group(1).replace(
        "node ", f"node --require {shlex.quote(os.path.abspath(preload))} ", 1
    )
    proc = subprocess.run(
        ["bash", "-c", command],
        cwd=folder,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        timeout=60,
        check=False,
    )
    tally.check(
        f"{base}: its README's node command greets without getImportObject",
        []
        if (proc.returncode, proc.stdout, proc.stderr) == (0, b"", GREETING)
        else [
            f"status {proc.returncode}, out {proc.stdout!r}, err {proc.stderr[-300:]!r}"
        ],
    )


# How the README names each package, with its placeholders.
README_NAMES = {
    "deb": "`hello-greeter_<version>_<arch>.deb`",
    "rpm": "`hello-greeter-<version>-1.<arch>.rpm`",
    "tar.gz": "`hello-<version>-<name>.tar.gz`",
    "pacman": "`pacman/<arch>/hello-greeter-<version>-1-<arch>.pkg.tar.zst`",
}


def check_install_names(args, made, tally):
    """What the README tells a user of this build's packages, held to the
    names they were made with and to support/platforms.py's row: its
    table's row for the architecture, and its file-name patterns."""
    if not elf.is_elf(args.program) or args.described["flavour"]:
        return  # not a Linux build a release ships under these names
    platform = platforms.of(args.program)
    if platform is None:
        return  # check_kinds says so
    source = args.described["source_dir"]
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    archive = f"Linux-{platform.tar}"
    names = (platform.deb, platform.rpm, platform.pacman, archive, platform.oci)
    want = [f"`{n}`" if n else "" for n in names] + [platform.cpu]
    rows = [
        [cell.strip() for cell in line.strip().strip("|").split("|")][1:]
        for line in readme.splitlines()
        if line.startswith("|") and f"`{archive}`" in line
    ]
    tally.check(
        f"README.md's row for {archive}: {want}",
        [] if rows == [want] else [f"rows {rows}"],
    )
    text = " ".join(readme.split())
    fill = {
        "deb": {"<version>": args.described["version"], "<arch>": platform.deb or ""},
        "rpm": {"<version>": args.described["version"], "<arch>": platform.rpm or ""},
        "tar.gz": {"<version>": args.described["version"], "<name>": archive},
        "pacman": {
            "<version>": args.described["version"],
            "<arch>": platform.pacman or "",
        },
    }
    problems = []
    for kind, path in made:
        pattern = README_NAMES.get(kind)
        if pattern is None:
            continue
        if pattern not in text:
            problems.append(f"README.md no longer names its {kind} {pattern}")
            continue
        name = pattern.strip("`")
        for key, value in fill[kind].items():
            name = name.replace(key, value)
        if not path.endswith(os.sep + name):
            problems.append(f"made {path}, README.md says {name}")
    tally.check("each package is named as README.md says", problems)


def as_another_user(folder, build):
    """The command prefix and Python that make packages as nobody, who owns
    folder, when the tests run as root; else none: then the builder is
    not root, and the packages' owners show it. Staging rewrites the
    build's install manifests, which nobody is given meanwhile (handed
    back by hand_back)."""
    setpriv, python = shutil.which("setpriv"), "/usr/bin/python3"
    if os.geteuid() != 0 or not setpriv or not os.access(python, os.X_OK):
        return [], sys.executable, "as the same user", []
    nobody = pwd.getpwnam("nobody")
    prefix = [
        setpriv,
        f"--reuid={nobody.pw_uid}",
        f"--regid={nobody.pw_gid}",
        "--clear-groups",
    ]
    reach = subprocess.run(
        [*prefix, "test", "-r", os.path.join(build, "hello-build.json")], check=False
    )
    if reach.returncode != 0:
        return (
            None,
            None,
            "nobody cannot read the build folder (a folder above is closed)",
            [],
        )
    os.chown(folder, nobody.pw_uid, nobody.pw_gid)
    parent = os.path.dirname(folder)
    os.chmod(parent, os.stat(parent).st_mode | 0o111)  # for nobody to pass
    lent = []
    # Staging installs by component, each with its own manifest; a whole
    # install's (install_manifest.txt) is another test's.
    for manifest in glob.glob(os.path.join(build, "install_manifest_*.txt")):
        before = os.stat(manifest)
        lent.append((manifest, before.st_uid, before.st_gid))
        os.chown(manifest, nobody.pw_uid, nobody.pw_gid)
    return prefix, python, "as nobody", lent


def hand_back(lent):
    for path, uid, gid in lent:
        try:
            os.chown(path, uid, gid)
        except FileNotFoundError:
            pass  # gone meanwhile: nothing to hand back


def check_made_again(args, made, scratch, tally):
    """The same build's packages made again, two days later by the clock,
    with no SOURCE_DATE_EPOCH in the environment and (under root) as
    another user, are the same bytes: their times are the build's own, and
    no file is the builder's."""
    faketime = tally.tool("packages made again on another day", "faketime", "faketime")
    if not faketime or not made:
        return
    again = os.path.join(scratch, "again")
    os.makedirs(again)
    user, python, who, lent = as_another_user(again, args.build_dir)
    if user is None:
        tally.skip("packages made again as another user", who)
        return
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    env["HOME"] = again
    try:
        _, remade, problems = packages.make(
            args.packager,
            args.build_dir,
            again,
            tally,
            env=env,
            prefix=[*user, faketime, "-f", "+2d"],
            python=python,
        )
    finally:
        hand_back(lent)
    first = {os.path.basename(p): p for _, p in made}
    for _, path in remade:
        name = os.path.basename(path)
        with open(path, "rb") as a, open(first.get(name, os.devnull), "rb") as b:
            if a.read() != b.read():
                problems.append(f"{name} differs")
    tally.check(
        f"the packages made again two days later, {who}, are the same bytes", problems
    )


MAKEPKG_CONF = "/etc/makepkg.conf"
SAID = {"deb": "a .deb", "rpm": "an .rpm", "pacman": "an Arch package"}


def check_kinds(args, tally):
    """A Linux build makes a .deb where its table row names a Debian
    architecture, an .rpm where it names rpm's, and neither elsewhere;
    whether this machine has the tools for them or not."""
    if not elf.is_elf(args.program):
        return
    platform = platforms.of(args.program)
    if platform is None:
        tally.check("the program's architecture", ["no row in support/platforms.py"])
        return
    listed = subprocess.run(
        [sys.executable, args.packager, args.build_dir, "--kinds"],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    kinds = [line.split("\t")[0] for line in listed.splitlines()]
    # A native build without a toolchain file takes pacman's name from
    # the machine's makepkg, where there is one.
    pacman = platform.pacman
    if not args.described["toolchain_file"] and not os.path.exists(MAKEPKG_CONF):
        pacman = None
    named = (("deb", platform.deb), ("rpm", platform.rpm), ("pacman", pacman))
    want = [k for k, name in named if name]
    got = [k for k in kinds if k in ("deb", "rpm", "pacman")]
    tally.check(
        "packages as the architecture's row says: "
        + (", ".join(SAID[k] for k in want) or "no .deb, .rpm or Arch package"),
        [] if sorted(got) == sorted(want) else [f"makes {got}"],
    )


class Job(typing.NamedTuple):
    """What each kind's check is given beside its package."""

    args: object
    scratch: str
    target: object
    notices: list
    tally: object

    def root(self, package):
        """Where the package unpacks."""
        return os.path.join(self.scratch, os.path.basename(package) + ".d")


# Each kind of package and its check: a kind made with no row fails.
CHECKS = {
    "deb": check_deb,
    "rpm": check_rpm,
    "tar.gz": check_tar,
    "pacman": check_pacman,
    "zip": check_zip,
    "msi": check_msi,
    "web": check_web,
}


def main():
    args, target, tally = start("package", __doc__, add_options, runs=False)
    with tempfile.TemporaryDirectory(prefix="hello-package-") as scratch:
        # A umask that takes bits away: nothing of it may reach a package.
        wanted, made, problems = packages.make(
            args.packager, args.build_dir, scratch, tally, umask=0o077
        )
        tally.check(
            f"packaging/package.py makes {', '.join(wanted) or 'no'} packages", problems
        )
        check_kinds(args, tally)
        check_install_names(args, made, tally)
        check_made_again(args, made, scratch, tally)
        # A .zip's notices are Windows text files.
        zipped = any(kind == "zip" for kind, _ in made)
        job = Job(args, scratch, target, notice_files(args.build_dir, zipped), tally)
        for kind, package in made:
            if kind in CHECKS:
                CHECKS[kind](package, job)
            else:
                tally.check(
                    f"{os.path.basename(package)} is checked",
                    [f"no check for a package of kind {kind!r}"],
                )
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
