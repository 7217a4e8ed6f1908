#!/usr/bin/env python3
"""Reads a DLL's PE headers and fails unless it is built as it should ship:
ASLR (DYNAMIC_BASE, with relocations), DEP (NX_COMPAT), HIGH_ENTROPY_VA on
64-bit, no section both writable and executable, exactly the three JNI names
exported, and system DLLs alone imported; no TLS directory, which only a
runtime's start-up code provides (a runtime linked in by mistake brings one).
Its load configuration must carry what a binary scanner looks for: Control
Flow Guard (GUARD_CF, the guard's check routine, and a table of call targets
in code that holds every export), a stack guard in writable data that still
holds the first value of platform/load_config.S, which the loader replaces
with a random one, and on x86 SafeSEH: a table of handlers, or NO_SEH. Its
debug directory must hold a CodeView record that names its PDB by file name
alone, <dll's name>.pdb; given the PDB, the record's GUID and age must be the
PDB's. Given objdump, it also checks that on 32-bit each export returns as
__stdcall does, taking its arguments off the stack, as the JVM expects of
JNICALL. Given the oldest Windows it is built for, as MAJOR.MINOR, its OS and
subsystem versions must both say so. Given the processor it is built for
(CMake's name: i686, x86_64, ARM64), the image must be for it.

    check_pe_image.py DLL [OBJDUMP [WINDOWS_VERSION [PROCESSOR [PDB]]]]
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
NO_SEH, GUARD_CF = 0x0400, 0x4000
CF_INSTRUMENTED, CF_FUNCTION_TABLE_PRESENT = 0x100, 0x400
SCN_EXECUTE, SCN_WRITE = 0x20000000, 0x80000000
DEBUG_TYPE_CODEVIEW = 2


def first_cookies():
    """The stack guard's first values, {is64: value}, as platform/load_config.S
    defines them (x86's first)."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "platform",
                        "load_config.S")
    with open(path, encoding="ascii") as source:
        found = re.findall(r"^#define FIRST_COOKIE (0x[0-9A-Fa-f]+)$", source.read(), flags=re.M)
    return {False: int(found[0], 16), True: int(found[1], 16)}


FIRST_COOKIES = first_cookies()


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

    def section_of(self, rva):
        for name, vaddr, size, _, flags in self.sections:
            if vaddr <= rva < vaddr + size:
                return name, flags
        return None, 0

    def pointer(self, rva):
        return struct.unpack_from("<Q" if self.is64 else "<I", self.data, self.offset(rva))[0]

    def load_config(self):
        """The fields of the load configuration that the checks read, by name
        (virtual addresses as the image has them), or None."""
        rva, size = self.directories[10]
        if size == 0:
            return None
        d = self.offset(rva)
        p = 8 if self.is64 else 4
        # Offsets of the fields, in PE32 and PE32+ images.
        at = {"SecurityCookie": (60, 88), "SEHandlerTable": (64, 96), "SEHandlerCount": (68, 104),
              "GuardCFCheckFunctionPointer": (72, 112), "GuardCFDispatchFunctionPointer": (76, 120),
              "GuardCFFunctionTable": (80, 128), "GuardCFFunctionCount": (84, 136)}
        fields = {"Size": struct.unpack_from("<I", self.data, d)[0]}
        for name, offsets in at.items():
            fields[name] = struct.unpack_from("<Q" if self.is64 else "<I", self.data,
                                              d + offsets[self.is64])[0]
        flags_at = 144 if self.is64 else 88
        fields["GuardFlags"] = struct.unpack_from("<I", self.data, d + flags_at)[0]
        fields["end of GuardFlags"] = flags_at + 4
        return fields

    def codeview(self):
        """(GUID, age, PDB name) of each CodeView record of the debug directory."""
        rva, size = self.directories[6]
        records = []
        for entry in range(size // 28 if size else 0):
            kind, data_size, _, raw = struct.unpack_from("<IIII", self.data,
                                                         self.offset(rva) + 28 * entry + 12)
            if kind == DEBUG_TYPE_CODEVIEW and self.data[raw:raw + 4] == b"RSDS":
                guid, age = self.data[raw + 4:raw + 20], struct.unpack_from("<I", self.data, raw + 20)[0]
                name = self.data[raw + 24:raw + data_size].split(b"\0")[0].decode()
                records.append((guid, age, name))
        return records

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


def pdb_identity(path):
    """(GUID, age) of a PDB, from its information stream (stream 1) of the MSF
    container: the superblock, the directory's block list, the directory."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(b"Microsoft C/C++ MSF 7.00\r\n\x1aDS\0\0\0"):
        raise ValueError("not a PDB")
    block, _, _, directory_bytes, _, block_map = struct.unpack_from("<6I", data, 32)
    count = (directory_bytes + block - 1) // block
    directory = b"".join(data[b * block:(b + 1) * block]
                         for b in struct.unpack_from("<%dI" % count, data, block_map * block))
    streams = struct.unpack_from("<I", directory)[0]
    sizes = struct.unpack_from("<%dI" % streams, directory, 4)
    first = 4 + 4 * streams + 4 * ((sizes[0] + block - 1) // block)  # stream 0's blocks skipped
    info_block = struct.unpack_from("<I", directory, first)[0]
    _, _, age = struct.unpack_from("<III", data, info_block * block)
    return data[info_block * block + 12:info_block * block + 28], age


def hardening_problems(image, exports):
    """Control Flow Guard, the stack guard and, on x86, SafeSEH."""
    problems = []
    config = image.load_config()
    if config is None:
        return ["no load configuration directory: no Control Flow Guard, no stack guard"]
    if config["Size"] < config["end of GuardFlags"]:
        problems.append("the load configuration (%d bytes) ends before its GuardFlags" % config["Size"])
    if not image.dll_characteristics & GUARD_CF:
        problems.append("GUARD_CF is not set")
    wanted = CF_INSTRUMENTED | CF_FUNCTION_TABLE_PRESENT
    if config["GuardFlags"] & wanted != wanted:
        problems.append("GuardFlags %#x lack CF_INSTRUMENTED or CF_FUNCTION_TABLE_PRESENT"
                        % config["GuardFlags"])
    routines = ["GuardCFCheckFunctionPointer"]
    if image.machine == MACHINES["x86_64"]:
        routines.append("GuardCFDispatchFunctionPointer")
    for field in routines:
        va = config[field]
        routine = image.pointer(va - image.image_base) - image.image_base if va else None
        if routine is None or not image.section_of(routine)[1] & SCN_EXECUTE:
            problems.append("%s does not point to code" % field)
    targets = set()
    stride = 4 + (config["GuardFlags"] >> 28)
    if config["GuardCFFunctionTable"]:
        table = image.offset(config["GuardCFFunctionTable"] - image.image_base)
        targets = {struct.unpack_from("<I", image.data, table + stride * i)[0]
                   for i in range(config["GuardCFFunctionCount"])}
    if not targets or not all(image.section_of(rva)[1] & SCN_EXECUTE for rva in targets):
        problems.append("the guard's table of %d call targets is empty or not all code"
                        % len(targets))
    problems += ["%s is not a call target that the guard lets through" % name
                 for name, rva in sorted(exports.items()) if rva not in targets]

    cookie = config["SecurityCookie"]
    name, flags = image.section_of(cookie - image.image_base) if cookie else (None, 0)
    if not flags & SCN_WRITE or flags & SCN_EXECUTE:
        problems.append("the stack guard (SecurityCookie %#x) is not in writable data" % cookie)
    elif image.pointer(cookie - image.image_base) != FIRST_COOKIES[image.is64]:
        problems.append("the stack guard holds %#x, not the first value %#x that the loader "
                        "replaces" % (image.pointer(cookie - image.image_base),
                                      FIRST_COOKIES[image.is64]))
    if image.machine == MACHINES["i686"]:
        table = config["SEHandlerTable"] and config["SEHandlerCount"]
        if not table and not image.dll_characteristics & NO_SEH:
            problems.append("neither a SafeSEH table of handlers nor NO_SEH")
    return problems


def codeview_problems(image, path, pdb):
    records = image.codeview()
    wanted = os.path.splitext(os.path.basename(path))[0] + ".pdb"
    if len(records) != 1 or records[0][2] != wanted:
        return ["CodeView records %s, not one that names %s" % ([r[2] for r in records], wanted)]
    if pdb and pdb_identity(pdb) != records[0][:2]:
        return ["the CodeView record's GUID and age are not those of %s" % pdb]
    return []


def main(path, objdump=None, windows=None, processor=None, pdb=None):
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

    if image.directories[9][1] != 0:
        problems.append("has a TLS directory: a runtime is linked in")
    problems += hardening_problems(image, exports)
    problems += codeview_problems(image, path, pdb)
    imports = image.imports()
    for name in imports:
        if name.upper() not in SYSTEM_DLLS:
            problems.append("imports a non-system DLL: " + name)

    kind = "PE32+" if image.is64 else "PE32"
    if problems:
        print("%s (%s):\n  %s" % (path, kind, "\n  ".join(problems)))
        return 1
    print("%s (%s): DllCharacteristics %#06x, Control Flow Guard, a stack guard%s, a CodeView "
          "record of its PDB, Windows %d.%d, sections %s, imports %s%s: as it should ship" % (
              path, kind, flags, ", SafeSEH" if image.machine == MACHINES["i686"] else "",
              *image.os_version, ", ".join(s[0] for s in image.sections),
              ", ".join(imports), ", exports __stdcall" if objdump and not image.is64 else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:6]))
