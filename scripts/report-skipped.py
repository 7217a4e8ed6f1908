#!/usr/bin/env python3
"""Names every test that ctest did not run, with its reason, from the JUnit
files that `ctest --output-junit` wrote; under CI (CI set in the
environment) any such test fails the run, so that a test that cannot run
there is seen, not counted as passed.

    report-skipped.py JUNIT.xml [JUNIT.xml ...]
"""
import os
import pathlib
import sys
import xml.etree.ElementTree as ElementTree


def skipped(path):
    """(name, reason) of each test that the file shows as not run."""
    found = []
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        mark = case.find("skipped")
        if mark is None and case.get("status") not in ("notrun", "disabled"):
            continue
        output = (case.findtext("system-out") or "").strip().splitlines()
        reason = (mark.get("message") if mark is not None else None) or ""
        # The test's own last line says why (a JDK the machine lacks, say).
        reason = output[-1].strip() if output else reason or "no reason given"
        found.append((case.get("name"), reason))
    return found


def main(paths):
    tests = [test for path in paths if pathlib.Path(path).is_file() for test in skipped(path)]
    if not tests:
        print("Every test ran.")
        return 0
    print(f"{len(tests)} test(s) did not run:")
    for name, reason in tests:
        print(f"  {name}: {reason}")
    if os.environ.get("CI"):
        print("CI is set: a test that did not run fails the run.")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
