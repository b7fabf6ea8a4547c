#!/usr/bin/env python3
"""packaging/package.py BUILD --out DIR [--record FILE] [--kind KIND]...
[--sign-pkcs12 FILE [--sign-passfile FILE] [--sign-time T] [--timestamp URL
[--timestamp-wait S] [--timestamp-cafile FILE]]]: makes the packages of one
build.

The build is installed once, stripped, into a staged tree (BUILD/stage,
or --stage DIR);
each package is then made once from that tree by the tool of its kind:
the .deb by dpkg-deb, the .rpm by rpmbuild from a spec file, the .tar.gz
by GNU tar and gzip, the .zip by Info-ZIP's zip, a Windows program's
Authenticode signature by osslsigncode. This is the one place that knows
the kinds of package: what a build makes follows from hello-build.json.

With --record FILE it writes down what it made, a line a package: its
kind, file name, purl and SPDX purpose, tab-separated; the release and
the bill of materials read that, not the file names. Each kind is one
entry of KINDS.

package.py BUILD --kinds prints the kinds the build makes, one a line,
each with what this machine lacks to make it after a tab, if anything;
package.py BUILD --preflight fails, naming it, when a tool they need is
missing; package.py BUILD --stage DIR --stage-only stages alone.

Some builds make no package of their own, but one bundle with their kin
(BUNDLES: the UEFI builds' one zip): package.py BUILD --bundles names
it, package.py --list-bundles names them all, and package.py --bundle NAME --member BUILD STAGED ... --out DIR
[--record FILE] makes it from those builds' staged installs, which the
release does once it has staged them all. Times
come from SOURCE_DATE_EPOCH, else from the one the build
recorded, so that the same build gives the same bytes."""

import argparse
import hashlib
import io
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tarfile
import tempfile
import textwrap
import typing
import xml.sax.saxutils
import zipfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from workshop import build as described

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import msi  # noqa: E402 (beside this file)

# The name apt and dnf know the package by: a short word like the
# program's would share a namespace with every other package.
NAME = "hello-greeter"
# The archives and the image live in no distribution's namespace.
ARCHIVE = "hello"


def long_description(about):
    """The packages' paragraph, with the build's greeting in it."""
    return textwrap.fill(
        f"hello writes the {about['greeting_count']} characters "
        f"'{about['greeting_text']}' and a line feed to standard error in a "
        "single unbuffered write, and exits with status 0. It takes no options, "
        "never reads standard input and writes nothing to standard output; a "
        "closed or full standard error, or a pipe without a reader, does not "
        "change its exit status.",
        width=75,
        break_on_hyphens=False,
    )


SHLIBDEPS = ("dpkg-shlibdeps", "dpkg-dev")
# A tool that npm installs, not apt: how to get it.
NPM = "npm ci in workshop/"
SIGNER = ("osslsigncode", "osslsigncode")
# What makes a Windows installer from a .wxs, and reads one back.
WIXL = ("wixl", "wixl")
MSI_READER = ("msiextract", "msitools")
# What reads the signer's certificates out of its PKCS12 for the check.
CERT_READER = ("openssl", "openssl")
# What checks a signed UEFI image as firmware does.
UEFI_VERIFIER = ("sbverify", "sbsigntool")


class Failed(Exception):
    pass


def versions(about):
    """The .deb's version, and the .rpm's version-release: a build that
    is not a shipped one says so after a tilde, which sorts below it."""
    tilde = f"~{about['flavour']}" if about["flavour"] else ""
    return about["version"] + tilde, f"{about['version']}-1{tilde}"


def deb_name(about):
    return f"{NAME}_{versions(about)[0]}_{about['deb_arch']}.deb"


def rpm_name(about):
    return f"{NAME}-{versions(about)[1]}.{about['rpm_arch']}.rpm"


def archive_name(about, suffix):
    flavour = f"-{about['flavour']}" if about["flavour"] else ""
    return f"{ARCHIVE}-{about['version']}-{about['archive_system']}{flavour}.{suffix}"


# Our own packages name this project as their vendor.
def deb_identity(about):
    purl = f"pkg:deb/{NAME}/{NAME}@{versions(about)[0]}?arch={about['deb_arch']}"
    return purl, "INSTALL"


def rpm_identity(about):
    purl = f"pkg:rpm/{NAME}/{NAME}@{versions(about)[1]}?arch={about['rpm_arch']}"
    return purl, "INSTALL"


def archive_identity(suffix):
    def identity(about):
        name = archive_name(about, suffix)
        return (
            f"pkg:generic/{ARCHIVE}@{about['version']}?file_name={name}",
            "ARCHIVE",
        )

    return identity


def newc_files(data):
    """[(name, bytes)] of the regular files in a cpio archive of the newc
    kind, which rpm2cpio writes."""
    found, at = [], 0
    while data[at : at + 6] in (b"070701", b"070702"):
        fields = [int(data[at + 6 + 8 * i : at + 14 + 8 * i], 16) for i in range(13)]
        mode, size, name_size = fields[1], fields[6], fields[11]
        name_at = at + 110
        name = data[name_at : name_at + name_size - 1].decode()
        body = (name_at + name_size + 3) & ~3
        if name == "TRAILER!!!":
            break
        if mode & 0o170000 == 0o100000:
            found.append((name, data[body : body + size]))
        at = (body + size + 3) & ~3
    return found


def tar_files(archive):
    """[(name, bytes)] of the regular files in an open tar, which it closes."""
    with archive:
        return [(m.name, archive.extractfile(m).read()) for m in archive if m.isfile()]


def read_deb(path):
    data = subprocess.run(
        ["dpkg-deb", "--fsys-tarfile", path], capture_output=True, check=True
    ).stdout
    return tar_files(tarfile.open(fileobj=io.BytesIO(data)))


def read_rpm(path):
    data = subprocess.run(["rpm2cpio", path], capture_output=True, check=True).stdout
    return newc_files(data)


def read_tar(path):
    return tar_files(tarfile.open(path))


def read_zip(path):
    with zipfile.ZipFile(path) as archive:
        return [
            (i.filename, archive.read(i)) for i in archive.infolist() if not i.is_dir()
        ]


def missing(about, kind, signing=None):
    """What this machine lacks to make the kind: "tool (apt-get install
    package)", or nothing. A bundle's name stands for the bundle."""
    tools = (
        BUNDLES[kind].tools + (BUNDLES[kind].signing_tools if signing else [])
        if kind in BUNDLES
        else KINDS[kind].tools_for(about, signing)
    )
    return ", ".join(
        f"{tool} ({package})"
        if package == NPM
        else f"{tool} (apt-get install {package})"
        for tool, package in tools
        if package == NPM or not shutil.which(tool)
    )


def run(argv, **options):
    proc = subprocess.run(argv, capture_output=True, text=True, check=False, **options)
    if proc.returncode != 0:
        said = (proc.stdout + proc.stderr).strip()[-600:]
        raise Failed(f"{os.path.basename(argv[0])} failed ({proc.returncode}): {said}")
    return proc.stdout


def stage(about, build, tree, epoch):
    """Installs the build into tree, as `cmake --install --strip` does for
    every component a package takes: what any install gets, the licence,
    and the notices with the copyright that names them. strip writes
    SOURCE_DATE_EPOCH into a PE header, or the time it runs."""
    if not os.path.exists(os.path.join(build, "notices.json")):
        run(["cmake", "--build", build, "--target", "notices"])
    shutil.rmtree(tree, ignore_errors=True)
    prefix = "/" if about["system"] in FOLDER_SYSTEMS else "/usr"
    env = dict(os.environ, DESTDIR=tree, SOURCE_DATE_EPOCH=str(epoch))
    for component in ("Unspecified", "license", "notices"):
        run(
            ["cmake", "--install", build, "--prefix", prefix, "--strip"]
            + ["--component", component],
            env=env,
        )


def files_of(tree):
    """Every file below tree, relative, in byte order."""
    found = []
    for top, folders, names in os.walk(tree):
        folders.sort()
        found += [os.path.relpath(os.path.join(top, n), tree) for n in names]
    return sorted(found, key=os.fsencode)


def lay_out(tree, files, epoch):
    """Copies {path in package: source file} into tree with the modes a
    package wants whatever the umask: folders and programs rwxr-xr-x, the
    rest rw-r--r--; everything dated epoch."""
    for name, source in files.items():
        path = os.path.join(tree, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(source, bytes):
            with open(path, "wb") as f:
                f.write(source)
            mode = 0o644
        else:
            shutil.copyfile(source, path)
            mode = 0o755 if os.stat(source).st_mode & 0o100 else 0o644
        os.chmod(path, mode)
    for top, folders, names in os.walk(tree):
        os.chmod(top, 0o755)
        for name in names + folders:
            os.utime(os.path.join(top, name), (epoch, epoch))
    os.utime(tree, (epoch, epoch))


def take(staged, strip, put, renamed=None):
    """{path in package: staged file}: the staged files below strip, put
    below put, a staged doc folder renamed on the way."""
    taken = {}
    for name in files_of(staged):
        if not name.startswith(strip):
            continue
        inner = name[len(strip) :]
        for old, new in (renamed or {}).items():
            if inner.startswith(old):
                inner = new + inner[len(old) :]
        taken[put + inner] = os.path.join(staged, name)
    return taken


def lintian_override(about):
    """lintian reads a static-pie program (ET_DYN, no interpreter) as a
    shared library, and a static one as what it is: both are meant."""
    lines = [
        "# deb-control(5) has Static-Built-Using, which lintian 2.116 does not know yet",
        f"{NAME}: unknown-field Static-Built-Using",
    ]
    if about["static"] and about["pie"]:
        lines += [
            "# static-pie: no loader, so no library it could need",
            f"{NAME}: shared-library-lacks-prerequisites [usr/bin/hello]",
        ]
    elif about["static"]:
        lines += [
            "# Static on purpose: without a dynamic loader it starts at the floor.",
            f"{NAME}: statically-linked-binary [usr/bin/hello]",
        ]
    return "".join(line + "\n" for line in lines).encode()


def installed_size(tree):
    """Installed-Size as dpkg-gencontrol counts it: each file and symlink
    in KiB, rounded up, and 1 for every other object, the top included."""
    total = 1
    for top, folders, names in os.walk(tree):
        total += len(folders)
        total += sum(
            (os.lstat(os.path.join(top, n)).st_size + 1023) // 1024 for n in names
        )
    return total


def shlib_depends(program, scratch):
    """What dpkg-shlibdeps says a dynamic program needs."""
    source = os.path.join(scratch, "shlibdeps")
    os.makedirs(os.path.join(source, "debian"))
    with open(os.path.join(source, "debian", "control"), "w", encoding="utf-8") as f:
        f.write(f"Source: {NAME}\n\nPackage: {NAME}\nArchitecture: any\n")
    out = run([SHLIBDEPS[0], "-O", "-e", os.path.abspath(program)], cwd=source)
    found = re.search(r"^shlibs:Depends=(.*)$", out, re.M)
    return found.group(1) if found else ""


def make_deb(job):
    about, notices, staged, scratch, out, epoch, signing = job
    tree = os.path.join(scratch, "deb")
    files = take(staged, "usr/", "usr/", {"share/doc/hello/": f"share/doc/{NAME}/"})
    del files[f"usr/share/doc/{NAME}/LICENSE"]  # its copyright holds the text
    files[f"usr/share/lintian/overrides/{NAME}"] = lintian_override(about)
    lay_out(tree, files, epoch)
    version = versions(about)[0]
    fields = [
        ("Package", NAME),
        ("Version", version),
        ("Architecture", about["deb_arch"]),
        ("Maintainer", about["maintainer"]),
        ("Installed-Size", str(installed_size(tree))),
    ]
    if not about["static"]:
        fields.append(
            ("Depends", shlib_depends(os.path.join(tree, "usr/bin/hello"), scratch))
        )
    fields += [("Section", "utils"), ("Priority", "optional")]
    if about["homepage"]:
        fields.append(("Homepage", about["homepage"]))
    # deb-control(5): the source packages whose code is built in, in one
    # order whatever the target.
    using = sorted(
        f"{lib['name']} (= {lib['version']})" for lib in notices["libraries"]
    )
    if using:
        fields.append(("Static-Built-Using", ", ".join(using)))
    body = "\n".join(
        f" {line}" if line else " ." for line in long_description(about).splitlines()
    )
    control = "".join(f"{k}: {v}\n" for k, v in fields if v)
    control += f"Description: {about['description']}\n{body}\n"
    meta = os.path.join(tree, "DEBIAN")
    os.makedirs(meta)
    sums = []
    for name in files_of(tree):
        if not name.startswith("DEBIAN/"):
            with open(os.path.join(tree, name), "rb") as f:
                sums.append(f"{hashlib.md5(f.read()).hexdigest()}  {name}\n")
    for name, text in (("control", control), ("md5sums", "".join(sums))):
        with open(os.path.join(meta, name), "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(os.path.join(meta, name), 0o644)
    os.chmod(meta, 0o755)
    for path in (
        os.path.join(meta, "control"),
        os.path.join(meta, "md5sums"),
        meta,
        tree,
    ):
        os.utime(path, (epoch, epoch))
    name = deb_name(about)
    # dpkg-deb dates the ar members by SOURCE_DATE_EPOCH, else by the clock.
    run(
        [
            "dpkg-deb",
            "--root-owner-group",
            "-Zgzip",
            "-z9",
            "--build",
            tree,
            os.path.join(out, name),
        ],
        env=dict(os.environ, SOURCE_DATE_EPOCH=str(epoch)),
    )
    return name


def rpm_changelog(source, release):
    """The Debian changelog's entries as rpm writes them: date, author,
    version-release, then each item on one line."""
    entries, items, version = [], [], ""
    with open(source, encoding="utf-8") as f:
        for line in f.read().splitlines():
            head = re.match(r"^\S+ \(([^)]+)\)", line)
            signed = re.match(
                r"^ -- (.*)  ([A-Z][a-z][a-z]), (\d+) ([A-Z][a-z][a-z]) (\d+) ", line
            )
            if head:
                version = head.group(1)
            elif line.startswith("  * "):
                items.append(line[4:])
            elif line.startswith("    ") and items:
                items[-1] += " " + line.strip()
            elif signed:
                who, day, date, month, year = signed.groups()
                entries.append(
                    f"* {day} {month} {date} {year} {who} - {version}-{release}\n"
                    + "".join(f"- {item}\n" for item in items)
                )
                items = []
    return "\n".join(entries)


def plain_folder():
    """A folder of this run's own whose path rpm takes whole: rpmbuild
    expands % and splits at spaces."""
    for base in (tempfile.gettempdir(), "/tmp"):
        if re.fullmatch(r"[A-Za-z0-9._/-]+", base):
            return tempfile.mkdtemp(prefix="hello-rpm-", dir=base)
    raise Failed(
        "no folder for rpmbuild: TMPDIR and /tmp hold characters rpm cannot take"
    )


def make_rpm(job):
    about, notices, staged, scratch, out, epoch, signing = job
    docs = f"/usr/share/doc/{NAME}"
    files = take(staged, "usr/", "usr/", {"share/doc/hello/": f"share/doc/{NAME}/"})
    files[f"usr/share/licenses/{NAME}/LICENSE"] = files.pop(
        f"usr/share/doc/{NAME}/LICENSE"
    )
    topdir = plain_folder()
    try:
        root = os.path.join(topdir, "root")
        lay_out(root, files, epoch)
        # The licence, the copyright and every notice stay with
        # --excludedocs: they are %license files.
        licensed = {f"/usr/share/licenses/{NAME}/LICENSE", f"{docs}/copyright"}
        listing = [
            f"%dir {docs}",
            f"%dir {docs}/notices",
            f"%dir /usr/share/licenses/{NAME}",
        ]
        for name in sorted(files, key=os.fsencode):
            path = "/" + name
            mark = (
                "%license "
                if path in licensed or path.startswith(f"{docs}/notices/")
                else ""
            )
            listing.append(f'{mark}"{path}"')
        bundled = sorted(
            f"bundled({lib['name']}) = {described.debian_version(lib['version'])}"
            for lib in notices["libraries"]
            if lib["notice"] == "copyright"
        )
        release = versions(about)[1].split("-", 1)[1]
        header = [
            ("Name", NAME),
            ("Version", about["version"]),
            ("Release", release),
            ("Summary", about["summary"]),
            ("License", notices["licence"]),
            ("Group", "Unspecified"),
            ("Vendor", about["vendor"]),
            ("URL", about["homepage"]),
            ("Provides", ", ".join(bundled)),
            # rpm would read a static-pie program's hash section as a need
            # of the dynamic loader; a static program needs nothing.
            ("AutoReq", "no" if about["static"] else ""),
        ]
        spec = "".join(f"{k}: {v}\n" for k, v in header if v)
        spec += (
            f"""
%define _topdir {topdir}
%define _rpmdir %{{_topdir}}/RPMS
%define _tmppath %{{_topdir}}/tmp
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define source_date_epoch_from_changelog 0
%define _buildhost reproducible
%define packager {about['maintainer']}
%define _build_id_links none
%define debug_package %{{nil}}
%define __os_install_post %{{nil}}

%description
{long_description(about)}

%install
rm -rf %{{buildroot}}
mv %{{_topdir}}/root %{{buildroot}}

%files
%defattr(-,root,root,755)
"""
            + "\n".join(listing)
            + "\n\n%changelog\n"
            + rpm_changelog(
                os.path.join(about["source_dir"], "packaging", "changelog"), release
            )
        )
        spec_file = os.path.join(topdir, f"{NAME}.spec")
        with open(spec_file, "w", encoding="utf-8") as f:
            f.write(spec)
        os.makedirs(os.path.join(topdir, "tmp"))
        # rpm reads no settings of the builder's, and writes nothing there.
        home = os.path.join(topdir, "home")
        os.makedirs(home)
        env = dict(os.environ, HOME=home, SOURCE_DATE_EPOCH=str(epoch))
        run(
            ["rpmbuild", "-bb", "--target", about["rpm_arch"], spec_file],
            env=env,
            cwd=topdir,
        )
        name = rpm_name(about)
        made = os.path.join(topdir, "RPMS", about["rpm_arch"], name)
        shutil.copyfile(made, os.path.join(out, name))
        return name
    finally:
        shutil.rmtree(topdir, ignore_errors=True)


def pacman_name(about):
    """Where the Arch package lies in a release: pacman reads a
    repository an architecture a folder, its packages beside its
    database."""
    arch = about["pacman_arch"]
    return f"pacman/{arch}/{NAME}-{versions(about)[0]}-1-{arch}.pkg.tar.zst"


def pacman_identity(about):
    version, arch = versions(about)[0], about["pacman_arch"]
    return f"pkg:alpm/{NAME}/{NAME}@{version}-1?arch={arch}", "INSTALL"


# What makepkg needs beside itself, and what runs it as another user.
MAKEPKG = [("makepkg", "makepkg"), ("fakeroot", "fakeroot")]
MAKEPKG += [("bsdtar", "libarchive-tools"), ("zstd", "zstd"), ("unshare", "util-linux")]
# Where makepkg works: a fixed path, as .BUILDINFO records it, which a
# private mount namespace binds to the job's own folder.
MAKEPKG_DIR = "/tmp"
# makepkg refuses to run as root: in a user namespace of its own it runs
# as nobody, who owns there what the caller owns outside.
NOBODY = 65534


def pkgbuild(about, notices):
    """The PKGBUILD for this build, from packaging/PKGBUILD.in."""

    def quoted(text):
        return text.replace("'", "'\\''")

    words = {
        "NAME": NAME,
        "VERSION": versions(about)[0],
        "SUMMARY": quoted(about["summary"]),
        "ARCH": about["pacman_arch"],
        "URL": quoted(about["homepage"]),
        "LICENCE": quoted(notices["licence"]),
    }
    with open(
        os.path.join(about["source_dir"], "packaging", "PKGBUILD.in"), encoding="utf-8"
    ) as f:
        text = f.read()
    for word, value in words.items():
        text = text.replace(f"@{word}@", value)
    return text


def make_pacman(job):
    """The Arch Linux package, by makepkg from our PKGBUILD: the licence
    where Arch keeps licences, the documents under the package's name."""
    about, notices, staged, scratch, out, epoch, signing = job
    files = take(staged, "usr/", "usr/", {"share/doc/hello/": f"share/doc/{NAME}/"})
    files[f"usr/share/licenses/{NAME}/LICENSE"] = files.pop(
        f"usr/share/doc/{NAME}/LICENSE"
    )
    lay_out(os.path.join(scratch, "root"), files, epoch)
    with open(os.path.join(scratch, "PKGBUILD"), "w", encoding="utf-8") as f:
        f.write(pkgbuild(about, notices))
    with open(
        os.path.join(about["source_dir"], "packaging", "makepkg.conf"), encoding="utf-8"
    ) as f:
        conf = f.read()
    conf += f"CARCH='{about['pacman_arch']}'\nPACKAGER='{about['maintainer']}'\n"
    with open(os.path.join(scratch, "makepkg.conf"), "w", encoding="utf-8") as f:
        f.write(conf)
    inner = ["unshare", "--user", f"--map-user={NOBODY}", f"--map-group={NOBODY}"]
    inner += ["--", "env", "-i", "PATH=/usr/bin:/bin", f"HOME={MAKEPKG_DIR}"]
    inner += ["LC_ALL=C", "TZ=UTC0", f"SOURCE_DATE_EPOCH={epoch}", "makepkg"]
    inner += ["--config", f"{MAKEPKG_DIR}/makepkg.conf", "--nodeps", "--noconfirm"]
    run(
        ["unshare", "--user", "--map-root-user", "--mount", "--", "sh", "-c",
         'mount --bind "$1" "$2" && cd "$2" && shift 2 && exec "$@"',
         "sh", scratch, MAKEPKG_DIR, *inner + ["--nocolor"]],
    )  # fmt: skip
    name = pacman_name(about)
    os.makedirs(os.path.join(out, os.path.dirname(name)), exist_ok=True)
    shutil.copyfile(
        os.path.join(scratch, os.path.basename(name)), os.path.join(out, name)
    )
    return name


def read_pacman(path):
    """[(name, bytes)] of the files an Arch package installs: not its
    .PKGINFO, .BUILDINFO and .MTREE, which pacman reads."""
    proc = subprocess.run(
        ["zstd", "-d", "-c", "-q", path], capture_output=True, check=True
    )
    held = tar_files(tarfile.open(fileobj=io.BytesIO(proc.stdout)))
    return [(name, data) for name, data in held if not name.startswith(".")]


def make_tar(job):
    about, notices, staged, scratch, out, epoch, signing = job
    name = archive_name(about, "tar.gz")
    top = name[: -len(".tar.gz")]
    tree = os.path.join(scratch, "tar")
    lay_out(tree, take(staged, "usr/", f"{top}/"), epoch)
    with open(os.path.join(out, name), "wb") as f:
        tar = subprocess.Popen(
            ["tar", "--create", "--file=-", "--format=gnu", "--sort=name"]
            + [
                "--owner=root:0",
                "--group=root:0",
                f"--mtime=@{epoch}",
                "-C",
                tree,
                top,
            ],
            stdout=subprocess.PIPE,
        )
        packed = subprocess.run(
            ["gzip", "-9", "--no-name"], stdin=tar.stdout, stdout=f, check=False
        )
        tar.stdout.close()
        if tar.wait() != 0 or packed.returncode != 0:
            raise Failed(f"tar or gzip could not write {name}")
    return name


def sign(program, signing, epoch):
    """Authenticode by osslsigncode, at epoch's time, in place: the signed
    program keeps the unsigned one's mode."""
    argv = [SIGNER[0], "sign", "-pkcs12", signing.sign_pkcs12]
    if signing.sign_passfile:
        argv += ["-readpass", signing.sign_passfile]
    argv += ["-h", "sha256", "-n", ARCHIVE, "-time", str(signing.sign_time or epoch)]
    argv += ["-in", program, "-out", program + ".signed"]
    if not signing.timestamp:
        run(argv)
    else:
        # An authority that takes the request and never answers must not
        # hold the release forever: a bounded wait, and one more try.
        for tried in (1, 2):
            try:
                run(
                    argv[:-4] + ["-ts", signing.timestamp] + argv[-4:],
                    timeout=signing.timestamp_wait,
                )
                break
            except subprocess.TimeoutExpired:
                if os.path.exists(program + ".signed"):
                    os.remove(program + ".signed")
                if tried == 2:
                    raise Failed(
                        f"the timestamp authority {signing.timestamp} did not answer "
                        f"within {signing.timestamp_wait:g} s, twice"
                    ) from None
    verify(program + ".signed", signing)
    os.chmod(program + ".signed", os.stat(program).st_mode & 0o7777)
    os.replace(program + ".signed", program)


# What a verifier trusts besides the signer's own certificates.
SYSTEM_CAFILE = "/etc/ssl/certs/ca-certificates.crt"


def signer_certificate(signing):
    """The PEM of the PKCS12's own certificate, the signer's."""
    passin = f"file:{signing.sign_passfile}" if signing.sign_passfile else "pass:"
    return run(
        [CERT_READER[0], "pkcs12", "-in", signing.sign_pkcs12, "-nokeys"]
        + ["-clcerts", "-passin", passin]
    )


def verify_uefi(signed, signing):
    """sbverify's verdict on a signed UEFI image."""
    cert = signed + ".cert.pem"
    with open(cert, "w", encoding="utf-8") as f:
        f.write(signer_certificate(signing))
    try:
        run([UEFI_VERIFIER[0], "--cert", cert, signed])
    except Failed as error:
        raise Failed(f"sbverify rejects the signed {os.path.basename(signed)}: {error}")
    finally:
        os.remove(cert)


def verify(signed, signing):
    """osslsigncode's verdict on what it signed, with the PKCS12's own
    certificates (and the system's) as the signer's CA, and the system's,
    or the file given, for the timestamp authority: a signature that a
    verifier rejects is not shipped."""
    cafile = signed + ".ca.pem"
    passin = f"file:{signing.sign_passfile}" if signing.sign_passfile else "pass:"
    own = run(
        [
            CERT_READER[0],
            "pkcs12",
            "-in",
            signing.sign_pkcs12,
            "-nokeys",
            "-passin",
            passin,
        ]
    )
    system = ""
    if os.path.isfile(SYSTEM_CAFILE):
        with open(SYSTEM_CAFILE, encoding="utf-8") as f:
            system = f.read()
    with open(cafile, "w", encoding="utf-8") as f:
        f.write(own + system)
    argv = [SIGNER[0], "verify", "-CAfile", cafile]
    if signing.timestamp:
        argv += ["-TSA-CAfile", signing.timestamp_cafile or SYSTEM_CAFILE]
    proc = subprocess.run(
        [*argv, "-in", signed], capture_output=True, text=True, check=False
    )
    os.remove(cafile)
    said = (proc.stdout + proc.stderr).splitlines()
    # osslsigncode 2.5 ends with status 0 whatever it says of the
    # timestamp: each part's verdict is read.
    stamped = "Timestamp Server Signature verification: ok" in said
    failed = any(re.search(r"verification: failed|mismatch", line) for line in said)
    if proc.returncode != 0 or failed or (signing.timestamp and not stamped):
        reasons = [
            line.strip()
            for line in said
            if re.search(r"fail|unsupported|mismatch|expired|error|invalid", line, re.I)
        ]
        raise Failed(
            f"osslsigncode verify rejects the signed {os.path.basename(signed[:-7])}: "
            + "; ".join(reasons or said[-3:])
        )


def sign_programs(tree, suffix, signing, epoch):
    """Signs every file below tree whose name ends in suffix, as make_zip
    does a Windows program; a UEFI image is then checked as firmware
    checks it too, by sbverify against the signer's certificate."""
    for program in files_of(tree):
        if program.endswith(suffix):
            sign(os.path.join(tree, program), signing, epoch)
            os.utime(os.path.join(tree, program), (epoch, epoch))
            if suffix == ".efi":
                verify_uefi(os.path.join(tree, program), signing)
    # Each signed program was renamed into its folder, which dated the
    # folder by the clock.
    for top, _, _ in os.walk(tree):
        os.utime(top, (epoch, epoch))


def write_zip(tree, path):
    """The tree, laid out, as a zip at path."""
    members = sorted(
        (
            os.path.relpath(os.path.join(t, n), tree)
            for t, fs, ns in os.walk(tree)
            for n in fs + ns
        ),
        key=os.fsencode,
    )
    # -X: no extra fields, which would hold the builder's owner and times;
    # zip stores local times, so the zone is pinned.
    subprocess.run(
        ["zip", "-X", "-9", "-q", path, "-@"],
        cwd=tree,
        input="".join(m + "\n" for m in members),
        text=True,
        check=True,
        env=dict(os.environ, TZ="UTC0"),
    )


def make_zip(job):
    about, notices, staged, scratch, out, epoch, signing = job
    name = archive_name(about, "zip")
    # DOS reads only 8.3 names.
    top = "HELLO" if about["system"] == "DOS" else name[: -len(".zip")]
    tree = os.path.join(scratch, "zip")
    lay_out(tree, take(staged, "", f"{top}/"), epoch)
    if signing.sign_pkcs12:
        sign_programs(tree, ".exe", signing, epoch)
    write_zip(tree, os.path.join(out, name))
    return name


def msi_name(about):
    return archive_name(about, "msi")


def make_msi(job):
    """The Windows installer, by wixl from our .wxs: the zip's folder, its
    program signed first as the zip's is, under Program Files; then its
    summary information made the commit's, and the installer signed."""
    about, notices, staged, scratch, out, epoch, signing = job
    lay_out(os.path.join(scratch, "files"), take(staged, "", ""), epoch)
    if signing.sign_pkcs12:
        sign_programs(os.path.join(scratch, "files"), ".exe", signing, epoch)
    arch = "x64" if about["windows"] == "x64" else "x86"
    # One set of codes a system and flavour (win32, win64-msvc, ...): the
    # upgrade code must not change with the version.
    flavour = f"-{about['flavour']}" if about["flavour"] else ""
    ids = msi.codes(about["archive_system"] + flavour, about["version"], epoch)
    # Inside attribute values, as the template puts them.
    text = {
        "VERSION": about["version"],
        "PUBLISHER": about["vendor"],
        "SUMMARY": about["summary"],
        "PRODUCT_CODE": ids["product"],
        "UPGRADE_CODE": ids["upgrade"],
        "PACKAGE_CODE": ids["package"],
    }
    words = {k: xml.sax.saxutils.escape(v, {'"': "&quot;"}) for k, v in text.items()}
    words["ABOUT"] = (
        '    <Property Id="ARPURLINFOABOUT" Value='
        + xml.sax.saxutils.quoteattr(about["homepage"])
        + "/>"
        if about["homepage"]
        else ""
    )
    with open(
        os.path.join(about["source_dir"], "packaging", "hello.wxs.in"), encoding="utf-8"
    ) as f:
        template = f.read()
    files = {name: f"files/{name}" for name in files_of(os.path.join(scratch, "files"))}
    with open(os.path.join(scratch, "hello.wxs"), "w", encoding="utf-8") as f:
        f.write(msi.wxs(template, arch, files, words))
    name = msi_name(about)
    made = os.path.join(scratch, name)
    # wixl takes each file's source relative to where it runs.
    run([WIXL[0], "-a", arch, "-o", made, "hello.wxs"], cwd=scratch)
    try:
        msi.fix_summary(made, ids["package"], epoch)
    except (ValueError, struct.error) as error:
        raise Failed(f"wixl wrote {name} as this cannot read it: {error}") from None
    if signing.sign_pkcs12:
        sign(made, signing, epoch)
    shutil.copyfile(made, os.path.join(out, name))
    return name


def read_msi(path):
    """[(name, bytes)] of the files an installer holds, where it installs
    them, as msiextract lays them out."""
    with tempfile.TemporaryDirectory(prefix="hello-msi-") as scratch:
        subprocess.run(
            [MSI_READER[0], "-C", scratch, os.path.abspath(path)],
            capture_output=True,
            check=True,
        )
        found = []
        for name in files_of(scratch):
            with open(os.path.join(scratch, name), "rb") as f:
                found.append((name, f.read()))
        return found


def write_texts(folder, texts):
    """Writes {name: text} into folder, printing each name: what the
    release's store makers (apt.py, manifests.py) tell it they wrote."""
    for name, text in texts.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)
        print(name)


def web_name(about):
    return f"{ARCHIVE}-{about['version']}-web.zip"


# The page's own files, and those of its runtime's package it carries.
WEB_PAGE = ("index.html", "hello.js")
SHIM_FILES = ("LICENSE-MIT", "LICENSE-APACHE", "package.json")


def shim_folder(about):
    """Where the page's runtime lies, or None where it is not installed."""
    shim = about.get("browser_wasi_shim") or ""
    return shim if os.path.isfile(os.path.join(shim, "dist", "index.js")) else None


def make_web(job):
    """The page that runs the WASI module in a browser: the module as the
    WASI archive holds it, the page and its script, its README, the
    runtime's modules and licences, and the program's licence and
    notices."""
    about, notices, staged, scratch, out, epoch, signing = job
    name = web_name(about)
    top = name[: -len(".zip")]
    files = {
        inner: path
        for inner, path in take(staged, "usr/", f"{top}/").items()
        if inner != f"{top}/README.txt"
    }
    page = os.path.join(about["source_dir"], "packaging", "web")
    for file_name in WEB_PAGE:
        files[f"{top}/{file_name}"] = os.path.join(page, file_name)
    files[f"{top}/README.txt"] = os.path.join(
        os.path.dirname(about["program"]), "README-web.txt"
    )
    shim = shim_folder(about)
    dist = os.path.join(shim, "dist")
    for file_name in sorted(os.listdir(dist)):
        if file_name.endswith(".js"):
            files[f"{top}/browser_wasi_shim/{file_name}"] = os.path.join(
                dist, file_name
            )
    for file_name in SHIM_FILES:
        files[f"{top}/browser_wasi_shim/{file_name}"] = os.path.join(shim, file_name)
    tree = os.path.join(scratch, "web")
    lay_out(tree, files, epoch)
    write_zip(tree, os.path.join(out, name))
    return name


def web_tools(about, signing):
    """The page's runtime, which is not a program: its folder."""
    if shim_folder(about):
        return []
    return [(about.get("browser_wasi_shim") or "@bjorn3/browser_wasi_shim", NPM)]


def epoch_of(about):
    return int(os.environ.get("SOURCE_DATE_EPOCH") or about["source_date_epoch"] or 0)


class Job(typing.NamedTuple):
    """What making one package takes."""

    about: dict
    notices: dict
    staged: str
    scratch: str
    out: str
    epoch: int
    signing: object


class Kind(typing.NamedTuple):
    """One kind of package: all that is known of it."""

    name: str
    tools: list  # [(tool, Debian package)] that make it
    made_for: typing.Callable  # (about) -> whether a build makes one
    file_name: typing.Callable  # (about) -> its file's name
    identity: typing.Callable  # (about) -> (purl, SPDX primary purpose)
    make: typing.Callable  # (Job) -> the name of the file it made in job.out
    read: typing.Callable  # (path) -> [(path inside, bytes)] as its tool reads them
    more_tools: typing.Callable = lambda about, signing: []

    def tools_for(self, about, signing):
        return self.tools + self.more_tools(about, signing)


# The systems whose folder is a zip, not a prefix.
FOLDER_SYSTEMS = ("Windows", "DOS")


def unix(about):
    return about["system"] not in FOLDER_SYSTEMS


# Every kind of package, in the order a build makes them.
KINDS = {
    kind.name: kind
    for kind in (
        Kind(
            "deb",
            [("dpkg-deb", "dpkg")],
            lambda about: unix(about) and bool(about["deb_arch"]),
            deb_name,
            deb_identity,
            make_deb,
            read_deb,
            lambda about, signing: [] if about["static"] else [SHLIBDEPS],
        ),
        Kind(
            "rpm",
            [("rpmbuild", "rpm")],
            lambda about: unix(about) and bool(about["rpm_arch"]),
            rpm_name,
            rpm_identity,
            make_rpm,
            read_rpm,
        ),
        Kind(
            "pacman",
            MAKEPKG,
            lambda about: unix(about) and bool(about.get("pacman_arch")),
            pacman_name,
            pacman_identity,
            make_pacman,
            read_pacman,
        ),
        Kind(
            "tar.gz",
            [("tar", "tar"), ("gzip", "gzip")],
            unix,
            lambda about: archive_name(about, "tar.gz"),
            archive_identity("tar.gz"),
            make_tar,
            read_tar,
        ),
        Kind(
            "web",
            [("zip", "zip")],
            lambda about: about["system"] == "WASI",
            web_name,
            lambda about: (
                f"pkg:generic/{ARCHIVE}@{about['version']}?file_name={web_name(about)}",
                "ARCHIVE",
            ),
            make_web,
            read_zip,
            web_tools,
        ),
        Kind(
            "zip",
            [("zip", "zip")],
            lambda about: not unix(about),
            lambda about: archive_name(about, "zip"),
            archive_identity("zip"),
            make_zip,
            read_zip,
            lambda about, signing: [SIGNER, CERT_READER] if signing else [],
        ),
        Kind(
            "msi",
            [WIXL, MSI_READER],
            lambda about: about["system"] == "Windows",
            msi_name,
            lambda about: (
                f"pkg:generic/{ARCHIVE}@{about['version']}?file_name={msi_name(about)}",
                "INSTALL",
            ),
            make_msi,
            read_msi,
            lambda about, signing: [SIGNER, CERT_READER] if signing else [],
        ),
    )
}


def bundles(about):
    """The bundles this build is a member of."""
    return [name for name, bundle in BUNDLES.items() if bundle.member(about)]


def kinds(about):
    """The kinds of package this build makes."""
    if about["sanitize"]:
        return []  # its program needs the sanitizers' runtime beside it
    if bundles(about):
        return []  # its files go into a bundle, with those of its kin
    return [name for name, kind in KINDS.items() if kind.made_for(about)]


def uefi_zip_name(version):
    return f"{ARCHIVE}-{version}-uefi.zip"


def make_uefi_zip(members, scratch, out, epoch, signing):
    """One folder for every UEFI machine: each member's image, which its
    install names by its architecture, and the texts they share, which
    must be the same in each."""
    name = uefi_zip_name(members[0][0]["version"])
    top = name[: -len(".zip")]
    files = {}
    for about, staged in members:
        for inner, path in take(staged, "usr/", f"{top}/").items():
            if inner in files:
                with open(files[inner], "rb") as a, open(path, "rb") as b:
                    if a.read() != b.read():
                        raise Failed(f"the UEFI builds differ in {inner}")
            files[inner] = path
    tree = os.path.join(scratch, "uefi")
    lay_out(tree, files, epoch)
    if signing.sign_pkcs12:
        sign_programs(tree, ".efi", signing, epoch)
    write_zip(tree, os.path.join(out, name))
    return name


class Bundle(typing.NamedTuple):
    """A package made of several builds' installs, one a member: all that
    is known of it. The release makes it once it has built them all."""

    name: str
    kind: str  # the KINDS entry that reads its file
    tools: list  # [(tool, Debian package)] that make it
    member: typing.Callable  # (about) -> whether a build is one of its members
    key: typing.Callable  # (about) -> what no two members may share
    file_name: typing.Callable  # (version) -> its file's name
    make: typing.Callable  # (members [(about, staged)], scratch, out, epoch, signing)
    signing_tools: list  # [(tool, Debian package)] that sign it

    def identity(self, version):
        name = self.file_name(version)
        return f"pkg:generic/{ARCHIVE}@{version}?file_name={name}", "ARCHIVE"


# Every bundle.
BUNDLES = {
    bundle.name: bundle
    for bundle in (
        Bundle(
            "uefi",
            "zip",
            [("zip", "zip")],
            lambda about: about["system"] == "UEFI",
            lambda about: about["efi_arch"],
            uefi_zip_name,
            make_uefi_zip,
            [SIGNER, CERT_READER, UEFI_VERIFIER],
        ),
    )
}


def make_bundle(name, members, out, signing):
    """(kind, file, purl, purpose) of the bundle made into out from
    [(build, staged)], each staged already."""
    bundle = BUNDLES[name]
    abouts = [(described.description(build), staged) for build, staged in members]
    for about, _ in abouts:
        if not bundle.member(about):
            raise Failed(f"{about['program']} is no member of the {name} bundle")
    versions = {about["version"] for about, _ in abouts}
    keys = [bundle.key(about) for about, _ in abouts]
    if len(versions) != 1 or len(set(keys)) != len(keys):
        raise Failed(
            f"the {name} bundle's members: versions {sorted(versions)}, {keys}"
        )
    epoch = epoch_of(abouts[0][0])
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="hello-bundle-") as scratch:
        made = bundle.make(abouts, scratch, out, epoch, signing)
    version = versions.pop()
    if made != bundle.file_name(version):
        raise Failed(f"the {name} bundle is {made}, not {bundle.file_name(version)}")
    return (bundle.kind, made, *bundle.identity(version))


def record(about, kind):
    """What the record says of a package of this kind: kind, file, purl,
    purpose."""
    return (kind, KINDS[kind].file_name(about), *KINDS[kind].identity(about))


def read_record(path):
    """[(kind, file, purl, purpose)] of a record that make() wrote."""
    with open(path, encoding="utf-8") as f:
        return [tuple(line.rstrip("\n").split("\t")) for line in f]


def make(about, build, staged, out, chosen, signing):
    """[(kind, file, purl, purpose)] of each package made into out."""
    epoch = epoch_of(about)
    stage(about, build, staged, epoch)
    notices = described.notices(build)
    os.makedirs(out, exist_ok=True)
    made = []
    with tempfile.TemporaryDirectory(prefix="hello-package-") as scratch:
        for kind in chosen:
            part = os.path.join(scratch, kind)
            os.makedirs(part)
            name = KINDS[kind].make(
                Job(about, notices, staged, part, out, epoch, signing)
            )
            if name != KINDS[kind].file_name(about):
                raise Failed(
                    f"the {kind} package is {name}, not {record(about, kind)[1]}"
                )
            made.append(record(about, kind))
    return made


def main():
    # A signal ends it as a failure does, its folders removed on the way.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda number, _: sys.exit(128 + number))
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("build", nargs="?")
    parser.add_argument(
        "--bundles", action="store_true", help="print the bundles the build is in"
    )
    parser.add_argument("--bundle", help="make this bundle of the --member builds")
    parser.add_argument(
        "--list-bundles", action="store_true", help="print every bundle"
    )
    parser.add_argument(
        "--member",
        nargs=2,
        action="append",
        default=[],
        metavar=("BUILD", "STAGED"),
        help="a member build of the bundle, and its staged install",
    )
    parser.add_argument("--out")
    parser.add_argument(
        "--record", help="where to write what it made: kind, file, purl, purpose"
    )
    parser.add_argument("--stage", help="where to stage the install (BUILD/stage)")
    parser.add_argument("--kind", action="append", help="only these kinds")
    parser.add_argument("--kinds", action="store_true", help="print the kinds it makes")
    parser.add_argument("--preflight", action="store_true", help="check the tools")
    parser.add_argument(
        "--stage-only",
        action="store_true",
        help="stage the install (--stage), no package",
    )
    parser.add_argument("--sign-pkcs12")
    parser.add_argument("--sign-passfile")
    parser.add_argument(
        "--sign-time",
        type=int,
        help="the signing time, inside the certificate's validity (the build's time)",
    )
    parser.add_argument("--timestamp")
    parser.add_argument(
        "--timestamp-cafile",
        help="the certificates the timestamp authority's are checked against "
        "(default: the system's)",
    )
    parser.add_argument(
        "--timestamp-wait",
        type=float,
        default=60,
        help="seconds to wait for the timestamp authority, which is asked twice",
    )
    args = parser.parse_args()
    if args.list_bundles:
        for name in BUNDLES:
            print(name)
        return 0
    if args.bundle:
        if args.bundle not in BUNDLES or not args.member or not args.out:
            parser.error(f"--bundle {' or '.join(BUNDLES)} needs --member and --out")
        try:
            made = make_bundle(
                args.bundle, args.member, os.path.abspath(args.out), args
            )
        except (Failed, subprocess.CalledProcessError, OSError) as error:
            sys.exit(f"packaging/package.py: {error}")
        if args.record:
            with open(args.record, "w", encoding="utf-8") as f:
                f.write("\t".join(made) + "\n")
        print(os.path.join(os.path.abspath(args.out), made[1]))
        return 0
    if not args.build:
        parser.error("a build folder, or --bundle, is needed")
    about = described.description(args.build)
    if args.bundles:
        for name in bundles(about):
            print(name)
        return 0
    if args.kinds:
        for kind in kinds(about):
            print(f"{kind}\t{missing(about, kind)}".rstrip("\t"))
        return 0
    if args.stage_only:
        stage(about, args.build, os.path.abspath(args.stage), epoch_of(about))
        return 0
    chosen = [k for k in kinds(about) if not args.kind or k in args.kind]
    lacking = [
        m
        for m in (missing(about, k, args.sign_pkcs12) for k in chosen + bundles(about))
        if m
    ]
    if lacking:
        sys.exit(f"packaging/package.py: the packages need {', '.join(lacking)}")
    if args.preflight:
        return 0
    if not args.out:
        parser.error("--out DIR is needed to make packages")
    try:
        staged = os.path.abspath(args.stage or os.path.join(args.build, "stage"))
        out = os.path.abspath(args.out)
        made = make(about, args.build, staged, out, chosen, args)
        if args.record:
            with open(args.record, "w", encoding="utf-8") as f:
                f.writelines("\t".join(entry) + "\n" for entry in made)
        for _, name, _, _ in made:
            print(os.path.join(out, name))
    except (Failed, subprocess.CalledProcessError, OSError) as error:
        sys.exit(f"packaging/package.py: {error}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
