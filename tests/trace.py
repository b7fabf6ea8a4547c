#!/usr/bin/env python3
"""Watches one run from below and checks the single write: on Linux with
strace, under qemu-user with its own system call log (which shows buffers
by address, not content), under wine with its relay log (Win32 calls), and
for a WASI module with its launcher's log of the runtime's imports."""

import json
import os
import re
import subprocess
import sys
import tempfile

from support import platforms
from support.harness import GREETING, outcome, require, skip, start
from workshop import elf, pe, relay

WRITE_CALLS = {
    "write",
    "writev",
    "pwrite64",
    "pwritev",
    "pwritev2",
    "send",
    "sendto",
    "sendmsg",
    "sendmmsg",
    "sendfile",
    "splice",
}
READ_CALLS = {
    "read",
    "readv",
    "pread64",
    "preadv",
    "preadv2",
    "recv",
    "recvfrom",
    "recvmsg",
    "recvmmsg",
}
SYSCALL = re.compile(r"^(?:\d+\s+)?(\w+)\((.*)")


def add_options(parser):
    parser.add_argument(
        "--at-floor",
        action="store_true",
        help="also fail if the run makes more system calls than its toolchain file counts",
    )


def run_bounded(argv, target, stderr=subprocess.PIPE, pass_fds=()):
    """One run of argv, stdin on /dev/null, within the target's time;
    stderr a pipe unless given (None: closed)."""
    return subprocess.run(
        argv,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL if stderr is None else stderr,
        preexec_fn=None if stderr is not None else lambda: os.close(2),
        env=target.env(),
        timeout=target.timeout,
        check=False,
    )


def traced_run(argv, log, target, stderr=subprocess.PIPE):
    """Runs argv, which writes its trace to log, and parses the trace."""
    proc = run_bounded(argv, target, stderr)
    calls = []
    if os.path.exists(log):
        with open(log, encoding="utf-8", errors="replace") as f:
            calls = [m.groups() for m in map(SYSCALL.match, f) if m]
    return proc, calls


def strace_run(target, scratch, stderr=subprocess.PIPE, name="trace"):
    strace = require("trace", "strace", "strace")
    log = os.path.join(scratch, name)
    proc, calls = traced_run(
        [strace, "-f", "-qq", "-s", "64", "-o", log, *target.argv(["--help"])],
        log,
        target,
        stderr,
    )
    if proc.returncode != 0 and not calls:
        skip("trace", f"strace cannot trace here: {proc.stderr.decode()[:200]}")
    return proc, calls


def qemu_run(target, scratch, stderr=subprocess.PIPE, name="trace"):
    # qemu logs "name(a,b,c) = r" without spaces and shows buffers by
    # address; the checks below read each call from its descriptor on.
    log = os.path.join(scratch, name)
    emulator, rest = target.emulator[0], target.emulator[1:]
    return traced_run(
        [emulator, "-strace", "-D", log, *rest, target.program, "--help"],
        log,
        target,
        stderr,
    )


def failing_stderrs(scratch):
    """Each standard error a write fails on, opened for one run: closed
    (None), a full device, a pipe whose reader has gone, a file open only
    for reading."""
    read_only = os.path.join(scratch, "read-only")
    with open(read_only, "wb"):
        pass
    reader, writer = os.pipe()
    os.close(reader)
    return [
        ("closed", None),
        ("a full device", open("/dev/full", "wb")),
        ("a pipe whose reader has gone", writer),
        ("a file open only for reading", open(read_only, "rb")),
    ]


def check_failing_writes(target, tally, scratch):
    """On a standard error that fails the write, the program still makes
    exactly one write, retries nothing, and exits 0."""
    qemu = target.kind == "qemu"
    problems = []
    for n, (what, stderr) in enumerate(failing_stderrs(scratch)):
        run = qemu_run if qemu else strace_run
        proc, calls = run(target, scratch, stderr, f"failing-{n}")
        if not isinstance(stderr, (int, type(None))):
            stderr.close()
        elif stderr is not None:
            os.close(stderr)
        writes = [f"{c}({a}" for c, a in calls if c in WRITE_CALLS]
        if len(writes) != 1:
            problems.append(f"stderr {what}: {len(writes)} writes: {writes}")
        if proc.returncode != 0:
            problems.append(f"stderr {what}: exit status {proc.returncode}")
    tally.check(
        "on a standard error that fails it, still exactly one write, and exit 0",
        problems,
    )


BLOCKED_SET = re.compile(r"SIG_(?:BLOCK|SETMASK), \[([^\]]*)\]")


def guarded(sig, calls, qemu):
    """Whether these calls ignore or block sig. qemu shows signal sets and
    actions only by address, so there any blocking call counts; the cases
    with a broken pipe and a file-size limit prove the effect."""
    for name, args in calls:
        if (
            name == "rt_sigaction"
            and args.startswith(sig)
            and (qemu or "SIG_IGN" in args)
        ):
            return True
        if name == "rt_sigprocmask":
            if qemu and not args.startswith(("1,", "SIG_UNBLOCK")):
                return True
            found = BLOCKED_SET.match(args)
            if found and sig[3:] in found.group(1).split():
                return True
    return False


def check_syscalls(target, args, tally, scratch):
    qemu = target.kind == "qemu"
    proc, calls = qemu_run(target, scratch) if qemu else strace_run(target, scratch)
    names = [name for name, _ in calls]
    wrong = []
    wrong += outcome(proc)
    if "exit_group" not in names:
        wrong.append("no exit_group traced: is the tracer working?")
    tally.check("traced run exits 0 with the greeting", wrong)

    writes = [(n, a) for n, a in calls if n in WRITE_CALLS]
    # strace shows the bytes as C escapes them, which for the greeting is
    # how Python writes them too; qemu shows only the buffer's address.
    size = len(GREETING)
    shown = re.escape(repr(GREETING)[2:-1])
    want = re.compile(
        rf"write\(2,0x[0-9a-f]+,{size}\) = {size}$"
        if qemu
        else rf'write\(2, "{shown}", {size}\)\s*= {size}$'
    )
    tally.check(
        f"exactly one write, all {size} bytes to descriptor 2",
        (
            []
            if len(writes) == 1 and want.match(f"{writes[0][0]}({writes[0][1]}".strip())
            else [f"write-family calls: {writes}"]
        ),
    )

    stdin_reads = [(n, a) for n, a in calls if n in READ_CALLS and a.startswith("0,")]
    stdout_uses = [(n, a) for n, a in calls if n in WRITE_CALLS and a.startswith("1,")]
    tally.check(
        "descriptor 0 never read, descriptor 1 never written",
        [
            *(f"{n}({a}" for n, a in stdin_reads + stdout_uses),
        ],
    )

    # Each signal a failed write can raise must be ignored or blocked first.
    first_write = next(
        (i for i, (n, _) in enumerate(calls) if n in WRITE_CALLS), len(calls)
    )
    before = calls[:first_write]
    tally.check(
        "SIGPIPE and SIGXFSZ blocked or ignored before the write",
        [
            f"{sig} not guarded (signal calls before it: "
            f"{[f'{n}({a}' for n, a in before if n.startswith('rt_sig')]})"
            for sig in ("SIGPIPE", "SIGXFSZ")
            if not guarded(sig, before, qemu)
        ],
    )

    check_relro(target, args.described["libc"], calls, tally)
    check_failing_writes(target, tally, scratch)

    floor = startup_floor(args, tally) if args.at_floor else 0
    if floor:
        problems = (
            [] if len(calls) <= floor else [f"{len(calls)} calls: {' '.join(names)}"]
        )
        tally.check(f"at most {floor} system calls in all", problems)


def startup_floor(args, tally):
    """The calls a musl run may make, by the tests' own table; the toolchain
    file's count must be the same."""
    platform = platforms.of(args.program)
    floor = platforms.STARTUP_CALLS.get(platform.tar) if platform else None
    stated = int(args.described["startup_syscalls"] or 0)
    tally.check(
        "the toolchain file counts the start-up's calls as the tests do",
        [] if floor == stated else [f"it counts {stated}, the tests {floor}"],
    )
    return floor or 0


PAGE = 4096
MPROTECT_READ = re.compile(r"0x[0-9a-f]+, ?(\d+), ?PROT_READ\)")


def check_relro(target, libc, calls, tally):
    """What of RELRO holds while the program runs, which the header alone
    does not say: glibc's start-up (or loader) makes the GNU_RELRO pages
    read-only with one mprotect; musl's static start-up never does, and
    they stay writable (BUILDING.md, Hardening, says so)."""
    relro = elf.ELF.read(target.program).segment(elf.PT_GNU_RELRO)
    if not relro or libc not in ("glibc", "musl"):
        return
    # The whole pages it covers, as glibc rounds them: both ends down.
    length = ((relro["vaddr"] + relro["memsz"]) // PAGE - relro["vaddr"] // PAGE) * PAGE
    sizes = [
        int(m[1])
        for n, a in calls
        if n == "mprotect"
        for m in [MPROTECT_READ.match(a)]
        if m
    ]
    if libc == "glibc" and length:
        tally.check(
            f"RELRO applied at run time: its {length} bytes made read-only",
            ([] if length in sizes else [f"mprotect PROT_READ sizes {sizes}"]),
        )
    elif libc == "musl":
        tally.check(
            "RELRO as musl's start-up leaves it: writable, no mprotect",
            (
                []
                if "mprotect" not in [n for n, _ in calls]
                else [f"mprotect sizes {sizes}"]
            ),
        )


# What a WASI module must not ask for: it reads nothing, and consults
# neither its arguments nor its environment.
WASI_UNWANTED = {
    "fd_read",
    "fd_pread",
    "args_get",
    "args_sizes_get",
    "environ_get",
    "environ_sizes_get",
}


def check_wasi_calls(target, tally, scratch):
    """The calls a WASI module makes of its runtime, as the launcher's
    wrapped imports log them."""
    log = os.path.join(scratch, "imports")
    proc = run_bounded(
        [*target.emulator, f"--trace={log}", target.program, "--help"], target
    )
    calls = []
    if os.path.exists(log):
        with open(log, encoding="utf-8") as f:
            calls = [c for c in map(json.loads, f) if "args" in c]
    wrong = outcome(proc)
    if not os.path.exists(log):
        wrong.append("no log of the imports: is the launcher tracing?")
    tally.check("traced run exits 0 with the greeting", wrong)
    size = len(GREETING)
    writes = [c for c in calls if c["call"] == "fd_write"]
    tally.check(
        f"exactly one fd_write, on descriptor 2, of one buffer of {size} bytes",
        (
            []
            if len(writes) == 1
            and writes[0]["args"][0] == 2
            and writes[0]["lengths"] == [size]
            else [f"fd_write calls: {writes}"]
        ),
    )
    tally.check(
        "no read, and neither the arguments nor the environment asked for",
        [f"{c['call']}{tuple(c['args'])}" for c in calls if c["call"] in WASI_UNWANTED],
    )
    tally.check(
        "the write is the only call the module makes",
        [] if [c["call"] for c in calls] == ["fd_write"] else [f"calls: {calls}"],
    )


# All the program's own code may ask of Windows, in this order.
IMAGE_CALLS = ["KERNEL32.GetStdHandle", "KERNEL32.WriteFile", "KERNEL32.ExitProcess"]


STD_ERROR_HANDLE = 0xFFFFFFF4  # (DWORD)-12


def write_file_problems(own):
    """What is wrong with the image's one WriteFile's arguments: the handle
    must be the one GetStdHandle gave for standard error; the count
    pointer, which Windows before 8 writes through, must be there; and
    no OVERLAPPED, which a synchronous handle does not take."""
    handles = [c for c in own if c.name == "GetStdHandle"]
    writes = [c for c in own if c.name == "WriteFile"]
    if len(handles) != 1 or len(writes) != 1 or len(writes[0].args) != 5:
        return [f"calls: {[str(c) for c in handles + writes]}"]
    handle, write = handles[0], writes[0]
    problems = []
    if [int(a, 16) & 0xFFFFFFFF for a in handle.args] != [STD_ERROR_HANDLE]:
        problems.append(f"asks for handle {handle.args}, not STD_ERROR_HANDLE")
    if handle.retval is None or int(write.args[0], 16) != handle.retval:
        problems.append(f"writes to {write.args[0]}, GetStdHandle gave {handle.retval}")
    if int(write.args[3], 16) == 0:
        problems.append("no count pointer (lpNumberOfBytesWritten is NULL)")
    if int(write.args[4], 16) != 0:
        problems.append(f"an OVERLAPPED at {write.args[4]}")
    return problems


def check_relay(target, tally):
    image = pe.PE.read(target.program)
    proc, log = relay.run(target.argv(["--help"]), target.env(), 2 * target.timeout)
    text = log.text.encode("latin-1")
    problems = []
    problems += outcome(proc, stderr=None)
    if text.count(GREETING) != 1:
        problems.append(f"greeting {text.count(GREETING)} times")
    if not log.calls:
        problems.append("no relay lines: is WINEDEBUG=+relay working?")
    tally.check("relayed run exits 0, stdout empty, greeting once", problems)

    own = log.from_image(image)
    print(
        f"     {len(log.main_thread())} calls in the program's thread, "
        f"{len(own)} from the image: {' '.join(map(str, own))}"
    )
    tally.check(
        "the image calls only GetStdHandle, WriteFile, ExitProcess",
        (
            []
            if [f"{c.dll}.{c.name}" for c in own] == IMAGE_CALLS
            else [f"calls from the image: {[str(c) for c in own][:20]}"]
        ),
    )
    last = own[-1] if own else None
    later = (
        [
            c
            for c in log.main_thread()[log.main_thread().index(last) + 1 :]
            if c.name not in ("PE DLL", "TLS callback")
        ]
        if last
        else []
    )
    problems = []
    if not (last and last.name == "ExitProcess" and (last.args == ["00000000"])):
        problems.append(f"last call from the image: {last}")
    if later:
        problems.append(f"calls after it: {[str(c) for c in later][:10]}")
    tally.check("ExitProcess(0) ends the run", problems)

    writes = [c for c in log.calls if c.dll == "KERNEL32" and c.name == "WriteFile"]
    tally.check(
        f"exactly one KERNEL32.WriteFile, of {len(GREETING)} bytes",
        (
            []
            if len(writes) == 1 and writes[0].args[2] == f"{len(GREETING):08x}"
            else [f"WriteFile calls: {[str(c) for c in writes]}"]
        ),
    )
    tally.check(
        "the WriteFile: to GetStdHandle(STD_ERROR_HANDLE)'s handle, with a count "
        "pointer, and no OVERLAPPED",
        write_file_problems(own),
    )

    nt_writes = [c for c in log.calls if c.name == "NtWriteFile"]
    console = [
        c
        for c in log.calls
        if "Console" in c.name and ("Write" in c.name or "Read" in c.name)
    ]
    reads = [c for c in log.calls if c.name in ("ReadFile", "NtReadFile")]
    problems = []
    if len(nt_writes) != 1:
        problems.append(f"NtWriteFile calls: {[str(c) for c in nt_writes]}")
    problems += (str(c) for c in console + reads)
    tally.check("one write reaches ntdll; no console or read calls", problems)


def main():
    args, target, tally = start("trace", __doc__, add_options)
    with tempfile.TemporaryDirectory(prefix="hello-trace-") as scratch:
        if target.is_wine:
            check_relay(target, tally)
        elif target.kind == "wasi":
            check_wasi_calls(target, tally, scratch)
        elif target.emulator and target.kind != "qemu":
            # The toolchain file names the emulator's kind: no other has a tracer here.
            skip(
                "trace",
                f"no tracer for emulator {target.emulator[0]} "
                f"(of kind {target.kind or 'unknown'})",
            )
        elif not target.emulator and not sys.platform.startswith("linux"):
            skip("trace", f"strace needs Linux, this is {sys.platform}")
        else:
            check_syscalls(target, args, tally, scratch)
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
