#!/usr/bin/env python3
"""The UEFI greeter under real firmware: boots the test application (built
with the greeter inside it, tests/uefi/runner.cpp) under qemu-system-* with
Debian's firmware, from a FAT image of its own, and reads the line that
the application prints for each case on the serial console. In each case
the greeter must make one OutputString call of the greeting on StdErr (or
none, where StdErr cannot take one), none on ConOut, read nothing from
ConIn, and return EFI_SUCCESS.

uefi.py RUNNER --build-dir BUILD"""

import os
import re
import shutil
import subprocess
import tempfile
import time

from support.harness import GREETING, Tally, missing, parse_args, require, skip

SUITE = "firmware"

# What the application does in each case (its own table names them), and
# whether the greeting can reach StdErr there.
CASES = [
    ("plain run", True),
    ("load options with arguments", True),
    ("StdErr missing", False),
    ("StdErr without OutputString", False),
    ("OutputString failing", True),
    ("keys waiting in ConIn", True),
]

LINE = re.compile(
    r"hello-efi case (?P<name>[^:]+): status 0x(?P<status>[0-9a-f]+); "
    r"stderr (?P<calls>\d+) calls(?: \[(?P<length>\d+) units:(?P<units>[0-9a-f ]*)\])?, "
    r"(?P<other>\d+) other; conout (?P<out_calls>\d+) calls, (?P<out_other>\d+) other; "
    r"conin (?P<in_calls>\d+) calls"
)


def problems_of(found, greets):
    """What is wrong with one case's line."""
    problems = []
    if int(found["status"], 16) != 0:
        problems.append(f"status 0x{found['status']}")
    calls = int(found["calls"])
    if calls != (1 if greets else 0):
        problems.append(f"stderr {calls} calls, want {1 if greets else 0}")
    if calls:
        units = [int(u, 16) for u in found["units"].split()]
        want = list(GREETING)
        if int(found["length"]) != len(want) or units != want:
            shown = " ".join(f"{u:04x}" for u in units)
            problems.append(
                f"stderr text of {found['length']} units [{shown}], "
                f"want {len(want)} [{' '.join(f'{u:04x}' for u in want)}]"
            )
    for field, what in (
        ("other", "stderr's other members"),
        ("out_calls", "conout"),
        ("out_other", "conout's other members"),
        ("in_calls", "conin"),
    ):
        if int(found[field]):
            problems.append(f"{what} {found[field]} calls")
    return problems


def esp_image(folder, runner, arch):
    """A FAT image whose removable-media boot path holds the runner."""
    image = os.path.join(folder, "esp.img")
    for argv in (
        ["mformat", "-C", "-i", image, "-T", "16384", "-h", "4", "-s", "32", "::"],
        ["mmd", "-i", image, "::/EFI", "::/EFI/BOOT"],
        ["mcopy", "-i", image, runner, f"::/EFI/BOOT/BOOT{arch.upper()}.EFI"],
    ):
        subprocess.run(argv, check=True, capture_output=True, stdin=subprocess.DEVNULL)
    return image


def main():
    args = parse_args(__doc__)
    about = args.described
    emulator = list(about["emulator"])
    if not shutil.which(emulator[0]):
        skip(SUITE, missing(emulator[0], about["emulator_package"]))
    if not os.path.exists(about["firmware"]):
        skip(SUITE, missing(about["firmware"], about["firmware_package"]))
    for tool in ("mformat", "mmd", "mcopy"):
        require(SUITE, tool, "mtools")
    tally = Tally(SUITE)
    folder = tempfile.mkdtemp(prefix="firmware.", dir=args.build_dir)
    try:
        image = esp_image(folder, args.program, about["efi_arch"])
        if about["firmware_vars"]:
            # The firmware writes its variables: into a copy of its own.
            variables = os.path.join(folder, "vars.fd")
            shutil.copyfile(about["firmware_vars"], variables)
            firmware = [
                "-drive",
                f"if=pflash,format=raw,readonly=on,file={about['firmware']}",
                "-drive",
                f"if=pflash,format=raw,file={variables}",
            ]
        else:
            firmware = ["-bios", about["firmware"]]
        argv = [
            *emulator,
            "-m", "256", "-nodefaults", "-nographic", "-serial", "stdio", "-net", "none",
            *firmware,
            "-drive", f"if=none,id=esp,format=raw,readonly=on,file={image}",
            "-device", "virtio-blk-pci,drive=esp",
        ]  # fmt: skip
        # A boot takes 4 to 7 s here, and longer on a loaded machine.
        bound = max(args.timeout, 180)
        began = time.monotonic()
        try:
            proc = subprocess.run(
                argv,
                stdin=subprocess.DEVNULL,
                capture_output=True,
                timeout=bound,
                check=False,
            )
            said = proc.stdout.decode("latin-1")
            ended = (
                [] if proc.returncode == 0 else [f"qemu exit status {proc.returncode}"]
            )
        except subprocess.TimeoutExpired as late:
            said = (late.stdout or b"").decode("latin-1")
            ended = [f"no shutdown within {bound:.0f} s"]
        took = time.monotonic() - began
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print(f"booted under {os.path.basename(emulator[0])} in {took:.1f} s", flush=True)

    lines = {m["name"]: m for m in LINE.finditer(said)}
    for name, greets in CASES:
        if name in lines:
            tally.check(name, problems_of(lines[name], greets))
        else:
            tally.check(name, ["no result line"] + ended)
    done = "hello-efi done" in said
    tally.check(
        "every case run, then the machine shut down",
        ended + ([] if done else ["no closing line"]),
    )
    if tally.failed:
        tail = said.replace("\r", "").strip().splitlines()[-8:]
        print("the console's last lines:\n  " + "\n  ".join(tail), flush=True)
    tally.finish()


if __name__ == "__main__":
    main()
