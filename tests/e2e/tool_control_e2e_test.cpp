// IsRunning and ExitSigtest through the real DLL, on the stand-in tool's
// windows. These tests share the desktop: they run one at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/fake_jvm.h"
#include "tests/support/wine_test_support.h"

namespace sigtest::testing {
namespace {

using Names = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

class ToolControlE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dll.ok()) << "cannot load " << SIGTEST_DLL_PATH;
    ASSERT_EQ(FindWindowA(nullptr, "Signal Test"), nullptr) << "a tool window was left open";
  }

  bool IsRunning() { return dll.is_running(vm.env(), nullptr) == JNI_TRUE; }
  jint ExitSigtest() { return dll.exit_sigtest(vm.env(), nullptr); }

  LoadedLibrary dll{SIGTEST_DLL_PATH};
  FakeJvm vm;
};

TEST_F(ToolControlE2eTest, NoToolMeansNotRunningAndAnImmediateReturn) {
  EXPECT_FALSE(IsRunning());
  const auto start = Clock::now();
  EXPECT_EQ(ExitSigtest(), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(vm.fetches(), 0);
}

TEST_F(ToolControlE2eTest, TitleOfAnyClassAndProgramCounts) {
  {
    StandInTool tool("--class SomeOtherClass");
    ASSERT_TRUE(tool.started());
    EXPECT_TRUE(IsRunning());
  }
  // A window of this very process, of a system class, with no owner.
  const HWND own = CreateWindowExA(0, "STATIC", "Signal Test", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                                   nullptr, GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(IsRunning());
  EXPECT_EQ(ExitSigtest(), 0);
  EXPECT_FALSE(IsWindow(own));
  EXPECT_FALSE(IsRunning());
}

// Windows compares window titles without regard to case.
TEST_F(ToolControlE2eTest, TitleMatchIgnoresCaseAsTheWindowSearchDoes) {
  StandInTool tool("--title \"SIGNAL test\"");
  ASSERT_TRUE(tool.started());
  EXPECT_TRUE(IsRunning());
  EXPECT_EQ(ExitSigtest(), 0);
  EXPECT_FALSE(IsRunning());
  EXPECT_TRUE(tool.WaitForExit(10'000));
}

TEST_F(ToolControlE2eTest, ChildWindowsAndOtherTitlesAreNotTheTool) {
  for (const char* options : {"--child", "--title \"Signal Test 2\"", "--title \"My Signal Test\"",
                              "--title \"Signal  Test\""}) {
    SCOPED_TRACE(options);
    StandInTool tool(options);
    ASSERT_TRUE(tool.started());
    EXPECT_FALSE(IsRunning());
    EXPECT_EQ(ExitSigtest(), 0);
    EXPECT_TRUE(tool.closes().empty());
  }
}

TEST_F(ToolControlE2eTest, OwnedWindowsAreAskedBeforeTheirOwnerAndTheToolEnds) {
  StandInTool tool("");
  ASSERT_TRUE(tool.started());
  EXPECT_TRUE(IsRunning());
  EXPECT_EQ(ExitSigtest(), 0);
  EXPECT_FALSE(IsRunning());

  Names closes = tool.closes();
  ASSERT_EQ(closes.size(), 3u);
  EXPECT_EQ(closes.back(), "owner");
  std::sort(closes.begin(), closes.end() - 1);
  EXPECT_EQ(closes, (Names{"dialog", "main", "owner"}));
  EXPECT_TRUE(tool.WaitForExit(10'000));
}

TEST_F(ToolControlE2eTest, WindowsOfAnotherOwnerAreLeftOpen) {
  StandInTool tool("--stranger");
  ASSERT_TRUE(tool.started());
  EXPECT_EQ(ExitSigtest(), 0);
  const Names closes = tool.closes();
  EXPECT_EQ(std::count(closes.begin(), closes.end(), "stranger"), 0);
  EXPECT_EQ(std::count(closes.begin(), closes.end(), "other owner"), 0);
  EXPECT_NE(FindWindowA(nullptr, "Stranger"), nullptr);
  EXPECT_EQ(FindWindowA(nullptr, "Options"), nullptr);
}

TEST_F(ToolControlE2eTest, TwoInstancesAreBothClosed) {
  StandInTool first("");
  StandInTool second("--class SecondInstance");
  ASSERT_TRUE(first.started() && second.started());
  EXPECT_EQ(ExitSigtest(), 0);
  EXPECT_FALSE(IsRunning());
  EXPECT_EQ(first.closes().size(), 3u);
  EXPECT_EQ(second.closes().size(), 3u);
  EXPECT_TRUE(first.WaitForExit(10'000));
  EXPECT_TRUE(second.WaitForExit(10'000));
}

TEST_F(ToolControlE2eTest, UnownedToolWindowClosesItsOwnWindowsThenItself) {
  StandInTool tool("--no-owner");
  ASSERT_TRUE(tool.started());
  EXPECT_EQ(ExitSigtest(), 0);
  EXPECT_FALSE(IsRunning());
  EXPECT_EQ(tool.closes(), (Names{"dialog", "main"}));
  EXPECT_TRUE(tool.WaitForExit(10'000));
}

TEST_F(ToolControlE2eTest, RefusingToolIsGivenUpAfterThePatience) {
  StandInTool tool("--ignore-close");
  ASSERT_TRUE(tool.started());
  const auto start = Clock::now();
  EXPECT_EQ(ExitSigtest(), 0);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_LT(waited, std::chrono::seconds(30));
  EXPECT_TRUE(IsRunning());
  Names closes = tool.closes();
  std::sort(closes.begin(), closes.end());
  EXPECT_EQ(closes, (Names{"dialog", "main", "owner"})) << "each window is asked once";
}

TEST_F(ToolControlE2eTest, SlowCloserIsWaitedFor) {
  StandInTool tool("--close-delay 300");
  ASSERT_TRUE(tool.started());
  EXPECT_EQ(ExitSigtest(), 0);
  EXPECT_FALSE(IsRunning());
  EXPECT_EQ(tool.closes().size(), 3u);
  EXPECT_TRUE(tool.WaitForExit(10'000));
}

}  // namespace
}  // namespace sigtest::testing
