#!/usr/bin/env python3
"""Packs the test kit, SigTestIntegrator-<version>[-dirty]-windows-tests.zip:
the Wine tests' programs of both bitnesses, the JVM check and run-tests.cmd,
in one folder <release folder>-tests/.

    pack_tests_kit.py --version V --release-folder NAME --epoch SECONDS
                      --build BUILD_DIR --out OUT_DIR

The archive is reproducible: its entries are in name order, all of the
source date (SOURCE_DATE_EPOCH, in UTC), with fixed attributes, and the jar
inside it is written again the same way.
"""
import argparse
import datetime
import io
import pathlib
import sys
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
KIT_SOURCES = ROOT / "tests" / "kit"
PROGRAMS = ["e2e_tests.exe", "soak.exe", "stand_in_tool.exe"]
JAR = "sigtest-jvm-check.jar"


def kit_inputs(build):
    """The built files that the kit holds, by their place in it."""
    inputs = {}
    for folder in ("win32", "win64"):
        for program in PROGRAMS:
            inputs[f"{folder}/{program}"] = pathlib.Path(build, folder, "tests", program)
    inputs[f"jvm/{JAR}"] = pathlib.Path(build, "win32", "tests", "kit", JAR)
    return inputs


def entry(name, when, executable=False):
    info = zipfile.ZipInfo(name, date_time=when)
    info.compress_type = zipfile.ZIP_STORED if name.endswith("/") else zipfile.ZIP_DEFLATED
    info.create_system = 3  # Unix attributes, as given here, not the packer's
    mode = 0o40755 if name.endswith("/") else (0o100755 if executable else 0o100644)
    info.external_attr = mode << 16 | (0x10 if name.endswith("/") else 0)
    return info


def write_zip(files, when):
    """files: name -> bytes. Folders get entries of their own."""
    names = set(files)
    for name in files:
        parts = name.split("/")[:-1]
        names.update("/".join(parts[:i]) + "/" for i in range(1, len(parts) + 1))
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name in sorted(names):
            data = b"" if name.endswith("/") else files[name]
            archive.writestr(entry(name, when, name.endswith((".exe", ".cmd"))), data,
                             compresslevel=9)
    return buffer.getvalue()


def normalized_jar(path, when):
    with zipfile.ZipFile(path) as jar:
        files = {i.filename: jar.read(i) for i in jar.infolist() if not i.filename.endswith("/")}
    return write_zip(files, when)


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


def main():
    parser = argparse.ArgumentParser()
    for name in ("version", "release-folder", "epoch", "build", "out"):
        parser.add_argument(f"--{name}", required=True)
    args = parser.parse_args()
    # A zip entry's time starts at 1980.
    when = datetime.datetime.fromtimestamp(max(int(args.epoch), 315532800),
                                           datetime.timezone.utc).timetuple()[:6]
    folder = f"{args.release_folder}-tests"

    def filled(template):
        text = (KIT_SOURCES / template).read_text(encoding="utf-8")
        for key, value in (("PROJECT_VERSION", args.version),
                           ("RELEASE_FOLDER", args.release_folder), ("KIT_FOLDER", folder)):
            text = text.replace(f"@{key}@", value)
        return crlf(text)

    files = {f"{folder}/run-tests.cmd": filled("run-tests.cmd.in"),
             f"{folder}/README.txt": filled("README.txt.in")}
    missing = []
    for name, path in kit_inputs(args.build).items():
        if not path.is_file():
            missing.append(str(path))
        elif name.endswith(".jar"):
            files[f"{folder}/{name}"] = normalized_jar(path, when)
        else:
            files[f"{folder}/{name}"] = path.read_bytes()
    if missing:
        print("pack_tests_kit: not built: " + ", ".join(missing), file=sys.stderr)
        return 1
    out = pathlib.Path(args.out, f"{args.release_folder}-windows-tests.zip")
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_bytes(write_zip(files, when))
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
