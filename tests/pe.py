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
