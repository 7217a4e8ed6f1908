#!/usr/bin/env python3
"""Checks that the release archive holds what it says, that it names the
source it came from, and that the same commit packs to the same bytes.

    check_release.py ROOT VERSION NODE_MODULES

ROOT/dist/SigTestIntegrator-VERSION[-dirty]-windows.zip, as the release build
packed it, must hold exactly its folder with its texts, SBOM, SHA256SUMS and
the two DLLs of ROOT/dist, and no owner, host or packing-time data; its texts
end their lines in CRLF; `sha256sum -c SHA256SUMS` passes in it; BUILDINFO.txt
and the SBOM name ROOT's commit and whether its tree was clean, and the SBOM
the DLLs' sums; the SBOM is valid against CycloneDX 1.5's published schema
(Ajv and the schemas in NODE_MODULES). Then two clean clones of ROOT's commit
pack the same DLLs: they must give the same archive (and, when ROOT's tree is
clean, the one in ROOT/dist); a change to a tracked file must pack as -dirty;
packing with a throwaway certificate must also give an archive of signed DLLs
that osslsigncode verifies, the unsigned archive unchanged; and the test kit
that comes with each must hold the build's test programs, the same from both
clones. Every archive's SBOM is checked against the schema.
"""
import hashlib
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "scripts"))
import release as packer  # noqa: E402

DLLS = ["win32/SigTestIntegrator.dll", "win64/SigTestIntegrator.dll"]
TEXTS = ["README.txt", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt", "BUILDINFO.txt"]
SBOM = "SigTestIntegrator.cdx.json"
FILES = TEXTS + [SBOM, "SHA256SUMS"] + DLLS
KIT = [f"{bits}/{program}" for bits in ("win32", "win64")
       for program in ("e2e_tests.exe", "soak.exe", "stand_in_tool.exe")]
KIT += ["jvm/sigtest-jvm-check.jar", "README.txt", "run-tests.cmd"]
VALIDATOR = pathlib.Path(__file__).with_name("validate_json_schema.mjs")
SCHEMAS = "@cyclonedx/cyclonedx-library/res/schema"


def git(root, *args):
    return subprocess.run(["git", "-C", str(root), *args], capture_output=True, text=True,
                          check=True).stdout.strip()


def sha256(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def check_entries(z, folder):
    problems = []
    infos = z.infolist()
    names = [i.filename for i in infos]
    files = sorted(n for n in names if not n.endswith("/"))
    folders = sorted(n for n in names if n.endswith("/"))
    if files != sorted(f"{folder}/{f}" for f in FILES):
        problems.append(f"files {files}")
    if not set(folders) <= {f"{folder}/", f"{folder}/win32/", f"{folder}/win64/"}:
        problems.append(f"folders {folders}")
    if names != sorted(names):
        problems.append(f"entries not in name order: {names}")
    if len({i.date_time for i in infos}) != 1:
        problems.append(f"entries of several times: {sorted({i.date_time for i in infos})}")
    # An extra field holds an owner or times of the packing host: none at all.
    problems += [f"{i.filename} has extra fields {i.extra.hex()}" for i in infos if i.extra]
    return problems


def check_unpacked(top, dlls, folder, commit, tree, modules):
    """The unpacked folder `top` against the DLLs in `dlls` and the source."""
    problems = []
    valid = subprocess.run(["node", str(VALIDATOR), modules, f"{SCHEMAS}/bom-1.5.SNAPSHOT.schema.json",
                            str(top / SBOM), f"{SCHEMAS}/spdx.SNAPSHOT.schema.json",
                            f"{SCHEMAS}/jsf-0.82.SNAPSHOT.schema.json"],
                           capture_output=True, text=True, check=False)
    if valid.returncode != 0:
        problems.append(f"the SBOM is not valid CycloneDX 1.5: {valid.stdout}{valid.stderr}")
    check = subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=top,
                           capture_output=True, text=True, check=False)
    if check.returncode != 0:
        problems.append(f"sha256sum -c: {check.stdout}{check.stderr}")
    listed = sorted(line.split("  ", 1)[1]
                    for line in (top / "SHA256SUMS").read_text().splitlines())
    if listed != sorted(f for f in FILES if f != "SHA256SUMS"):
        problems.append(f"SHA256SUMS lists {listed}")
    for dll in DLLS:
        if (top / dll).read_bytes() != pathlib.Path(dlls, dll).read_bytes():
            problems.append(f"{dll} is not the one in {dlls}")
    for text in TEXTS:
        data = (top / text).read_bytes()
        if data.count(b"\n") != data.count(b"\r\n") or not data.endswith(b"\r\n"):
            problems.append(f"{text} has lines that do not end in CRLF")

    version = folder.split("-")[1]
    readme = (top / "README.txt").read_text()
    if f"SigTestIntegrator {version}" not in readme:
        problems.append("README.txt does not name the version")
    if re.search(r'(?<!")-Djava\.library\.path=[^"\s]*Program Files', readme):
        problems.append("README.txt splits a java.library.path at its space")

    info = (top / "BUILDINFO.txt").read_text()
    for line in (f"commit:   {commit}", f"tree:     {tree}", f"version:  {version}"):
        if line not in info:
            problems.append(f"BUILDINFO.txt lacks {line!r}")
    if "mingw-w64-i686-dev" not in info or "binutils-mingw-w64-x86-64" not in info:
        problems.append("BUILDINFO.txt does not name the toolchain")
    if (tree == "dirty") != folder.endswith("-dirty"):
        problems.append(f"a {tree} tree packed as {folder}")

    sbom = json.loads((top / SBOM).read_text())
    properties = {p["name"]: p["value"] for p in sbom["metadata"]["component"]["properties"]}
    if properties != {"sigtest:commit": commit, "sigtest:tree": tree}:
        problems.append(f"the SBOM names {properties}")
    by_ref = {c["bom-ref"]: c for c in sbom["components"]}
    for dll in DLLS:
        hashes = by_ref.get(dll, {}).get("hashes", [])
        if hashes != [{"alg": "SHA-256", "content": sha256(top / dll)}]:
            problems.append(f"the SBOM gives {dll} the sums {hashes}")
        linked = next((d["dependsOn"] for d in sbom["dependencies"] if d["ref"] == dll), [])
        arch = "i686" if dll.startswith("win32") else "x86-64"
        if sorted(linked) != sorted([f"libgcc@{arch}", f"mingw-w64-crt@{arch}"]):
            problems.append(f"the SBOM links {linked} into {dll}")
    notices = (top / "THIRD-PARTY-NOTICES.txt").read_text()
    for needed in DLLS + ["GCC RUNTIME LIBRARY EXCEPTION", "Zope Public License",
                          "libgcc.a(", "libmingw32.a("]:
        if needed.replace("Zope Public License", "ZPL-2.1") not in notices:
            problems.append(f"THIRD-PARTY-NOTICES.txt does not show {needed}")
    return problems


def check_archive(archive, dlls, folder, commit, tree, modules):
    with zipfile.ZipFile(archive) as z, tempfile.TemporaryDirectory() as unpacked:
        problems = check_entries(z, folder)
        z.extractall(unpacked)
        if problems:  # the files are not all there
            return [f"{pathlib.Path(archive).name}: {p}" for p in problems]
        problems += check_unpacked(pathlib.Path(unpacked, folder), dlls, folder, commit, tree,
                                   modules)
    return [f"{pathlib.Path(archive).name}: {p}" for p in problems]


def clone(root, where):
    """A clean clone of root's commit, with the DLLs, link maps and test
    programs it packs."""
    subprocess.run(["git", "clone", "-q", "--no-hardlinks", str(root), str(where)], check=True)
    subprocess.run(["git", "-C", str(where), "checkout", "-q", git(root, "rev-parse", "HEAD")],
                   check=True)
    for built, copy in zip(packer.inputs(root / "dist", root / "build"),
                           packer.inputs(where / "dist", where / "build")):
        copy.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(built, copy)


def kit_problems(kit, release, root):
    """The test kit: its one folder, its files as built, its texts in CRLF,
    and run-tests.cmd looking for the release beside it."""
    problems = []
    folder = f"{release}-tests"
    with zipfile.ZipFile(kit) as z:
        files = sorted(n for n in z.namelist() if not n.endswith("/"))
        if files != sorted(f"{folder}/{f}" for f in KIT):
            return [f"{kit.name}: files {files}"]
        for name, path in packer.kit_inputs(root / "build").items():
            if name.endswith(".exe") and z.read(f"{folder}/{name}") != path.read_bytes():
                problems.append(f"{kit.name}: {name} is not the build's")
        for text in ("README.txt", "run-tests.cmd"):
            data = z.read(f"{folder}/{text}")
            if data.count(b"\n") != data.count(b"\r\n"):
                problems.append(f"{kit.name}: {text} has lines that do not end in CRLF")
        if f"\\..\\{release}\"".encode() not in z.read(f"{folder}/run-tests.cmd"):
            problems.append(f"{kit.name}: run-tests.cmd does not look for {release} beside it")
    return problems


def make_release(where, out, env=None):
    result = subprocess.run([sys.executable, str(where / "scripts" / "release.py"), "pack",
                             "--dlls", str(where / "dist"), "--builds", str(where / "build"),
                             "--out", str(out)],
                            capture_output=True, text=True, env={**os.environ, **(env or {})},
                            check=True)
    return [pathlib.Path(line) for line in result.stdout.splitlines()]


def throwaway_certificate(where):
    subprocess.run([str(pathlib.Path(__file__).with_name("make_throwaway_certificate.sh")),
                    str(where)], check=True)
    return where / "cert.pem", {"SIGN_PKCS12": str(where / "cert.p12"),
                                "SIGN_PASSWORD_FILE": str(where / "password")}


def main():
    root, version, modules = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3]
    dist = root / "dist"
    commit = git(root, "rev-parse", "HEAD")
    tree = "dirty" if git(root, "status", "--porcelain", "--untracked-files=no") else "clean"
    release = f"SigTestIntegrator-{version}"
    folder = release + ("-dirty" if tree == "dirty" else "")
    archive = dist / f"{folder}-windows.zip"
    if not archive.is_file():
        print(f"FAILED: {archive} is missing: the release build packs it")
        return 1
    problems = check_archive(archive, dist, folder, commit, tree, modules)

    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        first, second = work / "first clone", work / "second clone"
        clone(root, first)
        clone(root, second)

        # Two clean clones of one commit, packed at other times and places.
        clean, clean_kit = make_release(first, work / "first out")
        cert, signing = throwaway_certificate(work)
        packed = make_release(second, work / "second out", signing)
        print(f"clean clones: {sha256(clean)}  {sha256(packed[0])}")
        print(f"their kits:   {sha256(clean_kit)}  {sha256(packed[1])}")
        if clean.read_bytes() != packed[0].read_bytes():
            problems.append("two clean clones of one commit packed different archives")
        if clean_kit.read_bytes() != packed[1].read_bytes():
            problems.append("two clean clones of one commit packed different test kits")
        if tree == "clean" and clean.read_bytes() != archive.read_bytes():
            problems.append("a clean clone packed another archive than this tree")
        problems += check_archive(clean, dist, release, commit, "clean", modules)
        if clean_kit.name != f"{release}-windows-tests.zip":
            problems.append(f"the test kit is named {clean_kit.name}")
        problems += kit_problems(clean_kit, release, root)

        # Signed with the throwaway certificate: the DLLs that it holds verify,
        # and its sums, notices and SBOM are theirs.
        if [p.name for p in packed] != [f"{release}-windows.zip", f"{release}-windows-tests.zip",
                                        f"{release}-windows-signed.zip"]:
            problems.append(f"packing with a certificate gave {[p.name for p in packed]}")
        else:
            signed_dlls = work / "signed"
            with zipfile.ZipFile(packed[2]) as z:
                for dll in DLLS:
                    (signed_dlls / dll).parent.mkdir(parents=True, exist_ok=True)
                    (signed_dlls / dll).write_bytes(z.read(f"{release}/{dll}"))
            problems += check_archive(packed[2], signed_dlls, release, commit, "clean", modules)
            for dll in DLLS:
                verify = subprocess.run(["osslsigncode", "verify", "-CAfile", str(cert),
                                         "-in", str(signed_dlls / dll)],
                                        capture_output=True, text=True, check=False)
                if verify.returncode != 0:
                    problems.append(f"signed {dll} does not verify: {verify.stdout}")
                if (signed_dlls / dll).read_bytes() == pathlib.Path(dist, dll).read_bytes():
                    problems.append(f"signed {dll} is the unsigned one")

        # A change to a tracked file packs under another name.
        with open(first / "README.md", "a", encoding="utf-8") as readme:
            readme.write("\nA change not committed.\n")
        dirty, dirty_kit = make_release(first, work / "dirty out")
        print(f"uncommitted change: {dirty.name}, {dirty_kit.name}")
        if dirty_kit.name != f"{release}-dirty-windows-tests.zip":
            problems.append(f"a tree with an uncommitted change packed its kit as {dirty_kit.name}")
        if dirty.name != f"{release}-dirty-windows.zip":
            problems.append(f"a tree with an uncommitted change packed as {dirty.name}")
        else:
            problems += check_archive(dirty, dist, f"{release}-dirty", commit, "dirty", modules)

    for problem in problems:
        print(f"FAILED: {problem}")
    if not problems:
        print(f"{archive}: as it says")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
