// The DLL as Windows loads it: its version resource, its stack guard, and
// loading and unloading with no call.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/wine_test_support.h"

namespace sigtest::testing {
namespace {

// Gives "" both for a missing entry and for an empty one. The value found points into `info`, and
// is copied into the returned string.
std::string Text(const std::vector<char>& info, const char* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueA(info.data(), path.c_str(), &value, &length) || length == 0) return "";
  return static_cast<const char*>(value);
}

// Each DWORD packs two parts of the version, and the fourth part is dropped: high 0x00010002 with
// low 0x00030004 gives "1.2.3".
std::string Version(DWORD high, DWORD low) {
  return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." +
         std::to_string(HIWORD(low));
}

TEST(DllImage, CarriesItsVersionResource) {
  DWORD ignored = 0;
  const std::wstring path = FileSystemPath(DllPath());
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u) << DllPath() << ": error " << GetLastError();
  // `fixed` and `file` below point into this buffer, so it must stay alive and unchanged while
  // they are used.
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

  void* fixed = nullptr;
  UINT length = 0;
  // The path "\" asks for the fixed, binary part of the resource; its length is checked before its
  // fields are read.
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", &fixed, &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  const auto* file = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  EXPECT_EQ(file->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(file->dwFileType, static_cast<DWORD>(VFT_DLL));
  EXPECT_EQ(Version(file->dwFileVersionMS, file->dwFileVersionLS), SIGTEST_VERSION);
  EXPECT_EQ(Version(file->dwProductVersionMS, file->dwProductVersionLS), SIGTEST_VERSION);

  // These strings are stored apart from the binary numbers above and could differ from them, so
  // both are compared with the build's version.
  EXPECT_EQ(Text(info, "FileVersion"), SIGTEST_VERSION);
  EXPECT_EQ(Text(info, "ProductVersion"), SIGTEST_VERSION);
  EXPECT_EQ(Text(info, "OriginalFilename"), "SigTestIntegrator.dll");
  EXPECT_NE(Text(info, "FileDescription"), "");
  EXPECT_EQ(Text(info, "CompanyName"), SIGTEST_AUTHORS);
  EXPECT_EQ(Text(info, "LegalCopyright"),
            "Copyright The SigTestIntegrator authors. Licensed under the Apache License, "
            "Version 2.0.");
}

// The DLL's stack guard, as the loader left it: the load configuration's
// SecurityCookie names it, and the loader replaces its first value with a
// random one before the DLL runs, which is what makes the guard a secret.
TEST(DllImage, LoaderMadeItsStackGuardRandom) {
  const LoadedLibrary dll(DllPath());
  ASSERT_TRUE(dll.ok()) << dll.failure();
  // A module handle is the address at which the image is loaded, so the headers can be read
  // straight from memory. The header types are those of the test's own bitness, which a DLL loaded
  // into this process shares.
  const auto* base = reinterpret_cast<const unsigned char*>(dll.module());
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG];
  ASSERT_NE(directory.Size, 0u) << "no load configuration";
  const auto* config =
      reinterpret_cast<const IMAGE_LOAD_CONFIG_DIRECTORY*>(base + directory.VirtualAddress);
  // Unlike the directory's VirtualAddress, which is an offset from the base, SecurityCookie is a
  // full address that the loader has already relocated, so the base is not added to it.
  ASSERT_NE(config->SecurityCookie, 0u) << "no stack guard";
  // Read through volatile so that the value comes from memory as it stands after loading.
  const auto guard = *reinterpret_cast<const volatile std::uintptr_t*>(config->SecurityCookie);
  EXPECT_NE(guard, static_cast<std::uintptr_t>(SIGTEST_FIRST_COOKIE))
      << "the loader left the stack guard's first value";
  EXPECT_NE(guard, 0u);
}

// Calls LoadLibraryW and FreeLibrary directly so that the result of each can be checked. Each
// round gives back its own reference, so a DLL that fails to start again after an unload shows in
// the second or third round, provided nothing else holds it loaded.
TEST(LibraryLoad, LoadsAndUnloadsWithNoCall) {
  for (int round = 0; round < 3; ++round) {
    const HMODULE module = LoadLibraryW(FileSystemPath(DllPath()).c_str());
    ASSERT_NE(module, nullptr) << LoadFailure(DllPath(), GetLastError());
    EXPECT_NE(GetProcAddress(module, SIGTEST_EXPORT_writeRegistry), nullptr);
    EXPECT_TRUE(FreeLibrary(module));
  }
}

}  // namespace
}  // namespace sigtest::testing
