"""The Windows installer's parts that wixl leaves to chance: the .wxs of
one build, its codes, and the summary information that wixl 0.101 dates
by the clock and gives a random revision (the package code) whatever the
.wxs says. package.py makes the .msi with them."""

import re
import struct
import uuid
from xml.sax.saxutils import quoteattr

# Every code of ours is a name-based UUID in this namespace, so that the
# same version of the same architecture gets the same codes.
NAMESPACE = uuid.uuid5(uuid.NAMESPACE_URL, "urn:hello-greeter:windows-installer")


def code(*words):
    """{UUID} of words, as Windows Installer writes codes."""
    return "{" + str(uuid.uuid5(NAMESPACE, "/".join(words))).upper() + "}"


def codes(arch, version, epoch):
    """The product's code (one a version), the upgrade code (one an
    architecture, for ever: what a later version replaces) and the
    package's code (one a version and commit time)."""
    return {
        "product": code("product", arch, version),
        "upgrade": code("upgrade", arch),
        "package": code("package", arch, version, str(epoch)),
    }


SHORT = re.compile(r"[A-Z0-9_^$~!#%&{}@`'()-]{1,8}(\.[A-Z0-9_^$~!#%&{}@`'()-]{1,3})?")


def msi_name(name, taken):
    """A file's or folder's name as Windows Installer's tables hold it:
    itself where it is a short (8.3) name, else short|long, its short name
    one that no other in its folder (taken) has."""
    if SHORT.fullmatch(name.upper()) and name.upper() not in taken:
        taken.add(name.upper())
        return name
    stem, dot, ext = name.upper().rpartition(".")
    if not dot:
        stem, ext = ext, ""
    keep = lambda text: re.sub(r"[^A-Z0-9_^$~!#%&{}@`'()-]", "", text)
    stem, ext = keep(stem), keep(ext)[:3]
    for n in range(1, 10):
        short = f"{stem[:6]}~{n}" + (f".{ext}" if ext else "")
        if short not in taken:
            taken.add(short)
            return f"{short}|{name}"
    raise ValueError(f"no short name for {name}: nine others in its folder")


def wxs(template, arch, files, words):
    """The .wxs from the template: a component of its own for each file
    {path in the folder: source}, under the folders its path names."""
    win64 = "yes" if arch == "x64" else "no"
    tree = {}
    for path in sorted(files, key=lambda p: p.lower()):
        node = tree
        for folder in path.split("/")[:-1]:
            node = node.setdefault(folder + "/", {})
        node[path] = files[path]

    def ident(kind, path):
        return kind + "_" + uuid.uuid5(NAMESPACE, path).hex[:16]

    lines, refs = [], []

    def walk(node, depth):
        pad = "  " * depth
        taken = set()
        for name, value in node.items():
            if isinstance(value, dict):
                label = msi_name(name[:-1].split("/")[-1], taken)
                lines.append(
                    f'{pad}<Directory Id="{ident("D", name)}" Name={quoteattr(label)}>'
                )
                walk(value, depth + 1)
                lines.append(f"{pad}</Directory>")
                continue
            component = ident("C", name)
            refs.append(component)
            lines.extend(
                [
                    f'{pad}<Component Id="{component}" Guid="{code("component", arch, name)}"'
                    f' Win64="{win64}">',
                    f'{pad}  <File Id="{ident("F", name)}" Name={quoteattr(msi_name(name.split("/")[-1], taken))}'
                    f' Source={quoteattr(value)} KeyPath="yes"/>',
                    f"{pad}</Component>",
                ]
            )

    walk(tree, 5)
    words = dict(
        words,
        PROGRAM_FILES="ProgramFiles64Folder" if arch == "x64" else "ProgramFilesFolder",
        FILES="\n".join(lines),
        COMPONENTS="\n".join(f'      <ComponentRef Id="{r}"/>' for r in refs),
    )
    for word, value in words.items():
        template = template.replace(f"@{word}@", value)
    return template


# The property set of summary information: its properties' numbers.
REVISION, CREATED, SAVED = 9, 12, 13
VT_LPSTR, VT_FILETIME = 30, 64


def stream_bytes(data, name):
    """Where each byte of the named stream of a compound file lies in it:
    a list of offsets, one a byte."""
    if data[:8] != bytes.fromhex("d0cf11e0a1b11ae1"):
        raise ValueError("not a compound file")
    shift, mini_shift = struct.unpack_from("<HH", data, 0x1E)
    size = 1 << shift
    first_dir, cutoff, first_minifat = struct.unpack_from("<I4xII", data, 0x30)
    if struct.unpack_from("<I", data, 0x48)[0]:
        raise ValueError("a compound file too large for its header's sector table")
    fat_sectors = [s for s in struct.unpack_from("<109I", data, 0x4C) if s < 0xFFFFFFFA]
    fat = []
    for s in fat_sectors:
        fat += struct.unpack_from(f"<{size // 4}I", data, (s + 1) * size)

    def chain(start, table=fat):
        found = []
        while start < 0xFFFFFFFA:
            found.append(start)
            start = table[start]
        return found

    def offsets(sectors, unit, base):
        return [base(s) + i for s in sectors for i in range(unit)]

    directory = offsets(chain(first_dir), size, lambda s: (s + 1) * size)
    entries = bytes(data[o] for o in directory)
    root, wanted = None, None
    for at in range(0, len(entries), 128):
        length = struct.unpack_from("<H", entries, at + 64)[0]
        label = entries[at : at + max(length - 2, 0)].decode("utf-16-le")
        kind = entries[at + 66]
        start, length = struct.unpack_from("<IQ", entries, at + 116)
        if kind == 5:
            root = (start, length)
        elif kind == 2 and label == name:
            wanted = (start, length)
    if wanted is None or root is None:
        raise ValueError(f"no stream {name!r}")
    start, length = wanted
    if length >= cutoff:
        return offsets(chain(start), size, lambda s: (s + 1) * size)[:length]
    # A small stream lies in the mini stream, which the root's chain holds.
    mini_stream = offsets(chain(root[0]), size, lambda s: (s + 1) * size)
    minifat = []
    for s in chain(first_minifat):
        minifat += struct.unpack_from(f"<{size // 4}I", data, (s + 1) * size)
    unit = 1 << mini_shift
    mini = chain(start, minifat)
    return [mini_stream[s * unit + i] for s in mini for i in range(unit)][:length]


def filetime(epoch):
    return (epoch + 11644473600) * 10_000_000


def fix_summary(path, package_code, epoch):
    """Rewrites, in place, the summary information's revision (the package
    code) and its two times: the code given, and epoch."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    where = stream_bytes(data, "\x05SummaryInformation")
    stream = bytearray(data[o] for o in where)
    (section,) = struct.unpack_from("<I", stream, 44)
    count = struct.unpack_from("<I", stream, section + 4)[0]
    seen = set()
    for i in range(count):
        pid, at = struct.unpack_from("<II", stream, section + 8 + 8 * i)
        at += section
        kind = struct.unpack_from("<I", stream, at)[0]
        if pid == REVISION and kind == VT_LPSTR:
            text = package_code.encode() + b"\0"
            if struct.unpack_from("<I", stream, at + 4)[0] != len(text):
                raise ValueError("the revision is not a code's length")
            stream[at + 8 : at + 8 + len(text)] = text
            seen.add(pid)
        elif pid in (CREATED, SAVED) and kind == VT_FILETIME:
            struct.pack_into("<Q", stream, at + 4, filetime(epoch))
            seen.add(pid)
    if seen != {REVISION, CREATED, SAVED}:
        raise ValueError(f"summary information without {sorted({9, 12, 13} - seen)}")
    for offset, byte in zip(where, stream):
        data[offset] = byte
    with open(path, "wb") as f:
        f.write(data)
