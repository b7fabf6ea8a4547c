"""Copies of the tree that a test builds: its sources, a snapshot as one
commit, whether a preset's toolchain is here, and the environment and
PATH to build them with."""

import os
import shutil
import subprocess
import sys


def sources(root):
    """The files git tracks or would track (or, outside a checkout, all but
    build output)."""
    try:
        out = subprocess.run(
            [
                "git",
                "-C",
                root,
                "ls-files",
                "-z",
                "--cached",
                "--others",
                "--exclude-standard",
            ],
            capture_output=True,
            check=True,
        ).stdout
        files = [
            f
            for f in out.decode().split("\0")
            if f and os.path.isfile(os.path.join(root, f))
        ]
        if files:
            return files
    except (OSError, subprocess.CalledProcessError):
        pass
    found = []
    for top, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if d not in ("build", ".git", "__pycache__")]
        found += [os.path.relpath(os.path.join(top, n), root) for n in names]
    return found


def files_below(root):
    """Every file below root, as sorted paths relative to it."""
    return sorted(
        os.path.relpath(os.path.join(top, n), root)
        for top, _, names in os.walk(root)
        for n in names
    )


def copy_sources(root, dest):
    for rel in sources(root):
        target = os.path.join(dest, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(root, rel), target)


def snapshot(root, dest, env):
    """A one-commit repository of the tree as it is now, changes included,
    dated as the last commit (the release command builds a commit), with
    the workshop's npm packages installed beside it as in the checkout
    (npm ci, which .ci/install runs): the web page carries one."""
    copy_sources(root, dest)
    modules = os.path.join(root, "workshop", "node_modules")
    if os.path.isdir(modules):
        shutil.copytree(
            modules, os.path.join(dest, "workshop", "node_modules"), symlinks=True
        )
    try:
        when = subprocess.run(
            ["git", "-C", root, "log", "-1", "--format=%ct"],
            capture_output=True,
            text=True,
            check=True,
        ).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        when = ""
    date = f"@{when or 1798000000} +0000"
    env = dict(
        env,
        GIT_AUTHOR_DATE=date,
        GIT_COMMITTER_DATE=date,
        GIT_AUTHOR_NAME="hello",
        GIT_COMMITTER_NAME="hello",
        GIT_AUTHOR_EMAIL="hello@example.org",
        GIT_COMMITTER_EMAIL="hello@example.org",
    )
    for argv in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "snapshot"]):
        subprocess.run(
            ["git", "-C", dest, *argv], env=env, check=True, capture_output=True
        )


def missing_toolchain(cmake, src, preset, scratch, env):
    """Why this preset cannot be configured here (as its toolchain file
    wrote it down), or None."""
    build = os.path.join(scratch, preset)
    proc = subprocess.run(
        [cmake, "--preset", preset, "-B", build],
        cwd=src,
        env=env,
        capture_output=True,
        text=True,
        check=False,
    )
    if proc.returncode == 0:
        return None
    note = os.path.join(build, "missing-toolchain.txt")
    if os.path.exists(note):
        with open(note, encoding="utf-8") as f:
            return f.read().strip()
    raise RuntimeError(
        f"{preset}: configure fails: {(proc.stdout + proc.stderr).strip()[-600:]}"
    )


def cmake_free_env(*drop):
    """This environment without the CMAKE_ variables (and any named) that
    would steer the nested CMake of a build made by a test."""
    return {
        k: v
        for k, v in os.environ.items()
        if not k.startswith("CMAKE_") and k not in drop
    }


# What a reduced PATH offers: what a fresh machine has. Everything else,
# strace, valgrind, wine, MinGW, qemu, clang-format, clang-tidy, lintian,
# mandoc, man and dpkg-shlibdeps among them, is missing.
KEPT = """
    cmake ctest cpack ninja git
    g++ gcc c++ cc cpp as ld ld.bfd ar ranlib nm objcopy objdump readelf strip
    sh bash env cat cp mv rm mkdir rmdir ls ln chmod touch sed grep tr head tail sort
    uniq wc cut uname id date dirname basename readlink realpath find xargs tar gzip
    dpkg dpkg-deb test true false expr printf echo sleep mktemp tee diff cmp
    sha256sum setsid stat dpkg-query nproc
""".split()


def reduced_path(folder, cmake, python):
    """A folder of links to the tools in KEPT, to be the whole PATH: the
    CMake that configured this build with its ctest and cpack, the
    compilers that CC and CXX name, and Python if asked for."""
    os.makedirs(folder)
    found = {"python3": sys.executable} if python else {}
    for name in KEPT + [os.environ.get(v, "").split(" ")[0] for v in ("CC", "CXX")]:
        path = shutil.which(name) if name else None
        if path:
            found[os.path.basename(name)] = path
    for name in ("cmake", "ctest", "cpack"):
        found[name] = os.path.join(os.path.dirname(os.path.abspath(cmake)), name)
    for name, path in found.items():
        os.symlink(path, os.path.join(folder, name))
    return folder
