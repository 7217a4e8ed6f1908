#!/usr/bin/env python3
"""What the release archive says about itself, made from what went into it.

    release_manifest.py check MAP ARCH [--expect-unnamed FILE...]
        Lists what the link map MAP shows going into a DLL for ARCH (i686 or
        x86-64) and fails when an archive or object that contributes is named
        by no component of release/third_party.json. With --expect-unnamed it
        fails unless exactly those files are the unnamed ones.

    release_manifest.py write OUT_DIR --version V --commit C --tree clean|dirty
                              --epoch SECONDS --dlls DIR --map32 MAP --map64 MAP
        Writes, for the archive, THIRD-PARTY-NOTICES.txt and BUILDINFO.txt
        (CRLF) and SigTestIntegrator.cdx.json (a CycloneDX 1.5 SBOM). The same
        inputs give the same bytes: nothing depends on the time or the folder.
"""
import argparse
import datetime
import hashlib
import json
import pathlib
import re
import subprocess
import sys
import uuid

ROOT = pathlib.Path(__file__).resolve().parent.parent
TABLE = ROOT / "release" / "third_party.json"
ARCHES = {"win32": "i686", "win64": "x86-64"}
TRIPLES = {"i686": "i686-w64-mingw32", "x86-64": "x86_64-w64-mingw32"}
DLL = "SigTestIntegrator.dll"


def load_table():
    return json.loads(TABLE.read_text(encoding="utf-8"))


def contributors(map_text):
    """(file, member) pairs that the link put into the image: every archive
    member the map lists as included, and every plain object it loaded."""
    found = []
    in_members = False
    for line in map_text.splitlines():
        if line.startswith("Archive member included"):
            in_members = True
            continue
        if in_members and (line.startswith("Discarded input sections") or
                           line.startswith("Memory Configuration")):
            in_members = False
        if in_members and line and not line[0].isspace():
            match = re.match(r"(.+?)\((.+)\)$", line.strip())
            if match:
                found.append((pathlib.PurePosixPath(match.group(1)).name, match.group(2)))
        elif line.startswith("LOAD ") and line.endswith(".o"):
            found.append((pathlib.PurePosixPath(line[5:]).name, None))
    unique = []
    for item in found:
        if item not in unique:
            unique.append(item)
    return unique


def attribute(table, items):
    """The contributors by component id (the project's own under 'project'),
    and the files that no component names."""
    owners = {name: "project" for name in table["project"]["files"]}
    for component in table["components"]:
        owners.update({name: component["id"] for name in component["files"]})
    by_component, unnamed = {}, []
    for name, member in items:
        owner = owners.get(name)
        if owner is None:
            if name not in unnamed:
                unnamed.append(name)
            continue
        by_component.setdefault(owner, []).append(f"{name}({member})" if member else name)
    return by_component, unnamed


def check(args):
    table = load_table()
    items = contributors(pathlib.Path(args.map).read_text(encoding="utf-8", errors="replace"))
    by_component, unnamed = attribute(table, items)
    for owner, files in by_component.items():
        print(f"{owner}: {len(files)} member(s) from {sorted({f.split('(')[0] for f in files})}")
    if args.expect_unnamed is not None:
        if sorted(unnamed) != sorted(args.expect_unnamed):
            print(f"FAILED: unnamed {sorted(unnamed)}, expected {sorted(args.expect_unnamed)}")
            return 1
        print(f"unnamed, as expected: {sorted(unnamed)}")
        return 0
    for name in unnamed:
        print(f"FAILED: {name} goes into the DLL and no component of {TABLE.name} names it: "
              "add it, with its terms, before shipping")
    return 1 if unnamed else 0


def package_version(package):
    result = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                            capture_output=True, text=True, check=False)
    return result.stdout.strip() if result.returncode == 0 else "unknown"


def first_line(command):
    try:
        result = subprocess.run(command, capture_output=True, text=True, check=False)
    except OSError:
        return "unknown"
    lines = result.stdout.splitlines()
    return lines[0].strip() if lines else "unknown"


def toolchain():
    """What built the DLLs: the compilers, binutils and mingw-w64, by arch."""
    tools = []
    for arch, triple in TRIPLES.items():
        tools += [
            (f"{triple}-g++-posix", first_line([f"{triple}-g++-posix", "--version"]),
             f"g++-mingw-w64-{arch}-posix", package_version(f"g++-mingw-w64-{arch}-posix")),
            (f"{triple}-ld", first_line([f"{triple}-ld", "--version"]),
             f"binutils-mingw-w64-{arch}", package_version(f"binutils-mingw-w64-{arch}")),
            (f"mingw-w64 ({arch})", "",
             f"mingw-w64-{arch}-dev", package_version(f"mingw-w64-{arch}-dev")),
        ]
    tools.append(("cmake", first_line(["cmake", "--version"]), "cmake", package_version("cmake")))
    return tools


def terms_text(component, arch):
    """The component's terms, cut from its package's own copyright file."""
    parts = []
    for term in component["terms"]:
        path = pathlib.Path(term["file"].format(arch=arch))
        lines = path.read_text(encoding="utf-8").splitlines()
        start = next((i for i, line in enumerate(lines) if re.search(term["from"], line)), None)
        if start is None:
            raise SystemExit(f"{path}: no line matches {term['from']!r}")
        end = next((i for i in range(start + 1, len(lines)) if re.search(term["to"], lines[i])),
                   None)
        if end is None:
            raise SystemExit(f"{path}: no line after {term['from']!r} matches {term['to']!r}")
        parts.append("\n".join(lines[start:end]).rstrip())
    return f"From {', '.join(sorted({t['file'].format(arch=arch) for t in component['terms']}))}:" \
        + "\n\n" + "\n\n".join(parts)


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


def write(args):
    table = load_table()
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    maps = {"win32": args.map32, "win64": args.map64}
    components = {c["id"]: c for c in table["components"]}

    linked = {}  # folder -> component id -> members
    for folder, map_path in maps.items():
        items = contributors(pathlib.Path(map_path).read_text(encoding="utf-8", errors="replace"))
        by_component, unnamed = attribute(table, items)
        if unnamed:
            raise SystemExit(f"{map_path}: {', '.join(unnamed)} named by no component of "
                             f"{TABLE}: see `release_manifest.py check`")
        linked[folder] = by_component

    sums = {}
    for folder in maps:
        data = pathlib.Path(args.dlls, folder, DLL).read_bytes()
        sums[folder] = hashlib.sha256(data).hexdigest()

    versions = {(cid, ARCHES[folder]): package_version(components[cid]["package"].format(
        arch=ARCHES[folder])) for folder in maps for cid in linked[folder] if cid != "project"}

    # ---------------------------------------------------------- notices
    notices = [
        f"SigTestIntegrator {args.version}: third-party notices",
        "",
        "Each DLL is the project's own code (Apache License 2.0, see LICENSE.txt)",
        "linked statically with parts of its compiler's runtime. What each DLL",
        "holds is read from its link map; the terms are those of the Debian",
        "packages that supplied the parts, from their own copyright files.",
        "",
    ]
    for folder in maps:
        notices += [f"{folder}/{DLL}", "-" * len(f"{folder}/{DLL}")]
        for cid, members in linked[folder].items():
            if cid == "project":
                continue
            component = components[cid]
            package = component["package"].format(arch=ARCHES[folder])
            notices += [
                f"  {component['name']}: {component['what']}",
                f"    from the Debian package {package} {versions[(cid, ARCHES[folder])]},",
                f"    licence {component['licence']}",
                "    members linked in:",
            ]
            notices += [f"      {member}" for member in members]
        notices.append("")
    seen_terms = set()
    for cid, component in components.items():
        if not any(cid in linked[folder] for folder in maps):
            continue
        notices += [component["name"], "=" * len(component["name"]), "",
                    f"Licence: {component['licence']}", "", f"What is owed: {component['owed']}", ""]
        for folder in maps:
            if cid not in linked[folder]:
                continue
            text = terms_text(component, ARCHES[folder])
            body = text.split("\n", 1)[1]
            if body in seen_terms:
                notices += [f"({ARCHES[folder]}: the same terms, from "
                            f"{text.split(chr(10), 1)[0][5:-1]})", ""]
                continue
            seen_terms.add(body)
            notices += [text, ""]
    (out / "THIRD-PARTY-NOTICES.txt").write_bytes(crlf("\n".join(notices).rstrip() + "\n"))

    # ---------------------------------------------------------- build info
    tools = toolchain()
    info = [
        f"SigTestIntegrator {args.version}: how this release was built",
        "",
        f"version:  {args.version}",
        f"commit:   {args.commit}",
        f"tree:     {args.tree}" + ("" if args.tree == "clean" else
                                    " (uncommitted changes: not the commit's release)"),
        f"source date (SOURCE_DATE_EPOCH): {args.epoch}",
        "",
        "toolchain (Debian packages):",
    ]
    for _, version_line, package, version in tools:
        info.append(f"  {package} {version}" + (f"  ({version_line})" if version_line else ""))
    info += ["", "SHA-256 of the DLLs:"]
    info += [f"  {sums[folder]}  {folder}/{DLL}" for folder in maps]
    (out / "BUILDINFO.txt").write_bytes(crlf("\n".join(info) + "\n"))

    # ---------------------------------------------------------- SBOM
    timestamp = datetime.datetime.fromtimestamp(int(args.epoch), datetime.timezone.utc)
    identity = f"SigTestIntegrator {args.version} {args.commit} {args.tree} " + \
        " ".join(sums[folder] for folder in maps)
    bom_components, dependencies = [], []
    for folder in maps:
        arch = ARCHES[folder]
        refs = []
        for cid in linked[folder]:
            if cid == "project":
                continue
            component = components[cid]
            ref = f"{cid}@{arch}"
            refs.append(ref)
            bom_components.append({
                "type": "library",
                "bom-ref": ref,
                "name": component["name"],
                "version": versions[(cid, arch)],
                "description": component["what"],
                "licenses": [{"expression": component["licence"]}],
                "properties": [
                    {"name": "sigtest:debian-package", "value": component["package"].format(arch=arch)},
                    {"name": "sigtest:linked-statically-into", "value": f"{folder}/{DLL}"},
                ] + [{"name": "sigtest:member", "value": m} for m in linked[folder][cid]],
            })
        bom_components.append({
            "type": "library",
            "bom-ref": f"{folder}/{DLL}",
            "name": DLL,
            "version": args.version,
            "description": f"SigTestIntegrator for {'32' if folder == 'win32' else '64'}-bit JVMs",
            "hashes": [{"alg": "SHA-256", "content": sums[folder]}],
            "licenses": [{"license": {"id": table["project"]["licence"]}}],
            "properties": [{"name": "sigtest:path", "value": f"{folder}/{DLL}"}],
        })
        dependencies.append({"ref": f"{folder}/{DLL}", "dependsOn": refs})
    dependencies.append({"ref": "SigTestIntegrator", "dependsOn": [f"{f}/{DLL}" for f in maps]})
    sbom = {
        "bomFormat": "CycloneDX",
        "specVersion": "1.5",
        "serialNumber": f"urn:uuid:{uuid.uuid5(uuid.NAMESPACE_OID, identity)}",
        "version": 1,
        "metadata": {
            "timestamp": timestamp.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "tools": {"components": [
                {"type": "application", "name": name, "version": version,
                 "description": version_line or package}
                for name, version_line, package, version in tools]},
            "component": {
                "type": "library",
                "bom-ref": "SigTestIntegrator",
                "name": "SigTestIntegrator",
                "version": args.version,
                "description": "The native methods of the Java class "
                               "vorsk.apps.dso.quor.PCIExpress.model.SigTestIntegrator",
                "licenses": [{"license": {"id": table["project"]["licence"]}}],
                "copyright": "Copyright The SigTestIntegrator authors",
                "properties": [
                    {"name": "sigtest:commit", "value": args.commit},
                    {"name": "sigtest:tree", "value": args.tree},
                ],
            },
        },
        "components": bom_components,
        "dependencies": dependencies,
    }
    (out / "SigTestIntegrator.cdx.json").write_text(json.dumps(sbom, indent=2) + "\n",
                                                   encoding="utf-8")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    c = commands.add_parser("check")
    c.add_argument("map")
    c.add_argument("arch", choices=sorted(TRIPLES))
    c.add_argument("--expect-unnamed", nargs="*")
    w = commands.add_parser("write")
    w.add_argument("out")
    for name in ("version", "commit", "epoch", "dlls", "map32", "map64"):
        w.add_argument(f"--{name}", required=True)
    w.add_argument("--tree", required=True, choices=["clean", "dirty"])
    args = parser.parse_args()
    return check(args) if args.command == "check" else write(args)


if __name__ == "__main__":
    sys.exit(main())
