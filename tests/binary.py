#!/usr/bin/env python3
"""Reads the built file back and checks what kind of program it is."""

import sys

import elf
import pe
from harness import Tally, parse_args

# DLLs that every Windows has; anything else would have to ship beside us.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "kernelbase.dll"}
MACHINES = {"x86": pe.MACHINE_I386, "x64": pe.MACHINE_AMD64}


def add_options(parser):
    parser.add_argument("--windows", choices=sorted(MACHINES),
                        help="expect a Windows console program for this CPU")
    parser.add_argument("--version", help="expect this version in the Windows resource")
    parser.add_argument("--static", action="store_true",
                        help="expect an ELF program that needs no loader or library")


def check_windows(path, arch, tally):
    with open(path, "rb") as f:
        image = pe.PE(f.read())
    magic = pe.PE32 if arch == "x86" else pe.PE32_PLUS
    tally.check(f"PE {'PE32' if arch == 'x86' else 'PE32+'} for {arch}", [
        *([] if image.machine == MACHINES[arch] else [f"machine {image.machine:#x}"]),
        *([] if image.magic == magic else [f"optional header magic {image.magic:#x}"]),
    ])
    tally.check("console subsystem", (
        [] if image.subsystem == pe.SUBSYSTEM_CONSOLE
        else [f"subsystem {image.subsystem}"]
    ))
    foreign = [n for n in image.imports() if n.lower() not in SYSTEM_DLLS]
    tally.check("needs only DLLs every Windows has", (
        [f"also needs {foreign} (imports {image.imports()})"] if foreign else []
    ))


def check_version(path, version, tally):
    with open(path, "rb") as f:
        info = pe.PE(f.read()).version_info()
    if info is None:
        tally.check("carries a version resource", ["no VERSIONINFO resource"])
        return
    numbers = tuple(int(n) for n in version.split(".")) + (0,)
    strings = info["strings"]
    want = {"FileVersion": version, "ProductVersion": version,
            "OriginalFilename": "hello.exe", "ProductName": "hello"}
    tally.check(f"version resource says {version}", [
        *([] if info.get("file_version") == numbers else [f"file version {info.get('file_version')}"]),
        *([] if info.get("product_version") == numbers
          else [f"product version {info.get('product_version')}"]),
        *(f"{k} is {strings.get(k)!r}, want {v!r}" for k, v in want.items() if strings.get(k) != v),
        *([] if strings.get("FileDescription") else ["no FileDescription"]),
    ])


def check_static(path, tally):
    with open(path, "rb") as f:
        image = elf.ELF(f.read())
    interp = image.interpreter()
    tally.check("no program interpreter", [f"interpreter {interp}"] if interp else [])
    needed = image.needed_count()
    tally.check("no shared library needed", [f"{needed} DT_NEEDED entries"] if needed else [])


def main():
    args = parse_args(__doc__, add_options)
    tally = Tally()
    if args.windows:
        check_windows(args.program, args.windows, tally)
    if args.version:
        check_version(args.program, args.version, tally)
    if args.static:
        check_static(args.program, tally)
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
