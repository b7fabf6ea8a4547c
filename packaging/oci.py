#!/usr/bin/env python3
"""packaging/oci.py --version V --commit SHA --epoch T [--url URL]
--image BUILD STAGED... --out FILE: writes the container image of the
release, an OCI image layout as one tar.

index.json holds one descriptor, named hello:V, of an image index with one
image per build, built from nothing: a layer with the program, its licence,
copyright and notices taken from the build's staged install (packaging/
package.py), under /usr, on the platform its toolchain names; a config
that runs the program itself. The bytes depend on the inputs alone: members
sorted, owned by 0:0 with no names, dated T, with fixed modes; layers
uncompressed; JSON with sorted keys and no spaces."""

import argparse
import datetime
import hashlib
import io
import json
import os
import sys
import tarfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from workshop import build as described

# What of a staged install goes into the image.
TAKEN = (
    "usr/bin/hello",
    "usr/share/doc/hello/LICENSE",
    "usr/share/doc/hello/copyright",
    "usr/share/doc/hello/notices/",
)
PROGRAM = "/usr/bin/hello"
# The program needs no rights: it runs as a numeric user and group that
# owns nothing, so that a policy asking for a non-root user takes it.
USER = "65532:65532"
MEDIA = "application/vnd.oci.image."


def canonical(value):
    return json.dumps(
        value, sort_keys=True, separators=(",", ":"), ensure_ascii=False
    ).encode()


class Blobs:
    """The layout's blobs, by digest."""

    def __init__(self):
        self.found = {}

    def add(self, data, media):
        digest = "sha256:" + hashlib.sha256(data).hexdigest()
        self.found[digest] = data
        return {"mediaType": MEDIA + media, "digest": digest, "size": len(data)}


def tar_of(entries, epoch):
    """A tar of [(name, bytes or None for a folder, mode)], as it must be."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as archive:
        for name, data, mode in sorted(entries, key=lambda e: e[0].encode()):
            info = tarfile.TarInfo(name)
            info.mtime, info.mode, info.uid, info.gid, info.uname, info.gname = (
                epoch,
                mode,
                0,
                0,
                "",
                "",
            )
            if data is None:
                info.type = tarfile.DIRTYPE
                archive.addfile(info)
            else:
                info.size = len(data)
                archive.addfile(info, io.BytesIO(data))
    return out.getvalue()


def layer_entries(staged):
    """The image's files from a staged install, with every folder above
    them."""
    entries = {}
    for top, folders, names in os.walk(staged):
        folders.sort()
        for name in names:
            path = os.path.join(top, name)
            inner = os.path.relpath(path, staged)
            if os.path.islink(path) or not any(
                inner == t or (t.endswith("/") and inner.startswith(t)) for t in TAKEN
            ):
                continue
            mode = 0o755 if os.stat(path).st_mode & 0o100 else 0o644
            with open(path, "rb") as f:
                entries[inner] = (f.read(), mode)
    if PROGRAM[1:] not in entries:
        raise SystemExit(f"packaging/oci.py: {staged} holds no {PROGRAM[1:]}")
    folders = {
        "/".join(n.split("/")[:i]) + "/"
        for n in entries
        for i in range(1, n.count("/") + 1)
    }
    return [(n, d, m) for n, (d, m) in entries.items()] + [
        (f, None, 0o755) for f in folders
    ]


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--version", required=True)
    parser.add_argument("--commit", required=True)
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("--url", default="")
    parser.add_argument(
        "--image",
        action="append",
        required=True,
        nargs=2,
        metavar=("BUILD", "STAGED"),
        help="a Linux build folder and its staged install",
    )
    parser.add_argument("--out", required=True)
    return parser.parse_args()


def common_labels(args):
    """The labels every image and the index carry."""
    created = datetime.datetime.fromtimestamp(args.epoch, datetime.timezone.utc)
    return {
        "org.opencontainers.image.version": args.version,
        "org.opencontainers.image.revision": args.commit,
        "org.opencontainers.image.created": created.strftime("%Y-%m-%dT%H:%M:%SZ"),
        "org.opencontainers.image.title": "hello",
        **(
            {
                "org.opencontainers.image.source": args.url,
                "org.opencontainers.image.url": args.url,
            }
            if args.url
            else {}
        ),
    }


def platform_of(build, about):
    """The OCI platform the build's toolchain file names."""
    if not about["oci_platform"]:
        raise SystemExit(
            f"packaging/oci.py: {build}'s toolchain names no container platform"
        )
    os_name, arch, *variant = about["oci_platform"].split("/")
    return {
        "architecture": arch,
        "os": os_name,
        **({"variant": variant[0]} if variant else {}),
    }


def image(blobs, build, staged, common, epoch):
    """One platform's image: its layer, config and manifest among the
    blobs; its manifest's descriptor, with its platform."""
    about = described.description(build)
    platform = platform_of(build, about)
    labels = dict(
        common,
        **{
            "org.opencontainers.image.description": about["summary"],
            "org.opencontainers.image.licenses": described.notices(build)["licence"],
        },
    )
    layer = blobs.add(tar_of(layer_entries(staged), epoch), "layer.v1.tar")
    config = blobs.add(
        canonical(
            {
                **platform,
                "created": common["org.opencontainers.image.created"],
                "config": {"Entrypoint": [PROGRAM], "Labels": labels, "User": USER},
                "rootfs": {"type": "layers", "diff_ids": [layer["digest"]]},
            }
        ),
        "config.v1+json",
    )
    manifest = blobs.add(
        canonical(
            {
                "schemaVersion": 2,
                "mediaType": MEDIA + "manifest.v1+json",
                "config": config,
                "layers": [layer],
                "annotations": labels,
            }
        ),
        "manifest.v1+json",
    )
    return dict(manifest, platform=platform)


def layout(blobs, manifests, common, version):
    """The image layout's entries: its index names one image index, which
    holds every platform's manifest in one order, whatever the builds'."""
    manifests = sorted(
        manifests,
        key=lambda m: (m["platform"]["architecture"], m["platform"].get("variant", "")),
    )
    images = blobs.add(
        canonical(
            {
                "schemaVersion": 2,
                "mediaType": MEDIA + "index.v1+json",
                "manifests": manifests,
                "annotations": common,
            }
        ),
        "index.v1+json",
    )
    # The name goes on the outer descriptor: on the manifests themselves,
    # tools would take any one of them for every platform.
    index = canonical(
        {
            "schemaVersion": 2,
            "mediaType": MEDIA + "index.v1+json",
            "manifests": [
                dict(
                    images,
                    annotations={
                        "org.opencontainers.image.ref.name": f"hello:{version}"
                    },
                )
            ],
        }
    )
    entries = [
        ("oci-layout", canonical({"imageLayoutVersion": "1.0.0"}), 0o644),
        ("index.json", index, 0o644),
        ("blobs/", None, 0o755),
        ("blobs/sha256/", None, 0o755),
    ]
    return entries + [
        (f"blobs/sha256/{d.split(':', 1)[1]}", data, 0o644)
        for d, data in blobs.found.items()
    ]


def main():
    args = parse_args()
    common = common_labels(args)
    blobs = Blobs()
    manifests = []
    for build, staged in args.image:
        manifest = image(blobs, build, staged, common, args.epoch)
        if any(m["platform"] == manifest["platform"] for m in manifests):
            raise SystemExit(
                f"packaging/oci.py: two builds for the platform {manifest['platform']}"
            )
        manifests.append(manifest)
    entries = layout(blobs, manifests, common, args.version)
    # A failed write must not leave half an image under its own name.
    with open(args.out + ".new", "wb") as f:
        f.write(tar_of(entries, args.epoch))
    os.replace(args.out + ".new", args.out)


if __name__ == "__main__":
    main()
