#!/usr/bin/env python3
"""The release archive and its test kit, and the check of what goes into a DLL.

    release.py pack --tree DIR --kit-tree DIR --out DIR
        Removes every archive of the project from OUT, then builds the three
        DLLs from this tree's sources, each in a fresh build of its own under
        TREE (the release's own, never a DLL found elsewhere), and the test
        kit's programs, each folder's in a fresh build of its own under
        KIT-TREE (never a program found elsewhere), with JOBS jobs in all (by
        default one a logical core), and packs into
        OUT SigTestIntegrator-<version>[-dirty]-windows.zip of those DLLs with
        their notices, build information, SBOM and sums, beside it
        ...-windows-symbols.zip of their PDBs, and the test kit
        ...-windows-tests.zip of those programs, with papers of its own
        (notices from the programs' link maps, build information with the
        commit, the tree's state and the sum of each DLL of the release it
        was built with, SBOM and sums). Given a certificate (SIGN_PKCS12, SIGN_PASSWORD_FILE and
        optionally SIGN_TIMESTAMP_URL, as scripts/sign-dlls.sh takes them), also
        SigTestIntegrator-<version>-signed-windows.zip and its kit
        ...-signed-windows-tests.zip, the same with the DLLs and the kit's
        programs signed, in folders of their own (the symbols archive serves
        both: signing leaves the DLLs' CodeView records as they are). Prints
        each archive's path. A tree with uncommitted changes, with files that
        git does not track and does not ignore, with files that git is told
        not to look at (skip-worktree, assume-unchanged), whose DLLs compiled a
        file of the tree that git does not track, or whose DLLs hold a part
        that no Debian package installed, packs as -dirty, never under the
        release's own name. The new archives are written only once all of them
        are made: OUT never holds an archive of another commit, nor one of a
        run that failed.

    release.py clean --out DIR
        Removes every archive of the project from OUT, as pack does first.

    release.py check MAP [--expect-unnamed FILE...]
        Fails when an archive or object that the link map MAP shows going into
        a DLL is named by no component of release/third_party.json; with
        --expect-unnamed, unless exactly those files are the unnamed ones.

The same commit packs the same bytes wherever and whenever it is packed:
every entry has the commit's time, fixed permissions, and the entries are in
name order.
"""
import argparse
import concurrent.futures
import hashlib
import io
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time
import urllib.parse
import uuid
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
TABLE = json.loads((ROOT / "release" / "third_party.json").read_text(encoding="utf-8"))
# Each DLL's folder: its processor as Debian names it, the processor of the
# mingw-w64 packages whose files its build uses ({arch} in
# release/third_party.json: the ARM64 build takes headers and import names
# from the x86-64 ones), the JVMs it is for, and the kit's programs for it.
ARCHES = {"win32": "i686", "win64": "x86-64", "arm64": "aarch64"}
PACKAGE_ARCH = {"win32": "i686", "win64": "x86-64", "arm64": "x86-64"}
JVMS = {"win32": "32-bit x86 JVMs (os.arch x86)", "win64": "x64 JVMs (os.arch amd64)",
        "arm64": "ARM64 JVMs (os.arch aarch64)"}
DLL = "SigTestIntegrator.dll"
PDB = "SigTestIntegrator.pdb"
PROGRAMS = {"win32": ["e2e_tests.exe", "soak.exe", "stand_in_tool.exe", "run-tests.exe"],
            "win64": ["e2e_tests.exe", "soak.exe", "stand_in_tool.exe"],
            "arm64": ["arm64_tests.exe", "stand_in_tool.exe", "run-tests.exe"]}
PROGRAM_FOLDER = {"win32": "tests", "win64": "tests", "arm64": "tests/arm64"}
# The targets of each folder's kit build: its programs (and the JVM check).
KIT_TARGETS = {"win32": ["e2e_tests", "soak", "stand_in_tool", "run_tests", "sigtest_jvm_check"],
               "win64": ["e2e_tests", "soak", "stand_in_tool"],
               "arm64": ["arm64_tests", "stand_in_tool", "run_tests"]}
# The line of the kit's BUILDINFO.txt above the sums of its release's DLLs,
# which its runner reads (tests/kit/runner/run_tests.cpp).
KIT_DLL_SUMS = "SHA-256 of the release's DLLs"
# The runner's exit code of a failed run, which run-tests.cmd gives a runner
# that was stopped before it ended, as the runner's header defines it.
EXIT_FAILED = re.search(r"kExitFailed = (\d+);", (ROOT / "tests" / "kit" / "runner" /
                                                  "exit_codes.h").read_text()).group(1)
# The toolchain file that builds each folder's DLL (cmake/).
TOOLCHAINS = {"win32": "clang-i686.cmake", "win64": "clang-x86_64.cmake",
              "arm64": "clang-aarch64.cmake"}
LLVM = "16"
DEBIAN_RELEASE = "12"
# Who makes the DLLs, as CMakeLists.txt names them once (the version
# resource's CompanyName); the supplier of what Debian's packages put in.
AUTHORS = re.search(r'^set\(SIGTEST_AUTHORS "([^"]+)"\)$',
                    (ROOT / "CMakeLists.txt").read_text(encoding="utf-8"), flags=re.M).group(1)
DEBIAN = {"name": "Debian", "url": ["https://www.debian.org"]}


def kit_inputs(builds):
    """The built files that the test kit holds, by their place in it."""
    inputs = {f"{folder}/{program}": pathlib.Path(builds, folder, PROGRAM_FOLDER[folder], program)
              for folder in ARCHES for program in PROGRAMS[folder]}
    inputs["jvm/sigtest-jvm-check.jar"] = pathlib.Path(builds, "win32", "tests", "kit",
                                                       "sigtest-jvm-check.jar")
    return inputs


def kit_maps(builds):
    """The link maps of the kit's programs, by the programs' place in it."""
    return {name: path.with_suffix(".map") for name, path in kit_inputs(builds).items()
            if name.endswith(".exe")}


def dll_inputs(tree):
    """Each DLL of the release's tree with its PDB, its link map and its
    objects' compile dependencies (the compiler's depfiles), which packing
    reads to tell what the DLL holds."""
    files = []
    for folder in ARCHES:
        build = pathlib.Path(tree, folder)
        files += [build / DLL, build / PDB, build / "SigTestIntegrator.map"]
        files += sorted(build.glob("CMakeFiles/sigtest_*.dir/**/*.obj.d"))
    return files


def jobs():
    """How many jobs the builds run at once: JOBS (the Makefile exports it),
    else one a logical core."""
    given = os.environ.get("JOBS", "")
    if not given:
        return os.cpu_count() or 1
    if not given.isdigit() or int(given) < 1:
        raise SystemExit(f"release.py: JOBS is {given!r}, not a number of jobs")
    return int(given)


def fresh_builds(tree, what, tests, targets):
    """Builds targets[folder] of each folder from this tree's sources in a
    fresh build of its own, TREE/<folder> (with the tests when tests), as many
    at once as jobs() allows, sharing its jobs."""
    at_once = min(len(ARCHES), jobs())
    each = max(1, jobs() // at_once)

    def build(folder):
        where = pathlib.Path(tree, folder)
        shutil.rmtree(where, ignore_errors=True)
        for step in (["-S", str(ROOT), "-B", str(where),
                      f"--toolchain={ROOT / 'cmake' / TOOLCHAINS[folder]}",
                      f"-DSIGTEST_BUILD_TESTS={'ON' if tests else 'OFF'}",
                      f"-DSIGTEST_DIST_DIR={where / 'dist'}"],
                     ["--build", str(where), "--target", *targets[folder],
                      "--parallel", str(each)]):
            done = subprocess.run(["cmake", *step], capture_output=True, text=True, check=False)
            if done.returncode != 0:
                return f"building the {folder} {what} failed:\n{done.stdout}{done.stderr}"
        return None
    with concurrent.futures.ThreadPoolExecutor(at_once) as pool:
        failures = [failed for failed in pool.map(build, ARCHES) if failed]
    if failures:
        raise SystemExit("release.py: " + "\n".join(failures) + "\nno archive is written")


def build_dlls(tree):
    """Each folder's DLL, in a fresh build of its own, TREE/<folder>."""
    fresh_builds(tree, "DLL", False, {folder: ["SigTestIntegrator"] for folder in ARCHES})


def build_kit(tree):
    """The test kit's programs of each folder, in a fresh build of its own,
    TREE/<folder>: never a program that an earlier build left."""
    fresh_builds(tree, "kit's programs", True, KIT_TARGETS)


# ---------------------------------------------------------------- link maps
# Every link is lld's, and writes its map in the Microsoft linker's form: the
# sections, then each symbol with its address and, last, archive:member (the
# archive without its .a) or an object linked as itself.
SYMBOL = re.compile(r"^ ([0-9a-f]{4}:[0-9a-f]{8})\s+\S+\s+[0-9a-f]+\s+(\S+)$", flags=re.M)


def map_text(map_path):
    """The link map at map_path, which must be lld's in the Microsoft
    linker's form (-map): no other form is read, so that none is read as
    showing nothing."""
    text = pathlib.Path(map_path).read_text(encoding="utf-8", errors="replace")
    if "Lib:Object" not in text:
        raise SystemExit(f"release.py: {map_path} is not a link map in the Microsoft linker's "
                         "form: link with -Wl,--Xlink=-map:<file>")
    return text


def linked(map_path, table=TABLE):
    """What the link map shows going into the binary, as {component id:
    [members]} (the project's own under "project"), and the files that no
    component of table names."""
    symbols = map_text(map_path).partition("Lib:Object")[2]
    found = [(f"{archive}.a", member) for archive, member in
             re.findall(r"\s([A-Za-z_][^\s:]*):(\S+)$", symbols, flags=re.M)]
    found += [(path, None) for path in re.findall(r"\s([^\s:<>]+\.o(?:bj)?)$", symbols,
                                                  flags=re.M)]
    owners = {name: "project" for name in table["project"]["files"]}
    for component in table["components"]:
        owners.update({name: component["id"] for name in component["files"]})
    by_component, unnamed = {}, []
    for name, member in dict.fromkeys((pathlib.PurePosixPath(p).name, m) for p, m in found):
        if name in owners:
            by_component.setdefault(owners[name], []).append(f"{name}({member})" if member else name)
        elif name not in unnamed:
            unnamed.append(name)
    return by_component, unnamed


def project_sections(map_path, table=TABLE):
    """The names of the sections that the project's own objects put into the
    binary, each once: with one section to a function or datum, the names of
    what was compiled in. The map lists the sections without their objects;
    a name is a library's when a symbol of an archive that a component of
    table names starts a section of that name (a program's C++ library's own
    functions, with their unwind tables, which bear the function's name)."""
    sections, _, symbols = map_text(map_path).partition("Lib:Object")
    theirs = {name.removesuffix(".a") for component in table["components"]
              for name in component["files"]}
    libraries = {address for address, owner in SYMBOL.findall(symbols)
                 if owner.partition(":")[0] in theirs}
    named = re.findall(r"^ ([0-9a-f]{4}:[0-9a-f]{8}) [0-9a-f]+H \.\w+\$(\S+)", sections,
                       flags=re.M)
    held = {name for address, name in named if address in libraries}
    return list(dict.fromkeys(name for _, name in named if name not in held))


def compiled_headers(map_path, build):
    """{object: its compile dependencies} for the project's objects that the
    link map shows in the DLL, from the compiler's depfiles in build."""
    text = map_text(map_path)
    # An archive's member as the map names it, archive:member.
    files = "|".join(re.escape(name.removesuffix(".a")) for name in TABLE["project"]["files"])
    objects = sorted(set(re.findall(rf"(?:^|[\s/])(?:{files}):(\S+?\.obj)\b", text,
                                    flags=re.M)))
    depfiles = {path.name[:-2]: path
                for path in pathlib.Path(build).glob("CMakeFiles/sigtest_*.dir/**/*.obj.d")}
    headers = {}
    for name in objects:
        if name.endswith(".S.obj"):  # assembly, which includes nothing
            continue
        if name not in depfiles:
            raise SystemExit(f"release.py: no depfile of {name} in {build}: build it again")
        # Make's syntax: a backslash ends a continued line or escapes a space.
        rule = depfiles[name].read_text(encoding="utf-8").replace("\\\n", " ")
        paths = re.findall(r"(?:\\.|[^\s\\])+", rule.partition(": ")[2])
        headers[name] = [re.sub(r"\\(.)", r"\1", path) for path in paths]
    return headers


def demangled(names):
    found = run("c++filt", *names).splitlines()
    return found if len(found) == len(names) else list(names)


def header_only_parts(map_path, build):
    """{component id: ([what of it was compiled in], the header's path or "")}
    for the header-only components of release/third_party.json that the DLL
    holds: shown by the sections of the project's objects (a table or function
    of a library's headers emitted out of line), or by a header that the
    objects compiled, whose path names its package and its terms."""
    sections = project_sections(map_path)
    headers = compiled_headers(map_path, build)
    found = {}
    for component in TABLE["header_only"]:
        shown = component["shown_by"]
        if "section" in shown:
            names = [name for name in sections if re.match(shown["section"], name)]
            if names:
                found[component["id"]] = demangled(names), ""
        else:
            by_header = {}
            for name, paths in headers.items():
                for path in paths:
                    if pathlib.PurePosixPath(path).name == shown["header"]:
                        by_header.setdefault(path, []).append(name.removesuffix(".obj"))
            if by_header:
                found[component["id"]] = ([f"{path}, compiled into {', '.join(users)}"
                                           for path, users in sorted(by_header.items())],
                                          min(by_header))
    return found


def untracked_sources(map_path, build, tracked):
    """The files of this tree that the DLL's objects compiled and git does not
    track (an ignored header, say): such a DLL is not the commit's."""
    here = []
    for paths in compiled_headers(map_path, build).values():
        for path in map(pathlib.Path, paths):
            if (path.is_absolute() and path.is_relative_to(ROOT)
                    and not path.is_relative_to(ROOT / "build")
                    and path.relative_to(ROOT).as_posix() not in tracked):
                here.append(path.relative_to(ROOT).as_posix())
    return sorted(set(here))


def check(args):
    by_component, unnamed = linked(args.map)
    for owner, files in by_component.items():
        print(f"{owner}: {len(files)} member(s) from {sorted({f.split('(')[0] for f in files})}")
    expected = sorted(args.expect_unnamed or [])
    if sorted(unnamed) == expected:
        print(f"unnamed, as expected: {expected}" if expected else "every file is named")
        return 0
    print(f"FAILED: named by no component of release/third_party.json: {sorted(unnamed)}, "
          f"expected {expected}. What goes into a DLL is named there, with its terms.")
    return 1


# ---------------------------------------------------------------- the texts
def run(*command):
    try:
        return subprocess.run(command, capture_output=True, text=True, check=False).stdout.strip()
    except OSError:
        return ""


def first_line(*command):
    return (run(*command).splitlines() or ["unknown"])[0].strip()


def package_version(package):
    return run("dpkg-query", "-W", "-f=${Version}", package) or "unknown"


def purl(package):
    """The package URL of an installed Debian package (its version and
    architecture as dpkg has them), in its canonical form, or None for one
    that dpkg does not know. Canonical: each part percent-encoded but for
    ASCII letters, digits, '.', '-', '_', '~' and ':' (so g++ is g%2B%2B, and
    an epoch's colon stays a colon), the qualifiers in name order."""
    found = run("dpkg-query", "-W", "-f=${Version} ${Architecture}", package).split()
    if len(found) != 2:
        return None
    version, arch = found
    def encoded(text):
        return urllib.parse.quote(text, safe=":")
    return (f"pkg:deb/debian/{encoded(package)}@{encoded(version)}"
            f"?arch={encoded(arch)}&distro=debian-{DEBIAN_RELEASE}")


def package_of(path):
    """The Debian package that installed the file at path, or None."""
    owner = run("dpkg-query", "-S", str(path)).partition(":")[0]
    return owner.split(",")[0].strip() or None


def toolchain(builds):
    """(name, its --version line, Debian package, package version) of what
    built the DLLs: clang, lld and llvm's tools, with mingw-w64's headers and
    import names, libstdc++'s headers and the JDK's jni.h (the package that
    installed the one the DLLs compiled, or none)."""
    tools = [(f"clang-{LLVM}", first_line(f"clang-{LLVM}", "--version"), f"clang-{LLVM}"),
             (f"ld.lld-{LLVM}", first_line(f"ld.lld-{LLVM}", "--version"), f"lld-{LLVM}"),
             (f"llvm-dlltool-{LLVM}, llvm-windres-{LLVM}", "", f"llvm-{LLVM}"),
             ("mingw-w64 headers", "", "mingw-w64-common")]
    for arch in ("i686", "x86-64"):
        tools += [(f"mingw-w64 import names ({arch})", "", f"mingw-w64-{arch}-dev"),
                  (f"libstdc++ headers ({arch})", "", f"g++-mingw-w64-{arch}-posix")]
    headers = sorted({header for folder in ARCHES
                      for component, (_, header) in header_only_parts(
                          pathlib.Path(builds, folder, "SigTestIntegrator.map"),
                          pathlib.Path(builds, folder)).items() if component == "jni-header"})
    for header in headers:
        tools.append((f"JDK header {header}", "", package_of(header) or ""))
    tools.append(("cmake", first_line("cmake", "--version"), "cmake"))
    return [(name, line, package, package_version(package) if package else "unknown")
            for name, line, package in tools]


def parts_of(folder, builds):
    """What a DLL holds besides the project's own code, one record a
    component: what the link map shows the toolchain's archives putting in,
    and what of a library's headers was compiled into the project's objects."""
    map_path = pathlib.Path(builds, folder, "SigTestIntegrator.map")
    by_component, unnamed = linked(map_path)
    if unnamed:
        raise SystemExit(f"{folder}: {', '.join(unnamed)} named by no component of "
                         "release/third_party.json: see `release.py check`")
    found = [(c, by_component[c["id"]], {}) for c in TABLE["components"] if c["id"] in by_component]
    headers = header_only_parts(map_path, pathlib.Path(builds, folder))
    for component in TABLE["header_only"]:
        if component["id"] in headers:
            members, header = headers[component["id"]]
            found.append((component, members, {"header": header}))
    return [part(folder, component, members, more) for component, members, more in found]


def part(folder, component, members, more):
    """The record of a component that a binary for folder holds: members, what
    of it went in; more, what shows it (a header's path)."""
    arch, package_arch = ARCHES[folder], PACKAGE_ARCH[folder]
    package = (component.get("package", "").format(arch=package_arch)
               or package_of(more["header"]) or "")
    # A part of no package has no package's copyright file: its own notice
    # is all there is.
    known = [term for term in component["terms"] if package or "{package}" not in term["file"]]
    return {
        "id": component["id"], "ref": f"{component['id']}@{arch}", "arch": arch,
        "name": component["name"], "what": component["what"],
        "licence": component["licence"], "owed": component["owed"],
        "header_only": component in TABLE["header_only"],
        "package": package, "version": package_version(package) if package else "unknown",
        "purl": purl(package) if package else None, "members": members,
        "origin": more.get("header", ""),
        "terms": [{**term, "file": term["file"].format(arch=package_arch, package=package,
                                                       **more)}
                  for term in known]}


def terms(part):
    """The part's terms, cut from its package's own copyright files (or, for
    a header, from the header itself)."""
    texts = []
    for term in part["terms"]:
        path = pathlib.Path(term["file"])
        match = re.search(f"(?ms)^(?:{term['from']}).*?(?=^(?:{term['to']}))",
                          path.read_text(encoding="utf-8"))
        if not match:
            raise SystemExit(f"{path}: no lines from {term['from']!r} to {term['to']!r}")
        texts.append(match.group(0).rstrip())
    return ", ".join(sorted({t["file"] for t in part["terms"]})), "\n\n".join(texts)


def notices(version, parts_by):
    lines = [f"SigTestIntegrator {version}: third-party notices", "",
             "Each DLL is the project's own code (Apache License 2.0, see LICENSE.txt)",
             "with the import entries of Windows' own DLLs, and compiled with a few",
             "parts of libraries' headers: a table or a function that a header defines",
             "and the compiler put into the DLL. No runtime is linked. What each DLL",
             "holds is read from its link map and its objects' compile dependencies;",
             "the terms are those of the Debian packages that supplied the parts, from",
             "their own copyright files, or those in the header itself.", ""]
    for folder, parts in parts_by.items():
        lines += [f"{folder}/{DLL}", "-" * len(f"{folder}/{DLL}")]
        for part in parts:
            source = (f"from the Debian package {part['package']} {part['version']},"
                      if part["package"] else
                      f"of unknown origin: no Debian package installed {part['origin']},")
            lines += [f"  {part['name']}: {part['what']}", f"    {source}",
                      f"    licence {part['licence']}",
                      "    compiled in from its headers:" if part["header_only"]
                      else "    members linked in:"]
            lines += [f"      {member}" for member in part["members"]]
        lines.append("")
    seen = set()
    everything = [part for parts in parts_by.values() for part in parts]
    for cid in dict.fromkeys(part["id"] for part in everything):
        of_it = [part for part in everything if part["id"] == cid]
        lines += [of_it[0]["name"], "=" * len(of_it[0]["name"]), "",
                  f"Licence: {of_it[0]['licence']}", "", f"What is owed: {of_it[0]['owed']}", ""]
        for part in of_it:
            files, text = terms(part)
            lines += [f"({part['arch']}: the same terms, from {files})" if text in seen
                      else f"From {files}:\n\n{text}", ""]
            seen.add(text)
    return "\n".join(lines).rstrip() + "\n"


def toolchain_lines(tools):
    """BUILDINFO.txt's lines of the toolchain: each package with its version
    (and the tool's own version line), or the part that no package installed."""
    return [f"  {package} {package_version}" + (f"  ({line})" if line else "")
            if package else f"  no package: {name}"
            for name, line, package, package_version in tools]


def buildinfo(version, source, tools, sums, pdb_sums, signing=None):
    commit, epoch, tree, why = source
    lines = [f"SigTestIntegrator {version}: how this release was built", "",
             f"version:  {version}", f"commit:   {commit}",
             f"tree:     {tree}" + ("" if tree == "clean" else
                                    f" ({why}: not the commit's release)"),
             f"source date (SOURCE_DATE_EPOCH): {epoch}", "", "toolchain (Debian packages):"]
    lines += toolchain_lines(tools)
    lines += ["", "SHA-256 of the DLLs:"] + [f"  {sums[f]}  {f}/{DLL}" for f in sums]
    lines += ["", f"SHA-256 of their PDBs ({PDB} of each folder of the symbols archive,",
              "whose GUID and age each DLL's CodeView record names):"]
    lines += [f"  {pdb_sums[f]}  {f}/{PDB}" for f in pdb_sums]
    if signing is None:
        lines += ["", "signed:   no (the DLLs as built, the same bytes from the same commit)"]
    else:
        lines += ["", f"signed:   yes, Authenticode (SHA-256), with {signing['tool']}, "
                      "by the certificate:"]
        lines += [f"  {key}: {value}" for key, value in signing["certificate"]]
        lines += [f"  timestamp: {signing['timestamp']}" if signing["timestamp"] else
                  "  timestamp: none: the signatures stop validating when the certificate "
                  "expires"]
        lines += ["", "SHA-256 of the DLLs as built, before signing (those of the unsigned",
                  "release; `osslsigncode remove-signature` gives these bytes back):"]
        lines += [f"  {signing['unsigned'][f]}  {f}/{DLL}" for f in sums]
    return "\n".join(lines) + "\n"


def sbom(version, source, tools, sums, parts_by, signing=None):
    commit, epoch, tree, _ = source
    licence = [{"license": {"id": TABLE["project"]["licence"]}}]
    makers = {"name": AUTHORS}
    components, dependencies = [], []
    for folder, parts in parts_by.items():
        for part in parts:
            components.append({
                "type": "library", "bom-ref": part["ref"], "name": part["name"],
                "version": part["version"], "description": part["what"],
                "licenses": [{"expression": part["licence"]}],
                **({"supplier": DEBIAN, "purl": part["purl"]} if part["purl"] else {}),
                "properties": [
                    {"name": "sigtest:debian-package", "value": part["package"] or "none"},
                    {"name": "sigtest:header-only" if part["header_only"]
                     else "sigtest:linked-statically-into", "value": f"{folder}/{DLL}"},
                ] + [{"name": "sigtest:member", "value": member} for member in part["members"]]})
            dependencies.append({"ref": part["ref"], "dependsOn": []})
        properties = [{"name": "sigtest:path", "value": f"{folder}/{DLL}"}]
        if signing:
            properties.append({"name": "sigtest:unsigned-sha256",
                               "value": signing["unsigned"][folder]})
        components.append({
            "type": "library", "bom-ref": f"{folder}/{DLL}", "name": DLL, "version": version,
            "supplier": makers, "author": AUTHORS,
            "description": f"SigTestIntegrator for {JVMS[folder]}",
            "hashes": [{"alg": "SHA-256", "content": sums[folder]}], "licenses": licence,
            "properties": properties})
        dependencies.append({"ref": f"{folder}/{DLL}",
                             "dependsOn": [part["ref"] for part in parts]})
    dependencies.append({"ref": "SigTestIntegrator", "dependsOn": [f"{f}/{DLL}" for f in sums]})
    identity = f"SigTestIntegrator {version} {commit} {tree} " + " ".join(sums.values())
    build_tools = []
    for name, line, package, tool_version in tools:
        found = purl(package)
        build_tools.append({"type": "application", "bom-ref": f"tool:{name}", "name": name,
                            "version": tool_version, "description": line or package or name,
                            **({"supplier": DEBIAN, "purl": found} if found else {})})
    document = {
        "bomFormat": "CycloneDX", "specVersion": "1.5",
        "serialNumber": f"urn:uuid:{uuid.uuid5(uuid.NAMESPACE_OID, identity)}", "version": 1,
        "metadata": {
            "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch)),
            "supplier": makers, "manufacture": makers, "authors": [makers],
            "tools": {"components": [{
                "type": "application", "group": "SigTestIntegrator", "name": "release.py",
                "version": version,
                "description": "scripts/release.py of the commit named here, which wrote this "
                               "bill of materials"}]},
            "component": {
                "type": "library", "bom-ref": "SigTestIntegrator", "name": "SigTestIntegrator",
                "version": version, "supplier": makers, "author": AUTHORS,
                "description": "The native methods of the Java class "
                               "vorsk.apps.dso.quor.PCIExpress.model.SigTestIntegrator",
                "licenses": licence, "copyright": "Copyright The SigTestIntegrator authors",
                "properties": [{"name": "sigtest:commit", "value": commit},
                               {"name": "sigtest:tree", "value": tree}]}},
        "components": components, "dependencies": dependencies,
        "formulation": [{"bom-ref": "build", "components": build_tools}]}
    return json.dumps(document, indent=2) + "\n"


# ---------------------------------------------------------------- packing
def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


def method_contract(heading):
    """The README's section on the method whose heading is `heading` (its
    signature), the one statement of that method's contract, as the plain
    text of README.txt: emphasis and code marks dropped, each paragraph and
    list item wrapped to 78 columns."""
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    section = readme.split(f"### `{heading}`\n", 1)[1]
    section = re.split(r"\n#{2,3} ", section, maxsplit=1)[0]
    blocks = []
    for block in re.split(r"\n\s*\n", section.strip()):
        for item in re.split(r"\n(?=\d+\. |- )", block):
            text = " ".join(line.strip() for line in item.splitlines())
            text = text.replace("**", "").replace("`", "")
            # A number and its unit stay on one line.
            text = re.sub(r"(\d) (ms|seconds)\b", "\\1\0\\2", text)
            marker = re.match(r"(\d+\. |- )", text)
            indent = " " * len(marker.group(1)) if marker else ""
            blocks.append(textwrap.fill(text, 78, subsequent_indent=indent,
                                        break_on_hyphens=False).replace("\0", " "))
    return "\n\n".join(blocks)


def method_contracts():
    """README.txt's sections on the three methods, each as the README states it."""
    return {"WRITEREGISTRY": method_contract("writeRegistry(rootName, subKey, valueName, kind, data)"),
            "ISRUNNING": method_contract("IsRunning()"),
            "EXITSIGTEST": method_contract("ExitSigtest()")}


def filled(template, **values):
    text = pathlib.Path(template).read_text(encoding="utf-8")
    for key, value in values.items():
        text = text.replace(f"@{key}@", value)
    return crlf(text)


def zipped(files, epoch):
    """A zip of files ({name: bytes}) and of the folders they are in, all of the
    time epoch (seconds, UTC; a zip's times start at 1980), in name order."""
    when = time.gmtime(max(epoch, 315532800))[:6]
    folders = {name[:i + 1] for name in files for i, c in enumerate(name) if c == "/"}
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name in sorted(files.keys() | folders):
            info = zipfile.ZipInfo(name, when)
            info.create_system = 3  # Unix permissions, these and not the packer's
            if name.endswith("/"):
                info.external_attr = 0o40755 << 16 | 0x10
                archive.writestr(info, b"", zipfile.ZIP_STORED)
            else:
                info.external_attr = (0o100755 if name.endswith((".exe", ".cmd")) else 0o100644) << 16
                archive.writestr(info, files[name], zipfile.ZIP_DEFLATED, 9)
    return buffer.getvalue()


def source_state(builds):
    """(commit, its time, clean or dirty, why dirty) of the tree this script is
    in. Dirty: changes to tracked files, files that git neither tracks nor
    ignores, or files of the tree that the DLLs' objects compiled and git does
    not track (an ignored header, say)."""
    def git(*args):
        return subprocess.run(["git", "-C", str(ROOT), *args], capture_output=True, text=True,
                              check=True).stdout
    try:
        commit = git("rev-parse", "HEAD").strip()
        epoch = int(git("log", "-1", "--format=%ct"))
        status = git("status", "--porcelain", "--untracked-files=all").splitlines()
        listed = git("ls-files", "-v").splitlines()
        tracked = {line[2:] for line in listed}
    except (OSError, subprocess.CalledProcessError):
        return "unknown", 315532800, "dirty", "not a git checkout"
    why = []
    changed = [line[3:] for line in status if not line.startswith("??")]
    untracked = [line[3:] for line in status if line.startswith("??")]
    if changed:
        why.append("uncommitted changes to " + ", ".join(changed[:5])
                   + (", ..." if len(changed) > 5 else ""))
    if untracked:
        why.append("files git does not track: " + ", ".join(untracked[:5])
                   + (", ..." if len(untracked) > 5 else ""))
    # git status does not look at these: S skip-worktree, lower case assume-unchanged.
    hidden = [line[2:] for line in listed if line[0] == "S" or line[0].islower()]
    if hidden:
        why.append("files git is told not to look at: " + ", ".join(hidden[:5])
                   + (", ..." if len(hidden) > 5 else ""))
    compiled = sorted({path for folder in ARCHES for path in untracked_sources(
        pathlib.Path(builds, folder, "SigTestIntegrator.map"), pathlib.Path(builds, folder),
        tracked)})
    if compiled:
        why.append("the DLLs compiled files git does not track: " + ", ".join(compiled))
    unknown = sorted({part["origin"] for folder in ARCHES for part in parts_of(folder, builds)
                      if not part["package"]})
    if unknown:
        why.append("the DLLs hold parts of unknown origin: " + ", ".join(unknown))
    return commit, epoch, "dirty" if why else "clean", "; ".join(why)


def summed(files):
    return "".join(f"{hashlib.sha256(files[name]).hexdigest()}  {name}\n"
                   for name in sorted(files)).encode("utf-8")


def symbols_files(tree):
    """{path in the symbols folder: bytes}: each DLL's PDB, and their sums."""
    files = {f"{folder}/{PDB}": pathlib.Path(tree, folder, PDB).read_bytes() for folder in ARCHES}
    files["SHA256SUMS"] = summed(files)
    return files


def release_files(version, source, dlls, builds, signing=None):
    """{path in the release folder: bytes}, for the DLLs in dlls, built in
    builds (the release's tree)."""
    parts_by = {folder: parts_of(folder, builds) for folder in ARCHES}
    files = {f"{folder}/{DLL}": pathlib.Path(dlls, folder, DLL).read_bytes() for folder in ARCHES}
    sums = {folder: hashlib.sha256(files[f"{folder}/{DLL}"]).hexdigest() for folder in ARCHES}
    pdb_sums = {folder: hashlib.sha256(pathlib.Path(builds, folder, PDB).read_bytes()).hexdigest()
                for folder in ARCHES}
    tools = toolchain(builds)
    files.update({
        "README.txt": filled(ROOT / "release" / "README.txt.in", PROJECT_VERSION=version,
                             **method_contracts()),
        "LICENSE.txt": crlf((ROOT / "LICENSE").read_text(encoding="utf-8")),
        "THIRD-PARTY-NOTICES.txt": crlf(notices(version, parts_by)),
        "BUILDINFO.txt": crlf(buildinfo(version, source, tools, sums, pdb_sums, signing)),
        "SigTestIntegrator.cdx.json": sbom(version, source, tools, sums, parts_by,
                                           signing).encode("utf-8")})
    files["SHA256SUMS"] = summed(files)
    return files


def kit_table():
    """release/third_party.json with what release/kit_third_party.json adds
    for the kit's programs."""
    kit = json.loads((ROOT / "release" / "kit_third_party.json").read_text(encoding="utf-8"))
    components = [{**c, "files": c["files"] + kit["more_files"].get(c["id"], [])}
                  for c in TABLE["components"]]
    return {"project": {**TABLE["project"], "files": TABLE["project"]["files"] +
                        kit["project_files"]},
            "components": components + kit["components"]}


def program_parts(folder, map_path, table):
    """What a kit program holds besides the project's own code: the
    components its link map shows, and the libraries' headers whose code its
    sections show (a function of the C++ library's headers emitted out of line)."""
    by_component, unnamed = linked(map_path, table)
    if unnamed:
        raise SystemExit(f"{map_path}: {', '.join(unnamed)} named by no component of "
                         "release/third_party.json or release/kit_third_party.json")
    found = [(c, by_component[c["id"]], {}) for c in table["components"]
             if c["id"] in by_component]
    sections = project_sections(map_path, table)
    for component in TABLE["header_only"]:
        shown = [name for name in sections
                 if "section" in component["shown_by"] and re.match(component["shown_by"]["section"],
                                                                    name)]
        if shown:
            found.append((component, [f"{len(shown)} functions and tables, such as "
                                      f"{demangled(shown[:1])[0]}"], {}))
    return [part(folder, component, members, more) for component, members, more in found]


def kit_notices(version, parts_by):
    """The kit's notices: each third-party component of its programs, which
    programs hold what of it, then its terms."""
    lines = [f"SigTestIntegrator {version} test kit: third-party notices", "",
             "The kit's programs are the project's own code (Apache License 2.0, see",
             "LICENSE.txt), compiled by clang. The x86 and x64 programs are linked",
             "statically with the runtime of mingw-w64's GCC (mingw-w64's start-up code",
             "and C runtime glue, libgcc, the C++ library, winpthreads) and GoogleTest;",
             "the ARM64 programs with none of them, only the import entries of Windows'",
             "own DLLs. All are compiled with functions of the C++ library's headers.",
             "What each program holds is read from its link map; the terms are those of",
             "the Debian packages that supplied the parts, from their own copyright",
             "files.", ""]
    by_id = {}
    for program, parts in parts_by.items():
        for one in parts:
            by_id.setdefault(one["id"], []).append((program, one))
    for holders in by_id.values():
        first = holders[0][1]
        lines += [first["name"], "=" * len(first["name"]), "", first["what"],
                  f"Licence: {first['licence']}", f"What is owed: {first['owed']}", ""]
        for program, one in holders:
            lines.append(f"  {program}, from " + (f"the Debian package {one['package']} "
                                                  f"{one['version']}:" if one["package"]
                                                  else "no Debian package:"))
            lines += [f"      {member}" for member in one["members"]]
        texts = {}
        for _, one in holders:
            files, text = terms(one)
            texts.setdefault(text, files)
        for text, files in texts.items():
            lines += ["", f"From {files}:", "", text]
        lines.append("")
    return "\n".join(lines).rstrip() + "\n"


def kit_buildinfo(version, source, release, tools, sums, signed, dll_sums):
    commit, epoch, tree, why = source
    lines = [f"SigTestIntegrator {version} test kit: how it was built", "",
             f"version:  {version}", f"commit:   {commit}",
             f"tree:     {tree}" + ("" if tree == "clean" else f" ({why}: not the commit's kit)"),
             f"release:  {release}", f"source date (SOURCE_DATE_EPOCH): {epoch}", "",
             "The release folder above is the one that run-tests.cmd tests when it is",
             "given none: the folder of that name beside the kit's own.", "",
             "toolchain (Debian packages):"]
    lines += toolchain_lines(tools)
    lines += ["", "SHA-256 of the programs:"] + [f"  {sums[name]}  {name}" for name in sums]
    lines += ["", f"{KIT_DLL_SUMS} ({release}, built with this kit: the",
              "only DLLs that its runner tests):"]
    lines += [f"  {dll_sums[f]}  {f}/{DLL}" for f in dll_sums]
    lines += ["", "signed:   " + ("yes, Authenticode, as the release's BUILDINFO.txt tells"
                                 if signed else "no (the programs as built)")]
    return "\n".join(lines) + "\n"


def kit_sbom(version, source, tools, sums, parts_by):
    """The kit's SBOM: the release's, of no DLL (its generator, time and
    toolchain), made the kit's: its programs with their sums and parts."""
    commit, _, tree, _ = source
    document = json.loads(sbom(version, source, tools, {}, {}))
    licence = document["metadata"]["component"]["licenses"]
    makers = document["metadata"]["supplier"]
    components, dependencies, seen = [], [], set()
    for program, parts in parts_by.items():
        components.append({
            "type": "application", "bom-ref": program, "name": program, "version": version,
            "supplier": makers, "author": AUTHORS,
            "hashes": [{"alg": "SHA-256", "content": sums[program]}], "licenses": licence})
        dependencies.append({"ref": program, "dependsOn": [one["ref"] for one in parts]})
        for one in parts:
            if one["ref"] not in seen:
                seen.add(one["ref"])
                components.append({
                    "type": "library", "bom-ref": one["ref"], "name": one["name"],
                    "version": one["version"], "description": one["what"],
                    "licenses": [{"expression": one["licence"]}],
                    **({"supplier": DEBIAN, "purl": one["purl"]} if one["purl"] else {})})
                dependencies.append({"ref": one["ref"], "dependsOn": []})
    dependencies.append({"ref": "SigTestIntegrator-tests", "dependsOn": list(parts_by)})
    identity = f"SigTestIntegrator tests {version} {commit} {tree} " + " ".join(sums.values())
    document["serialNumber"] = f"urn:uuid:{uuid.uuid5(uuid.NAMESPACE_OID, identity)}"
    document["metadata"]["component"].update({
        "type": "application", "bom-ref": "SigTestIntegrator-tests",
        "name": "SigTestIntegrator test kit",
        "description": "The tests of the SigTestIntegrator DLLs, to run on Windows"})
    document["components"], document["dependencies"] = components, dependencies
    return json.dumps(document, indent=2) + "\n"


def kit_files(version, source, release, builds, tools, dll_sums, programs=None):
    """{path in the kit folder: bytes}: the programs (those in programs, by
    their place in the kit, in place of the build's), the JVM check's jar (its
    entries of the same time and order), the texts, and the kit's papers: its
    licence, notices, build information (with dll_sums, {folder: SHA-256},
    those of the DLLs of the release it is packed with), SBOM and sums.
    tools: the DLLs' toolchain (toolchain()), which built the programs too."""
    epoch = source[1]
    kit = ROOT / "tests" / "kit"
    values = {"PROJECT_VERSION": version, "RELEASE_FOLDER": release, "KIT_FOLDER": f"{release}-tests",
              "EXIT_FAILED": EXIT_FAILED}
    files = {"run-tests.cmd": filled(kit / "run-tests.cmd.in", **values),
             "README.txt": filled(kit / "README.txt.in", **values),
             "LICENSE.txt": crlf((ROOT / "LICENSE").read_text(encoding="utf-8"))}
    for name, path in kit_inputs(builds).items():
        if name.endswith(".jar"):
            with zipfile.ZipFile(path) as jar:
                files[name] = zipped({i.filename: jar.read(i) for i in jar.infolist()
                                      if not i.is_dir()}, epoch)
        else:
            files[name] = (programs or {}).get(name) or path.read_bytes()
    table = kit_table()
    parts_by = {name: program_parts(name.partition("/")[0], path, table)
                for name, path in kit_maps(builds).items()}
    sums = {name: hashlib.sha256(files[name]).hexdigest() for name in parts_by}
    # The x86 and x64 programs link mingw-w64 GCC's runtime: libgcc's
    # package besides those of the C++ library and mingw-w64 that tools name.
    tools = tools + [(f"libgcc ({arch})", "", f"gcc-mingw-w64-{arch}-posix",
                      package_version(f"gcc-mingw-w64-{arch}-posix"))
                     for arch in ("i686", "x86-64")]
    tools.append(("GoogleTest (source)", "", "googletest", package_version("googletest")))
    files.update({
        "THIRD-PARTY-NOTICES.txt": crlf(kit_notices(version, parts_by)),
        "BUILDINFO.txt": crlf(kit_buildinfo(version, source, release, tools, sums,
                                            programs is not None, dll_sums)),
        "SigTestIntegrator-tests.cdx.json": kit_sbom(version, source, tools, sums,
                                                     parts_by).encode("utf-8")})
    files["SHA256SUMS"] = summed(files)
    return files


# ---------------------------------------------------------------- signing
def certificate():
    """What BUILDINFO.txt says of the signing certificate in SIGN_PKCS12."""
    pem = subprocess.run(["openssl", "pkcs12", "-in", os.environ["SIGN_PKCS12"], "-nokeys",
                          "-clcerts", "-passin", f"file:{os.environ['SIGN_PASSWORD_FILE']}"],
                         capture_output=True, text=True, check=False)
    if pem.returncode != 0:
        raise SystemExit(f"release.py: cannot read the certificate in SIGN_PKCS12: "
                         f"{pem.stderr.strip()}")
    fields = subprocess.run(["openssl", "x509", "-noout", "-subject", "-issuer", "-serial",
                             "-enddate", "-fingerprint", "-sha256", "-nameopt", "RFC2253"],
                            input=pem.stdout, capture_output=True, text=True, check=True).stdout
    names = {"subject": "subject", "issuer": "issuer", "serial": "serial",
             "notAfter": "valid until", "sha256 Fingerprint": "SHA-256 fingerprint"}
    found = []
    for line in fields.splitlines():
        key, _, value = line.partition("=")
        if key.strip() in names:
            found.append((names[key.strip()], value.strip()))
    return found


def signing_tool():
    """The signing tool as BUILDINFO.txt names it: its version, its Debian
    package's and the OpenSSL it runs with (the second line of its
    --version)."""
    lines = [line.strip() for line in run("osslsigncode", "--version").splitlines()]
    version = lines[0].removeprefix("osslsigncode ").partition(",")[0] if lines else "unknown"
    openssl = lines[1] if len(lines) > 1 and lines[1].startswith("OpenSSL") else "unknown OpenSSL"
    return (f"osslsigncode {version} (Debian package osslsigncode "
            f"{package_version('osslsigncode')}), using {openssl}")


def signed_copies(builds, dlls, folder):
    """Signs the DLLs and the kit's programs (scripts/sign-dlls.sh) into
    folder; returns the signing's description and the signed programs by
    their place in the kit. Warns when there is no timestamp."""
    programs = {name: path for name, path in kit_inputs(builds).items() if name.endswith(".exe")}
    sign = [str(ROOT / "scripts" / "sign-dlls.sh")]
    for source, to, files in ((dlls, folder, [f"{f}/{DLL}" for f in ARCHES]),
                              (builds, pathlib.Path(folder, "kit"),
                               [str(path.relative_to(builds)) for path in programs.values()])):
        if subprocess.run(sign + [str(source), str(to), *files], check=False).returncode != 0:
            raise SystemExit("release.py: signing failed: no archive is written")
    signing = {
        "tool": signing_tool(),
        "certificate": certificate(),
        "timestamp": os.environ.get("SIGN_TIMESTAMP_URL", ""),
        "unsigned": {f: hashlib.sha256(pathlib.Path(dlls, f, DLL).read_bytes()).hexdigest()
                     for f in ARCHES}}
    if not signing["timestamp"]:
        expiry = dict(signing["certificate"]).get("valid until", "its expiry")
        print("release.py: warning: no SIGN_TIMESTAMP_URL: the signatures are not timestamped "
              f"and stop validating when the certificate expires ({expiry})", file=sys.stderr)
    signed_programs = {name: pathlib.Path(folder, "kit", path.relative_to(builds)).read_bytes()
                       for name, path in programs.items()}
    return signing, signed_programs


# ---------------------------------------------------------------- packing
ARCHIVES = "SigTestIntegrator-*-windows*.zip"


def clean(out):
    """Removes every archive of the project from out, and what a run that
    stopped left half written."""
    out.mkdir(parents=True, exist_ok=True)
    for old in [*out.glob(ARCHIVES), *out.glob(ARCHIVES + ".partial")]:
        old.unlink()


def pack(args):
    out = pathlib.Path(args.out)
    # Whatever happens next, no archive of another commit or run stays.
    clean(out)
    build_dlls(args.tree)
    build_kit(args.kit_tree)
    builds = args.kit_tree
    missing = [str(path) for path in [*kit_inputs(builds).values(),
                                      *kit_maps(builds).values(), *dll_inputs(args.tree)]
               if not path.is_file()]
    if missing:
        raise SystemExit("release.py: not built: " + ", ".join(missing))
    version = re.search(r"project\(SigTestIntegrator VERSION ([0-9.]+)",
                        (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")).group(1)
    source = _, epoch, tree, why = source_state(args.tree)
    release = f"SigTestIntegrator-{version}" + ("-dirty" if tree == "dirty" else "")
    if tree == "dirty":
        print(f"release.py: packing the tree as -dirty: {why}", file=sys.stderr)
    tools = toolchain(args.tree)

    def dll_sums(files):
        return {f: hashlib.sha256(files[f"{f}/{DLL}"]).hexdigest() for f in ARCHES}
    unsigned = release_files(version, source, args.tree, args.tree)
    archives = [(f"{release}-windows.zip", release, unsigned),
                (f"{release}-windows-symbols.zip", f"{release}-symbols", symbols_files(args.tree)),
                (f"{release}-windows-tests.zip", f"{release}-tests",
                 kit_files(version, source, release, builds, tools, dll_sums(unsigned)))]
    if os.environ.get("SIGN_PKCS12"):
        with tempfile.TemporaryDirectory() as signed:
            signing, programs = signed_copies(builds, args.tree, signed)
            named = f"{release}-signed"
            signed_files = release_files(version, source, signed, args.tree, signing)
            archives += [(f"{named}-windows.zip", named, signed_files),
                         (f"{named}-windows-tests.zip", f"{named}-tests",
                          kit_files(version, source, named, builds, tools, dll_sums(signed_files),
                                    programs))]
    # Only now, with every archive made, are they written.
    for archive, folder, files in archives:
        path = out / archive
        partial = path.with_name(path.name + ".partial")
        partial.write_bytes(zipped({f"{folder}/{name}": data for name, data in files.items()},
                                   epoch))
        partial.replace(path)
        print(path)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    packing = commands.add_parser("pack")
    for name in ("tree", "kit-tree", "out"):
        packing.add_argument(f"--{name}", required=True)
    cleaning = commands.add_parser("clean")
    cleaning.add_argument("--out", required=True)
    checking = commands.add_parser("check")
    checking.add_argument("map")
    checking.add_argument("--expect-unnamed", nargs="*")
    args = parser.parse_args()
    if args.command == "clean":
        clean(pathlib.Path(args.out))
        return 0
    return pack(args) if args.command == "pack" else check(args)


if __name__ == "__main__":
    sys.exit(main())
