/*
 * Exercises WriteRegistryValue against a fake system that records each call in a log, each stored
 * value in writes and each message in boxes. The tests follow the order of the work: the root name
 * is matched, the key opened, the data encoded for its kind, the value set and the key closed. A
 * failure before the set is silent, while a refused set shows one box before cleanup. The log
 * order is part of what is checked, so reordering steps in the writer breaks these tests.
 */
#include "registry/registry_writer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fake_system.h"
#include "tests/support/left_held.h"

namespace sigtest::registry {
namespace {

using platform::ValueType;
using Bytes = std::vector<std::uint8_t>;
using Log = std::vector<std::string>;

// Every test ends with every key closed and every system text freed.
class RegistryWriterTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(testing::LeftHeld(system), ""); }

  // The sub key is fixed, which is why the expected logs below name Software\Vendor. The value
  // name comes last so that it can be left out.
  int Write(const char* root, std::int32_t kind, const char* data, const char* name = "Value") {
    return WriteRegistryValue(system, root, "Software\\Vendor", name, kind, data);
  }

  testing::FakeSystem system;
};

// ------------------------------------------------------------------ roots

class RootTableTest : public RegistryWriterTest, public ::testing::WithParamInterface<RootName> {};

// Rows come from kRootNames itself, so a root added there is covered here without a new case.
TEST_P(RootTableTest, EachNameSelectsItsRoot) {
  EXPECT_EQ(Write(GetParam().name, kKindText, "x"), 1);
  ASSERT_EQ(system.writes.size(), 1u);
  EXPECT_EQ(system.writes[0].root, GetParam().root);
  EXPECT_TRUE(system.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, RootTableTest, ::testing::ValuesIn(kRootNames),
                         [](const ::testing::TestParamInfo<RootName>& row) {
                           // The name doubles as the test's suffix, which must be unique and hold
                           // only letters, digits and underscores.
                           return std::string(row.param.name);
                         });

TEST(RootNames, EachRootIsNamedOnce) {
  for (std::size_t i = 0; i < kRootNames.size(); ++i) {
    // Stopping at j < i compares each pair once and no entry with itself.
    for (std::size_t j = 0; j < i; ++j) {
      EXPECT_STRNE(kRootNames[i].name, kRootNames[j].name);
      EXPECT_NE(kRootNames[i].root, kRootNames[j].root) << kRootNames[i].name;
    }
  }
}

class UnknownRootTest : public RegistryWriterTest,
                        public ::testing::WithParamInterface<const char*> {};

TEST_P(UnknownRootTest, SelectsNoRoot) {
  EXPECT_EQ(Write(GetParam(), kKindText, "x"), 0);
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty log.
  EXPECT_TRUE(system.log.empty()) << "the registry was touched: " << system.log.front();
  EXPECT_TRUE(system.boxes.empty());
}

// Matching is exact: a change of case, an abbreviation, a missing last letter, a space at either
// end or an appended path each select no root.
INSTANTIATE_TEST_SUITE_P(Table, UnknownRootTest,
                         ::testing::Values("hkey_current_user", "HKEY_Local_Machine", "HKCU",
                                           "HKLM", "HKEY_CURRENT_USE", "HKEY_CURRENT_USER ",
                                           " HKEY_CURRENT_USER", "HKEY_CURRENT_USER\\Software",
                                           "HKEY_USERS", "HKEY_CURRENT_CONFIG",
                                           "HKEY_PERFORMANCE_DATA", ""));

// ------------------------------------------------------------------ encoding

struct NumberCase {
  const char* data;
  Bytes bytes;
};

class NumberEncodingTest : public RegistryWriterTest,
                           public ::testing::WithParamInterface<NumberCase> {};

TEST_P(NumberEncodingTest, StoresTheWholeNumberAsADword) {
  ASSERT_EQ(Write("HKEY_CURRENT_USER", kKindNumber, GetParam().data), 1);
  ASSERT_EQ(system.writes.size(), 1u);
  EXPECT_EQ(system.writes[0].type, ValueType::kNumber);
  EXPECT_EQ(system.writes[0].bytes, GetParam().bytes);
}

// The bytes are little-endian: 300 is 0x012C and is stored as 2C 01 00 00. 16909060 is 0x01020304,
// whose four different bytes expose any swap in the order. Text without digits is still written,
// as zero.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberEncodingTest,
    ::testing::Values(NumberCase{"42", {42, 0, 0, 0}}, NumberCase{"  +7", {7, 0, 0, 0}},
                      NumberCase{"12abc", {12, 0, 0, 0}}, NumberCase{"abc", {0, 0, 0, 0}},
                      NumberCase{"", {0, 0, 0, 0}}, NumberCase{"300", {0x2C, 0x01, 0, 0}},
                      NumberCase{"256", {0, 1, 0, 0}}, NumberCase{"-1", {0xFF, 0xFF, 0xFF, 0xFF}},
                      NumberCase{"16909060", {4, 3, 2, 1}},
                      NumberCase{"4294967295", {0xFF, 0xFF, 0xFF, 0xFF}},
                      NumberCase{"-2147483648", {0, 0, 0, 0x80}}));

TEST_F(RegistryWriterTest, TextIsStoredWithItsTerminatingZero) {
  ASSERT_EQ(Write("HKEY_LOCAL_MACHINE", kKindText, "C:\\Tools"), 1);
  ASSERT_EQ(system.writes.size(), 1u);
  EXPECT_EQ(system.writes[0].type, ValueType::kText);
  EXPECT_EQ(system.writes[0].bytes, (Bytes{'C', ':', '\\', 'T', 'o', 'o', 'l', 's', 0}));
}

TEST_F(RegistryWriterTest, EmptyTextIsOneZeroByte) {
  ASSERT_EQ(Write("HKEY_CURRENT_USER", kKindText, ""), 1);
  ASSERT_EQ(system.writes.size(), 1u);
  // The terminator counts as data, so empty text is stored with a length of one, not zero.
  EXPECT_EQ(system.writes[0].bytes, Bytes{0});
}

TEST_F(RegistryWriterTest, KeyAndValueNamesPassUnchanged) {
  ASSERT_EQ(WriteRegistryValue(system, "HKEY_CLASSES_ROOT", "A\\b\\C d", "", kKindText, "v"), 1);
  ASSERT_EQ(system.writes.size(), 1u);
  EXPECT_EQ(system.writes[0].sub_key, "A\\b\\C d");
  EXPECT_EQ(system.writes[0].value_name, "") << "an empty name is the key's default value";
}

TEST_F(RegistryWriterTest, SuccessfulWriteOpensWritesClosesAndShowsNothing) {
  EXPECT_EQ(Write("HKEY_CURRENT_USER", kKindNumber, "5"), 1);
  EXPECT_EQ(system.log,
            (Log{"open HKEY_CURRENT_USER\\Software\\Vendor", "set Value", "close key"}));
  EXPECT_TRUE(system.boxes.empty());
}

// ------------------------------------------------------------------ silent failures

struct UnwrittenCase {
  std::int32_t kind;
  const char* data;
};

class NothingToWriteTest : public RegistryWriterTest,
                           public ::testing::WithParamInterface<UnwrittenCase> {};

// The key is opened before the kind and the number are judged, so a rejected value still leaves an
// open key that has to be closed.
TEST_P(NothingToWriteTest, OpensAndClosesTheKeyWritingNothing) {
  EXPECT_EQ(Write("HKEY_CURRENT_USER", GetParam().kind, GetParam().data), 0);
  EXPECT_EQ(system.log, (Log{"open HKEY_CURRENT_USER\\Software\\Vendor", "close key"}));
  EXPECT_TRUE(system.boxes.empty());
}

// Kinds 0 and 3 lie just outside the accepted pair, and the extremes guard against wrapping. The
// first two number texts are one step past each end of the range, and the last is too long for 64
// bits.
INSTANTIATE_TEST_SUITE_P(Table, NothingToWriteTest,
                         ::testing::Values(UnwrittenCase{0, "1"}, UnwrittenCase{3, "1"},
                                           UnwrittenCase{-1, "1"}, UnwrittenCase{INT_MIN, "1"},
                                           UnwrittenCase{INT_MAX, "1"},
                                           UnwrittenCase{kKindNumber, "4294967296"},
                                           UnwrittenCase{kKindNumber, "-2147483649"},
                                           UnwrittenCase{kKindNumber, "123456789012345678901"}));

TEST_F(RegistryWriterTest, KeyThatCannotBeOpenedFailsSilently) {
  // A failed open yields no key, so the log must hold no close. It is cleared each round to
  // compare one attempt at a time; boxes and writes are left to accumulate and checked once for
  // all three statuses.
  for (const platform::Status status : {2 /* not found */, 5 /* access denied */, 161}) {
    system.open_status = status;
    system.log.clear();
    EXPECT_EQ(Write("HKEY_LOCAL_MACHINE", kKindText, "x"), 0);
    EXPECT_EQ(system.log, (Log{"open HKEY_LOCAL_MACHINE\\Software\\Vendor"}))
        << "status " << status;
  }
  EXPECT_TRUE(system.boxes.empty());
  EXPECT_TRUE(system.writes.empty());
}

// ------------------------------------------------------------------ refused writes

TEST_F(RegistryWriterTest, RefusedWriteShowsTheSystemTextThenCleansUp) {
  system.set_status = 87;
  EXPECT_EQ(Write("HKEY_CURRENT_USER", kKindText, "x"), 0);
  ASSERT_EQ(system.boxes.size(), 1u);
  EXPECT_EQ(system.boxes[0].caption, "Error");
  EXPECT_EQ(system.boxes[0].text, "The parameter is incorrect.\r\n");
  // The box is shown with the key still open; the text is freed, then the key closed.
  EXPECT_EQ(system.log, (Log{"open HKEY_CURRENT_USER\\Software\\Vendor", "set Value", "describe 87",
                             "box Error", "free description", "close key"}));
}

TEST_F(RegistryWriterTest, RefusedWriteWithoutSystemTextNamesTheCode) {
  // With no description available the message is built from the status itself. The code is printed
  // as unsigned, so -1 appears as 4294967295 and INT32_MIN as 2147483648.
  system.description = nullptr;
  for (const auto& [status, text] : std::vector<std::pair<platform::Status, std::string>>{
           {87, "The registry value could not be written (error 87)."},
           {1, "The registry value could not be written (error 1)."},
           {INT32_MIN, "The registry value could not be written (error 2147483648)."},
           {-1, "The registry value could not be written (error 4294967295)."}}) {
    system.set_status = status;
    // Clearing the boxes lets each round expect exactly one and read its text at index 0.
    system.boxes.clear();
    EXPECT_EQ(Write("HKEY_CURRENT_USER", kKindNumber, "1"), 0);
    ASSERT_EQ(system.boxes.size(), 1u);
    EXPECT_EQ(system.boxes[0].caption, "Error");
    EXPECT_EQ(system.boxes[0].text, text);
  }
}

TEST(RegistryWriterContract, NeverThrows) {
  testing::FakeSystem system;
  // Only the noexcept property is tested, at compile time; no write is made.
  static_assert(noexcept(WriteRegistryValue(system, "", "", "", 0, "")));
}

}  // namespace
}  // namespace sigtest::registry
