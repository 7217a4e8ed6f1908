#!/usr/bin/env python3
"""Shows what the README says of --enable-native-access on one JDK.

    check_native_access.py JAVA CHECK_JAR LIBRARY_DIR

The kit's JVM check loads the library twice, once without the option and
once with it, under -Xcheck:jni. From JDK 24 on, loading without it must
print the restricted-method warning and loading with it nothing of the VM's
own; before 24, both must print nothing: the option is accepted silently.
"""
import re
import subprocess
import sys

OURS = "jvm-check: "
WARNING = "WARNING: A restricted method in java.lang.System has been called"


def feature(java):
    shown = subprocess.run([java, "-XshowSettings:properties", "-version"], capture_output=True,
                           text=True, check=True).stderr
    return int(re.search(r"java\.version = (?:1\.)?(\d+)", shown).group(1))


def foreign_lines(java, jar, library, options):
    run = subprocess.run([java, "-Xcheck:jni", *options, f"-Djava.library.path={library}",
                          "-cp", jar, "sigtest.kit.JvmCheck", "checks"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         stdin=subprocess.DEVNULL, timeout=60, check=False)
    if run.returncode != 0:
        print(run.stdout)
        raise SystemExit(f"FAILED: the check exited {run.returncode}")
    return [line for line in run.stdout.splitlines() if not line.startswith(OURS)]


def main():
    java, jar, library = sys.argv[1:4]
    version = feature(java)
    without = foreign_lines(java, jar, library, [])
    with_option = foreign_lines(java, jar, library, ["--enable-native-access=ALL-UNNAMED"])
    print(f"JDK {version}: without the option the VM printed {without}")
    print(f"JDK {version}: with it, {with_option}")
    problems = []
    if with_option:
        problems.append("with --enable-native-access the VM printed lines of its own")
    if version >= 24 and WARNING not in without:
        problems.append("from JDK 24 on, loading without the option should warn")
    if version < 24 and without:
        problems.append("before JDK 24, loading without the option should print nothing")
    for problem in problems:
        print(f"FAILED: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
