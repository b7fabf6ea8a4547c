#!/usr/bin/env python3
"""Checks with Debian's reprotest that the release command, run twice on a
snapshot of this tree and signed (gpg and Authenticode, with one
throwaway key and certificate), makes bit-identical programs, packages
and SHA256SUMS under every variation it can apply here: build path,
environment, time (faketime), time zone, locale, umask, home, kernel
personality, CPU count, ASLR, executable path, host and domain name, and
file order (disorderfs). reprotest cannot change the user here, so two
releases of its own stand in: one as another user, and one whose work
folder is on another kind of filesystem. On a difference diffoscope's
report says what differs."""

import concurrent.futures
import glob
import os
import pwd
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

from support import copies, mounts
from support.gpg import gpg_key
from support.harness import Tally, missing, parse_args, require
from support.pkcs12 import make_pkcs12
from workshop import presets as workshop_presets

# The release method's paths, each once: a native build (.deb, .rpm,
# .tar.gz), a big-endian cross build under qemu, a Windows one (.zip),
# the WebAssembly module (its own .tar.gz, another compiler and linker)
# two UEFI builds, whose bundle is one zip (and one of them has its PE
# machine set after the link), and the DOS program, linked by a script.
# What each preset's own program is, its own workflow proves.
PRESETS = [
    "release",
    "linux-s390x",
    "windows-x86",
    "wasm32-wasi",
    "uefi-x64",
    "uefi-arm",
    "dos",
]

# reprotest 0.7.23 varies the user with "sudo -h localhost", which sudo
# 1.9.13 refuses; release_as_other_user() covers it.
VARIATIONS = ["+all", "-user_group"]


def add_options(parser):
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", default="cmake")


def variations(tally):
    """reprotest's variations, less those this machine cannot apply."""
    chosen = list(VARIATIONS)
    if os.geteuid() != 0:
        chosen.append("-domain_host")
        tally.skip(
            "the host and domain name variation", "reprotest needs root to change them"
        )
    why = (
        missing("disorderfs", "disorderfs")
        if not shutil.which("disorderfs")
        else None
        if os.access("/dev/fuse", os.R_OK | os.W_OK)
        else "no usable /dev/fuse (FUSE) for disorderfs"
    )
    if why:
        chosen.append("-fileordering")
        tally.skip("the file order variation", why)
    return ",".join(chosen)


def fs_type(path):
    return subprocess.run(
        ["stat", "-f", "-c", "%T", path], capture_output=True, text=True, check=True
    ).stdout.strip()


def signing(scratch, env, tally):
    """The release's signing arguments with a throwaway gpg key and
    PKCS12, and the environment that finds the key; or ([], env)."""
    gpg, openssl = shutil.which("gpg"), shutil.which("openssl")
    if not (gpg and openssl and shutil.which("osslsigncode")):
        tally.skip(
            "signed releases",
            missing("gpg, openssl and osslsigncode", "gnupg openssl osslsigncode"),
        )
        return [], env
    home = os.path.join(scratch, "gnupg")
    os.makedirs(home, mode=0o700)
    key = gpg_key(gpg, home, "maintainer")
    # Valid beyond reprotest's move of the clock, a year and more ahead.
    p12 = make_pkcs12(openssl, scratch, "signer", "", days=3650)
    os.chmod(p12, 0o644)
    return ["--sign", key, "--sign-windows", p12], dict(env, GNUPGHOME=home)


def stop_agents(scratch):
    for home in glob.glob(os.path.join(scratch, "**", "gnupg"), recursive=True):
        subprocess.run(
            ["gpgconf", "--homedir", home, "--kill", "all"],
            capture_output=True,
            check=False,
        )


def release(src, args, out, work, env, user=None, needs=()):
    """SHA256SUMS of a release of presets args into out, or what went
    wrong; needs: the mounts it runs with, in a namespace of its own."""
    prefix = []
    if user:
        prefix = [
            "setpriv",
            f"--reuid={user.pw_uid}",
            f"--regid={user.pw_gid}",
            "--clear-groups",
        ]
        if "GNUPGHOME" in env:
            # A keyring of that user's own: gpg uses no other's.
            home = os.path.join(os.path.dirname(out), "gnupg")
            shutil.copytree(
                env["GNUPGHOME"], home, ignore=shutil.ignore_patterns("S.*")
            )
            for top, _, names in os.walk(home):
                for path in [top] + [os.path.join(top, n) for n in names]:
                    os.chown(path, user.pw_uid, user.pw_gid)
            env = dict(env, GNUPGHOME=home)
        # git refuses a repository owned by someone else unless told.
        env = dict(
            env,
            HOME=os.path.dirname(out),
            GIT_CONFIG_COUNT="1",
            GIT_CONFIG_KEY_0="safe.directory",
            GIT_CONFIG_VALUE_0="*",
        )
    command = [
        *prefix,
        os.path.join(src, "packaging", "release"),
        "--work",
        work,
        *args,
        out,
    ]
    if needs:
        command = mounts.with_mounts(needs, command)
    proc = subprocess.run(
        command, cwd=src, env=env, capture_output=True, text=True, check=False
    )
    if proc.returncode != 0:
        return None, proc.stderr.strip()[-800:]
    with open(os.path.join(out, "SHA256SUMS"), encoding="utf-8") as f:
        return f.read(), ""


def compare(tally, name, reference, made):
    sums, why = made
    if reference is None:
        tally.check(name, ["no reference: reprotest's first build did not finish"])
        return
    diff = sorted(set((sums or "").splitlines()) ^ set(reference.splitlines()))
    tally.check(
        name,
        [why] if sums is None else [f"differs: {' | '.join(diff)}"] if diff else [],
    )


def release_as_other_user(src, args, scratch, env, tally):
    """The release as an unprivileged user; None if none can be started."""
    if os.geteuid() != 0:
        tally.skip("a release as another user", "starting one needs root")
        return None
    if not shutil.which("setpriv"):
        tally.skip("a release as another user", missing("setpriv", "util-linux"))
        return None
    user = pwd.getpwnam("nobody")
    # Everything of the snapshot readable, and a folder of that user's own.
    for top, dirs, files in os.walk(src):
        for name in dirs + files:
            path = os.path.join(top, name)
            if not os.path.islink(path):
                os.chmod(
                    path, os.stat(path).st_mode | 0o444 | (0o111 if name in dirs else 0)
                )
    os.chmod(scratch, 0o755)
    own = os.path.join(scratch, "as-user")
    os.makedirs(own)
    os.chown(own, user.pw_uid, user.pw_gid)
    return release(
        src, args, os.path.join(own, "out"), os.path.join(own, "work"), env, user
    )


def other_filesystem(scratch, tally):
    """A folder on another kind of filesystem than scratch's, the mounts
    that make it (a tmpfs, in the release's own namespace) and its kind;
    or None."""
    here = fs_type(scratch)
    if here != "tmpfs" and mounts.private():
        folder = os.path.join(scratch, "tmpfs")
        os.makedirs(folder)
        return folder, [["-t", "tmpfs", "tmpfs", folder]], "tmpfs"
    for folder in ("/dev/shm", os.getcwd()):
        if (
            os.path.isdir(folder)
            and os.access(folder, os.W_OK)
            and fs_type(folder) != here
        ):
            return (
                tempfile.mkdtemp(prefix="hello-work-", dir=folder),
                [],
                fs_type(folder),
            )
    tally.skip(
        "a release on another filesystem", f"every writable folder here is on {here}"
    )
    return None


def main():
    args = parse_args(__doc__, add_options, program=False)
    reprotest = require("reproducibility", "reprotest", "reprotest")
    require("reproducibility", "diffoscope", "diffoscope")
    require("reproducibility", "faketime", "faketime")
    tally = Tally("reproducibility")
    env = copies.cmake_free_env()
    with tempfile.TemporaryDirectory(prefix="hello-repro-") as scratch:
        src = os.path.join(scratch, "src")
        copies.snapshot(args.source, src, env)
        presets = [p for p in PRESETS if p in workshop_presets.names(src)]
        probes = os.path.join(scratch, "probe")
        try:
            with concurrent.futures.ThreadPoolExecutor() as pool:
                why = dict(
                    zip(
                        presets,
                        pool.map(
                            lambda p: copies.missing_toolchain(
                                args.cmake, src, p, probes, env
                            ),
                            presets,
                        ),
                    )
                )
        except RuntimeError as failure:
            tally.check(
                "every preset configures or lacks only its toolchain", [str(failure)]
            )
            tally.finish()
        for preset in presets:
            if why[preset]:
                tally.skip(f"preset {preset}", why[preset])
        built = [p for p in presets if not why[p]]
        if not built:
            tally.finish()
        # Every preset but a sanitizer's makes packages.
        packaged = bool(built)
        chosen = variations(tally)
        signed, env = signing(scratch, env, tally) if packaged else ([], env)
        preset_args = signed + [a for p in built for a in ("--preset", p)]
        other = other_filesystem(scratch, tally) if packaged else None
        elsewhere, needs, kind = other or (None, (), None)
        try:
            with concurrent.futures.ThreadPoolExecutor() as pool:
                as_user = (
                    pool.submit(
                        release_as_other_user, src, preset_args, scratch, env, tally
                    )
                    if packaged
                    else None
                )
                on_other_fs = (
                    pool.submit(
                        release,
                        src,
                        preset_args,
                        os.path.join(scratch, "other-fs-out"),
                        os.path.join(elsewhere, "work"),
                        env,
                        needs=needs,
                    )
                    if elsewhere
                    else None
                )
                reference = run_reprotest(
                    reprotest,
                    src,
                    scratch,
                    built,
                    preset_args,
                    packaged,
                    chosen,
                    env,
                    tally,
                )
                if as_user and as_user.result():
                    compare(
                        tally,
                        "a release as nobody is the same as root's",
                        reference,
                        as_user.result(),
                    )
                if on_other_fs:
                    compare(
                        tally,
                        f"a release whose work folder is on {kind} is "
                        f"the same as one on {fs_type(scratch)}",
                        reference,
                        on_other_fs.result(),
                    )
        finally:
            stop_agents(scratch)
            if elsewhere and not needs:
                shutil.rmtree(elsewhere, ignore_errors=True)
    tally.finish()


def run_reprotest(
    reprotest, src, scratch, built, release_args, packaged, chosen, env, tally
):
    """reprotest's verdict on two releases of the presets built, made with
    release_args; the SHA256SUMS of its first."""
    command = shlex.join(
        ["packaging/release", "--work", ".release", *release_args, "out"]
    )
    if "--sign" in release_args:
        # A signature holds its time: each is verified, noted and left out.
        command += (
            ' && for f in out/*.asc; do gpg --batch --quiet --verify "$f" "${f%.asc}"'
            ' && rm -- "$f" && echo "${f#out/}" >>out.verified || exit 1; done'
            # The apt repository's two signatures of its Release.
            " && gpg --batch --quiet --verify out/InRelease && rm out/InRelease"
            " && gpg --batch --quiet --verify out/Release.gpg out/Release"
            " && rm out/Release.gpg && echo InRelease Release.gpg >>out.verified"
            # And the dnf repository's of its repomd.xml.
            " && gpg --batch --quiet --verify out/repodata/repomd.xml.asc"
            " out/repodata/repomd.xml && rm out/repodata/repomd.xml.asc"
            " && echo repomd.xml.asc >>out.verified"
            # And the pacman repository's, of each package and the database.
            ' && for f in out/pacman/*/*.sig; do gpg --batch --quiet --verify "$f"'
            ' "${f%.sig}" && rm -- "$f" && echo "${f#out/}" >>out.verified || exit 1; done'
        )
    # Nothing to release, but the installs all the same.
    artifacts = "out .release/installed" if packaged else ".release/installed"
    if "--sign" in release_args:
        artifacts += " out.verified"
    store = os.path.join(scratch, "store")
    proc = subprocess.run(
        [
            reprotest,
            "--verbosity",
            "1",
            f"--min-cpus={max(1, (os.cpu_count() or 2) // 2)}",
            f"--variations={chosen}",
            "--store-dir",
            store,
            "-c",
            command,
            src,
            artifacts,
        ],
        cwd=scratch,
        env=env,
        capture_output=True,
        text=True,
        check=False,
    )
    said = proc.stderr + proc.stdout
    for line in said.splitlines():
        if re.match(
            r"INFO:reprotest:build \"|INFO:reprotest.build:\w+ variation|[0-9a-f]{64}  ",
            line,
        ):
            print(f"     {line}")
    same = proc.returncode == 0 and "Reproduction successful" in said
    if not same:  # diffoscope's report, or why the builds stopped
        print(said[-20000:])
    tally.check(
        f"reprotest: {', '.join(built)} identical under {chosen}",
        ([] if same else [f"reprotest exit status {proc.returncode}"]),
    )
    sums = os.path.join(store, "control", "source-root", "out", "SHA256SUMS")
    if not os.path.isfile(sums):
        return None
    if "--sign" in release_args:
        # The same bytes because signing is deterministic, not because
        # nothing was signed.
        verified = os.path.join(os.path.dirname(os.path.dirname(sums)), "out.verified")
        names = []
        if os.path.isfile(verified):
            with open(verified, encoding="utf-8") as f:
                names = f.read().split()
        tally.check(
            "the releases compared are signed: SHA256SUMS.asc, the tarball's, the "
            "apt repository's InRelease and Release.gpg, the dnf repository's "
            "repomd.xml.asc, and the pacman repository's database's and "
            "package's .sig verify",
            []
            if {
                "SHA256SUMS.asc",
                "InRelease",
                "Release.gpg",
                "repomd.xml.asc",
                "pacman/x86_64/hello.db.sig",
            }
            <= set(names)
            and any(n.endswith(".pkg.tar.zst.sig") for n in names)
            and len(names) == 7
            else [f"verified {names}"],
        )
    with open(sums, encoding="utf-8") as f:
        return f.read()


if __name__ == "__main__":
    sys.exit(main())
