#!/usr/bin/env python3
"""Runs one test of a Windows JVM, or reports it as not run when that JVM is
not there.

    run_windows_jvm.py JDK_HOME COMMAND...

JDK_HOME is a runtime that scripts/get-windows-jdks.sh unpacked
(build/windows-jdks/jdk<feature>). The word JAVA in COMMAND stands for its
bin/java.exe. Without it, the reason the script wrote beside it
(jdk<feature>.unavailable) is printed and the exit code is 77, which ctest
reports as not run; else COMMAND's exit code is this one's.
"""
import pathlib
import subprocess
import sys

NOT_RUN = 77


def main() -> int:
    arguments = sys.argv[1:]
    home = pathlib.Path(arguments[0])
    java = home / "bin" / "java.exe"
    if not (home / ".sigtest-ready").is_file() or not java.is_file():
        reason_file = home.with_name(home.name + ".unavailable")
        reason = reason_file.read_text().strip() if reason_file.is_file() else \
            f"{home} is missing: run scripts/get-windows-jdks.sh (make does)"
        print(f"no Windows {home.name}: {reason}: not run")
        return NOT_RUN
    command = [str(java) if word == "JAVA" else word for word in arguments[1:]]
    return subprocess.run(command, stdin=subprocess.DEVNULL, check=False).returncode


if __name__ == "__main__":
    sys.exit(main())
