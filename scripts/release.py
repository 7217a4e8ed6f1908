#!/usr/bin/env python3
"""The release archive and its test kit, and the check of what goes into a DLL.

    release.py pack --dlls DIR --builds DIR --out DIR
        Packs, into OUT, SigTestIntegrator-<version>[-dirty]-windows.zip of
        DLLS/win32 and DLLS/win64 with their notices, build information, SBOM
        and sums, and its test kit ...-windows-tests.zip of the programs that
        BUILDS/win32 and BUILDS/win64 (the Windows builds, with the DLLs' link
        maps) made. Given a certificate (SIGN_PKCS12, SIGN_PASSWORD_FILE and
        optionally SIGN_TIMESTAMP_URL, as scripts/sign-dlls.sh takes them), also
        ...-windows-signed.zip, the same with both DLLs signed. Prints each
        archive's path. A tree with uncommitted changes to tracked files packs as
        -dirty, never under the release's own name.

    release.py check MAP [--expect-unnamed FILE...]
        Fails when an archive or object that the link map MAP shows going into
        a DLL is named by no component of release/third_party.json; with
        --expect-unnamed, unless exactly those files are the unnamed ones.

The same commit packs the same bytes wherever and whenever it is packed:
every entry has the commit's time, fixed permissions, and the entries are in
name order.
"""
import argparse
import hashlib
import io
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import time
import uuid
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
TABLE = json.loads((ROOT / "release" / "third_party.json").read_text(encoding="utf-8"))
ARCHES = {"win32": "i686", "win64": "x86-64"}
DLL = "SigTestIntegrator.dll"
PROGRAMS = ["e2e_tests.exe", "soak.exe", "stand_in_tool.exe"]


def kit_inputs(builds):
    """The built files that the test kit holds, by their place in it."""
    inputs = {f"{folder}/{program}": pathlib.Path(builds, folder, "tests", program)
              for folder in ARCHES for program in PROGRAMS}
    inputs["jvm/sigtest-jvm-check.jar"] = pathlib.Path(builds, "win32", "tests", "kit",
                                                       "sigtest-jvm-check.jar")
    return inputs


def inputs(dlls, builds):
    """Every built file that packing reads."""
    files = list(kit_inputs(builds).values())
    for folder in ARCHES:
        files += [pathlib.Path(dlls, folder, DLL), pathlib.Path(builds, folder, "SigTestIntegrator.map")]
    return files


# ---------------------------------------------------------------- link maps
def linked(map_path):
    """What the link map shows going into the DLL, as {component id: [members]}
    (the project's own under "project"), and the files that no component names."""
    text = pathlib.Path(map_path).read_text(encoding="utf-8", errors="replace")
    if "Lib:Object" in text:
        # lld's map in the Microsoft linker's form (the ARM64 link): each
        # symbol's last column is archive:member (the archive without its
        # .a), or an object linked as itself.
        symbols = text.partition("Lib:Object")[2]
        found = [(f"{archive}.a", member) for archive, member in
                 re.findall(r"\s([A-Za-z_][^\s:]*):(\S+)$", symbols, flags=re.M)]
        found += [(path, None) for path in re.findall(r"\s([^\s:]+\.obj)$", symbols, flags=re.M)]
    else:
        included = text.partition("Archive member included")[2]
        included = re.split(r"^(?:Discarded input sections|Memory Configuration)", included,
                            flags=re.M)[0]
        found = re.findall(r"^(\S+?)\((.+)\)\s*$", included, flags=re.M)
        found += [(path, None) for path in re.findall(r"^LOAD (\S+\.o)$", text, flags=re.M)]
    owners = {name: "project" for name in TABLE["project"]["files"]}
    for component in TABLE["components"]:
        owners.update({name: component["id"] for name in component["files"]})
    by_component, unnamed = {}, []
    for name, member in dict.fromkeys((pathlib.PurePosixPath(p).name, m) for p, m in found):
        if name in owners:
            by_component.setdefault(owners[name], []).append(f"{name}({member})" if member else name)
        elif name not in unnamed:
            unnamed.append(name)
    return by_component, unnamed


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


def toolchain():
    """(name, its --version line, Debian package, package version) of what built the DLLs."""
    tools = []
    for arch in ARCHES.values():
        triple = f"{arch.replace('-', '_')}-w64-mingw32"
        tools += [(f"{triple}-g++-posix", first_line(f"{triple}-g++-posix", "--version"),
                   f"g++-mingw-w64-{arch}-posix"),
                  (f"{triple}-ld", first_line(f"{triple}-ld", "--version"),
                   f"binutils-mingw-w64-{arch}"),
                  (f"mingw-w64 ({arch})", "", f"mingw-w64-{arch}-dev")]
    tools.append(("cmake", first_line("cmake", "--version"), "cmake"))
    return [(name, line, package, package_version(package)) for name, line, package in tools]


def terms(component, arch):
    """The component's terms, cut from its package's own copyright files."""
    parts = []
    for term in component["terms"]:
        path = pathlib.Path(term["file"].format(arch=arch))
        match = re.search(f"(?ms)^(?:{term['from']}).*?(?=^(?:{term['to']}))",
                          path.read_text(encoding="utf-8"))
        if not match:
            raise SystemExit(f"{path}: no lines from {term['from']!r} to {term['to']!r}")
        parts.append(match.group(0).rstrip())
    files = ", ".join(sorted({t["file"].format(arch=arch) for t in component["terms"]}))
    return files, "\n\n".join(parts)


def notices(version, linked_by, versions):
    components = {c["id"]: c for c in TABLE["components"]}
    lines = [f"SigTestIntegrator {version}: third-party notices", "",
             "Each DLL is the project's own code (Apache License 2.0, see LICENSE.txt)",
             "linked statically with parts of its compiler's runtime. What each DLL",
             "holds is read from its link map; the terms are those of the Debian",
             "packages that supplied the parts, from their own copyright files.", ""]
    for folder, arch in ARCHES.items():
        lines += [f"{folder}/{DLL}", "-" * len(f"{folder}/{DLL}")]
        for cid, members in linked_by[folder].items():
            component = components[cid]
            lines += [f"  {component['name']}: {component['what']}",
                      f"    from the Debian package {component['package'].format(arch=arch)} "
                      f"{versions[cid, arch]},",
                      f"    licence {component['licence']}", "    members linked in:"]
            lines += [f"      {member}" for member in members]
        lines.append("")
    seen = set()
    for cid, component in components.items():
        arches = [arch for folder, arch in ARCHES.items() if cid in linked_by[folder]]
        if arches:
            lines += [component["name"], "=" * len(component["name"]), "",
                      f"Licence: {component['licence']}", "",
                      f"What is owed: {component['owed']}", ""]
        for arch in arches:
            files, text = terms(component, arch)
            lines += [f"({arch}: the same terms, from {files})" if text in seen
                      else f"From {files}:\n\n{text}", ""]
            seen.add(text)
    return "\n".join(lines).rstrip() + "\n"


def buildinfo(version, source, tools, sums):
    commit, epoch, tree = source
    lines = [f"SigTestIntegrator {version}: how this release was built", "",
             f"version:  {version}", f"commit:   {commit}",
             f"tree:     {tree}" + ("" if tree == "clean" else
                                    " (uncommitted changes: not the commit's release)"),
             f"source date (SOURCE_DATE_EPOCH): {epoch}", "", "toolchain (Debian packages):"]
    lines += [f"  {package} {package_version}" + (f"  ({line})" if line else "")
              for _, line, package, package_version in tools]
    lines += ["", "SHA-256 of the DLLs:"] + [f"  {sums[f]}  {f}/{DLL}" for f in ARCHES]
    return "\n".join(lines) + "\n"


def sbom(version, source, tools, sums, linked_by, versions):
    commit, epoch, tree = source
    licence = [{"license": {"id": TABLE["project"]["licence"]}}]
    components, dependencies = [], []
    for folder, arch in ARCHES.items():
        for cid, members in linked_by[folder].items():
            component = next(c for c in TABLE["components"] if c["id"] == cid)
            components.append({
                "type": "library", "bom-ref": f"{cid}@{arch}", "name": component["name"],
                "version": versions[cid, arch], "description": component["what"],
                "licenses": [{"expression": component["licence"]}],
                "properties": [
                    {"name": "sigtest:debian-package", "value": component["package"].format(arch=arch)},
                    {"name": "sigtest:linked-statically-into", "value": f"{folder}/{DLL}"},
                ] + [{"name": "sigtest:member", "value": member} for member in members]})
        components.append({
            "type": "library", "bom-ref": f"{folder}/{DLL}", "name": DLL, "version": version,
            "description": f"SigTestIntegrator for {folder[3:]}-bit JVMs",
            "hashes": [{"alg": "SHA-256", "content": sums[folder]}], "licenses": licence,
            "properties": [{"name": "sigtest:path", "value": f"{folder}/{DLL}"}]})
        dependencies.append({"ref": f"{folder}/{DLL}",
                             "dependsOn": [f"{cid}@{arch}" for cid in linked_by[folder]]})
    dependencies.append({"ref": "SigTestIntegrator", "dependsOn": [f"{f}/{DLL}" for f in ARCHES]})
    identity = f"SigTestIntegrator {version} {commit} {tree} " + " ".join(sums.values())
    document = {
        "bomFormat": "CycloneDX", "specVersion": "1.5",
        "serialNumber": f"urn:uuid:{uuid.uuid5(uuid.NAMESPACE_OID, identity)}", "version": 1,
        "metadata": {
            "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch)),
            "tools": {"components": [{"type": "application", "name": name, "version": v,
                                      "description": line or package}
                                     for name, line, package, v in tools]},
            "component": {
                "type": "library", "bom-ref": "SigTestIntegrator", "name": "SigTestIntegrator",
                "version": version,
                "description": "The native methods of the Java class "
                               "vorsk.apps.dso.quor.PCIExpress.model.SigTestIntegrator",
                "licenses": licence, "copyright": "Copyright The SigTestIntegrator authors",
                "properties": [{"name": "sigtest:commit", "value": commit},
                               {"name": "sigtest:tree", "value": tree}]}},
        "components": components, "dependencies": dependencies}
    return json.dumps(document, indent=2) + "\n"


# ---------------------------------------------------------------- packing
def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


def shutdown_timing():
    """ExitSigtest's poll and patience as the library defines them, for the
    texts that state them."""
    header = (ROOT / "tool_control" / "tool_control.h").read_text(encoding="utf-8")
    def number(name):
        return int(re.search(rf"\b{name} = (\d+);", header).group(1))
    patience = number("kSurvivorPatienceMilliseconds")
    return {"POLL_MS": str(number("kSurvivorPollMilliseconds")),
            "PATIENCE_SECONDS": f"{patience / 1000:g}"}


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


def source_state():
    """(commit, its time, clean or dirty) of the tree this script is in."""
    def git(*args):
        return subprocess.run(["git", "-C", str(ROOT), *args], capture_output=True, text=True,
                              check=True).stdout.strip()
    try:
        commit = git("rev-parse", "HEAD")
    except (OSError, subprocess.CalledProcessError):
        return "unknown", 315532800, "dirty"
    dirty = git("status", "--porcelain", "--untracked-files=no")
    return commit, int(git("log", "-1", "--format=%ct")), "dirty" if dirty else "clean"


def release_files(version, source, dlls, builds):
    """{path in the release folder: bytes}, for the DLLs in dlls."""
    linked_by = {}
    for folder in ARCHES:
        by_component, unnamed = linked(pathlib.Path(builds, folder, "SigTestIntegrator.map"))
        if unnamed:
            raise SystemExit(f"{folder}: {', '.join(unnamed)} named by no component of "
                             "release/third_party.json: see `release.py check`")
        linked_by[folder] = {cid: members for cid, members in by_component.items()
                             if cid != "project"}
    files = {f"{folder}/{DLL}": pathlib.Path(dlls, folder, DLL).read_bytes() for folder in ARCHES}
    sums = {folder: hashlib.sha256(files[f"{folder}/{DLL}"]).hexdigest() for folder in ARCHES}
    versions = {(c["id"], arch): package_version(c["package"].format(arch=arch))
                for c in TABLE["components"] for arch in ARCHES.values()}
    tools = toolchain()
    files.update({
        "README.txt": filled(ROOT / "release" / "README.txt.in", PROJECT_VERSION=version,
                             **shutdown_timing()),
        "LICENSE.txt": crlf((ROOT / "LICENSE").read_text(encoding="utf-8")),
        "THIRD-PARTY-NOTICES.txt": crlf(notices(version, linked_by, versions)),
        "BUILDINFO.txt": crlf(buildinfo(version, source, tools, sums)),
        "SigTestIntegrator.cdx.json": sbom(version, source, tools, sums, linked_by,
                                           versions).encode("utf-8")})
    files["SHA256SUMS"] = "".join(f"{hashlib.sha256(files[name]).hexdigest()}  {name}\n"
                                  for name in sorted(files)).encode("utf-8")
    return files


def kit_files(version, release, builds, epoch):
    """{path in the kit folder: bytes}: the programs, the JVM check's jar (its
    entries of the same time and order) and the texts."""
    kit = ROOT / "tests" / "kit"
    values = {"PROJECT_VERSION": version, "RELEASE_FOLDER": release, "KIT_FOLDER": f"{release}-tests"}
    files = {"run-tests.cmd": filled(kit / "run-tests.cmd.in", **values),
             "README.txt": filled(kit / "README.txt.in", **values)}
    for name, path in kit_inputs(builds).items():
        if name.endswith(".jar"):
            with zipfile.ZipFile(path) as jar:
                files[name] = zipped({i.filename: jar.read(i) for i in jar.infolist()
                                      if not i.is_dir()}, epoch)
        else:
            files[name] = path.read_bytes()
    return files


def pack(args):
    missing = [str(path) for path in inputs(args.dlls, args.builds) if not path.is_file()]
    if missing:
        raise SystemExit("release.py: not built: " + ", ".join(missing))
    version = re.search(r"project\(SigTestIntegrator VERSION ([0-9.]+)",
                        (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")).group(1)
    source = _, epoch, tree = source_state()
    release = f"SigTestIntegrator-{version}" + ("-dirty" if tree == "dirty" else "")
    if tree == "dirty":
        print("release.py: the tree has uncommitted changes: packing it as -dirty", file=sys.stderr)
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)

    def write(archive, folder, files):
        path = out / archive
        path.write_bytes(zipped({f"{folder}/{name}": data for name, data in files.items()}, epoch))
        print(path)

    write(f"{release}-windows.zip", release, release_files(version, source, args.dlls, args.builds))
    write(f"{release}-windows-tests.zip", f"{release}-tests",
          kit_files(version, release, args.builds, epoch))
    if os.environ.get("SIGN_PKCS12"):
        with tempfile.TemporaryDirectory() as signed:
            subprocess.run([str(ROOT / "scripts" / "sign-dlls.sh"), str(args.dlls), signed,
                            *[f"{folder}/{DLL}" for folder in ARCHES]], check=True)
            write(f"{release}-windows-signed.zip", release,
                  release_files(version, source, signed, args.builds))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    packing = commands.add_parser("pack")
    for name in ("dlls", "builds", "out"):
        packing.add_argument(f"--{name}", required=True)
    checking = commands.add_parser("check")
    checking.add_argument("map")
    checking.add_argument("--expect-unnamed", nargs="*")
    args = parser.parse_args()
    return pack(args) if args.command == "pack" else check(args)


if __name__ == "__main__":
    sys.exit(main())
