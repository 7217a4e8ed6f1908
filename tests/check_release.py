#!/usr/bin/env python3
"""Checks that the release archive holds what it says, and that packing it
again gives the same bytes.

    check_release.py ARCHIVE DIST_DIR FOLDER MAKE_RELEASE

ARCHIVE must hold exactly FOLDER/ with README.txt, SHA256SUMS and the two
DLLs, and no owner, host or packing-time data; `sha256sum -c SHA256SUMS`
must pass in the unpacked folder; the DLLs must be DIST_DIR's; and
MAKE_RELEASE, run again later into another folder, must give an identical
archive.
"""
import hashlib
import pathlib
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

DLLS = ["win32/SigTestIntegrator.dll", "win64/SigTestIntegrator.dll"]
FILES = ["README.txt", "SHA256SUMS"] + DLLS
UNIX_OWNER = 0x7875
UNIX_TIME = 0x5455


def extra_fields(data):
    at = 0
    while at + 4 <= len(data):
        tag, size = struct.unpack_from("<HH", data, at)
        yield tag, data[at + 4:at + 4 + size]
        at += 4 + size


def owner(field):
    # version, then the size and the value of the uid, then of the gid
    uid_size = field[1]
    uid = int.from_bytes(field[2:2 + uid_size], "little")
    gid_size = field[2 + uid_size]
    gid = int.from_bytes(field[3 + uid_size:3 + uid_size + gid_size], "little")
    return uid, gid


def main():
    archive, dist, folder, make_release = sys.argv[1:5]
    problems = []
    with zipfile.ZipFile(archive) as z:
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
        for info in infos:
            for tag, field in extra_fields(info.extra):
                if tag == UNIX_OWNER and owner(field) != (0, 0):
                    problems.append(f"{info.filename} records owner {owner(field)}")
                elif tag not in (UNIX_OWNER, UNIX_TIME):
                    problems.append(f"{info.filename} has extra field {tag:#x}")

        with tempfile.TemporaryDirectory() as unpacked:
            z.extractall(unpacked)
            top = pathlib.Path(unpacked, folder)
            check = subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=top,
                                   capture_output=True, text=True, check=False)
            print(check.stdout, end="")
            if check.returncode != 0:
                problems.append(f"sha256sum -c: {check.stdout}{check.stderr}")
            listed = sorted(line.split("  ", 1)[1]
                            for line in (top / "SHA256SUMS").read_text().splitlines())
            if listed != sorted(DLLS):
                problems.append(f"SHA256SUMS lists {listed}")
            for dll in DLLS:
                if (top / dll).read_bytes() != pathlib.Path(dist, dll).read_bytes():
                    problems.append(f"{dll} is not the one in {dist}")
            version = folder.split("-", 1)[1]
            if f"SigTestIntegrator {version}" not in (top / "README.txt").read_text():
                problems.append("README.txt does not name the version")

    # Packed again, a second later and elsewhere: the same bytes.
    time.sleep(1.1)
    with tempfile.TemporaryDirectory() as elsewhere:
        again = subprocess.run([make_release, elsewhere], capture_output=True, text=True,
                               check=True).stdout.strip()
        first = hashlib.sha256(pathlib.Path(archive).read_bytes()).hexdigest()
        second = hashlib.sha256(pathlib.Path(again).read_bytes()).hexdigest()
        print(f"{archive}: {first}\npacked again:  {second}")
        if first != second:
            problems.append("packing again gave another archive")

    for problem in problems:
        print(f"FAILED: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
