#!/usr/bin/env python3
"""Runs the test kit as a team would on Windows, here under Wine: both
archives unpacked side by side into a fresh folder whose path has a space,
far from the build tree, and `cmd /c run-tests.cmd` there. Runs inside
scripts/with-wine.sh.

    check_kit.py ROOT VERSION EMPTY_DLL_32 EMPTY_DLL_64
    check_kit.py --java-home JDK_HOME ROOT VERSION EMPTY_DLL_32 EMPTY_DLL_64

The kit must pass on the release (every program PASS, the JVM check not run
for want of a Windows java, JUnit XML for each program with no failure); it
must count a case that lacks rights as skipped (SIGTEST_AS_STANDARD_USER=1);
and on a release whose DLLs are empty ones it must exit non-zero and name
each program that failed.

With --java-home, the kit runs once more, with that Windows JVM (one that
scripts/get-windows-jdks.sh unpacked) on JAVA_HOME and the other programs
shortened (SIGTEST_SOAK_ROUNDS, GTEST_FILTER): every program, the JVM check
among them, must pass, in the JVM and os.arch the check names; and on the
broken release the JVM check must fail too. Without that JVM, the run
is reported as not run (exit code 77).
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
import zipfile

WINE = str(pathlib.Path(__file__).resolve().parent.parent / "scripts" / "wine-run.sh")
PROGRAMS = [f"{bits}\\{name}" for bits in ("win32", "win64") for name in ("e2e_tests", "soak")]


def windows(path):
    return "Z:" + str(path).replace("/", "\\")


def run_kit(kit, release_argument, results, extra_env=None):
    env = {"SIGTEST_RESULTS": windows(results), **(extra_env or {})}
    command = [WINE, "cmd", "/c", "run-tests.cmd"] + ([release_argument] if release_argument else [])
    run = subprocess.run(command, cwd=kit, capture_output=True, text=True, errors="replace",
                         env={**os.environ, **env}, timeout=1500, check=False)
    lines = [line.rstrip("\r") for line in run.stdout.splitlines()]
    for line in lines:
        print(f"  | {line}")
    return run.returncode, lines


def junit_problems(path):
    if not path.is_file():
        return [f"no JUnit XML {path.name}"]
    root = ElementTree.parse(path).getroot()
    tests = int(root.get("tests", 0))
    failures = int(root.get("failures", 0)) + int(root.get("errors", 0))
    if tests == 0 or failures != 0:
        return [f"{path.name}: {tests} tests, {failures} failures"]
    return []


NOT_RUN = 77


def rights_cases(kit, place, release, who, env, problems):
    """Runs the 32-bit e2e cases that write under every root and in both
    registry views, `who` being how; returns (passed, failed, skipped) from
    the program's summary, and checks it against its JUnit XML."""
    out = place / who
    out.mkdir()
    run = subprocess.run(
        [WINE, str(kit / "win32" / "e2e_tests.exe"),
         "--dll", windows(place / release / "win32" / "SigTestIntegrator.dll"),
         "--gtest_filter=*ValuesRoundTrip*:*ThirtyTwoBitView*:*SixtyFourBitView*",
         "--summary", windows(out / "summary"),
         "--gtest_output=xml:" + windows(out / "junit.xml")],
        capture_output=True, text=True, errors="replace", timeout=300, check=False,
        env={**os.environ, **env})
    summary = (out / "summary").read_text().strip() if (out / "summary").is_file() else ""
    print(f"{who}: exit {run.returncode}, {summary}")
    found = re.fullmatch(r"summary: (\d+) passed, (\d+) failed, (\d+) skipped", summary)
    if run.returncode != 0 or found is None or found.group(2) != "0":
        problems.append(f"{who}: exit {run.returncode}, {summary!r}")
        return (0, 0, 0)
    passed, failed, skipped = (int(n) for n in found.groups())
    in_xml = 0
    if (out / "junit.xml").is_file():
        in_xml = len(ElementTree.parse(out / "junit.xml").getroot().findall(".//skipped"))
    if in_xml != skipped:
        problems.append(f"{who}: the JUnit XML has {in_xml} skipped cases, the summary {skipped}")
    return (passed, failed, skipped)


def main():
    arguments = sys.argv[1:]
    java_home = None
    if arguments[0] == "--java-home":
        java_home = pathlib.Path(arguments[1])
        arguments = arguments[2:]
        if not (java_home / ".sigtest-ready").is_file():
            reason = java_home.with_name(java_home.name + ".unavailable")
            print(f"no Windows {java_home.name}: "
                  f"{reason.read_text().strip() if reason.is_file() else 'not fetched'}: not run")
            return NOT_RUN
    root, version, empty32, empty64 = arguments[:4]
    root = pathlib.Path(root)
    dirty = subprocess.run(["git", "-C", str(root), "status", "--porcelain",
                            "--untracked-files=no"], capture_output=True, text=True,
                           check=True).stdout.strip()
    release = f"SigTestIntegrator-{version}{'-dirty' if dirty else ''}"
    archives = [root / "dist" / f"{release}-windows.zip",
                root / "dist" / f"{release}-windows-tests.zip"]
    for archive in archives:
        if not archive.is_file():
            print(f"FAILED: {archive} is missing: run `make dist` first")
            return 1

    problems = []
    place = pathlib.Path(tempfile.mkdtemp(prefix="sigtest kit "))
    try:
        for archive in archives:
            with zipfile.ZipFile(archive) as z:
                z.extractall(place)
        kit = place / f"{release}-tests"
        print(f"kit unpacked in {place}")
        if java_home is not None:
            problems += with_java(kit, release, place, java_home, empty32, empty64)
            return report(problems, f"the kit passes the release with the JVM check in "
                                    f"{java_home.name}, and fails a broken release")

        # The release beside the kit, found by default.
        code, lines = run_kit(kit, None, place / "results")
        if code != 0:
            problems.append(f"the kit exited {code} on the release")
        for program in PROGRAMS:
            line = next((l for l in lines if l.startswith(f"PASS {program}: ")), None)
            if line is None:
                problems.append(f"no PASS line for {program}")
            elif not re.search(r"summary: [1-9]\d* passed, 0 failed, 0 skipped", line):
                problems.append(f"{program}: {line}")
        if not any(l.startswith("SKIP jvm-check: ") and "not run" in l for l in lines):
            problems.append("the JVM check, with no Windows java here, is not reported as not run")
        # Every program passes; the JVM check alone is not run.
        closing = f"run-tests: {len(PROGRAMS)} passed, 0 failed, 1 skipped"
        if closing not in lines:
            problems.append(f"no closing line {closing!r}")
        for name in ("win32-e2e_tests", "win64-e2e_tests", "win32-soak", "win64-soak"):
            problems += junit_problems(place / "results" / f"{name}.xml")

        # Without the rights for HKLM and HKCR: the cases that need them are
        # skipped, and counted so, and the rest pass as with the rights.
        counts = {}
        for who, env in (("with the rights", {}), ("as a standard user",
                                                   {"SIGTEST_AS_STANDARD_USER": "1"})):
            counts[who] = rights_cases(kit, place, release, who, env, problems)
        passed, _, skipped = counts["as a standard user"]
        if skipped == 0 or passed + skipped != counts["with the rights"][0]:
            problems.append(f"as a standard user {passed} passed and {skipped} skipped, "
                            f"against {counts['with the rights'][0]} passed with the rights")

        # A broken release: its DLLs replaced by empty ones.
        broken = place / "broken-release"
        shutil.copytree(place / release, broken)
        shutil.copy(empty32, broken / "win32" / "SigTestIntegrator.dll")
        shutil.copy(empty64, broken / "win64" / "SigTestIntegrator.dll")
        code, lines = run_kit(kit, "..\\broken-release", place / "broken results")
        if code == 0:
            problems.append("the kit exited 0 on a broken release")
        for program in PROGRAMS:
            if not any(l.startswith(f"FAIL {program}: ") for l in lines):
                problems.append(f"on a broken release, {program} is not named as failed")
        if f"run-tests: 0 passed, {len(PROGRAMS)} failed, 1 skipped" not in lines:
            problems.append(f"on a broken release, no closing line with {len(PROGRAMS)} failed")
    finally:
        shutil.rmtree(place, ignore_errors=True)

    return report(problems, "the kit passes the release, skips what needs rights, and fails a "
                            "broken release")


def report(problems, success):
    for problem in problems:
        print(f"FAILED: {problem}")
    if not problems:
        print(success)
    return 1 if problems else 0


def with_java(kit, release, place, java_home, empty32, empty64):
    """The kit with a Windows JVM on JAVA_HOME: everything passes, the JVM check in that JVM."""
    problems = []
    # The other programs ran in full in the run without a JVM: here, briefly.
    java = {"JAVA_HOME": windows(java_home), "SIGTEST_SOAK_ROUNDS": "100",
            "GTEST_FILTER": "DllImage.*"}
    code, lines = run_kit(kit, None, place / "results", java)
    if code != 0:
        problems.append(f"the kit exited {code} on the release")
    for program in PROGRAMS + ["jvm-check"]:
        if not any(l.startswith(f"PASS {program}: ") for l in lines):
            problems.append(f"no PASS line for {program}")
    feature = java_home.name.removeprefix("jdk")
    check = next((l for l in lines if l.startswith("PASS jvm-check: ")), "")
    if not re.search(rf"java {feature}[.+\d]* .*amd64", check):
        problems.append(f"the JVM check does not name java {feature} on amd64: {check!r}")
    closing = f"run-tests: {len(PROGRAMS) + 1} passed, 0 failed, 0 skipped"
    if closing not in lines:
        problems.append(f"no closing line {closing!r}")
    problems += junit_problems(place / "results" / "jvm-check.xml")

    broken = place / "broken-release"
    shutil.copytree(place / release, broken)
    shutil.copy(empty32, broken / "win32" / "SigTestIntegrator.dll")
    shutil.copy(empty64, broken / "win64" / "SigTestIntegrator.dll")
    code, lines = run_kit(kit, "..\\broken-release", place / "broken results", java)
    if code == 0:
        problems.append("the kit exited 0 on a broken release")
    if not any(l.startswith("FAIL jvm-check: ") for l in lines):
        problems.append("on a broken release, the JVM check is not named as failed")
    return problems


if __name__ == "__main__":
    sys.exit(main())
