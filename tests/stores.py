#!/usr/bin/env python3
"""The release as a store, read by its real client: a signed release of
two Linux presets (x86-64 and a foreign architecture, arm64), served on
127.0.0.1 by the test, is an apt repository that Debian's apt, in a root
of its own (its own configuration, lists, cache and keyring: nothing of
the host's apt read or changed), updates from with the signature checked
through hello.sources alone, downloads the release's own .deb files from,
byte for byte, and whose programs, installed by dpkg into roots of their
own, greet (arm64's under qemu). A repository whose Packages index was
changed, or whose Release another key signed, apt refuses."""

import functools
import hashlib
import http.server
import os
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
              ("qemu-aarch64", "qemu-user")]  # fmt: skip
    if not all(tally.tool("the apt repository", t, p) for t, p in needed):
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
        finally:
            server.shutdown()
            server.server_close()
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


def sums_version(sums):
    """The release's version, from its source tarball's name."""
    tarball = next(n for n in sums if n.endswith(".tar.gz") and n.count("-") == 1)
    return tarball[len("hello-") : -len(".tar.gz")]


if __name__ == "__main__":
    main()
