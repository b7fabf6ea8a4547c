#!/usr/bin/env python3
"""Reads the built file back and checks what kind of program it is."""

import os
import re
import subprocess
import sys
import tempfile

from support import platforms
from support.harness import GREETING, Tally, parse_args
from workshop import elf, pe

# All the program asks of Windows; no C runtime, no other DLL.
WINDOWS_IMPORTS = {"kernel32.dll": ["ExitProcess", "GetStdHandle", "WriteFile"]}
MACHINES = {"x86": pe.MACHINE_I386, "x64": pe.MACHINE_AMD64}
# The oldest Windows the program supports, as the PE header states it.
OLDEST_WINDOWS = {"x86": ("Windows XP", (5, 1)), "x64": ("Windows XP x64", (5, 2))}


def add_options(parser):
    parser.add_argument(
        "--resource",
        action="store_true",
        help="expect the build's version in the Windows resource",
    )
    parser.add_argument(
        "--map",
        help="the linker's map of an MSVC-style Windows program, "
        "which lists its initialiser sections",
    )
    parser.add_argument(
        "--wasm",
        action="store_true",
        help="check a WASI module's imports and exports (wasm-objdump)",
    )
    parser.add_argument(
        "--dos",
        action="store_true",
        help="check a DOS .COM image: flat, within one segment",
    )
    parser.add_argument(
        "--uefi",
        action="store_true",
        help="check a UEFI application's PE header: machine, subsystem, "
        "relocations, no imports",
    )
    parser.add_argument(
        "--static",
        action="store_true",
        help="check that the ELF program needs no loader or library",
    )
    parser.add_argument(
        "--hardened",
        action="store_true",
        help="expect RELRO and no executable stack (ELF) " "or DEP and ASLR (PE)",
    )
    parser.add_argument(
        "--objects",
        help="the program's own object files, ';' between them",
    )
    parser.add_argument(
        "--probe",
        help="object built with the program's flags " "from hardening_probe.cpp",
    )
    parser.add_argument(
        "--fortify-probe",
        help="object built with the program's flags " "from fortify_probe.cpp",
    )


def check_windows(image, arch, map_path, tally):
    magic = pe.PE32 if arch == "x86" else pe.PE32_PLUS
    wrong = []
    if image.machine != MACHINES[arch]:
        wrong.append(f"machine {image.machine:#x}")
    if image.magic != magic:
        wrong.append(f"optional header magic {image.magic:#x}")
    tally.check(f"PE {('PE32' if arch == 'x86' else 'PE32+')} for {arch}", wrong)
    tally.check(
        "console subsystem",
        (
            []
            if image.subsystem == pe.SUBSYSTEM_CONSOLE
            else [f"subsystem {image.subsystem}"]
        ),
    )
    # Windows refuses an image that asks for a newer Windows than itself.
    oldest = OLDEST_WINDOWS[arch]
    versions = {"subsystem": image.subsystem_version, "OS": image.os_version}
    print(
        "     "
        + ", ".join(f"{k} version {v[0]}.{v[1]:02d}" for k, v in versions.items())
    )
    tally.check(
        f"loads on {oldest[0]} and later: subsystem and OS version at most "
        f"{oldest[1][0]}.{oldest[1][1]:02d}",
        [
            f"{kind} version {v[0]}.{v[1]:02d}"
            for kind, v in versions.items()
            if v > oldest[1]
        ],
    )
    imports = {
        dll.lower(): sorted(names) for dll, names in image.imported_functions().items()
    }
    tally.check(
        "imports GetStdHandle, WriteFile and ExitProcess from KERNEL32.dll, "
        "nothing else",
        [] if imports == WINDOWS_IMPORTS else [f"imports {imports}"],
    )
    # The start-up runs no constructor, so there must be none to run. GCC's
    # list is in the image's symbol table; an MSVC-style image has none, and
    # its linker's map names the initialiser sections.
    if map_path:
        found = pe.map_initialisers(map_path, image.word)
        problems = [", ".join(f"{n} in {name}" for name, n in sorted(found.items()))]
    else:
        constructors = image.constructors()
        problems = (
            ["no symbol table, so no constructor list to read"]
            if constructors is None
            else [
                f"{len(constructors)} in __CTOR_LIST__: "
                + ", ".join(f"{c:#x}" for c in constructors)
            ]
        )
        found = constructors is None or constructors
    tally.check("no static constructors to run", problems if found else [])


def check_version(image, version, tally):
    info = image.version_info()
    if info is None:
        tally.check("carries a version resource", ["no VERSIONINFO resource"])
        return
    numbers = tuple(int(n) for n in version.split(".")) + (0,)
    strings = info["strings"]
    want = {
        "FileVersion": version,
        "ProductVersion": version,
        "OriginalFilename": "hello.exe",
        "ProductName": "hello",
    }
    problems = []
    if info.get("file_version") != numbers:
        problems.append(f"file version {info.get('file_version')}")
    if info.get("product_version") != numbers:
        problems.append(f"product version {info.get('product_version')}")
    problems += (
        f"{k} is {strings.get(k)!r}, want {v!r}"
        for k, v in want.items()
        if strings.get(k) != v
    )
    if not strings.get("FileDescription"):
        problems.append("no FileDescription")
    tally.check(f"version resource says {version}", problems)


def check_hardened_pe(image, tally):
    flags = image.dll_characteristics
    want = {
        "NX_COMPAT (DEP)": pe.DLL_NX_COMPAT,
        "DYNAMIC_BASE (ASLR)": pe.DLL_DYNAMIC_BASE,
    }
    if image.magic == pe.PE32_PLUS:
        want["HIGH_ENTROPY_VA"] = pe.DLL_HIGH_ENTROPY_VA
    print(f"     DllCharacteristics {flags:#06x}")
    tally.check(
        "PE header asks for " + ", ".join(want),
        [f"{name} not set" for name, bit in want.items() if not flags & bit],
    )
    # link.exe /Brepro writes a hash of the image where the time would be,
    # and says so with a REPRO entry in the debug directory.
    tally.check(
        "no time stamp in the PE header",
        (
            []
            if image.timestamp == 0 or pe.DEBUG_TYPE_REPRO in image.debug_types()
            else [f"time stamp {image.timestamp}"]
        ),
    )
    relocs = image.directories[5][1] if len(image.directories) > 5 else 0
    tally.check(
        "has base relocations, so ASLR can move it",
        ([] if relocs else ["no .reloc data: the loader cannot move the image"]),
    )


def check_hardened_elf(image, program, described_pie, tally):
    dynamic = dict(image.dynamic())
    print(
        f"     ELF{64 if image.is64 else 32} {'MSB' if image.big_endian else 'LSB'}, "
        f"type {image.type}, {'dynamic section' if dynamic else 'no dynamic section'}"
    )
    # Whether it must be position-independent is the tests' own table's
    # word; only an architecture the table lacks takes the build's.
    platform = platforms.of(program)
    if platform is None:
        pie, why = described_pie, "the build says so (no row for it in support/)"
    else:
        why = platforms.NOT_PIE.get(platform.deb)
        pie = why is None
    if pie:
        problems = []
        if image.type != elf.ET_DYN:
            problems.append(f"ELF type {image.type}, not ET_DYN")
        if not dynamic.get(elf.DT_FLAGS_1, 0) & elf.DF_1_PIE:
            problems.append("DT_FLAGS_1 lacks PIE")
        tally.check("position-independent", problems)
    else:
        print(f"     not position-independent: {why}")
    # A program with no dynamic section binds nothing at run time, so it
    # needs no BIND_NOW for its relocated data to be read-only.
    problems = []
    if not image.segment(elf.PT_GNU_RELRO):
        problems.append("no GNU_RELRO segment")
    if not (not dynamic or image.binds_now()):
        problems.append("no BIND_NOW")
    tally.check(
        "RELRO: GNU_RELRO" + (" and immediate binding" if dynamic else ""), problems
    )
    tally.check(
        "non-executable stack",
        ["stack is executable"] if image.executable_stack() else [],
    )
    wx = [s for s in image.segments if s["type"] == elf.PT_LOAD and s["flags"] & 3 == 3]
    tally.check(
        "no segment both writable and executable",
        [f"{len(wx)} W+X segments"] if wx else [],
    )
    # Reported, not asserted: the linker keeps the note only when every
    # object has it, and the C library's start files here do not.
    print(
        f"     control-flow property note: {' '.join(image.cfi_features()) or 'none'}"
    )


def calls(path, name):
    with open(path, "rb") as f:
        return name.encode() in f.read()


def disassembly(args, name):
    """objdump's text of one function of the probe, by its tool for the
    target (beside the build's strip); None where there is none."""
    strip = args.described["strip_tool"]
    objdump = os.path.join(
        os.path.dirname(strip), os.path.basename(strip).replace("strip", "objdump")
    )
    if not strip or not os.path.isfile(objdump):
        return None
    text = subprocess.run(
        [objdump, "-d", "--no-show-raw-insn", args.probe],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    found = re.search(rf"^[0-9a-f]+ <[^>]*{name}[^>]*>:\n((?:.+\n?)*)", text, re.M)
    return found.group(1) if found else ""


def check_code(args, tally):
    """What the compiler emitted for the probe, where the tests' table says
    this architecture's GCC does it: the probing of a large frame, and the
    control-flow protection at a function's entry."""
    platform = platforms.of(args.program)
    arch = platform.deb if platform else None
    for what, table, name, first in (
        (
            "stack-clash protection probes each page of a large frame",
            platforms.STACK_CLASH,
            "hardening_probe_large",
            False,
        ),
        (
            "control-flow protection opens each function",
            platforms.CONTROL_FLOW,
            "hardening_probePKc",
            True,
        ),
    ):
        pattern = table.get(arch)
        if not pattern:
            print(f"     {what}: not for this architecture ({arch or 'none'})")
            continue
        code = disassembly(args, name)
        if code is None:
            tally.skip(what, "no objdump beside the build's strip (binutils)")
            continue
        lines = code.strip().splitlines()[:1] if first else code.splitlines()
        tally.check(
            what,
            (
                []
                if any(re.search(pattern, line) for line in lines)
                else [f"no /{pattern}/ in {name}: {' | '.join(lines[:6])}"]
            ),
        )


def check_probe(args, tally):
    tally.check(
        "stack protector guards code with buffers",
        (
            []
            if calls(args.probe, "__stack_chk_fail")
            else ["probe does not call __stack_chk_fail"]
        ),
    )
    level, build_type = args.described["fortify"], args.described["build_type"]
    if args.described["libc"] == "musl":
        print("     _FORTIFY_SOURCE: this C library has no checked functions")
    elif build_type not in ("Release", "RelWithDebInfo", "MinSizeRel"):
        print(
            f"     _FORTIFY_SOURCE: not checked: a build of type '{build_type or 'none'}' "
            "compiles without -O, and glibc checks copies only in optimised code"
        )
    else:
        # Level 2 checks a copy into a buffer of known size; level 3 also
        # one whose size is known only at run time.
        fixed = calls(args.probe, "__memcpy_chk")
        sized = args.fortify_probe and calls(args.fortify_probe, "__memcpy_chk")
        problems = []
        if not fixed:
            problems.append("the copy into a fixed buffer is not checked")
        if not (not args.fortify_probe or sized == (level >= 3)):
            problems.append(
                f"the copy into run-time-sized memory is {('' if sized else 'not ')}checked"
            )
        tally.check(f"_FORTIFY_SOURCE at level {level}, as asked", problems)


# The C library functions the program's own code may call, and the
# symbols compilers refer to on their own (the stack protector's, the GOT
# and TOC of position-independent code).
OWN_CALLS = {"write", "sigprocmask", "sigemptyset", "sigaddset", "signal"}
COMPILER_SYMBOLS = re.compile(
    r"^(__stack_chk_\w+|_GLOBAL_OFFSET_TABLE_|_gp_disp|\.TOC\.)$"
)


def check_own_calls(objects, tally):
    """What the program's own code takes from the C library: its one write
    and the signal guard, nothing of stdio or any other buffer."""
    found = []
    for path in objects.split(";"):
        out = subprocess.run(
            ["nm", "-u", path], capture_output=True, text=True, check=True
        ).stdout
        found += [line.split()[-1] for line in out.splitlines() if line.strip()]
    tally.check(
        f"the program's own code calls only {', '.join(sorted(OWN_CALLS))}",
        [
            name
            for name in found
            if name not in OWN_CALLS and not COMPILER_SYMBOLS.match(name)
        ],
    )


def check_static(image, tally):
    """Every Linux program is static, and needs nothing installed: checked
    whatever the build's options say it is."""
    interp = image.interpreter()
    tally.check("no program interpreter", [f"interpreter {interp}"] if interp else [])
    needed = image.needed_count()
    tally.check(
        "no shared library needed", [f"{needed} DT_NEEDED entries"] if needed else []
    )


def check_shipped_pe(args, tally):
    """The program as the packages ship it, stripped by the stage with no
    SOURCE_DATE_EPOCH in the environment: strip writes a time into the
    header, which must be the commit's that the build recorded (or none),
    never the time it ran."""
    with tempfile.TemporaryDirectory(prefix="hello-shipped-") as scratch:
        packager = os.path.join(args.described["source_dir"], "packaging", "package.py")
        env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        proc = subprocess.run(
            [
                sys.executable,
                packager,
                args.build_dir,
                "--stage",
                scratch,
                "--stage-only",
            ],
            env=env,
            capture_output=True,
            text=True,
            check=False,
        )
        shipped = os.path.join(scratch, "hello.exe")
        if proc.returncode != 0 or not os.path.exists(shipped):
            tally.check("the shipped program", [proc.stderr.strip()[-300:]])
            return
        stamp = pe.PE.read(shipped).timestamp
    want = int(args.described["source_date_epoch"] or 0)
    tally.check(
        f"the shipped program's PE time stamp is the commit's ({want}) or none",
        [] if stamp in (0, want) else [f"time stamp {stamp}"],
    )


# All a WASI command may ask of its runtime, and all it offers: the greeting
# needs fd_write; a non-zero status from main would need proc_exit.
WASI_IMPORTS = {"wasi_snapshot_preview1.fd_write", "wasi_snapshot_preview1.proc_exit"}
WASI_EXPORTS = {"memory", "_start"}


def check_wasm(program, tally):
    objdump = tally.tool("the module's imports and exports", "wasm-objdump", "wabt")
    if not objdump:
        return
    shown = subprocess.run(
        [objdump, "-x", program],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    imports = set(re.findall(r"<- (\S+)$", shown, re.M))
    exports = set(re.findall(r'-> "([^"]+)"$', shown, re.M))
    problems = (
        [f"imports {sorted(imports - WASI_IMPORTS)}"] if imports - WASI_IMPORTS else []
    )
    if "wasi_snapshot_preview1.fd_write" not in imports:
        problems.append("no fd_write imported")
    tally.check("imports fd_write, perhaps proc_exit, and nothing else", problems)
    tally.check(
        "exports its memory and _start alone",
        [] if exports == WASI_EXPORTS else [f"exports {sorted(exports)}"],
    )


# What each UEFI architecture's image is: 32-bit ones are PE32.
UEFI_PE32 = {"ia32", "arm"}
SUBSYSTEM_EFI_APPLICATION = 10
DIRECTORY_IMPORT, DIRECTORY_BASERELOC, DIRECTORY_DEBUG = 1, 5, 6


def check_uefi(program, described, tally):
    """A UEFI application as the firmware of its architecture loads it."""
    image = pe.PE.read(program)
    arch = described["efi_arch"]
    # OutputString takes CHAR16: each byte of the greeting a code unit.
    text = GREETING.decode("ascii").encode("utf-16-le") + b"\0\0"
    tally.check(
        f"holds the greeting, {len(GREETING)} CHAR16 units and a NUL in a row",
        [] if text in image.data else [f"no {text!r} in it"],
    )
    kind, magic = ("PE32", pe.PE32) if arch in UEFI_PE32 else ("PE32+", pe.PE32_PLUS)
    want = int(described["efi_machine"], 0)
    tally.check(
        f"{kind}, machine {want:#x}, which {arch} firmware loads",
        [
            problem
            for wrong, problem in (
                (image.magic != magic, f"optional header magic {image.magic:#x}"),
                (image.machine != want, f"machine {image.machine:#x}"),
            )
            if wrong
        ],
    )
    tally.check(
        f"subsystem {SUBSYSTEM_EFI_APPLICATION} (EFI application)",
        (
            []
            if image.subsystem == SUBSYSTEM_EFI_APPLICATION
            else [f"subsystem {image.subsystem}"]
        ),
    )

    def directory(index):
        return image.directories[index] if index < len(image.directories) else (0, 0)

    imports = image.imports() if directory(DIRECTORY_IMPORT)[1] else []
    tally.check(
        "no imports: firmware links nothing", [f"imports {imports}"] if imports else []
    )
    # A loader may take an image without a relocation table for one that
    # cannot move.
    tally.check(
        "base relocations present",
        [] if directory(DIRECTORY_BASERELOC)[1] else ["no base relocation table"],
    )
    wanted = pe.DLL_DYNAMIC_BASE | pe.DLL_NX_COMPAT
    tally.check(
        "asks for DEP and a movable base (NX_COMPAT, DYNAMIC_BASE)",
        (
            []
            if image.dll_characteristics & wanted == wanted
            else [f"DllCharacteristics {image.dll_characteristics:#x}"]
        ),
    )
    # The same source gives the same bytes: no link time, and no debug
    # directory to hold a path or a hash of one.
    tally.check(
        "no time stamp or debug directory",
        [
            problem
            for wrong, problem in (
                (image.timestamp, f"time stamp {image.timestamp:#x}"),
                (directory(DIRECTORY_DEBUG)[1], "a debug directory"),
            )
            if wrong
        ],
    )
    print(f"     {len(image.data)} bytes", flush=True)


# A .COM image is loaded at 0x100 of one 64 KiB segment, which its stack
# shares: the linker script keeps it below 0xF000.
COM_LIMIT = 0xF000 - 0x100


def check_dos(program, tally):
    """A DOS .COM image: flat code from its first byte, which DOS would
    take for an .EXE if it began with MZ, small enough for its segment."""
    with open(program, "rb") as f:
        data = f.read()
    tally.check(
        f"holds the greeting, {len(GREETING)} bytes in a row",
        [] if GREETING in data else [f"no {GREETING!r} in it"],
    )
    tally.check(
        "a flat image: no MZ, ELF or other header before its code",
        [f"begins {data[:4]!r}"] if data[:2] in (b"MZ", b"ZM", b"\x7fE") else [],
    )
    tally.check(
        f"fits a .COM's segment: at most {COM_LIMIT} bytes",
        [] if 0 < len(data) <= COM_LIMIT else [f"{len(data)} bytes"],
    )
    print(f"     {len(data)} bytes", flush=True)


def main():
    args = parse_args(__doc__, add_options)
    tally = Tally("binary")
    if args.dos:
        check_dos(args.program, tally)
        tally.finish()
    if args.uefi:
        check_uefi(args.program, args.described, tally)
        tally.finish()
    if args.wasm:
        with open(args.program, "rb") as f:
            held = GREETING in f.read()
        tally.check(
            f"holds the greeting, {len(GREETING)} bytes in a row",
            [] if held else [f"no {GREETING!r} in it"],
        )
        check_wasm(args.program, tally)
        tally.finish()
    # Read once: a PE for the Windows checks, else an ELF.
    windows = args.described["windows"]
    image = (pe.PE if windows else elf.ELF).read(args.program)
    # A check of the file alone still sees which greeting it was built with.
    with open(args.program, "rb") as f:
        held = GREETING in f.read()
    tally.check(
        f"holds the greeting, {len(GREETING)} bytes in a row",
        [] if held else [f"no {GREETING!r} in it"],
    )
    if windows:
        check_windows(image, windows, args.map, tally)
    if args.resource:
        check_version(image, args.described["version"], tally)
        check_shipped_pe(args, tally)
    if args.static:
        check_static(image, tally)
        tally.check(
            "the CPU marks are those of its architecture's oldest CPU",
            platforms.cpu_mark_problems(args.program),
        )
    if args.hardened:
        if windows:
            check_hardened_pe(image, tally)
        else:
            check_hardened_elf(image, args.program, args.described["pie"], tally)
    if args.probe:
        check_probe(args, tally)
        check_code(args, tally)
    if args.objects:
        check_own_calls(args.objects, tally)
    if not (windows or args.static or args.hardened or args.probe or args.objects):
        tally.check("something to check", ["no check asked for"])
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
