#!/usr/bin/env python3
"""Runs the benchmark of calls from a Windows JVM (sigtest.jvmtest.JavaCallBench).

    run_jvm_bench.py COMMAND...

COMMAND starts the JVM with the benchmark's main class last; this adds its
counts: in full (11 rounds of 1,000 calls) when SIGTEST_JVM_BENCH=full is in
the environment, as `make bench` runs it, else one round of 10, to show that
it still works. It fails on a non-zero exit, on any line that the VM prints
of its own, or when a method's figure is missing; it judges no time.
"""
import os
import subprocess
import sys

OURS = "jvm-bench: "
CALLS = ("writeRegistry, number", "writeRegistry, null value name", "IsRunning, tool closed", "IsRunning, tool open",
         "ExitSigtest, tool closing at once")


def main() -> int:
    full = os.environ.get("SIGTEST_JVM_BENCH") == "full"
    counts = ["11", "1000"] if full else ["1", "10"]
    run = subprocess.run(sys.argv[1:] + counts, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         stdin=subprocess.DEVNULL, timeout=540, check=False)
    lines = run.stdout.decode("utf-8", "replace").splitlines()
    for line in lines:
        print(line.removeprefix(OURS))
    problems = []
    foreign = [line for line in lines if not line.startswith(OURS)]
    if foreign:
        problems.append(f"the VM printed {len(foreign)} line(s) of its own, the first: {foreign[0]!r}")
    if run.returncode != 0:
        problems.append(f"exit code {run.returncode}")
    for call in CALLS:
        if not any(line.startswith(f"{OURS}  {call} ") for line in lines):
            problems.append(f"no figure for {call}")
    for problem in problems:
        print(f"FAILED: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
