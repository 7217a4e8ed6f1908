#!/usr/bin/env python3
"""Runs the test kit as a team would on Windows, here under Wine: both
archives unpacked side by side into a fresh folder whose path has a space,
far from the build tree, and `cmd /c run-tests.cmd` there. Runs inside
scripts/with-wine.sh.

    check_kit.py ROOT VERSION EMPTY_DLL_32 EMPTY_DLL_64
    check_kit.py --java-home JDK_HOME ROOT VERSION EMPTY_DLL_32 EMPTY_DLL_64

The kit must pass on the release (every program PASS, the JVM check not run
for want of a Windows java, and so the run incomplete, JUnit XML for each
program with no failure, the closing line counting the programs' cases); it
must count a case that lacks rights as skipped (SIGTEST_AS_STANDARD_USER=1)
and warn of it; it must pass, in short runs, from a parent folder of 210
characters with `!`, `&` and characters outside the code page in it, found
by default through `..\` and named with a trailing backslash; and on
releases whose DLLs are of the wrong bitness, cut short or empty, it must
fail each program, saying why (error 193 and its meaning, the missing
export), in JUnit XML that parses and is this run's, not a good run's left
in the same folder; and a program that writes no XML gets one from the kit.
The e2e cases that count "Error" boxes, or find the tool's windows by title,
must pass beside another program's "Error" dialog, and leave it alone.
On failure the unpacked folders and their results are kept, and named.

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
import time
import xml.etree.ElementTree as ElementTree
import zipfile

SCRIPTS = pathlib.Path(__file__).resolve().parent.parent / "scripts"
WINE = str(SCRIPTS / "wine-run.sh")
# The ARM64 DLL's programs, under arm64 Wine through qemu (its own prefix).
ARM64_WINE = str(SCRIPTS / "with-arm64-wine.sh")
ARM64_PROGRAM = "arm64\\arm64_tests"
PROGRAMS = [f"{bits}\\{name}" for bits in ("win32", "win64") for name in ("e2e_tests", "soak")]
NAMES = [program.replace("\\", "-") for program in PROGRAMS]

def exit_code(label):
    """run-tests.cmd's exit code after its label `label` (:failed, :incomplete)."""
    script = (pathlib.Path(__file__).resolve().parent / "kit" / "run-tests.cmd.in").read_text()
    return int(re.search(rf"^:{label}\n(?:.*\n)*?exit /b (\d+)$", script, re.M).group(1))


FAILED, INCOMPLETE = exit_code("failed"), exit_code("incomplete")


def windows(path):
    return "Z:" + str(path).replace("/", "\\")


def run_kit(kit, release_argument, results, extra_env=None, results_env=True):
    env = {**({"SIGTEST_RESULTS": windows(results)} if results_env else {}), **(extra_env or {})}
    command = [WINE, "cmd", "/c", "run-tests.cmd"] + ([release_argument] if release_argument else [])
    run = subprocess.run(command, cwd=kit, capture_output=True, text=True, errors="replace",
                         env={**os.environ, **env}, timeout=1500, check=False)
    lines = [line.rstrip("\r") for line in run.stdout.splitlines()]
    for line in lines:
        print(f"  | {line}")
    return run.returncode, lines


def parsed(path):
    """The root of the JUnit XML at `path`, or the reason it has none."""
    if not path.is_file():
        return None, f"no JUnit XML {path.name}"
    try:
        return ElementTree.parse(path).getroot(), None
    except ElementTree.ParseError as error:
        return None, f"{path.name} does not parse: {error}"


def junit_problems(path):
    root, problem = parsed(path)
    if root is None:
        return [problem]
    tests = int(root.get("tests", 0))
    failures = int(root.get("failures", 0)) + int(root.get("errors", 0))
    if tests == 0 or failures != 0:
        return [f"{path.name}: {tests} tests, {failures} failures"]
    return []


def junit_failed(path, named=None):
    """Problems unless the JUnit XML at `path` parses and records a failure, naming the
    folder `named` (with its non-ASCII characters) when it is given."""
    root, problem = parsed(path)
    if root is None:
        return [problem]
    if int(root.get("failures", 0)) + int(root.get("errors", 0)) == 0:
        return [f"{path.name} records no failure"]
    messages = " ".join(f.get("message", "") + (f.text or "") for f in root.iter("failure"))
    if named is not None and named.name not in messages:
        return [f"{path.name}'s failures do not name {named.name}"]
    return []


NOT_RUN = 77
MAX_PATH = 260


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
    summary = ((out / "summary").read_text(encoding="utf-8").splitlines() or [""])[0].strip() \
        if (out / "summary").is_file() else ""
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
                            "--untracked-files=all"], capture_output=True, text=True,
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
            success = (f"the kit passes the release with the JVM check in {java_home.name}, "
                       "and fails a broken release")
        else:
            problems += readme_names_the_windows_of_the_programs(kit)
            problems += on_the_release(kit, place)
            problems += without_rights(kit, place, release)
            problems += on_awkward_paths(kit, place, release)
            problems += beside_another_program(kit, place, release)
            problems += on_broken_releases(kit, place, release, empty32, empty64)
            problems += on_windows_on_arm(kit, place, release)
            success = ("the kit passes the release on any path, counts its cases, warns of what "
                       "it skipped, and fails broken releases, naming why, in fresh JUnit XML")
    finally:
        if problems:
            print(f"the kit's folders and results are kept in {place}")
        else:
            shutil.rmtree(place, ignore_errors=True)
    return report(problems, success)


CLOSING = re.compile(r"run-tests: (\d+) cases passed, (\d+) failed, (\d+) skipped, "
                     r"of (\d+) programs run, (\d+) of them failed")


def closing(lines):
    """The closing line's counts: cases passed, failed, skipped, programs run and failed."""
    found = next((CLOSING.fullmatch(l) for l in lines if CLOSING.fullmatch(l)), None)
    return tuple(int(n) for n in found.groups()) if found else None


def summaries(results, names=NAMES):
    """The cases that the programs' own summaries count: (passed, failed, skipped)."""
    totals = [0, 0, 0]
    for name in names:
        path = results / f"{name}.summary"
        found = re.match(r"summary: (\d+) passed, (\d+) failed, (\d+) skipped",
                         path.read_text(encoding="utf-8") if path.is_file() else "")
        for i, n in enumerate(found.groups() if found else (0, 0, 0)):
            totals[i] += int(n)
    return tuple(totals)


WINDOWS_NAMES = {(6, 0): "Vista", (6, 1): "7", (6, 2): "8", (6, 3): "8.1", (10, 0): "10"}


def declared_windows(programs):
    """The (major, minor) OS versions that the programs' headers declare."""
    declared = set()
    for program in programs:
        image = program.read_bytes()
        optional = int.from_bytes(image[0x3C:0x40], "little") + 24
        declared.add((int.from_bytes(image[optional + 40:optional + 42], "little"),
                      int.from_bytes(image[optional + 42:optional + 44], "little")))
    return declared


def readme_names_the_windows_of_the_programs(kit):
    """The kit's README gives as the oldest Windows the one that its x86 and x64 programs'
    headers declare (their OS version), and that of its ARM64 programs for ARM64, and no
    other."""
    oldest = {}
    for label, programs in (("x86 and x64", kit.glob("win*/*.exe")),
                            ("ARM64", kit.glob("arm64/*.exe"))):
        declared = declared_windows(programs)
        if len(declared) != 1 or next(iter(declared)) not in WINDOWS_NAMES:
            return [f"the kit's {label} programs declare Windows {sorted(declared)}"]
        oldest[label] = WINDOWS_NAMES[next(iter(declared))]
    readme = (kit / "README.txt").read_text(encoding="utf-8")
    named = set(re.findall(r"Windows (Vista|7|8\.1|8|10) or later", readme))
    if named != set(oldest.values()) or f"Windows {oldest['ARM64']} or later on ARM64" not in \
            readme.replace("\r\n", " ").replace("\n", " "):
        return [f"the kit's README names Windows {sorted(named)} or later, its programs "
                f"declare {oldest}"]
    return []


def on_the_release(kit, place):
    """The release beside the kit, found by default: every program passes, the JVM check
    alone is not run, and the closing line counts the programs' cases."""
    problems = []
    results = place / "results"
    code, lines = run_kit(kit, None, results)
    if code != INCOMPLETE:
        problems.append(f"the kit exited {code} on the release with no java, not {INCOMPLETE}")
    for program in PROGRAMS:
        line = next((l for l in lines if l.startswith(f"PASS {program}: ")), None)
        if line is None:
            problems.append(f"no PASS line for {program}")
        elif not re.search(r": [1-9]\d* passed, 0 failed, 0 skipped$", line):
            problems.append(f"{program}: {line}")
    if not any(l.startswith("SKIP jvm-check: ") and "not run" in l for l in lines):
        problems.append("the JVM check, with no Windows java here, is not reported as not run")
    passed, failed, skipped = summaries(results)
    if passed <= len(PROGRAMS) or closing(lines) != (passed, failed, skipped, len(PROGRAMS), 0):
        problems.append(f"the closing line {closing(lines)} does not count the "
                        f"{passed} passed cases of {len(PROGRAMS)} programs")
    if "run-tests: WARNING: not run: jvm-check" not in lines:
        problems.append("no warning that the JVM check was not run")
    if not any(l.startswith("run-tests: arm64 is for Windows on ARM, which this Windows is not") for l in lines):
        problems.append("the kit does not say that the ARM64 DLL is for Windows on ARM")
    for name in NAMES:
        problems += junit_problems(results / f"{name}.xml")
    return problems


def run_arm64_kit(kit, results, extra_env=None):
    """The kit's ARM64 programs as run-tests.cmd runs them on Windows on ARM, here under
    arm64 Wine, whose cmd does not say ARM64: SIGTEST_BITNESSES names them."""
    env = {"SIGTEST_RESULTS": windows(results), "SIGTEST_BITNESSES": "arm64", **(extra_env or {})}
    command = [ARM64_WINE, "bash", "-c", '"$SIGTEST_ARM64_WINE" cmd /c "$0" </dev/null',
               windows(kit / "run-tests.cmd")]
    run = subprocess.run(command, capture_output=True, text=True, errors="replace",
                         env={**os.environ, **env}, timeout=600, check=False)
    lines = [line.rstrip("\r") for line in run.stdout.splitlines()]
    for line in lines:
        print(f"  | {line}")
    return run.returncode, lines


def on_windows_on_arm(kit, place, release):
    """The ARM64 DLL's checks pass, counted as cases, in JUnit XML of their own; with the
    DLL cut short, they fail, naming the cause."""
    problems = []
    results = place / "results-arm64"
    code, lines = run_arm64_kit(kit, results)
    line = next((l for l in lines if l.startswith(f"PASS {ARM64_PROGRAM}: ")), None)
    if code != INCOMPLETE or line is None or not re.search(r": [1-9]\d* passed, 0 failed", line):
        problems.append(f"the ARM64 programs under arm64 Wine: exit code {code}, {line!r}")
    problems += junit_problems(results / "arm64-arm64_tests.xml")
    dll = place / release / "arm64" / "SigTestIntegrator.dll"
    whole = dll.read_bytes()
    try:
        dll.write_bytes(whole[:len(whole) // 2])
        code, lines = run_arm64_kit(kit, results)
    finally:
        dll.write_bytes(whole)
    if code != FAILED or not any(l.startswith(f"FAIL {ARM64_PROGRAM}: ") for l in lines):
        problems.append(f"a truncated ARM64 DLL: exit code {code}, no FAIL line")
    problems += [f"a truncated ARM64 DLL: {problem}"
                 for problem in junit_failed(results / "arm64-arm64_tests.xml")]
    summary = results / "arm64-arm64_tests.summary"
    said = summary.read_text(encoding="utf-8", errors="replace") if summary.is_file() else ""
    if "error 193" not in said:
        problems.append(f"a truncated ARM64 DLL's failure does not name error 193: {said!r}")
    return problems


def without_rights(kit, place, release):
    """Without the rights for HKLM and HKCR, the cases that need them are skipped, counted
    so, and the rest pass as with the rights; the kit's closing line warns of them, and its
    exit code is not 0."""
    problems = []
    counts = {}
    for who, env in (("with the rights", {}), ("as a standard user",
                                               {"SIGTEST_AS_STANDARD_USER": "1"})):
        counts[who] = rights_cases(kit, place, release, who, env, problems)
    passed, _, skipped = counts["as a standard user"]
    if skipped == 0 or passed + skipped != counts["with the rights"][0]:
        problems.append(f"as a standard user {passed} passed and {skipped} skipped, "
                        f"against {counts['with the rights'][0]} passed with the rights")

    results = place / "standard user results"
    code, lines = run_kit(kit, None, results, {"SIGTEST_AS_STANDARD_USER": "1",
                                               "GTEST_FILTER": "*ThirtyTwoBitView*",
                                               "SIGTEST_SOAK_ROUNDS": "10"})
    passed, failed, skipped = summaries(results)
    if code != INCOMPLETE or skipped == 0:
        problems.append(f"as a standard user the kit exited {code} with {skipped} cases "
                        f"skipped, not {INCOMPLETE}")
    if closing(lines) != (passed, failed, skipped, len(PROGRAMS), 0):
        problems.append(f"as a standard user the closing line {closing(lines)} does not count "
                        f"{passed} passed and {skipped} skipped cases")
    skip = "  skipped RegistryE2eTest.BothDllsWriteTheThirtyTwoBitView: cannot create the test key"
    if sum(l.startswith(skip) for l in lines) != 2:
        problems.append("the skipped rights case is not named for each bitness")
    if not any(l.startswith("run-tests: WARNING: cases that write under HKEY_LOCAL_MACHINE")
               for l in lines):
        problems.append("no warning that cases were skipped for want of rights")
    return problems


def unpack_copy(place, release, parent):
    """The unpacked kit and release copied under `parent`; returns the kit's folder there."""
    parent.mkdir(parents=True)
    for folder in (release, f"{release}-tests"):
        shutil.copytree(place / folder, parent / folder, ignore=shutil.ignore_patterns("results"))
    return parent / f"{release}-tests"


# A few of each program's cases: the DLL's image and load, the stand-in tool started from the
# kit's folder, and a short soak.
SHORT = {"GTEST_FILTER": "DllImage.*:LibraryLoad.*:ToolControlE2eTest.DialogBasedToolIsClosedAtOnce",
         "SIGTEST_SOAK_ROUNDS": "10"}


def on_awkward_paths(kit, place, release):
    """The kit and the release under a parent with `!`, `&` and characters outside the ANSI
    code page in it, as long as cmd allows (the path of the longest result file one short of
    MAX_PATH; about 190 characters), so that the release's path through `..\\` goes beyond it:
    found by default, and named with a trailing backslash. Then the programs alone, given
    paths beyond MAX_PATH: the DLL's through `..\\`, the results' in a deep folder."""
    problems = []
    longest = max(len(f"\\{kit.name}\\results\\{name}{ending}")
                  for name in NAMES for ending in (".log", ".summary", ".xml"))
    name = "测试 R&D! Prüfung "
    parent = place / (name + "x" * (MAX_PATH - 1 - longest - len(windows(place / name))))
    kit = unpack_copy(place, release, parent)
    where = f"under {parent.name[:18]}... ({len(windows(parent))} characters)"
    for how, argument in (("found beside the kit", None),
                          ("named with a trailing backslash", windows(parent / release) + "\\")):
        results = kit / "results"
        code, lines = run_kit(kit, argument, results, SHORT, results_env=False)
        for program in PROGRAMS:
            if not any(l.startswith(f"PASS {program}: ") for l in lines):
                problems.append(f"{where}, {how}: no PASS line for {program}")
        for name in NAMES:
            problems += [f"{where}, {how}: {p}" for p in junit_problems(results / f"{name}.xml")]
        if code != INCOMPLETE:
            problems.append(f"{where}, {how}: the kit exited {code}")

    deep = parent / ("results " + "y" * 60) / ("z" * 60)
    deep.mkdir(parents=True)
    through = windows(kit) + "\\..\\" + release
    for bits, program, arguments in (
            ("win64", "e2e_tests", ["--gtest_filter=" + SHORT["GTEST_FILTER"],
                                    "--gtest_output=xml:" + windows(deep / "e2e.xml")]),
            ("win32", "soak", ["--junit", windows(deep / "soak.xml"), "10"])):
        run = subprocess.run(
            [WINE, str(kit / bits / f"{program}.exe"), "--dll",
             f"{through}\\{bits}\\SigTestIntegrator.dll",
             "--summary", windows(deep / f"{program}.summary"), *arguments],
            capture_output=True, text=True, errors="replace", timeout=300, check=False)
        xml = deep / ("e2e.xml" if program == "e2e_tests" else "soak.xml")
        found = [f"{bits}\\{program}, its paths beyond MAX_PATH: {p}" for p in
                 junit_problems(xml)]
        if run.returncode != 0 or not (deep / f"{program}.summary").is_file():
            found.append(f"{bits}\\{program}, its paths beyond MAX_PATH: exit {run.returncode}, "
                         f"{run.stdout[-400:]!r}")
        problems += found
    return problems


def beside_another_program(kit, place, release):
    """The e2e cases that count "Error" boxes or look for the stand-in tool's windows by
    title, while another program of the same desktop has a dialog captioned "Error" open (the
    stand-in tool as one): they count and dismiss their own boxes, and find their own tool's
    windows, alone."""
    log = place / "other program.log"
    other = subprocess.Popen(  # wine runs the program in this very process: its id is ours
        ["wine", str(kit / "win64" / "stand_in_tool.exe"), "--log", windows(log), "--dialog",
         "--title", "Error"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL, env=os.environ)
    try:
        for _ in range(100):
            if log.exists() or other.poll() is not None:
                break
            time.sleep(0.1)
        time.sleep(1)  # its dialog up
        run = subprocess.run(
            [WINE, str(kit / "win64" / "e2e_tests.exe"),
             "--dll", windows(place / release / "win64" / "SigTestIntegrator.dll"),
             "--gtest_filter=RegistryE2eTest.NothingIsWritten*:RegistryE2eTest.RefusedWrite*:"
             "SystemCallsE2eTest.*:ToolControlE2eTest.WindowsOfAnotherOwner*:"
             "ToolControlE2eTest.AnotherProgramsWindowsAreNeverAsked:"
             "ToolControlE2eTest.DialogBased*"],
            capture_output=True, text=True, errors="replace", timeout=300, check=False)
        still_up = other.poll() is None
    finally:
        other.kill()
        other.wait()
    problems = []
    if run.returncode != 0:
        failed = [l for l in run.stdout.splitlines() if l.startswith("[  FAILED  ]")]
        problems.append(f"beside another program's \"Error\" dialog, e2e_tests exited "
                        f"{run.returncode}: {failed}")
    if not still_up:
        problems.append("the other program's \"Error\" dialog was dismissed by the e2e tests")
    return problems


def on_broken_releases(kit, place, release, empty32, empty64):
    """Releases whose DLLs cannot serve: every program fails, says why, and leaves JUnit
    XML, UTF-8 under a non-ASCII path, that records it, over a good run's results."""
    problems = []
    good = place / release

    def broken(name, dlls):
        folder = place / name
        shutil.copytree(good, folder)
        for bits, data in dlls.items():
            (folder / bits / "SigTestIntegrator.dll").write_bytes(data)
        return folder

    def dll(bits):
        return (good / bits / "SigTestIntegrator.dll").read_bytes()

    # Each DLL in the other's place, and each cut off short, over the results of a good
    # short run: what is read afterwards must be this run's.
    cases = [
        ("wrong bitness", {"win32": dll("win64"), "win64": dll("win32")},
         ["error 193", "wrong bitness", "this program is"]),
        ("truncated", {bits: dll(bits)[:len(dll(bits)) // 2] for bits in ("win32", "win64")},
         ["error 193", "truncated"]),
    ]
    results = place / "short results"
    code, _ = run_kit(kit, None, results, SHORT)
    if code != INCOMPLETE:
        problems.append(f"the short run exited {code}")
    for what, dlls, named in cases:
        folder = broken(f"Prüfung {what}", dlls)
        code, lines = run_kit(kit, windows(folder), results, SHORT)
        if code != FAILED:
            problems.append(f"{what}: the kit exited {code}, not {FAILED}")
        for program, name in zip(PROGRAMS, NAMES):
            if not any(l.startswith(f"FAIL {program}: ") for l in lines):
                problems.append(f"{what}: {program} is not named as failed")
            log = (results / f"{name}.log").read_text(encoding="utf-8", errors="replace")
            missing = [text for text in named if text not in log]
            if missing:
                problems.append(f"{what}: the output of {program} does not say {missing}")
            problems += [f"{what}: {p}" for p in junit_failed(results / f"{name}.xml", folder)]

    # A soak that cannot start (a bad argument) writes no XML: the kit writes one that
    # records its failure, in place of the last good one.
    code, lines = run_kit(kit, None, results, {**SHORT, "SIGTEST_SOAK_ROUNDS": "10 20"})
    for bits in ("win32", "win64"):
        if not any(l.startswith(f"FAIL {bits}\\soak: ") and "gave no counts" in l
                   for l in lines):
            problems.append(f"a soak that cannot start: {bits}\\soak is not failed for its "
                            "missing counts")
        problems += [f"a soak that cannot start: {p}"
                     for p in junit_failed(results / f"{bits}-soak.xml")]

    # Empty DLLs, which export nothing: the fuller run.
    folder = broken("Prüfung broken", {"win32": pathlib.Path(empty32).read_bytes(),
                                       "win64": pathlib.Path(empty64).read_bytes()})
    results = place / "broken results"
    code, lines = run_kit(kit, "..\\" + folder.name, results)
    if code != FAILED:
        problems.append(f"the kit exited {code} on a broken release")
    for program in PROGRAMS:
        if not any(l.startswith(f"FAIL {program}: ") for l in lines):
            problems.append(f"on a broken release, {program} is not named as failed")
    counts = closing(lines)
    if counts is None or counts[0] != 0 or counts[4] != len(PROGRAMS):
        problems.append(f"on a broken release, the closing line {counts} does not fail "
                        f"all {len(PROGRAMS)} programs")
    for name in NAMES:
        problems += [f"on a broken release: {p}" for p in junit_failed(results / f"{name}.xml",
                                                                          folder)]
        log = (results / f"{name}.log").read_text(encoding="utf-8", errors="replace")
        if "exports no" not in log or "error 127" not in log:
            problems.append(f"on a broken release, {name}'s output does not say which export "
                            "is missing")
    return problems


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
    passed, failed, skipped = summaries(place / "results", NAMES + ["jvm-check"])
    if closing(lines) != (passed, 0, 0, len(PROGRAMS) + 1, 0) or failed + skipped != 0:
        problems.append(f"the closing line {closing(lines)} does not count {passed} cases "
                        f"passed of {len(PROGRAMS) + 1} programs, none failed or skipped")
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
