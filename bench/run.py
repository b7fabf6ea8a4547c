#!/usr/bin/env python3
"""Builds the greeter, a floor yardstick and naive peers, measures them side
by side and prints Markdown tables: the Linux programs, every Linux target,
each Windows width, and (but with --quick) the workshop's own clock.

Wall time comes from interleaved rounds started by the project's own spawner
(posix_spawn + wait4), so drift on the machine hits every program alike; the
ratio column is the median over rounds of each program's time divided by the
floor's time in the same round. System calls (strace), instructions
(callgrind), peak memory and size do not depend on load."""

import argparse
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build")
TOOLS = os.path.join(BUILD, "bench-tools")
DYNAMIC = os.path.join(BUILD, "bench-dynamic")
NO_PIE = os.path.join(BUILD, "bench-release-no-pie")
# What it shares with the packaging and the tests: the presets, the build
# descriptions, the PE and relay readers and the wine start-up.
sys.path.insert(0, ROOT)
from workshop import (
    build as described,
    pe,
    presets,
    relay,
    target,
)


MUSL = "/usr/lib/x86_64-linux-musl/libc.a"
# What every program here must write: the greeting the build makes them
# from.
with open(os.path.join(ROOT, "src", "greeting.txt"), "rb") as f:
    GREETING = f.read()


def sh(*argv, **kw):
    proc = subprocess.run(argv, cwd=ROOT, check=False, **kw)
    if proc.returncode != 0:
        said = (proc.stderr or b"").decode(errors="replace").strip()[-1500:]
        sys.exit(
            f"bench: {' '.join(argv[:4])} failed (status {proc.returncode})\n{said}"
        )


def quiet(*argv):
    sh(*argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def tools_missing():
    """Says what each missing measuring tool leaves unmeasured, so that an
    n/a in the table is explained under it."""
    return [
        f"{column}: n/a, {tool} not found (apt-get install {tool})"
        for column, tool in (("system calls", "strace"), ("instructions", "valgrind"))
        if not shutil.which(tool)
    ]


def build():
    for preset in ("release", "default"):
        quiet("cmake", "--preset", preset)
        quiet("cmake", "--build", "--preset", preset, "--target", "hello")
    quiet(
        "cmake",
        "--preset",
        "default",
        "-B",
        DYNAMIC,
        "-DHELLO_STATIC=OFF",
        "-DBUILD_TESTING=OFF",
    )
    quiet("cmake", "--build", DYNAMIC, "--target", "hello")
    quiet(
        "cmake",
        "--preset",
        "release",
        "-B",
        NO_PIE,
        "-DHELLO_PIE=OFF",
        "-DBUILD_TESTING=OFF",
    )
    quiet("cmake", "--build", NO_PIE, "--target", "hello")
    quiet(
        "cmake",
        "-S",
        os.path.join(ROOT, "bench"),
        "-B",
        TOOLS,
        "-G",
        "Ninja",
        "-DCMAKE_BUILD_TYPE=Release",
    )
    quiet("cmake", "--build", TOOLS)


def programs():
    return [
        ("floor: 4 system calls (yardstick)", os.path.join(TOOLS, "floor")),
        (
            "**hello, release** (static-pie, musl)",
            os.path.join(presets.build_dir(ROOT, "release"), "hello"),
        ),
        ("hello, release without PIE (static, musl)", os.path.join(NO_PIE, "hello")),
        (
            "hello, default (static-pie, glibc)",
            os.path.join(presets.build_dir(ROOT, "default"), "hello"),
        ),
        ("hello, dynamic (glibc)", os.path.join(DYNAMIC, "hello")),
        ("C stdio greeter (dynamic)", os.path.join(TOOLS, "peer_stdio")),
        ("C++ iostream greeter (dynamic)", os.path.join(TOOLS, "peer_iostream")),
        ("/bin/true", "/bin/true"),
        ("/bin/sh printf script", os.path.join(TOOLS, "peer_printf.sh")),
    ]


def timed_rounds(paths, rounds, warmup, via=(), env=None, restart=None):
    """Per program, its wall time in each round and its page faults; via
    (["--via", wine]) starts each run through another program, and
    restart() brings that program's server up afresh."""
    argv = [os.path.join(TOOLS, "spawn"), *via, str(rounds), str(warmup), *paths]
    proc = subprocess.run(argv, check=False, capture_output=True, text=True, env=env)
    if proc.returncode != 0 and restart:
        # Wine's start has failed now and then: one retry on a fresh
        # server, reported.
        print(
            f"(a run failed under {via[-1]}, its server restarted and all rounds run "
            f"again: {proc.stderr.strip()})"
        )
        restart()
        proc = subprocess.run(
            argv, check=False, capture_output=True, text=True, env=env
        )
    if proc.returncode != 0:
        # Wine says only "file not found" (status 53) when it cannot write
        # its prefix, as on a full disk.
        free = shutil.disk_usage(BUILD).free // 2**20
        sys.exit(
            f"bench: spawn {' '.join(via)}: {proc.stderr.strip()} "
            f"({free:,} MiB free in {BUILD})"
        )
    out = proc.stdout.splitlines()[1:]
    wall = {i: {} for i in range(len(paths))}
    faults = {i: [] for i in range(len(paths))}
    for line in out:
        rnd, i, ns, minflt = map(int, line.split("\t"))
        wall[i][rnd] = ns
        faults[i].append(minflt)
    return wall, faults


def runs(starter, path):
    """None when the program greets and exits 0, started by starter (an
    emulator and its options) within a minute; else what happened."""
    try:
        proc = subprocess.run(
            [*starter, path],
            stdin=subprocess.DEVNULL,
            capture_output=True,
            timeout=60,
            check=False,
        )
    except subprocess.TimeoutExpired:
        return f"still running under {os.path.basename(starter[0])} after 60 s"
    if proc.returncode != 0 or proc.stderr != GREETING:
        return f"exit status {proc.returncode}, stderr {proc.stderr[-200:]!r}"
    return None


def syscalls(path, starter=()):
    """The run's system calls, from strace or from qemu's own log (which
    shows no execve); starter is qemu and its options, or nothing."""
    starter = list(starter)
    tracer = [starter[0], "-strace", "-D"] if starter else ["strace", "-f", "-qq", "-o"]
    if not shutil.which(tracer[0]):
        return None
    with tempfile.NamedTemporaryFile() as log:
        subprocess.run(
            [*tracer, log.name, *starter[1:], path],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            timeout=60,
            check=True,
        )
        with open(log.name, encoding="utf-8", errors="replace") as f:
            return sum(1 for line in f if re.match(r"^\d+\s+\w+\(", line))


def instructions(path):
    if not shutil.which("valgrind"):
        return None
    with tempfile.NamedTemporaryFile() as log:
        subprocess.run(
            [
                "valgrind",
                "--tool=callgrind",
                "--callgrind-out-file=/dev/null",
                f"--log-file={log.name}",
                path,
            ],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            check=True,
        )
        with open(log.name, encoding="utf-8") as f:
            found = re.search(r"Collected : (\d+)", f.read())
        return int(found.group(1)) if found else None


def peak_rss(paths):
    out = subprocess.run(
        [os.path.join(TOOLS, "spawn"), "--peak-rss", *paths],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return [int(line.rsplit("\t", 1)[1]) for line in out.splitlines()]


def machine():
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            found = re.search(r"model name\s*:\s*(.+)", f.read())
            cpu = found.group(1).strip() if found else cpu
    except OSError:
        pass
    return f"{cpu}, {os.cpu_count()} cores, Linux {platform.release()} {platform.machine()}"


def show(value, fmt="{:,}"):
    return "n/a" if value is None else fmt.format(value)


def tool(found):
    """A tool the build's description names (its stripper, emulator), or
    None when its toolchain file found none."""
    return (
        found if found and os.path.isabs(found) and os.access(found, os.X_OK) else None
    )


def emulator(about):
    """The program that runs the build's program, from its description, or
    None when there is none or it was not found."""
    return tool(about["emulator"][0]) if about["emulator"] else None


def preset_build(args, preset, *options, build_dir=None):
    """Configures a preset (in build_dir, with options) and builds its
    program; its build folder, or None once it has said why the machine
    cannot build it."""
    build = build_dir or presets.build_dir(ROOT, preset)
    if not args.no_build:
        proc = subprocess.run(
            [
                "cmake",
                "--preset",
                preset,
                *(["-B", build] if build_dir else []),
                *options,
            ],
            cwd=ROOT,
            capture_output=True,
            text=True,
            check=False,
        )
        note = os.path.join(build, "missing-toolchain.txt")
        if proc.returncode != 0 and os.path.exists(note):
            with open(note, encoding="utf-8") as f:
                print(f"\n{preset} left out: {f.read().strip()}.")
            return None
        if proc.returncode != 0:
            sys.exit(
                f"bench: cmake --preset {preset} failed\n{proc.stderr.strip()[-1500:]}"
            )
        quiet("cmake", "--build", build, "--target", "hello")
    if not os.path.exists(os.path.join(build, "hello-build.json")):
        print(f"\n{preset} left out: not built, and --no-build given.")
        return None
    return build


# The Linux targets' table: each preset's program, against musl, beside the
# same source against glibc, run alike (natively or under the same qemu).
def cross_table(args):
    rows = []
    # The shipped presets that cross-build for Linux, as their builds
    # describe themselves.
    for preset in presets.shipped(ROOT):
        if "CMAKE_TOOLCHAIN_FILE" not in presets.settings(ROOT, preset):
            continue
        musl = preset_build(args, preset)
        if not musl:
            continue
        about = described.description(musl)
        if about["system"] != "Linux" or not about["cross"]:
            continue
        # glibc has no static-pie start file on some targets.
        glibc = preset_build(
            args,
            preset,
            "-DHELLO_LIBC=glibc",
            "-DBUILD_TESTING=OFF",
            *([] if about["glibc_static_pie"] else ["-DHELLO_PIE=OFF"]),
            build_dir=os.path.join(BUILD, f"bench-glibc-{preset}"),
        )
        if not glibc:
            continue
        # A target the host runs itself has no emulator; the others run
        # under the preset's qemu, with its options (a CPU, say).
        qemu = emulator(about)
        if about["emulator"] and not qemu:
            print(
                f"\n{preset} left out: qemu-user not found (apt-get install qemu-user)."
            )
            continue
        starter = [qemu, *about["emulator"][1:]] if qemu else []
        programs = []
        for build_dir in (musl, glibc):
            built = described.description(build_dir)
            copy = os.path.join(
                BUILD, "bench-stripped", f"{os.path.basename(build_dir)}-hello"
            )
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            quiet(tool(built["strip_tool"]), "-o", copy, built["program"])
            programs.append((built["libc"], copy))
        # The twin only where glibc's program runs under that qemu at all.
        failed = runs(starter, programs[1][1])
        if failed:
            print(f"\n{preset}'s glibc twin left out: {failed}.")
            programs.pop()
        via = [w for word in starter for w in ("--via", word)]
        wall, _ = timed_rounds(
            [p for _, p in programs], args.cross_rounds, args.cross_warmup, via
        )
        for i, (libc, path) in enumerate(programs):
            ratio = "n/a"
            if len(programs) == 2:
                ratio = f"{statistics.median(wall[i][r] / wall[1][r] for r in wall[1]):.2f}x"
            rows.append(
                f"| {preset} | {libc} | {show(syscalls(path, starter))} "
                f"| {os.path.getsize(path):,} B | {ratio} "
                f"| {os.path.basename(qemu) if qemu else 'native'} |"
            )
    if not rows:
        return
    print(
        f"\nEvery Linux target, musl beside glibc: {args.cross_rounds} interleaved rounds "
        f"after {args.cross_warmup} warm-up rounds, each pair run alike.\n"
    )
    print(
        "| preset | C library | system calls | size, stripped | start-up, ratio to glibc | run by |"
    )
    print("|---|---|---:|---:|---:|---|")
    print("\n".join(rows))
    print(
        "\nSystem calls under qemu come from its own log, which shows no execve; "
        "start-up under qemu is mostly emulation, so only the ratio means anything."
    )


# The WASI table: the module beside a floor written by hand in the text
# format (floor.wat), run alike under each runtime the toolchain file names,
# through the launcher the tests use.
def wasi_table(args):
    build = preset_build(args, "wasm32-wasi")
    if not build:
        return
    about = described.description(build)
    wat2wasm = shutil.which("wat2wasm")
    starter = about["emulator"]
    if not wat2wasm or not shutil.which(starter[0]):
        print("\nwasm32-wasi left out: wat2wasm (wabt) or node not found.")
        return
    folder = os.path.join(BUILD, "bench-wasi")
    os.makedirs(folder, exist_ok=True)
    floor = os.path.join(folder, "floor.wasm")
    quiet(wat2wasm, os.path.join(TOOLS, "floor.wat"), "-o", floor)
    module = os.path.join(folder, "hello.wasm")
    quiet(tool(about["strip_tool"]), "-o", module, about["program"])
    modules = [("floor: one fd_write (floor.wat)", floor), ("**hello.wasm**", module)]
    base = os.path.getsize(floor)
    rows = []
    for runtime in about["wasi_runtimes"]:
        launcher = [*starter, f"--runtime={runtime}"]
        failed = runs(launcher, module) or runs(launcher, floor)
        if failed:
            print(f"\nwasm32-wasi under {runtime} left out: {failed}.")
            continue
        via = [w for word in launcher for w in ("--via", word)]
        wall, _ = timed_rounds(
            [path for _, path in modules], args.wasi_rounds, args.wasi_warmup, via
        )
        for i, (name, path) in enumerate(modules):
            ratios = [wall[i][r] / wall[0][r] for r in wall[0]]
            size = os.path.getsize(path)
            rows.append(
                f"| {name} | {runtime} | {size:,} B | {size / base:.2f}x "
                f"| {statistics.median(wall[i].values()) / 1e6:.1f} ms "
                f"| {statistics.median(ratios):.2f}x |"
            )
    if not rows:
        return
    print(
        f"\nWebAssembly (wasm32-wasi): {args.wasi_rounds} interleaved rounds after "
        f"{args.wasi_warmup} warm-up rounds under each runtime, each started as "
        "`node --no-warnings workshop/wasi.mjs --runtime=R module`; goals: at "
        "most 4x the floor's bytes, start-up within 1.05x of it.\n"
    )
    print(
        "| module | runtime | size | ratio to floor | median start-up | ratio to floor |"
    )
    print("|---|---|---:|---:|---:|---:|")
    print("\n".join(rows))
    print(
        "\nThe node:wasi runtime is Node's own; shim is @bjorn3/browser_wasi_shim "
        "(workshop/package.json). Node's start dominates each run."
    )


# The Windows tables, one per width: the programs of the MinGW and MSVC
# presets under the wine loader their toolchain file found, beside a floor
# of their own and naive peers.
WINDOWS = ["x86", "x64"]


def win_tools(width):
    return os.path.join(BUILD, f"bench-tools-windows-{width}")


def build_win_tools(args, width, mingw):
    """The floor and peers, with the MinGW preset's own toolchain."""
    if args.no_build:
        return
    quiet(
        "cmake",
        "-S",
        os.path.join(ROOT, "bench"),
        "-B",
        win_tools(width),
        "-G",
        "Ninja",
        "-DCMAKE_BUILD_TYPE=Release",
        f"-DCMAKE_TOOLCHAIN_FILE={described.description(mingw)['toolchain_file']}",
    )
    quiet("cmake", "--build", win_tools(width))


def windows_programs(width, mingw, msvc):
    """Stripped copies, as a package carries them, so that size compares.
    The MSVC-style linker keeps no symbols in the image: it is copied."""
    tools = win_tools(width)
    table = [
        ("floor: 3 KERNEL32 calls (yardstick)", os.path.join(tools, "floor.exe"), True),
        (
            f"**hello, windows-{width}** (MinGW, no C runtime)",
            os.path.join(mingw, "hello.exe"),
            True,
        ),
    ]
    if msvc:
        table.append(
            (
                f"hello, windows-{width}-msvc (clang-cl, lld-link, no C runtime)",
                os.path.join(msvc, "hello.exe"),
                False,
            )
        )
    if width == "x86":
        table += [
            (
                "hello with MinGW's C runtime (the former build)",
                os.path.join(tools, "hello_crt.exe"),
                True,
            ),
            (
                "C stdio greeter (MinGW, msvcrt.dll)",
                os.path.join(tools, "peer_stdio.exe"),
                True,
            ),
        ]
    stripped_dir = os.path.join(tools, "stripped")
    os.makedirs(stripped_dir, exist_ok=True)
    strip = tool(described.description(mingw)["strip_tool"])
    stripped = []
    for i, (name, path, strip_it) in enumerate(table):
        copy = os.path.join(stripped_dir, f"{i}-{os.path.basename(path)}")
        if strip_it:
            quiet(strip, "-o", copy, path)
        else:
            shutil.copyfile(path, copy)
        stripped.append((name, copy))
    return stripped


# The systems whose programs the benchmark weighs only: under an emulated
# machine a boot, or dosbox's start, dwarfs the program's own run.
WEIGHED = ["uefi-x64", "uefi-ia32", "uefi-aa64", "uefi-arm", "dos"]


def size_table(args):
    """Each program's size beside its system's floor, built with the same
    toolchain from bench/."""
    rows = []
    for preset in WEIGHED:
        build = preset_build(args, preset)
        if not build:
            continue
        about = described.description(build)
        tools = os.path.join(BUILD, f"bench-tools-{preset}")
        if not args.no_build:
            quiet("cmake", "-S", os.path.join(ROOT, "bench"), "-B", tools, "-G", "Ninja",
                  "-DCMAKE_BUILD_TYPE=Release",
                  f"-DCMAKE_TOOLCHAIN_FILE={about['toolchain_file']}")  # fmt: skip
            quiet("cmake", "--build", tools, "--target", "floor")
        floor = os.path.join(tools, "floor" + os.path.splitext(about["program"])[1])
        if not os.path.exists(floor):
            print(f"\n{preset} left out: its floor is not built, and --no-build given.")
            continue
        rows.append((preset, os.path.getsize(floor), os.path.getsize(about["program"])))
    if not rows:
        return
    print(
        "\nUEFI and DOS, by size alone: each program beside its system's floor "
        "(bench/floor_uefi.cpp: the one OutputString call, nothing checked, no "
        "relocation; bench/floor_dos.S: the two INT 21h calls in 16-bit code).\n"
    )
    print("| preset | floor | program | ratio to floor |")
    print("|---|---:|---:|---:|")
    for preset, floor, size in rows:
        print(f"| {preset} | {floor:,} B | {size:,} B | {size / floor:.2f}x |")


def windows_table(args, width):
    mingw = preset_build(args, f"windows-{width}")
    if not mingw:
        return
    loader = emulator(described.description(mingw))
    if not loader:
        print(
            f"\nWindows {width} table not made: wine not found "
            "(apt-get install wine wine32:i386 wine64)."
        )
        return
    msvc = preset_build(args, f"windows-{width}-msvc")
    build_win_tools(args, width, mingw)
    table = windows_programs(width, mingw, msvc)
    prefix = os.path.join(BUILD, f"bench-wineprefix-{width}")
    wine = target.Target(
        table[0][1],
        [loader],
        [f"WINEPREFIX={prefix}", "WINEDEBUG=-all"],
        kind="wine",
        timeout=120,
    )

    def restart():
        wine.stop()  # a server left over for this prefix's folder, too
        wine.prepare()  # a warm server, its streams on /dev/null

    restart()
    env = wine.env()
    paths = [path for _, path in table]
    wall, _ = timed_rounds(
        paths,
        args.wine_rounds,
        args.wine_warmup,
        via=["--via", loader],
        env=env,
        restart=restart,
    )
    floor = wall[0]

    # Up again, warm, before the relay runs: a cold server would start
    # wine's services inside them, and their calls would fill the log.
    wine.prepare()
    bits = "32-bit" if width == "x86" else "64-bit"
    print(
        f"\nWindows, {bits} x86, under {wine_version(env)}: {args.wine_rounds} "
        f"interleaved rounds after {args.wine_warmup} warm-up rounds, each "
        f"started as `{os.path.basename(loader)} program` with a warm server.\n"
    )
    print("| program | median wall | ratio to floor | relay calls | imports | size |")
    print("|---|---:|---:|---:|---|---:|")
    for i, (name, path) in enumerate(table):
        image = pe.PE.read(path)
        _, log = relay.run(wine.argv(program=path), env, 120)
        imports = image.imported_functions()
        count = sum(len(names) for names in imports.values())
        ratios = [wall[i][r] / floor[r] for r in floor]
        print(
            f"| {name} | {statistics.median(wall[i].values()) / 1e6:.1f} ms "
            f"| {statistics.median(ratios):.2f}x | {len(log.main_thread())} "
            f"| {count} from {', '.join(imports)} | {os.path.getsize(path):,} B |"
        )
    wine.stop()  # nothing of wine outlives the table
    print(
        "\nRelay calls are every Win32 call that wine's relay log shows in the "
        "program's thread, loader included, from process start to exit; sizes "
        "are of stripped files."
    )


def wine_version(env):
    try:
        return subprocess.run(
            ["wine", "--version"],
            capture_output=True,
            text=True,
            env=env,
            check=True,
            timeout=60,
        ).stdout.strip()
    except (OSError, subprocess.CalledProcessError, subprocess.TimeoutExpired):
        return "wine"


# The workshop's clock: a release against configuring and building the
# same presets, and the README's test command against the same at the
# commit its goal is set from; each pair timed side by side, from clean
# clones of HEAD.
README_BASELINE = "6067b3b"


def clone(commit, folder):
    sh("git", "clone", "--quiet", "--no-hardlinks", ROOT, folder, capture_output=True)
    sh(
        "git",
        "-C",
        folder,
        "checkout",
        "--quiet",
        "--detach",
        commit,
        capture_output=True,
    )
    # The workshop's npm packages, as .ci/install installs them in a
    # checkout (npm ci): the web page carries one.
    modules = os.path.join(ROOT, "workshop", "node_modules")
    if os.path.isdir(modules):
        shutil.copytree(
            modules, os.path.join(folder, "workshop", "node_modules"), symlinks=True
        )
    return folder


def timed(argv, cwd, env=None):
    began = time.monotonic()
    proc = subprocess.run(
        argv, cwd=cwd, env=env, capture_output=True, text=True, check=False
    )
    if proc.returncode != 0:
        sys.exit(
            f"bench: {' '.join(argv)} failed in {cwd}\n{(proc.stdout + proc.stderr)[-1500:]}"
        )
    return time.monotonic() - began


def release_phases(work, shipped):
    """{preset: {phase: seconds}} of a release, from when its logs were last
    written: each phase ends as its log does, and starts as the one before
    it ended."""
    logs = []
    for name in os.listdir(work):
        found = re.match(r"(configure|build|package)-(.+)\.log$", name)
        if found or name == "tarball.log":
            logs.append(
                (
                    os.stat(os.path.join(work, name)).st_mtime,
                    *(found.groups() if found else ("tarball", "")),
                )
            )
    began = os.stat(os.path.join(work, "source.log")).st_mtime
    phases = {p: {} for p in shipped}
    for when, phase, preset in sorted(logs):
        if preset in phases:
            phases[preset][phase] = phases[preset].get(phase, 0) + when - began
        began = when
    return phases


def workshop_table():
    head = subprocess.run(
        ["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
        capture_output=True,
        text=True,
        check=True,
    ).stdout.strip()
    shipped = presets.shipped(ROOT)
    with tempfile.TemporaryDirectory(prefix="hello-bench-workshop-") as scratch:
        plain = clone(head, os.path.join(scratch, "plain"))
        built = 0.0
        for preset in shipped:
            built += timed(["cmake", "--preset", preset, "-DBUILD_TESTING=OFF"], plain)
            built += timed(["cmake", "--build", "--preset", preset], plain)
        releasing = clone(head, os.path.join(scratch, "releasing"))
        work = os.path.join(scratch, "work")
        released = timed(
            [
                os.path.join(releasing, "packaging", "release"),
                "--work",
                work,
                os.path.join(scratch, "out"),
            ],
            releasing,
        )
        phases = release_phases(work, shipped)
        then = clone(README_BASELINE, os.path.join(scratch, "then"))
        now = clone(head, os.path.join(scratch, "now"))
        command = ["cmake", "--workflow", "--preset", "default"]
        readme_then = timed(command, then)
        readme_now = timed(command, now)
    print(
        f"\nThe workshop, from clean clones of {head}, each pair timed side by side.\n"
    )
    print("| figure | time | against | its time | ratio | goal |")
    print("|---|---:|---|---:|---:|---:|")
    print(
        f"| `packaging/release` of the {len(shipped)} shipped presets | {released:.1f} s "
        f"| configuring and building them | {built:.1f} s | {released / built:.2f}x | 2x |"
    )
    print(
        f"| the README's test command | {readme_now:.1f} s | the same at {README_BASELINE} "
        f"| {readme_then:.1f} s | {readme_now / readme_then:.2f}x | 1.5x |"
    )
    print("\nThe release's phases, from when each log was last written:\n")
    print("| preset | configure | build | stage and package |")
    print("|---|---:|---:|---:|")
    for preset, took in phases.items():
        print(
            f"| {preset} | {took.get('configure', 0):.1f} s | {took.get('build', 0):.1f} s "
            f"| {took.get('package', 0):.1f} s |"
        )


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--rounds", type=int, default=2000)
    parser.add_argument("--warmup", type=int, default=50)
    parser.add_argument(
        "--quick",
        action="store_true",
        help="a few rounds only: checks that the benchmark works",
    )
    parser.add_argument(
        "--wine-rounds",
        type=int,
        default=200,
        help="rounds of the Windows table (each run starts wine)",
    )
    parser.add_argument("--wine-warmup", type=int, default=10)
    parser.add_argument(
        "--cross-rounds",
        type=int,
        default=300,
        help="rounds of the Linux targets' table (most run under qemu)",
    )
    parser.add_argument("--cross-warmup", type=int, default=10)
    parser.add_argument(
        "--wasi-rounds",
        type=int,
        default=200,
        help="rounds of the WebAssembly table (each run starts node)",
    )
    parser.add_argument("--wasi-warmup", type=int, default=10)
    parser.add_argument("--no-build", action="store_true")
    args = parser.parse_args()
    if args.quick:
        args.rounds, args.warmup = 20, 3
        args.wine_rounds, args.wine_warmup = 5, 2
        args.cross_rounds, args.cross_warmup = 5, 2
        args.wasi_rounds, args.wasi_warmup = 5, 2
    if not os.path.exists(MUSL):
        sys.exit(
            f"bench: the release build needs musl, and {MUSL} is missing: "
            "apt-get install musl-tools"
        )
    if not args.no_build:
        build()

    table = programs()
    paths = [path for _, path in table]
    for path in paths:
        if not os.access(path, os.X_OK):
            sys.exit(f"not built: {path}")
    wall, faults = timed_rounds(paths, args.rounds, args.warmup)
    rss = peak_rss(paths)
    floor = wall[0]

    print(
        f"{time.strftime('%Y-%m-%d')}, {machine()}; {args.rounds} interleaved rounds "
        f"after {args.warmup} warm-up rounds.\n"
    )
    print(
        "| program | median wall | ratio to floor | minor faults | system calls "
        "| instructions | peak RSS | size |"
    )
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for i, (name, path) in enumerate(table):
        ratios = [wall[i][r] / floor[r] for r in floor]
        size = os.path.getsize(path)
        print(
            f"| {name} | {statistics.median(wall[i].values()) / 1000:.0f} µs "
            f"| {statistics.median(ratios):.2f}x "
            f"| {statistics.median(faults[i]):.0f} "
            f"| {show(syscalls(path))} | {show(instructions(path))} "
            f"| {rss[i]:,} KiB | {size:,} B |"
        )
    print(
        "\nInstructions are userland only (callgrind); peak RSS is the program's own "
        "high-water mark at exit; the shell script's size is the script's, not the "
        "shell's."
    )
    for line in tools_missing():
        print(f"\n{line}")
    cross_table(args)
    wasi_table(args)
    for width in WINDOWS:
        windows_table(args, width)
    size_table(args)
    if not args.quick:
        workshop_table()


if __name__ == "__main__":
    main()
