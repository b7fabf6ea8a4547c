#!/usr/bin/env python3
"""Runs the release command on a snapshot of this tree the ways a user can
get wrong or a machine can break: folders it must refuse before any
build, paths with a space, a comma and a non-ASCII letter, a copy that fails at the
last step, a signal in the middle, and presets that make no package. A
release must be whole or absent, and say why when absent."""

import hashlib
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

from support import copies, linkmap, mounts
from support.checkout import (
    NO_RELEASE,
    SIGNALS,
    Checkout,
    Probe,
    last_line,
    leftovers,
)
from support.gpg import gpg_key
from support.harness import Tally, parse_args
from support.unpack import kind_of, unpack
from workshop import linkmap as workshop_linkmap

# One preset of each toolchain family: GCC with musl, MinGW, clang-cl,
# clang for UEFI (whose link map and machine step take paths too), and
# GCC for DOS (whose linker script does).
FAMILIES = ["release", "windows-x86", "windows-x86-msvc", "uefi-arm", "dos"]
# A program's path inside a package: Linux, Windows, WASI, UEFI, DOS.
PROGRAM_PATH = r"/(bin/hello|hello\.exe|hello\.wasm|hello-[a-z0-9]+\.efi|HELLO\.COM)$"
# The stores' own files, which hold no package of their own: the apt and
# dnf repositories' (and repodata/), and the Windows package managers'
# manifests: winget's set and Scoop's.
WINGET = "HelloDevelopers.HelloGreeter"
WINGET_FILES = tuple(
    f"{WINGET}.{kind}yaml" for kind in ("", "installer.", "locale.en-US.")
)
MANIFESTS = ("hello.json",) + WINGET_FILES
STORE_FILES = (
    "Packages",
    "Release",
    "hello.sources",
    "hello.repo",
    "RPM-GPG-KEY-hello",
    "hello-pacman.conf",
)
STORE_FILES += MANIFESTS
# Where the releases made here say their files will be published.
BASE_URL = "https://example.org/hello/1.0.0/"


def add_options(parser):
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", default="cmake")


def check_failed_copy(checkout, preset, scratch, tally):
    """The copy into the release fails half-way (a cp that runs the real
    one under a file-size limit): nothing may be left, and an empty DIR
    stays empty."""
    real_cp = shutil.which("cp")
    env = checkout.fake(
        os.path.join(scratch, "limited"), "cp", f'ulimit -f 4\nexec "{real_cp}" "$@"\n'
    )
    for name, existing in (("a new DIR", False), ("an empty DIR", True)):
        parent = os.path.join(scratch, f"copy-{existing}")
        out = os.path.join(parent, "out")
        os.makedirs(out if existing else parent)
        proc = checkout.run("--preset", preset, out, env=env)
        problems = []
        if proc.returncode == 0:
            problems.append("exit status 0")
        if not ("cannot copy" in last_line(proc) and NO_RELEASE in last_line(proc)):
            problems.append(f"last line {last_line(proc)!r}")
        if os.path.isdir(out) != existing:
            problems.append(f"DIR exists: {os.path.isdir(out)}")
        if existing and os.listdir(out):
            problems.append(f"DIR holds {os.listdir(out)}")
        problems += (f"left behind: {n}" for n in leftovers(parent))
        tally.check(
            f"a copy cut short by a file-size limit, into {name}: no release", problems
        )


def check_full_disk(checkout, preset, scratch, tally):
    """A release folder on a filesystem too small for the packages: a
    tmpfs in a namespace of the run's own, filled but for a little, so
    that the first package does not fit."""
    small = os.path.join(scratch, "small")
    os.makedirs(small)
    out = os.path.join(small, "out")
    command = mounts.with_mounts(
        [["-t", "tmpfs", "-o", "size=64k", "tmpfs", small]],
        [checkout.command, "--preset", preset, out],
        then=f"{{ head -c 61440 /dev/zero >{small}/filler || true; }}",
        after=f"echo left: $(ls -A {small})",
    )
    if not command:
        tally.skip(
            "a full filesystem",
            "mounting one needs root and a private mount namespace "
            "(unshare); the file-size limit stands in",
        )
        return
    proc = subprocess.run(
        command,
        cwd=checkout.src,
        env=checkout.env,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        check=False,
    )
    left = re.findall(r"^left:(.*)$", proc.stdout, re.M)
    problems = []
    if proc.returncode == 0:
        problems.append("exit status 0")
    if NO_RELEASE not in last_line(proc):
        problems.append(f"last line {last_line(proc)!r}")
    if not (left and left[0].split() == ["filler"]):
        problems.append(f"the tmpfs holds {left}")
    tally.check("no room left for the packages: no release", problems)


def check_signals(checkout, scratch, tally):
    """Each signal the release stops on, sent while its first configure
    runs (a probe that would sleep for minutes, in a session of its own
    as a build is): the configure stops with it, the release exits 128
    and the signal's number, says it was interrupted and made no release,
    and leaves nothing."""
    base = os.path.join(scratch, "signals")
    probe = Probe(checkout, base, then="exec sleep 300")
    for sig, status in SIGNALS:
        parent = os.path.join(base, sig.name)
        os.makedirs(parent)
        proc = subprocess.Popen(
            [checkout.command, "--preset", "default", os.path.join(parent, "out")],
            cwd=checkout.src,
            env=probe.env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            text=True,
        )
        problems = []
        deadline = time.monotonic() + 60
        while not os.path.exists(probe.ran) and time.monotonic() < deadline:
            time.sleep(0.05)
        if not probe.reached()[0]:
            proc.kill()
            proc.communicate()
            tally.check(f"{sig.name} during a build", ["no configure started"])
            continue
        configure = probe.pid()
        sent = time.monotonic()
        proc.send_signal(sig)
        try:
            _, err = proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            _, err = proc.communicate()
            problems.append("still running 10 s after the signal")
        took = time.monotonic() - sent
        try:
            os.kill(configure, 0)
            problems.append("the configure it started still runs")
            os.kill(configure, signal.SIGKILL)
        except ProcessLookupError:
            pass
        lines = err.strip().splitlines()
        line = lines[-1] if lines else ""
        if proc.returncode != status:
            problems.append(f"exit status {proc.returncode}, want {status}")
        if not ("interrupted" in line and NO_RELEASE in line):
            problems.append(f"last line {line!r}")
        problems += [f"left behind: {n}" for n in os.listdir(parent)]
        tally.check(
            f"{sig.name} during a build stops it and the release in {took:.1f} s: "
            f"exit {status}, no release, nothing left",
            problems,
        )


def check_signal_in_packaging(checkout, scratch, tally):
    """SIGTERM while packaging runs (an rpmbuild that waits, with
    package.py's folders and rpmbuild's made): TMPDIR holds after the
    run exactly what it held before."""
    base = os.path.join(scratch, "packaging-signal")
    tmp = os.path.join(base, "tmp")
    os.makedirs(tmp)
    with open(os.path.join(tmp, "the user's"), "w", encoding="utf-8") as f:
        f.write("kept\n")
    before = sorted(os.listdir(tmp))
    started = os.path.join(base, "rpmbuild-started")
    env = checkout.fake(
        os.path.join(base, "bin"),
        "rpmbuild",
        f'mkdir -p "$TMPDIR/rpm-scratch.$$"\ntouch "{started}"\nexec sleep 300\n',
    )
    proc = subprocess.Popen(
        [checkout.command, "--preset", "release", os.path.join(base, "out")],
        cwd=checkout.src,
        env=dict(env, TMPDIR=tmp),
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        text=True,
    )
    deadline = time.monotonic() + 300
    while not os.path.exists(started) and time.monotonic() < deadline:
        if proc.poll() is not None:
            break
        time.sleep(0.05)
    problems = []
    if not os.path.exists(started):
        problems.append("packaging never reached rpmbuild")
    proc.send_signal(signal.SIGTERM)
    try:
        _, err = proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        _, err = proc.communicate()
        problems.append("still running 30 s after the signal")
    if proc.returncode != 143:
        problems.append(f"exit status {proc.returncode}: {err.strip()[-300:]}")
    after = sorted(os.listdir(tmp))
    if after != before:
        problems.append(f"TMPDIR held {before}, and now {after}")
    if os.path.exists(os.path.join(base, "out")):
        problems.append("a release was made")
    tally.check("SIGTERM during packaging leaves TMPDIR as it was", problems)


def check_paths(checkout, scratch, families, tally):
    """A checkout, work folder and TMPDIR whose paths hold a space, a
    comma and a non-ASCII letter; one preset of each toolchain family."""
    odd = os.path.join(scratch, "sp ace, ü")
    src = os.path.join(odd, "check out")
    shutil.copytree(checkout.src, src, symlinks=True)
    tmp = os.path.join(odd, "tmp dir")
    os.makedirs(tmp)
    env = dict(checkout.env, TMPDIR=tmp)
    out = os.path.join(odd, "rélease")
    work = os.path.join(odd, "wörk folder")
    args = [a for p in families for a in ("--preset", p)]
    proc = Checkout(src, env).run("--work", work, "--base-url", BASE_URL, *args, out)
    listed = []
    if proc.returncode != 0:
        tally.check(
            f"{', '.join(families)} released from paths with a space, a comma "
            "and a non-ASCII letter",
            [proc.stderr.strip()[-800:]],
        )
        return None
    if os.path.isfile(os.path.join(out, "SHA256SUMS")):
        verify = subprocess.run(
            ["sha256sum", "-c", "SHA256SUMS"],
            cwd=out,
            capture_output=True,
            text=True,
            check=False,
        )
        listed = [
            line.split()[1]
            for line in open(os.path.join(out, "SHA256SUMS"), encoding="utf-8")
        ]
    else:
        verify = None
    problems = []
    if proc.returncode != 0:
        problems.append(proc.stderr.strip()[-800:])
    if not (verify and verify.returncode == 0):
        problems.append("SHA256SUMS missing or wrong")
    if not len(listed) >= len(families):
        problems.append(f"packages {listed}")
    problems += (f"{n} without --sign" for n in os.listdir(out) if n.endswith(".asc"))
    tally.check(
        f"{', '.join(families)} released from paths with a space, a comma and a non-ASCII letter",
        problems,
    )
    said = re.findall(
        r"^packaging/release: building and packaging preset (\S+) \((\d+) of (\d+)\)$",
        proc.stderr,
        re.M,
    )
    want = [(p, str(i), str(len(families))) for i, p in enumerate(families, 1)]
    tally.check(
        "the release says which preset it builds and packages, one line each",
        [] if said == want else [f"it says {said}, not {want}"],
    )
    return (out, work) if proc.returncode == 0 else None


def unpacked_files(package, folder):
    """{path inside the package: bytes} of its files, unpacked by the tool
    of its kind; None for a file that is no package (the source tarball,
    the image)."""
    base = os.path.basename(package)
    kind = kind_of(base)
    if not kind or re.match(r"hello-[0-9.]+\.tar\.gz$", base):
        return None
    unpack(kind, package, folder)
    found = {}
    for name in copies.files_below(folder):
        with open(os.path.join(folder, name), "rb") as f:
            found["./" + name] = f.read()
    return found


def check_sbom_files(document, out, by_file, tally):
    """Each package lists every file it holds, the program among them, by
    its path inside it, with the SHA-1 and SHA-256 of the file as unpacked
    here, a CONTAINS relationship, and SPDX's verification code."""
    files = {f["SPDXID"]: f for f in document.get("files", [])}
    problems = []
    with tempfile.TemporaryDirectory(prefix="hello-sbom-files-") as scratch:
        for name, entry in sorted((n, e) for n, e in by_file.items() if n):
            held = (
                unpacked_files(os.path.join(out, name), os.path.join(scratch, name))
                if name
                else None
            )
            if held is None:
                continue
            contained = [
                files.get(r["relatedSpdxElement"], {})
                for r in document["relationships"]
                if r["spdxElementId"] == entry["SPDXID"]
                and r["relationshipType"] == "CONTAINS"
            ]
            listed = {
                f.get("fileName"): {
                    c["algorithm"]: c["checksumValue"] for c in f.get("checksums", [])
                }
                for f in contained
            }
            want = {
                path: {
                    "SHA1": hashlib.sha1(data).hexdigest(),
                    "SHA256": hashlib.sha256(data).hexdigest(),
                }
                for path, data in held.items()
            }
            if listed != want:
                problems.append(
                    f"{name}: lists {sorted(listed)}, holds {sorted(want)}, or "
                    "other hashes"
                )
            if not any(re.search(PROGRAM_PATH, p) for p in listed):
                problems.append(f"{name}: no program listed")
            code = hashlib.sha1(
                "".join(sorted(h["SHA1"] for h in want.values())).encode()
            )
            if (
                not entry.get("filesAnalyzed")
                or entry.get("packageVerificationCode", {}).get(
                    "packageVerificationCodeValue"
                )
                != code.hexdigest()
            ):
                problems.append(
                    f"{name}: filesAnalyzed {entry.get('filesAnalyzed')}, "
                    f"verification code {entry.get('packageVerificationCode')}"
                )
    tally.check(
        "each package's files, by path, SHA-1 and SHA-256 as unpacked here, and its "
        "verification code",
        problems,
    )


def msi_product(out, name):
    said = subprocess.run(
        ["msiinfo", "export", os.path.join(out, name), "Property"],
        capture_output=True,
        text=True,
        check=False,
    ).stdout
    found = re.search(r"^ProductCode\t(\S+)$", said, re.M)
    return found.group(1) if found else None


def check_manifests(out, tally):
    """The winget manifest set and the Scoop manifest of a release with
    --base-url, read as their clients read them, against the release: each
    Windows zip's address and SHA-256, the program's path inside it, the
    version and the licence the bill of materials declares."""
    try:
        import yaml
    except ImportError:
        tally.skip(
            "the Windows manifests", "PyYAML not found (apt-get install python3-yaml)"
        )
        return
    sums = {}
    with open(os.path.join(out, "SHA256SUMS"), encoding="utf-8") as f:
        for line in f:
            digest, name = line.split()
            sums[name] = digest
    zips = {
        n: d for n, d in sums.items() if re.fullmatch(r"hello-[^-]+-win(32|64)\.zip", n)
    }
    spdx = next(n for n in sums if n.endswith(".spdx.json"))
    with open(os.path.join(out, spdx), encoding="utf-8") as f:
        packages = {p.get("packageFileName"): p for p in json.load(f)["packages"]}
    version = spdx[len("hello-") : -len(".spdx.json")]
    problems = [f"SHA256SUMS does not list {n}" for n in MANIFESTS if n not in sums]
    if problems or not zips:
        tally.check("the release's Windows manifests", problems or ["no Windows zip"])
        return
    read = {}
    for name in WINGET_FILES:
        with open(os.path.join(out, name), encoding="utf-8") as f:
            read[name] = yaml.safe_load(f)
    with open(os.path.join(out, "hello.json"), encoding="utf-8") as f:
        scoop = json.load(f)
    version_file, installer, locale = (read[n] for n in WINGET_FILES)
    for manifest, kind in ((version_file, "version"), (installer, "installer"),
                           (locale, "defaultLocale")):  # fmt: skip
        if (manifest.get("PackageIdentifier"), manifest.get("PackageVersion")) != (
            WINGET,
            version,
        ):
            problems.append(
                f"winget {kind}: {manifest.get('PackageIdentifier')} {manifest.get('PackageVersion')}"
            )
        if (manifest.get("ManifestType"), manifest.get("ManifestVersion")) != (
            kind,
            "1.6.0",
        ):
            problems.append(
                f"winget {kind}: {manifest.get('ManifestType')} {manifest.get('ManifestVersion')}"
            )
    licences = {packages[n]["licenseDeclared"] for n in zips}
    if {locale.get("License")} != licences or {scoop.get("license")} != licences:
        problems.append(
            f"licences {locale.get('License')}, {scoop.get('license')}, want {licences}"
        )
    if scoop.get("version") != version or version_file.get(
        "DefaultLocale"
    ) != locale.get("PackageLocale"):
        problems.append("Scoop's version or winget's locale")
    arches = {"win64": ("x64", "64bit"), "win32": ("x86", "32bit")}
    by_arch = {i.get("Architecture"): i for i in installer.get("Installers", [])}
    for name, digest in zips.items():
        winget_arch, scoop_arch = arches[name[-len("win64.zip") : -len(".zip")]]
        top = name[: -len(".zip")]
        with zipfile.ZipFile(os.path.join(out, name)) as archive:
            inside = set(archive.namelist())
        entry = by_arch.get(winget_arch, {})
        msi = top + ".msi"
        if msi in sums:
            # The installer, by its product code as msitools reads it.
            want = ("wix", BASE_URL + msi, sums[msi].upper(), msi_product(out, msi))
            got = (entry.get("InstallerType"), entry.get("InstallerUrl"),
                   entry.get("InstallerSha256"), entry.get("ProductCode"))  # fmt: skip
            if got != want:
                problems.append(f"winget {winget_arch}: {got}, want {want}")
        else:
            nested = entry.get("NestedInstallerFiles") or [{}]
            want = (BASE_URL + name, digest.upper(), top + "\\hello.exe", "hello")
            got = (entry.get("InstallerUrl"), entry.get("InstallerSha256"),
                   nested[0].get("RelativeFilePath"), nested[0].get("PortableCommandAlias"))  # fmt: skip
            if got != want:
                problems.append(f"winget {winget_arch}: {got}, want {want}")
            if nested[0].get("RelativeFilePath", "").replace("\\", "/") not in inside:
                problems.append(
                    f"winget {winget_arch}: the zip holds no {nested[0].get('RelativeFilePath')}"
                )
        block = scoop.get("architecture", {}).get(scoop_arch, {})
        if (block.get("url"), block.get("hash"), block.get("extract_dir")) != (
            BASE_URL + name,
            digest,
            top,
        ):
            problems.append(f"Scoop {scoop_arch}: {block}")
        if f"{top}/{scoop.get('bin')}" not in inside:
            problems.append(f"Scoop's bin {scoop.get('bin')} is not in {name}")
    if set(by_arch) != {arches[n[-len("win64.zip") : -len(".zip")]][0] for n in zips}:
        problems.append(f"winget installers for {sorted(by_arch)}")
    tally.check(
        "the winget manifest set (1.6.0) and the Scoop manifest name each Windows "
        "installer's (winget: the .msi by its product code) or zip's address and "
        "SHA-256, its program, the version and the licence",
        problems,
    )


def check_sbom(checkout, out, work, families, tally):
    """The bill of materials: SPDX 2.3's required fields, every release
    file with its checksum, and every library the link maps show."""
    sums = {}
    with open(os.path.join(out, "SHA256SUMS"), encoding="utf-8") as f:
        for line in f:
            digest, name = line.split()
            sums[name] = digest
    found = [n for n in sums if n.endswith(".spdx.json")]
    if len(found) != 1:
        tally.check(
            "the release lists one SPDX document", [f"SHA256SUMS lists {found}"]
        )
        return
    with open(os.path.join(out, found[0]), encoding="utf-8") as f:
        document = json.load(f)
    when = subprocess.run(
        ["git", "-C", checkout.src, "log", "-1", "--format=%ct"],
        capture_output=True,
        text=True,
        check=True,
    ).stdout.strip()
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(when)))
    namespace = document.get("documentNamespace", "")
    info = document.get("creationInfo", {})
    wrong = []
    if document.get("spdxVersion") != "SPDX-2.3":
        wrong.append("spdxVersion")
    if document.get("dataLicense") != "CC0-1.0":
        wrong.append("dataLicense")
    if document.get("SPDXID") != "SPDXRef-DOCUMENT":
        wrong.append("SPDXID")
    if not document.get("name"):
        wrong.append("name")
    if not re.match("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-5", namespace):
        wrong.append(f"documentNamespace {namespace!r} is no version 5 UUID")
    if info.get("created") != created:
        wrong.append(f"created {info.get('created')}")
    if not info.get("creators"):
        wrong.append("no creators")
    tally.check(f"{found[0]}: SPDX 2.3's required fields, dated by the commit", wrong)
    packages = {p["SPDXID"]: p for p in document.get("packages", [])}
    by_file = {p.get("packageFileName"): p for p in packages.values()}
    problems = []
    for name, digest in sums.items():
        if (
            name == found[0]
            or name in STORE_FILES
            or name.startswith("repodata/")
            or re.fullmatch(r"pacman/\w+/hello\.db", name)
        ):
            continue
        entry = by_file.get(name)
        checksums = {
            c["algorithm"]: c["checksumValue"]
            for c in (entry or {}).get("checksums", [])
        }
        if entry is None:
            problems.append(f"no package for {name}")
        elif checksums.get("SHA256") != digest:
            problems.append(f"{name}: SHA-256 {checksums.get('SHA256')}, want {digest}")
        elif not entry.get("licenseConcluded") or not entry.get("supplier"):
            problems.append(f"{name}: no licence or supplier")
        elif entry.get("downloadLocation") != BASE_URL + name:
            problems.append(f"{name}: downloadLocation {entry.get('downloadLocation')}")
    problems += [
        f"it lists {n}"
        for n in by_file
        if n and (n == "SHA256SUMS" or n.endswith((".asc", ".spdx.json")))
    ]
    tally.check(
        "every release file, with its SHA-256, licence, supplier and --base-url address",
        problems,
    )
    check_sbom_files(document, out, by_file, tally)

    # Each file's own build: the libraries its link map shows, by binary
    # package, are the ones its STATIC_LINKs name.
    problems = []
    for preset in families:
        build = os.path.join(work, "src", "build", preset)
        want = set()
        for path in workshop_linkmap.taken(os.path.join(build, "hello.map"), build):
            owner = linkmap.debian_package(path)
            if owner:
                want.add(owner[0].split(":")[0])
        made = os.path.join(work, "packages", preset)
        for name in sorted(os.listdir(made) if os.path.isdir(made) else []):
            entry = by_file.get(name)
            if entry is None:
                continue
            named = set()
            for r in document.get("relationships", []):
                if (
                    r["spdxElementId"] == entry["SPDXID"]
                    and r["relationshipType"] == "STATIC_LINK"
                ):
                    lib = packages[r["relatedSpdxElement"]]
                    # One built here names its binary package in words.
                    here = re.search(
                        r"built on the release machine .*, as ([^;:]+)",
                        lib.get("sourceInfo", ""),
                    )
                    named.add(
                        here.group(1)
                        if here
                        else re.match(
                            r"pkg:deb/debian/([^@]+)@",
                            lib["externalRefs"][0]["referenceLocator"],
                        ).group(1)
                    )
            if named != want:
                problems.append(
                    f"{name}: links {sorted(named)}, its link map {sorted(want)}"
                )
    tally.check(
        "each file's STATIC_LINKs are the libraries its own link map shows", problems
    )


def check_published_key(checkout, scratch, gpg, key, home, other, tally):
    """A commit that publishes the project's key (packaging/signing-key.asc)
    is signed with that key alone: another is refused before any build."""
    keyed = os.path.join(scratch, "keyed")
    subprocess.run(
        ["git", "clone", "-q", checkout.src, keyed], check=True, env=checkout.env
    )
    with open(os.path.join(keyed, "packaging", "signing-key.asc"), "wb") as f:
        f.write(
            subprocess.run(
                [gpg, "--homedir", home, "--armor", "--export", key],
                capture_output=True,
                check=True,
            ).stdout
        )
    subprocess.run(["git", "-C", keyed, "add", "packaging/signing-key.asc"], check=True)
    subprocess.run(
        [
            "git",
            "-C",
            keyed,
            "-c",
            "user.name=t",
            "-c",
            "user.email=t@example.org",
            "commit",
            "-q",
            "-m",
            "the project's key",
        ],
        check=True,
        env=checkout.env,
    )
    release = Checkout(keyed, checkout.env)
    # Both keys in one keyring, so that only the published file tells them apart.
    both = tempfile.mkdtemp(prefix="gpg-", dir=scratch)
    for source in (home, other):
        exported = subprocess.run(
            [gpg, "--homedir", source, "--batch", "--export-secret-keys"],
            capture_output=True,
            check=True,
        ).stdout
        subprocess.run(
            [gpg, "--homedir", both, "--batch", "--import"],
            input=exported,
            capture_output=True,
            check=True,
        )
    for who, expect_refusal in (("stranger@example.org", True), (key, False)):
        ran = os.path.join(scratch, f"cmake-ran-{expect_refusal}")
        fake = release.fake(
            os.path.join(scratch, f"keyed-bin-{expect_refusal}"),
            "cmake",
            f'touch "{ran}"\nexit 1\n',
        )
        proc = release.run(
            "--sign",
            who,
            "--preset",
            "release",
            os.path.join(scratch, f"keyed-out-{expect_refusal}"),
            env=dict(fake, GNUPGHOME=both),
        )
        if expect_refusal:
            problems = []
            if not (
                "is not the key the tree publishes" in last_line(proc)
                and NO_RELEASE in last_line(proc)
            ):
                problems.append(f"last line {last_line(proc)!r}")
            if os.path.exists(ran):
                problems.append("a build started first")
            tally.check(
                "--sign with a key other than the one the commit publishes is refused before any build",
                problems,
            )
        else:
            tally.check(
                "--sign with the published key goes on to the builds",
                (
                    []
                    if os.path.exists(ran)
                    else [f"no build started: {last_line(proc)!r}"]
                ),
            )
    # A signing subkey added after the key was published: gpg signs with
    # it, and gpgv with the published key could not check that signature.
    subprocess.run(
        [
            gpg,
            "--homedir",
            both,
            "--batch",
            "--passphrase",
            "",
            "--quick-add-key",
            key,
            "ed25519",
            "sign",
        ],
        capture_output=True,
        check=True,
    )
    ran = os.path.join(scratch, "cmake-ran-subkey")
    fake = release.fake(
        os.path.join(scratch, "keyed-bin-subkey"), "cmake", f'touch "{ran}"\nexit 1\n'
    )
    proc = release.run(
        "--sign",
        key,
        "--preset",
        "release",
        os.path.join(scratch, "keyed-out-subkey"),
        env=dict(fake, GNUPGHOME=both),
    )
    problems = []
    if not ("does not hold" in last_line(proc) and NO_RELEASE in last_line(proc)):
        problems.append(f"last line {last_line(proc)!r}")
    if os.path.exists(ran):
        problems.append("a build started first")
    tally.check(
        "--sign with the published key whose new signing subkey the tree does not "
        "publish is refused before any build",
        problems,
    )
    subprocess.run(
        ["gpgconf", "--homedir", both, "--kill", "all"],
        capture_output=True,
        check=False,
    )


def check_signing(checkout, scratch, tally):
    """--sign with a throwaway key: the signatures verify with the public
    key alone, and fail on a changed byte, another key or a changed
    package; a key gpg cannot use stops the release before any build."""
    gpg, gpgv = shutil.which("gpg"), shutil.which("gpgv")
    if not gpg or not gpgv:
        tally.skip("signatures", "gpg and gpgv not found (apt-get install gnupg gpgv)")
        return
    home = tempfile.mkdtemp(prefix="gpg-", dir=scratch)
    other = tempfile.mkdtemp(prefix="gpg-", dir=scratch)
    env = dict(checkout.env, GNUPGHOME=home)
    try:
        key = gpg_key(gpg, home, "maintainer")
        stranger = gpg_key(gpg, other, "stranger")
        # The key as the project publishes it, armored, made a keyring as
        # BUILDING.md says: gpg --dearmor.
        armored = subprocess.run(
            [gpg, "--homedir", home, "--armor", "--export", key],
            capture_output=True,
            check=True,
        ).stdout
        keyring = os.path.join(scratch, "maintainer.gpg")
        with open(keyring, "wb") as f:
            f.write(
                subprocess.run(
                    [gpg, "--homedir", home, "--dearmor"],
                    input=armored,
                    capture_output=True,
                    check=True,
                ).stdout
            )

        def verify(signature, data):
            return subprocess.run(
                [gpgv, "--keyring", keyring, signature, data],
                capture_output=True,
                check=False,
            ).returncode

        ran = os.path.join(scratch, "cmake-ran-sign")
        fake = checkout.fake(
            os.path.join(scratch, "sign-bin"), "cmake", f'touch "{ran}"\nexit 1\n'
        )
        proc = checkout.run(
            "--sign",
            "nobody@example.org",
            "--preset",
            "release",
            os.path.join(scratch, "unsigned"),
            env=dict(fake, GNUPGHOME=home),
        )
        problems = []
        if proc.returncode == 0:
            problems.append("exit status 0")
        if not ("no secret key" in last_line(proc) and NO_RELEASE in last_line(proc)):
            problems.append(f"last line {last_line(proc)!r}")
        if os.path.exists(ran):
            problems.append("a build started first")
        if os.path.exists(os.path.join(scratch, "unsigned")):
            problems.append("DIR exists")
        tally.check("--sign with a key gpg lacks is refused before any build", problems)

        check_published_key(checkout, scratch, gpg, key, home, other, tally)

        out = os.path.join(scratch, "signed")
        proc = checkout.run("--sign", key, "--preset", "release", out, env=env)
        if proc.returncode != 0:
            tally.check("a signed release", [proc.stderr.strip()[-600:]])
            return
        sums = os.path.join(out, "SHA256SUMS")
        tarball = [
            n for n in os.listdir(out) if re.match(r"hello-[0-9.]+\.tar\.gz$", n)
        ]
        with open(sums, encoding="utf-8") as f:
            listed = f.read()
        problems = []
        if not os.path.isfile(sums + ".asc"):
            problems.append("no SHA256SUMS.asc")
        if not (tarball and os.path.isfile(os.path.join(out, tarball[0] + ".asc"))):
            problems.append("no signature of the source tarball")
        if ".asc" in listed:
            problems.append("SHA256SUMS lists a signature")
        tally.check(
            "--sign writes SHA256SUMS.asc and the tarball's .asc, which SHA256SUMS does not list",
            problems,
        )
        tally.check(
            "gpgv with only the maintainer's public key verifies both",
            [
                f"{name} does not verify"
                for name in ["SHA256SUMS", *tarball]
                if verify(os.path.join(out, name + ".asc"), os.path.join(out, name))
                != 0
            ],
        )

        flipped = os.path.join(scratch, "SHA256SUMS.flipped")
        data = bytearray(listed.encode())
        data[10] ^= 0x01
        with open(flipped, "wb") as f:
            f.write(data)
        tally.check(
            "one flipped byte of SHA256SUMS fails verification",
            ([] if verify(sums + ".asc", flipped) != 0 else ["it verifies"]),
        )

        forged = os.path.join(scratch, "SHA256SUMS.forged.asc")
        subprocess.run(
            [
                gpg,
                "--homedir",
                other,
                "--batch",
                "--yes",
                "--local-user",
                stranger,
                "--armor",
                "--detach-sign",
                "-o",
                forged,
                sums,
            ],
            capture_output=True,
            check=True,
        )
        tally.check(
            "a signature by another key fails against the maintainer's keyring",
            ([] if verify(forged, sums) != 0 else ["it verifies"]),
        )

        package = next(n for n in sorted(os.listdir(out)) if n.endswith(".deb"))
        with open(os.path.join(out, package), "r+b") as f:
            f.seek(100)
            byte = f.read(1)
            f.seek(100)
            f.write(bytes([byte[0] ^ 0xFF]))
        check = subprocess.run(
            ["sha256sum", "-c", "SHA256SUMS"], cwd=out, capture_output=True, check=False
        )
        tally.check(
            f"a changed {package} fails sha256sum -c",
            ([] if check.returncode != 0 else ["it passes"]),
        )
    finally:
        for folder in (home, other):
            subprocess.run(
                ["gpgconf", "--homedir", folder, "--kill", "all"],
                capture_output=True,
                check=False,
            )


def check_no_package(checkout, scratch, tally):
    """Presets that package nothing: no empty SHA256SUMS; with --work,
    their installs stay, for whoever asked to keep them."""
    parent = os.path.join(scratch, "nothing")
    os.makedirs(parent)
    out = os.path.join(parent, "out")
    proc = checkout.run("--preset", "sanitize", out)
    problems = []
    if proc.returncode == 0:
        problems.append("exit status 0")
    if not ("make no package" in last_line(proc) and NO_RELEASE in last_line(proc)):
        problems.append(f"last line {last_line(proc)!r}")
    if os.path.exists(out):
        problems.append("DIR exists")
    problems += (f"left behind: {n}" for n in leftovers(parent))
    tally.check(
        "a selection that packages nothing, without --work: no release, and why",
        problems,
    )
    work = os.path.join(parent, "work")
    proc = checkout.run("--work", work, "--preset", "sanitize", out)
    installed = os.path.join(work, "installed", "sanitize")
    problems = []
    if proc.returncode != 0:
        problems.append(f"exit status {proc.returncode}: {last_line(proc)}")
    if "make no package" not in proc.stderr:
        problems.append("no word of it")
    if not (os.path.isdir(installed) and copies.files_below(installed)):
        problems.append("no installs")
    if os.path.exists(out):
        problems.append("DIR exists")
    tally.check(
        "the same with --work: says so, keeps the installs, writes no DIR", problems
    )


def check_try_out_recipe(checkout, scratch, tally):
    """BUILDING.md's throwaway key and certificate, made as it says, pass
    every check the release makes before its builds."""
    missing = [t for t in ("gpg", "openssl", "osslsigncode") if not shutil.which(t)]
    if missing:
        tally.skip(
            "BUILDING.md's throwaway key and certificate",
            f"{', '.join(missing)} not found (apt-get install gnupg openssl osslsigncode)",
        )
        return
    with open(os.path.join(checkout.src, "BUILDING.md"), encoding="utf-8") as f:
        text = f.read()
    block = re.search(
        r"```sh\n(export GNUPGHOME=.*?)\n(packaging/release .*?)\n```", text, re.S
    )
    if not block:
        tally.check("BUILDING.md makes a throwaway key and certificate", ["no recipe"])
        return
    folder = tempfile.mkdtemp(prefix="try-", dir=scratch)
    env = dict(checkout.env, TMPDIR=folder)
    made = subprocess.run(
        ["bash", "-e", "-c", block.group(1) + '\necho "$GNUPGHOME"'],
        cwd=folder,
        env=env,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        check=False,
    )
    home = made.stdout.strip().splitlines()[-1] if made.stdout.strip() else ""
    problems = [] if made.returncode == 0 else [made.stderr.strip()[-300:]]
    if not problems:
        ran = os.path.join(folder, "cmake-ran")
        fake = checkout.fake(
            os.path.join(folder, "bin"), "cmake", f'touch "{ran}"\nexit 1\n'
        )
        words = shlex.split(block.group(2))[1:]
        words = [os.path.join(folder, w) if w.endswith(".p12") else w for w in words]
        words[-1] = os.path.join(folder, "out")
        proc = checkout.run(
            *words[:-1],
            "--preset",
            "release",
            words[-1],
            env=dict(fake, GNUPGHOME=home),
        )
        if not os.path.exists(ran):
            problems.append(f"refused: {last_line(proc)!r}")
    if home:
        subprocess.run(
            ["gpgconf", "--homedir", home, "--kill", "all"],
            capture_output=True,
            check=False,
        )
    tally.check(
        "BUILDING.md's throwaway key and certificate pass the release's checks",
        problems,
    )


def main():
    args = parse_args(__doc__, add_options, program=False)
    tally = Tally("release")
    env = copies.cmake_free_env()
    with tempfile.TemporaryDirectory(prefix="hello-release-test-") as scratch:
        checkout = Checkout(os.path.join(scratch, "src"), env)
        copies.snapshot(args.source, checkout.src, env)

        probes = os.path.join(scratch, "probe")
        why = {
            p: copies.missing_toolchain(args.cmake, checkout.src, p, probes, env)
            for p in FAMILIES
        }
        for preset, reason in why.items():
            if reason:
                tally.skip(f"preset {preset}", reason)
        families = [p for p in FAMILIES if not why[p]]
        if "release" in families and not shutil.which("rpmbuild"):
            # A Linux preset's release makes an RPM.
            tally.skip(
                "releases of preset release", "rpmbuild not found (apt-get install rpm)"
            )
            families.remove("release")
        if "release" in families:
            check_failed_copy(checkout, "release", scratch, tally)
            check_full_disk(checkout, "release", scratch, tally)
            check_signing(checkout, scratch, tally)
            check_try_out_recipe(checkout, scratch, tally)
            check_signal_in_packaging(checkout, scratch, tally)
        if families:
            made = check_paths(checkout, scratch, families, tally)
            if made:
                check_sbom(checkout, *made, families, tally)
                check_manifests(made[0], tally)
        check_signals(checkout, scratch, tally)
        check_no_package(checkout, scratch, tally)
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
