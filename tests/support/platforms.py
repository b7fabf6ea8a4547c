"""Each Linux architecture as the packaging tools name it, found from the
program itself: what readelf -h says of its ELF header. The tests hold a
build's package and image names to this table, which shares nothing with
the toolchain files that state them; a new architecture is a row here."""

import re
import subprocess

# readelf's Machine, Class, byte order, and a word its Flags line must
# hold (or ""): Debian's architecture, rpm's, pacman's, OCI's platform,
# and the processor the .tar.gz is named for (Linux-<it>). None where no
# such package is made: no .deb where neither Debian nor its ports build
# the architecture, no .rpm where no RPM distribution ships it, no Arch
# package where neither Arch nor a port of it (Arch Linux 32, ARM,
# RISC-V, POWER) builds it, and no platform where OCI names none. Last,
# the oldest CPU its programs run on, as the README names it.
# One row a line, its columns aligned.
# fmt: off
ROWS = [
    ("Advanced Micro Devices X86-64", "ELF64", "little", "",             "amd64",    "x86_64",  "x86_64",      "linux/amd64",    "x86_64",        "x86-64"),
    ("Intel 80386",                   "ELF32", "little", "",             "i386",     "i686",    "i686",        "linux/386",      "i686",          "i686"),
    ("ARM",                           "ELF32", "little", "hard-float",   "armhf",    "armv7hl", "armv7h",      "linux/arm/v7",   "armv7l",        "ARMv7-A with VFPv3-D16"),
    ("AArch64",                       "ELF64", "little", "",             "arm64",    "aarch64", "aarch64",     "linux/arm64/v8", "aarch64",       "ARMv8.0-A"),
    ("RISC-V",                        "ELF64", "little", "double-float", "riscv64",  "riscv64", "riscv64",     "linux/riscv64",  "riscv64",       "RV64GC"),
    ("IBM S/390",                     "ELF64", "big",    "",             "s390x",    "s390x",   None,          "linux/s390x",    "s390x",         "z196"),
    ("ARM",                           "ELF32", "little", "soft-float",   "armel",    None,      None,          "linux/arm/v5",   "armv5tel",      "ARMv5TE"),
    ("PowerPC64",                     "ELF64", "little", "abiv2",        "ppc64el",  "ppc64le", "powerpc64le", "linux/ppc64le",  "ppc64le",       "POWER8"),
    ("PowerPC",                       "ELF32", "big",    "",             "powerpc",  None,      None,          None,             "ppc",           "PowerPC 750 (G3)"),
    ("MC68000",                       "ELF32", "big",    "",             "m68k",     None,      None,          None,             "m68k",          "68020"),
    # MIPS: each release of the instruction set, each width and byte order.
    ("MIPS R3000",                    "ELF32", "little", "mips32r2",     "mipsel",   None,      None,          "linux/mipsle",   "mipsel",        "MIPS32 release 2"),
    ("MIPS R3000",                    "ELF32", "big",    "mips32r2",     None,       None,      None,          "linux/mips",     "mips",          "MIPS32 release 2"),
    ("MIPS R3000",                    "ELF64", "little", "mips64r2",     "mips64el", None,      None,          "linux/mips64le", "mips64el",      "MIPS64 release 2"),
    ("MIPS R3000",                    "ELF64", "big",    "mips64r2",     None,       None,      None,          "linux/mips64",   "mips64",        "MIPS64 release 2"),
    ("MIPS R3000",                    "ELF32", "little", "mips32r6",     None,       None,      None,          None,             "mipsisa32r6el", "MIPS32 release 6"),
    ("MIPS R3000",                    "ELF32", "big",    "mips32r6",     None,       None,      None,          None,             "mipsisa32r6",   "MIPS32 release 6"),
    ("MIPS R3000",                    "ELF64", "little", "mips64r6",     None,       None,      None,          None,             "mipsisa64r6el", "MIPS64 release 6"),
    ("MIPS R3000",                    "ELF64", "big",    "mips64r6",     None,       None,      None,          None,             "mipsisa64r6",   "MIPS64 release 6"),
]
# fmt: on


class Platform:
    def __init__(self, deb, rpm, pacman, oci, tar, cpu):
        self.deb, self.rpm, self.pacman = deb, rpm, pacman
        self.oci, self.tar, self.cpu = oci, tar, cpu

    def __repr__(self):
        names = (self.deb, self.rpm, self.pacman, self.oci, self.tar, self.cpu)
        return f"Platform{names}"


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


# What an ARM program's build attributes (readelf -A) must say, by its
# Debian architecture: the baseline's CPU and floating point, and no
# Advanced SIMD (NEON), which neither baseline has (None: no such tag).
ARM_MARKS = {
    "armel": {
        "Tag_CPU_arch": "v5TE",
        "Tag_FP_arch": None,
        "Tag_Advanced_SIMD_arch": None,
    },
    "armhf": {
        "Tag_CPU_arch": "v7",
        "Tag_FP_arch": "VFPv3-D16",
        "Tag_Advanced_SIMD_arch": None,
    },
}


def cpu_mark_problems(program):
    """What the program's own CPU marks say that its platform's baseline
    does not allow; nothing where the table holds no marks for it."""
    platform = of(program)
    marks = ARM_MARKS.get(platform.deb) if platform else None
    if not marks:
        return []
    out = subprocess.run(
        ["readelf", "-A", program], capture_output=True, text=True, check=True
    ).stdout
    found = dict(re.findall(r"^\s+(Tag_\w+): (.*)$", out, re.M))
    return [
        f"{tag}: {found.get(tag)}, want {want}"
        for tag, want in marks.items()
        if found.get(tag) != want
    ]


# What GCC's stack-clash protection writes in a frame larger than a page,
# by Debian architecture: a store that touches each page as the stack grows
# (objdump's spelling). GCC 12 has none for the others.
STACK_CLASH = {
    "amd64": r"orq\s+\$0x0,\(%rsp\)",
    "i386": r"orl\s+\$0x0,\(%esp\)",
    "arm64": r"str\s+xzr, \[sp",
    "s390x": r"cg\s+%r0,",
    "ppc64el": r"stdu\s+r\d+,-4096\(r1\)",
    "powerpc": r"stwu\s+r\d+,-4096\(r1\)",
}
# What control-flow protection puts first in every function, where the
# architecture has it: CET's landing pad, or arm64's return-address signing.
CONTROL_FLOW = {
    "amd64": r"endbr64",
    "i386": r"endbr32",
    "arm64": r"paciasp|bti",
}
# The architectures whose programs are not position-independent, and why;
# every other Linux program is static-pie.
NOT_PIE = {"m68k": "a static-pie program faults in musl's start-up on m68k"}

# How many system calls a musl program makes from start to end, as its
# trace shows them, by the archive's processor: rt_sigprocmask, write,
# exit_group and musl's set_tid_address; where a call sets the thread
# pointer (x86, MIPS, m68k), that call, and where one reads it back
# (m68k), that one; and execve, which strace shows and qemu's log does not.
# fmt: off
STARTUP_CALLS = {
    "x86_64": 6, "i686": 6, "m68k": 6,
    "aarch64": 4, "armv5tel": 4, "armv7l": 4, "ppc": 4, "ppc64le": 4, "riscv64": 4,
    "s390x": 4,
    "mips": 5, "mipsel": 5, "mips64": 5, "mips64el": 5, "mipsisa32r6": 5,
    "mipsisa32r6el": 5, "mipsisa64r6": 5, "mipsisa64r6el": 5,
}
# fmt: on

# The host runs these itself, on whatever CPU it has: each is run again
# under qemu's model nearest its oldest CPU (qemu has no Pentium Pro; the
# Pentium II is the oldest P6 it has).
HOST_OLDEST = {"x86_64": ("qemu-x86_64", "qemu64"), "i686": ("qemu-i386", "pentium2")}
