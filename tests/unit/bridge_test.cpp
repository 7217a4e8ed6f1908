/*
 * Drives the JNI-facing calls against a fake VM and a fake system, so string fetches, releases and
 * registry traffic can be counted without a real JVM or registry. Call takes the four strings as
 * one array and slots the kind in before the last of them, where WriteRegistry expects it. Each
 * test gets a fresh vm and system, but calls within one test share them, so later expectations see
 * running totals. TearDown then balances releases against fetches.
 */
#include "bridge/native_calls.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/support/fake_jvm.h"
#include "tests/support/fake_system.h"
#include "tests/support/left_held.h"

namespace sigtest::bridge {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Every test ends with every text given back, exactly once, to its string.
class WriteRegistryCallTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(testing::LeftHeld(vm, system), "");
    // fetched() holds the texts that were handed out, while fetches() also counts an attempt that
    // failed, so releases are measured against the former.
    EXPECT_EQ(vm.releases(), static_cast<int>(vm.fetched().size()));
  }

  jint Call(std::array<jstring, 4> args, jint kind = 2) {
    return WriteRegistry(vm.env(), system, args[0], args[1], args[2], kind, args[3]);
  }

  std::array<jstring, 4> Args(const char* root = "HKEY_CURRENT_USER") {
    return {vm.NewString(root), vm.NewString("Software\\Vendor"), vm.NewString("Path"),
            vm.NewString("C:\\Tools")};
  }

  testing::FakeJvm vm;
  testing::FakeSystem system;
};

TEST_F(WriteRegistryCallTest, FetchesAllFourInOrderAndPassesTheResultOn) {
  EXPECT_EQ(Call(Args()), 1);
  EXPECT_EQ(vm.fetched(), (std::vector<std::string>{"HKEY_CURRENT_USER", "Software\\Vendor", "Path",
                                                    "C:\\Tools"}));
  ASSERT_EQ(system.writes.size(), 1u);
  EXPECT_EQ(system.writes[0].value_name, "Path");

  // From here the write is refused: the result becomes 0 and a box is shown. The count of one
  // covers both calls, so it also proves that the successful first call showed none.
  system.set_status = 5;
  EXPECT_EQ(Call(Args()), 0);
  EXPECT_EQ(system.boxes.size(), 1u);
}

TEST_F(WriteRegistryCallTest, UnacceptedRootStillReleasesEveryText) {
  EXPECT_EQ(Call(Args("HKEY_CURRENT_CONFIG")), 0);
  // All four texts are fetched before the root name is judged, so this refusal has four texts to
  // give back, although the empty log shows no key was opened.
  EXPECT_EQ(vm.fetches(), 4);
  EXPECT_TRUE(system.log.empty());
}

TEST_F(WriteRegistryCallTest, NumberKindIsPassedThrough) {
  auto args = Args();
  args[3] = vm.NewString("-1");
  // As a number, "-1" becomes four 0xFF bytes; as text it would be '-', '1' and a zero, so the
  // bytes reveal which kind arrived.
  EXPECT_EQ(Call(args, 1), 1);
  ASSERT_EQ(system.writes.size(), 1u);
  EXPECT_EQ(system.writes[0].bytes, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Call(args, -7), 0);
  // Still the one write from the previous call: kind -7 added nothing.
  EXPECT_EQ(system.writes.size(), 1u);
}

TEST_F(WriteRegistryCallTest, NullStringInAnyPositionIsRefusedUntouched) {
  for (std::size_t position = 0; position < 4; ++position) {
    auto args = Args();
    args[position] = nullptr;
    EXPECT_EQ(Call(args), 0) << "null at " << position;
  }
  // Checked after the loop, so it covers all four positions. With the null in last place, zero
  // fetches means every argument is tested before the first fetch.
  EXPECT_EQ(vm.fetches(), 0) << "nothing is fetched when an argument is null";
  EXPECT_TRUE(system.log.empty());
}

TEST_F(WriteRegistryCallTest, FailedFetchReleasesWhatWasFetchedAndStops) {
  for (int failing = 1; failing <= 4; ++failing) {
    // A new VM per round starts the counters at zero. With failing = 3, three fetches are tried,
    // two succeed and two are released. The fixture's system is shared, so the checks after the
    // loop cover all four rounds.
    testing::FakeJvm local;
    local.FailFetch(failing);
    const std::array<jstring, 4> args{local.NewString("HKEY_CURRENT_USER"), local.NewString("k"),
                                      local.NewString("n"), local.NewString("d")};
    EXPECT_EQ(WriteRegistry(local.env(), system, args[0], args[1], args[2], 2, args[3]), 0);
    EXPECT_EQ(local.fetches(), failing) << "no fetch after the failed one";
    EXPECT_EQ(local.releases(), failing - 1) << "fetch " << failing << " failed";
    EXPECT_EQ(testing::LeftHeld(local), "");
  }
  EXPECT_TRUE(system.log.empty());
  EXPECT_TRUE(system.boxes.empty());
}

TEST_F(WriteRegistryCallTest, ModifiedUtf8BytesReachTheRegistryUnchanged) {
  // U+00E9, the two-byte form of U+0000, and U+1F600 as a surrogate pair.
  const std::string text = "caf\xC3\xA9 \xC0\x80 \xED\xA0\xBD\xED\xB8\x80";
  // Conversion to standard UTF-8 would alter both the C0 80 pair and the surrogate pair. C0 80
  // contains no zero byte, so the text does not end early there when read as a C string.
  const std::array<jstring, 4> args{vm.NewString("HKEY_CURRENT_USER"),
                                    vm.NewString("Software\\\xC3\xA9"), vm.NewString(text),
                                    vm.NewString(text)};
  EXPECT_EQ(Call(args), 1);
  ASSERT_EQ(system.writes.size(), 1u);
  EXPECT_EQ(system.writes[0].sub_key, "Software\\\xC3\xA9");
  EXPECT_EQ(system.writes[0].value_name, text);
  Bytes expected(text.begin(), text.end());
  expected.push_back(0);
  EXPECT_EQ(system.writes[0].bytes, expected);
}

TEST(ToolControlCalls, PassTheirResultsThrough) {
  testing::FakeSystem system;
  EXPECT_EQ(IsRunning(system), JNI_FALSE);
  EXPECT_EQ(ExitSigtest(system), 0);
  system.AddWindow({.name = "tool", .title = tool_control::kToolWindowTitle});
  EXPECT_EQ(IsRunning(system), JNI_TRUE);
  // The result is 0 with or without a window, so the effect of the exit shows only in the next
  // IsRunning.
  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_EQ(IsRunning(system), JNI_FALSE);
}

TEST(NativeCallContract, NothingIsThrownIntoTheVm) {
  testing::FakeSystem system;
  // The noexcept operator does not evaluate its operand, so the null arguments are never used and
  // the check happens at compile time.
  static_assert(noexcept(WriteRegistry(nullptr, system, nullptr, nullptr, nullptr, 0, nullptr)));
  static_assert(noexcept(IsRunning(system)));
  static_assert(noexcept(ExitSigtest(system)));
}

}  // namespace
}  // namespace sigtest::bridge
