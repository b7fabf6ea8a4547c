"""A small reader for the headers of a Windows PE file: enough to check what
kind of program the build made and which DLLs it needs."""

import struct

MACHINE_I386 = 0x14C
MACHINE_AMD64 = 0x8664
PE32 = 0x10B
PE32_PLUS = 0x20B
SUBSYSTEM_CONSOLE = 3
DLL_HIGH_ENTROPY_VA = 0x0020
DLL_DYNAMIC_BASE = 0x0040
DLL_NX_COMPAT = 0x0100


class PEError(ValueError):
    pass


class PE:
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
            _,
            _,
            optional_size,
            self.characteristics,
        ) = struct.unpack_from("<HHIIIHH", data, coff)
        opt = coff + 20
        (self.magic,) = struct.unpack_from("<H", data, opt)
        if self.magic not in (PE32, PE32_PLUS):
            raise PEError(f"unknown optional header magic {self.magic:#x}")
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
        rva, size = self.directories[1] if len(self.directories) > 1 else (0, 0)
        names = []
        if not rva or not size:
            return names
        at = self.offset(rva)
        while True:
            entry = struct.unpack_from("<IIIII", self.data, at)
            if not any(entry):
                return names
            names.append(self.cstring(entry[3]))
            at += 20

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
                ident, target = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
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
                    sig, _, fms, fls, pms, pls = struct.unpack_from("<IIIIII", raw, value_at)
                    if sig == 0xFEEF04BD:
                        info["file_version"] = (fms >> 16, fms & 0xFFFF, fls >> 16, fls & 0xFFFF)
                        info["product_version"] = (pms >> 16, pms & 0xFFFF, pls >> 16, pls & 0xFFFF)
                if parent and len(parent) == 8 and kind == 1:  # a string in a language block
                    text = raw[value_at : value_at + 2 * value_length].decode("utf-16-le")
                    info["strings"][key] = text.rstrip("\0")
                children = (value_at + (2 * value_length if kind == 1 else value_length) + 3) & ~3
                walk(children, nxt, key)
                at = (nxt + 3) & ~3

        walk(0, len(raw), None)
        return info
