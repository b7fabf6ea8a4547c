"""What configure wrote down about a build folder, hello-build.json
(cmake/description.cmake): the one way facts leave CMake for scripts.

As a command: build.py FIELD BUILD prints one field; build.py lacks-rpm
BUILD succeeds if that build would make an RPM but cannot."""

import json
import os
import sys


def description(build):
    with open(os.path.join(build, "hello-build.json"), encoding="utf-8") as f:
        return json.load(f)


def lacks_rpm(build):
    """Whether configure found no rpmbuild for a build that makes an RPM."""
    found = description(build)
    return bool(found["rpm_arch"]) and "RPM" not in found["generators"]


if __name__ == "__main__":
    if sys.argv[1:2] == ["lacks-rpm"] and len(sys.argv) == 3:
        sys.exit(0 if lacks_rpm(sys.argv[2]) else 1)
    if len(sys.argv) == 3:
        print(description(sys.argv[2])[sys.argv[1]])
    else:
        sys.exit("usage: build.py FIELD BUILD | build.py lacks-rpm BUILD")
