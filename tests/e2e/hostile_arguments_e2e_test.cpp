// Hostile and unusual arguments through the real writeRegistry export, each
// with the value it must leave behind under the test key, or none.
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/write_registry_fixture.h"
#include "tests/support/wine_test_support.h"

namespace sigtest::testing {
namespace {

// Sends a table of odd inputs through Write and compares first its result, then what the registry
// holds, with what each row expects. HostileCases builds the rows on the defaults in Hostile, so a
// row names only what differs from a plain text write. The loop constructs a TestKey for each row
// before writing, and a row whose type stays 0 expects no value at all. A second test puts unusual
// bytes in the value name instead of the data.
constexpr char kTestKey[] = "Software\\SigTestE2E";

// The input defaults form an ordinary text write, but the expected outcome defaults to a refusal.
// A row that changes only an input, such as the empty root, therefore expects false and no value;
// a row that should succeed must also set result, type and bytes.
struct Hostile {
  std::string what;
  std::string root = "HKEY_CURRENT_USER";
  std::string sub_key = kTestKey;
  std::string name = "V";
  jint kind = 2;
  std::string data = "x";
  bool result = false;
  DWORD type = 0;  // of the value left under the test key; 0: none
  Bytes bytes = {};
};

// A row whose data is kept as it stands, as a REG_SZ value.
Hostile KeptAsText(std::string what, const std::string& data) {
  return {.what = std::move(what),
          .data = data,
          .result = true,
          .type = REG_SZ,
          .bytes = TextBytes(data)};
}

std::vector<Hostile> HostileCases() {
  const std::string mebibyte = [] {
    // The 1,048,576 characters cycle through the 95 printable ASCII ones, from space to '~', so no
    // zero cuts the text. As 95 shares no factor with a power of two, a block of such a size that
    // was lost or repeated would shift the pattern and show.
    std::string text(1 << 20, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(' ' + i % 95);
    return text;
  }();
  // With "42" appended this is 10,002 digits worth 42: length alone must not count as out of
  // range.
  const std::string zeros(10'000, '0');
  const std::string nines(10'000, '9');
  const std::string c0_80 = "a\xC0\x80z";                   // U+0000 in two bytes
  const std::string six_byte = "\xED\xA0\xBD\xED\xB8\x80";  // U+1F600 as a surrogate pair
  // The embedded zero needs the explicit length 5, or the std::string itself would already end at
  // "ab". In the climbing path, resolving ".." would lead back to the test key, where the value
  // would be found.
  return {
      {.what = "empty root", .root = ""},
      {.what = "empty data, number",
       .kind = 1,
       .data = "",
       .result = true,
       .type = REG_DWORD,
       .bytes = {0, 0, 0, 0}},
      {.what = "empty data, text", .data = "", .result = true, .type = REG_SZ, .bytes = {0}},
      KeptAsText("1 MiB text", mebibyte),
      {.what = "10,000 digits in range",
       .kind = 1,
       .data = zeros + "42",
       .result = true,
       .type = REG_DWORD,
       .bytes = {42, 0, 0, 0}},
      {.what = "10,000 digits out of range", .kind = 1, .data = nines},
      {.what = "10,000 digits, negative", .kind = 1, .data = "-" + nines},
      {.what = "kind INT_MIN", .kind = INT_MIN, .data = "1"},
      {.what = "kind INT_MAX", .kind = INT_MAX, .data = "1"},
      {.what = "root with a trailing space", .root = "HKEY_CURRENT_USER "},
      {.what = "root in lower case", .root = "hkey_current_user"},
      {.what = "root abbreviated", .root = "HKCU"},
      KeptAsText("two-byte zero in the data", c0_80),
      KeptAsText("six-byte character in the data", six_byte),
      {.what = "embedded zero cuts the text",
       .data = std::string("ab\0cd", 5),
       .result = true,
       .type = REG_SZ,
       .bytes = {'a', 'b', 0}},
      {.what = "path climbing out of the key",
       .sub_key = std::string(kTestKey) + "\\..\\SigTestE2E"},
  };
}

using HostileArgumentsTest = WriteRegistryE2eTest;

TEST_F(HostileArgumentsTest, EachGivesItsDocumentedOutcome) {
  for (const Hostile& c : HostileCases()) {
    SCOPED_TRACE(c.what);
    const TestKey key(HKEY_CURRENT_USER, kTestKey);
    EXPECT_EQ(Write(c.root, c.sub_key, c.name, c.kind, c.data), c.result);
    // Read under the test key whatever root or path the row named, and as "V", the default that no
    // row changes.
    const RegistryValue value = ReadValue(HKEY_CURRENT_USER, key.path(), "V");
    if (c.type == 0) {
      EXPECT_EQ(value.status, ERROR_FILE_NOT_FOUND);
    } else {
      ASSERT_EQ(value.status, ERROR_SUCCESS);
      EXPECT_EQ(value.type, c.type);
      // Compared apart from the contents so that a failure prints both sizes.
      EXPECT_EQ(value.bytes.size(), c.bytes.size());
      EXPECT_TRUE(value.bytes == c.bytes);  // not printed: some are a mebibyte long
    }
  }
}

TEST_F(HostileArgumentsTest, ModifiedUtf8NamesPassUnchanged) {
  const TestKey key(HKEY_CURRENT_USER, kTestKey);
  // Written and looked up with the same bytes: a DLL that re-encoded the name would store the
  // value under another one.
  for (const std::string name : {"a\xC0\x80z", "\xED\xA0\xBD\xED\xB8\x80"}) {
    ASSERT_TRUE(Write("HKEY_CURRENT_USER", key.path(), name, 2, "v"));
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, key.path(), name).bytes, TextBytes("v"));
  }
}

}  // namespace
}  // namespace sigtest::testing
