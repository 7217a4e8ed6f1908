#!/usr/bin/env python3
"""Shows what the README says of --enable-native-access on one JDK.

    check_native_access.py [--launcher WORD]... [--vm-option OPTION]...
                           JAVA CHECK_JAR LIBRARY_DIR

The --launcher words, in order, are a command that runs java
(scripts/wine-run.sh --prefix PREFIX, for a Windows JVM under Wine); each
--vm-option is passed to every JVM started.

The kit's JVM check loads the library twice, once without the option and
once with it, under -Xcheck:jni. From JDK 24 on, loading without it must
print the restricted-method warning and loading with it nothing of the VM's
own; from 17 to 23, both must print nothing: the option is accepted
silently; before 17, the JVM does not know the option and refuses to start.
"""
import re
import subprocess
import sys

OURS = "jvm-check: "
WARNING = "WARNING: A restricted method in java.lang.System has been called"
UNKNOWN = "Unrecognized option: --enable-native-access"


LAUNCHER = []
VM_OPTIONS = []


def feature(java):
    shown = subprocess.run([*LAUNCHER, java, *VM_OPTIONS, "-XshowSettings:properties", "-version"],
                           capture_output=True, text=True, check=True)
    shown = shown.stderr + shown.stdout
    return int(re.search(r"java\.version = (?:1\.)?(\d+)", shown).group(1))


def foreign_lines(java, jar, library, options, refused=False):
    run = subprocess.run([*LAUNCHER, java, "-Xcheck:jni", *VM_OPTIONS, *options,
                          f"-Djava.library.path={library}",
                          "-cp", jar, "sigtest.kit.JvmCheck", "checks"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         stdin=subprocess.DEVNULL, timeout=120, check=False)
    if refused:
        if run.returncode == 0 or UNKNOWN not in run.stdout:
            print(run.stdout)
            raise SystemExit(f"FAILED: the JVM started with {options} (exit {run.returncode})")
        return []
    if run.returncode != 0:
        print(run.stdout)
        raise SystemExit(f"FAILED: the check exited {run.returncode}")
    return [line for line in run.stdout.splitlines() if not line.startswith(OURS)]


def main():
    arguments = sys.argv[1:]
    while arguments and arguments[0] in ("--launcher", "--vm-option"):
        (LAUNCHER if arguments[0] == "--launcher" else VM_OPTIONS).append(arguments[1])
        arguments = arguments[2:]
    java, jar, library = arguments[:3]
    version = feature(java)
    without = foreign_lines(java, jar, library, [])
    with_option = foreign_lines(java, jar, library, ["--enable-native-access=ALL-UNNAMED"],
                                refused=version < 17)
    print(f"JDK {version}: without the option the VM printed {without}")
    if version < 17:
        print(f"JDK {version}: with it, the JVM refused to start, not knowing the option")
    else:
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
