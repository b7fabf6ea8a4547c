#!/usr/bin/env python3
"""The release as stores, read by their real clients: a signed release of
two Linux presets (x86-64 and a foreign architecture, arm64), served on
127.0.0.1 by the test, is an apt repository that Debian's apt, in a root
of its own (its own configuration, lists, cache and keyring: nothing of
the host's apt read or changed), updates from with the signature checked
through hello.sources alone, downloads the release's own .deb files from,
byte for byte, and whose programs, installed by dpkg into roots of their
own, greet (arm64's under qemu). A repository whose Packages index was
changed, or whose Release another key signed, apt refuses. The same
release is a dnf repository: dnf, with --installroot into an empty root
and only that repository (reposdir, its cache, state and logs here),
installs hello-greeter with the package's and the repository's
signatures checked, the release's own bytes, and the program greets; an
RPM or repomd.xml changed after signing, it refuses. And it is a pacman
repository an architecture: pacman, into an empty root with its own
database, cache, keyring (which trusts the key as the README says) and
configuration, installs hello-greeter for x86_64 and aarch64 with every
signature required, the release's own bytes, whose program greets
(aarch64's under qemu), and removes every file of it again; a database
or package changed after signing, or a package signed by another key,
it refuses."""

import functools
import hashlib
import http.server
import os
import re
import shutil
import subprocess
import tempfile
import threading

from support import copies
from support.checkout import Checkout
from support.gpg import gpg_key
from support.harness import Tally, outcome, parse_args

PRESETS = ["release", "linux-aarch64"]
# Each .deb of the release: its architecture, and what runs its program.
DEBS = {"amd64": [], "arm64": ["qemu-aarch64"]}
# And each Arch package.
PACMAN = {"x86_64": [], "aarch64": ["qemu-aarch64"]}


def add_options(parser):
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", default="cmake")


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):  # noqa: A002 (the base's name)
        pass


class Apt:
    """apt in a root of its own: APT_CONFIG names a configuration that
    sets every folder below it, so no file of the host's apt is read."""

    def __init__(self, folder, sources):
        self.root = folder
        for sub in ("etc/apt/sources.list.d", "etc/apt/apt.conf.d", "etc/apt/preferences.d",
                    "etc/apt/trusted.gpg.d", "var/lib/apt/lists/partial",
                    "var/cache/apt/archives/partial", "var/lib/dpkg"):  # fmt: skip
            os.makedirs(os.path.join(folder, sub))
        open(os.path.join(folder, "var/lib/dpkg/status"), "w").close()
        shutil.copyfile(
            sources, os.path.join(folder, "etc/apt/sources.list.d/hello.sources")
        )
        self.config = os.path.join(folder, "apt.conf")
        with open(self.config, "w", encoding="utf-8") as f:
            f.write(
                f'Dir "{folder}/";\n'
                f'Dir::State::status "{folder}/var/lib/dpkg/status";\n'
                'APT::Architecture "amd64";\n'
                'APT::Architectures { "amd64"; "arm64"; };\n'
                # As root apt fetches as _apt, who cannot write here.
                'APT::Sandbox::User "root";\n'
                'Debug::NoLocking "true";\n'
                'Acquire::Languages "none";\n'
            )

    def run(self, *argv, cwd=None):
        return subprocess.run(
            ["apt-get", "-q", *argv],
            cwd=cwd,
            env=dict(os.environ, APT_CONFIG=self.config),
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            check=False,
        )


class Pacman:
    """pacman into an empty root of its own, for one architecture: its
    configuration, database, cache, keyring, hooks and log all in the
    test's folder, only the release's repository, with every signature
    required. The keyring trusts the release's key as the README says,
    by pacman-key."""

    def __init__(self, folder, arch, section, key):
        self.folder = folder
        for sub in ("root", "db", "cache", "gpg", "hooks"):
            os.makedirs(os.path.join(folder, sub))
        self.config = os.path.join(folder, "pacman.conf")
        with open(self.config, "w", encoding="utf-8") as f:
            f.write(f"[options]\nArchitecture = {arch}\nSigLevel = Required\n")
            f.write(section)
        self.problems = []
        for argv in (["--init"], ["--add", key]):
            done = self.run("pacman-key", "--gpgdir", self.gpg, *argv)
            if done.returncode != 0:
                self.problems.append(f"pacman-key {argv[0]}: {said(done)}")
        fingerprint = re.search(r"Signed by ([0-9A-F]{40})", section)
        if fingerprint:
            done = self.run("pacman-key", "--gpgdir", self.gpg, "--lsign-key",
                            fingerprint.group(1))  # fmt: skip
            if done.returncode != 0:
                self.problems.append(f"pacman-key --lsign-key: {said(done)}")

    @property
    def gpg(self):
        return os.path.join(self.folder, "gpg")

    def run(self, *argv):
        # As root of a namespace of its own, whoever runs the tests.
        return subprocess.run(
            ["unshare", "--user", "--map-root-user", *argv],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, check=False,
        )  # fmt: skip

    def pacman(self, *argv):
        f = self.folder
        return self.run(
            "pacman", "--noconfirm", "--noprogressbar", "--color", "never",
            "--root", f"{f}/root", "--dbpath", f"{f}/db", "--cachedir", f"{f}/cache",
            "--gpgdir", self.gpg, "--hookdir", f"{f}/hooks", "--logfile", f"{f}/log",
            "--config", self.config, *argv,
        )  # fmt: skip


class Dnf:
    """dnf into an empty root of its own: its repositories, cache, state
    and logs in the test's folder, only the release's repository."""

    def __init__(self, folder, repo):
        self.folder = folder
        for sub in ("root", "repos", "cache", "persist", "log"):
            os.makedirs(os.path.join(folder, sub))
        shutil.copyfile(repo, os.path.join(folder, "repos", "hello.repo"))

    def install(self):
        return subprocess.run(
            ["dnf", "-y", f"--installroot={self.folder}/root",
             f"--setopt=reposdir={self.folder}/repos", "--releasever=1",
             "--forcearch=x86_64", f"--setopt=cachedir={self.folder}/cache",
             f"--setopt=persistdir={self.folder}/persist",
             f"--setopt=logdir={self.folder}/log", "--setopt=keepcache=True",
             "--setopt=install_weak_deps=False", "install", "hello-greeter"],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, check=False,
        )  # fmt: skip


def said(proc):
    return (proc.stdout + proc.stderr).strip()[-400:]


def installed_program(deb, folder, emulator):
    """The program that dpkg installs from deb into a root of its own, run."""
    for sub in ("var/lib/dpkg/info", "var/lib/dpkg/updates"):
        os.makedirs(os.path.join(folder, sub))
    for name in ("status", "available"):
        open(os.path.join(folder, "var/lib/dpkg", name), "w").close()
    proc = subprocess.run(
        ["dpkg", f"--root={folder}", "--log=/dev/null", "--force-architecture",
         "--force-not-root", "--install", deb],
        capture_output=True, text=True, check=False,
    )  # fmt: skip
    if proc.returncode != 0:
        return [f"dpkg --root: {said(proc)}"]
    return outcome(
        subprocess.run(
            [*emulator, os.path.join(folder, "usr", "bin", "hello")],
            capture_output=True,
            stdin=subprocess.DEVNULL,
            check=False,
            timeout=60,
        )
    )


def main():
    args = parse_args(__doc__, add_options, program=False)
    tally = Tally("stores")
    needed = [("apt-get", "apt"), ("apt-ftparchive", "apt-utils"), ("gpg", "gnupg"),
              ("gpgv", "gpgv"), ("dpkg", "dpkg"), ("rpmbuild", "rpm"),
              ("rpmsign", "rpm"), ("createrepo_c", "createrepo-c"), ("dnf", "dnf"),
              ("qemu-aarch64", "qemu-user"), ("makepkg", "makepkg"),
              ("pacman", "pacman-package-manager"), ("repo-add", "pacman-package-manager"),
              ("unshare", "util-linux")]  # fmt: skip
    if not all(tally.tool("the stores", t, p) for t, p in needed):
        tally.finish()
    env = copies.cmake_free_env()
    with tempfile.TemporaryDirectory(prefix="hello-stores-") as scratch:
        checkout = Checkout(os.path.join(scratch, "src"), env)
        copies.snapshot(args.source, checkout.src, env)
        for preset in PRESETS:
            why = copies.missing_toolchain(
                args.cmake, checkout.src, preset, os.path.join(scratch, "probe"), env
            )
            if why:
                tally.skip(f"preset {preset}", why)
                tally.finish()
        home, other = (tempfile.mkdtemp(prefix="gpg-", dir=scratch) for _ in "12")
        key = gpg_key("gpg", home, "maintainer")
        stranger = gpg_key("gpg", other, "stranger")

        site = os.path.join(scratch, "site")
        os.makedirs(site)
        handler = functools.partial(Quiet, directory=site)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        base = f"http://127.0.0.1:{server.server_address[1]}"
        try:
            out = os.path.join(site, "r")
            proc = checkout.run(
                *(a for p in PRESETS for a in ("--preset", p)),
                "--sign", key, "--base-url", f"{base}/r/", out,
                env=dict(env, GNUPGHOME=home),
            )  # fmt: skip
            if proc.returncode != 0:
                tally.check(
                    "a signed release with --base-url", [proc.stderr.strip()[-600:]]
                )
                tally.finish()
            check_apt(out, site, base, home, stranger, other, scratch, tally)
            check_dnf(out, site, base, scratch, tally)
            check_pacman(out, site, base, scratch, (stranger, other), tally)
        finally:
            server.shutdown()
            server.server_close()
            # The agents gpg started: the keys', and those dnf's checks
            # started for the keyrings in its cache.
            homes = [home, other] + [
                top
                for top, _, _ in os.walk(scratch)
                if os.path.basename(top) == "pubring"
            ]
            for folder in homes:
                subprocess.run(
                    ["gpgconf", "--homedir", folder, "--kill", "all"],
                    capture_output=True,
                    check=False,
                )
    tally.finish()


def sums_of(out):
    with open(os.path.join(out, "SHA256SUMS"), encoding="utf-8") as f:
        return {name: digest for digest, name in (line.split() for line in f)}


def check_apt(out, site, base, home, stranger, other, scratch, tally):
    sums = sums_of(out)
    tally.check(
        "SHA256SUMS lists the repository's Packages, Release and hello.sources, "
        "not its signatures",
        [f"lists {n}: {n in sums}" for n in ("Packages", "Release", "hello.sources",
                                             "InRelease", "Release.gpg")
         if (n in sums) != (n not in ("InRelease", "Release.gpg"))],
    )  # fmt: skip
    sources = os.path.join(out, "hello.sources")
    apt = Apt(os.path.join(scratch, "apt"), sources)
    updated = apt.run("update")
    tally.check(
        "apt-get update verifies InRelease through hello.sources' Signed-By",
        [] if updated.returncode == 0 and "W:" not in updated.stdout + updated.stderr
        else [said(updated)],
    )  # fmt: skip
    fetched = os.path.join(scratch, "fetched")
    os.makedirs(fetched)
    got = apt.run("download", *(f"hello-greeter:{arch}" for arch in DEBS), cwd=fetched)
    problems = [] if got.returncode == 0 else [said(got)]
    for arch, emulator in DEBS.items():
        name = f"hello-greeter_{sums_version(sums)}_{arch}.deb"
        path = os.path.join(fetched, name)
        if not os.path.exists(path):
            problems.append(f"no {name} downloaded")
            continue
        with open(path, "rb") as f:
            if hashlib.sha256(f.read()).hexdigest() != sums.get(name):
                problems.append(f"{name} is not the release's")
                continue
        ran = installed_program(path, os.path.join(scratch, f"root-{arch}"), emulator)
        problems += [f"{arch}: {p}" for p in ran]
    tally.check(
        "apt-get download gets the release's own .deb for amd64 and arm64, "
        "and each installed program greets",
        problems,
    )

    # The same repository changed: its index, or the key that signed it.
    changed = shutil.copytree(out, os.path.join(site, "changed"))
    with open(os.path.join(changed, "Packages"), "a", encoding="utf-8") as f:
        f.write("\n")
    resigned = shutil.copytree(out, os.path.join(site, "resigned"))
    for name, argv in (
        ("InRelease", ["--clearsign"]),
        ("Release.gpg", ["--armor", "--detach-sign"]),
    ):
        subprocess.run(
            ["gpg", "--homedir", other, "--batch", "--yes", "--local-user", stranger,
             *argv, "-o", os.path.join(resigned, name), os.path.join(resigned, "Release")],
            capture_output=True, check=True,
        )  # fmt: skip
    for case, folder in (
        ("a changed Packages index", "changed"),
        ("Release signed by another key", "resigned"),
    ):
        text = (
            open(sources, encoding="utf-8")
            .read()
            .replace(f"{base}/r/", f"{base}/{folder}/")
        )
        bent = os.path.join(scratch, f"{folder}.sources")
        with open(bent, "w", encoding="utf-8") as f:
            f.write(text)
        tried = Apt(os.path.join(scratch, f"apt-{folder}"), bent)
        updated = tried.run("update")
        got = tried.run("download", "hello-greeter", cwd=scratch)
        tally.check(
            f"apt refuses the repository with {case}",
            []
            if updated.returncode != 0 and got.returncode != 0
            else [f"update: {said(updated)}; download: {said(got)}"],
        )


def check_dnf(out, site, base, scratch, tally):
    sums = sums_of(out)
    listed = ["repodata/repomd.xml", "hello.repo", "RPM-GPG-KEY-hello"]
    tally.check(
        "SHA256SUMS lists repodata/, hello.repo and the key, not repomd.xml.asc",
        [f"does not list {n}" for n in listed if n not in sums]
        + [f"lists {n}" for n in sums if n.endswith(".asc")]
        + ([] if any(n.endswith("-primary.xml.gz") for n in sums) else ["no primary"]),
    )
    repo = os.path.join(out, "hello.repo")
    with open(repo, encoding="utf-8") as f:
        text = f.read()
    dnf = Dnf(os.path.join(scratch, "dnf"), repo)
    done = dnf.install()
    problems = [] if done.returncode == 0 else [said(done)]
    if "gpgcheck=1" not in text or "repo_gpgcheck=1" not in text:
        problems.append("hello.repo does not turn both checks on")
    name = f"hello-greeter-{sums_version(sums)}-1.x86_64.rpm"
    cached = [
        os.path.join(top, n)
        for top, _, names in os.walk(os.path.join(dnf.folder, "cache"))
        for n in names
        if n == name
    ]
    if not cached:
        problems.append(f"no {name} in dnf's cache")
    else:
        with open(cached[0], "rb") as f:
            if hashlib.sha256(f.read()).hexdigest() != sums.get(name):
                problems.append(f"dnf installed another {name} than the release's")
    if not problems:
        problems += outcome(
            subprocess.run(
                [os.path.join(dnf.folder, "root", "usr", "bin", "hello")],
                capture_output=True,
                stdin=subprocess.DEVNULL,
                check=False,
            )
        )
    tally.check(
        "dnf --installroot installs hello-greeter, its signature and the "
        "repository's checked, and the program greets",
        problems,
    )

    # An RPM changed after signing, and the metadata changed.
    changed = shutil.copytree(out, os.path.join(site, "rpm-changed"))
    with open(os.path.join(changed, name), "r+b") as f:
        f.seek(-1, os.SEEK_END)
        last = f.read(1)
        f.seek(-1, os.SEEK_END)
        f.write(bytes([last[0] ^ 0xFF]))
    bent = shutil.copytree(out, os.path.join(site, "md-changed"))
    with open(os.path.join(bent, "repodata", "repomd.xml"), "a", encoding="utf-8") as f:
        f.write("\n")
    for case, folder in (("an RPM changed after signing", "rpm-changed"),
                         ("repomd.xml changed after signing", "md-changed")):  # fmt: skip
        moved = os.path.join(scratch, f"{folder}.repo")
        with open(moved, "w", encoding="utf-8") as f:
            f.write(text.replace(f"{base}/r/", f"{base}/{folder}/"))
        tried = Dnf(os.path.join(scratch, f"dnf-{folder}"), moved).install()
        tally.check(
            f"dnf refuses the repository with {case}",
            [] if tried.returncode != 0 else [f"installed: {said(tried)}"],
        )


def check_pacman(out, site, base, scratch, stranger, tally):
    sums = sums_of(out)
    version = sums_version(sums)
    listed = [f"pacman/{arch}/hello.db" for arch in PACMAN] + ["hello-pacman.conf"]
    tally.check(
        "SHA256SUMS lists each pacman database and hello-pacman.conf, not "
        "their signatures",
        [f"does not list {n}" for n in listed if n not in sums]
        + [f"lists {n}" for n in sums if n.endswith(".sig")],
    )
    with open(os.path.join(out, "hello-pacman.conf"), encoding="utf-8") as f:
        section = f.read()
    key = os.path.join(out, "RPM-GPG-KEY-hello")
    for arch, emulator in PACMAN.items():
        pacman = Pacman(os.path.join(scratch, f"pacman-{arch}"), arch, section, key)
        done = pacman.pacman("-Syu", "hello-greeter")
        problems = pacman.problems + ([] if done.returncode == 0 else [said(done)])
        name = f"hello-greeter-{version}-1-{arch}.pkg.tar.zst"
        cached = os.path.join(pacman.folder, "cache", name)
        if not os.path.isfile(cached):
            problems.append(f"no {name} in pacman's cache")
        else:
            with open(cached, "rb") as f:
                if hashlib.sha256(f.read()).hexdigest() != sums.get(
                    f"pacman/{arch}/{name}"
                ):
                    problems.append(
                        f"pacman installed another {name} than the release's"
                    )
        program = os.path.join(pacman.folder, "root", "usr", "bin", "hello")
        if not problems:
            problems += outcome(
                subprocess.run(
                    [*emulator, program],
                    capture_output=True,
                    stdin=subprocess.DEVNULL,
                    check=False,
                    timeout=60,
                )
            )
        tally.check(
            f"pacman -Syu installs hello-greeter for {arch}, its database's and "
            "package's signatures checked, the release's own bytes, and the "
            "program greets",
            problems,
        )
        removed = pacman.pacman("-R", "hello-greeter")
        left = [
            os.path.relpath(os.path.join(top, n), os.path.join(pacman.folder, "root"))
            for top, _, names in os.walk(os.path.join(pacman.folder, "root"))
            for n in names
        ]
        tally.check(
            f"pacman -R removes every file of hello-greeter for {arch}",
            ([] if removed.returncode == 0 else [said(removed)])
            + [f"left {n}" for n in left if not n.startswith("var/")],
        )

    # The database changed after signing, and a package; a package whose
    # bytes are the release's, but signed by another key.
    arch = next(iter(PACMAN))
    name = f"hello-greeter-{version}-1-{arch}.pkg.tar.zst"
    for case, folder, changed in (
        ("its database changed after signing", "db-changed", "hello.db"),
        ("a package changed after signing", "pkg-changed", name),
        ("a package signed by another key", "pkg-resigned", name + ".sig"),
    ):
        copy = shutil.copytree(out, os.path.join(site, folder))
        path = os.path.join(copy, "pacman", arch, changed)
        if changed.endswith(".sig"):
            key, home = stranger
            subprocess.run(
                ["gpg", "--homedir", home, "--batch", "--yes", "--local-user", key,
                 "--detach-sign", "-o", path, path[: -len(".sig")]],
                capture_output=True, check=True,
            )  # fmt: skip
        else:
            with open(path, "r+b") as f:
                f.seek(-1, os.SEEK_END)
                last = f.read(1)
                f.seek(-1, os.SEEK_END)
                f.write(bytes([last[0] ^ 0xFF]))
        moved = section.replace(f"{base}/r/", f"{base}/{folder}/")
        tried = Pacman(os.path.join(scratch, f"pacman-{folder}"), arch, moved, key)
        done = tried.pacman("-Syu", "hello-greeter")
        tally.check(
            f"pacman refuses the repository with {case}",
            [] if done.returncode != 0 else [f"installed: {said(done)}"],
        )


def sums_version(sums):
    """The release's version, from its source tarball's name."""
    tarball = next(n for n in sums if n.endswith(".tar.gz") and n.count("-") == 1)
    return tarball[len("hello-") : -len(".tar.gz")]


if __name__ == "__main__":
    main()
