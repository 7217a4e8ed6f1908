#!/usr/bin/env python3
"""Runs one JVM test and fails on any line that the VM prints of its own.

    run_jvm_test.py [--env NAME=VALUE...] JAVA [JVM_OPTION...] MAIN_CLASS [GROUP...]

--env sets a variable for the JVM alone (a preloaded library, say), not for
this runner.

The test program starts each of its lines with "jvm-test: ". Any other line
on standard output or standard error (a -Xcheck:jni warning, a fatal error,
a crash report) fails the run, as does a non-zero exit code or a run that
never reached the test program's closing line.
"""
import os
import re
import subprocess
import sys

OURS = "jvm-test: "
CLOSING = re.compile(r"^jvm-test: (\d+) passed, (\d+) failed$")


def main() -> int:
    command = sys.argv[1:]
    environment = dict(os.environ)
    while command and command[0] == "--env":
        name, _, value = command[1].partition("=")
        environment[name] = value
        command = command[2:]
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         stdin=subprocess.DEVNULL, env=environment, timeout=240, check=False)
    lines = run.stdout.decode("utf-8", "replace").splitlines()
    foreign = [line for line in lines if not line.startswith(OURS)]
    closing = [line for line in lines if CLOSING.match(line)]
    for line in lines:
        print(line)
    problems = []
    if foreign:
        problems.append(f"the VM printed {len(foreign)} line(s) of its own, the first: {foreign[0]!r}")
    if run.returncode != 0:
        problems.append(f"exit code {run.returncode}")
    if not closing:
        problems.append("no closing line: the test program did not run to its end")
    for problem in problems:
        print(f"FAILED: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
