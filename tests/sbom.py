#!/usr/bin/env python3
"""Runs packaging/spdx.py on builds made up for it: two cross builds that
link the same source package's Arch: all binary packages, one for each
target, and a native one. Each release file's STATIC_LINK relationships
must name its own build's libraries with their members, as that build's
notices.json records them, with the purls stated here; the homepage,
when given, is every hello entry's; each of hello's own files has the
canonical purl of its kind, with its address under --base-url, is named
as its purl names it, and is read so by packageurl-js, a parser that
shares no code with spdx.py; its own packages name this project as vendor, and
every Debian library's purl names Debian 12; the container image, which holds several
builds' programs, is one entry linking all their libraries."""

import importlib.util
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

from support.harness import Tally, parse_args

VERSION = "1.0.0"
URL = "https://hello.example.org/"


def add_options(parser):
    parser.add_argument("--source", required=True)


def library(
    binary,
    members,
    source="gcc-12-cross",
    version="15",
    package_version="12.2.0-14cross1",
):
    return {
        "name": source,
        "version": version,
        "package": binary,
        "package_version": package_version,
        "notice": "none",
        "built_here": False,
        "licences": {"GPL-3.0-or-later WITH GCC-exception-3.1": members},
        "members": [f"/usr/lib/gcc-cross/{binary}/{m}" for m in members],
    }


def described(system="Linux", deb="", rpm="", archive="", flavour="", pacman=""):
    """A made-up build's hello-build.json: what its packages are named by."""
    return {
        "version": VERSION,
        "system": system,
        "sanitize": False,
        "static": True,
        "deb_arch": deb,
        "rpm_arch": rpm,
        "pacman_arch": pacman,
        "archive_system": archive,
        "flavour": flavour,
        "vendor": "The hello developers",
        "licence": "MIT",
        "copyright": "2026 The hello developers",
    }


# An Arch package lies in its architecture's folder of the release.
PACMAN = "pacman/riscv64/hello-greeter-1.0.0-1-riscv64.pkg.tar.zst"
# Each build: its description, the kind and name of its release file,
# the libraries its notices name, and the purls those libraries must get.
BUILDS = {
    "linux-aarch64": (
        described(deb="arm64", rpm="aarch64", archive="Linux-aarch64"),
        "deb",
        "hello-greeter_1.0.0_arm64.deb",
        [library("libgcc-12-dev-arm64-cross", ["crtbeginS.o", "crtendS.o"])],
        [
            "pkg:deb/debian/libgcc-12-dev-arm64-cross@12.2.0-14cross1"
            "?arch=all&distro=debian-12"
        ],
    ),
    "linux-i386": (
        described(deb="i386", rpm="i686", archive="Linux-i686"),
        "rpm",
        "hello-greeter-1.0.0-1.i686.rpm",
        [library("libgcc-12-dev-i386-cross", ["crtbeginS.o"])],
        [
            "pkg:deb/debian/libgcc-12-dev-i386-cross@12.2.0-14cross1"
            "?arch=all&distro=debian-12"
        ],
    ),
    "linux-s390x": (
        described(deb="s390x", rpm="s390x", archive="Linux-s390x"),
        "tar.gz",
        "hello-1.0.0-Linux-s390x.tar.gz",
        [library("libgcc-12-dev-s390x-cross", ["crtbeginS.o", "crtendS.o"])],
        [
            "pkg:deb/debian/libgcc-12-dev-s390x-cross@12.2.0-14cross1"
            "?arch=all&distro=debian-12"
        ],
    ),
    "linux-riscv64": (
        described(
            deb="riscv64", rpm="riscv64", archive="Linux-riscv64", pacman="riscv64"
        ),
        "pacman",
        PACMAN,
        [
            library(
                "libgcc-12-dev-riscv64-cross",
                ["crtbeginS.o"],
                "gcc-12-cross-ports",
                "31",
            )
        ],
        [
            "pkg:deb/debian/libgcc-12-dev-riscv64-cross@12.2.0-14cross1"
            "?arch=all&distro=debian-12"
        ],
    ),
    "release": (
        described(deb="amd64", rpm="x86_64", archive="Linux-x86_64"),
        "deb",
        "hello-greeter_1.0.0_amd64.deb",
        [
            library(
                "libgcc-12-dev:amd64",
                ["crtbeginS.o"],
                "gcc-12",
                "12.2.0-14",
                "12.2.0-14",
            )
        ],
        ["pkg:deb/debian/libgcc-12-dev@12.2.0-14?arch=amd64&distro=debian-12"],
    ),
    "default": (
        described(deb="amd64", rpm="x86_64", archive="Linux-x86_64", flavour="glibc"),
        "rpm",
        "hello-greeter-1.0.0-1~glibc.x86_64.rpm",
        [],
        [],
    ),
    "windows-x64": (
        described(system="Windows", archive="win64"),
        "zip",
        "hello-1.0.0-win64.zip",
        [],
        [],
    ),
    "windows-x86": (
        described(system="Windows", archive="win32"),
        "msi",
        "hello-1.0.0-win32.msi",
        [],
        [],
    ),
    "wasm32-wasi": (
        described(system="WASI", archive="wasm32-wasi"),
        "web",
        "hello-1.0.0-web.zip",
        [],
        [],
    ),
}
# The web page carries its runtime, an npm package, whose package.json
# names it.
WEB = "hello-1.0.0-web.zip"
RUNTIME = {
    "name": "@bjorn3/browser_wasi_shim",
    "version": "0.4.2",
    "license": "MIT OR Apache-2.0",
}
RUNTIME_PURL = "pkg:npm/%40bjorn3/browser_wasi_shim@0.4.2"
# The container image holds two of the builds' programs.
IMAGE = "hello-1.0.0-oci.tar"
IMAGE_BUILDS = ["linux-aarch64", "linux-s390x"]
IMAGE_DIGEST = "sha256:" + "ab" * 32


# The GCC libraries of the builds: name and version as their purls give
# them, and their source packages.
GCC = {
    "libgcc-12-dev-arm64-cross": ("12.2.0-14cross1", "gcc-12-cross"),
    "libgcc-12-dev-i386-cross": ("12.2.0-14cross1", "gcc-12-cross"),
    "libgcc-12-dev-s390x-cross": ("12.2.0-14cross1", "gcc-12-cross"),
    "libgcc-12-dev-riscv64-cross": ("12.2.0-14cross1", "gcc-12-cross-ports"),
    "libgcc-12-dev": ("12.2.0-14", "gcc-12"),
}
# Our own packages name this project as their vendor, in no distribution.
PURLS = {
    "hello-greeter_1.0.0_arm64.deb": "pkg:deb/hello-greeter/hello-greeter@1.0.0?arch=arm64",
    "hello-greeter-1.0.0-1.i686.rpm": "pkg:rpm/hello-greeter/hello-greeter@1.0.0-1?arch=i686",
    "hello-1.0.0-Linux-s390x.tar.gz": "pkg:generic/hello@1.0.0?file_name=hello-1.0.0-Linux-s390x.tar.gz",
    PACMAN: "pkg:alpm/hello-greeter/hello-greeter@1.0.0-1?arch=riscv64",
    "hello-greeter_1.0.0_amd64.deb": "pkg:deb/hello-greeter/hello-greeter@1.0.0?arch=amd64",
    "hello-greeter-1.0.0-1~glibc.x86_64.rpm": "pkg:rpm/hello-greeter/hello-greeter@1.0.0-1~glibc?arch=x86_64",
    "hello-1.0.0-win64.zip": "pkg:generic/hello@1.0.0?file_name=hello-1.0.0-win64.zip",
    "hello-1.0.0-win32.msi": "pkg:generic/hello@1.0.0?file_name=hello-1.0.0-win32.msi",
    WEB: f"pkg:generic/hello@1.0.0?file_name={WEB}",
    IMAGE: "pkg:oci/hello@sha256:" + "ab" * 32 + "?tag=1.0.0",
}
# With --base-url, an archive's purl gives its address, not its name: a
# qualifier's "/" percent-encoded, and no ":" ever.
BASE_URL = "https://example.org/releases/1.0.0/"
BASED_PURLS = dict(
    PURLS,
    **{
        "hello-1.0.0-Linux-s390x.tar.gz": "pkg:generic/hello@1.0.0?download_url="
        "https:%2F%2Fexample.org%2Freleases%2F1.0.0%2Fhello-1.0.0-Linux-s390x.tar.gz",
        "hello-1.0.0-win64.zip": "pkg:generic/hello@1.0.0?download_url="
        "https:%2F%2Fexample.org%2Freleases%2F1.0.0%2Fhello-1.0.0-win64.zip",
        "hello-1.0.0-win32.msi": "pkg:generic/hello@1.0.0?download_url="
        "https:%2F%2Fexample.org%2Freleases%2F1.0.0%2Fhello-1.0.0-win32.msi",
        WEB: "pkg:generic/hello@1.0.0?download_url="
        f"https:%2F%2Fexample.org%2Freleases%2F1.0.0%2F{WEB}",
    },
)


def make_image(path):
    """An image layout whose index.json names its image index."""
    index = json.dumps({"manifests": [{"digest": IMAGE_DIGEST}]}).encode()
    with tarfile.open(path, "w") as archive:
        info = tarfile.TarInfo("index.json")
        info.size = len(index)
        archive.addfile(info, io.BytesIO(index))


def packager(source):
    """packaging/package.py, whose record of what it made spdx.py reads."""
    found = importlib.util.spec_from_file_location(
        "package", os.path.join(source, "packaging", "package.py")
    )
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def make(scratch, package):
    """The arguments that give spdx.py the made-up builds: each build and
    its file, and the record package.py would write of it."""
    built = []
    for preset, (about, kind, name, libraries, _) in BUILDS.items():
        build = os.path.join(scratch, "build", preset)
        os.makedirs(build)
        with open(os.path.join(build, "hello-build.json"), "w", encoding="utf-8") as f:
            json.dump(about, f)
        tools = [
            {
                "path": "/usr/bin/cmake",
                "package": "cmake",
                "version": "3.25.1-1",
                "arch": "amd64",
            },
            {
                "path": "/usr/bin/g++-12",
                "package": "g++-12",
                "version": "12.2.0-14+deb12u1",
                "arch": "amd64",
            },
        ]
        with open(os.path.join(build, "notices.json"), "w", encoding="utf-8") as f:
            json.dump({"licence": "MIT", "libraries": libraries, "tools": tools}, f)
        made = os.path.join(scratch, "out", name)
        os.makedirs(os.path.dirname(made), exist_ok=True)
        if kind == "web":
            with zipfile.ZipFile(made, "w") as archive:
                archive.writestr("hello-1.0.0-web/hello.wasm", b"\0asm")
                archive.writestr(
                    "hello-1.0.0-web/browser_wasi_shim/package.json",
                    json.dumps(RUNTIME),
                )
        else:
            with open(made, "wb") as f:
                f.write(name.encode())
        built += ["--built", build, made]
        entry = package.record(about, kind)
        if entry[1] != name:
            raise SystemExit(f"{preset}: package.py names its {kind} {entry[1]}")
        record = os.path.join(build, "packages.made")
        with open(record, "w", encoding="utf-8") as f:
            f.write("\t".join(entry) + "\n")
        built += ["--record", record]
    image = os.path.join(scratch, "out", IMAGE)
    make_image(image)
    for preset in IMAGE_BUILDS:
        built += ["--built", os.path.join(scratch, "build", preset), image]
    return built


def spdx(args, scratch, built, url, base_url=""):
    out = os.path.join(scratch, f"bom-{bool(url)}-{bool(base_url)}.json")
    command = [
        sys.executable,
        os.path.join(args.source, "packaging", "spdx.py"),
        "--version",
        VERSION,
        "--commit",
        "0" * 40,
        "--epoch",
        "1798000000",
    ]
    if url:
        command += ["--url", url]
    if base_url:
        command += ["--base-url", base_url]
    command += [*built, "--out", out]
    subprocess.run(command, check=True)
    with open(out, encoding="utf-8") as f:
        return json.load(f)


def purls_of(entry):
    return [
        r["referenceLocator"]
        for r in entry.get("externalRefs", [])
        if r["referenceType"] == "purl"
    ]


def check_own_files(document, want, tally, label):
    """Each of hello's files: its purl, exactly; an entry named as its
    purl names it; its download location."""
    by_file = {p.get("packageFileName"): p for p in document["packages"]}
    problems = []
    for name, purl in want.items():
        entry = by_file.get(name, {})
        if purls_of(entry) != [purl]:
            problems.append(f"{name}: {purls_of(entry)}, want {purl}")
        own = (".deb", ".rpm", ".pkg.tar.zst")
        named = "hello-greeter" if name.endswith(own) else "hello"
        if entry.get("name") != named:
            problems.append(f"{name}: named {entry.get('name')!r}, want {named!r}")
        where = BASE_URL + name if label else "NOASSERTION"
        if entry.get("downloadLocation") != where:
            problems.append(f"{name}: downloadLocation {entry.get('downloadLocation')}")
    tally.check(f"each of hello's files: its canonical purl and name{label}", problems)


def check_runtime(document, tally):
    """The web page's entry contains its runtime, by its npm purl, under
    the runtime's licence, which joins the page's."""
    packages = {p["SPDXID"]: p for p in document["packages"]}
    page = next(p for p in packages.values() if p.get("packageFileName") == WEB)
    contained = [
        packages[r["relatedSpdxElement"]]
        for r in document["relationships"]
        if r["spdxElementId"] == page["SPDXID"]
        and r["relationshipType"] == "CONTAINS"
        and r["relatedSpdxElement"] in packages
    ]
    found = [
        (p["name"], p["versionInfo"], purls_of(p), p["licenseConcluded"])
        for p in contained
    ]
    want = [(RUNTIME["name"], RUNTIME["version"], [RUNTIME_PURL], RUNTIME["license"])]
    problems = [] if found == want else [f"contains {found}, want {want}"]
    if page["licenseConcluded"] != "MIT AND (MIT OR Apache-2.0)":
        problems.append(f"{WEB}: licence {page['licenseConcluded']}")
    tally.check(
        f"{WEB} contains its runtime, by its npm purl and licence, which joins the page's",
        problems,
    )


def check_parsed(args, documents, tally):
    """What packageurl-js, which shares no code with spdx.py, reads in each
    purl: the entry's name and version, the image's tag, the file's name
    or address."""
    entries = [p for d in documents for p in d["packages"] if purls_of(p)]
    proc = (
        subprocess.run(
            ["node", os.path.join(args.source, "workshop", "purl.mjs")],
            input=json.dumps([purls_of(p)[0] for p in entries]),
            capture_output=True,
            text=True,
            check=False,
        )
        if shutil.which("node")
        else None
    )
    if proc is None or proc.returncode == 3:
        tally.skip(
            "purls read by packageurl-js",
            proc.stderr.strip() if proc else "node not found (apt-get install nodejs)",
        )
        return
    if proc.returncode != 0:
        tally.check("purls read by packageurl-js", [proc.stderr.strip()[-300:]])
        return
    problems = []
    for entry, parsed in zip(entries, json.loads(proc.stdout)):
        purl = purls_of(entry)[0]
        if "error" in parsed:
            problems.append(f"{purl}: {parsed['error']}")
            continue
        oci = parsed["type"] == "oci"
        qualifiers = parsed["qualifiers"]
        want = {
            "name": entry["name"],
            "version": IMAGE_DIGEST if oci else entry["versionInfo"],
            "tag": entry["versionInfo"] if oci else None,
            "download_url": entry["downloadLocation"]
            if "download_url" in qualifiers
            else None,
            "file_name": entry.get("packageFileName")
            if "file_name" in qualifiers
            else None,
        }
        # npm names a scoped package by its scope and name.
        scoped = parsed["type"] == "npm" and parsed["namespace"]
        got = {
            "name": f"{parsed['namespace']}/{parsed['name']}"
            if scoped
            else parsed["name"],
            "version": parsed["version"],
            "tag": qualifiers.get("tag"),
            "download_url": qualifiers.get("download_url"),
            "file_name": qualifiers.get("file_name"),
        }
        if got != want:
            problems.append(f"{purl}: read as {got}, want {want}")
    tally.check(
        f"packageurl-js reads in each of {len(entries)} purls its entry's name, "
        "version and file",
        problems,
    )


def main():
    args = parse_args(__doc__, add_options, program=False)
    tally = Tally("sbom")
    with tempfile.TemporaryDirectory(prefix="hello-sbom-") as scratch:
        built = make(scratch, packager(args.source))
        for url in ("", URL):
            document = spdx(args, scratch, built, url)
            packages = {p["SPDXID"]: p for p in document["packages"]}
            by_file = {p.get("packageFileName"): p for p in packages.values()}
            problems = []
            for preset, (_, _, name, libraries, purls) in BUILDS.items():
                entry = by_file[name]
                linked = sorted(
                    (
                        packages[r["relatedSpdxElement"]]["externalRefs"][0][
                            "referenceLocator"
                        ],
                        packages[r["relatedSpdxElement"]]["comment"],
                    )
                    for r in document["relationships"]
                    if r["spdxElementId"] == entry["SPDXID"]
                    and r["relationshipType"] == "STATIC_LINK"
                )
                want = sorted(
                    zip(
                        purls,
                        (
                            "members linked: " + ", ".join(lib["members"])
                            for lib in libraries
                        ),
                    )
                )
                if linked != want:
                    problems.append(f"{name} ({preset}) links {linked}, want {want}")
            images = [p for p in packages.values() if p.get("packageFileName") == IMAGE]
            linked = sorted(
                packages[r["relatedSpdxElement"]]["comment"]
                for r in document["relationships"]
                if images
                and r["spdxElementId"] == images[0]["SPDXID"]
                and r["relationshipType"] == "STATIC_LINK"
            )
            want = sorted(
                "members linked: " + ", ".join(lib["members"])
                for preset in IMAGE_BUILDS
                for lib in BUILDS[preset][3]
            )
            if len(images) != 1 or linked != want:
                problems.append(
                    f"{IMAGE}: {len(images)} entries, linking {linked}, want {want}"
                )
            tally.check(
                f"each file's STATIC_LINKs are its own build's libraries and members, "
                f"the image's those of every build it holds"
                f"{', with a homepage' if url else ''}",
                problems,
            )
        bare = spdx(args, scratch, built, "")
        based = spdx(args, scratch, built, "", BASE_URL)
        check_own_files(bare, PURLS, tally, "")
        check_runtime(bare, tally)
        check_own_files(based, BASED_PURLS, tally, ", with --base-url")
        check_parsed(args, [bare, based, document], tally)
        tally.check(
            "every Debian library's purl names Debian 12",
            [
                r["referenceLocator"]
                for p in packages.values()
                for r in p.get("externalRefs", [])
                if r["referenceLocator"].startswith("pkg:deb/debian/")
                and not re.search(r"[?&]distro=debian-12(&|$)", r["referenceLocator"])
            ],
        )
        # Each GCC library named and versioned as its purl names it (the
        # binary package's), its source package in sourceInfo, and GCC
        # 12.2.0's CPE, which no cross source package's version shows.
        wrong = []
        for name, (version, source) in GCC.items():
            found = [p for p in packages.values() if p["name"] == name]
            if len(found) != 1:
                wrong.append(f"{len(found)} entries named {name}")
                continue
            entry = found[0]
            cpes = [
                r["referenceLocator"]
                for r in entry["externalRefs"]
                if r["referenceType"] == "cpe23Type"
            ]
            if entry["versionInfo"] != version:
                wrong.append(f"{name}: version {entry['versionInfo']}, want {version}")
            if f"source package {source}" not in entry.get("sourceInfo", ""):
                wrong.append(f"{name}: sourceInfo {entry.get('sourceInfo')!r}")
            if cpes != ["cpe:2.3:a:gnu:gcc:12.2.0:*:*:*:*:*:*:*"]:
                wrong.append(f"{name}: CPEs {cpes}")
        tally.check(
            "each GCC library: its binary package's name and version, its source "
            "package, and GCC 12.2.0's CPE",
            wrong,
        )
        # A build tool is Debian's binary package: its purl and version are
        # Debian's, revision and all, never the upstream release's.
        tools = [p for p in packages.values() if p["name"] == "cmake"]
        want = "pkg:deb/debian/cmake@3.25.1-1?arch=amd64&distro=debian-12"
        # A "+" in a name or version is percent-encoded, as purl writes it.
        gxx = [
            r["referenceLocator"]
            for p in packages.values()
            if p["name"] == "g++-12"
            for r in p.get("externalRefs", [])
        ]
        want_gxx = (
            "pkg:deb/debian/g%2B%2B-12@12.2.0-14%2Bdeb12u1?arch=amd64&distro=debian-12"
        )
        tally.check(
            "a purl writes a '+' of its name and version as %2B",
            [] if gxx == [want_gxx] else [f"g++-12's purls: {gxx}, want {want_gxx}"],
        )
        tally.check(
            "a build tool's purl and version are its Debian package's",
            [
                f"{p['SPDXID']}: {p.get('versionInfo')}, "
                f"{[r['referenceLocator'] for r in p.get('externalRefs', [])]}"
                for p in tools
                if p.get("versionInfo") != "3.25.1-1"
                or [r["referenceLocator"] for r in p.get("externalRefs", [])] != [want]
            ]
            or ([] if tools else ["no entry for the build tool cmake"]),
        )
        hello = [
            p for p in packages.values() if p["name"] in ("hello", "hello-greeter")
        ]
        tally.check(
            "the homepage is every hello entry's download location and homepage",
            [
                f"{p['SPDXID']}: {p.get('downloadLocation')}, {p.get('homepage')}"
                for p in hello
                if p.get("downloadLocation") != URL or p.get("homepage") != URL
            ],
        )
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
