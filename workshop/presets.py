"""The presets, as CMake itself reads CMakePresets.json: which there are
(cmake --list-presets) and what each sets with its inheritance
filled in (cmake --preset NAME -N). Each configure preset builds into
build/<preset>/."""

import os
import re
import subprocess

TRUE = ("ON", "TRUE", "1", "YES", "Y")


def names(root, kind="configure"):
    """The presets of one kind a user can pick (configure, build, test,
    workflow), in CMakePresets.json's order."""
    out = subprocess.run(
        ["cmake", f"--list-presets={kind}"],
        cwd=root,
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    return re.findall(r'^\s+"([^"]+)"', out, re.M)


def settings(root, name):
    """{variable: value} of the cache variables a configure preset sets."""
    out = subprocess.run(
        ["cmake", "--preset", name, "-N"],
        cwd=root,
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    return dict(re.findall(r'^\s+([A-Za-z_][A-Za-z0-9_]*)(?::\w+)?="(.*)"$', out, re.M))


def shipped(root):
    """The configure presets whose packages a release ships: HELLO_SHIPPED."""
    return [
        n
        for n in names(root)
        if settings(root, n).get("HELLO_SHIPPED", "").upper() in TRUE
    ]


def build_dir(root, name):
    return os.path.join(root, "build", name)
