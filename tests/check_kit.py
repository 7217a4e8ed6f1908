#!/usr/bin/env python3
"""Runs the test kit as a team would on Windows, here under Wine: both
archives unpacked side by side into a fresh folder whose path has a space,
far from the build tree, and `cmd /c run-tests.cmd` there, which starts the
kit's runner. Runs inside scripts/with-wine.sh.

    check_kit.py [--check NAME] ROOT VERSION EMPTY_DLL_32 EMPTY_DLL_64
    check_kit.py --java-home JDK_HOME ROOT VERSION EMPTY_DLL_32 EMPTY_DLL_64
    check_kit.py --list

--check runs one of the checks that --list names (each is a ctest entry of
the release build, in a Wine prefix of its own, so that they run side by
side); without it, all of them, one after the other.

The kit must pass on the release (every program PASS, the JVM check not run
for want of a Windows java, and so the run incomplete; one summary and one
JUnit XML for the run, in a run folder of its own, that name each DLL's
SHA-256, version and path and the kit's commit, with no failure and the
closing line counting the programs' cases); it must count a case that lacks
rights as skipped (SIGTEST_AS_STANDARD_USER=1) and warn of it; a filter,
GoogleTest's shard variables, a bitness subset or fewer soak rounds still
run but end incomplete, saying what was left out; it must refuse, before it
tests anything, a DLL or a program that its SHA256SUMS does not match, a
program that is missing, and a results folder that cannot be made or
written, naming why; an interrupted rerun leaves no earlier pass and no
process behind; it must pass, in short runs, from a parent folder of 210
characters with `!`, `&` and characters outside the code page in it, found
by default through `..\\` and named with a trailing backslash, and with the
release and the results beyond MAX_PATH, writing nothing outside the results
folder; a 32-bit cmd must not keep it from the 64-bit tests; and on releases
whose DLLs are of the wrong bitness, cut short, empty or crash, it must fail
each program, saying why (error 193 and its meaning, the missing export, the
crash or the time limit), in JUnit XML that parses and is this run's. The
ARM64 programs run under arm64 Wine, whose cmd says x86: the runner must see
ARM64, give one case a row, and fail every row on the wrong DLL. The e2e
cases that count "Error" boxes, or find the tool's windows by title, must
pass beside another program's "Error" dialog, and leave it alone. On
failure the unpacked folders and their results are kept, and named.

With --java-home, the kit runs once more, with that Windows JVM (one that
scripts/get-windows-jdks.sh unpacked) on JAVA_HOME: the whole run must pass
(exit code 0, PASSED), the JVM check in the JVM and os.arch it names; the
same with the other programs shortened must end incomplete for that alone;
and on the broken release the JVM check must fail too. Without that JVM,
the run is reported as not run (exit code 77).
"""
import concurrent.futures
import hashlib
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree
import zipfile

import built_constants

ROOT = pathlib.Path(__file__).resolve().parent.parent
SCRIPTS = ROOT / "scripts"
WINE = str(SCRIPTS / "wine-run.sh")
# The ARM64 DLL's programs, under arm64 Wine through qemu (its own prefix).
ARM64_WINE = str(SCRIPTS / "with-arm64-wine.sh")
ARM64_PROGRAM = "arm64\\arm64_tests"
PROGRAMS = [f"{bits}\\{name}" for bits in ("win32", "win64") for name in ("e2e_tests", "soak")]
NAMES = [program.replace("\\", "-") for program in PROGRAMS]
DLL = "SigTestIntegrator.dll"
# A 32-bit cmd, as a 32-bit program's shell gives on 64-bit Windows: it says x86.
CMD32 = "C:\\windows\\syswow64\\cmd.exe"


def exit_codes():
    """The runner's exit codes kExitPassed, kExitFailed, kExitRefused and kExitIncomplete, as
    tests/kit/runner/exit_codes.h defines them."""
    kit = built_constants.of("sigtest::kit")
    return tuple(kit[f"kExit{name}"] for name in ("Passed", "Failed", "Refused", "Incomplete"))


# The runner's exit codes, which main() reads first (--list needs no build).
PASSED = FAILED = REFUSED = INCOMPLETE = None
NOT_RUN = 77


def skip_code(name):
    """The skip code `name` of tests/support/skip_codes.h, from the file that the win32 build
    writes from it (tests/support/write_tables.cpp)."""
    tables = ROOT / "build" / "win32" / "tests" / "test_tables.json"
    return json.loads(tables.read_text())["skip_codes"][name]


MAX_PATH = 260


def windows(path):
    return "Z:" + str(path).replace("/", "\\")


def linux(path):
    return pathlib.Path(path.removeprefix("Z:").replace("\\", "/"))


class Run:
    """What a run of the kit gave: its exit code, its lines, and the folder
    of its results that it named last (its published run folder)."""

    def __init__(self, code, lines):
        self.code, self.lines = code, lines
        named = [l for l in lines if l.startswith('run-tests: results in "')]
        self.folder = linux(named[-1].split('"')[1]) if named else None

    def has(self, start, containing=""):
        return any(l.startswith(start) and containing in l for l in self.lines)

    def junit(self):
        """The run's JUnit XML, parsed, or the reason there is none."""
        return parsed(self.folder / "junit.xml") if self.folder else (None, "no results folder")

    def summary(self):
        path = self.folder / "summary.txt" if self.folder else None
        return path.read_text(encoding="utf-8") if path and path.is_file() else ""


def show(lines):
    for line in lines:
        print(f"  | {line}")


# What Wine itself may print into a program's output, at the start of one of its lines.
WINE_NOISE = re.compile(r"^(?:wine client error:[0-9a-f]+: )+")


def kit_lines(output):
    """The kit's lines in `output`, without the noise that Wine may put before one."""
    return [WINE_NOISE.sub("", line.rstrip("\r")) for line in output.splitlines()]


def side_by_side(*runs):
    """What each of `runs` (functions of no arguments) returns, run at once."""
    with concurrent.futures.ThreadPoolExecutor(len(runs)) as pool:
        return [future.result() for future in [pool.submit(run) for run in runs]]


def own_prefix(name):
    """The environment that runs a kit in a Wine prefix of its own, beside this one's, made
    for it and removed after it."""
    return {"SIGTEST_WINEPREFIX": f"{os.environ['WINEPREFIX']}-{name}",
            "SIGTEST_WINEPREFIX_DISPOSABLE": "1"}


def run_kit(kit, release_argument, results, extra_env=None, results_env=True, cmd="cmd"):
    """The kit's run-tests.cmd; in a prefix of its own when extra_env names one."""
    env = {**({"SIGTEST_RESULTS": windows(results)} if results_env else {}), **(extra_env or {})}
    command = [WINE, cmd, "/c", "run-tests.cmd"] + ([release_argument] if release_argument else [])
    if "SIGTEST_WINEPREFIX" in env:
        command = [str(SCRIPTS / "with-wine.sh")] + command
    run = subprocess.run(command, cwd=kit, capture_output=True, text=True, errors="replace",
                         env={**os.environ, **env}, timeout=1500, check=False)
    lines = kit_lines(run.stdout)
    show(lines)
    return Run(run.returncode, lines)


def parsed(path):
    """The root of the JUnit XML at `path`, or the reason it has none."""
    if not path.is_file():
        return None, f"no JUnit XML {path}"
    try:
        return ElementTree.parse(path).getroot(), None
    except ElementTree.ParseError as error:
        return None, f"{path} does not parse: {error}"


def suites(root):
    return {suite.get("name"): suite for suite in root.iter("testsuite")}


def junit_problems(run, names):
    """Problems unless the run's JUnit XML has a suite for each of names, each of
    cases that all passed."""
    root, problem = run.junit()
    if root is None:
        return [problem]
    problems = []
    for name in names:
        suite = suites(root).get(name)
        if suite is None:
            problems.append(f"the JUnit XML has no suite {name}")
            continue
        tests = int(suite.get("tests", 0))
        failures = int(suite.get("failures", 0)) + int(suite.get("errors", 0))
        if tests == 0 or failures != 0:
            problems.append(f"{name}: {tests} tests, {failures} failures")
    return problems


def junit_failed(run, name, named=None):
    """Problems unless the run's JUnit XML parses and its suite `name` records a
    failure, naming the folder `named` (with its non-ASCII characters) when it is
    given."""
    root, problem = run.junit()
    if root is None:
        return [problem]
    suite = suites(root).get(name)
    if suite is None or int(suite.get("failures", 0)) == 0:
        return [f"the JUnit XML records no failure of {name}"]
    messages = " ".join(f.get("message", "") + (f.text or "") for f in suite.iter("failure"))
    messages += " ".join(p.get("value", "") for p in suite.iter("property"))
    if named is not None and named.name not in messages:
        return [f"{name}'s failures do not name {named.name}"]
    return []


def summaries(run, names=NAMES):
    """The cases that the programs' own summaries count: (passed, failed, skipped)."""
    totals = [0, 0, 0]
    for name in names:
        path = run.folder / "programs" / f"{name}.summary" if run.folder else pathlib.Path("-")
        found = re.match(r"summary: (\d+) passed, (\d+) failed, (\d+) skipped",
                         path.read_text(encoding="utf-8") if path.is_file() else "")
        for i, n in enumerate(found.groups() if found else (0, 0, 0)):
            totals[i] += int(n)
    return tuple(totals)


CLOSING = re.compile(r"run-tests: (\d+) cases passed, (\d+) failed, (\d+) skipped, "
                     r"of (\d+) programs run, (\d+) of them failed")


def closing(run):
    """The closing line's counts: cases passed, failed, skipped, programs run and failed."""
    found = next((CLOSING.fullmatch(l) for l in run.lines if CLOSING.fullmatch(l)), None)
    return tuple(int(n) for n in found.groups()) if found else None


def run_folders(results):
    return sorted(p.name for p in results.glob("run-*")) if results.is_dir() else []


def only_this_run(run, results, what):
    """The results folder holds this run's published folder and nothing of another."""
    folders = run_folders(results)
    if run.folder is None or folders != [run.folder.name]:
        return [f"{what}: the results folder holds {folders}, not this run's alone"]
    return []


def build_info(kit):
    text = (kit / "BUILDINFO.txt").read_text(encoding="utf-8")
    return dict(re.findall(r"^(\w+): +(.*?)\r?$", text, flags=re.M))


def names_the_dlls(run, kit, release, bitnesses):
    """The run's JUnit XML, in every suite, and its summary name each DLL's SHA-256,
    version and path, and the kit's commit."""
    root, problem = run.junit()
    if root is None:
        return [problem]
    commit, version = build_info(kit)["commit"], build_info(kit)["version"]
    trees = {"kit": build_info(kit)["tree"].split()[0],
             "release": build_info(release)["tree"].split()[0]}
    problems = []
    summary = run.summary()
    for whose, tree in trees.items():
        said = (f"run-tests: the {whose} in " if whose == "kit" else
                f"run-tests: the {whose} is of commit {commit} (tree {tree})")
        if not any(l.startswith(said) and f"(tree {tree})" in l for l in summary.splitlines()):
            problems.append(f"the run's summary.txt does not give the {whose}'s tree, {tree}")
    for bits in bitnesses:
        dll = release / bits / DLL
        expected = {f"sigtest.dll.{bits}.sha256": hashlib.sha256(dll.read_bytes()).hexdigest(),
                    f"sigtest.dll.{bits}.version": version,
                    f"sigtest.dll.{bits}.path": windows(dll), "sigtest.kit.commit": commit,
                    "sigtest.kit.tree": trees["kit"], "sigtest.release.tree": trees["release"]}
        for suite in root.iter("testsuite"):
            found = {p.get("name"): p.get("value") for p in suite.iter("property")}
            wrong = {k: found.get(k) for k, v in expected.items() if found.get(k) != v}
            if wrong:
                problems.append(f"the JUnit XML's suite {suite.get('name')} names {wrong}, "
                                f"not {expected}")
                break
        for value in (v for k, v in expected.items() if not k.endswith(".tree")):
            if value not in summary:
                problems.append(f"the run's summary.txt does not name {value}")
    return problems


def checks():
    """The checks of a run without java, by name, in the order they run."""
    return {check.__name__: check for check in (
        readme_names_the_windows_of_the_programs, on_the_release, without_rights, left_out,
        refused, not_this_release, beside_a_running_run, interrupted, on_awkward_paths,
        beside_another_program, on_windows_on_arm, on_broken_releases)}


def main():
    sys.stdout.reconfigure(line_buffering=True)  # each run's lines as it ends
    arguments = sys.argv[1:]
    if arguments == ["--list"]:
        print(";".join(checks()))
        return 0
    global PASSED, FAILED, REFUSED, INCOMPLETE
    PASSED, FAILED, REFUSED, INCOMPLETE = exit_codes()
    java_home = None
    chosen = checks()
    if arguments[0] == "--check":
        if arguments[1] not in chosen:
            print(f"FAILED: no check {arguments[1]!r}; there are {', '.join(chosen)}")
            return 1
        chosen = {arguments[1]: chosen[arguments[1]]}
        arguments = arguments[2:]
    elif arguments[0] == "--java-home":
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
                       "is incomplete when shortened, and fails a broken release")
        else:
            for name, check in chosen.items():
                print(f"== {name}")
                problems += (check(kit, place, release, empty32, empty64)
                             if check is on_broken_releases else check(kit, place, release))
            success = f"the kit passes {', '.join(chosen)}"
    finally:
        if problems:
            print(f"the kit's folders and results are kept in {place}")
        else:
            shutil.rmtree(place, ignore_errors=True)
    return report(problems, success)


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


def readme_names_the_windows_of_the_programs(kit, place, release):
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


def on_the_release(kit, place, release):
    """The release beside the kit, found by default: every program passes, the JVM check
    alone is not run, the closing line counts the programs' cases, and the run's one
    summary and JUnit XML name the DLLs and the kit's commit."""
    problems = []
    results = place / "results"
    run = run_kit(kit, None, results)
    if run.code != INCOMPLETE:
        problems.append(f"the kit exited {run.code} on the release with no java, not {INCOMPLETE}")
    for program in PROGRAMS:
        line = next((l for l in run.lines if l.startswith(f"PASS {program}: ")), None)
        if line is None:
            problems.append(f"no PASS line for {program}")
        elif not re.search(r": [1-9]\d* passed, 0 failed, 0 skipped$", line):
            problems.append(f"{program}: {line}")
    if not run.has("SKIP jvm-check: ", "not run"):
        problems.append("the JVM check, with no Windows java here, is not reported as not run")
    passed, failed, skipped = summaries(run)
    if passed <= len(PROGRAMS) or closing(run) != (passed, failed, skipped, len(PROGRAMS), 0):
        problems.append(f"the closing line {closing(run)} does not count the "
                        f"{passed} passed cases of {len(PROGRAMS)} programs")
    if "run-tests: WARNING: not run: jvm-check" not in run.lines:
        problems.append("no warning that the JVM check was not run")
    if run.has("run-tests: WARNING: left out"):
        problems.append("a whole run says that it left something out")
    if not run.has("run-tests: arm64 is for Windows on ARM, which this Windows is not"):
        problems.append("the kit does not say that the ARM64 DLL is for Windows on ARM")
    if not run.has("run-tests: this Windows is x64 (from IsWow64Process2)"):
        problems.append("the kit does not name the machine as Windows gives it")
    problems += junit_problems(run, NAMES)
    problems += names_the_dlls(run, kit, place / release, ["win32", "win64", "arm64"])
    problems += only_this_run(run, results, "on the release")
    return problems


def rights_cases(kit, place, release, who, env, problems):
    """Runs the 32-bit e2e cases that write under every root and in both
    registry views, `who` being how; returns (passed, failed, skipped) from
    the program's summary, and checks it against its JUnit XML."""
    out = place / who
    out.mkdir()
    run = subprocess.run(
        [WINE, str(kit / "win32" / "e2e_tests.exe"),
         "--dll", windows(place / release / "win32" / DLL),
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
    run = run_kit(kit, None, results, {"SIGTEST_AS_STANDARD_USER": "1",
                                       "GTEST_FILTER": "*ThirtyTwoBitView*",
                                       "SIGTEST_SOAK_ROUNDS": "10"})
    passed, failed, skipped = summaries(run)
    if run.code != INCOMPLETE or skipped == 0:
        problems.append(f"as a standard user the kit exited {run.code} with {skipped} cases "
                        f"skipped, not {INCOMPLETE}")
    if closing(run) != (passed, failed, skipped, len(PROGRAMS), 0):
        problems.append(f"as a standard user the closing line {closing(run)} does not count "
                        f"{passed} passed and {skipped} skipped cases")
    mark = f"[{skip_code('needs_elevation')}] "
    skip = f"  skipped RegistryE2eTest.BothDllsWriteTheThirtyTwoBitView: {mark}"
    if sum(l.startswith(skip) for l in run.lines) != 2:
        problems.append("the skipped rights case is not named, with its code, for each bitness")
    if not run.has(f"run-tests: WARNING: {mark}"):
        problems.append("no warning, with its code, that cases were skipped for want of rights")
    root, problem = run.junit()
    skipped_in_xml = len(root.findall(".//testcase/skipped")) if root is not None else problem
    if skipped_in_xml != skipped + 1:  # and the whole run's own case, incomplete
        problems.append(f"as a standard user the JUnit XML has {skipped_in_xml} skipped cases, "
                        f"the summaries {skipped} and the run's own")
    return problems


# A few of each program's cases: the DLL's image and load, the stand-in tool started from the
# kit's folder, and a short soak.
SHORT = {"GTEST_FILTER": "DllImage.*:LibraryLoad.*:ToolControlE2eTest.DialogBasedToolIsClosedAtOnce",
         "SIGTEST_SOAK_ROUNDS": "10"}


def left_out(kit, place, release):
    """A filter, GoogleTest's shard variables, fewer soak rounds or a bitness subset:
    the programs run, and the run ends incomplete, saying what was left out, there and in
    its JUnit XML's case of the whole run."""
    problems = []
    cases = [
        ("a filter", {"GTEST_FILTER": "DllImage.*", "SIGTEST_SOAK_ROUNDS": "10"},
         ["win32\\e2e_tests: ", "of its ", "GoogleTest's filter DllImage.*"]),
        ("shard variables", {"GTEST_TOTAL_SHARDS": "4", "GTEST_SHARD_INDEX": "1",
                             "SIGTEST_SOAK_ROUNDS": "10"},
         ["win64\\e2e_tests: ", "shard 1 of 4"]),
        ("fewer soak rounds", {"SIGTEST_SOAK_ROUNDS": "10", "GTEST_FILTER": "DllImage.*"},
         ["win32\\soak: ", "of the full soak's", "(10 rounds run)"]),
        ("a bitness subset", {"SIGTEST_BITNESSES": "win64", **SHORT},
         ["win32, by SIGTEST_BITNESSES=win64"]),
    ]
    for what, env, said in cases:
        results = place / f"left out {what}"
        run = run_kit(kit, None, results, env)
        warnings = [l for l in run.lines if l.startswith("run-tests: WARNING: left out: ")]
        if run.code != INCOMPLETE or not any(all(s in l for s in said) for l in warnings):
            problems.append(f"{what}: exit code {run.code}, left out {warnings}, not {said}")
        if run.has("run-tests: PASSED"):
            problems.append(f"{what}: the run says PASSED")
        root, problem = run.junit()
        whole = root.find(".//testcase[@name='TheWholeRun']/skipped") if root is not None else None
        if whole is None or not all(s in whole.get("message", "") for s in said):
            problems.append(f"{what}: the JUnit XML's whole run is not skipped for "
                            f"{said}: {problem or (whole.get('message') if whole is not None else None)}")
    # The subset ran the win64 programs alone.
    if any(l.startswith("PASS win32\\") for l in run.lines):
        problems.append("a bitness subset of win64 ran the win32 programs")
    return problems


def resummed(folder):
    """folder's SHA256SUMS made again for what its files now are."""
    lines = []
    for line in (folder / "SHA256SUMS").read_text().splitlines():
        name = line.split("  ", 1)[1]
        if (folder / name).is_file():
            lines.append(f"{hashlib.sha256((folder / name).read_bytes()).hexdigest()}  {name}")
    (folder / "SHA256SUMS").write_text("\n".join(lines) + "\n")
    return folder


BITNESSES = ("win32", "win64", "arm64")
SBOM = "SigTestIntegrator.cdx.json"


def papers_for_its_dlls(folder, *infos):
    """The release folder's BUILDINFO.txt and SBOM, and the BUILDINFO.txt files infos, made
    again to give each DLL of the folder its sum now (each "  SUM  win64/DLL" line), and the
    folder's SHA256SUMS."""
    sums = {bits: hashlib.sha256((folder / bits / DLL).read_bytes()).hexdigest()
            for bits in BITNESSES}
    for info in (folder / "BUILDINFO.txt", *infos):
        text = info.read_bytes().decode("utf-8")
        info.write_bytes(re.sub(rf"[0-9a-f]{{64}}(  ({'|'.join(BITNESSES)})/{re.escape(DLL)})",
                                lambda m: sums[m.group(2)] + m.group(1), text).encode("utf-8"))
    sbom = json.loads((folder / SBOM).read_text(encoding="utf-8"))
    for component in sbom["components"]:
        bits = component["bom-ref"].partition("/")[0]
        if component["bom-ref"] == f"{bits}/{DLL}":
            component["hashes"][0]["content"] = sums[bits]
    (folder / SBOM).write_text(json.dumps(sbom, indent=2) + "\n", encoding="utf-8")
    return resummed(folder)


def vouched(kit, folder):
    """A kit for the release folder, beside it, as `make dist` would have packed the two had
    it built folder's DLLs: a copy of the kit whose BUILDINFO.txt, and the release's papers,
    give each DLL its sum now. Returns the copy's folder."""
    copy = folder.with_name(folder.name + " kit")
    shutil.copytree(kit, copy, ignore=shutil.ignore_patterns("results"))
    papers_for_its_dlls(folder, copy / "BUILDINFO.txt")
    return resummed(copy)


def refused(kit, place, release):
    """What the runner refuses before it tests anything, naming why, with exit code
    kExitRefused: a DLL or a program that the sums do not match, a program missing, and
    a results folder that cannot be made or written. A refused run leaves the earlier run's
    results as they are, beside its own."""
    problems = []
    good = place / release
    results = place / "refused results"
    earlier = run_kit(kit, None, results, SHORT)
    if earlier.code != INCOMPLETE:
        problems.append(f"the short run before the refusals exited {earlier.code}")

    def tampered(folder, name):
        path = folder / name
        data = bytearray(path.read_bytes())
        data[len(data) // 2] ^= 0xFF
        path.write_bytes(bytes(data))

    copy = place / "tampered release"
    shutil.copytree(good, copy)
    tampered(copy, f"win64/{DLL}")
    run = run_kit(kit, windows(copy), results, SHORT)
    said = f"the release is not as its SHA256SUMS says: win64\\{DLL} does not match SHA256SUMS"
    if run.code != REFUSED or not run.has("run-tests: REFUSED: " + said):
        problems.append(f"a tampered DLL: exit code {run.code}, not refused naming it")
    if any(l.startswith(("PASS ", "FAIL ")) for l in run.lines):
        problems.append("a tampered DLL: programs ran")
    problems += [f"a tampered DLL: {p}" for p in junit_failed(run, "run-tests")]
    problems += kept_beside(run, results, earlier, "a tampered DLL")

    for what, change, named in (
            ("a tampered program", lambda k: tampered(k, "win32/soak.exe"),
             "win32\\soak.exe does not match SHA256SUMS"),
            ("a missing program", lambda k: (k / "win64" / "soak.exe").unlink(),
             "win64\\soak.exe, which SHA256SUMS lists: it is missing")):
        other = place / what / kit.name
        shutil.copytree(kit, other, ignore=shutil.ignore_patterns("results"))
        change(other)
        run = run_kit(other, windows(good), results, SHORT)
        if run.code != REFUSED or not run.has("run-tests: REFUSED: the kit is not as its "
                                              "SHA256SUMS says: " + named):
            problems.append(f"{what}: exit code {run.code}, not refused naming it")
    # A program missing from a kit whose sums were made without it: the run goes on and
    # the program fails, named.
    other = resummed(place / "a missing program" / kit.name)
    run = run_kit(other, windows(good), results, SHORT)
    if run.code != FAILED or not run.has("FAIL win64\\soak: ", "it is missing"):
        problems.append(f"a program missing from its sums too: exit code {run.code}, "
                        "not failed as missing")

    a_file = place / "a file"
    a_file.write_text("not a folder\n")
    folders = [("in a file's place", a_file / "results", "is a file, not a folder"),
               ("on a drive that does not exist", pathlib.Path("Q:\\missing"), "cannot be made"),
               ("where nothing may be written", pathlib.Path("/proc/self"), "cannot be written")]
    if os.geteuid() != 0:  # root writes a read-only folder all the same
        locked = place / "read-only results"
        locked.mkdir()
        locked.chmod(0o555)
        folders.append(("read-only", locked, "cannot be written"))
    for what, folder, said in folders:
        env = {**SHORT, "SIGTEST_RESULTS": str(folder) if str(folder).startswith("Q:")
               else windows(folder)}
        run = run_kit(kit, None, None, env, results_env=False)
        line = next((l for l in run.lines if l.startswith("run-tests: REFUSED: ")), "")
        if run.code != REFUSED or said not in line or "the results folder" not in line:
            problems.append(f"a results folder {what}: exit code {run.code}, {line!r}")
        if any(l.startswith(("PASS ", "FAIL ")) for l in run.lines):
            problems.append(f"a results folder {what}: programs ran")
    return problems


def kept_beside(run, results, earlier, what):
    """The results folder holds the earlier run's folder, as it was, and this refused run's
    own, which says that it refused."""
    folders = run_folders(results)
    if run.folder is None or earlier.folder is None or \
            folders != sorted([earlier.folder.name, run.folder.name]):
        return [f"{what}: the results folder holds {folders}, not the earlier run's and this "
                "refused run's"]
    if "REFUSED" not in run.summary():
        return [f"{what}: the refused run's summary.txt does not say REFUSED"]
    return []


def not_this_release(kit, place, release):
    """What would let a pass prove less than a whole run of the release that the kit was built
    with is refused, named, with nothing run, the earlier run's results left beside the
    refused run's own: GoogleTest's switches that change which cases run or how often, a DLL
    that the release's SHA256SUMS leaves out, a DLL that is not the one that the kit was built
    with (its sums made afresh for it, or all the release's papers), a release of another
    commit or of the other tree state, and a release that is not there."""
    problems = []
    good = place / release
    results = place / "not this release results"
    earlier = run_kit(kit, None, results, SHORT)
    if earlier.code != INCOMPLETE or earlier.folder is None:
        return [f"the short run before the refusals exited {earlier.code}"]

    def changed(name, change):
        folder = place / name
        shutil.copytree(good, folder)
        change(folder)
        return folder

    def without(bits):
        def change(folder):
            sums = (folder / "SHA256SUMS").read_text().splitlines()
            (folder / "SHA256SUMS").write_text("".join(
                f"{line}\n" for line in sums if not line.endswith(f"  {bits}/{DLL}")))
        return change

    def another_win64_dll(papers):
        def change(folder):  # another build of it: it loads, and passes, as well
            dll = folder / "win64" / DLL
            dll.write_bytes(dll.read_bytes() + bytes(512))
            papers(folder)
        return change

    def buildinfo(pattern, replacement):
        def change(folder):
            info = folder / "BUILDINFO.txt"
            info.write_bytes(re.sub(pattern, replacement, info.read_bytes().decode("utf-8"),
                                    count=1, flags=re.M).encode("utf-8"))
            resummed(folder)
        return change

    other_tree = "clean" if build_info(good)["tree"].startswith("dirty") else "dirty (a change)"
    cases = [
        ("GTEST_REPEAT=0, with which no case runs", None, {"GTEST_REPEAT": "0"},
         "GTEST_REPEAT=0 would change which of the programs' cases run, or how often"),
        ("GTEST_REPEAT=3", None, {"GTEST_REPEAT": "3"}, "GTEST_REPEAT=3 would change"),
        ("GTEST_ALSO_RUN_DISABLED_TESTS", None, {"GTEST_ALSO_RUN_DISABLED_TESTS": "1"},
         "GTEST_ALSO_RUN_DISABLED_TESTS=1 would change"),
        ("Bazel's filter", None, {"TESTBRIDGE_TEST_ONLY": "DllImage.*"},
         "TESTBRIDGE_TEST_ONLY=DllImage.* would change"),
        ("the win64 DLL left out of SHA256SUMS", changed("no win64 line", without("win64")), {},
         f"the release's SHA256SUMS lists no win64/{DLL}, which the kit was built with"),
        ("the ARM64 DLL left out of SHA256SUMS", changed("no arm64 line", without("arm64")), {},
         f"the release's SHA256SUMS lists no arm64/{DLL}"),
        ("a win64 DLL of another build, SHA256SUMS made afresh",
         changed("another win64 DLL", another_win64_dll(resummed)), {},
         f"win64/{DLL} is not the DLL that this kit was built with"),
        ("a win64 DLL of another build, all the release's papers made afresh",
         changed("another win64 DLL, its papers", another_win64_dll(papers_for_its_dlls)), {},
         f"win64/{DLL} is not the DLL that this kit was built with"),
        ("a release of another commit",
         changed("another commit", buildinfo(r"^commit: +\w+", "commit:   " + "0" * 40)), {},
         f"the release is of commit {'0' * 40}, the kit of {build_info(kit)['commit']}"),
        ("a release of the other tree state",
         changed("another tree", buildinfo(r"^tree: +[^\r\n]*", "tree:     " + other_tree)), {},
         f"the release's tree was {other_tree.split()[0]}"),
        ("a release that is not there", place / "no such release", {}, "no release at"),
    ]
    for what, folder, env, said in cases:
        run = run_kit(kit, windows(folder) if folder else None, results, {**SHORT, **env})
        line = next((l for l in run.lines if l.startswith("run-tests: REFUSED: ")), "")
        if run.code != REFUSED or said not in line:
            problems.append(f"{what}: exit code {run.code}, {line!r}, not refused saying {said!r}")
        if any(l.startswith(("PASS ", "FAIL ")) for l in run.lines):
            problems.append(f"{what}: programs ran")
        problems += [f"{what}: {p}" for p in junit_failed(run, "run-tests")]
        problems += kept_beside(run, results, earlier, what)
        for folder in run_folders(results):  # the next refusal beside the earlier run alone
            if run.folder is not None and folder == run.folder.name:
                shutil.rmtree(results / folder)
    return problems


def beside_a_running_run(kit, place, release):
    """A second run started in the results folder of a run that is running is refused, naming
    why, and leaves every file of that run as it was: the first ends as it would have, with
    each program's output."""
    problems = []
    results = place / "shared results"
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        first = pool.submit(run_kit, kit, None, results, SHORT)
        log = None
        for _ in range(1200):
            logs = list(results.glob("run-*.unfinished/programs/win32-e2e_tests.log"))
            if logs and logs[0].stat().st_size > 0:
                log = logs[0]
                break
            time.sleep(0.1)
        if log is None:
            return [f"the first run never started its first program: {first.result().lines[-3:]}"]
        before = everything_in([log.parent.parent])
        second = run_kit(kit, None, results, SHORT)
        after = everything_in([log.parent.parent]) if log.parent.parent.is_dir() else set()
        first = first.result()
    line = next((l for l in second.lines if l.startswith("run-tests: REFUSED: ")), "")
    if second.code != REFUSED or "another run of the kit is writing in the results folder" \
            not in line:
        problems.append(f"a second run beside a running one: exit code {second.code}, {line!r}")
    if before - after:
        problems.append(f"the second run removed the first's files: {sorted(before - after)[:3]}")
    if first.code != INCOMPLETE or first.folder is None:
        problems.append(f"the first run, beside the second, exited {first.code}")
    else:
        missing = [name for name in NAMES
                   if not (first.folder / "programs" / f"{name}.log").is_file()]
        if missing:
            problems.append(f"the first run's published folder lacks the output of {missing}")
    return problems


def output_paths(run, what):
    """Every FAIL line's output path names the program's output where it is once the run
    has ended."""
    problems = []
    for line in run.lines:
        found = re.search(r'; its output: "([^"]+)"$', line)
        if line.startswith("FAIL ") and found and not linux(found.group(1)).is_file():
            problems.append(f"{what}: {line.split(':')[0]} names its output {found.group(1)}, "
                            "where there is none")
    return problems


def kit_processes(kit):
    """The processes of this machine whose command line names the kit's folder."""
    found = []
    for proc in pathlib.Path("/proc").iterdir():
        try:
            if str(kit).encode() in (proc / "cmdline").read_bytes() or \
                    windows(kit).encode() in (proc / "cmdline").read_bytes():
                found.append(int(proc.name))
        except (OSError, ValueError):
            continue
    return found


def started_program(results, name="win32-e2e_tests"):
    """The output of a program of the run that writes in results, once it has begun to
    write it; None when none has within a minute."""
    for _ in range(600):
        logs = list(results.glob(f"run-*.unfinished/programs/{name}.log"))
        if logs and logs[0].stat().st_size > 0:
            time.sleep(1)  # the tests at work, the stand-in tool up
            return logs[0]
        time.sleep(0.1)
    return None


def interrupted(kit, place, release):
    """A run stopped while a program runs: killed (the runner's process, under run-tests.cmd,
    which must then fail, whatever exit code Wine gives a killed process), its folder is never
    published, the earlier run's pass is gone, and every process that the runner started ended
    with it; stopped by Ctrl+C, it ends as interrupted, failed, its folder unfinished with its
    summary and no JUnit XML, and its lines name its programs' output where it is."""
    problems = []
    results = place / "interrupted results"
    run = run_kit(kit, None, results, SHORT)
    if run.code != INCOMPLETE or run.folder is None:
        return [f"the run before the interrupted one exited {run.code}"]
    env = {**os.environ, "SIGTEST_RESULTS": windows(results),
           "GTEST_FILTER": "ToolControlE2eTest.*"}
    cmd = subprocess.Popen(["wine", "cmd", "/c", "run-tests.cmd"], cwd=kit,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, env=env, text=True, errors="replace")
    runners = []
    try:
        log = started_program(results)
        runners = [pid for pid in kit_processes(kit) if b"run-tests.exe" in
                   pathlib.Path(f"/proc/{pid}/cmdline").read_bytes()]
    finally:
        for pid in runners:
            os.kill(pid, signal.SIGKILL)
        if not runners:
            cmd.kill()
        said, _ = cmd.communicate(timeout=120)
    if log is None or not runners:
        problems.append(f"the interrupted run never started its first program ({runners})")
    if cmd.returncode != FAILED:
        problems.append(f"run-tests.cmd exited {cmd.returncode} when its runner was killed, "
                        f"not {FAILED}: {kit_lines(said)[-1:]}")
    left = []
    for _ in range(100):
        left = kit_processes(kit)
        if not left:
            break
        time.sleep(0.1)
    if left:
        problems.append(f"processes of the interrupted run are still running: {left}")
        for pid in left:
            os.kill(pid, signal.SIGKILL)
    folders = run_folders(results)
    if len(folders) != 1 or not folders[0].endswith(".unfinished"):
        problems.append(f"after an interrupted rerun the results folder holds {folders}, not "
                        "its unfinished folder alone")
    elif "UNFINISHED" not in (results / folders[0] / "summary.txt").read_text() or \
            (results / folders[0] / "junit.xml").exists():
        problems.append("the interrupted run's folder does not say that it did not end")

    # Ctrl+C, which Wine gives the runner as a SIGINT (wine runs the program in the process
    # it is started as).
    runner = subprocess.Popen(["wine", str(kit / "win32" / "run-tests.exe")],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, env=env, text=True, errors="replace")
    try:
        if started_program(results) is None:
            problems.append("the run stopped by Ctrl+C never started its first program")
    finally:
        runner.send_signal(signal.SIGINT)
        said, _ = runner.communicate(timeout=300)
    stopped = Run(runner.returncode, kit_lines(said))
    show(stopped.lines)
    folders = run_folders(results)
    if stopped.code != FAILED or not stopped.has("run-tests: INTERRUPTED"):
        problems.append(f"a run stopped by Ctrl+C exited {stopped.code}, "
                        f"{stopped.lines[-3:]}, not interrupted")
    if len(folders) != 1 or not folders[0].endswith(".unfinished"):
        problems.append(f"after a run stopped by Ctrl+C the results folder holds {folders}")
    elif "INTERRUPTED" not in (results / folders[0] / "summary.txt").read_text() or \
            (results / folders[0] / "junit.xml").exists():
        problems.append("the folder of a run stopped by Ctrl+C does not hold its summary "
                        "alone, saying that it was interrupted")
    problems += output_paths(stopped, "a run stopped by Ctrl+C")

    # The next run starts afresh.
    run = run_kit(kit, None, results, SHORT)
    if run.code != INCOMPLETE:
        problems.append(f"the run after the interrupted one exited {run.code}")
    problems += only_this_run(run, results, "the run after the interrupted one")
    return problems


def unpack_copy(place, release, parent):
    """The unpacked kit and release copied under `parent`; returns the kit's folder there."""
    parent.mkdir(parents=True)
    for folder in (release, f"{release}-tests"):
        shutil.copytree(place / folder, parent / folder, ignore=shutil.ignore_patterns("results"))
    return parent / f"{release}-tests"


def everything_in(folders):
    """Every path under each of folders (and the folders' own entries), for telling
    what a run wrote."""
    found = set()
    for folder in folders:
        found |= {str(p) for p in folder.iterdir()} if folder == pathlib.Path("/") else \
            {str(p) for p in folder.rglob("*")}
    return found


def on_awkward_paths(kit, place, release):
    """The kit and the release under a parent with `!`, `&` and characters outside the ANSI
    code page in it, long enough that the release's path through `..\\` goes beyond
    MAX_PATH: found by default, and named with a trailing backslash. Then the release and
    the results beyond MAX_PATH, the runner writing nothing outside the results folder;
    then the programs alone, given paths beyond MAX_PATH."""
    problems = []
    name = "测试 R&D! Prüfung "
    parent = place / (name + "x" * (MAX_PATH - 70 - len(windows(place / name))))
    kit = unpack_copy(place, release, parent)
    where = f"under {parent.name[:18]}... ({len(windows(parent))} characters)"
    for how, argument in (("found beside the kit", None),
                          ("named with a trailing backslash", windows(parent / release) + "\\")):
        results = kit / "results"
        run = run_kit(kit, argument, results, SHORT, results_env=False)
        for program in PROGRAMS:
            if not run.has(f"PASS {program}: "):
                problems.append(f"{where}, {how}: no PASS line for {program}")
        problems += [f"{where}, {how}: {p}" for p in junit_problems(run, NAMES)]
        if run.code != INCOMPLETE:
            problems.append(f"{where}, {how}: the kit exited {run.code}")

    deep_release = parent / ("release " + "r" * 90) / ("r" * 90) / release
    shutil.copytree(place / release, deep_release)
    deep_results = parent / ("results " + "y" * 90) / ("z" * 90)
    watched = [pathlib.Path("/"), place, kit]
    before = everything_in(watched)
    run = run_kit(kit, windows(deep_release), deep_results, SHORT)
    what = (f"the release ({len(windows(deep_release))} characters) and the results "
            f"({len(windows(deep_results))}) beyond MAX_PATH")
    if run.code != INCOMPLETE or run.folder is None or run.folder.parent != deep_results:
        problems.append(f"{what}: exit code {run.code}, results in {run.folder}")
    else:
        problems += [f"{what}: {p}" for p in junit_problems(run, NAMES)]
        problems += [f"{what}: {p}" for p in names_the_dlls(run, kit, deep_release, ["win32"])]
    written = sorted(p for p in everything_in(watched) - before
                     if not p.startswith(str(deep_results)) and
                     not pathlib.Path(p).is_relative_to(deep_results))
    written = [p for p in written if not str(deep_results).startswith(p)]
    if written:
        problems.append(f"{what}: the run wrote outside its results folder: {written[:5]}")

    deep = parent / ("results " + "y" * 60) / ("z" * 60)
    deep.mkdir(parents=True)
    through = windows(kit) + "\\..\\" + release
    for bits, program, arguments in (
            ("win64", "e2e_tests", ["--gtest_filter=" + SHORT["GTEST_FILTER"],
                                    "--gtest_output=xml:" + windows(deep / "e2e.xml")]),
            ("win32", "soak", ["--junit", windows(deep / "soak.xml"), "10"])):
        run = subprocess.run(
            [WINE, str(kit / bits / f"{program}.exe"), "--dll", f"{through}\\{bits}\\{DLL}",
             "--summary", windows(deep / f"{program}.summary"), *arguments],
            capture_output=True, text=True, errors="replace", timeout=300, check=False)
        xml = deep / ("e2e.xml" if program == "e2e_tests" else "soak.xml")
        root, problem = parsed(xml)
        failures = int(root.get("failures", 1)) if root is not None else problem
        if run.returncode != 0 or not (deep / f"{program}.summary").is_file() or failures != 0:
            problems.append(f"{bits}\\{program}, its paths beyond MAX_PATH: exit "
                            f"{run.returncode}, {failures}, {run.stdout[-400:]!r}")

    # A 32-bit cmd says x86 on 64-bit Windows: the runner still runs the 64-bit tests.
    run = run_kit(kit, None, place / "results of a 32-bit cmd", SHORT, cmd=CMD32)
    if run.code != INCOMPLETE or not run.has("PASS win64\\e2e_tests: ") or \
            not run.has("run-tests: this Windows is x64"):
        problems.append(f"from a 32-bit cmd: exit code {run.code}, the 64-bit tests not run")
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
             "--dll", windows(place / release / "win64" / DLL),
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
        show(run.stdout.splitlines())
        failed = [l for l in run.stdout.splitlines() if l.startswith("[  FAILED  ]")]
        problems.append(f"beside another program's \"Error\" dialog, e2e_tests exited "
                        f"{run.returncode}: {failed}")
    if not still_up:
        problems.append("the other program's \"Error\" dialog was dismissed by the e2e tests")
    return problems


def export_offset(image, name):
    """The file offset of the code of the export `name` of the PE image."""
    def number(at, size):
        return int.from_bytes(image[at:at + size], "little")
    pe = number(0x3C, 4)
    sections, optional_size = number(pe + 6, 2), number(pe + 20, 2)
    optional = pe + 24
    directories = optional + (96 if number(optional, 2) == 0x10B else 112)
    table = optional + optional_size

    def offset(rva):
        for i in range(sections):
            size, address, raw_size, raw = (number(table + i * 40 + 8 + 4 * k, 4)
                                            for k in range(4))
            if address <= rva < address + max(size, raw_size):
                return rva - address + raw
        raise ValueError(f"no section holds {rva:#x}")
    exports = offset(number(directories, 4))
    count = number(exports + 24, 4)
    functions, names, ordinals = (offset(number(exports + 28 + 4 * k, 4)) for k in range(3))
    for i in range(count):
        at = offset(number(names + 4 * i, 4))
        if image[at:image.index(b"\0", at)].decode() == name:
            return offset(number(functions + 4 * number(ordinals + 2 * i, 2), 4))
    raise KeyError(name)


def is_running_export():
    exports = (ROOT / "tests" / "exports.txt").read_text()
    return re.search(r"^IsRunning (\S+)", exports, flags=re.M).group(1)


def on_broken_releases(kit, place, release, empty32, empty64):
    """Releases whose DLLs cannot serve, each with a kit made with it (its sums and papers
    made for them): every program fails, says why, and names where its output is, and the run
    leaves JUnit XML, UTF-8 under a non-ASCII path, that records it, in place of a good run's
    results."""
    problems = []
    good = place / release

    def broken(name, dlls):
        """The broken release, and its kit."""
        folder = place / name
        shutil.copytree(good, folder)
        for bits, data in dlls.items():
            (folder / bits / DLL).write_bytes(data)
        return folder, vouched(kit, folder)

    def dll(bits):
        return (good / bits / DLL).read_bytes()

    def crashing(bits):
        data = bytearray(dll(bits))
        data[export_offset(bytes(data), is_running_export())] = 0xCC  # int3
        return bytes(data)

    # Each DLL in the other's place, and each cut off short, over the results of a good
    # short run: what is read afterwards must be this run's.
    cases = [
        ("wrong bitness", {"win32": dll("win64"), "win64": dll("win32")},
         ["error 193", "wrong bitness", "this program is"]),
        ("truncated", {bits: dll(bits)[:len(dll(bits)) // 2] for bits in ("win32", "win64")},
         ["error 193", "truncated"]),
    ]
    results = place / "short results"
    run = run_kit(kit, None, results, SHORT)
    if run.code != INCOMPLETE:
        problems.append(f"the short run exited {run.code}")
    for what, dlls, named in cases:
        folder, its_kit = broken(f"Prüfung {what}", dlls)
        run = run_kit(its_kit, windows(folder), results, SHORT)
        if run.code != FAILED:
            problems.append(f"{what}: the kit exited {run.code}, not {FAILED}")
        for program, name in zip(PROGRAMS, NAMES):
            if not run.has(f"FAIL {program}: "):
                problems.append(f"{what}: {program} is not named as failed")
            log_path = run.folder / "programs" / f"{name}.log" if run.folder else None
            log = log_path.read_text(encoding="utf-8", errors="replace") \
                if log_path and log_path.is_file() else ""
            missing = [text for text in named if text not in log]
            if missing:
                problems.append(f"{what}: the output of {program} does not say {missing}")
            problems += [f"{what}: {p}" for p in junit_failed(run, name, folder)]
        problems += only_this_run(run, results, what)
        problems += output_paths(run, what)

    # A soak that cannot start (a bad argument) writes no counts: the kit records its
    # failure in the run's JUnit XML.
    run = run_kit(kit, None, results, {**SHORT, "SIGTEST_SOAK_ROUNDS": "10 20"})
    for bits in ("win32", "win64"):
        if not run.has(f"FAIL {bits}\\soak: ", "gave no counts"):
            problems.append(f"a soak that cannot start: {bits}\\soak is not failed for its "
                            "missing counts")
        problems += [f"a soak that cannot start: {p}" for p in junit_failed(run, f"{bits}-soak")]

    # DLLs whose IsRunning starts with a breakpoint: the programs that call it crash, and
    # the run goes on to its end, each ended by Windows or by its time limit.
    folder, its_kit = broken("crashing release",
                             {bits: crashing(bits) for bits in ("win32", "win64")})
    started = time.monotonic()
    run = run_kit(its_kit, windows(folder), place / "crash results",
                  {"SIGTEST_SOAK_ROUNDS": "10", "SIGTEST_TIME_LIMIT": "30",
                   "GTEST_FILTER": "ToolControlE2eTest.NoToolMeansNotRunning*"})
    took = time.monotonic() - started
    for program, name in zip(PROGRAMS, NAMES):
        if not any(l.startswith(f"FAIL {program}: ") and ("crashed" in l or "did not end" in l)
                   for l in run.lines):
            problems.append(f"a crashing DLL: {program} is not failed as crashed or stopped")
        problems += [f"a crashing DLL: {p}" for p in junit_failed(run, name)]
    if run.code != FAILED or took > 4 * 30 + 120:
        problems.append(f"a crashing DLL: exit code {run.code} after {took:.0f} s")
    problems += output_paths(run, "a crashing DLL")
    if kit_processes(its_kit):
        problems.append("a crashing DLL: processes of the run are still running")

    # Empty DLLs, which export nothing: the fuller run.
    folder, its_kit = broken("Prüfung broken", {"win32": pathlib.Path(empty32).read_bytes(),
                                                "win64": pathlib.Path(empty64).read_bytes()})
    run = run_kit(its_kit, "..\\" + folder.name, place / "broken results")
    if run.code != FAILED:
        problems.append(f"the kit exited {run.code} on a broken release")
    for program in PROGRAMS:
        if not run.has(f"FAIL {program}: "):
            problems.append(f"on a broken release, {program} is not named as failed")
    counts = closing(run)
    if counts is None or counts[0] != 0 or counts[4] != len(PROGRAMS):
        problems.append(f"on a broken release, the closing line {counts} does not fail "
                        f"all {len(PROGRAMS)} programs")
    for name in NAMES:
        problems += [f"on a broken release: {p}" for p in junit_failed(run, name, folder)]
        log_path = run.folder / "programs" / f"{name}.log" if run.folder else None
        log = log_path.read_text(encoding="utf-8", errors="replace") \
            if log_path and log_path.is_file() else ""
        if "exports no" not in log or "error 127" not in log:
            problems.append(f"on a broken release, {name}'s output does not say which export "
                            "is missing")
    return problems


def run_arm64_kit(kit, results, release_argument=None, extra_env=None):
    """The kit as on Windows on ARM, here under arm64 Wine, whose cmd says x86 and which
    runs no x86 or x64 program: SIGTEST_BITNESSES names the ARM64 DLL alone. Given a
    release, the ARM64 runner itself is started with it (this Wine's cmd takes the quotes
    off a command line that starts with one, and cannot start in a Linux folder)."""
    env = {"SIGTEST_RESULTS": windows(results), "SIGTEST_BITNESSES": "arm64", **(extra_env or {})}
    started = [windows(kit / "arm64" / "run-tests.exe"), release_argument] if release_argument \
        else ["cmd", "/c", windows(kit / "run-tests.cmd")]
    command = [ARM64_WINE, "bash", "-c", '"$SIGTEST_ARM64_WINE" "$0" "$@" </dev/null', *started]
    run = subprocess.run(command, capture_output=True, text=True, errors="replace",
                         env={**os.environ, **env}, timeout=900, check=False)
    lines = kit_lines(run.stdout)
    show(lines)
    if not any(l.startswith("run-tests: ") for l in lines):
        print(f"  the runner never started (exit code {run.returncode}); its error output:")
        show(run.stderr.splitlines()[-20:])
    return Run(run.returncode, lines)


def arm64_counts_match(run, what):
    """The ARM64 program's rows: one JUnit case each, as many as its summary counts."""
    passed, failed, skipped = summaries(run, ["arm64-arm64_tests"])
    root, problem = run.junit()
    suite = suites(root).get("arm64-arm64_tests") if root is not None else None
    if suite is None:
        return [f"{what}: no JUnit suite of the ARM64 program: {problem}"]
    cases = len(suite.findall("testcase"))
    failures = int(suite.get("failures", 0))
    if cases != passed + failed + skipped or failures != failed or cases < 10:
        return [f"{what}: the JUnit XML has {cases} cases, {failures} failed, the summary "
                f"{passed} passed, {failed} failed, {skipped} skipped"]
    return []


def on_windows_on_arm(kit, place, release):
    """Under arm64 Wine the runner sees ARM64 (its cmd says x86); the ARM64 DLL's rows
    pass, one case each, counted as the JUnit XML has them; with the DLL cut short, or the
    x64 DLL in its place, every row that calls it fails, naming the cause. The three runs
    run side by side, each in an arm64 prefix of its own."""
    problems = []
    good = place / release
    broken = []
    for what, data, named in (
            ("a truncated ARM64 DLL",
             (good / "arm64" / DLL).read_bytes()[:len((good / "arm64" / DLL).read_bytes()) // 2],
             ["error 193", "truncated"]),
            ("the x64 DLL in the ARM64 DLL's place", (good / "win64" / DLL).read_bytes(),
             ["error 193", "a DLL for 64-bit x64", "this program is 64-bit ARM64"])):
        folder = place / f"arm64 {what}"
        shutil.copytree(good, folder)
        (folder / "arm64" / DLL).write_bytes(data)
        broken.append((what, folder, vouched(kit, folder), named))
    prefix = os.environ.get("SIGTEST_ARM64_WINEPREFIX", str(ROOT / "build" / "wineprefix-arm64"))

    def arm64_run(n, its_kit, results, release_argument=None):
        own = {"SIGTEST_ARM64_WINEPREFIX": f"{prefix}-{n}"} if n else {}
        return lambda: run_arm64_kit(its_kit, results, release_argument, own)

    run, *broken_runs = side_by_side(
        arm64_run(0, kit, place / "results-arm64"),
        *(arm64_run(n, its_kit, place / f"results-arm64 {what}", windows(folder))
          for n, (what, folder, its_kit, _) in enumerate(broken, 1)))

    line = next((l for l in run.lines if l.startswith(f"PASS {ARM64_PROGRAM}: ")), None)
    if run.code != INCOMPLETE or line is None or not re.search(r": [1-9]\d* passed, 0 failed",
                                                               line):
        problems.append(f"the ARM64 programs under arm64 Wine: exit code {run.code}, {line!r}")
    if not run.has("run-tests: this Windows is ARM64"):
        problems.append("under arm64 Wine the runner does not see ARM64")
    problems += junit_problems(run, ["arm64-arm64_tests"])
    problems += arm64_counts_match(run, "the ARM64 DLL")
    rows = summaries(run, ["arm64-arm64_tests"])[0]

    for (what, _, _, named), run in zip(broken, broken_runs):
        if run.code != FAILED or not run.has(f"FAIL {ARM64_PROGRAM}: "):
            problems.append(f"{what}: exit code {run.code}, no FAIL line")
        problems += arm64_counts_match(run, what)
        passed, failed, _ = summaries(run, ["arm64-arm64_tests"])
        if passed + failed != rows or failed == 0:
            problems.append(f"{what}: {passed} rows passed and {failed} failed, of {rows}")
        summary = run.folder / "programs" / "arm64-arm64_tests.summary" if run.folder else None
        said = summary.read_text(encoding="utf-8", errors="replace") \
            if summary and summary.is_file() else ""
        failed_rows = [l for l in said.splitlines() if l.startswith("failed ")]
        if len(failed_rows) != failed or not all(all(n in l for n in named) for l in failed_rows):
            problems.append(f"{what}: not every failed row names {named}: {failed_rows[:2]}")
    return problems


def report(problems, success):
    for problem in problems:
        print(f"FAILED: {problem}")
    if not problems:
        print(success)
    return 1 if problems else 0


def with_java(kit, release, place, java_home, empty32, empty64):
    """The kit with a Windows JVM on JAVA_HOME: the whole run passes, the JVM check in that
    JVM; shortened, it is incomplete for that alone; on a broken release the JVM check fails
    too. The three runs run side by side, the last two each in a prefix of its own."""
    problems = []
    java = {"JAVA_HOME": windows(java_home)}
    short = {**java, "SIGTEST_SOAK_ROUNDS": "100", "GTEST_FILTER": "DllImage.*"}
    broken = place / "broken-release"
    shutil.copytree(place / release, broken)
    shutil.copy(empty32, broken / "win32" / DLL)
    shutil.copy(empty64, broken / "win64" / DLL)
    broken_kit = vouched(kit, broken)
    whole, shortened, on_broken = side_by_side(
        lambda: run_kit(kit, None, place / "results", java),
        lambda: run_kit(kit, None, place / "short results", {**short, **own_prefix("short")}),
        lambda: run_kit(broken_kit, "..\\broken-release", place / "broken results",
                        {**short, **own_prefix("broken")}))

    run = whole
    if run.code != PASSED or not run.has("run-tests: PASSED: "):
        problems.append(f"the kit exited {run.code} on the release, with java, not {PASSED}")
    for program in PROGRAMS + ["jvm-check"]:
        if not run.has(f"PASS {program}: "):
            problems.append(f"no PASS line for {program}")
    feature = java_home.name.removeprefix("jdk")
    check = next((l for l in run.lines if l.startswith("PASS jvm-check: ")), "")
    if not re.search(rf"java {feature}[.+\d]* .*amd64", check):
        problems.append(f"the JVM check does not name java {feature} on amd64: {check!r}")
    passed, failed, skipped = summaries(run, NAMES + ["jvm-check"])
    if closing(run) != (passed, 0, 0, len(PROGRAMS) + 1, 0) or failed + skipped != 0:
        problems.append(f"the closing line {closing(run)} does not count {passed} cases "
                        f"passed of {len(PROGRAMS) + 1} programs, none failed or skipped")
    problems += junit_problems(run, NAMES + ["jvm-check"])

    run = shortened
    warnings = [l for l in run.lines if l.startswith("run-tests: WARNING: ")]
    if run.code != INCOMPLETE or not run.has("PASS jvm-check: ") or \
            not all(l.startswith("run-tests: WARNING: left out: ") for l in warnings):
        problems.append(f"shortened, with java: exit code {run.code}, warnings {warnings}")

    run = on_broken
    if run.code == PASSED:
        problems.append("the kit exited 0 on a broken release")
    if not run.has("FAIL jvm-check: "):
        problems.append("on a broken release, the JVM check is not named as failed")
    return problems


if __name__ == "__main__":
    sys.exit(main())
