#!/usr/bin/env python3
"""packaging/repack.py FILE...: rewrites the packages that cpack made so
that their bytes depend on their contents alone.

CPack stores members in the order the staging folder's filesystem lists
them, owned by whoever built them, and counts a .deb's Installed-Size from
the folders' sizes on that disk. Here every archive is rewritten with its
members sorted by name, each folder (the top one included) before what it
holds, owned by root (0/0), dated SOURCE_DATE_EPOCH (without it, each member
keeps its own time, and the .deb's members take the newest); and the .deb's
control data is rewritten with Installed-Size counted as dpkg-gencontrol
does (deb-substvars(5)), plus any field given with --deb-field."""

import argparse
import gzip
import io
import os
import tarfile
import time
import zipfile

DIR_MODE = 0o755


def epoch():
    value = os.environ.get("SOURCE_DATE_EPOCH", "")
    if value and not value.isdigit():
        raise SystemExit(f"packaging/repack.py: SOURCE_DATE_EPOCH={value} is not a time")
    return int(value) if value else None


def order(name):
    """Sort key: by path, component by component, so a folder comes right
    before what it holds."""
    return [part.encode() for part in name.strip("/").split("/")]


def with_folders(entries, make_folder):
    """entries ({name: entry}) plus an entry for every folder that holds
    one and has none, in sorted order."""
    entries = dict(entries)
    for name in list(entries):
        parts = name.strip("/").split("/")
        for depth in range(1, len(parts)):
            folder = "/".join(parts[:depth])
            if folder not in entries and folder + "/" not in entries:
                entries[folder] = make_folder(folder)
    return [entries[name] for name in sorted(entries, key=order)]


# ---- tar -------------------------------------------------------------


def tar_entries(data):
    """[(TarInfo, bytes or None)] of a tar archive, in any compression."""
    found = {}
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        for member in archive.getmembers():
            content = archive.extractfile(member).read() if member.isfile() else None
            found[member.name] = (member, content)
    return found


def tar_folder(name):
    info = tarfile.TarInfo(name)
    info.type = tarfile.DIRTYPE
    info.mode = DIR_MODE
    return info, None


def write_tar(entries, when):
    """A gzip-compressed tar of the entries, with nothing of the builder's."""
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for info, content in with_folders(entries, tar_folder):
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            info.mtime = info.mtime if when is None else when
            info.mode &= 0o7777
            archive.addfile(info, io.BytesIO(content) if content is not None else None)
    return gzipped(raw.getvalue())


def gzipped(data):
    out = io.BytesIO()
    # No name and no time in the gzip header.
    with gzip.GzipFile(filename="", mode="wb", fileobj=out, mtime=0, compresslevel=9) as f:
        f.write(data)
    return out.getvalue()


def repack_tar(path, when):
    with open(path, "rb") as f:
        entries = tar_entries(f.read())
    return write_tar(entries, when)


# ---- zip -------------------------------------------------------------


def repack_zip(path, when):
    with zipfile.ZipFile(path) as archive:
        entries = {i.filename: (i.filename, i.external_attr >> 16, i.date_time, archive.read(i))
                   for i in archive.infolist()}
    # zip's dates start in 1980
    stamp = None if when is None else time.gmtime(max(when, 315532800))[:6]
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        for name, mode, own, content in with_folders(
                entries, lambda n: (n + "/", 0o40000 | DIR_MODE, None, b"")):
            info = zipfile.ZipInfo(name, date_time=stamp or own or max(
                e[2] for e in entries.values()))
            info.create_system = 3  # Unix, so the modes below are read
            if name.endswith("/"):
                info.external_attr = ((mode or 0o40000 | DIR_MODE) << 16) | 0x10
                info.compress_type = zipfile.ZIP_STORED
            else:
                info.external_attr = (mode or 0o100644) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, content, compresslevel=9)
    return out.getvalue()


# ---- deb -------------------------------------------------------------


def ar_members(data):
    if not data.startswith(b"!<arch>\n"):
        raise SystemExit("packaging/repack.py: not an ar archive")
    members, at = [], 8
    while at + 60 <= len(data):
        header = data[at:at + 60]
        size = int(header[48:58])
        members.append((header[:16].decode().strip().rstrip("/"),
                        data[at + 60:at + 60 + size]))
        at += 60 + size + size % 2
    return members


def ar_archive(members, when):
    """What dpkg-deb writes: mode 100644, owner 0/0, one time for all."""
    out = [b"!<arch>\n"]
    for name, content in members:
        out.append(f"{name:<16}{when:<12}{0:<6}{0:<6}{100644:<8}{len(content):<10}`\n"
                   .encode())
        out.append(content + (b"\n" if len(content) % 2 else b""))
    return b"".join(out)


def installed_size(entries):
    """deb-substvars(5): each regular file and symlink in 1 KiB units,
    rounded up, and 1 KiB for every other object; the root is not one."""
    total = 0
    for name, (info, _) in entries.items():
        if name.strip("./") == "":
            continue
        if info.isfile():
            total += -(-info.size // 1024)
        elif info.issym():
            total += -(-len(info.linkname.encode()) // 1024)
        else:
            total += 1
    return total


def set_fields(control, fields):
    """The control file with each field given replaced or appended before
    the description, which has to stay last for its continuation lines."""
    lines = control.decode().splitlines()
    for key, value in fields.items():
        lines = [line for line in lines if not line.startswith(f"{key}:")]
        at = next((i for i, line in enumerate(lines) if line.startswith("Description:")),
                  len(lines))
        lines.insert(at, f"{key}: {value}")
    return ("\n".join(lines) + "\n").encode()


def repack_deb(path, when, fields):
    with open(path, "rb") as f:
        members = dict(ar_members(f.read()))
    data_name = next(n for n in members if n.startswith("data.tar"))
    control_name = next(n for n in members if n.startswith("control.tar"))
    data = tar_entries(members[data_name])
    control = tar_entries(members[control_name])
    key = next(n for n in control if n.lstrip("./") == "control")
    info, text = control[key]
    text = set_fields(text, {"Installed-Size": str(installed_size(data)), **fields})
    info.size = len(text)
    control[key] = (info, text)
    if when is None:
        when = max(i.mtime for i, _ in data.values())
    return ar_archive([("debian-binary", members["debian-binary"]),
                       ("control.tar.gz", write_tar(control, when)),
                       ("data.tar.gz", write_tar(data, when))], when)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--deb-field", action="append", default=[], metavar="NAME=VALUE",
                        help="a control field for every .deb")
    parser.add_argument("packages", nargs="*")
    args = parser.parse_args()
    when = epoch()
    fields = dict(f.split("=", 1) for f in args.deb_field)
    for path in args.packages:
        if path.endswith(".deb"):
            data = repack_deb(path, when, fields)
        elif path.endswith(".tar.gz"):
            data = repack_tar(path, when)
        elif path.endswith(".zip"):
            data = repack_zip(path, when)
        else:
            continue
        # A failed write must not leave half a package under its own name.
        with open(path + ".new", "wb") as f:
            f.write(data)
        os.replace(path + ".new", path)


if __name__ == "__main__":
    main()
