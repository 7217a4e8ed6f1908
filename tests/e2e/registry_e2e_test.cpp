// writeRegistry through the real DLL, read back from Wine's registry.
#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "registry/registry_writer.h"
#include "tests/e2e/registry_cases.h"
#include "tests/e2e/write_registry_fixture.h"
#include "tests/support/wine_test_support.h"

namespace sigtest::testing {
namespace {

using RegistryE2eTest = WriteRegistryE2eTest;

// Compares the counts only, so a root added to the library stops the build until kRoots has a row
// for it.
static_assert(std::size(kRoots) == registry::kRootNames.size(),
              "a root of the library is untested");

// One root per test, so that a run without the rights for the roots that
// need elevation skips those and still checks the others.
class ValuesRoundTrip : public WriteRegistryE2eTest, public ::testing::WithParamInterface<Root> {};

TEST_P(ValuesRoundTrip, UnderEachRoot) {
  const Root& root = GetParam();
  // Made in the view that the DLLs write, because a write never creates its key.
  const TestKey key(root.key, root.sub_key, root.view);
  SIGTEST_SKIP_UNLESS_MADE(key);
  for (const WriteCase& write : kWrites) {
    SCOPED_TRACE(std::string(root.name) + " kind " + std::to_string(write.kind) + " \"" +
                 write.data + "\"");
    // Every row overwrites the same value. "-1" and "4294967295" follow each other and leave the
    // same bytes, so only this result tells the second write from a leftover of the first.
    ASSERT_TRUE(Write(root.name, root.sub_key, "Value", write.kind, write.data));
    const RegistryValue value = ReadValue(root.key, root.sub_key, "Value", root.view);
    ASSERT_EQ(value.status, ERROR_SUCCESS);
    EXPECT_EQ(value.type, write.type);
    // The sv literals keep their zero bytes: 300 is 0x12C, held as 2C 01 00 00.
    EXPECT_EQ(value.bytes, Bytes(write.bytes.begin(), write.bytes.end()));
  }
}

// The generator puts the root's name at the end of the test's name, as in
// RegistryE2eTest/ValuesRoundTrip.UnderEachRoot/HKEY_CURRENT_USER, which a filter can pick out.
INSTANTIATE_TEST_SUITE_P(RegistryE2eTest, ValuesRoundTrip, ::testing::ValuesIn(kRoots),
                         [](const ::testing::TestParamInfo<Root>& root) {
                           return std::string(root.param.name);
                         });

TEST_F(RegistryE2eTest, EmptyNameWritesTheDefaultValue) {
  const TestKey key(HKEY_CURRENT_USER, "Software\\SigTestE2E");
  ASSERT_TRUE(Write("HKEY_CURRENT_USER", key.path(), "", 2, "default"));
  char text[32] = {};
  LONG size = sizeof text;
  // RegQueryValueA takes no value name and reads a key's default value, so it shows that the empty
  // name reached that one. The size is in bytes and is updated by the call.
  ASSERT_EQ(RegQueryValueA(HKEY_CURRENT_USER, key.path().c_str(), text, &size), ERROR_SUCCESS);
  EXPECT_STREQ(text, "default");
}

TEST_F(RegistryE2eTest, NothingIsWrittenOrCreatedWhenTheCallFails) {
  const TestKey key(HKEY_CURRENT_USER, kRefusalKey);
  // Starts before the first call, so that a box from any of the rows is seen.
  ErrorBoxWatcher boxes;
  for (const RefusedWrite& c : kRefusedWrites) {
    SCOPED_TRACE(std::string(c.root) + " " + c.sub_key + " kind " + std::to_string(c.kind));
    EXPECT_FALSE(Write(c.root, c.sub_key, "Unwritten", c.kind, c.data));
    // A false result alone would not show that the registry was left as it was. A missing key
    // gives the same status as a missing value, so the key that must not be created is checked by
    // itself after the loop.
    if (ReadValue(c.lands_in, c.sub_key, "Unwritten").status != ERROR_FILE_NOT_FOUND) {
      ADD_FAILURE() << "the value was written";
      RegDeleteKeyValueA(c.lands_in, c.sub_key, "Unwritten");  // for the next run
    }
  }
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kMissingKey));
  Sleep(200);  // a box would have shown by now
  // The streamed part is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(boxes.texts().empty()) << boxes.texts().front();
}

TEST_F(RegistryE2eTest, RefusedWriteShowsTheSystemTextInAnErrorBox) {
  const TestKey key(HKEY_CURRENT_USER, "Software\\SigTestE2E");
  const std::string too_long_name(kTooLongNameLength, 'n');
  // The test's own call finds out which status Wine refuses the write with.
  HKEY raw = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, key.path().c_str(), 0, KEY_SET_VALUE, &raw),
            ERROR_SUCCESS);
  const BYTE one[4] = {1, 0, 0, 0};
  // Same name, type and four bytes as the DLL's write of "1" as kind 1 below, so that both should
  // be refused with the same status.
  const LONG status = RegSetValueExA(raw, too_long_name.c_str(), 0, REG_DWORD, one, 4);
  RegCloseKey(raw);
  ASSERT_NE(status, ERROR_SUCCESS);
  const std::string expected = SystemText(static_cast<DWORD>(status));
  // An empty text would make the prefix comparison at the end pass for any box.
  ASSERT_FALSE(expected.empty());

  std::vector<std::string> shown;
  {
    // The watcher must be running before the call, as the box is shown and dismissed within it;
    // the texts are copied out before the scope ends.
    ErrorBoxWatcher boxes;
    EXPECT_FALSE(Write("HKEY_CURRENT_USER", key.path(), too_long_name, 1, "1"));
    shown = boxes.texts();
  }
  ASSERT_EQ(shown.size(), 1u) << "one box, dismissed before the call returned";
  // The box's static control drops the trailing line break.
  std::string trimmed = expected;
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) trimmed.pop_back();
  // Only the beginning is compared, up to the trimmed length, so a line break left at the end of
  // the shown text does no harm.
  EXPECT_EQ(shown[0].substr(0, trimmed.size()), trimmed) << "status " << status;
}

TEST_F(RegistryE2eTest, NullArgumentsAreRefusedWithoutTouchingTheVmOrRegistry) {
  const TestKey key(HKEY_CURRENT_USER, "Software\\SigTestE2E");
  // Each round makes four strings and sets one to null: root, key, name, then data. The DLL is
  // called directly because Write takes std::string, which cannot stand for null.
  for (int position = 0; position < 4; ++position) {
    jstring args[4] = {vm.NewString("HKEY_CURRENT_USER"), vm.NewString(key.path()),
                       vm.NewString("Value"), vm.NewString("1")};
    args[position] = nullptr;
    EXPECT_EQ(dll.write_registry(vm.env(), nullptr, args[0], args[1], args[2], 2, args[3]), 0);
  }
  // Counted over all four rounds. With only the data null, three good strings come before it, so
  // the zero shows that every argument is checked before any string is fetched.
  EXPECT_EQ(vm.fetches(), 0);
  EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, key.path(), "Value").status, ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryE2eTest, ModifiedUtf8BytesAreReadInTheSystemCodePage) {
  const TestKey key(HKEY_CURRENT_USER, "Software\\SigTestE2E");
  // U+00E9, then U+0000 in its two-byte form.
  const std::string text = "caf\xC3\xA9 \xC0\x80!";
  // Name and data are the same bytes, so that one conversion below gives the expected wide form of
  // both.
  ASSERT_TRUE(Write("HKEY_CURRENT_USER", key.path(), text, 2, text));

  const RegistryValue narrow = ReadValue(HKEY_CURRENT_USER, key.path(), text);
  ASSERT_EQ(narrow.status, ERROR_SUCCESS);
  Bytes expected(text.begin(), text.end());
  expected.push_back(0);
  // Reading back through narrow calls returns the same bytes whichever code page was used, as long
  // as it converts both ways; the wide read below tells which one it was.
  EXPECT_EQ(narrow.bytes, expected);

  // Stored as the ANSI code page reads those bytes, not as UTF-8.
  wchar_t wide_name[64] = {};
  ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide_name, 64), 0);
  wchar_t stored[64] = {};
  DWORD size = sizeof stored;
  HKEY raw = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, key.path().c_str(), 0, KEY_QUERY_VALUE, &raw),
            ERROR_SUCCESS);
  // Finding the value by the converted name checks how the name was stored; the comparison after
  // it checks the data.
  EXPECT_EQ(
      RegQueryValueExW(raw, wide_name, nullptr, nullptr, reinterpret_cast<BYTE*>(stored), &size),
      ERROR_SUCCESS);
  RegCloseKey(raw);
  EXPECT_EQ(std::wstring(stored), std::wstring(wide_name));
}

// On 64-bit Windows HKLM\Software and HKCR\CLSID have a 32-bit view of
// their own, where a 32-bit tool reads; both DLLs write there. HKCU\Software
// is one key for both. (No HKCU\Software\Wow6432Node is made here: once it
// exists, Wine redirects HKCU too, as Windows does not.)
TEST_F(RegistryE2eTest, BothDllsWriteTheThirtyTwoBitView) {
  const Root views[] = {
      {.name = "HKEY_LOCAL_MACHINE",
       .key = HKEY_LOCAL_MACHINE,
       .sub_key = "Software\\SigTestViews",
       .view = KEY_WOW64_32KEY},
      {.name = "HKEY_CLASSES_ROOT",
       .key = HKEY_CLASSES_ROOT,
       .sub_key = "CLSID\\{5E7A11D0-51C7-4E57-9A1E-0D1F2C3B4A59}",
       .view = KEY_WOW64_32KEY},
      {.name = "HKEY_CURRENT_USER",
       .key = HKEY_CURRENT_USER,
       .sub_key = "Software\\SigTestViews",
       .view = 0},  // one key in both views
  };
  for (const Root& view : views) {
    SCOPED_TRACE(std::string(view.name) + "\\" + view.sub_key);
    const bool shared = view.view == 0;
    const TestKey native(view.key, view.sub_key, KEY_WOW64_64KEY);
    SIGTEST_SKIP_UNLESS_MADE(native);
    // A separate 32-bit key is made only where the views differ; for a shared key it would be the
    // same key again. With both present, a value missing from the 64-bit view means it was not
    // written there, not that its key was absent.
    std::optional<TestKey> wow64;
    if (!shared) wow64.emplace(view.key, view.sub_key, KEY_WOW64_32KEY);

    ASSERT_TRUE(Write(view.name, view.sub_key, "View", 2, "written"));
    const RegistryValue in32 = ReadValue(view.key, view.sub_key, "View", KEY_WOW64_32KEY);
    const RegistryValue in64 = ReadValue(view.key, view.sub_key, "View", KEY_WOW64_64KEY);
    ASSERT_EQ(in32.status, ERROR_SUCCESS);
    EXPECT_EQ(in32.bytes, (Bytes{'w', 'r', 'i', 't', 't', 'e', 'n', 0}));
    if (shared) {
      EXPECT_EQ(in64.status, ERROR_SUCCESS) << "a shared key is the same in both views";
      EXPECT_EQ(in64.bytes, in32.bytes);
    } else {
      EXPECT_EQ(in64.status, ERROR_FILE_NOT_FOUND) << "written to the 64-bit view";
    }
  }
}

TEST_F(RegistryE2eTest, KeyOnlyInTheSixtyFourBitViewIsNotFound) {
  const TestKey native(HKEY_LOCAL_MACHINE, "Software\\SigTestViews", KEY_WOW64_64KEY);
  SIGTEST_SKIP_UNLESS_MADE(native);
  // The key exists, but not in the view the DLL opens: the refusal shows that it does not fall
  // back to the 64-bit one.
  EXPECT_FALSE(Write("HKEY_LOCAL_MACHINE", native.path(), "View", 2, "x"));
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, native.path(), "View", KEY_WOW64_64KEY).status,
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, native.path(), "", KEY_WOW64_32KEY).status,
            ERROR_FILE_NOT_FOUND)
      << "no key is made in the 32-bit view";
}

// Uses no fixture, since the fixture has the DLL loaded itself and FreeLibrary here would then
// only lower the reference count. The later rounds check that it loads again after being released.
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
