#!/usr/bin/env python3
"""packaging/spdx.py --version V --commit SHA --epoch T --out FILE
[--source TARBALL] --built BUILD_DIR PACKAGE... --record RECORD... : the
release's bill of materials, an SPDX 2.3 JSON document. Each package's
kind, purl and purpose are those the record packaging/package.py wrote
of it says.

One package for the source, one for each release file with its SHA-256,
and what each program holds (its libraries, STATIC_LINK) and was built
with (BUILD_TOOL_OF), as each build's notices.json recorded them
(packaging/notices.py). Nothing in it is random or typed in by hand: the
namespace is a name-based UUID of the version and the files' checksums,
and its time is the commit's."""

import argparse
import datetime
import hashlib
import json
import os
import re
import tarfile
import subprocess
import sys
import typing
import urllib.parse
import uuid
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(1, os.path.dirname(HERE))
import package
from workshop import build as described

# The licences that have no SPDX identifier, which packaging/licences.tsv uses.
EXTRACTED = {
    "LicenseRef-public-domain": (
        "public domain",
        "musl's crt files (crt/*): placed in the public domain, with permission to omit the "
        "copyright and permission notice; see Debian's copyright file for musl.",
    )
}


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def ref(*parts):
    """An SPDX identifier: letters, digits, dots and dashes."""
    return "SPDXRef-" + re.sub(r"[^A-Za-z0-9.-]+", "-", "-".join(parts)).strip("-")


def purl(locator):
    return {
        "referenceCategory": "PACKAGE-MANAGER",
        "referenceType": "purl",
        "referenceLocator": locator,
    }


def deb_purl(name, version, arch):
    """A Debian 12 package's purl, its qualifiers sorted by key; its name
    and version percent-encoded, as purl writes them ("g%2B%2B-12",
    "12.2.0-14%2Bdeb12u1"): a parser rewrites a raw "+"."""
    name, version = (urllib.parse.quote(s, safe="") for s in (name, version))
    return purl(f"pkg:deb/debian/{name}@{version}?arch={arch}&distro=debian-12")


def download_url(base_url, file_name):
    """Where a release file is published, with --base-url; else None."""
    return f"{base_url.rstrip('/')}/{file_name}" if base_url else None


def with_download_url(locator, url):
    """A generic purl that names its file's address instead of its name:
    a qualifier's "/" percent-encoded, its ":" never, as purl writes them."""
    if not url or not locator.startswith("pkg:generic/"):
        return locator
    encoded = urllib.parse.quote(url, safe=":")
    return re.sub(r"([?&])file_name=[^&]*", rf"\1download_url={encoded}", locator)


def own_file(path, version, records, base_url=""):
    """The kind (None for the image), purl and purpose of one of the
    release's own files: a package as its record states it, with its
    address where the release states one; an image by its index's digest
    (purl's oci type, whose ":" purl never encodes)."""
    file_name = os.path.basename(path)
    if file_name in records:
        kind, locator, purpose, released = records[file_name]
        url = download_url(base_url, released)
        return kind, purl(with_download_url(locator, url)), purpose
    if file_name.endswith("-oci.tar"):
        with tarfile.open(path) as archive:
            index = json.load(archive.extractfile("index.json"))
        digest = index["manifests"][0]["digest"]
        return None, purl(f"pkg:oci/hello@{digest}?tag={version}"), "CONTAINER"
    raise SystemExit(f"packaging/spdx.py: no record names {file_name}")


def purl_name_version(locator):
    """The name and version a purl gives, decoded: what its package entry
    is named and versioned (an image's version is its tag, not its digest)."""
    path, _, version = locator.split("?", 1)[0].partition("@")
    name = urllib.parse.unquote(path.rsplit("/", 1)[-1])
    tag = re.search(r"[?&]tag=([^&]*)", locator)
    if locator.startswith("pkg:oci/") and tag:
        version = tag.group(1)
    return name, urllib.parse.unquote(version)


# Each library's CPE vendor and product, by its Debian source package, so
# that a scanner matches it by the upstream version (a cross toolchain's
# source package has a version of its own: gcc-12-cross 15 is GCC 12.2.0).
CPE_PRODUCTS = [
    # Debian's GCC source packages: its own, and the cross toolchains' of
    # Debian's main architectures, ports and MIPS flavours.
    (r"gcc-\d+(-cross(-ports|-mipsen)?)?$", "gnu:gcc"),
    (r"glibc$", "gnu:glibc"),
    (r"musl$", "musl-libc:musl"),
    (r"mingw-w64$", "mingw-w64:mingw-w64"),
]


def cpe(lib):
    """The library's CPE, or None when no product matches its source."""
    for pattern, product in CPE_PRODUCTS:
        if re.match(pattern, lib["name"]):
            return {
                "referenceCategory": "SECURITY",
                "referenceType": "cpe23Type",
                "referenceLocator": f"cpe:2.3:a:{product}:"
                f"{described.debian_version(lib['package_version'])}:*:*:*:*:*:*:*",
            }
    return None


def library_package(lib):
    """A library the program holds. A Debian binary package gets its purl;
    one built here from Debian's source gets the source package's."""
    binary, _, pkg_arch = lib["package"].partition(":")
    pkg_arch = pkg_arch or "all"
    # Named by its binary package: a cross toolchain's are Arch: all, one
    # for each target, from one source package and version.
    # Its name and version are its purl's: the binary package's, or the
    # source package's for one built here; the source is in sourceInfo.
    name, version = (
        (lib["name"], lib["version"])
        if lib.get("built_here")
        else (binary, lib["package_version"])
    )
    entry = {
        "SPDXID": ref("Library", binary, lib["package_version"], pkg_arch),
        "name": name,
        "versionInfo": version,
        "supplier": "Organization: Debian",
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "primaryPackagePurpose": "LIBRARY",
        "licenseConcluded": " AND ".join(
            f"({lic})" if " WITH " in lic else lic for lic in sorted(lib["licences"])
        ),
        "licenseDeclared": "NOASSERTION",
        "copyrightText": "NOASSERTION",
    }
    if lib.get("built_here"):
        entry["sourceInfo"] = (
            f"built on the release machine from Debian's source package "
            f"{lib['name']} {lib['version']} for {pkg_arch}, as {binary}; "
            "Debian publishes no such binary package"
        )
        entry["externalRefs"] = [deb_purl(lib["name"], lib["version"], "source")]
    else:
        entry["sourceInfo"] = (
            f"Debian's binary package {binary} {lib['package_version']} "
            f"({pkg_arch}), from its source package {lib['name']}"
        )
        entry["externalRefs"] = [deb_purl(binary, lib["package_version"], pkg_arch)]
    if cpe(lib):
        entry["externalRefs"].append(cpe(lib))
    entry["comment"] = "members linked: " + ", ".join(lib["members"])
    return entry


def carried_npm(held):
    """The npm packages a file carries whole (the web page's runtime), by
    the package.json each keeps: [(name, version, licence)]."""
    found = []
    for inner, data in held or []:
        if os.path.basename(inner) == "package.json":
            meta = json.loads(data)
            licence = meta.get("license") or "NOASSERTION"
            found.append((meta["name"], meta["version"], licence))
    return found


def npm_package(name, version, licence):
    """An npm package a file carries, by its purl: a scope's "@" encoded."""
    scope, _, base = name.rpartition("/")
    quoted = [urllib.parse.quote(part, safe="") for part in (scope, base, version)]
    namespace = quoted[0] + "/" if scope else ""
    return {
        "SPDXID": ref("Npm", name, version),
        "name": name,
        "versionInfo": version,
        "supplier": "NOASSERTION",
        "downloadLocation": f"https://registry.npmjs.org/{name}/-/{base}-{version}.tgz",
        "filesAnalyzed": False,
        "primaryPackagePurpose": "LIBRARY",
        "licenseConcluded": licence,
        "licenseDeclared": licence,
        "copyrightText": "NOASSERTION",
        "externalRefs": [purl(f"pkg:npm/{namespace}{quoted[1]}@{quoted[2]}")],
    }


def tool_package(tool):
    return {
        "SPDXID": ref("Tool", tool["package"], tool["version"]),
        "name": tool["package"],
        "versionInfo": tool["version"],
        "supplier": "Organization: Debian",
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "primaryPackagePurpose": "APPLICATION",
        "licenseConcluded": "NOASSERTION",
        "licenseDeclared": "NOASSERTION",
        "copyrightText": "NOASSERTION",
        "externalRefs": [deb_purl(tool["package"], tool["version"], tool["arch"])],
        "comment": f"runs as {tool['path']}",
    }


def all_of(expressions):
    """One licence expression for a file that holds programs under these:
    each distinct term once, joined with AND."""
    terms = []
    for expression in expressions:
        for term in re.split(r" AND (?![^()]*\))", expression):
            if term not in terms:
                terms.append(term)
    return " AND ".join(terms)


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--version", required=True)
    parser.add_argument("--commit", required=True)
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument(
        "--url", default="", help="the project's address, if it has one"
    )
    parser.add_argument(
        "--base-url",
        default="",
        help="the address the release's files are published under, if stated",
    )
    parser.add_argument("--source", help="the source tarball")
    parser.add_argument(
        "--built",
        action="append",
        default=[],
        nargs=2,
        metavar=("BUILD", "PACKAGE"),
        help="a build folder and a release file it made",
    )
    parser.add_argument(
        "--record",
        action="append",
        default=[],
        help="what packaging/package.py made, as its --record wrote it",
    )
    parser.add_argument("--out", required=True)
    return parser.parse_args()


class Owner(typing.NamedTuple):
    """Whose the project is and its licence, as the builds state them."""

    supplier: str
    licence: str
    copyright: str

    @classmethod
    def of(cls, about):
        return cls(
            "Organization: " + about.get("vendor", "NOASSERTION"),
            about.get("licence", "NOASSERTION"),
            about.get("copyright", "NOASSERTION"),
        )


class Document:
    """The packages, files and relationships the document gathers."""

    def __init__(self):
        self.packages, self.relationships, self.files = [], [], []

    def add(self, entry):
        """An entry's SPDXID; the same package taken otherwise (other
        members) gets an identifier of its own."""
        same = next((p for p in self.packages if p["SPDXID"] == entry["SPDXID"]), None)
        if same is not None and same != entry:
            entry = dict(
                entry,
                SPDXID=entry["SPDXID"]
                + "-"
                + hashlib.sha256(
                    json.dumps(entry, sort_keys=True).encode()
                ).hexdigest()[:12],
            )
            same = next(
                (p for p in self.packages if p["SPDXID"] == entry["SPDXID"]), None
            )
        if same is None:
            self.packages.append(entry)
        return entry["SPDXID"]

    def relate(self, a, kind, b):
        """Each relationship once, however many builds of a file state it."""
        relationship = {
            "spdxElementId": a,
            "relationshipType": kind,
            "relatedSpdxElement": b,
        }
        if relationship not in self.relationships:
            self.relationships.append(relationship)


def source_package(args, owner):
    """The source's entry: the tarball, where the release makes one."""
    return {
        "SPDXID": ref("Source"),
        "name": "hello",
        "versionInfo": args.version,
        **({"homepage": args.url} if args.url else {}),
        "supplier": owner.supplier,
        "downloadLocation": (
            download_url(args.base_url, os.path.basename(args.source))
            if args.source
            else None
        )
        or args.url
        or "NOASSERTION",
        "filesAnalyzed": False,
        "primaryPackagePurpose": "SOURCE",
        "licenseConcluded": owner.licence,
        "licenseDeclared": owner.licence,
        "copyrightText": owner.copyright,
        "sourceInfo": f"git commit {args.commit}",
        **(
            {
                "packageFileName": os.path.basename(args.source),
                "checksums": [
                    {"algorithm": "SHA256", "checksumValue": sha256(args.source)}
                ],
            }
            if args.source
            else {}
        ),
    }


def files_held(kind, path):
    """[(path inside, bytes)] of a package, as the tool of its kind reads
    them; None for the image, and for a file its tools cannot read (the
    tests' made-up files), which is then described whole."""
    try:
        return package.KINDS[kind].read(path) if kind else None
    except (
        subprocess.CalledProcessError,
        OSError,
        tarfile.TarError,
        zipfile.BadZipFile,
    ) as error:
        print(
            f"packaging/spdx.py: {os.path.basename(path)}: no files read: {error}",
            file=sys.stderr,
        )
        return None


def file_entries(file_name, held):
    """Each file a package holds, by its path inside it and its hashes, so
    that a scanner finds an installed /usr/bin/hello by them."""
    return [
        {
            "SPDXID": ref("File", file_name, inner),
            "fileName": inner if inner.startswith("./") else "./" + inner,
            "checksums": [
                {
                    "algorithm": "SHA1",
                    "checksumValue": hashlib.sha1(data).hexdigest(),
                },
                {
                    "algorithm": "SHA256",
                    "checksumValue": hashlib.sha256(data).hexdigest(),
                },
            ],
            "licenseConcluded": "NOASSERTION",
            "copyrightText": "NOASSERTION",
        }
        for inner, data in sorted(held or [])
    ]


def analysed(contained):
    """Whether the package's files were analysed: SPDX then asks for its
    verification code over all of them."""
    if not contained:
        return {"filesAnalyzed": False}
    sha1s = sorted(f["checksums"][0]["checksumValue"] for f in contained)
    code = hashlib.sha1("".join(sha1s).encode()).hexdigest()
    return {
        "filesAnalyzed": True,
        "packageVerificationCode": {"packageVerificationCodeValue": code},
    }


def released_name(path, records):
    """Where in the release a file lies: an Arch package in its
    architecture's folder, as its record says; the rest at the top."""
    found = records.get(os.path.basename(path))
    return found[3] if found else os.path.basename(path)


def describe_file(document, path, builds, record, args, owner, source):
    """One release file, what it holds, and the builds whose programs it
    holds (a container image holds one a platform)."""
    held = [described.notices(build) for build in builds]
    file_name = os.path.basename(path)
    kind, locator, purpose = own_file(path, args.version, record, args.base_url)
    inside = files_held(kind, path)
    contained = file_entries(file_name, inside)
    carried = carried_npm(inside)
    name, version = purl_name_version(locator["referenceLocator"])
    entry = document.add(
        {
            "SPDXID": ref("Package", file_name),
            "name": name,
            "versionInfo": version,
            "packageFileName": released_name(path, record),
            "supplier": owner.supplier,
            "downloadLocation": download_url(args.base_url, released_name(path, record))
            or args.url
            or "NOASSERTION",
            **analysed(contained),
            "primaryPackagePurpose": purpose,
            "checksums": [{"algorithm": "SHA256", "checksumValue": sha256(path)}],
            "licenseConcluded": all_of(
                [n["licence"] for n in held]
                + [f"({lic})" if " OR " in lic else lic for _, _, lic in carried]
            ),
            "licenseDeclared": owner.licence,
            "copyrightText": owner.copyright,
            **({"homepage": args.url} if args.url else {}),
            "externalRefs": [locator],
        }
    )
    document.files += contained
    for contains in contained:
        document.relate(entry, "CONTAINS", contains["SPDXID"])
    document.relate("SPDXRef-DOCUMENT", "DESCRIBES", entry)
    document.relate(entry, "GENERATED_FROM", source)
    for carried_name, carried_version, licence in carried:
        document.relate(
            entry,
            "CONTAINS",
            document.add(npm_package(carried_name, carried_version, licence)),
        )
    for notices in held:
        for lib in notices["libraries"]:
            document.relate(entry, "STATIC_LINK", document.add(library_package(lib)))
        for tool in notices["tools"]:
            document.relate(document.add(tool_package(tool)), "BUILD_TOOL_OF", entry)


def spdx_json(document, args, files, owner):
    """The whole document: its namespace a name-based UUID of the version
    and the files' checksums, its time the commit's."""
    checksums = " ".join(sorted(f"{os.path.basename(p)}={sha256(p)}" for p in files))
    namespace = uuid.uuid5(uuid.NAMESPACE_URL, f"hello {args.version} {checksums}")
    created = datetime.datetime.fromtimestamp(args.epoch, datetime.timezone.utc)
    whole = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"hello-{args.version}",
        "documentNamespace": f"urn:uuid:{namespace}",
        "creationInfo": {
            "created": created.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "creators": ["Tool: packaging/release", owner.supplier],
        },
        "packages": document.packages,
        "files": document.files,
        "relationships": document.relationships,
    }
    # Every LicenseRef- the document uses is defined in it.
    used = sorted(set(re.findall(r"LicenseRef-[\w.-]+", json.dumps(document.packages))))
    if used:
        whole["hasExtractedLicensingInfos"] = [
            {
                "licenseId": lic,
                "name": EXTRACTED[lic][0],
                "extractedText": EXTRACTED[lic][1],
            }
            for lic in used
        ]
    return whole


def main():
    args = parse_args()
    records = {
        os.path.basename(file_name): (kind, locator, purpose, file_name)
        for path in args.record
        for kind, file_name, locator, purpose in package.read_record(path)
    }
    builds = {}
    for build, path in args.built:
        builds.setdefault(path, []).append(build)
    about = described.description(next(iter(builds.values()))[0]) if builds else {}
    owner = Owner.of(about)
    document = Document()
    source = document.add(source_package(args, owner))
    document.relate("SPDXRef-DOCUMENT", "DESCRIBES", source)
    files = [args.source] if args.source else []
    for path in sorted(builds, key=os.path.basename):
        files.append(path)
        describe_file(document, path, builds[path], records, args, owner, source)
    with open(args.out, "w", encoding="utf-8") as f:
        json.dump(spdx_json(document, args, files, owner), f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
