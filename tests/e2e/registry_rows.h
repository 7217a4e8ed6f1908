// The registry cases of the Wine tests, as plain data: the e2e tests of the
// x86 and x64 DLLs and the ARM64 driver (tests/arm64/), which has no C++
// runtime, run the same rows.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <jni.h>
#include <windows.h>

#include <climits>
#include <string_view>

namespace sigtest::testing {

using std::string_view_literals::operator""sv;

struct Root {
  const char* name;
  HKEY key;
  const char* sub_key;
  REGSAM view;  // where the DLLs write it: 0 for a key that both views share
};

inline const Root kRoots[] = {
    {.name = "HKEY_CLASSES_ROOT",
     .key = HKEY_CLASSES_ROOT,
     .sub_key = "SigTestE2E.Values",
     .view = KEY_WOW64_32KEY},
    {.name = "HKEY_CURRENT_USER",
     .key = HKEY_CURRENT_USER,
     .sub_key = "Software\\SigTestE2E",
     .view = 0},
    {.name = "HKEY_LOCAL_MACHINE",
     .key = HKEY_LOCAL_MACHINE,
     .sub_key = "Software\\SigTestE2E",
     .view = KEY_WOW64_32KEY},
};

// A value written, and the type and bytes that the registry then holds.
struct WriteCase {
  jint kind;
  const char* data;
  DWORD type;
  std::string_view bytes;
};

inline constexpr WriteCase kWrites[] = {
    {.kind = 1, .data = "42", .type = REG_DWORD, .bytes = "\x2A\0\0\0"sv},
    {.kind = 1, .data = "  +7", .type = REG_DWORD, .bytes = "\x07\0\0\0"sv},
    {.kind = 1, .data = "12abc", .type = REG_DWORD, .bytes = "\x0C\0\0\0"sv},
    {.kind = 1, .data = "abc", .type = REG_DWORD, .bytes = "\0\0\0\0"sv},
    {.kind = 1, .data = "300", .type = REG_DWORD, .bytes = "\x2C\x01\0\0"sv},
    {.kind = 1, .data = "-1", .type = REG_DWORD, .bytes = "\xFF\xFF\xFF\xFF"sv},
    {.kind = 1, .data = "4294967295", .type = REG_DWORD, .bytes = "\xFF\xFF\xFF\xFF"sv},
    {.kind = 1, .data = "-2147483648", .type = REG_DWORD, .bytes = "\0\0\0\x80"sv},
    {.kind = 2, .data = "C:\\Tools\\sig", .type = REG_SZ, .bytes = "C:\\Tools\\sig\0"sv},
    {.kind = 2, .data = "", .type = REG_SZ, .bytes = "\0"sv},
};

// The key under HKEY_CURRENT_USER that the refused writes name, made for the
// test, and a key below it that is never made.
inline constexpr const char* kRefusalKey = "Software\\SigTestE2E";
inline constexpr const char* kMissingKey = "Software\\SigTestE2E\\Missing";

// A call that must return 0 and write nothing, under any name.
struct RefusedWrite {
  const char* root;
  const char* sub_key;
  jint kind;
  const char* data;
  HKEY lands_in = HKEY_CURRENT_USER;  // where the value would be, written
};

inline const RefusedWrite kRefusedWrites[] = {
    {"HKEY_CURRENT_USER", kMissingKey, 2, "x"},  // the key is never created
    {"hkey_current_user", kRefusalKey, 2, "x"},
    {"HKCU", kRefusalKey, 2, "x"},
    {"HKEY_CURRENT_USER ", kRefusalKey, 2, "x"},
    {"HKEY_USERS", ".DEFAULT", 2, "x", HKEY_USERS},
    {"HKEY_CURRENT_USER", kRefusalKey, 0, "1"},
    {"HKEY_CURRENT_USER", kRefusalKey, 3, "1"},
    {"HKEY_CURRENT_USER", kRefusalKey, -1, "1"},
    {"HKEY_CURRENT_USER", kRefusalKey, INT_MIN, "1"},
    {"HKEY_CURRENT_USER", kRefusalKey, INT_MAX, "1"},
    {"HKEY_CURRENT_USER", kRefusalKey, 1, "4294967296"},
    {"HKEY_CURRENT_USER", kRefusalKey, 1, "-2147483649"},
};

// A value name longer than the registry allows (16,383 characters), whose
// write the system refuses, so that the DLL shows its "Error" box.
inline constexpr std::size_t kTooLongNameLength = 16'384;

}  // namespace sigtest::testing
