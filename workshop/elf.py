"""A small reader for ELF headers: program headers, the dynamic section and
GNU property notes, enough to say how a program was linked and hardened."""

import struct

ET_EXEC, ET_DYN = 2, 3
PT_LOAD, PT_DYNAMIC, PT_INTERP, PT_NOTE = 1, 2, 3, 4
PT_GNU_STACK, PT_GNU_RELRO, PT_GNU_PROPERTY = 0x6474E551, 0x6474E552, 0x6474E553
PF_X = 1
DT_NULL, DT_NEEDED, DT_BIND_NOW, DT_FLAGS, DT_FLAGS_1 = 0, 1, 24, 30, 0x6FFFFFFB
DF_BIND_NOW = 0x8
DF_1_NOW, DF_1_PIE = 0x1, 0x08000000
NT_GNU_PROPERTY_TYPE_0 = 5
GNU_PROPERTY_X86_FEATURE_1_AND = 0xC0000002
GNU_PROPERTY_AARCH64_FEATURE_1_AND = 0xC0000000
EM_386, EM_X86_64, EM_AARCH64 = 3, 62, 183
# Names of the control-flow protection bits in the GNU property note.
FEATURE_BITS = {
    EM_386: (GNU_PROPERTY_X86_FEATURE_1_AND, (("IBT", 0x1), ("SHSTK", 0x2))),
    EM_X86_64: (GNU_PROPERTY_X86_FEATURE_1_AND, (("IBT", 0x1), ("SHSTK", 0x2))),
    EM_AARCH64: (GNU_PROPERTY_AARCH64_FEATURE_1_AND, (("BTI", 0x1), ("PAC", 0x2))),
}


class ELFError(ValueError):
    pass


def is_elf(path):
    """Whether the file at path starts with an ELF header."""
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


class ELF:
    @classmethod
    def read(cls, path):
        """The file at path, read."""
        with open(path, "rb") as f:
            return cls(f.read())

    def __init__(self, data):
        if data[:4] != b"\x7fELF":
            raise ELFError("no ELF header")
        self.data = data
        self.is64 = data[4] == 2
        if data[5] not in (1, 2):
            raise ELFError(f"unknown byte order {data[5]}")
        self.big_endian = data[5] == 2
        self.order = ">" if self.big_endian else "<"
        self.type, self.machine = self.unpack("HH", 16)
        if self.is64:
            (phoff,) = self.unpack("Q", 32)
            phentsize, phnum = self.unpack("HH", 54)
            layout, fields = "IIQQQQQQ", (0, 1, 2, 3, 5, 6)
        else:
            (phoff,) = self.unpack("I", 28)
            phentsize, phnum = self.unpack("HH", 42)
            layout, fields = "IIIIIIII", (0, 6, 1, 2, 4, 5)
        self.segments = []
        for i in range(phnum):
            raw = self.unpack(layout, phoff + i * phentsize)
            kind, flags, offset, vaddr, filesz, memsz = (raw[j] for j in fields)
            self.segments.append(
                {
                    "type": kind,
                    "flags": flags,
                    "offset": offset,
                    "vaddr": vaddr,
                    "filesz": filesz,
                    "memsz": memsz,
                }
            )

    def unpack(self, fmt, at):
        return struct.unpack_from(self.order + fmt, self.data, at)

    def segment(self, kind):
        return next((s for s in self.segments if s["type"] == kind), None)

    def interpreter(self):
        seg = self.segment(PT_INTERP)
        if not seg:
            return None
        raw = self.data[seg["offset"] : seg["offset"] + seg["filesz"]]
        return raw.rstrip(b"\0").decode()

    def dynamic(self):
        """(tag, value) pairs of the dynamic section; empty when there is none."""
        seg = self.segment(PT_DYNAMIC)
        if not seg:
            return []
        fmt, size = ("qQ", 16) if self.is64 else ("iI", 8)
        entries = []
        for at in range(seg["offset"], seg["offset"] + seg["filesz"], size):
            tag, value = self.unpack(fmt, at)
            if tag == DT_NULL:
                break
            entries.append((tag, value))
        return entries

    def needed_count(self):
        return sum(1 for tag, _ in self.dynamic() if tag == DT_NEEDED)

    def binds_now(self):
        dyn = dict(self.dynamic())
        return (
            DT_BIND_NOW in dyn
            or bool(dyn.get(DT_FLAGS, 0) & DF_BIND_NOW)
            or bool(dyn.get(DT_FLAGS_1, 0) & DF_1_NOW)
        )

    def executable_stack(self):
        seg = self.segment(PT_GNU_STACK)
        return seg is None or bool(seg["flags"] & PF_X)

    def cfi_features(self):
        """Names of the control-flow protections (IBT, SHSTK; BTI, PAC) that
        the GNU property note claims for the whole file."""
        if self.machine not in FEATURE_BITS:
            return []
        wanted, names = FEATURE_BITS[self.machine]
        bits = self._property(wanted)
        return [name for name, bit in names if bits & bit]

    def _property(self, wanted):
        align = 8 if self.is64 else 4
        for seg in self.segments:
            if seg["type"] not in (PT_NOTE, PT_GNU_PROPERTY):
                continue
            at, end = seg["offset"], seg["offset"] + seg["filesz"]
            while at + 12 <= end:
                namesz, descsz, kind = self.unpack("III", at)
                name_at = at + 12
                desc_at = name_at + ((namesz + 3) & ~3)
                if (
                    kind == NT_GNU_PROPERTY_TYPE_0
                    and self.data[name_at : name_at + 4] == b"GNU\0"
                ):
                    p, stop = desc_at, desc_at + descsz
                    while p + 8 <= stop:
                        ptype, psize = self.unpack("II", p)
                        if ptype == wanted and psize >= 4:
                            return self.unpack("I", p + 8)[0]
                        p += 8 + ((psize + align - 1) & ~(align - 1))
                at = desc_at + ((descsz + 3) & ~3)
        return 0
