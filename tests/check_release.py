#!/usr/bin/env python3
"""Checks that the release archive holds what it says, that it names the
source it came from, and that the same commit packs to the same bytes.

    check_release.py ROOT VERSION NODE_MODULES PYTHON_TOOLS

ROOT/dist/SigTestIntegrator-VERSION[-dirty]-windows.zip, as the release build
packed it (-dirty when ROOT has uncommitted changes, which the output names;
the clones below then stand for the commit), must hold exactly its folder with its texts, SBOM, SHA256SUMS and
the three DLLs, the same bytes as those of ROOT/dist that the tests ran
(the packer builds its own, in its own tree), and no owner, host or
packing-time data; its texts end their lines in CRLF; `sha256sum -c
SHA256SUMS` passes in it; BUILDINFO.txt and the SBOM name ROOT's commit and
whether its tree was clean, and the SBOM the DLLs' sums; the SBOM is valid
against CycloneDX 1.5's published schema (Ajv and the schemas in
NODE_MODULES), names a supplier of every component and its maker, and its
package URLs are canonical (the package URL library in PYTHON_TOOLS); the
symbols archive beside it holds each DLL's PDB, whose GUID and age the DLL's
CodeView record names. Then two clean clones of ROOT's commit pack: they must
give the same archives (and, when ROOT's tree is clean, the ones in
ROOT/dist), whose DLLs are those of ROOT/dist on a clean tree, else the
first clone's, and whose README.txt states the constants that the clone's
own release build writes (tests/built_constants.py), also with a DLL of another build lying in the clone's dist/; a
change to a tracked file, one hidden from git status, a file git does not
track, an ignored header and a jni.h of no package that the DLLs compiled
must pack as -dirty, the last naming the header as of unknown origin; a
build that fails must leave no archive, and so must a `make dist` (the
release build) that fails to compile the logic, with the archives of an
earlier run in its dist/; packing with a throwaway certificate
must also give an archive of signed DLLs that osslsigncode verifies, the
unsigned archive unchanged; and the test kit that comes with each must hold
the test programs that the packer built for it, the same from both clones,
also with other programs lying where the Windows builds put theirs, and its
BUILDINFO.txt the sums of the release's DLLs. Every archive's SBOM is
checked against the schema.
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

sys.dont_write_bytecode = True  # no __pycache__ in the tree that is packed
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "scripts"))
sys.path.insert(0, sys.argv[4] if len(sys.argv) > 4 else "")
import built_constants  # noqa: E402
import check_pe_image as pe  # noqa: E402
import release as packer  # noqa: E402
from packageurl import PackageURL  # noqa: E402

# Each DLL's folder and its processor, as Debian names it.
ARCH = {"win32": "i686", "win64": "x86-64", "arm64": "aarch64"}
DLLS = [f"{folder}/SigTestIntegrator.dll" for folder in ARCH]
TEXTS = ["README.txt", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt", "BUILDINFO.txt"]
SBOM = "SigTestIntegrator.cdx.json"
# What each DLL holds besides the project's code: the import names that its
# link map shows (the DLLs link no runtime), and the headers' code that its
# objects compiled in.
PARTS = ["mingw-w64-imports", "libstdc++-headers", "jni-header"]
FILES = TEXTS + [SBOM, "SHA256SUMS"] + DLLS
KIT = [f"{bits}/{program}" for bits in ("win32", "win64")
       for program in ("e2e_tests.exe", "soak.exe", "stand_in_tool.exe")]
KIT += ["win32/run-tests.exe", "arm64/arm64_tests.exe", "arm64/stand_in_tool.exe",
        "arm64/run-tests.exe"]
KIT_TEXTS = ["README.txt", "run-tests.cmd", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt",
             "BUILDINFO.txt"]
KIT_SBOM = "SigTestIntegrator-tests.cdx.json"
KIT += ["jvm/sigtest-jvm-check.jar", KIT_SBOM, "SHA256SUMS"] + KIT_TEXTS
SYMBOLS = [f"{folder}/SigTestIntegrator.pdb" for folder in ARCH] + ["SHA256SUMS"]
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
    if not set(folders) <= {f"{folder}/"} | {f"{folder}/{bits}/" for bits in ARCH}:
        problems.append(f"folders {folders}")
    if names != sorted(names):
        problems.append(f"entries not in name order: {names}")
    if len({i.date_time for i in infos}) != 1:
        problems.append(f"entries of several times: {sorted({i.date_time for i in infos})}")
    # An extra field holds an owner or times of the packing host: none at all.
    problems += [f"{i.filename} has extra fields {i.extra.hex()}" for i in infos if i.extra]
    return problems


def shutdown_rules_problems(readme_txt, defined):
    """README.txt states ExitSigtest's rules as README.md does, with the
    patience, poll and grace that tool_control.h defines (defined: its
    constants, built_constants.of() of the packed tree)."""
    problems = []
    text = " ".join(readme_txt.split())
    for rule in ("1. Only what the user could close is asked, and once",
                 "8. The whole tree ends.", "Left open:"):
        if rule not in text:
            problems.append(f"README.txt lacks the rule {rule!r}")
    for stated in (f"{defined['kSurvivorPatienceMilliseconds'] / 1000:g} seconds",
                   f"every {defined['kSurvivorPollMilliseconds']} ms",
                   f"{defined['kOwnerGraceMilliseconds']} ms"):
        if stated not in text:
            problems.append(f"README.txt does not state {stated!r}, as tool_control.h has it")
    return problems


def sbom_and_sums_problems(top, sbom, modules):
    """The SBOM at top/sbom against CycloneDX 1.5's schema, and top's SHA256SUMS
    against its files."""
    problems = []
    valid = subprocess.run(["node", str(VALIDATOR), modules, f"{SCHEMAS}/bom-1.5.SNAPSHOT.schema.json",
                            str(top / sbom), f"{SCHEMAS}/spdx.SNAPSHOT.schema.json",
                            f"{SCHEMAS}/jsf-0.82.SNAPSHOT.schema.json"],
                           capture_output=True, text=True, check=False)
    if valid.returncode != 0:
        problems.append(f"the SBOM is not valid CycloneDX 1.5: {valid.stdout}{valid.stderr}")
    check = subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=top,
                           capture_output=True, text=True, check=False)
    if check.returncode != 0:
        problems.append(f"sha256sum -c: {check.stdout}{check.stderr}")
    return problems


def check_unpacked(top, dlls, folder, commit, tree, modules, constants):
    """The unpacked folder `top` against the DLLs in `dlls` and the source,
    whose tool_control.h's constants are `constants`."""
    problems = sbom_and_sums_problems(top, SBOM, modules)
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
    if not re.search(r"no\s+digits\b[^;.]*\bstores\s+0\b", readme):
        problems.append("README.txt does not say that a number text with no digits stores 0")
    problems += shutdown_rules_problems(readme, constants)
    problems += three_dlls_problems("README.txt", readme)
    if not re.search(r"All\s+three\s+DLLs\s+write\s+the\s+32-bit\s+registry\s+view", readme):
        problems.append("README.txt does not say that all three DLLs write the 32-bit view")
    if not re.search(r"SHA-256\s+fingerprint.*BUILDINFO\.txt.*GetCertHashString\(\"SHA256\"\)",
                     readme, flags=re.S):
        problems.append("README.txt does not tell how to check the signer against BUILDINFO.txt's "
                        "fingerprint")

    info = (top / "BUILDINFO.txt").read_text()
    for line in (f"commit:   {commit}", f"tree:     {tree}", f"version:  {version}"):
        if line not in info:
            problems.append(f"BUILDINFO.txt lacks {line!r}")
    if not all(f"  {package} " in info for package in (
            "mingw-w64-i686-dev", "mingw-w64-x86-64-dev", "mingw-w64-common",
            "g++-mingw-w64-i686-posix", "clang-16", "lld-16", "llvm-16", jdk_header_package())):
        problems.append(f"BUILDINFO.txt does not name the toolchain, the JDK header's "
                        f"package ({jdk_header_package()}) among it")
    if (tree == "dirty") != folder.endswith("-dirty"):
        problems.append(f"a {tree} tree packed as {folder}")

    sbom = json.loads((top / SBOM).read_text())
    properties = {p["name"]: p["value"] for p in sbom["metadata"]["component"]["properties"]}
    if properties != {"sigtest:commit": commit, "sigtest:tree": tree}:
        problems.append(f"the SBOM names {properties}")
    tools = [t["name"] for t in sbom["metadata"]["tools"]["components"]]
    if tools != ["release.py"]:
        problems.append(f"the SBOM names {tools} as its generator, not release.py")
    by_ref = {c["bom-ref"]: c for c in sbom["components"]}
    depends = {d["ref"]: d["dependsOn"] for d in sbom["dependencies"]}
    for dll in DLLS:
        hashes = by_ref.get(dll, {}).get("hashes", [])
        if hashes != [{"alg": "SHA-256", "content": sha256(top / dll)}]:
            problems.append(f"the SBOM gives {dll} the sums {hashes}")
        arch = ARCH[dll.split("/")[0]]
        held = [f"{part}@{arch}" for part in PARTS]
        if sorted(depends.get(dll, [])) != sorted(held):
            problems.append(f"the SBOM gives {dll} the parts {depends.get(dll)}, not {held}")
        for ref in held:
            if depends.get(ref) != []:
                problems.append(f"the SBOM has no dependencies entry of its own for {ref}")
            if not by_ref.get(ref, {}).get("purl", "").startswith("pkg:deb/debian/"):
                problems.append(f"the SBOM gives {ref} no Debian package URL")
    for tool in sbom.get("formulation", [{}])[0].get("components", []):
        if not tool.get("purl", "").startswith("pkg:deb/debian/"):
            problems.append(f"the SBOM gives the build tool {tool['name']} no package URL")
    problems += sbom_paper_problems(sbom)
    notices = (top / "THIRD-PARTY-NOTICES.txt").read_text()
    for needed in DLLS + ["GCC RUNTIME LIBRARY EXCEPTION", "Zope Public License",
                          "import_kernel32.a(", "<charconv>", "__to_chars_10_impl",
                          "include/jni.h, compiled into", "CLASSPATH\" EXCEPTION"]:
        if needed.replace("Zope Public License", "ZPL-2.1") not in notices:
            problems.append(f"THIRD-PARTY-NOTICES.txt does not show {needed}")
    return problems


def three_dlls_problems(name, text):
    """A text that speaks of two DLLs where the release has three."""
    return [f"{name} still says \"{found}\": the release has three DLLs"
            for found in re.findall(r"\b[Bb]oth\s+DLLs\b|\b[Ee]ither\s+DLL\b", text)]


def jdk_header_package():
    """The Debian package of the jni.h that the JDK of the build's javac has."""
    home = pathlib.Path(os.path.realpath(shutil.which("javac"))).parent.parent
    found = subprocess.run(["dpkg-query", "-S", str(home / "include" / "jni.h")],
                           capture_output=True, text=True, check=False).stdout
    return found.partition(":")[0]


def sbom_paper_problems(sbom):
    """What the minimum elements of an SBOM ask for: a supplier of every
    component, the document's maker; and package URLs in canonical form, as
    the package URL library writes them, each naming its Debian package and
    version."""
    problems = []
    makers = {"name": packer.AUTHORS}
    metadata = sbom["metadata"]
    for field in ("supplier", "manufacture"):
        if metadata.get(field) != makers:
            problems.append(f"the SBOM's metadata names {metadata.get(field)} as {field}")
    if metadata.get("authors") != [makers]:
        problems.append(f"the SBOM's metadata names the authors {metadata.get('authors')}")
    components = [metadata["component"], *sbom["components"],
                  *sbom.get("formulation", [{}])[0].get("components", [])]
    for component in components:
        if not component.get("supplier", {}).get("name"):
            problems.append(f"the SBOM names no supplier of {component['bom-ref']}")
        if "purl" not in component:
            continue
        found = component["purl"]
        url = PackageURL.from_string(found)
        if url.to_string() != found:
            problems.append(f"{found} is not canonical: {url.to_string()}")
        properties = {p["name"]: p["value"] for p in component.get("properties", [])}
        package = properties.get("sigtest:debian-package", url.name)
        if (url.type, url.namespace, url.name, url.version) != \
                ("deb", "debian", package, component["version"]):
            problems.append(f"{found} is not the URL of {package} {component['version']}")
    return problems


def symbols_problems(archive, folder, dlls):
    """The symbols archive: one folder, a PDB for each DLL, their sums; each
    PDB's GUID and age are those that the DLL's CodeView record names."""
    problems = []
    with zipfile.ZipFile(archive) as z, tempfile.TemporaryDirectory() as unpacked:
        files = sorted(n for n in z.namelist() if not n.endswith("/"))
        if files != sorted(f"{folder}/{name}" for name in SYMBOLS):
            return [f"{archive.name}: files {files}"]
        z.extractall(unpacked)
        top = pathlib.Path(unpacked, folder)
        check = subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=top,
                               capture_output=True, text=True, check=False)
        if check.returncode != 0:
            problems.append(f"{archive.name}: sha256sum -c: {check.stdout}{check.stderr}")
        for dll in DLLS:
            pdb = top / dll.replace(".dll", ".pdb")
            records = pe.Image(pathlib.Path(dlls, dll).read_bytes()).codeview()
            if [record[:2] for record in records] != [pe.pdb_identity(pdb)]:
                problems.append(f"{archive.name}: {pdb.name} of {dll.split('/')[0]} is not the "
                                f"PDB that {dll} names")
    return problems


def check_archive(archive, dlls, folder, commit, tree, modules, constants):
    with zipfile.ZipFile(archive) as z, tempfile.TemporaryDirectory() as unpacked:
        problems = check_entries(z, folder)
        z.extractall(unpacked)
        if problems:  # the files are not all there
            return [f"{pathlib.Path(archive).name}: {p}" for p in problems]
        problems += check_unpacked(pathlib.Path(unpacked, folder), dlls, folder, commit, tree,
                                   modules, constants)
    return [f"{pathlib.Path(archive).name}: {p}" for p in problems]


def commit_constants(where):
    """The constants of tool_control.h in the clone where, which its own
    release build writes as the tree's does (built_constants.py)."""
    for step in (["--preset", "release"],
                 ["--build", "--preset", "release", "--target", "sigtest_constants"]):
        done = subprocess.run(["cmake", *step], cwd=where, capture_output=True, text=True,
                              check=False)
        if done.returncode != 0:
            raise SystemExit(f"the constants of {where} did not build:\n"
                             f"{done.stdout}{done.stderr}")
    return built_constants.of("sigtest::tool_control", where)


def clone(root, where):
    """A clean clone of root's commit (the packer builds the DLLs and the
    kit's programs itself)."""
    subprocess.run(["git", "clone", "-q", "--no-hardlinks", str(root), str(where)], check=True)
    subprocess.run(["git", "-C", str(where), "checkout", "-q", git(root, "rev-parse", "HEAD")],
                   check=True)


def kit_tree(where):
    """Where the packer of the clone where builds the kit's programs."""
    return where / "build" / "release" / "kit"


def dll_sums(archive, folder):
    """{DLL's place in the release: its SHA-256} of the release archive."""
    with zipfile.ZipFile(archive) as z:
        return {dll: hashlib.sha256(z.read(f"{folder}/{dll}")).hexdigest() for dll in DLLS}


def kit_problems(kit, release, built, commit, modules, dlls):
    """The test kit: its one folder, its programs those that the packer built
    (under built), its texts in CRLF, its BUILDINFO.txt naming its commit, the
    release it looks for beside it and the sums of that release's DLLs (dlls),
    its sums, its SBOM, and notices that name what its programs link."""
    problems = []
    folder = f"{release}-tests"
    with zipfile.ZipFile(kit) as z, tempfile.TemporaryDirectory() as unpacked:
        files = sorted(n for n in z.namelist() if not n.endswith("/"))
        if files != sorted(f"{folder}/{f}" for f in KIT):
            return [f"{kit.name}: files {files}"]
        for name, path in packer.kit_inputs(built).items():
            if name.endswith(".exe") and z.read(f"{folder}/{name}") != path.read_bytes():
                problems.append(f"{kit.name}: {name} is not the one that its packer built")
        for text in KIT_TEXTS:
            data = z.read(f"{folder}/{text}")
            if data.count(b"\n") != data.count(b"\r\n"):
                problems.append(f"{kit.name}: {text} has lines that do not end in CRLF")
        info = z.read(f"{folder}/BUILDINFO.txt").decode()
        for line in (f"release:  {release}", f"commit:   {commit}",
                     *(f"  {sum}  {dll}\r\n" for dll, sum in dlls.items())):
            if line not in info:
                problems.append(f"{kit.name}: BUILDINFO.txt lacks {line!r}")
        notices = z.read(f"{folder}/THIRD-PARTY-NOTICES.txt").decode()
        for needed in ("win32/e2e_tests.exe", "arm64/run-tests.exe", "libstdc++.a(",
                       "libpthread.a(", "libgtest.a(", "libgcc.a(", "libmingw32.a(",
                       "libmingwex.a(", "import_kernel32.a(", "Lucent Technologies",
                       "GCC RUNTIME LIBRARY EXCEPTION", "Copyright 2008, Google Inc.",
                       "Permission is hereby granted", "ZPL-2.1"):
            if needed not in notices:
                problems.append(f"{kit.name}: THIRD-PARTY-NOTICES.txt does not show {needed}")
        z.extractall(unpacked)
        top = pathlib.Path(unpacked, folder)
        problems += [f"{kit.name}: {p}" for p in
                     sbom_and_sums_problems(top, KIT_SBOM, modules) +
                     sbom_paper_problems(json.loads((top / KIT_SBOM).read_text()))]
    return problems


def make_release(where, out, env=None, check=True):
    """Packs where's release into out; returns the archives' paths and what
    the packer said on its standard error."""
    result = subprocess.run([sys.executable, str(where / "scripts" / "release.py"), "pack",
                             "--tree", str(where / "build" / "release" / "dlls"),
                             "--kit-tree", str(kit_tree(where)), "--out", str(out)],
                            capture_output=True, text=True, env={**os.environ, **(env or {})},
                            check=False)
    if check and result.returncode != 0:
        raise SystemExit(f"release.py pack in {where} failed: {result.stderr}")
    if "Traceback" in result.stderr:
        raise SystemExit(f"release.py pack in {where} ended in a traceback: {result.stderr}")
    return [pathlib.Path(line) for line in result.stdout.splitlines()], result


def throwaway_certificate(where):
    subprocess.run([str(pathlib.Path(__file__).with_name("make_throwaway_certificate.sh")),
                    str(where)], check=True)
    return where / "cert.pem", {"SIGN_PKCS12": str(where / "cert.p12"),
                                "SIGN_PASSWORD_FILE": str(where / "password")}


def verifies(path, cert):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", str(cert), "-in", str(path)],
                          capture_output=True, text=True, check=False).returncode == 0


def signed_problems(packed, said, release, commit, dist, cert, work, modules, constants):
    """The signed release and its kit: in folders of their own, their DLLs and
    programs signed and verified, BUILDINFO.txt telling the signing and the
    unsigned sums (which removing the signatures gives back), and a warning
    that nothing timestamped the signatures."""
    problems = []
    named = f"{release}-signed"
    names = [p.name for p in packed]
    if names != [f"{release}-windows.zip", f"{release}-windows-symbols.zip",
                 f"{release}-windows-tests.zip", f"{named}-windows.zip",
                 f"{named}-windows-tests.zip"]:
        return [f"packing with a certificate gave {names}"]
    signed_dlls = work / "signed"
    with zipfile.ZipFile(packed[3]) as z:
        for dll in DLLS:
            (signed_dlls / dll).parent.mkdir(parents=True, exist_ok=True)
            (signed_dlls / dll).write_bytes(z.read(f"{named}/{dll}"))
        info = z.read(f"{named}/BUILDINFO.txt").decode()
    problems += check_archive(packed[3], signed_dlls, named, commit, "clean", modules,
                              constants)
    # Signing leaves the CodeView records: the one symbols archive serves both.
    problems += symbols_problems(packed[1], f"{release}-symbols", signed_dlls)
    signer = f"with {packer.signing_tool()}, by the certificate:"
    if signer not in info or "using:" in info:
        problems.append(f"BUILDINFO.txt of the signed release does not name the signing tool whole "
                        f"({signer!r})")
    for dll in DLLS:
        if not verifies(signed_dlls / dll, cert):
            problems.append(f"signed {dll} does not verify")
        if (signed_dlls / dll).read_bytes() == pathlib.Path(dist, dll).read_bytes():
            problems.append(f"signed {dll} is the unsigned one")
        unsigned = signed_dlls / f"{dll}.unsigned"
        subprocess.run(["osslsigncode", "remove-signature", "-in", str(signed_dlls / dll),
                        "-out", str(unsigned)], capture_output=True, check=False)
        if not unsigned.is_file() or unsigned.read_bytes() != pathlib.Path(dist, dll).read_bytes():
            problems.append(f"signed {dll} without its signature is not the unsigned DLL")
        if f"  {sha256(pathlib.Path(dist, dll))}  {dll}" not in info.partition("before signing")[2]:
            problems.append(f"BUILDINFO.txt of the signed release lacks {dll}'s unsigned sum")
    for needed in ("signed:   yes", "subject: CN=SigTestIntegrator throwaway test certificate",
                   "timestamp: none"):
        if needed not in info:
            problems.append(f"BUILDINFO.txt of the signed release lacks {needed!r}")
    if "not timestamped" not in said.stderr:
        problems.append(f"signing with no timestamp server gave no warning: {said.stderr!r}")
    with zipfile.ZipFile(packed[0]) as z:
        if "signed:   no" not in z.read(f"{release}/BUILDINFO.txt").decode():
            problems.append("BUILDINFO.txt of the unsigned release does not say it is unsigned")
    with zipfile.ZipFile(packed[4]) as z:
        if f"release:  {named}\r\n".encode() not in z.read(f"{named}-tests/BUILDINFO.txt"):
            problems.append(f"the signed kit's BUILDINFO.txt does not name {named} as its release")
        for name in KIT:
            if name.endswith(".exe"):
                program = work / "signed-kit" / name
                program.parent.mkdir(parents=True, exist_ok=True)
                program.write_bytes(z.read(f"{named}-tests/{name}"))
                if not verifies(program, cert):
                    problems.append(f"the signed kit's {name} is not signed")
    return problems


def archives_in(out):
    return sorted(p.name for p in out.glob("*.zip*"))


def buildinfo_commit(archive, folder):
    with zipfile.ZipFile(archive) as z:
        info = z.read(f"{folder}/BUILDINFO.txt").decode()
    return re.search(r"^commit:   (\S+)", info, flags=re.M).group(1)


def main():
    root, version, modules = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3]
    dist = root / "dist"
    commit = git(root, "rev-parse", "HEAD")
    status = git(root, "status", "--porcelain", "--untracked-files=all").splitlines()
    tree = "dirty" if status else "clean"
    release = f"SigTestIntegrator-{version}"
    folder = release + ("-dirty" if tree == "dirty" else "")
    archive = dist / f"{folder}-windows.zip"
    symbols = dist / f"{folder}-windows-symbols.zip"
    if tree == "dirty":
        shown = ", ".join(line.strip() for line in status[:5]) + (", ..." if len(status) > 5
                                                                  else "")
        print(f"The tree has uncommitted changes ({shown}): judging {archive.name}, which "
              f"`make dist` packs from it as it is. The clones below pack commit {commit} "
              "itself, their DLLs judged against the first clone's, not against dist/'s.")
    else:
        print(f"The tree is clean: judging {archive.name}, of commit {commit}, and the clones' "
              "archives against it and against the DLLs in dist/.")
    if not archive.is_file() or not symbols.is_file():
        print(f"FAILED: {archive} or {symbols.name} is missing: the release build packs them "
              f"(make dist), from the tree as it is")
        return 1
    problems = check_archive(archive, dist, folder, commit, tree, modules,
                             built_constants.of("sigtest::tool_control"))
    problems += symbols_problems(symbols, f"{folder}-symbols", dist)
    stray = [name for name in archives_in(dist) if not name.startswith(f"{folder}-")]
    if stray:
        problems.append(f"dist/ holds archives of another state of the tree: {stray}")
    for text in [root / "README.md", *sorted((root / "docs").glob("*.md"))]:
        problems += three_dlls_problems(text.relative_to(root), text.read_text(encoding="utf-8"))

    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        first, second = work / "first clone", work / "second clone"
        clone(root, first)
        clone(root, second)
        # What the commit's README.txt states, from the commit's headers.
        constants = commit_constants(first)
        # A DLL of another build lying in dist/, where the tests' builds put
        # theirs: the packer builds its own, and never packs it.
        for dll in DLLS:
            (second / "dist" / dll).parent.mkdir(parents=True, exist_ok=True)
            (second / "dist" / dll).write_bytes((dist / dll).read_bytes()[:-512] + bytes(512))
        # And programs of another build where the Windows builds put theirs:
        # the packer builds the kit's own.
        for name, path in packer.kit_inputs(second / "build").items():
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(b"MZ not the commit's " + name.encode())

        # Two clean clones of one commit, packed at other times and places.
        (clean, clean_symbols, clean_kit), _ = make_release(first, work / "first out")
        # The commit's DLLs: on a clean tree those the tests ran (dist/), else
        # those that the first clone built.
        commit_dlls = dist
        if tree == "dirty":
            commit_dlls = work / "commit's DLLs"
            for dll in DLLS:
                (commit_dlls / dll).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy(first / "build" / "release" / "dlls" / dll, commit_dlls / dll)
        cert, signing = throwaway_certificate(work)
        packed, said = make_release(second, work / "second out", signing)
        print(f"clean clones: {sha256(clean)}  {sha256(packed[0])}")
        print(f"their PDBs:   {sha256(clean_symbols)}  {sha256(packed[1])}")
        print(f"their kits:   {sha256(clean_kit)}  {sha256(packed[2])}")
        if clean.read_bytes() != packed[0].read_bytes():
            problems.append("two clean clones of one commit, one with other DLLs in its dist/, "
                            "packed different archives")
        if clean_symbols.read_bytes() != packed[1].read_bytes():
            problems.append("two clean clones of one commit packed different symbols archives")
        if clean_kit.read_bytes() != packed[2].read_bytes():
            problems.append("two clean clones of one commit packed different test kits")
        if tree == "clean" and (clean.read_bytes(), clean_symbols.read_bytes()) != (
                archive.read_bytes(), symbols.read_bytes()):
            problems.append("a clean clone packed other archives than this tree")
        problems += check_archive(clean, commit_dlls, release, commit, "clean", modules,
                                  constants)
        problems += symbols_problems(clean_symbols, f"{release}-symbols", commit_dlls)
        if clean_kit.name != f"{release}-windows-tests.zip":
            problems.append(f"the test kit is named {clean_kit.name}")
        problems += kit_problems(clean_kit, release, kit_tree(first), commit, modules,
                                 dll_sums(clean, release))
        problems += signed_problems(packed, said, release, commit, commit_dlls, cert, work,
                                    modules, constants)

        # The next commit packed without a certificate where the signed
        # archives of this one lie: none of them stays.
        out = work / "second out"
        git(second, "-c", "user.name=check", "-c", "user.email=check@invalid", "commit", "-q",
            "--allow-empty", "-m", "The next commit")
        (after, _, _), _ = make_release(second, out)
        left = archives_in(out)
        if left != sorted(f"{release}-windows{kind}.zip" for kind in ("", "-symbols", "-tests")):
            problems.append(f"packing the next commit left {left}")
        elif buildinfo_commit(after, release) != git(second, "rev-parse", "HEAD"):
            problems.append("the next commit's archive names another commit")
        # A signing run that fails (the password unreadable) leaves nothing,
        # and so does one whose DLLs do not build.
        make_release(second, out, signing)
        failed, said = make_release(second, out, {**signing, "SIGN_PASSWORD_FILE": str(
            work / "no such password")}, check=False)
        if said.returncode == 0 or archives_in(out):
            problems.append(f"a signing run that failed (exit code {said.returncode}) left "
                            f"{archives_in(out)}")
        make_release(second, out)
        source = second / "registry" / "number_text.cpp"
        kept = source.read_text(encoding="utf-8")
        source.write_text(kept + "\n#error not a build\n", encoding="utf-8")
        failed, said = make_release(second, out, check=False)
        if said.returncode == 0 or archives_in(out) or "Traceback" in said.stderr:
            problems.append(f"a run whose DLLs did not build (exit code {said.returncode}) left "
                            f"{archives_in(out)}: {said.stderr[-300:]!r}")
        source.write_text(kept, encoding="utf-8")

        # A `make dist` whose logic does not compile, where an earlier run's
        # archives lie: the release build removes them before it builds anything.
        make_release(second, second / "dist")
        source = second / "registry" / "registry_writer.cpp"
        kept_logic = source.read_text(encoding="utf-8")
        source.write_text(kept_logic + "\n#error not a build\n", encoding="utf-8")
        built = [subprocess.run(["cmake", *step], cwd=second, capture_output=True, text=True,
                                check=False)
                 for step in (["--preset", "release"], ["--build", "--preset", "release"])]
        if built[1].returncode == 0 or archives_in(second / "dist"):
            problems.append(f"a make dist whose logic did not compile (exit code "
                            f"{built[1].returncode}) left {archives_in(second / 'dist')}")
        source.write_text(kept_logic, encoding="utf-8")

        def packs_dirty(where, what, saying=None):
            """Packs where into an out of its own; the archives must be -dirty,
            the packer saying `saying`."""
            (dirty, dirty_symbols, dirty_kit), said = make_release(where, work / f"{what} out")
            print(f"{what}: {dirty.name}, {dirty_symbols.name}, {dirty_kit.name}")
            names = [dirty.name, dirty_symbols.name, dirty_kit.name]
            if names != [f"{release}-dirty-windows{kind}.zip" for kind in ("", "-symbols",
                                                                            "-tests")]:
                problems.append(f"a tree with {what} packed as {names}")
            elif saying and saying not in said.stderr:
                problems.append(f"a tree with {what} packed saying {said.stderr!r}, not {saying!r}")
            return dirty

        # A change to a tracked file packs under another name.
        with open(first / "README.md", "a", encoding="utf-8") as readme:
            readme.write("\nA change not committed.\n")
        dirty = packs_dirty(first, "an uncommitted change")
        problems += check_archive(dirty, commit_dlls, f"{release}-dirty", commit, "dirty",
                                  modules, constants)
        # So does one that git status is told not to show.
        for flag in ("--skip-worktree", "--assume-unchanged"):
            git(first, "update-index", flag, "README.md")
            packs_dirty(first, f"a change hidden by {flag}", "README.md")
            git(first, "update-index", flag.replace("--", "--no-"), "README.md")
        git(first, "checkout", "-q", "--", "README.md")

        # So do a file that git does not track, and an ignored copy of the
        # JDK's jni.h at the root, which the DLLs compile in place of the
        # JDK's: a header that no package installed, named in the notices as
        # of unknown origin.
        (first / "notes.txt").write_text("not committed\n")
        packs_dirty(first, "a file git does not track")
        (first / "notes.txt").unlink()
        # (A system header, as the JDK's is, so that its own warnings stay quiet.)
        jdk_jni = pathlib.Path(os.path.realpath(shutil.which("javac"))).parent.parent / "include"
        (first / "jni.h").write_text("#pragma clang system_header\n" + (jdk_jni / "jni.h").read_text(
            encoding="utf-8"), encoding="utf-8")
        with open(first / ".git" / "info" / "exclude", "a", encoding="utf-8") as exclude:
            exclude.write("/jni.h\n")
        compiled = packs_dirty(first, "an ignored jni.h that the DLLs compiled", "jni.h")
        with zipfile.ZipFile(compiled) as z:
            notices = z.read(f"{release}-dirty/THIRD-PARTY-NOTICES.txt").decode()
        if f"of unknown origin: no Debian package installed {first / 'jni.h'}" not in notices:
            problems.append("the notices do not name the jni.h of no package as of unknown origin")

    for problem in problems:
        print(f"FAILED: {problem}")
    if not problems:
        print(f"{archive}: as it says" + ("" if tree == "clean" else
              f" (a -dirty archive, of this tree's uncommitted changes; commit {commit} "
              "packed as it says from the clones)"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
