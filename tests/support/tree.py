"""The project's sources, and presets, as a test that builds a copy of the
tree needs them."""

import json
import os
import shutil
import subprocess
import sys


def sources(root):
    """The files git tracks or would track (or, outside a checkout, all but
    build output)."""
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others",
                              "--exclude-standard"], capture_output=True, check=True).stdout
        files = [f for f in out.decode().split("\0") if f and os.path.isfile(os.path.join(root, f))]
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
    return sorted(os.path.relpath(os.path.join(top, n), root)
                  for top, _, names in os.walk(root) for n in names)


def copy_sources(root, dest):
    for rel in sources(root):
        target = os.path.join(dest, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(root, rel), target)


def snapshot(root, dest, env):
    """A one-commit repository of the tree as it is now, changes included,
    dated as the last commit (the release command builds a commit)."""
    copy_sources(root, dest)
    try:
        when = subprocess.run(["git", "-C", root, "log", "-1", "--format=%ct"],
                              capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        when = ""
    date = f"@{when or 1798000000} +0000"
    env = dict(env, GIT_AUTHOR_DATE=date, GIT_COMMITTER_DATE=date,
               GIT_AUTHOR_NAME="hello", GIT_COMMITTER_NAME="hello",
               GIT_AUTHOR_EMAIL="hello@example.org", GIT_COMMITTER_EMAIL="hello@example.org")
    for argv in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "snapshot"]):
        subprocess.run(["git", "-C", dest, *argv], env=env, check=True, capture_output=True)


def missing_toolchain(cmake, src, preset, scratch, env):
    """Why this preset cannot be configured here (as its toolchain file
    wrote it down), or None."""
    build = os.path.join(scratch, preset)
    proc = subprocess.run([cmake, "--preset", preset, "-B", build],
                          cwd=src, env=env, capture_output=True, text=True, check=False)
    if proc.returncode == 0:
        return None
    note = os.path.join(build, "missing-toolchain.txt")
    if os.path.exists(note):
        with open(note, encoding="utf-8") as f:
            return f.read().strip()
    raise RuntimeError(f"{preset}: configure fails: {(proc.stdout + proc.stderr).strip()[-600:]}")


def _presets_of(root, kind):
    """CMakePresets.json's presets of one kind, by name, in file order."""
    with open(os.path.join(root, "CMakePresets.json"), encoding="utf-8") as f:
        return {p["name"]: p for p in json.load(f).get(kind, [])}


def _parents(entry):
    """What a preset inherits: one name or a list of them."""
    parents = entry.get("inherits", [])
    return [parents] if isinstance(parents, str) else parents


def preset(root, name, kind="configurePresets"):
    """A preset with what it inherits filled in: an earlier parent wins, as
    in CMake."""
    found = _presets_of(root, kind)

    def resolve(entry):
        merged = {}
        for parent in reversed(_parents(entry)):
            base = resolve(found[parent])
            merged.update({k: v for k, v in base.items() if k != "cacheVariables"})
            merged["cacheVariables"] = {**merged.get("cacheVariables", {}),
                                        **base.get("cacheVariables", {})}
        merged.update({k: v for k, v in entry.items() if k != "cacheVariables"})
        merged["cacheVariables"] = {**merged.get("cacheVariables", {}),
                                    **entry.get("cacheVariables", {})}
        return merged

    return resolve(found[name])


def presets(root, kind="configurePresets", unless=None):
    """Names of the presets of one kind that a user can pick, in file order;
    unless, a cache variable, leaves out the presets that set it (or
    inherit it)."""
    names = [n for n, p in _presets_of(root, kind).items() if not p.get("hidden")]
    return [n for n in names
            if unless is None or unless not in preset(root, n, kind).get("cacheVariables", {})]


def shipped(root):
    """The configure presets whose packages a release ships: those marked
    HELLO_SHIPPED, by the hidden preset "shipped" or themselves."""
    return [n for n in presets(root)
            if str(preset(root, n).get("cacheVariables", {}).get("HELLO_SHIPPED", "OFF")).upper()
            in ("ON", "TRUE", "1", "YES")]


def inheriting(root, parent, kind="configurePresets"):
    """The presets a user can pick that inherit parent, directly or not."""
    found = _presets_of(root, kind)

    def ancestors(name):
        parents = _parents(found[name])
        return set(parents).union(*(ancestors(p) for p in parents))

    return [n for n in presets(root, kind) if parent in ancestors(n)]


def description(build):
    """What configure wrote down about a build folder (cmake/description.cmake)."""
    with open(os.path.join(build, "hello-build.json"), encoding="utf-8") as f:
        return json.load(f)


def build_dir(root, name):
    """The folder a configure preset builds in, as its binaryDir says."""
    return (preset(root, name)["binaryDir"].replace("${sourceDir}", root)
            .replace("${presetName}", name))


def cmake_free_env(*drop):
    """This environment without the CMAKE_ variables (and any named) that
    would steer the nested CMake of a build made by a test."""
    return {k: v for k, v in os.environ.items()
            if not k.startswith("CMAKE_") and k not in drop}


# What a reduced PATH offers: what a fresh machine has. Everything else,
# strace, valgrind, wine, MinGW, qemu, clang-format, clang-tidy, lintian,
# mandoc, man and dpkg-shlibdeps among them, is missing.
KEPT = """
    cmake ctest cpack ninja git
    g++ gcc c++ cc cpp as ld ld.bfd ar ranlib nm objcopy objdump readelf strip
    sh bash env cat cp mv rm mkdir rmdir ls ln chmod touch sed grep tr head tail sort
    uniq wc cut uname id date dirname basename readlink realpath find xargs tar gzip
    dpkg dpkg-deb test true false expr printf echo sleep mktemp tee diff cmp
    sha256sum setsid stat dpkg-query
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


def lacks_rpm(build):
    """Whether a build would package an RPM but cannot: configure found no
    rpmbuild."""
    found = description(build)
    return bool(found["rpm_arch"]) and "RPM" not in found["generators"]


if __name__ == "__main__":
    # For the shell: "tree.py shipped" prints the presets a release ships;
    # "tree.py lacks-rpm BUILD" succeeds if that build cannot make its RPM.
    if sys.argv[1:] == ["shipped"]:
        print("\n".join(shipped(os.path.dirname(os.path.dirname(os.path.dirname(
            os.path.abspath(__file__)))))))
    elif sys.argv[1:2] == ["lacks-rpm"] and len(sys.argv) == 3:
        sys.exit(0 if lacks_rpm(sys.argv[2]) else 1)
    else:
        sys.exit("usage: tree.py shipped | tree.py lacks-rpm BUILD")
