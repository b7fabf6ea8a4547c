#!/usr/bin/env python3
"""The web page (hello-<version>-web.zip) in a real browser: Debian's
chromium, headless, opens it from a server of the test's own on
127.0.0.1, and the page's DOM, dumped once it has run, must show the
greeting on standard error (its text and bytes), nothing on standard
output, exit status 0, and one call to the runtime: fd_write on
descriptor 2, of 13 bytes. The browser fetches only the folder's own
files, and keeps its profile and home in the test's folder.

web.py MODULE --build-dir BUILD --packager packaging/package.py: the page
as the build packages it, with MODULE in it in place of hello.wasm when
MODULE is another (a faulty one)."""

import functools
import html
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

from support.harness import GREETING, Tally, missing, parse_args, skip

SUITE = "web"


def add_options(parser):
    parser.add_argument("--packager", required=True, help="packaging/package.py")


class Quiet(http.server.SimpleHTTPRequestHandler):
    """Serves the page's folder, and notes each request and its answer."""

    def log_message(self, format, *args):  # noqa: A002 (the base's name)
        pass

    def log_request(self, code="-", size="-"):
        self.server.asked.append((self.path, int(code) if str(code).isdigit() else 0))


def element(dom, ident):
    found = re.search(rf'id="{ident}"[^>]*>(.*?)</', dom, re.S)
    return html.unescape(found.group(1)) if found else None


def main():
    args = parse_args(__doc__, add_options)
    chromium = shutil.which("chromium")
    if not chromium:
        skip(SUITE, missing("chromium", "chromium"))
    tally = Tally(SUITE)
    with tempfile.TemporaryDirectory(prefix="web.", dir=args.build_dir) as scratch:
        out = os.path.join(scratch, "out")
        proc = subprocess.run(
            [sys.executable, args.packager, args.build_dir, "--kind", "web"]
            + ["--out", out, "--stage", os.path.join(scratch, "stage")],
            capture_output=True,
            text=True,
            check=False,
        )
        if proc.returncode != 0:
            tally.check("the page is packaged", [proc.stderr.strip()[-400:]])
            tally.finish()
        (package,) = os.listdir(out)
        with zipfile.ZipFile(os.path.join(out, package)) as archive:
            archive.extractall(scratch)
            top = archive.namelist()[0].split("/")[0]
        folder = os.path.join(scratch, top)
        if os.path.realpath(args.program) != os.path.realpath(
            args.described["program"]
        ):
            shutil.copyfile(args.program, os.path.join(folder, "hello.wasm"))

        handler = functools.partial(Quiet, directory=folder)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        server.asked = []
        threading.Thread(target=server.serve_forever, daemon=True).start()
        url = f"http://127.0.0.1:{server.server_address[1]}/index.html"
        # A browser of its own: a fresh profile and home, nothing fetched
        # in the background, and no sandbox only where root cannot have one.
        argv = [chromium, "--headless", f"--user-data-dir={scratch}/profile"]
        argv += ["--disable-background-networking", "--disable-component-update"]
        argv += ["--disable-sync", "--no-first-run", "--disable-gpu"]
        argv += ["--no-sandbox"] if os.geteuid() == 0 else []
        argv += ["--virtual-time-budget=10000", "--dump-dom", url]
        began = time.monotonic()
        try:
            shown = subprocess.run(
                argv,
                capture_output=True,
                text=True,
                timeout=max(args.timeout, 120),
                check=False,
                stdin=subprocess.DEVNULL,
                env=dict(os.environ, HOME=scratch),
            )
            dom, problems = shown.stdout, (
                []
                if shown.returncode == 0
                else [f"chromium exit status {shown.returncode}"]
            )
        except subprocess.TimeoutExpired:
            dom, problems = "", ["chromium did not finish"]
        finally:
            server.shutdown()
            server.server_close()
        print(
            f"chromium showed the page in {time.monotonic() - began:.1f} s", flush=True
        )

        done = re.search(r'<body[^>]*data-done="([^"]*)"', dom)
        state = done.group(1) if done else None
        tally.check(
            "the page ran the module",
            problems
            + (
                []
                if state == "yes"
                else [f"state {state!r}: {element(dom, 'error')!r}"]
            ),
        )
        want = " ".join(f"{b:02x}" for b in GREETING)
        expected = {
            "stderr-text": GREETING.decode("ascii"),
            "stderr-bytes": f"{len(GREETING)} bytes: {want}",
            "stdout-bytes": "0 bytes: ",
            "status": "0",
        }
        for ident, value in expected.items():
            got = element(dom, ident)
            tally.check(
                f"it shows {ident}: {value!r}",
                [] if got == value else [f"{ident} {got!r}"],
            )
        trace = [html.unescape(t) for t in re.findall(r"<li>(.*?)</li>", dom, re.S)]
        tally.check(
            f"its trace: one fd_write, on descriptor 2, of {len(GREETING)} bytes",
            (
                []
                if trace == [f"fd_write: descriptor 2, {len(GREETING)} bytes: 0"]
                else [f"trace {trace}"]
            ),
        )
        inside = set(os.listdir(folder)) | {
            f"browser_wasi_shim/{n}" for n in os.listdir(folder + "/browser_wasi_shim")
        }
        odd = [
            (p, c) for p, c in server.asked if p.lstrip("/") not in inside or c != 200
        ]
        tally.check(
            "the browser fetched only the folder's files, each found",
            [f"asked {odd}"] if odd else [],
        )
    tally.finish()


if __name__ == "__main__":
    main()
