#include "tool_control/tool_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_system.h"

namespace sigtest::tool_control {
namespace {

using Answer = testing::FakeSystem::Answer;
using Names = std::vector<std::string>;

class ToolControlTest : public ::testing::Test {
 protected:
  // The tool as it usually stands: a hidden owner with the titled window and
  // an options dialog above it in z-order.
  struct Tool {
    platform::WindowHandle owner, main, dialog;
  };
  Tool AddTool(const std::string& prefix, Answer answer = Answer::kClose,
               std::uint64_t delay_ms = 0) {
    Tool tool{};
    tool.owner = system.AddWindow(
        {.name = prefix + "owner", .title = "", .answer = answer, .delay_ms = delay_ms});
    tool.dialog = system.AddWindow({.name = prefix + "dialog",
                                    .title = "Options",
                                    .owner = tool.owner,
                                    .answer = answer,
                                    .delay_ms = delay_ms});
    tool.main = system.AddWindow({.name = prefix + "main",
                                  .title = "Signal Test",
                                  .owner = tool.owner,
                                  .answer = answer,
                                  .delay_ms = delay_ms});
    return tool;
  }

  testing::FakeSystem system;
};

TEST_F(ToolControlTest, NoToolWindowMeansNotRunningAndNothingSent) {
  system.AddWindow({.name = "editor", .title = "Signal Test - notes.txt"});
  system.AddWindow({.name = "spaced", .title = "Signal Test "});
  EXPECT_FALSE(IsRunning(system));
  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_TRUE(system.closes.empty());
  EXPECT_EQ(system.sleeps, 0);
}

TEST_F(ToolControlTest, OwnedWindowsAreAskedInSystemOrderBeforeTheirOwner) {
  const platform::WindowHandle stranger_owner =
      system.AddWindow({.name = "other", .title = "Other"});
  const Tool tool = AddTool("");
  system.AddWindow({.name = "stranger", .title = "Stranger", .owner = stranger_owner});
  system.AddWindow({.name = "unowned", .title = "Unowned"});

  EXPECT_TRUE(IsRunning(system));
  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_EQ(system.closes, (Names{"dialog", "main", "owner"}));
  EXPECT_FALSE(system.Exists(tool.owner));
  EXPECT_TRUE(system.Exists(stranger_owner));
  EXPECT_FALSE(IsRunning(system));
  EXPECT_EQ(system.sleeps, 0);
}

TEST_F(ToolControlTest, EachInstanceIsClosedByAPassOfItsOwn) {
  AddTool("first ");
  AddTool("second ");
  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_EQ(system.closes, (Names{"first dialog", "first main", "first owner", "second dialog",
                                  "second main", "second owner"}));
  EXPECT_FALSE(IsRunning(system));
}

TEST_F(ToolControlTest, UnownedToolWindowStandsInForItsOwner) {
  const platform::WindowHandle main = system.AddWindow({.name = "main", .title = "Signal Test"});
  system.AddWindow({.name = "dialog", .title = "Options", .owner = main});
  // Unowned windows of other programs: an owner match against "no owner"
  // would close every one of them.
  system.AddWindow({.name = "desktop app", .title = "Desktop app"});
  system.AddWindow({.name = "other app", .title = "Other app"});

  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_EQ(system.closes, (Names{"dialog", "main"}));
  EXPECT_EQ(system.owner_lookups_of_null, 0);
  EXPECT_FALSE(IsRunning(system));
}

TEST_F(ToolControlTest, RefusingToolIsAskedOnceAndGivenUpAfterThePatience) {
  for (const std::uint32_t timer_slack : {0u, 11u}) {
    SCOPED_TRACE(timer_slack);
    testing::FakeSystem local;
    local.extra_sleep_ms = timer_slack;
    const platform::WindowHandle owner =
        local.AddWindow({.name = "owner", .title = "", .answer = Answer::kIgnore});
    local.AddWindow(
        {.name = "main", .title = "Signal Test", .owner = owner, .answer = Answer::kIgnore});
    const std::uint64_t start = local.now();

    EXPECT_EQ(ExitSigtest(local), 0);
    EXPECT_EQ(local.closes, (Names{"main", "owner"})) << "asked again while it was deciding";
    const std::uint64_t waited = local.now() - start;
    EXPECT_GE(waited, kSurvivorPatienceMilliseconds);
    EXPECT_LT(waited, kSurvivorPatienceMilliseconds + kSurvivorPollMilliseconds + timer_slack);
    EXPECT_TRUE(IsRunning(local));
  }
}

TEST_F(ToolControlTest, SlowCloserIsWaitedFor) {
  AddTool("", Answer::kCloseLater, 300);
  const std::uint64_t start = system.now();
  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_FALSE(IsRunning(system));
  EXPECT_GE(system.now() - start, 300u);
  EXPECT_LT(system.now() - start, 300u + 2 * kSurvivorPollMilliseconds);
  EXPECT_EQ(system.closes, (Names{"dialog", "main", "owner"}));
}

TEST_F(ToolControlTest, NewInstanceBehindASlowOneIsAskedAtOnce) {
  AddTool("slow ", Answer::kCloseLater, 100);
  AddTool("next ");
  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_EQ(system.closes, (Names{"slow dialog", "slow main", "slow owner", "next dialog",
                                  "next main", "next owner"}));
  EXPECT_FALSE(IsRunning(system));
}

TEST(CloseIfOwnedBy, ClosesOnlyWindowsOfTheOwnerSoughtAndNeverStops) {
  testing::FakeSystem system;
  const platform::WindowHandle owner = system.AddWindow({.name = "owner", .title = ""});
  const platform::WindowHandle mine =
      system.AddWindow({.name = "mine", .title = "", .owner = owner});
  const platform::WindowHandle theirs =
      system.AddWindow({.name = "theirs", .title = "", .owner = mine});
  OwnerSought sought{&system, owner};
  EXPECT_TRUE(CloseIfOwnedBy(theirs, &sought));
  EXPECT_TRUE(CloseIfOwnedBy(owner, &sought));
  EXPECT_TRUE(system.closes.empty());
  EXPECT_TRUE(CloseIfOwnedBy(mine, &sought));
  EXPECT_EQ(system.closes, (Names{"mine"}));
}

}  // namespace
}  // namespace sigtest::tool_control
