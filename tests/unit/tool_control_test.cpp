#include "tool_control/tool_control.h"

#include <gtest/gtest.h>

#include <algorithm>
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

  // ExitSigtest closes the tools added as `first` and `second` in turn, each
  // window once, owned windows before their owner, and nothing is left.
  void ExpectClosedInTurn(const std::string& first, const std::string& second) {
    EXPECT_EQ(ExitSigtest(system), 0);
    EXPECT_EQ(system.closes, (Names{first + "dialog", first + "main", first + "owner",
                                    second + "dialog", second + "main", second + "owner"}));
    EXPECT_FALSE(IsRunning(system));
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
  ExpectClosedInTurn("first ", "second ");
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
  ExpectClosedInTurn("slow ", "next ");
}

// A tool whose main window answers WM_CLOSE by asking "Save changes?" in a
// box captioned with the tool's own title, owned by the main window: the box
// is left for the user, and the call waits for the answer as for a survivor.
TEST_F(ToolControlTest, QuestionInTheToolsOwnTitleIsLeftForItsUser) {
  struct Case {
    const char* what;
    std::uint64_t answered_after_ms;  // 0: nobody answers
    bool still_running;
    std::uint64_t least_wait_ms, most_wait_ms;
  };
  const Case cases[] = {
      {.what = "nobody answers",
       .answered_after_ms = 0,
       .still_running = true,
       .least_wait_ms = kSurvivorPatienceMilliseconds,
       .most_wait_ms = kSurvivorPatienceMilliseconds + kSurvivorPollMilliseconds},
      {.what = "answered OK",
       .answered_after_ms = 300,
       .still_running = false,
       .least_wait_ms = 300,
       .most_wait_ms = 300 + kSurvivorPollMilliseconds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeSystem local;
    const platform::WindowHandle main = local.AddWindow({.name = "main",
                                                         .title = "Signal Test",
                                                         .answer = Answer::kAsk,
                                                         .delay_ms = c.answered_after_ms});
    local.AddWindow({.name = "dialog", .title = "Options", .owner = main});
    const std::uint64_t start = local.now();

    EXPECT_EQ(ExitSigtest(local), 0);
    EXPECT_EQ(local.closes, (Names{"dialog", "main"}));
    EXPECT_TRUE(local.cancelled_questions.empty());
    EXPECT_GE(local.now() - start, c.least_wait_ms);
    EXPECT_LE(local.now() - start, c.most_wait_ms);
    EXPECT_EQ(IsRunning(local), c.still_running);
  }
}

TEST_F(ToolControlTest, EachWindowIsAskedOnceHoweverManyPasses) {
  const platform::WindowHandle owner =
      system.AddWindow({.name = "owner", .title = "", .answer = Answer::kIgnore});
  system.AddWindow({.name = "main", .title = "Signal Test", .owner = owner});
  system.AddWindow(
      {.name = "viewer", .title = "Signal Test", .owner = owner, .answer = Answer::kIgnore});

  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_EQ(system.closes, (Names{"main", "viewer", "owner"}));
  EXPECT_TRUE(system.asked_again().empty());
  EXPECT_GE(system.now() - 1000, kSurvivorPatienceMilliseconds);
  EXPECT_TRUE(IsRunning(system));
}

TEST_F(ToolControlTest, RefusingInstanceOnTopDoesNotHideTheOneBelow) {
  AddTool("refusing ", Answer::kIgnore);  // the first added lies on top
  const Tool normal = AddTool("normal ");

  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_EQ(system.closes, (Names{"refusing dialog", "refusing main", "refusing owner",
                                  "normal dialog", "normal main", "normal owner"}));
  EXPECT_FALSE(system.Exists(normal.owner));
  EXPECT_TRUE(IsRunning(system));
}

// Every window a new one, each opening above the last: nothing ever survives
// a request, so only the bound on windows asked ends the call.
TEST_F(ToolControlTest, ToolReopeningItsWindowIsGivenUpAtTheBound) {
  system.AddWindow({.name = "main", .title = "Signal Test", .answer = Answer::kReplace});
  system.AddWindow({.name = "desktop app", .title = "Desktop app"});

  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_EQ(system.closes.size(), kMostWindowsAsked);
  EXPECT_TRUE(system.asked_again().empty());
  EXPECT_EQ(std::count(system.closes.begin(), system.closes.end(), "desktop app"), 0);
  EXPECT_TRUE(IsRunning(system));
}

TEST(CloseIfOwnedBy, AsksOnlyWindowsOfTheOwnerSoughtOnceAndNeverStops) {
  testing::FakeSystem system;
  const platform::WindowHandle owner =
      system.AddWindow({.name = "owner", .title = "", .answer = Answer::kIgnore});
  const platform::WindowHandle mine =
      system.AddWindow({.name = "mine", .title = "", .owner = owner, .answer = Answer::kIgnore});
  const platform::WindowHandle theirs =
      system.AddWindow({.name = "theirs", .title = "", .owner = mine});
  internal::AskedWindows asked;
  internal::OwnerSought sought{&system, owner, &asked};
  EXPECT_TRUE(internal::CloseIfOwnedBy(theirs, &sought));
  EXPECT_TRUE(internal::CloseIfOwnedBy(owner, &sought));
  EXPECT_TRUE(system.closes.empty());
  EXPECT_TRUE(internal::CloseIfOwnedBy(mine, &sought));
  EXPECT_TRUE(internal::CloseIfOwnedBy(mine, &sought));
  EXPECT_EQ(system.closes, (Names{"mine"}));
  EXPECT_TRUE(asked.Contains(mine));
}

}  // namespace
}  // namespace sigtest::tool_control
