"""What configure wrote down about a build folder, hello-build.json
(cmake/description.cmake): the one way facts leave CMake for scripts.

As a command: build.py FIELD BUILD prints one field."""

import json
import os
import re
import sys


def description(build):
    with open(os.path.join(build, "hello-build.json"), encoding="utf-8") as f:
        return json.load(f)


def notices(build):
    """What packaging/notices.py decided of the build's program."""
    with open(os.path.join(build, "notices.json"), encoding="utf-8") as f:
        return json.load(f)


def debian_version(version):
    """A Debian version's upstream part, no epoch and no revision: a
    library's own version, as its notices, provides and CPE name it."""
    return re.sub(r"-[^-]*$", "", re.sub(r"^\d+:", "", version))


if __name__ == "__main__":
    if len(sys.argv) == 3:
        print(description(sys.argv[2])[sys.argv[1]])
    else:
        sys.exit("usage: build.py FIELD BUILD")
