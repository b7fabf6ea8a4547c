"""What ctest's JUnit file says of each test."""

import re
from xml.etree import ElementTree


def results(path):
    """{test: (passed, failed or skipped, its output)} from ctest's JUnit
    file. A test that passed but skipped a part of itself counts as
    skipped: its output says SKIPPED."""
    found = {}
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        out = case.findtext("system-out") or ""
        if case.find("failure") is not None or case.get("status") == "fail":
            status = "failed"
        elif case.find("skipped") is not None or case.get("status") in (
            "notrun",
            "disabled",
        ):
            status = "skipped"
        elif re.search(r"^SKIPPED: ", out, re.M):
            status = "skipped"
        else:
            status = "passed"
        found[case.get("name")] = (status, out)
    return found


def skips(path):
    """[(test, why)] of every test that did not run whole: each of its
    SKIPPED lines, or that it did not run."""
    found = []
    for name, (status, out) in sorted(results(path).items()):
        lines = [line for line in out.splitlines() if line.startswith("SKIPPED: ")]
        if status == "skipped":
            found += [(name, line) for line in lines] or [(name, "did not run")]
    return found
