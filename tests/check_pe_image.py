#!/usr/bin/env python3
"""Reads a DLL's PE headers and fails unless it is built as it should ship:
ASLR (DYNAMIC_BASE, with relocations), DEP (NX_COMPAT), HIGH_ENTROPY_VA on
64-bit, no section both writable and executable, exactly the three JNI names
exported, and system DLLs alone imported. Given objdump, it also checks that
on 32-bit each export returns as __stdcall does, taking its arguments off
the stack, as the JVM expects of JNICALL. Given the oldest Windows it is
built for, as MAJOR.MINOR, its OS and subsystem versions must both say so.
Given the processor it is built for (CMake's name: i686, x86_64, ARM64), the
image must be for it; an ARM64 image, linked with no runtime, must have no
TLS directory, which only a runtime's start-up code provides (a runtime
linked in by mistake brings one).

    check_pe_image.py DLL [OBJDUMP [WINDOWS_VERSION [PROCESSOR]]]
"""
import os
import re
import struct
import subprocess
import sys


def read_exports():
    """The exported names and their argument bytes on 32-bit, from exports.txt."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "exports.txt")
    exports = {}
    with open(path, encoding="ascii") as lines:
        for line in lines:
            if line.strip() and not line.startswith("#"):
                _, name, argument_bytes = line.split()
                exports[name] = int(argument_bytes)
    return exports


ARGUMENT_BYTES = read_exports()
EXPECTED_EXPORTS = sorted(ARGUMENT_BYTES)
SYSTEM_DLLS = {"KERNEL32.DLL", "USER32.DLL", "ADVAPI32.DLL", "MSVCRT.DLL"}

MACHINES = {"i686": 0x014C, "x86_64": 0x8664, "ARM64": 0xAA64}
DYNAMIC_BASE, NX_COMPAT, HIGH_ENTROPY_VA = 0x0040, 0x0100, 0x0020
SCN_EXECUTE, SCN_WRITE = 0x20000000, 0x80000000


class Image:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[:2] != b"MZ" or data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE image")
        self.machine, sections, _, _, _, optional_size, self.characteristics = \
            struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        self.is64 = magic == 0x20B
        self.dll_characteristics = struct.unpack_from("<H", data, optional + 70)[0]
        self.os_version = struct.unpack_from("<HH", data, optional + 40)
        self.subsystem_version = struct.unpack_from("<HH", data, optional + 48)
        self.image_base = struct.unpack_from("<Q" if self.is64 else "<I", data,
                                             optional + (24 if self.is64 else 28))[0]
        directories = optional + (112 if self.is64 else 96)
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(16)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            name, vsize, vaddr, raw_size, raw_ptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
            flags = struct.unpack_from("<I", data, table + 40 * i + 36)[0]
            self.sections.append((name.rstrip(b"\0").decode(), vaddr, max(vsize, raw_size), raw_ptr, flags))

    def offset(self, rva):
        for _, vaddr, size, raw_ptr, _ in self.sections:
            if vaddr <= rva < vaddr + size:
                return rva - vaddr + raw_ptr
        raise ValueError("RVA %#x lies in no section" % rva)

    def text(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode()

    def exports(self):
        """The number of exported functions, and each name with its code's RVA."""
        rva, size = self.directories[0]
        if size == 0:
            return 0, {}
        d = self.offset(rva)
        functions, names, function_table, name_table, ordinal_table = \
            struct.unpack_from("<IIIII", self.data, d + 20)
        name_rvas = struct.unpack_from("<%dI" % names, self.data, self.offset(name_table))
        ordinals = struct.unpack_from("<%dH" % names, self.data, self.offset(ordinal_table))
        code = struct.unpack_from("<%dI" % functions, self.data, self.offset(function_table))
        return functions, {self.text(n): code[o] for n, o in zip(name_rvas, ordinals)}

    def imports(self):
        rva, size = self.directories[1]
        found, d = [], self.offset(rva)
        while True:
            entry = struct.unpack_from("<IIIII", self.data, d)
            if entry == (0, 0, 0, 0, 0):
                return found
            found.append(self.text(entry[3]))
            d += 20


def stdcall_problems(image, path, exports, objdump):
    """Each 32-bit export must end its first return with `ret $N`, N its argument bytes."""
    problems = []
    for name, rva in sorted(exports.items()):
        start = image.image_base + rva
        listing = subprocess.run(
            [objdump, "-d", "--start-address=%#x" % start, "--stop-address=%#x" % (start + 512), path],
            check=True, capture_output=True, text=True).stdout
        ret = re.search(r"\tretl?\s*(\$0x[0-9a-f]+)?", listing)
        expected = "$%#x" % ARGUMENT_BYTES.get(name, 0)
        found = ret.group(1) if ret else None
        if found != expected:
            problems.append("%s returns with `ret %s`, not `ret %s`: not __stdcall" % (
                name, found or "", expected))
    return problems


def main(path, objdump=None, windows=None, processor=None):
    with open(path, "rb") as f:
        image = Image(f.read())
    problems = []
    flags = image.dll_characteristics
    if not flags & DYNAMIC_BASE:
        problems.append("DYNAMIC_BASE is not set")
    if image.directories[5][1] == 0:
        problems.append("no base relocations, so the image cannot move")
    if not flags & NX_COMPAT:
        problems.append("NX_COMPAT is not set")
    if image.is64 and not flags & HIGH_ENTROPY_VA:
        problems.append("HIGH_ENTROPY_VA is not set on a 64-bit image")
    if not image.characteristics & 0x2000:
        problems.append("the image is not marked as a DLL")
    for name, _, _, _, section_flags in image.sections:
        if section_flags & SCN_EXECUTE and section_flags & SCN_WRITE:
            problems.append("section %s is both writable and executable" % name)
    functions, exports = image.exports()
    if sorted(exports) != EXPECTED_EXPORTS or functions != len(EXPECTED_EXPORTS):
        problems.append("exports %d functions named %s" % (functions, sorted(exports)))
    elif objdump and not image.is64:
        problems += stdcall_problems(image, path, exports, objdump)
    if windows:
        wanted = tuple(int(part) for part in windows.split("."))
        for what, version in (("OS", image.os_version), ("subsystem", image.subsystem_version)):
            if version != wanted:
                problems.append("declares %s version %d.%d, not %s" % (what, *version, windows))
    if processor:
        if image.machine != MACHINES[processor]:
            problems.append("is for machine %#06x, not %s (%#06x)" % (
                image.machine, processor, MACHINES[processor]))
        if processor == "ARM64" and image.directories[9][1] != 0:
            problems.append("has a TLS directory: a runtime is linked in")
    imports = image.imports()
    for name in imports:
        if name.upper() not in SYSTEM_DLLS:
            problems.append("imports a non-system DLL: " + name)

    kind = "PE32+" if image.is64 else "PE32"
    if problems:
        print("%s (%s):\n  %s" % (path, kind, "\n  ".join(problems)))
        return 1
    print("%s (%s): DllCharacteristics %#06x, Windows %d.%d, sections %s, imports %s%s: "
          "as it should ship" % (
              path, kind, flags, *image.os_version, ", ".join(s[0] for s in image.sections),
              ", ".join(imports), ", exports __stdcall" if objdump and not image.is64 else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:5]))
