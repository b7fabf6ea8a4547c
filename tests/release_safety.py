#!/usr/bin/env python3
"""Runs the release command the ways a hostile machine would: paths it
cannot take as given, inputs it must refuse before any build, a builder's
environment and configuration that must not reach the packages, a key
that cannot sign (with /dev/null on a tmpfs of a private mount namespace),
signals all through its set-up with forks slowed, a signal during the last
rename, and closed or broken standard streams. A traced release may
create, rename or remove nothing outside its own folders, TMPDIR,
GNUPGHOME and HOME."""

import collections
import datetime
import io
import os
import pwd
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tarfile
import tempfile
import time

from support import copies, mounts
from support.checkout import NO_RELEASE, Checkout, Probe, last_line, refused
from support.gpg import gpg_key
from support.pkcs12 import make_certificate, make_pkcs12
from support.tsa import LoopbackTSA
from support.harness import Tally, missing, parse_args

# Variables a builder may have set, none of which may reach a build.
BUILDER_ENV = {
    "LDFLAGS": "-Wl,-z,norelro",
    "CXXFLAGS": "-O0",
    "CC": "false",
    "CXX": "false",
    "GZIP": "--rsyncable",
    "TAR_OPTIONS": "--owner=1234",
}
# A builder's HOME whose files git and rpm would read.
HOSTILE_HOME = {
    ".config/git/attributes": "src/main.cpp text eol=crlf\n*.md export-ignore\n",
    ".rpmmacros": "%_binary_payload w6.xzdio\n%distribution Elsewhere\n",
    ".rpmrc": "optflags: x86_64 -O0\n",
    ".popt": "rpmbuild alias -bb -bb --define '_buildhost elsewhere'\n",
}
# The calls that change the file system, and the opening flag that does.
CHANGES = (
    "unlink",
    "unlinkat",
    "rename",
    "renameat",
    "renameat2",
    "rmdir",
    "mkdir",
    "mkdirat",
    "mknod",
    "mknodat",
    "symlink",
    "symlinkat",
    "link",
    "linkat",
)


def add_options(parser):
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", default="cmake")


def half_pkcs12s(openssl, folder):
    """Two PKCS12 files that open without a passphrase: one holding only a
    certificate, one only its key."""
    key, cert = make_certificate(openssl, folder, "whole")
    halves = []
    for name, options in (
        ("cert-only", ["-nokeys", "-in", cert]),
        ("key-only", ["-nocerts", "-inkey", key]),
    ):
        path = os.path.join(folder, f"{name}.p12")
        subprocess.run(
            [openssl, "pkcs12", "-export", *options, "-out", path, "-passout", "pass:"],
            capture_output=True,
            check=True,
        )
        halves.append(path)
    return halves


def unpacked_tarball(checkout, folder):
    """The snapshot's commit as its source tarball unpacks, and its command."""
    os.makedirs(folder)
    archive = subprocess.run(
        ["git", "-C", checkout.src, "archive", "HEAD"], capture_output=True, check=True
    ).stdout
    subprocess.run(["tar", "-x", "-C", folder], input=archive, check=True)
    return Checkout(folder, checkout.env)


# A run the release must refuse: its arguments, the message its last line
# gives, what it adds to the environment, where it starts (the checkout by
# default) and which checkout's command it is (the snapshot by default).
Refusal = collections.namedtuple(
    "Refusal", "name args message env cwd checkout", defaults=({}, None, None)
)


def quoted(text):
    """text as bash's ${text@Q} writes it."""
    if re.fullmatch(r"[^'\x00-\x1f\x7f]*", text):
        return f"'{text}'"
    if text == "'":
        return "\\'"
    return "$'" + "".join({"\t": "\\t", "\x1b": "\\E"}.get(c, c) for c in text) + "'"


def check_refusals(checkout, scratch, tally):
    """Each input the release cannot take is refused before any build, by a
    line that says why, and what the refused folders held stays."""
    base = os.path.join(scratch, "refuse")
    probe = Probe(checkout, base)

    def path(*parts):
        return os.path.join(base, *parts)

    out = path("out")
    afile = path("afile")
    precious = path("precious")
    for folder in ("empty", "w1", "d2", os.path.join(precious, "sub")):
        os.makedirs(path(folder))
    with open(os.path.join(precious, "thesis.txt"), "w", encoding="utf-8") as f:
        f.write("thesis\n")
    with open(afile, "w", encoding="utf-8") as f:
        f.write("not a folder\n")
    os.symlink(path("nowhere"), path("dangling"))
    # A checkout's own folder given as --work: its src/ must survive.
    os.makedirs(path("checkout", "src"))
    with open(path("checkout", "src", "notes.txt"), "w", encoding="utf-8") as f:
        f.write("uncommitted\n")
    tarball = unpacked_tarball(checkout, path("unpacked"))
    no_commit = unpacked_tarball(checkout, path("no-commit"))
    os.remove(os.path.join(no_commit.src, "packaging", "source-commit"))
    semicolon = path("tmp;x")
    os.makedirs(semicolon)

    cases = [
        Refusal("DIR empty", [""], r"release folder is empty"),
        Refusal("DIR . in an empty folder", ["."], r"ends in \.", cwd=path("empty")),
        Refusal("DIR is a file", [afile], r"is not a folder"),
        Refusal(
            "DIR a file, named with a slash", ["afile/"], r"is not a folder", cwd=base
        ),
        Refusal(
            "DIR is a dangling symbolic link",
            [path("dangling")],
            r"is a symbolic link to nothing",
        ),
        Refusal("DIR is not empty", [precious], r"is not empty"),
        Refusal(
            "DIR's parent does not exist",
            [path("no", "such", "out")],
            r"does not exist",
        ),
        Refusal("DIR ending in a line feed", [out + "\n"], r"holds a line feed"),
        Refusal("two DIR arguments", [out, out + "2"], r"more than one DIR"),
        Refusal(
            "a DIR whose name is 245 characters",
            [path("d" * 245)],
            r"245 bytes long: at most 239",
        ),
        Refusal(
            "DIR inside the work folder",
            ["--work", path("w1"), path("w1", "out")],
            r"release folder .* is inside the work folder",
        ),
        Refusal(
            "the work folder inside DIR",
            ["--work", path("d2", "w"), path("d2")],
            r"work folder .* is inside the release folder",
        ),
        Refusal(
            "the work folder is DIR",
            ["--work", path("same"), path("same")],
            r"inside the (work|release) folder",
        ),
        Refusal(
            "--work a folder that holds files",
            ["--work", path("checkout"), path("out-w")],
            r"work folder .* is not empty",
        ),
        Refusal(
            "--work ending in a line feed, a full folder without it",
            ["--work", precious + "\n", out],
            r"work folder .* holds a line feed",
        ),
        Refusal(
            "--work inside an unpacked tarball",
            ["--work", os.path.join(tarball.src, "w"), out],
            r"inside the source tree",
            checkout=tarball,
        ),
        Refusal(
            "an unpacked tarball without its source-commit",
            [out],
            r"source-commit names no commit",
            checkout=no_commit,
        ),
        Refusal(
            "TMPDIR a file", [out], r"TMPDIR .* is not a folder", env={"TMPDIR": afile}
        ),
        Refusal(
            "TMPDIR the release folder itself",
            [path("empty")],
            r"TMPDIR .* is the release folder",
            env={"TMPDIR": path("empty")},
        ),
        Refusal(
            "TMPDIR with a ';', which CMake splits at",
            [out],
            r"TMPDIR .* holds a ';'",
            env={"TMPDIR": semicolon},
        ),
        Refusal(
            "--preset given twice",
            ["--preset", "release", "--preset", "release", out],
            r"--preset release is given twice",
        ),
        Refusal("--preset ''", ["--preset", "", out], r"not the name of a preset"),
        Refusal(
            "--preset '*', which the shell would expand",
            ["--preset", "*", out],
            r"not the name of a preset",
        ),
        Refusal("--sign with an empty key", ["--sign", "", out], r"--sign needs a key"),
        Refusal(
            "--sign-windows with an empty path",
            ["--sign-windows", "", out],
            r"--sign-windows needs a PKCS12",
        ),
        Refusal(
            "--sign-windows a certificate that does not exist",
            ["--sign-windows", path("no.p12"), out],
            r"no such readable file",
        ),
        Refusal(
            "--timestamp without --sign-windows",
            ["--timestamp", "http://127.0.0.1:9/", out],
            r"--timestamp needs --sign-windows",
        ),
        Refusal(
            "--timestamp an address that is not http",
            ["--sign-windows", afile, "--timestamp", "file:///etc/passwd", out],
            r"not an http:// or https:// address",
        ),
        Refusal(
            "a line feed in --timestamp, said on one line",
            ["--sign-windows", afile, "--timestamp", "http://a\nb", out],
            r"--timestamp \$'http://a\\nb': not an http",
        ),
        Refusal(
            "HELLO_TIMESTAMP_CAFILE a file that does not exist",
            ["--sign-windows", afile, "--timestamp", "http://127.0.0.1:9/", out],
            r"HELLO_TIMESTAMP_CAFILE .*: no such readable file",
            env={"HELLO_TIMESTAMP_CAFILE": path("no.pem")},
        ),
        Refusal(
            "--base-url an address that is not http",
            ["--base-url", "ftp://example.org/r", out],
            r"--base-url 'ftp://example.org/r': not an http",
        ),
        Refusal(
            "--base-url with a query, which a file's name cannot follow",
            ["--base-url", "https://example.org/r?x=1", out],
            r"without a query or fragment",
        ),
        Refusal(
            "--base-url empty", ["--base-url", "", out], r"--base-url '': not an http"
        ),
    ]
    # Each character the builds cannot take in their path, in --work and
    # in TMPDIR: refused at once, named, with no folder made.
    odd = {c: path("odd", f"w{c}x") for c in "%|$`\"\\'&(#<\t\x1b"}
    os.makedirs(path("odd"))
    os.makedirs(path("odd-tmp", "t%x"))
    cases += [
        Refusal(
            f"--work with {c!r}",
            ["--work", folder, out],
            rf"the work folder .* holds {re.escape(quoted(c))}, which the builds cannot take",
        )
        for c, folder in odd.items()
    ]
    cases += [
        Refusal(
            "--work with an unmatched '['",
            ["--work", path("odd", "w[x"), out],
            r"the work folder .* holds an unmatched '\[' or '\]'",
        ),
        Refusal(
            "--work with ']' before '['",
            ["--work", path("odd", "w]x[y"), out],
            r"the work folder .* holds an unmatched '\[' or '\]'",
        ),
        Refusal(
            "--work with a byte that is not UTF-8",
            ["--work", os.fsencode(path("odd", "w")) + b"\xffx", out],
            r"holds bytes that are not UTF-8",
        ),
        Refusal(
            "TMPDIR with '%'",
            [out],
            r"TMPDIR .* holds '%', which the builds cannot take",
            env={"TMPDIR": path("odd-tmp", "t%x")},
        ),
    ]
    openssl, faketime = shutil.which("openssl"), shutil.which("faketime")
    if openssl and shutil.which("osslsigncode"):
        cases.append(
            Refusal(
                "--sign-windows a file that is no PKCS12",
                ["--sign-windows", afile, out],
                r"openssl cannot read it",
            )
        )
    if openssl and faketime and shutil.which("osslsigncode"):
        cases += certificate_refusals(openssl, faketime, path("certs"), out)
    else:
        tally.skip(
            "the certificate refusals",
            "openssl, faketime and osslsigncode needed (apt-get install openssl faketime "
            "osslsigncode)",
        )
    for case in cases:
        command = case.checkout or checkout
        proc = command.run(*case.args, env=dict(probe.env, **case.env), cwd=case.cwd)
        tally.check(
            f"refused before any build: {case.name}", refused(proc, case.message, probe)
        )
    tally.check(
        "a refused DIR or --work keeps what it held",
        (
            []
            if sorted(os.listdir(precious)) == ["sub", "thesis.txt"]
            else [f"it holds {os.listdir(precious)}"]
        ),
    )
    made = os.listdir(path("odd")) if os.path.isdir(path("odd")) else []
    tally.check(
        "no work folder is made where its path is refused",
        [f"made {n!r}" for n in made],
    )
    tally.check(
        "a refused --work keeps a checkout's own src/",
        (
            []
            if os.path.isfile(path("checkout", "src", "notes.txt"))
            else ["src/notes.txt is gone"]
        ),
    )
    tally.check(
        "nothing made beside the refused DIRs",
        [
            f"left behind: {n}"
            for n in os.listdir(base)
            if ".partial." in n or n.startswith("out") or n in ("same", "no")
        ],
    )
    check_unwritable_parent(checkout, base, probe, tally)
    check_mount_point(checkout, base, probe, tally)
    check_other_user(checkout, scratch, probe, tally)
    check_goes_on(checkout, scratch, tally)


def certificate_refusals(openssl, faketime, certs, out):
    """The refusals of PKCS12 files and passphrase files that cannot sign."""
    os.makedirs(certs)
    expired = make_pkcs12(openssl, certs, "expired", "", faketime)
    with_pass = make_pkcs12(openssl, certs, "with-pass", "pw")
    not_yet = make_pkcs12(
        openssl, certs, "not-yet", "", faketime, "2030-01-01 00:00:00"
    )
    # Valid for 30 days, of which half an hour is left.
    soon = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(
        days=30, minutes=-30
    )
    expiring = make_pkcs12(
        openssl, certs, "expiring", "", faketime, soon.strftime("%Y-%m-%d %H:%M:%S")
    )
    server = make_pkcs12(
        openssl, certs, "server", "", extensions=["extendedKeyUsage=serverAuth"]
    )
    cert_only, key_only = half_pkcs12s(openssl, certs)
    passfiles = {}
    for name, text in (("two-lines", "pw\nextra\n"), ("empty", ""), ("crlf", "pw\r\n")):
        passfiles[name] = os.path.join(certs, name)
        with open(passfiles[name], "w", encoding="utf-8", newline="") as f:
            f.write(text)
    return [
        Refusal(
            "--sign-windows a certificate that expired in 2019",
            ["--sign-windows", expired, out],
            r"certificate has expired",
        ),
        Refusal(
            "--sign-windows a certificate valid only from 2030",
            ["--sign-windows", not_yet, out],
            r"certificate is not valid yet",
        ),
        Refusal(
            "--sign-windows a certificate that expires in half an hour",
            ["--sign-windows", expiring, out],
            r"its certificate expires within the hour",
        ),
        Refusal(
            "--sign-windows a certificate for TLS servers, not for code",
            ["--sign-windows", server, out],
            r"its certificate is not for code signing \(its extended key usage: "
            r"TLS Web Server Authentication\)",
        ),
        Refusal(
            "a PKCS12 with only a certificate",
            ["--sign-windows", cert_only, out],
            r"holds no private key",
        ),
        Refusal(
            "a PKCS12 with only a key",
            ["--sign-windows", key_only, out],
            r"holds no certificate for its key",
        ),
        Refusal(
            "a PKCS12 with a passphrase, and no passphrase file",
            ["--sign-windows", with_pass, out],
            r"cannot read it without a passphrase",
        ),
        Refusal(
            "a passphrase file of two lines",
            ["--sign-windows", with_pass, out],
            r"more than one line",
            env={"HELLO_SIGN_PASSFILE": passfiles["two-lines"]},
        ),
        Refusal(
            "an empty passphrase file",
            ["--sign-windows", with_pass, out],
            r"HELLO_SIGN_PASSFILE .* is empty",
            env={"HELLO_SIGN_PASSFILE": passfiles["empty"]},
        ),
        Refusal(
            "a passphrase file with a CR LF line end",
            ["--sign-windows", with_pass, out],
            r"holds a carriage return",
            env={"HELLO_SIGN_PASSFILE": passfiles["crlf"]},
        ),
    ]


def check_unwritable_parent(checkout, base, probe, tally):
    """A parent this user cannot write in: read-only for root, whom modes
    do not stop (a bind mount in a namespace of the run's own)."""
    locked = os.path.join(base, "locked")
    os.makedirs(locked)
    command = [checkout.command, os.path.join(locked, "out")]
    if os.geteuid() == 0:
        command = mounts.with_mounts([["--bind", "-o", "ro", locked, locked]], command)
        if not command:
            tally.skip(
                "an unwritable parent", "no private mount namespace here (unshare)"
            )
            return
    else:
        os.chmod(locked, stat.S_IRUSR | stat.S_IXUSR)
    try:
        proc = subprocess.run(
            command,
            cwd=checkout.src,
            env=probe.env,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            check=False,
        )
        tally.check(
            "refused before any build: DIR's parent is not writable",
            refused(proc, r"cannot write in", probe),
        )
    finally:
        os.chmod(locked, 0o755)


def check_shell_state(checkout, scratch, tally):
    """A caller's shell state decides nothing: with options, glob settings,
    a BASH_ENV and a function for cp exported to it, the release, run as
    itself and as "bash packaging/release", reads none of them and makes
    the same release as without."""
    base = os.path.join(scratch, "shell-state")
    os.makedirs(base)
    marker = os.path.join(base, "bash-env-ran")
    bash_env = os.path.join(base, "bash-env")
    with open(bash_env, "w", encoding="utf-8") as f:
        f.write(f'touch "{marker}"\n')
    hostile = dict(
        checkout.env,
        SHELLOPTS="noglob:nounset:noclobber",
        BASHOPTS="nullglob:failglob:dotglob:extglob",
        GLOBIGNORE="*",
        BASH_ENV=bash_env,
        ENV=bash_env,
        **{"BASH_FUNC_cp%%": "() { return 1; }"},
    )
    plain = checkout.run("--preset", "release", os.path.join(base, "plain"))
    if plain.returncode != 0:
        tally.check("a release to compare with", [last_line(plain)])
        return
    with open(os.path.join(base, "plain", "SHA256SUMS"), encoding="utf-8") as f:
        want = f.read()
    for name, argv in (
        ("run as itself", [checkout.command]),
        ('run as "bash packaging/release"', ["bash", checkout.command]),
    ):
        out = os.path.join(base, f"out-{len(argv)}")
        proc = subprocess.run(
            [*argv, "--preset", "release", out],
            cwd=checkout.src,
            env=hostile,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            timeout=900,
            check=False,
        )
        problems = []
        if proc.returncode != 0:
            problems.append(f"exit status {proc.returncode}: {last_line(proc)!r}")
        else:
            with open(os.path.join(out, "SHA256SUMS"), encoding="utf-8") as f:
                if f.read() != want:
                    problems.append("SHA256SUMS differs from a release without them")
        # The bash that starts it reads BASH_ENV; the release's own, never.
        if len(argv) == 1 and os.path.exists(marker):
            problems.append("BASH_ENV was read")
        tally.check(
            f"exported shell options, globbing, BASH_ENV and a cp function: {name}, "
            "the same release",
            problems,
        )


def check_silent_helper(checkout, scratch, tally):
    """A helper killed by a signal before it says a word: the release's
    last line still says what stopped it."""
    base = os.path.join(scratch, "silent-helper")
    python = shutil.which("python3")
    fake = checkout.fake(
        os.path.join(base, "bin"),
        "python3",
        'case " $* " in *" --preflight "*) kill -KILL $$ ;; esac\n'
        f'exec {python} "$@"\n',
    )
    proc = checkout.run("--preset", "release", os.path.join(base, "out"), env=fake)
    line = last_line(proc)
    tally.check(
        "a preflight helper killed without a word: the last line says so",
        []
        if re.search(r"preset release: packaging/package\.py --preflight stopped", line)
        and line.endswith(NO_RELEASE)
        else [f"last line {line!r}"],
    )


def check_verified(checkout, scratch, tally):
    """What the release signed, it checks before it is made: a timestamp
    for another digest, and a gpg that signs other bytes than it is
    given, are each no release, with the checker's reason."""
    gpg, openssl = shutil.which("gpg"), shutil.which("openssl")
    if not (gpg and openssl and shutil.which("gpgv") and shutil.which("osslsigncode")):
        tally.skip(
            "the release's checks of its signatures",
            missing(
                "gpg, gpgv, openssl and osslsigncode", "gnupg gpgv openssl osslsigncode"
            ),
        )
        return
    base = os.path.join(scratch, "verified")
    os.makedirs(base)
    home = os.path.join(base, "gnupg")
    os.makedirs(home, mode=0o700)
    key = gpg_key(gpg, home, "maintainer")
    p12 = make_pkcs12(openssl, base, "signer", "")
    # Signs what it is given, but SHA256SUMS as if it were empty.
    fake = checkout.fake(
        os.path.join(base, "bin"),
        "gpg",
        '[[ ${*: -1} != SHA256SUMS ]] || set -- "${@:1:$#-1}" /dev/null\n'
        f'exec {gpg} "$@"\n',
    )
    with LoopbackTSA(openssl, os.path.join(base, "tsa"), wrong_digest=True) as tsa:
        cases = [
            (
                "a timestamp for another digest",
                ["--sign-windows", p12, "--timestamp", tsa.url],
                dict(checkout.env, HELLO_TIMESTAMP_CAFILE=tsa.cert),
                r"osslsigncode verify rejects the signed hello\.exe: .*mismatch",
            ),
            (
                "a gpg signature of other bytes than SHA256SUMS",
                ["--sign", key],
                dict(fake, GNUPGHOME=home),
                r"gpgv rejects the signature of SHA256SUMS: .*BAD signature",
            ),
        ]
        for number, (name, options, env, reason) in enumerate(cases):
            out = os.path.join(base, f"out-{number}")
            proc = checkout.run(*options, "--preset", "windows-x86", out, env=env)
            said = last_line(proc)
            problems = []
            if proc.returncode == 0 or os.path.exists(out):
                problems.append("a release was made")
            if not (re.search(reason, said) and said.endswith(NO_RELEASE)):
                problems.append(f"last line {said!r}")
            tally.check(f"{name}: no release, and the checker's reason", problems)
    subprocess.run(
        ["gpgconf", "--homedir", home, "--kill", "all"],
        capture_output=True,
        check=False,
    )


def check_signing_values(checkout, scratch, tally):
    """The Windows signing's values reach osslsigncode whole: a ';' in the
    timestamp address and in the passphrase file's path splits nothing
    (a recording osslsigncode shows its arguments); and a timestamp
    authority on 127.0.0.1 that accepts and never answers fails the
    release within its bounded wait, naming the address."""
    openssl, osslsigncode = shutil.which("openssl"), shutil.which("osslsigncode")
    if not openssl or not osslsigncode:
        tally.skip(
            "the signing's values",
            "openssl and osslsigncode not found "
            "(apt-get install openssl osslsigncode)",
        )
        return
    base = os.path.join(scratch, "signing-values")
    folder = os.path.join(base, "a;b")
    os.makedirs(folder)
    p12 = make_pkcs12(openssl, folder, "signer", "pw")
    passfile = os.path.join(folder, "pass;word")
    with open(passfile, "w", encoding="utf-8") as f:
        f.write("pw\n")
    argv_log = os.path.join(base, "argv")
    env = checkout.fake(
        os.path.join(base, "bin"),
        "osslsigncode",
        f'printf "%s\\n" "$@" >"{argv_log}"\nexit 1\n',
    )
    url = "http://127.0.0.1:9/x;-h;sha1"
    proc = checkout.run(
        "--sign-windows",
        p12,
        "--timestamp",
        url,
        "--preset",
        "windows-x86",
        os.path.join(base, "out"),
        env=dict(env, HELLO_SIGN_PASSFILE=passfile),
    )
    problems = []
    if os.path.exists(argv_log):
        with open(argv_log, encoding="utf-8") as f:
            args = f.read().splitlines()
        for flag, value in (("-ts", url), ("-readpass", passfile), ("-pkcs12", p12)):
            if flag not in args or args[args.index(flag) + 1] != value:
                problems.append(f"{flag} is not followed by {value!r}: {args}")
        if args.count("-h") != 1:
            problems.append(f"-h given {args.count('-h')} times: {args}")
        # The certificate is made now, after the commit: a signature at the
        # commit's time would predate it, which a verifier rejects.
        start = subprocess.run(
            [
                openssl,
                "x509",
                "-noout",
                "-startdate",
                "-in",
                p12[: -len("p12")] + "pem",
            ],
            capture_output=True,
            text=True,
            check=True,
        ).stdout.strip()
        valid_from = datetime.datetime.strptime(
            start.split("=", 1)[1], "%b %d %H:%M:%S %Y %Z"
        ).replace(tzinfo=datetime.timezone.utc)
        signed = int(args[args.index("-time") + 1]) if "-time" in args else None
        if signed is None or signed < valid_from.timestamp():
            problems.append(f"signs at {signed}, before its certificate's {start}")
    else:
        problems.append(f"osslsigncode never ran: {last_line(proc)!r}")
    tally.check(
        "';' in --timestamp and in HELLO_SIGN_PASSFILE's path reach osslsigncode "
        "whole, and it signs at a time inside the certificate's validity",
        problems,
    )

    # A listener that takes the connection and says nothing.
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(8)
    url = f"http://127.0.0.1:{silent.getsockname()[1]}/"
    began = time.monotonic()
    try:
        proc = checkout.run(
            "--sign-windows",
            p12,
            "--timestamp",
            url,
            "--preset",
            "windows-x86",
            os.path.join(base, "out2"),
            env=dict(
                checkout.env, HELLO_SIGN_PASSFILE=passfile, HELLO_TIMESTAMP_WAIT="2"
            ),
            timeout=300,
        )
    finally:
        silent.close()
    took = time.monotonic() - began
    line = last_line(proc)
    problems = []
    if proc.returncode == 0:
        problems.append("exit status 0")
    if not (url in line and "did not answer" in line and NO_RELEASE in line):
        problems.append(f"last line {line!r}")
    if os.path.exists(os.path.join(base, "out2")):
        problems.append("DIR exists")
    tally.check(
        f"a timestamp authority that never answers fails the release in {took:.0f} s, "
        "naming it",
        problems,
    )


def check_goes_on(checkout, scratch, tally):
    """What must not stop the release, which goes on to its builds: a clone
    made with core.autocrlf=true (as Git for Windows sets it), an exported
    CDPATH that names a folder of DIR's parent's name, the script run
    through a symbolic link, and the warning of uncommitted changes with
    standard error a pipe whose reader has gone."""
    base = os.path.join(scratch, "goes-on")
    probe = Probe(checkout, base)
    decoy = os.path.join(base, "cdpath")
    for folder in (os.path.join(base, "parent"), os.path.join(decoy, "parent")):
        os.makedirs(folder)
    link = os.path.join(base, "link")
    os.symlink(checkout.command, link)
    changed = os.path.join(base, "changed")
    shutil.copytree(checkout.src, changed, symlinks=True)
    with open(os.path.join(changed, "README.md"), "a", encoding="utf-8") as f:
        f.write("\nan uncommitted line\n")
    # A clone as Git for Windows makes it, with core.autocrlf on.
    crlf = os.path.join(base, "crlf")
    subprocess.run(
        ["git", "clone", "-q", "-c", "core.autocrlf=true", checkout.src, crlf],
        check=True,
        env=checkout.env,
    )
    with_cr = []
    for name in copies.sources(crlf):
        with open(os.path.join(crlf, name), "rb") as f:
            if b"\r\n" in f.read():
                with_cr.append(name)
    tally.check(
        "a clone with core.autocrlf=true has LF line ends in every file",
        [f"CR LF in {', '.join(with_cr)}"] if with_cr else [],
    )
    runs = [
        (
            "a clone with core.autocrlf=true",
            [os.path.join(crlf, "packaging", "release"), os.path.join(base, "out4")],
            probe.env,
            crlf,
        ),
        (
            "an exported CDPATH",
            [checkout.command, "parent/out"],
            dict(probe.env, CDPATH=decoy),
            base,
        ),
        (
            "the script run through a symbolic link",
            [link, os.path.join(base, "out")],
            probe.env,
            base,
        ),
        (
            "uncommitted changes, stderr a pipe whose reader has gone",
            [
                "bash",
                "-c",
                '"$@" 2>&1 >/dev/null | true; exit "${PIPESTATUS[0]}"',
                "bash",
                os.path.join(changed, "packaging", "release"),
                os.path.join(base, "out3"),
            ],
            probe.env,
            changed,
        ),
    ]
    for name, argv, env, cwd in runs:
        proc = subprocess.run(
            argv,
            cwd=cwd,
            env=env,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            timeout=600,
            check=False,
        )
        reached, _ = probe.reached()
        problems = (
            []
            if reached
            else [f"no build started: exit {proc.returncode}, {last_line(proc)!r}"]
        )
        tally.check(f"{name}: the release goes on to its builds", problems)
    made = os.listdir(os.path.join(decoy, "parent"))
    tally.check(
        "CDPATH's folder of the same name is left alone",
        [f"it holds {made}"] if made else [],
    )


def check_mount_point(checkout, base, probe, tally):
    """An empty mount point as DIR, which a rename cannot replace; and a
    TMPDIR too small for the clean tree, which the last line names.
    Each tmpfs is mounted in a namespace of the run's own."""
    point, small = os.path.join(base, "mount-point"), os.path.join(base, "small-tmp")
    os.makedirs(point)
    os.makedirs(small)
    cases = [
        ("DIR an empty mount point", point, [point], {}, r"is a mount point"),
        (
            "a TMPDIR with no room for the clean tree",
            small,
            [os.path.join(base, "out-small")],
            {"TMPDIR": small},
            r"cannot unpack [0-9a-f]+ into",
        ),
    ]
    for name, where, args, extra, message in cases:
        command = mounts.with_mounts(
            [["-t", "tmpfs", "-o", "size=64k", "hello", where]],
            [checkout.command, *args],
            after=f"echo left: $(ls -A {where})",
        )
        if not command:
            tally.skip(name, "needs root and a private mount namespace (unshare)")
            continue
        proc = subprocess.run(
            command,
            env=dict(probe.env, **extra),
            cwd=checkout.src,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            check=False,
        )
        left = re.findall(r"^left:(.*)$", proc.stdout, re.M)
        problems = []
        problems += refused(proc, message, probe)
        if not (left and (not left[0].split())):
            problems.append(f"the tmpfs holds {left}")
        tally.check(f"refused before any build: {name}", problems)


def check_other_user(checkout, scratch, probe, tally):
    """As nobody: a full folder it cannot read, and a checkout that root
    owns, which git's safe.directory keeps it from."""
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        tally.skip("refusals as another user", "needs root and setpriv (util-linux)")
        return
    user = pwd.getpwnam("nobody")
    own = os.path.join(scratch, "as-nobody")
    os.makedirs(own)
    for path in (scratch, os.path.dirname(checkout.command), checkout.src):
        os.chmod(path, 0o755)
    os.chown(own, user.pw_uid, user.pw_gid)
    locked = os.path.join(own, "locked")
    os.makedirs(os.path.join(locked, "inside"))
    os.chmod(locked, 0o300)  # root's: nobody may enter and write, not list
    prefix = [
        "setpriv",
        f"--reuid={user.pw_uid}",
        f"--regid={user.pw_gid}",
        "--clear-groups",
    ]
    env = dict(probe.env, HOME=own, TMPDIR=own)
    for name, out, message in (
        ("a full folder it cannot read", locked, r"cannot be read"),
        ("a checkout another user owns", os.path.join(own, "out"), r"safe\.directory"),
    ):
        proc = subprocess.run(
            [*prefix, checkout.command, out],
            env=env,
            cwd=own,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            check=False,
        )
        tally.check(
            f"refused before any build, as nobody: {name}",
            refused(proc, message, probe),
        )
    os.chmod(locked, 0o755)


def check_passed(checkout, scratch, tally):
    """What must not stop a release, or reach its builds."""
    base = os.path.join(scratch, "pass")
    os.makedirs(base)
    probe = Probe(checkout, base)
    openssl = shutil.which("openssl")
    if openssl and shutil.which("osslsigncode"):
        bare = make_pkcs12(openssl, base, "bare", "")
        proc = checkout.run(
            "--sign-windows",
            bare,
            "--preset",
            "release",
            os.path.join(base, "o1"),
            env=probe.env,
        )
        reached, _ = probe.reached()
        problems = []
        if not reached:
            problems.append(f"refused: {last_line(proc)!r}")
        tally.check(
            "a PKCS12 without a passphrase, and no passphrase file, is taken", problems
        )
    else:
        tally.skip(
            "a PKCS12 without a passphrase",
            missing("osslsigncode and openssl", "osslsigncode openssl"),
        )

    env = dict(
        probe.env,
        HELLO_SIGN_PKCS12=os.path.join(base, "bare.p12"),
        **BUILDER_ENV,
        GIT_DIR=os.path.join(base, "nowhere"),
    )
    proc = checkout.run("--preset", "release", os.path.join(base, "o2"), env=env)
    reached, seen = probe.reached()
    leaked = sorted(set(seen) & {"HELLO_SIGN_PKCS12", "GIT_DIR", *BUILDER_ENV})
    problems = []
    if not reached:
        problems.append(f"no build: {last_line(proc)!r}")
    if leaked:
        problems.append(f"the build sees {', '.join(leaked)}")
    tally.check(
        "the builds see none of the builder's variables, nor a certificate --sign-windows did not name",
        problems,
    )

    # Closed standard error and a changed tracked file: a word it cannot
    # say must not stop it.
    readme = os.path.join(checkout.src, "README.md")
    with open(readme, "a", encoding="utf-8") as f:
        f.write("changed\n")
    try:
        proc = subprocess.run(
            [
                "sh",
                "-c",
                'exec 2>&-; exec "$@"',
                "sh",
                checkout.command,
                "--preset",
                "release",
                os.path.join(base, "o3"),
            ],
            cwd=checkout.src,
            env=probe.env,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            check=False,
        )
    finally:
        subprocess.run(
            ["git", "-C", checkout.src, "checkout", "-q", "README.md"], check=True
        )
    reached, _ = probe.reached()
    tally.check(
        "a changed tree with standard error closed goes on to build",
        ([] if reached else [f"exit status {proc.returncode} before any build"]),
    )

    # Two runs, one work folder: the second stops, the first keeps it.
    slow = Probe(checkout, os.path.join(base, "slow"), then="exec sleep 300")
    work = os.path.join(base, "shared-work")
    first = subprocess.Popen(
        [
            checkout.command,
            "--work",
            work,
            "--preset",
            "release",
            os.path.join(base, "o4"),
        ],
        cwd=checkout.src,
        env=slow.env,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    try:
        deadline = time.monotonic() + 60
        while not os.path.exists(slow.ran) and time.monotonic() < deadline:
            time.sleep(0.1)
        second = checkout.run(
            "--work",
            work,
            "--preset",
            "release",
            os.path.join(base, "o5"),
            env=probe.env,
        )
        problems = []
        problems += refused(second, "work folder .* (is in use|is not empty)", probe)
        if not os.path.isdir(os.path.join(work, "src")):
            problems.append("the first's src/ is gone")
        if first.poll() is not None:
            problems.append("the first run stopped")
        tally.check(
            "a second run on a work folder in use stops, and leaves the first's",
            problems,
        )
    finally:
        first.send_signal(signal.SIGTERM)
        first.wait(timeout=30)


def fresh_dev():
    """A shell line that puts /dev on a fresh tmpfs, with the few devices
    that gpg and the shell need."""
    nodes = [("null", 3), ("zero", 5), ("random", 8), ("urandom", 9)]
    return "mount -t tmpfs hello-dev /dev && " + " && ".join(
        f"mknod -m 666 /dev/{name} c 1 {minor}" for name, minor in nodes
    )


def traced(command, log):
    """command under strace, noting every change to the file system."""
    return [
        "strace",
        "-f",
        "-qq",
        "-o",
        log,
        "-e",
        # And who starts whom, for outside() to know makepkg's namespace.
        "trace="
        + ",".join(CHANGES)
        + ",open,openat,creat,execve,clone,clone3,fork,vfork",
        *command,
    ]


# The calls that start a process or a program, which change no file.
STARTS = ("execve", "clone", "clone3", "fork", "vfork")
# Where makepkg sees its job's own folder: unshare binds it there in a
# mount namespace of its own.
MAKEPKG_DIR = "/tmp"


def outside(log, allowed):
    """The changes a trace shows outside the folders allowed (device files
    that a shell opens for writing, such as /dev/null, are not made). A
    process that unshare --mount started, or one of its children, sees
    its job's folder at MAKEPKG_DIR: there that is its own."""
    with open(log, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    # Who is inside, from the whole trace first: a child's calls may be
    # written before its parent's fork returns.
    bound, children = set(), {}
    for line in lines:
        forked = re.match(
            r"(\d+)\s+(?:<\.\.\. )?(?:clone3?|v?fork)\b.*= (\d+)\s*$", line
        )
        if forked:
            children.setdefault(forked.group(1), []).append(forked.group(2))
        # Its result may come on a line of its own ("resumed").
        started = re.match(r'(\d+)\s+execve\("[^"]*", \["unshare", (.*)', line)
        if started and '"--mount"' in started.group(2):
            bound.add(started.group(1))
    todo = list(bound)
    while todo:
        for child in children.get(todo.pop(), []):
            if child not in bound:
                bound.add(child)
                todo.append(child)
    found = []
    for line in lines:
        call = re.match(r"(\d+)\s+(\w+)\((.*)\)\s+= (-?\d+)", line)
        if not call or call.group(4).startswith("-"):
            continue
        pid, name, args = call.group(1), call.group(2), call.group(3)
        if name in STARTS or (name in ("open", "openat") and "O_CREAT" not in args):
            continue
        here = allowed + [MAKEPKG_DIR] if pid in bound else allowed
        for path in re.findall(r'"((?:[^"\\]|\\.)*)"', args):
            opened = name in ("open", "openat", "creat")
            if not path.startswith("/") or (
                opened and path in ("/dev/null", "/dev/tty")
            ):
                continue
            real = os.path.normpath(path)
            if not any(real == a or real.startswith(a + "/") for a in here):
                found.append(f"{name} {path}")
    return sorted(set(found))


def check_dev_null(checkout, scratch, tally):
    """A key whose passphrase gpg cannot ask for (in --batch, with no
    terminal): gpg fails and removes the file it was to write. /dev/null
    lives on a tmpfs of a private mount namespace, and must stay."""
    prefix = mounts.private()
    gpg = shutil.which("gpg")
    if not prefix or not gpg:
        tally.skip(
            "a key that cannot sign, /dev/null kept",
            "needs root, a private mount namespace and gpg (apt-get install gnupg)",
        )
        return
    home = tempfile.mkdtemp(prefix="gpg-", dir=scratch)
    subprocess.run(
        [
            gpg,
            "--homedir",
            home,
            "--batch",
            "--pinentry-mode",
            "loopback",
            "--passphrase",
            "pw",
            "--quick-gen-key",
            "locked <locked@example.org>",
            "ed25519",
            "sign",
            "never",
        ],
        capture_output=True,
        check=True,
    )
    base = os.path.join(scratch, "devnull")
    os.makedirs(base)
    probe = Probe(checkout, base)
    log = os.path.join(base, "trace")
    tmp = os.path.join(base, "tmp")
    os.makedirs(tmp)
    strace = shutil.which("strace")
    release = [
        checkout.command,
        "--sign",
        "locked@example.org",
        "--preset",
        "release",
        os.path.join(base, "out"),
    ]
    inner = traced(release, log) if strace else release
    script = fresh_dev() + ' && "$@"; status=$?; stat -c %F /dev/null; exit $status'
    proc = subprocess.run(
        [*prefix, "sh", "-c", script, "sh", *inner],
        cwd=checkout.src,
        env=dict(probe.env, GNUPGHOME=home, TMPDIR=tmp),
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        check=False,
    )
    kind = proc.stdout.strip().splitlines()[-1:] or [""]
    problems = refused(proc, r"gpg cannot sign with that key", probe)
    wrong = []
    wrong += problems
    if kind != ["character special file"]:
        wrong.append(f"/dev/null is {kind[0]!r}")
    tally.check(
        "a key that cannot sign is refused before any build, and /dev/null stays", wrong
    )
    if strace:
        tally.check(
            "the refused release creates, renames and removes only in its own folders",
            outside(log, [base, home]),
        )
    else:
        tally.skip("the refused release's trace", missing("strace", "strace"))
    subprocess.run(
        ["gpgconf", "--homedir", home, "--kill", "all"],
        capture_output=True,
        check=False,
    )


def processes_below(pid):
    """Every process descended from pid."""
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        try:
            with open(f"/proc/{parent}/task/{parent}/children", encoding="utf-8") as f:
                children = [int(c) for c in f.read().split()]
        except OSError:
            children = []
        found += children
        todo += children
    return found


def script_below(tracer, command):
    """The pid of the release command that tracer started, once it runs
    that command (strace's first child may be a passing one), or None: bash
    -p runs it, so it is the second or third word."""
    for pid in processes_below(tracer):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if command.encode() in argv[:3]:
            return pid
    return None


def check_signal_sweep(checkout, scratch, tally):
    """SIGTERM at times spread over the set-up, forks slowed by 20 ms: every
    run ends within seconds, and leaves nothing behind."""
    strace = shutil.which("strace")
    if not strace:
        tally.skip("signals over the set-up", missing("strace", "strace"))
        return
    base = os.path.join(scratch, "sweep")
    os.makedirs(base)
    probe = Probe(checkout, base, then="exec sleep 300")
    slowed = [
        strace,
        "-f",
        "-qq",
        "-o",
        "/dev/null",
        "-e",
        "trace=clone,clone3,fork,vfork",
        "-e",
        "inject=clone,clone3:delay_enter=20000",
    ]

    def start(n):
        parent = os.path.join(base, f"run-{n}")
        tmp = os.path.join(parent, "tmp")
        os.makedirs(tmp)
        proc = subprocess.Popen(
            [
                *slowed,
                checkout.command,
                "--preset",
                "release",
                os.path.join(parent, "out"),
            ],
            cwd=checkout.src,
            env=dict(probe.env, TMPDIR=tmp),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            text=True,
        )
        return parent, tmp, proc

    # How long the set-up takes: until the configure starts.
    parent, tmp, proc = start("measure")
    began = time.monotonic()
    deadline = began + 120
    while not os.path.exists(probe.ran) and time.monotonic() < deadline:
        time.sleep(0.02)
    setup = time.monotonic() - began
    os.kill(script_below(proc.pid, checkout.command), signal.SIGTERM)
    proc.wait(timeout=60)
    probe.reached()
    problems = []
    steps = 24
    for n in range(steps):
        parent, tmp, proc = start(n)
        when = setup * (n + 0.5) / steps
        began = time.monotonic()
        script = None
        while time.monotonic() - began < when or script is None:
            script = script or script_below(proc.pid, checkout.command)
            if time.monotonic() - began > 30:
                break
            time.sleep(0.005)
        try:
            os.kill(script, signal.SIGTERM)
        except (ProcessLookupError, TypeError):
            pass  # it ended by itself: what it left is checked all the same
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            problems.append(f"at {when:.2f} s: still running 30 s after SIGTERM")
            for pid in processes_below(proc.pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            proc.kill()
            proc.wait()
        probe.reached()
        left = [n for n in os.listdir(parent) if n != "tmp"] + os.listdir(tmp)
        if left:
            problems.append(f"at {when:.2f} s: left {left}")
        # Before its traps are set, the signal ends it silently, having
        # made nothing; after, it says so.
        said = proc.stderr.read().strip().splitlines()
        if said and not re.search(r"interrupted: no release was made", said[-1]):
            problems.append(f"at {when:.2f} s: last line {said[-1]!r}")
    tally.check(
        f"SIGTERM at {steps} times over a set-up of {setup:.1f} s, forks slowed: "
        "each run ends and leaves nothing",
        problems,
    )


def modes(package):
    """[(name, mode)] of the members of a .deb, .rpm or .tar.gz."""
    if package.endswith(".tar.gz"):
        with tarfile.open(package) as archive:
            return [
                (m.name, m.mode | (stat.S_IFDIR if m.isdir() else 0))
                for m in archive.getmembers()
            ]
    if package.endswith(".deb"):
        listing = subprocess.run(
            ["dpkg-deb", "--fsys-tarfile", package], capture_output=True, check=True
        ).stdout
        with tarfile.open(fileobj=io.BytesIO(listing)) as archive:
            return [
                (m.name, m.mode | (stat.S_IFDIR if m.isdir() else 0))
                for m in archive.getmembers()
            ]
    listing = subprocess.run(
        ["rpm", "-qp", "--qf", "[%{FILEMODES} %{FILENAMES}\n]", package],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    return [
        (line.split(" ", 1)[1], int(line.split(" ", 1)[0]))
        for line in listing.splitlines()
        if line
    ]


def wrong_modes(package):
    """Members whose mode is not 0755 (folders, programs) or 0644."""
    found = []
    for name, mode in modes(package):
        perms = stat.S_IMODE(mode)
        if stat.S_ISDIR(mode) or stat.S_ISLNK(mode):
            ok = perms == 0o755 or stat.S_ISLNK(mode)
        else:
            ok = perms in (0o644, 0o755)
        if not ok:
            found.append(f"{os.path.basename(package)}: {name} {perms:04o}")
    return found


def check_whole_releases(checkout, scratch, tally):
    """Two whole releases of one commit, both signed: one with stdout
    closed, traced; and one under umask 077, with the checkout's git set to CRLF,
    the builder's variables set, a HOME of git attributes and rpm macros,
    a TMPDIR with ':' and '[', stdout a pipe nobody reads and a SIGTERM
    during its last rename. Both are made, and the same, and the second
    writes nothing in that HOME."""
    strace = shutil.which("strace")
    gpg = shutil.which("gpg")
    base = os.path.join(scratch, "whole")
    os.makedirs(base)
    home = tempfile.mkdtemp(prefix="gpg-", dir=scratch)
    key = gpg_key(gpg, home, "maintainer") if gpg else None
    if not gpg:
        tally.skip("a signed release", missing("gpg", "gnupg"))
    tmp = os.path.join(base, "tmp")
    os.makedirs(tmp)
    first = os.path.join(base, "first")
    log = os.path.join(base, "trace")
    release = [
        checkout.command,
        *(["--sign", key] if key else []),
        "--preset",
        "release",
        first,
    ]
    command = traced(release, log) if strace else release
    # The key's agent up before the trace: one that a traced gpg started
    # would stay traced, and strace would wait for it forever.
    if key:
        subprocess.run(
            ["gpgconf", "--homedir", home, "--launch", "gpg-agent"],
            capture_output=True,
            check=False,
        )
    proc = subprocess.run(
        ["sh", "-c", 'exec >&-; exec "$@"', "sh", *command],
        cwd=checkout.src,
        env=dict(checkout.env, GNUPGHOME=home, TMPDIR=tmp, HOME=home),
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        check=False,
    )
    sums = os.path.join(first, "SHA256SUMS")
    wrong = []
    if proc.returncode != 0:
        wrong.append(f"exit status {proc.returncode}: {last_line(proc)}")
    if not os.path.isfile(sums):
        wrong.append("no SHA256SUMS")
    if not (not key or os.path.isfile(sums + ".asc")):
        wrong.append("no SHA256SUMS.asc")
    tally.check("a release with standard output closed is made, and exits 0", wrong)
    if strace:
        tally.check(
            "a whole signed release creates, renames and removes only in its own "
            "folders",
            outside(log, [base, home]),
        )
    else:
        tally.skip("the whole release's trace", missing("strace", "strace"))
    if proc.returncode != 0:
        return

    # The hostile run, from a copy of the same commit.
    copy = os.path.join(base, "copy")
    shutil.copytree(checkout.src, copy, symlinks=True)
    for argv in (["config", "core.autocrlf", "true"], ["config", "tar.umask", "0077"]):
        subprocess.run(["git", "-C", copy, *argv], check=True)
    with open(
        os.path.join(copy, ".git", "info", "attributes"), "a", encoding="utf-8"
    ) as f:
        f.write("* text eol=crlf\n")
    second = os.path.join(base, "second")
    real_mv = shutil.which("mv")
    env = checkout.fake(
        os.path.join(base, "mv-bin"),
        "mv",
        f'"{real_mv}" "$@" || exit\n'
        f'[ "$1 $4" = "-T {second}" ] && kill -TERM $PPID && sleep 1\nexit 0\n',
    )
    # A builder's HOME whose settings would change the bytes, and a TMPDIR
    # whose ':' and '[' a tool could split or read as a pattern.
    hostile_home = os.path.join(base, "home")
    for name, text in HOSTILE_HOME.items():
        os.makedirs(os.path.dirname(os.path.join(hostile_home, name)), exist_ok=True)
        with open(os.path.join(hostile_home, name), "w", encoding="utf-8") as f:
            f.write(text)
    home_before = copies.files_below(hostile_home)
    odd_tmp = os.path.join(base, "t[1]:2")
    os.makedirs(odd_tmp)
    env = dict(env, TMPDIR=odd_tmp, HOME=hostile_home, **BUILDER_ENV)
    # Signed too, as signing changes the RPMs' bytes.
    if key:
        env["GNUPGHOME"] = home
    reader_gone = subprocess.Popen(
        [
            "bash",
            "-c",
            'umask 077; "$@" | true; exit "${PIPESTATUS[0]}"',
            "bash",
            os.path.join(copy, "packaging", "release"),
            *(["--sign", key] if key else []),
            "--preset",
            "release",
            second,
        ],
        cwd=copy,
        env=env,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        text=True,
    )
    _, err = reader_gone.communicate(timeout=1200)
    other = os.path.join(second, "SHA256SUMS")
    verify = (
        subprocess.run(
            ["sha256sum", "-c", "SHA256SUMS"],
            cwd=second,
            capture_output=True,
            check=False,
        )
        if os.path.isfile(other)
        else None
    )
    wrong = []
    if not (verify and verify.returncode == 0):
        wrong.append("no whole release")
    if reader_gone.returncode != 0:
        wrong.append(f"exit status {reader_gone.returncode}")
    if NO_RELEASE in err:
        wrong.append(f"it says no release was made: {err.strip()[-300:]}")
    tally.check(
        "SIGTERM during the last rename, stdout a pipe nobody reads: made, and says so",
        wrong,
    )
    if not verify or verify.returncode != 0:
        return
    with open(sums, encoding="utf-8") as f, open(other, encoding="utf-8") as g:
        differ = sorted(set(f.read().splitlines()) ^ set(g.read().splitlines()))
    tally.check(
        "umask 077, git set to CRLF and tar.umask 0077, the builder's variables, a HOME "
        "of git attributes and rpm macros, and a TMPDIR with ':' and '[' change no byte",
        [f"differs: {' | '.join(differ)}"] if differ else [],
    )
    home_after = copies.files_below(hostile_home)
    tally.check(
        "the release writes nothing in the builder's HOME",
        [f"new: {n}" for n in home_after if n not in home_before],
    )
    problems = []
    for name in sorted(os.listdir(second)):
        if name.endswith((".deb", ".tar.gz")) or (
            name.endswith(".rpm") and shutil.which("rpm")
        ):
            problems += wrong_modes(os.path.join(second, name))
    tarball = [n for n in os.listdir(second) if re.match(r"hello-[0-9.]+\.tar\.gz$", n)]
    for name in tarball:
        with tarfile.open(os.path.join(second, name)) as archive:
            problems += [
                f"{name}: {m.name} has CRLF line ends"
                for m in archive.getmembers()
                if m.isfile() and b"\r\n" in archive.extractfile(m).read()
            ]
    tally.check(
        "under umask 077 every member has mode 0644 or 0755, and the source LF ends",
        problems,
    )
    subprocess.run(
        ["gpgconf", "--homedir", home, "--kill", "all"],
        capture_output=True,
        check=False,
    )


def main():
    args = parse_args(__doc__, add_options, program=False)
    tally = Tally("release_safety")
    env = copies.cmake_free_env()
    with tempfile.TemporaryDirectory(prefix="hello-safety-test-") as scratch:
        checkout = Checkout(os.path.join(scratch, "src"), env)
        copies.snapshot(args.source, checkout.src, env)
        check_refusals(checkout, scratch, tally)
        check_passed(checkout, scratch, tally)
        check_dev_null(checkout, scratch, tally)
        check_signal_sweep(checkout, scratch, tally)
        why = copies.missing_toolchain(
            args.cmake, checkout.src, "release", os.path.join(scratch, "probe"), env
        )
        if why or not shutil.which("rpmbuild"):
            tally.skip("whole releases", why or missing("rpmbuild", "rpm"))
        else:
            check_whole_releases(checkout, scratch, tally)
            check_shell_state(checkout, scratch, tally)
            check_silent_helper(checkout, scratch, tally)
        why = copies.missing_toolchain(
            args.cmake, checkout.src, "windows-x86", os.path.join(scratch, "probe"), env
        )
        if why:
            tally.skip("the signing's values", why)
        else:
            check_signing_values(checkout, scratch, tally)
            check_verified(checkout, scratch, tally)
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
