"""Each Linux architecture as the packaging tools name it, found from the
program itself: what readelf -h says of its ELF header. The tests hold a
build's package and image names to this table, which shares nothing with
the toolchain files that state them; a new architecture is a row here."""

import re
import subprocess

# readelf's Machine, Class, byte order, and a word its Flags line must
# hold (or ""): Debian's architecture, rpm's, OCI's platform, and the
# processor the .tar.gz is named for (Linux-<it>). None where no such
# package is made: no .deb where neither Debian nor its ports build the
# architecture, no .rpm where no RPM distribution ships it, and no
# platform where OCI names none.
# One row a line, its columns aligned.
# fmt: off
ROWS = [
    ("Advanced Micro Devices X86-64", "ELF64", "little", "",             "amd64",    "x86_64",  "linux/amd64",    "x86_64"),
    ("Intel 80386",                   "ELF32", "little", "",             "i386",     "i686",    "linux/386",      "i686"),
    ("ARM",                           "ELF32", "little", "hard-float",   "armhf",    "armv7hl", "linux/arm/v7",   "armv7l"),
    ("AArch64",                       "ELF64", "little", "",             "arm64",    "aarch64", "linux/arm64/v8", "aarch64"),
    ("RISC-V",                        "ELF64", "little", "double-float", "riscv64",  "riscv64", "linux/riscv64",  "riscv64"),
    ("IBM S/390",                     "ELF64", "big",    "",             "s390x",    "s390x",   "linux/s390x",    "s390x"),
    ("ARM",                           "ELF32", "little", "soft-float",   "armel",    None,      "linux/arm/v5",   "armv5tel"),
    ("PowerPC64",                     "ELF64", "little", "abiv2",        "ppc64el",  "ppc64le", "linux/ppc64le",  "ppc64le"),
    ("PowerPC",                       "ELF32", "big",    "",             "powerpc",  None,      None,             "ppc"),
    ("MC68000",                       "ELF32", "big",    "",             "m68k",     None,      None,             "m68k"),
    # MIPS: each release of the instruction set, each width and byte order.
    ("MIPS R3000",                    "ELF32", "little", "mips32r2",     "mipsel",   None,      "linux/mipsle",   "mipsel"),
    ("MIPS R3000",                    "ELF32", "big",    "mips32r2",     None,       None,      "linux/mips",     "mips"),
    ("MIPS R3000",                    "ELF64", "little", "mips64r2",     "mips64el", None,      "linux/mips64le", "mips64el"),
    ("MIPS R3000",                    "ELF64", "big",    "mips64r2",     None,       None,      "linux/mips64",   "mips64"),
    ("MIPS R3000",                    "ELF32", "little", "mips32r6",     None,       None,      None,             "mipsisa32r6el"),
    ("MIPS R3000",                    "ELF32", "big",    "mips32r6",     None,       None,      None,             "mipsisa32r6"),
    ("MIPS R3000",                    "ELF64", "little", "mips64r6",     None,       None,      None,             "mipsisa64r6el"),
    ("MIPS R3000",                    "ELF64", "big",    "mips64r6",     None,       None,      None,             "mipsisa64r6"),
]
# fmt: on


class Platform:
    def __init__(self, deb, rpm, oci, tar):
        self.deb, self.rpm, self.oci, self.tar = deb, rpm, oci, tar

    def __repr__(self):
        return f"Platform({self.deb}, {self.rpm}, {self.oci}, {self.tar})"


def header(program):
    """{field: value} of readelf -h."""
    out = subprocess.run(
        ["readelf", "-h", program], capture_output=True, text=True, check=True
    ).stdout
    return dict(re.findall(r"^\s+([^:]+):\s+(.*)$", out, re.M))


def of(program):
    """The Platform of a Linux program, or None when no row is its."""
    found = header(program)
    data = "big" if "big endian" in found.get("Data", "") else "little"
    for machine, bits, order, flag, *names in ROWS:
        if (found.get("Machine"), found.get("Class"), data) == (
            machine,
            bits,
            order,
        ) and (flag in found.get("Flags", "")):
            return Platform(*names)
    return None
