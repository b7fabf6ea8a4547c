#!/usr/bin/env python3
"""packaging/pacman.py DIR --epoch T [--base-url URL --fingerprint FPR]:
makes each folder DIR/pacman/ARCH of the release a pacman repository
over the Arch packages it holds, as they are: repo-add writes its
database, which is packed again in byte order with every time T, as
hello.db, the one file of it pacman reads. With --base-url and the
signing key's fingerprint, it also writes hello-pacman.conf, the section
a user adds to /etc/pacman.conf, which asks for signatures. The release
signs each package and database (.sig). Prints the names of the files it
wrote, below DIR."""

import argparse
import gzip
import io
import os
import subprocess
import sys
import tarfile
import tempfile

REPOSITORY = "hello"


def database(folder, epoch):
    """The bytes of the database over the packages in folder."""
    packages = sorted(n for n in os.listdir(folder) if n.endswith(".pkg.tar.zst"))
    if not packages:
        raise SystemExit(f"packaging/pacman.py: no package in {folder}")
    with tempfile.TemporaryDirectory(prefix="hello-pacman-") as scratch:
        made = os.path.join(scratch, f"{REPOSITORY}.db.tar.gz")
        proc = subprocess.run(
            ["repo-add", "--quiet", "--nocolor", made]
            + [os.path.join(folder, n) for n in packages],
            capture_output=True,
            text=True,
            check=False,
            env=dict(os.environ, LC_ALL="C"),
        )
        if proc.returncode != 0:
            said = (proc.stdout + proc.stderr).strip()[-400:]
            raise SystemExit(f"packaging/pacman.py: repo-add failed: {said}")
        with tarfile.open(made) as db:
            members = [(m, db.extractfile(m).read() if m.isfile() else None)
                       for m in db.getmembers()]  # fmt: skip
    packed = io.BytesIO()
    with tarfile.open(fileobj=packed, mode="w", format=tarfile.GNU_FORMAT) as out:
        for member, data in sorted(members, key=lambda m: m[0].name.encode()):
            info = tarfile.TarInfo(member.name)
            info.type, info.mtime = member.type, epoch
            info.mode = 0o644 if data is not None else 0o755
            info.uname = info.gname = "root"
            info.size = len(data) if data is not None else 0
            out.addfile(info, io.BytesIO(data) if data is not None else None)
    zipped = io.BytesIO()
    with gzip.GzipFile(fileobj=zipped, mode="wb", mtime=epoch, filename="") as z:
        z.write(packed.getvalue())
    return zipped.getvalue()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("dir")
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("--base-url")
    parser.add_argument("--fingerprint")
    args = parser.parse_args()
    top = os.path.join(args.dir, "pacman")
    for arch in sorted(os.listdir(top)):
        folder = os.path.join(top, arch)
        name = f"pacman/{arch}/{REPOSITORY}.db"
        with open(os.path.join(args.dir, name), "wb") as f:
            f.write(database(folder, args.epoch))
        print(name)
    if args.base_url and args.fingerprint:
        # pacman fills in $arch itself.
        with open(
            os.path.join(args.dir, "hello-pacman.conf"), "w", encoding="utf-8"
        ) as f:
            f.write(
                f"# Signed by {args.fingerprint}: pacman-key --add the\n"
                "# release's RPM-GPG-KEY-hello, then --lsign-key that fingerprint.\n"
                f"[{REPOSITORY}]\nSigLevel = Required\n"
                f"Server = {args.base_url.rstrip('/')}/pacman/$arch\n"
            )
        print("hello-pacman.conf")
    return 0


if __name__ == "__main__":
    sys.exit(main())
