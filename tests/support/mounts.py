"""Mounts a test needs, made in a private mount namespace of the command
that needs them: the machine's own mount table never changes."""

import os
import shlex
import shutil
import subprocess

_PREFIX = []


def private():
    """The command that runs a command in a private mount namespace, or
    None where none can be made (not root, no unshare)."""
    if not _PREFIX:
        unshare = shutil.which("unshare")
        command = [unshare, "--mount", "--propagation", "private"] if unshare else None
        if (
            command
            and os.geteuid() == 0
            and subprocess.run(
                [*command, "true"], capture_output=True, check=False
            ).returncode
            == 0
        ):
            _PREFIX.append(command)
        else:
            _PREFIX.append(None)
    return _PREFIX[0]


def with_mounts(mounts, argv, then="", after=""):
    """argv run in a private namespace after mount(8) with each list of
    arguments in mounts and the shell line then, and followed by the shell
    line after (while the mounts are still there), with argv's status;
    None if no namespace can be made."""
    prefix = private()
    if not prefix:
        return None
    steps = [shlex.join(["mount", *m]) for m in mounts] + ([then] if then else [])
    script = (
        " && ".join(steps) + ' && { "$@"; status=$?; ' + (after + "; " if after else "")
    )
    return [*prefix, "sh", "-c", script + 'exit "$status"; }', "sh", *argv]
