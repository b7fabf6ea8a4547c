#!/usr/bin/env python3
"""Releases the shipped Linux presets and checks the container image the
release writes, hello-<version>-oci.tar: its layout against the OCI
schemas, every blob's digest and size, each platform's config, labels and
annotations, each layer's members (owner 0:0 with no names, the commit's
time, fixed modes, the program, licence, copyright and the same notices as
the platform's .tar.gz, nothing else); each platform as readelf reads
the program in its layer (support/platforms.py), one for each build; then
skopeo's view of each platform, podman runs of those the kernel runs, and
runs of the others under their build's emulator. Each structural check is shown to catch a fault of its own, on
copies of the image with that one fault and every digest made right."""

import datetime
import glob
import hashlib
import io
import json
import os
import re
import shlex
import shutil
import socket
import subprocess
import sys
import tarfile
import tempfile
import time
import urllib.request

from support.checkout import Checkout
from support import copies, platforms
from support.harness import GREETING, Tally, find_tool, outcome, parse_args
from workshop import build as described
from workshop import presets as workshop_presets

SCHEMAS = "/usr/share/gocode/src/github.com/opencontainers/image-spec/schema"
PROGRAM = "usr/bin/hello"
LAYER_FILES = [PROGRAM, "usr/share/doc/hello/LICENSE", "usr/share/doc/hello/copyright"]
MEDIA = "application/vnd.oci.image."


def add_options(parser):
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", default="cmake")


def members(data):
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        return [
            (m, archive.extractfile(m).read() if m.isfile() else None)
            for m in archive.getmembers()
        ]


def blob(files, digest):
    return files.get("blobs/sha256/" + digest.split(":", 1)[1])


class Image:
    """The layout's files, and the images its index names, by platform."""

    def __init__(self, files):
        self.files = files
        self.index = json.loads(files["index.json"])
        self.inner = json.loads(blob(files, self.index["manifests"][0]["digest"]))
        self.images = {}
        for descriptor in self.inner["manifests"]:
            platform = descriptor.get("platform", {})
            manifest = json.loads(blob(files, descriptor["digest"]))
            self.images[(platform.get("architecture"), platform.get("variant"))] = (
                descriptor,
                manifest,
                json.loads(blob(files, manifest["config"]["digest"])),
                blob(files, manifest["layers"][0]["digest"]),
            )


def layout_problems(files):
    problems = []
    if json.loads(files.get("oci-layout", b"{}")).get("imageLayoutVersion") != "1.0.0":
        problems.append("no oci-layout 1.0.0")
    for name, data in files.items():
        if (
            name.startswith("blobs/sha256/")
            and hashlib.sha256(data).hexdigest() != name[13:]
        ):
            problems.append(f"{name} does not hold what its name says")
    image = Image(files)
    descriptors = [image.index["manifests"][0], *image.inner["manifests"]]
    for _, manifest, _, _ in image.images.values():
        descriptors += [manifest["config"], *manifest["layers"]]
    for d in descriptors:
        found = blob(files, d["digest"])
        if found is None or len(found) != d["size"]:
            problems.append(
                f"{d['digest']}: size {d['size']}, the blob "
                f"{'is missing' if found is None else len(found)}"
            )
    return problems


def name_problems(image, version):
    outer = image.index["manifests"]
    problems = []
    if len(outer) != 1:
        problems.append(f"index.json holds {len(outer)} descriptors")
    if outer[0].get("mediaType") != MEDIA + "index.v1+json":
        problems.append("not an image index")
    if (
        outer[0].get("annotations", {}).get("org.opencontainers.image.ref.name")
        != f"hello:{version}"
    ):
        problems.append(f"named {outer[0].get('annotations')}")
    problems += (
        f"a manifest is named too: {d['annotations']}"
        for d in image.inner["manifests"]
        if "org.opencontainers.image.ref.name" in d.get("annotations", {})
    )
    return problems


def platform(oci):
    """(architecture, variant or None) of an OCI platform os/arch[/variant]."""
    _, arch, *variant = oci.split("/")
    return arch, (variant or [None])[0]


def elf_platform(program, scratch):
    """The platform readelf reads in a program's bytes, or None."""
    with tempfile.NamedTemporaryFile(dir=scratch, delete=False) as f:
        f.write(program)
    try:
        found = platforms.of(f.name)
    finally:
        os.unlink(f.name)
    return platform(found.oci) if found else None


def platform_problems(image, builds):
    want = set(builds.values())
    problems = (
        []
        if set(image.images) == want
        else [
            f"platforms {sorted(map(str, image.images))}, the builds' programs {sorted(map(str, want))}"
        ]
    )
    with tempfile.TemporaryDirectory(prefix="hello-elf-") as scratch:
        for named, (_, _, _, layer) in image.images.items():
            program = next(
                (data for m, data in members(layer) if m.name == PROGRAM), b""
            )
            found = elf_platform(program, scratch)
            if found != named:
                problems.append(f"{named}: the layer's program is for {found}")
    for (arch, variant), (_, _, config, _) in image.images.items():
        named = (config.get("architecture"), config.get("variant"))
        if named != (arch, variant) or config.get("os") != "linux":
            problems.append(
                f"{arch}/{variant}: the config says {config.get('os')}/{named}"
            )
        if config.get("config", {}).get("Entrypoint") != ["/" + PROGRAM]:
            problems.append(
                f"{arch}: Entrypoint {config.get('config', {}).get('Entrypoint')}"
            )
        layer = image.images[(arch, variant)][1]["layers"][0]["digest"]
        if config.get("rootfs", {}).get("diff_ids") != [layer]:
            problems.append(
                f"{arch}: diff_ids {config.get('rootfs')}, the layer is {layer}"
            )
    return problems


def label_problems(image, builds, version, commit, created):
    problems = []
    for build, named in builds.items():
        if named not in image.images:
            continue
        preset = os.path.basename(build)
        _, manifest, config, _ = image.images[named]
        with open(os.path.join(build, "notices.json"), encoding="utf-8") as f:
            licence = json.load(f)["licence"]
        want = {
            "org.opencontainers.image.version": version,
            "org.opencontainers.image.revision": commit,
            "org.opencontainers.image.created": created,
            "org.opencontainers.image.title": "hello",
            "org.opencontainers.image.description": described.description(build)[
                "summary"
            ],
            "org.opencontainers.image.licenses": licence,
        }
        for where, found in (
            ("labels", config.get("config", {}).get("Labels", {})),
            ("annotations", manifest.get("annotations", {})),
        ):
            problems += [
                f"{preset} {where}: {k} is {found.get(k)!r}, want {v!r}"
                for k, v in want.items()
                if found.get(k) != v
            ]
    return problems


def layer_problems(image, epoch):
    problems = []
    for (arch, _), (_, _, _, layer) in image.images.items():
        found = members(layer)
        names = [m.name.rstrip("/") for m, _ in found]
        if names != sorted(names, key=lambda n: [p.encode() for p in n.split("/")]):
            problems.append(f"{arch}: members in the order {names}")
        for m, _ in found:
            mode = 0o755 if m.isdir() or m.name == PROGRAM else 0o644
            if (m.uid, m.gid, m.uname, m.gname) != (0, 0, "", ""):
                problems.append(
                    f"{arch}: {m.name} owned by {m.uid}:{m.gid} "
                    f"({m.uname!r}:{m.gname!r})"
                )
            if m.mtime != epoch or m.mode != mode:
                problems.append(f"{arch}: {m.name} dated {m.mtime}, mode {m.mode:o}")
        files = sorted(m.name for m, _ in found if m.isfile())
        extra = [
            n
            for n in files
            if n not in LAYER_FILES and not n.startswith("usr/share/doc/hello/notices/")
        ]
        problems += [f"{arch}: holds {n}" for n in extra]
        problems += [f"{arch}: lacks {n}" for n in LAYER_FILES if n not in files]
    return problems


def notice_problems(image, tarballs):
    """Each layer's notices are those of the platform's .tar.gz."""
    problems = []
    for named, tarball in tarballs.items():
        if named not in image.images:
            continue
        arch = named[0]
        with open(tarball, "rb") as f:
            want = {
                m.name.split("notices/", 1)[1]: data
                for m, data in members(f.read())
                if m.isfile() and "/share/doc/hello/notices/" in m.name
            }
        got = {
            m.name.split("notices/", 1)[1]: data
            for m, data in members(image.images[named][3])
            if m.isfile() and m.name.startswith("usr/share/doc/hello/notices/")
        }
        if got != want:
            problems.append(
                f"{arch}: notices {sorted(got)}, its .tar.gz has {sorted(want)}"
                + ("" if sorted(got) != sorted(want) else " (other bytes)")
            )
    return problems


def structure(files, tarballs, builds, facts):
    """(check, problems) for the image whose layout files are these."""
    version, commit, epoch, created = facts
    problems = layout_problems(files)
    if problems:  # a broken chain of digests: nothing further can be read
        return [("the layout: oci-layout, every blob's digest and size", problems)]
    image = Image(files)
    return [
        ("the layout: oci-layout, every blob's digest and size", problems),
        (
            f"index.json: one image index, named hello:{version}",
            name_problems(image, version),
        ),
        (
            "one image a platform, each config naming its own, running the program",
            platform_problems(image, builds),
        ),
        (
            "labels and annotations: version, revision, created, title, description, licences",
            label_problems(image, builds, version, commit, created),
        ),
        (
            "layers: sorted, owner 0:0 with no names, the commit's time, fixed modes, "
            "the program, licence and copyright",
            layer_problems(image, epoch),
        ),
        (
            "each layer's notices are its platform's .tar.gz's",
            notice_problems(image, tarballs),
        ),
        (
            "each config runs the program as a numeric user and group, not root",
            user_problems(image),
        ),
    ]


def user_problems(image):
    """A config whose User a non-root policy (Kubernetes' runAsNonRoot)
    would refuse: none, a name it cannot check, or 0."""
    problems = []
    for (arch, _), (_, _, config, _) in image.images.items():
        user = config.get("config", {}).get("User", "")
        if not re.fullmatch(r"[1-9][0-9]*:[1-9][0-9]*", user):
            problems.append(f"{arch}: User {user!r}")
    return problems


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":")).encode()


def resealed(files, platform, layer=None, config=None):
    """A copy of the layout whose image for platform has this layer and
    config, every digest, size and diff_id made right up to index.json."""
    files = dict(files)
    image = Image(files)
    descriptor, manifest, old_config, old_layer = image.images[platform]

    def put(data):
        digest = "sha256:" + hashlib.sha256(data).hexdigest()
        files["blobs/sha256/" + digest[7:]] = data
        return digest, len(data)

    layer = old_layer if layer is None else layer
    config = dict(old_config if config is None else config)
    digest, size = put(layer)
    manifest = dict(
        manifest, layers=[dict(manifest["layers"][0], digest=digest, size=size)]
    )
    config["rootfs"] = {"type": "layers", "diff_ids": [digest]}
    digest, size = put(canonical(config))
    manifest["config"] = dict(manifest["config"], digest=digest, size=size)
    digest, size = put(canonical(manifest))
    inner = dict(
        image.inner,
        manifests=[
            dict(d, digest=digest, size=size) if d is descriptor else d
            for d in image.inner["manifests"]
        ],
    )
    digest, size = put(canonical(inner))
    files["index.json"] = canonical(
        dict(
            image.index,
            manifests=[dict(image.index["manifests"][0], digest=digest, size=size)],
        )
    )
    return files


def relayered(layer, change):
    """The layer tar with change(info, data) -> (info, data) or None applied."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as archive:
        for info, data in members(layer):
            kept = change(info, data)
            if kept:
                info, data = kept
                archive.addfile(info, io.BytesIO(data) if data is not None else None)
    return out.getvalue()


def faults(files):
    """(fault, the check it must fail, the layout with it)."""
    image = Image(files)
    amd64 = ("amd64", None)
    if amd64 not in image.images:
        return []
    _, _, config, layer = image.images[amd64]

    def owned(info, data):
        if info.name == PROGRAM:
            info.uid, info.uname = 1000, "builder"
        return info, data

    def without_notice(info, data):
        return (
            None
            if info.name.startswith("usr/share/doc/hello/notices/")
            and not info.name.endswith("README")
            and info.isfile()
            else (info, data)
        )

    name = next(n for n in files if n.startswith("blobs/sha256/"))
    broken = dict(files, **{name: files[name] + b" "})
    return [
        (
            "a layer with an owner other than 0",
            "layers:",
            resealed(files, amd64, relayered(layer, owned)),
        ),
        (
            "a config with the wrong architecture",
            "one image a platform",
            resealed(files, amd64, config=dict(config, architecture="arm64")),
        ),
        (
            "a config that runs as root",
            "each config runs the program",
            resealed(
                files,
                amd64,
                config=dict(config, config=dict(config["config"], User="0:0")),
            ),
        ),
        (
            "a missing notice",
            "each layer's notices",
            resealed(files, amd64, relayered(layer, without_notice)),
        ),
        ("a blob that is not what its digest says", "the layout", broken),
        (
            "index.json naming another image",
            "index.json",
            dict(
                files,
                **{"index.json": files["index.json"].replace(b'"hello:', b'"other:')},
            ),
        ),
    ]


def schema_problems(files, scratch):
    """Problems the OCI schemas find, or None without a Python that has
    jsonschema, or without the schemas."""
    if not os.path.isdir(SCHEMAS):
        return None
    python = next(
        (
            p
            for p in (sys.executable, "/usr/bin/python3")
            if p
            and subprocess.run(
                [p, "-c", "import jsonschema"], capture_output=True, check=False
            ).returncode
            == 0
        ),
        None,
    )
    if not python:
        return None
    folder = os.path.join(scratch, "layout")
    items = []
    image = Image(files)
    documents = [
        ("layout", "oci-layout", files["oci-layout"]),
        ("index", "index.json", files["index.json"]),
        ("index", "inner", blob(files, image.index["manifests"][0]["digest"])),
    ]
    for i, (_, manifest, config, _) in enumerate(image.images.values()):
        documents += [
            ("manifest", f"manifest-{i}", canonical(manifest)),
            ("config", f"config-{i}", canonical(config)),
        ]
    os.makedirs(folder, exist_ok=True)
    for kind, name, data in documents:
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        items.append(f"{kind}={path}")
    proc = subprocess.run(
        [
            python,
            os.path.join(os.path.dirname(os.path.abspath(__file__)), "oci_schema.py"),
            SCHEMAS,
            *items,
        ],
        capture_output=True,
        text=True,
        check=False,
    )
    return proc.stdout.splitlines() or (
        [proc.stderr.strip()[-300:]] if proc.returncode else []
    )


def readme_push(source):
    """The README's command that publishes the image, as words."""
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        found = re.search(r"^skopeo copy .*oci-archive:.*$", f.read(), re.M)
    return shlex.split(found.group(0)) if found else None


def check_registry(path, version, source, scratch, tally):
    """The README's push to a real registry (Debian's docker-registry on
    127.0.0.1, its storage here) keeps every digest: the index and each
    manifest pulled back are the release's bytes."""
    registry = tally.tool("a push to a registry", "docker-registry", "docker-registry")
    skopeo = find_tool("skopeo")
    command = readme_push(source)
    if not registry or not skopeo:
        return
    if not command:
        tally.check("the README says how to push the image", ["no skopeo copy line"])
        return
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    folder = os.path.join(scratch, "registry")
    os.makedirs(os.path.join(folder, "store"))
    config = os.path.join(folder, "config.yml")
    with open(config, "w", encoding="utf-8") as f:
        f.write(
            f"version: 0.1\nlog:\n  level: error\nstorage:\n  filesystem:\n"
            f"    rootdirectory: {os.path.join(folder, 'store')}\n"
            f"http:\n  addr: 127.0.0.1:{port}\n"
        )
    with open(os.path.join(folder, "log"), "wb") as log:
        served = subprocess.Popen(
            [registry, "serve", config],
            stdin=subprocess.DEVNULL,
            stdout=log,
            stderr=log,
        )
    try:
        up = False
        for _ in range(100):
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/v2/", timeout=2):
                    up = True
                    break
            except OSError:
                time.sleep(0.1)
        if not up:
            tally.skip(
                "a push to a registry", "docker-registry did not start on 127.0.0.1"
            )
            return
        where = f"127.0.0.1:{port}"
        argv = [
            w.replace("hello-<version>-oci.tar", path)
            .replace("REGISTRY", where)
            .replace("<version>", version)
            for w in command
        ]
        # Plain HTTP on the loopback address.
        argv.insert(2, "--dest-tls-verify=false")
        pushed = subprocess.run(
            [skopeo, *argv[1:]],
            capture_output=True,
            text=True,
            check=False,
            timeout=300,
        )
        problems = [] if pushed.returncode == 0 else [pushed.stderr.strip()[-300:]]
        with tarfile.open(path) as archive:
            want = json.load(archive.extractfile("index.json"))["manifests"][0][
                "digest"
            ]
        if not problems:
            problems += pulled_problems(
                skopeo, f"{where}/hello", f"{version}", want, path
            )
        tally.check(
            "pushed as the README says, the registry holds the release's index and "
            "manifests, digest for digest",
            problems,
        )
    finally:
        served.terminate()
        served.wait(timeout=30)


def pulled_problems(skopeo, repository, tag, want, path):
    """What the registry's index and manifests differ in from the layout's."""

    def raw(ref):
        return subprocess.run(
            [
                skopeo,
                "inspect",
                "--raw",
                "--tls-verify=false",
                f"docker://{repository}{ref}",
            ],
            capture_output=True,
            check=True,
            timeout=120,
        ).stdout

    index = raw(f":{tag}")
    problems = []
    got = "sha256:" + hashlib.sha256(index).hexdigest()
    if got != want:
        problems.append(f"the index is {got}, the release's {want}")
    with open(path, "rb") as f:
        files = {m.name: data for m, data in members(f.read()) if m.isfile()}
    inner = json.loads(blob(files, want) or b"{}")
    for manifest in inner.get("manifests", []):
        digest = manifest["digest"]
        if "sha256:" + hashlib.sha256(raw(f"@{digest}")).hexdigest() != digest:
            problems.append(f"the manifest {digest} comes back as other bytes")
    return problems


def check_skopeo(path, builds, tally):
    skopeo = tally.tool("skopeo's view of each platform", "skopeo", "skopeo")
    if not skopeo:
        return
    problems = []
    for arch, variant in sorted(builds.values(), key=str):
        proc = subprocess.run(
            [
                skopeo,
                "inspect",
                "--override-os",
                "linux",
                "--override-arch",
                arch,
                *(["--override-variant", variant] if variant else []),
                f"oci-archive:{path}",
            ],
            capture_output=True,
            text=True,
            check=False,
        )
        if proc.returncode != 0:
            problems.append(f"{arch}: {proc.stderr.strip()[-200:]}")
            continue
        seen = json.loads(proc.stdout)
        if seen.get(
            "Architecture"
        ) != arch or "org.opencontainers.image.licenses" not in (
            seen.get("Labels") or {}
        ):
            problems.append(
                f"{arch}: skopeo shows {seen.get('Architecture')}, labels "
                f"{seen.get('Labels')}"
            )
    tally.check("skopeo inspect shows each platform's own image and labels", problems)


def check_podman(path, version, native, scratch, tally):
    """native: the architectures this kernel runs itself; the others
    would need binfmt."""
    podman = tally.tool("podman runs of the image", "podman", "podman")
    runc = find_tool("runc")
    if podman and not runc:
        tally.skip("podman runs of the image", "runc not found (apt-get install runc)")
    if not podman or not runc:
        return
    store = os.path.join(scratch, "podman")
    base = [
        podman,
        "--root",
        os.path.join(store, "root"),
        "--runroot",
        os.path.join(store, "run"),
        "--cgroup-manager",
        "cgroupfs",
        "--storage-driver",
        "vfs",
    ]
    try:
        for arch in native:
            pulled = subprocess.run(
                [*base, "pull", "-q", "--arch", arch, f"oci-archive:{path}"],
                capture_output=True,
                text=True,
                check=False,
                timeout=300,
            )
            if pulled.returncode != 0:
                tally.skip(
                    f"podman run of linux/{arch}",
                    f"podman cannot pull here: {pulled.stderr.strip()[-200:]}",
                )
                continue
            image = pulled.stdout.strip().splitlines()[-1]
            proc = subprocess.run(
                [
                    *base,
                    "run",
                    "--rm",
                    "--arch",
                    arch,
                    "--runtime",
                    runc,
                    "--network",
                    "none",
                    "--ulimit",
                    "nofile=1024:1024",
                    "--ulimit",
                    "nproc=1024:1024",
                    image,
                ],
                stdin=subprocess.DEVNULL,
                capture_output=True,
                check=False,
                timeout=300,
            )
            if proc.returncode != 0 and GREETING not in proc.stderr:
                tally.skip(
                    f"podman run of linux/{arch}",
                    "podman cannot run a container "
                    f"here: {proc.stderr.decode(errors='replace').strip()[-200:]}",
                )
                continue
            tally.check(
                f"podman run of linux/{arch}: the greeting alone on stderr, exit 0",
                outcome(proc),
            )
        named = subprocess.run(
            [*base, "images", "--format", "{{.Repository}}:{{.Tag}}"],
            capture_output=True,
            text=True,
            check=False,
        ).stdout.split()
        tally.check(
            f"podman names it localhost/hello:{version}",
            ([] if f"localhost/hello:{version}" in named else [f"images {named}"]),
        )
    finally:
        # vfs layers are plain folders, some of them read-only.
        subprocess.run(
            [*base, "system", "reset", "-f"], capture_output=True, check=False
        )
        shutil.rmtree(store, ignore_errors=True)


def check_emulated(files, builds, tally):
    """Each layer's program whose build runs under an emulator, under that
    emulator."""
    image = Image(files)
    for build, named in sorted(builds.items()):
        about = described.description(build)
        if named not in image.images or not about["emulator"]:
            continue
        name = "/".join(n for n in named if n)
        emulator = tally.tool(
            f"the linux/{name} program under its emulator",
            about["emulator"][0],
            "qemu-user",
        )
        if not emulator:
            continue
        layer = image.images[named][3]
        program = next(data for m, data in members(layer) if m.name == PROGRAM)
        with tempfile.NamedTemporaryFile(delete=False) as f:
            f.write(program)
        os.chmod(f.name, 0o755)
        try:
            proc = subprocess.run(
                [emulator, *about["emulator"][1:], f.name],
                stdin=subprocess.DEVNULL,
                capture_output=True,
                check=False,
                timeout=60,
            )
        finally:
            os.unlink(f.name)
        tally.check(
            f"the linux/{name} image's program greets under "
            f"{os.path.basename(emulator)}",
            outcome(proc),
        )


def release_problems(names, version):
    """What a release of every shipped Linux preset lacks, or holds beside,
    the packages the tests' own table names: one a file."""
    want = {f"hello-{version}.tar.gz", f"hello-{version}-oci.tar"}
    # The .deb files make an apt repository, unsigned here.
    want |= {f"hello-{version}.spdx.json", "SHA256SUMS", "Packages", "Release"}
    for row in platforms.ROWS:
        deb, rpm, _, _, tar, _ = row[4:]
        want.add(f"hello-{version}-Linux-{tar}.tar.gz")
        if deb:
            want.add(f"hello-greeter_{version}_{deb}.deb")
        if rpm:
            want.add(f"hello-greeter-{version}-1.{rpm}.rpm")
    # And the .rpm files a dnf repository, its files in repodata/; the
    # Arch packages lie in pacman/, a repository an architecture.
    want |= {"repodata", "pacman"}
    return [f"lacks {n}" for n in sorted(want - set(names))] + [
        f"holds {n}" for n in sorted(set(names) - want)
    ]


def main():
    args = parse_args(__doc__, add_options, program=False)
    tally = Tally("image")
    env = copies.cmake_free_env()
    with tempfile.TemporaryDirectory(prefix="hello-image-") as scratch:
        src = os.path.join(scratch, "src")
        copies.snapshot(args.source, src, env)
        probes = os.path.join(scratch, "probe")
        presets, skipped = [], []
        for preset in workshop_presets.shipped(src):
            reason = copies.missing_toolchain(args.cmake, src, preset, probes, env)
            if reason:
                tally.skip(f"preset {preset}'s image", reason)
                skipped.append(preset)
            elif (
                described.description(os.path.join(probes, preset))["system"] == "Linux"
            ):
                presets.append(preset)
        if not shutil.which("rpmbuild"):
            tally.skip(
                "the image",
                "a Linux release makes RPMs: rpmbuild not found "
                "(apt-get install rpm)",
            )
            tally.finish()
        out, work = os.path.join(scratch, "out"), os.path.join(scratch, "work")
        proc = Checkout(src, env).run(
            "--work", work, *[a for p in presets for a in ("--preset", p)], out
        )
        version = described.description(os.path.join(work, "src", "build", presets[0]))[
            "version"
        ]
        path = os.path.join(out, f"hello-{version}-oci.tar")
        wrong = []
        if proc.returncode != 0:
            wrong.append(proc.stderr.strip()[-600:])
        if not os.path.isfile(path):
            wrong.append("no image")
        if not (
            proc.returncode == 0
            and f"  hello-{version}-oci.tar\n"
            in open(os.path.join(out, "SHA256SUMS"), encoding="utf-8").read()
        ):
            wrong.append("not listed")
        tally.check(
            f"the release of {', '.join(presets)} holds hello-{version}-oci.tar, listed in SHA256SUMS",
            wrong,
        )
        if skipped:
            tally.skip(
                "the release holds every Linux target's packages",
                f"presets {', '.join(skipped)} could not be built here",
            )
        elif proc.returncode == 0:
            tally.check(
                "the release holds every Linux target's packages, as "
                "support/platforms.py names them, and no other",
                release_problems(sorted(os.listdir(out)), version),
            )
        if not os.path.isfile(path):
            tally.finish()
        with open(path, "rb") as f:
            outer = members(f.read())
        tally.check(
            "the layout's own tar: sorted, owner 0:0 with no names, fixed modes",
            [
                f"{m.name}: {m.uid}:{m.gid} {m.uname!r} mode {m.mode:o}"
                for m, _ in outer
                if (m.uid, m.gid, m.uname, m.gname) != (0, 0, "", "")
                or m.mode != (0o755 if m.isdir() else 0o644)
            ]
            + (
                []
                if [m.name for m, _ in outer] == sorted(m.name for m, _ in outer)
                else ["members out of order"]
            ),
        )
        files = {m.name: data for m, data in outer if m.isfile()}
        commit = subprocess.run(
            ["git", "-C", src, "rev-parse", "HEAD"],
            capture_output=True,
            text=True,
            check=True,
        ).stdout.strip()
        epoch = int(
            subprocess.run(
                ["git", "-C", src, "log", "-1", "--format=%ct"],
                capture_output=True,
                text=True,
                check=True,
            ).stdout
        )
        created = datetime.datetime.fromtimestamp(
            epoch, datetime.timezone.utc
        ).strftime("%Y-%m-%dT%H:%M:%SZ")
        # Each build's platform, as readelf reads its program. One that OCI
        # names none for is not in the image: were it there, its layer would
        # be a platform no build has.
        builds, tarballs, outside = {}, {}, []
        for preset in presets:
            build = os.path.join(work, "src", "build", preset)
            found = platforms.of(os.path.join(build, "hello"))
            if found and not found.oci:
                outside.append(preset)
                continue
            builds[build] = (
                platform(found.oci) if found else (preset, "no platform row")
            )
            tarballs[builds[build]] = glob.glob(
                os.path.join(work, "packages", preset, "*.tar.gz")
            )[0]
        facts = (version, commit, epoch, created)
        if outside:
            print(
                f"     not in the image, as OCI names no platform for them: {', '.join(outside)}"
            )
        for name, problems in structure(files, tarballs, builds, facts):
            tally.check(name, problems)

        # Each check fails on the fault it is there for, and only there.
        for fault, check, broken in faults(files):
            found = {
                name: problems
                for name, problems in structure(broken, tarballs, builds, facts)
            }
            failing = [name for name, problems in found.items() if problems]
            tally.check(
                f"{fault} fails '{check}' and nothing else",
                (
                    []
                    if len(failing) == 1 and failing[0].startswith(check)
                    else [f"failing: {failing or 'none'}"]
                ),
            )

        found = schema_problems(files, scratch)
        if found is None:
            tally.skip(
                "the OCI schemas",
                "no schemas or no Python with jsonschema (apt-get "
                "install golang-github-opencontainers-image-spec-dev python3-jsonschema)",
            )
        else:
            tally.check(
                "every index, manifest and config passes the OCI schemas", found
            )
        check_skopeo(path, builds, tally)
        check_registry(path, version, args.source, scratch, tally)
        native = [
            named[0]
            for build, named in sorted(builds.items())
            if not described.description(build)["emulator"]
        ]
        check_podman(path, version, native, scratch, tally)
        check_emulated(files, builds, tally)
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
