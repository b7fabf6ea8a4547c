#!/usr/bin/env python3
"""tests/skipped.py JUNIT: names each test of ctest's last run (its JUnit
file) that did not run whole, and why, so that a run's last lines say
what it could not check here. CTest shows no output of a test that
passes, and a test that skipped a part of itself passes."""

import os
import sys

from support import junit


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: tests/skipped.py JUNIT")
    if not os.path.exists(sys.argv[1]):
        print(f"No test results in {sys.argv[1]}: run the tests first.")
        return 0
    found = junit.skips(sys.argv[1])
    if not found:
        print("Every test ran whole: nothing was skipped.")
        return 0
    print("Not run here, in whole or in part (BUILDING.md lists the tools):")
    for name, why in found:
        print(f"  {name}: {why}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
