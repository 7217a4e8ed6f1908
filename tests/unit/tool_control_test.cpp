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

TEST_F(ToolControlTest, RefusingToolIsAskedOnceItsOwnerNeverAndItIsGivenUpAfterThePatience) {
  for (const std::uint32_t timer_slack : {0u, 11u}) {
    SCOPED_TRACE(timer_slack);
    testing::FakeSystem local;
    local.extra_sleep_ms = timer_slack;
    const platform::WindowHandle owner = local.AddWindow({.name = "owner", .title = ""});
    local.AddWindow(
        {.name = "main", .title = "Signal Test", .owner = owner, .answer = Answer::kIgnore});
    const std::uint64_t start = local.now();

    EXPECT_EQ(ExitSigtest(local), 0);
    EXPECT_EQ(local.closes, (Names{"main"})) << "asked again, or its owner asked over it";
    const std::uint64_t waited = local.now() - start;
    EXPECT_GE(waited, kSurvivorPatienceMilliseconds);
    EXPECT_LT(waited, kSurvivorPatienceMilliseconds + kSurvivorPollMilliseconds + timer_slack);
    EXPECT_TRUE(IsRunning(local));
  }
}

TEST_F(ToolControlTest, NewInstanceBehindASlowOneIsAskedAtOnce) {
  AddTool("slow ", Answer::kCloseLater, 100);
  AddTool("next ");
  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_EQ(system.closes, (Names{"slow dialog", "slow main", "next dialog", "next main",
                                  "next owner", "slow owner"}));
  EXPECT_EQ(system.close_times[4], system.close_times[0]) << "the next instance waited";
  EXPECT_GE(system.close_times[5] - system.close_times[0], 100u);
  EXPECT_FALSE(IsRunning(system));
}

// What the tool answers to a close request is final. Its owner is asked once
// every window asked for it has closed, so a slow closer or an OK ends the
// tool; a refusal, a Cancel or a question left open keeps the owner from
// ever being asked, since its default answer destroys all it owns. The
// question ("Save changes?", in a box titled as the tool and owned by the
// window asked) is never asked itself.
TEST(ToolsAnswer, OwnerIsAskedOnlyOnceTheWindowsAskedForItHaveClosed) {
  using UserAnswer = testing::FakeSystem::UserAnswer;
  constexpr std::uint64_t kPatience = kSurvivorPatienceMilliseconds;
  constexpr std::uint64_t kPoll = kSurvivorPollMilliseconds;
  struct Case {
    const char* what;
    bool hidden_owner = true;  // else the titled window is unowned and owns the dialog
    Answer main;
    std::uint64_t delay_ms = 0;  // until it closes, or its user answers (0: never)
    UserAnswer user = UserAnswer::kOk;
    bool modeless = false;  // the question leaves its owner enabled
    Names closes;
    bool tool_ends;
    std::uint64_t least_wait_ms, most_wait_ms;
  };
  const Case cases[] = {
      {.what = "main window refuses",
       .main = Answer::kIgnore,
       .closes = {"dialog", "main"},
       .tool_ends = false,
       .least_wait_ms = kPatience,
       .most_wait_ms = kPatience + kPoll},
      {.what = "main window closes 300 ms later",
       .main = Answer::kCloseLater,
       .delay_ms = 300,
       .closes = {"dialog", "main", "owner"},
       .tool_ends = true,
       .least_wait_ms = 300,
       .most_wait_ms = 300 + kPoll},
      {.what = "question after the request, answered OK",
       .main = Answer::kAsk,
       .delay_ms = 300,
       .closes = {"dialog", "main", "owner"},
       .tool_ends = true,
       .least_wait_ms = 300,
       .most_wait_ms = 300 + kPoll},
      {.what = "question after the request, answered Cancel",
       .main = Answer::kAsk,
       .delay_ms = 300,
       .user = UserAnswer::kCancel,
       .closes = {"dialog", "main"},
       .tool_ends = false,
       .least_wait_ms = kPatience,
       .most_wait_ms = kPatience + kPoll},
      {.what = "question after the request, never answered",
       .main = Answer::kAsk,
       .closes = {"dialog", "main"},
       .tool_ends = false,
       .least_wait_ms = kPatience,
       .most_wait_ms = kPatience + kPoll},
      {.what = "modeless question after the request, never answered",
       .main = Answer::kAsk,
       .modeless = true,
       .closes = {"dialog", "main"},
       .tool_ends = false,
       .least_wait_ms = kPatience,
       .most_wait_ms = kPatience + kPoll},
      {.what = "question in the close handler, answered OK",
       .main = Answer::kAskWhileClosing,
       .delay_ms = 300,
       .closes = {"dialog", "main", "owner"},
       .tool_ends = true,
       .least_wait_ms = 300,
       .most_wait_ms = 300},
      {.what = "question in the close handler, answered Cancel",
       .main = Answer::kAskWhileClosing,
       .delay_ms = 300,
       .user = UserAnswer::kCancel,
       .closes = {"dialog", "main"},
       .tool_ends = false,
       .least_wait_ms = 300 + kPatience,
       .most_wait_ms = 300 + kPatience + kPoll},
      {.what = "no owner: question after the request, answered OK",
       .hidden_owner = false,
       .main = Answer::kAsk,
       .delay_ms = 300,
       .closes = {"dialog", "main"},
       .tool_ends = true,
       .least_wait_ms = 300,
       .most_wait_ms = 300 + kPoll},
      {.what = "no owner: question after the request, never answered",
       .hidden_owner = false,
       .main = Answer::kAsk,
       .closes = {"dialog", "main"},
       .tool_ends = false,
       .least_wait_ms = kPatience,
       .most_wait_ms = kPatience + kPoll},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeSystem system;
    const platform::WindowHandle owner =
        c.hidden_owner ? system.AddWindow({.name = "owner", .title = ""}) : nullptr;
    const platform::WindowHandle dialog =
        system.AddWindow({.name = "dialog", .title = "Options", .owner = owner});
    const platform::WindowHandle main = system.AddWindow({.name = "main",
                                                          .title = "Signal Test",
                                                          .owner = owner,
                                                          .answer = c.main,
                                                          .delay_ms = c.delay_ms,
                                                          .user = c.user,
                                                          .modeless_question = c.modeless});
    if (!c.hidden_owner) system.SetOwner(dialog, main);
    const std::uint64_t start = system.now();

    EXPECT_EQ(ExitSigtest(system), 0);
    EXPECT_EQ(system.closes, c.closes);
    EXPECT_GE(system.now() - start, c.least_wait_ms);
    EXPECT_LE(system.now() - start, c.most_wait_ms);
    if (c.closes.back() == "owner") {
      EXPECT_GE(system.close_times.back() - start, c.delay_ms) << "owner asked before main went";
    }
    EXPECT_EQ(system.Exists(c.hidden_owner ? owner : main), !c.tool_ends);
    EXPECT_TRUE(system.cancelled_questions.empty()) << "a question was sent WM_CLOSE";
    EXPECT_TRUE(system.torn_down_questions.empty()) << "a question was destroyed with its owner";
  }
}

// A retry finds the question that an earlier call raised still up. The
// window that asked it waits on its user: neither it nor what it owns is
// asked again, and its owner is held back, so the question stays up until
// its user answers, and the call running then ends the tool.
TEST(ToolsAnswer, WindowWaitingOnItsUserIsLeftToItThroughRetries) {
  constexpr std::uint64_t kAnsweredAfterMs = 2 * kSurvivorPatienceMilliseconds + 500;
  struct Case {
    const char* what;
    bool hidden_owner;  // else the titled window is unowned and owns the dialog
    Names closes;       // once the user has answered
  };
  const Case cases[] = {
      {.what = "hidden owner", .hidden_owner = true, .closes = {"dialog", "main", "owner"}},
      {.what = "no owner", .hidden_owner = false, .closes = {"dialog", "main"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeSystem system;
    const platform::WindowHandle owner =
        c.hidden_owner ? system.AddWindow({.name = "owner", .title = ""}) : nullptr;
    const platform::WindowHandle dialog =
        system.AddWindow({.name = "dialog", .title = "Options", .owner = owner});
    const platform::WindowHandle main = system.AddWindow({.name = "main",
                                                          .title = "Signal Test",
                                                          .owner = owner,
                                                          .answer = Answer::kAsk,
                                                          .delay_ms = kAnsweredAfterMs});
    if (!c.hidden_owner) system.SetOwner(dialog, main);
    const std::uint64_t start = system.now();

    EXPECT_EQ(ExitSigtest(system), 0);  // gives up with the question up
    EXPECT_EQ(ExitSigtest(system), 0);  // the retry, likewise
    EXPECT_EQ(system.closes, (Names{"dialog", "main"}));
    EXPECT_TRUE(system.answers.empty());
    EXPECT_TRUE(IsRunning(system));

    EXPECT_EQ(ExitSigtest(system), 0);  // answered OK during this one
    EXPECT_EQ(system.closes, c.closes);
    EXPECT_GE(system.close_times.back() - start, c.hidden_owner ? kAnsweredAfterMs : 0);
    EXPECT_EQ(system.answers, (Names{"main question OK"}));
    EXPECT_TRUE(system.torn_down_questions.empty());
    EXPECT_FALSE(IsRunning(system));
  }
}

// A modal box in the tool's title disables its owner: the box and the other
// titled windows of that owner are the tool asking its user.
TEST(ToolsAnswer, WindowsOfADisabledOwnerInTheToolsTitleAreNeverAsked) {
  testing::FakeSystem system;
  const platform::WindowHandle owner =
      system.AddWindow({.name = "owner", .title = "", .enabled = false});
  system.AddWindow(
      {.name = "box", .title = "Signal Test", .owner = owner, .answer = Answer::kQuestion});
  system.AddWindow({.name = "main", .title = "Signal Test", .owner = owner});

  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_TRUE(system.closes.empty());
  EXPECT_TRUE(system.Exists(owner));
  EXPECT_GE(system.now() - 1000, kSurvivorPatienceMilliseconds);
}

// Disabled alone is not waiting on a user: with no question of the tool up,
// the windows are asked in one pass as usual.
TEST(ToolsAnswer, DisabledWindowsWithNoQuestionUpAreAskedAsUsual) {
  testing::FakeSystem system;
  const platform::WindowHandle owner = system.AddWindow({.name = "owner", .title = ""});
  system.AddWindow({.name = "dialog", .title = "Options", .owner = owner, .enabled = false});
  system.AddWindow({.name = "main", .title = "Signal Test", .owner = owner, .enabled = false});

  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_EQ(system.closes, (Names{"dialog", "main", "owner"}));
  EXPECT_EQ(system.sleeps, 0);
  EXPECT_FALSE(IsRunning(system));
}

// An unowned box in the tool's title cannot be told from a window of the
// tool: it is asked once, which cancels it, and the tool stays open.
TEST(ToolsAnswer, UnownedQuestionIsAskedOnceAndNothingIsTornDown) {
  testing::FakeSystem system;
  const platform::WindowHandle owner = system.AddWindow({.name = "owner", .title = ""});
  system.AddWindow({.name = "dialog", .title = "Options", .owner = owner});
  system.AddWindow({.name = "main",
                    .title = "Signal Test",
                    .owner = owner,
                    .answer = Answer::kAsk,
                    .unowned_question = true});

  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_EQ(system.closes, (Names{"dialog", "main", "main question"}));
  EXPECT_EQ(system.answers, (Names{"main question Cancel"}));
  EXPECT_TRUE(system.torn_down_questions.empty());
  EXPECT_TRUE(system.Exists(owner));
  EXPECT_TRUE(IsRunning(system));
}

// Two instances, each with a window that refuses and so keeps its owner held
// back while the call looks at the survivors again and again: each window is
// asked once, and neither owner.
TEST_F(ToolControlTest, EachWindowIsAskedOnceHoweverLongTheCallWaits) {
  const platform::WindowHandle first = system.AddWindow({.name = "first owner", .title = ""});
  system.AddWindow(
      {.name = "first main", .title = "Signal Test", .owner = first, .answer = Answer::kIgnore});
  const platform::WindowHandle second = system.AddWindow({.name = "second owner", .title = ""});
  system.AddWindow({.name = "second main", .title = "Signal Test", .owner = second});
  system.AddWindow(
      {.name = "viewer", .title = "Signal Test", .owner = second, .answer = Answer::kIgnore});

  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_EQ(system.closes, (Names{"first main", "second main", "viewer"}));
  EXPECT_TRUE(system.asked_again().empty());
  EXPECT_GE(system.now() - 1000, kSurvivorPatienceMilliseconds);
  EXPECT_TRUE(IsRunning(system));
}

TEST_F(ToolControlTest, RefusingInstanceOnTopDoesNotHideTheOneBelow) {
  AddTool("refusing ", Answer::kIgnore);  // the first added lies on top
  const Tool normal = AddTool("normal ");

  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_EQ(system.closes, (Names{"refusing dialog", "refusing main", "normal dialog",
                                  "normal main", "normal owner"}));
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

// Titled windows that are found on every search moved to the top: a search
// that walked on below each one would never end.
TEST_F(ToolControlTest, ToolRaisingItsWindowsAsTheyAreFoundDoesNotKeepASearchGoing) {
  system.raise_found = true;
  system.AddWindow({.name = "first", .title = "Signal Test", .answer = Answer::kIgnore});
  system.AddWindow({.name = "second", .title = "Signal Test", .answer = Answer::kIgnore});

  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_FALSE(system.runaway_search) << "one search ran on without end";
  EXPECT_EQ(system.closes, (Names{"first", "second"}));
  EXPECT_TRUE(IsRunning(system));
}

TEST(CloseIfOwnedBy, DealsOnlyWithWindowsOfTheOwnerSoughtOnceAndNeverStops) {
  testing::FakeSystem system;
  const platform::WindowHandle owner =
      system.AddWindow({.name = "owner", .title = "", .answer = Answer::kIgnore});
  const platform::WindowHandle mine =
      system.AddWindow({.name = "mine", .title = "", .owner = owner, .answer = Answer::kIgnore});
  const platform::WindowHandle theirs =
      system.AddWindow({.name = "theirs", .title = "", .owner = mine});
  const platform::WindowHandle asking = system.AddWindow(
      {.name = "asking", .title = "Signal Test", .owner = owner, .answer = Answer::kAsk});
  system.AskNow(asking);
  internal::Record record;
  internal::OwnerSought sought{&system, owner, &record};
  EXPECT_TRUE(internal::CloseIfOwnedBy(theirs, &sought));
  EXPECT_TRUE(internal::CloseIfOwnedBy(owner, &sought));
  EXPECT_TRUE(system.closes.empty());
  EXPECT_TRUE(internal::CloseIfOwnedBy(mine, &sought));
  EXPECT_TRUE(internal::CloseIfOwnedBy(mine, &sought));
  EXPECT_TRUE(internal::CloseIfOwnedBy(asking, &sought));
  EXPECT_EQ(system.closes, (Names{"mine"})) << "a window waiting on its user was asked";
  ASSERT_NE(record.Find(mine), nullptr);
  EXPECT_EQ(record.Find(mine)->how, internal::Dealt::kAsked);
  ASSERT_NE(record.Find(asking), nullptr);
  EXPECT_EQ(record.Find(asking)->how, internal::Dealt::kWaiting);
  EXPECT_EQ(record.size(), 2u);
}

}  // namespace
}  // namespace sigtest::tool_control
