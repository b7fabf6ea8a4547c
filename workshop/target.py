"""How to start the program: natively, or with an emulator (wine, qemu, a
WASI runtime) in front of it, and wine's server and services brought up and down."""

import os
import shutil
import struct
import subprocess

from workshop import pe

# What to install for each kind of emulator.
EMULATOR_PACKAGES = {"wine": "wine", "qemu": "qemu-user", "wasi": "nodejs"}
WINE_LIBEXEC = "/usr/lib/wine"


class Missing(Exception):
    """A tool the target needs is not here: (what, its Debian package)."""


def wine_runs_32bit():
    """Whether this wine has its 32-bit half: Debian's wine32 package puts
    its loader beside wine64's."""
    return not os.path.isdir(WINE_LIBEXEC) or os.path.exists(
        os.path.join(WINE_LIBEXEC, "wine")
    )


def is_pe32(path):
    """Whether the file is a 32-bit Windows program (PE32)."""
    try:
        return pe.PE.read(path).magic == pe.PE32
    except (OSError, pe.PEError, struct.error):
        return False


class Target:
    """The program and whatever must stand in front of it to run it."""

    def __init__(self, program, emulator=(), emulator_env=(), timeout=60, kind=None):
        """emulator: the command that runs the program, one word an item;
        emulator_env: NAME=VALUE items the emulator needs to start at all;
        kind: what the emulator is (EMULATOR_PACKAGES)."""
        self.program = os.path.abspath(program)
        self.emulator = list(emulator)
        self.kind = kind if self.emulator else None
        if self.emulator:
            found = shutil.which(self.emulator[0])
            if not found:
                raise Missing(
                    self.emulator[0],
                    EMULATOR_PACKAGES.get(kind, "the emulator's package"),
                )
            self.emulator[0] = found
        self.emulator_env = dict(item.split("=", 1) for item in emulator_env)
        self.timeout = timeout
        if self.is_wine and not wine_runs_32bit() and is_pe32(self.program):
            # Without it wine runs a 32-bit program as if it had said nothing.
            raise Missing("wine's 32-bit loader", "wine32:i386")

    @property
    def is_wine(self):
        return self.kind == "wine"

    def argv(self, args=(), program=None):
        return [*self.emulator, program or self.program, *args]

    def env(self, program_env=None):
        """The environment for a run: the caller's (or the one given), plus
        what the emulator needs to start at all."""
        env = dict(os.environ if program_env is None else program_env)
        env.update(self.emulator_env)
        return env

    def prepare(self):
        """Wine keeps a server and services alive between runs, and they
        inherit the descriptors of the run that starts them. Start them here
        with every stream on /dev/null, so no later run's pipe is held open
        by them and read to its end forever."""
        if not self.is_wine:
            return
        quiet = {
            "stdin": subprocess.DEVNULL,
            "stdout": subprocess.DEVNULL,
            "stderr": subprocess.DEVNULL,
            "env": self.env(),
            "check": False,
        }
        wineserver = shutil.which("wineserver")
        if wineserver:
            subprocess.run([wineserver, "-p10"], **quiet)
        subprocess.run([*self.emulator, "wineboot", "-i"], timeout=300, **quiet)

    def stop(self):
        """Ends this prefix's wine server, and with it every process of the
        prefix; wine processes of other prefixes are left alone."""
        wineserver = shutil.which("wineserver")
        if self.is_wine and wineserver:
            subprocess.run(
                [wineserver, "-k"],
                env=self.env(),
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
                check=False,
            )
