"""A small reader for the headers of a Windows PE file: enough to check what
kind of program the build made and which DLLs it needs."""

import re
import struct

MACHINE_I386 = 0x14C
MACHINE_AMD64 = 0x8664
PE32 = 0x10B
PE32_PLUS = 0x20B
SUBSYSTEM_CONSOLE = 3
DLL_HIGH_ENTROPY_VA = 0x0020
DLL_DYNAMIC_BASE = 0x0040
DLL_NX_COMPAT = 0x0100
DEBUG_TYPE_REPRO = 16


class PEError(ValueError):
    pass


# A section group in the table that opens a link.exe-style map (which
# lld-link writes too): " 0002:00000120 00000004H .CRT$XCU   DATA".
MAP_GROUP = re.compile(r"^\s*[0-9a-f]{4}:[0-9a-f]{8} ([0-9a-f]{8})H (\S+)", re.I | re.M)
# Pointers that an MSVC-style C runtime calls before main: C initialisers
# in .CRT$XI*, C++ constructors in .CRT$XC*. Groups A and Z hold the
# runtime's own bounds, never code of the program.
INITIALISERS = re.compile(r"^\.CRT\$X[CI](?![AZ]$)")


def map_initialisers(path, word):
    """{section group: number of initialiser pointers} from a linker map;
    the image itself may have merged them into .rdata."""
    with open(path, encoding="latin-1") as f:
        groups = MAP_GROUP.findall(f.read())
    found = {}
    for length, name in groups:
        if INITIALISERS.match(name) and int(length, 16):
            found[name] = found.get(name, 0) + int(length, 16) // word
    return found


class PE:
    @classmethod
    def read(cls, path):
        """The file at path, read."""
        with open(path, "rb") as f:
            return cls(f.read())

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise PEError("no MZ header")
        (pe_at,) = struct.unpack_from("<I", data, 0x3C)
        if data[pe_at : pe_at + 4] != b"PE\0\0":
            raise PEError("no PE signature")
        coff = pe_at + 4
        (
            self.machine,
            sections,
            self.timestamp,
            self.symbol_table,
            self.symbol_count,
            optional_size,
            self.characteristics,
        ) = struct.unpack_from("<HHIIIHH", data, coff)
        opt = coff + 20
        (self.magic,) = struct.unpack_from("<H", data, opt)
        if self.magic not in (PE32, PE32_PLUS):
            raise PEError(f"unknown optional header magic {self.magic:#x}")
        self.word = 4 if self.magic == PE32 else 8
        (self.entry,) = struct.unpack_from("<I", data, opt + 16)
        (self.image_size,) = struct.unpack_from("<I", data, opt + 56)
        # The Windows versions the loader compares with its own (same place
        # in PE32 and PE32+).
        self.os_version = struct.unpack_from("<HH", data, opt + 40)
        self.subsystem_version = struct.unpack_from("<HH", data, opt + 48)
        self.subsystem, self.dll_characteristics = struct.unpack_from(
            "<HH", data, opt + 68
        )
        dirs = opt + (96 if self.magic == PE32 else 112)
        (count,) = struct.unpack_from("<I", data, dirs - 4)
        self.directories = [
            struct.unpack_from("<II", data, dirs + 8 * i) for i in range(count)
        ]
        self.sections = []
        at = opt + optional_size
        for i in range(sections):
            name, vsize, vaddr, rsize, raddr = struct.unpack_from(
                "<8sIIII", data, at + 40 * i
            )
            self.sections.append((name.rstrip(b"\0"), vaddr, vsize, raddr, rsize))

    def offset(self, rva):
        for _, vaddr, vsize, raddr, rsize in self.sections:
            if vaddr <= rva < vaddr + max(vsize, rsize):
                return raddr + rva - vaddr
        raise PEError(f"address {rva:#x} is in no section")

    def cstring(self, rva):
        at = self.offset(rva)
        return self.data[at : self.data.index(b"\0", at)].decode("ascii")

    def imports(self):
        """Names of the DLLs the file loads at start."""
        return list(self.imported_functions())

    def imported_functions(self):
        """{DLL name: [function names, or #ordinal]} of the import table."""
        rva, size = self.directories[1] if len(self.directories) > 1 else (0, 0)
        found = {}
        if not rva or not size:
            return found
        at = self.offset(rva)
        ordinal_bit = 1 << (8 * self.word - 1)
        while True:
            entry = struct.unpack_from("<IIIII", self.data, at)
            if not any(entry):
                return found
            names = found.setdefault(self.cstring(entry[3]), [])
            thunk = self.offset(entry[0] or entry[4])
            while True:
                (value,) = struct.unpack_from(
                    "<Q" if self.word == 8 else "<I", self.data, thunk
                )
                if not value:
                    break
                names.append(
                    f"#{value & 0xFFFF}"
                    if value & ordinal_bit
                    else self.cstring(value + 2)
                )  # skip the hint
                thunk += self.word
            at += 20

    def debug_types(self):
        """The types of the debug directory's entries (a reproducible
        link.exe or lld-link /Brepro image has DEBUG_TYPE_REPRO)."""
        rva, size = self.directories[6] if len(self.directories) > 6 else (0, 0)
        if not rva or not size:
            return []
        at = self.offset(rva)
        return [
            struct.unpack_from("<I", self.data, at + i + 12)[0]
            for i in range(0, size, 28)
        ]

    def symbols(self):
        """{name: RVA} from the COFF symbol table, which a stripped image
        does not have."""
        if not self.symbol_table or not self.symbol_count:
            return {}
        strings = self.symbol_table + 18 * self.symbol_count
        found = {}
        index = 0
        while index < self.symbol_count:
            at = self.symbol_table + 18 * index
            raw, value, section, _, _, aux = struct.unpack_from(
                "<8sIhHBB", self.data, at
            )
            if raw[:4] == b"\0\0\0\0":
                (where,) = struct.unpack_from("<I", raw, 4)
                start = strings + where
                name = self.data[start : self.data.index(b"\0", start)].decode(
                    "latin-1"
                )
            else:
                name = raw.rstrip(b"\0").decode("latin-1")
            if 0 < section <= len(self.sections):
                found[name] = self.sections[section - 1][1] + value
            index += 1 + aux
        return found

    def words(self, rva, count):
        """count pointer-sized words of the image at rva."""
        at = self.offset(rva)
        fmt = "<" + ("Q" if self.word == 8 else "I") * count
        return list(struct.unpack_from(fmt, self.data, at))

    def constructors(self):
        """The static constructors GCC's start-up would run: the entries of
        __CTOR_LIST__ between its -1 head and its 0 end. None when the
        image has no symbol table to find the list by."""
        symbols = self.symbols()
        rva = symbols.get("__CTOR_LIST__", symbols.get("___CTOR_LIST__"))
        if rva is None:
            return None
        head = (1 << (8 * self.word)) - 1
        if self.words(rva, 1) != [head]:
            raise PEError(f"__CTOR_LIST__ does not start with -1: {self.words(rva, 1)}")
        found = []
        while True:
            rva += self.word
            (value,) = self.words(rva, 1)
            if not value:
                return found
            found.append(value)

    RT_VERSION = 16

    def resource(self, kind):
        """Bytes of the first resource of this type, or None."""
        rva, size = self.directories[2] if len(self.directories) > 2 else (0, 0)
        if not rva or not size:
            return None
        base = self.offset(rva)

        def first_entry(directory, want=None):
            named, numbered = struct.unpack_from("<HH", self.data, directory + 12)
            for i in range(named + numbered):
                ident, target = struct.unpack_from(
                    "<II", self.data, directory + 16 + 8 * i
                )
                if want is None or (not ident & 0x80000000 and ident == want):
                    return target
            return None

        target = first_entry(base, kind)
        while target is not None and target & 0x80000000:  # a subdirectory
            target = first_entry(base + (target & 0x7FFFFFFF))
        if target is None:
            return None
        data_rva, data_size = struct.unpack_from("<II", self.data, base + target)
        at = self.offset(data_rva)
        return self.data[at : at + data_size]

    def version_info(self):
        """The VERSIONINFO resource: its fixed file and product versions and
        its strings, or None when the file has none."""
        raw = self.resource(self.RT_VERSION)
        if raw is None:
            return None
        info = {"strings": {}}

        def block(at):
            length, value_length, kind = struct.unpack_from("<HHH", raw, at)
            end = raw.index(b"\0\0", at + 6)
            while (end - at - 6) % 2:  # UTF-16: the terminator is 2-aligned
                end = raw.index(b"\0\0", end + 1)
            key = raw[at + 6 : end].decode("utf-16-le")
            value_at = (end + 2 + 3) & ~3
            return at + length, key, kind, value_length, value_at

        def walk(at, stop, parent):
            while at < stop:
                nxt, key, kind, value_length, value_at = block(at)
                if nxt <= at:
                    break
                if key == "VS_VERSION_INFO" and value_length >= 52:
                    sig, _, fms, fls, pms, pls = struct.unpack_from(
                        "<IIIIII", raw, value_at
                    )
                    if sig == 0xFEEF04BD:
                        info["file_version"] = (
                            fms >> 16,
                            fms & 0xFFFF,
                            fls >> 16,
                            fls & 0xFFFF,
                        )
                        info["product_version"] = (
                            pms >> 16,
                            pms & 0xFFFF,
                            pls >> 16,
                            pls & 0xFFFF,
                        )
                if (
                    parent and len(parent) == 8 and kind == 1
                ):  # a string in a language block
                    text = raw[value_at : value_at + 2 * value_length].decode(
                        "utf-16-le"
                    )
                    info["strings"][key] = text.rstrip("\0")
                children = (
                    value_at + (2 * value_length if kind == 1 else value_length) + 3
                ) & ~3
                walk(children, nxt, key)
                at = (nxt + 3) & ~3

        walk(0, len(raw), None)
        return info


MACHINE_ARMNT = 0x1C4  # what lld-link writes for 32-bit ARM: Thumb-2
MACHINE_ARM_THUMB = 0x1C2  # what 32-bit ARM UEFI firmware loads: the same code


def set_machine(path, machine):
    """Sets the COFF header's machine of the PE file at path, in place. Only
    0x1c4 may become 0x1c2, which names the same Thumb code; a file that
    says 0x1c2 already is left as it is, so the step can run again."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    pe = PE(bytes(data))
    if pe.machine == machine:
        return
    if (pe.machine, machine) != (MACHINE_ARMNT, MACHINE_ARM_THUMB):
        raise PEError(f"machine 0x{pe.machine:x} cannot become 0x{machine:x}")
    (pe_at,) = struct.unpack_from("<I", data, 0x3C)
    struct.pack_into("<H", data, pe_at + 4, machine)
    with open(path, "r+b") as f:
        f.write(data)


if __name__ == "__main__":
    import argparse

    parser = argparse.ArgumentParser(
        description="Sets the machine of a 32-bit ARM PE file for UEFI firmware"
    )
    parser.add_argument("--set-machine", required=True, type=lambda s: int(s, 0))
    parser.add_argument("file")
    args = parser.parse_args()
    try:
        set_machine(args.file, args.set_machine)
    except (OSError, PEError) as e:
        raise SystemExit(f"{args.file}: {e}")
