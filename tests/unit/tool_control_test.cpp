#include "tool_control/tool_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/fake_system.h"
#include "tests/support/shutdown_invariants.h"

namespace sigtest::tool_control {
namespace {

using Answer = testing::FakeSystem::Answer;
using Names = std::vector<std::string>;

// The last and the first of what a call did, or nothing: a call that did
// less than a test expects fails the test, never the whole program.
template <typename T>
T Last(const std::vector<T>& all) {
  return all.empty() ? T{} : all.back();
}
template <typename T>
T First(const std::vector<T>& all) {
  return all.empty() ? T{} : all.front();
}

class ToolControlTest : public ::testing::Test {
 protected:
  // The tool as it usually stands: a hidden owner with the titled window and
  // an options dialog above it in z-order.
  struct Tool {
    platform::WindowHandle owner, main, dialog;
  };
  // Each instance of the tool is a process of its own.
  Tool AddTool(const std::string& prefix, std::uint32_t process, Answer answer = Answer::kClose,
               std::uint64_t delay_ms = 0) {
    Tool tool{};
    const testing::FakeSystem::Window like{
        .answer = answer, .delay_ms = delay_ms, .process = process};
    tool.owner = system.AddWindow(Named(like, prefix + "owner", "", nullptr));
    tool.dialog = system.AddWindow(Named(like, prefix + "dialog", "Options", tool.owner));
    tool.main = system.AddWindow(Named(like, prefix + "main", kToolWindowTitle, tool.owner));
    return tool;
  }
  static testing::FakeSystem::Window Named(testing::FakeSystem::Window window, std::string name,
                                           std::string title, platform::WindowHandle owner) {
    window.name = std::move(name);
    window.title = std::move(title);
    window.owner = owner;
    return window;
  }

  // The requests that windows whose names start with `prefix` got, in order.
  [[nodiscard]] Names ClosesOf(const std::string& prefix) const {
    Names closes;
    for (const std::string& name : system.closes) {
      if (name.rfind(prefix, 0) == 0) closes.push_back(name);
    }
    return closes;
  }
  [[nodiscard]] std::uint64_t TimeOfClose(const std::string& name) const {
    const auto at = std::find(system.closes.begin(), system.closes.end(), name);
    return at != system.closes.end()
               ? system.close_times[static_cast<std::size_t>(at - system.closes.begin())]
               : 0;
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
  const Tool tool = AddTool("", 1);
  system.AddWindow({.name = "stranger", .title = "Stranger", .owner = stranger_owner});
  system.AddWindow({.name = "unowned", .title = "Unowned"});

  EXPECT_TRUE(IsRunning(system));
  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_EQ(system.closes, (Names{"dialog", "main", "owner"}));
  EXPECT_FALSE(system.Exists(tool.owner));
  EXPECT_TRUE(system.Exists(stranger_owner));
  EXPECT_FALSE(IsRunning(system));
  // The owner owned shown windows: it is left the grace, in which it might
  // have ended itself or asked its own question, and no more.
  EXPECT_GE(TimeOfClose("owner") - TimeOfClose("main"), kOwnerGraceMilliseconds);
  EXPECT_LE(TimeOfClose("owner") - TimeOfClose("main"),
            kOwnerGraceMilliseconds + kSurvivorPollMilliseconds);
}

// Two instances are dealt with side by side, each in its own order.
TEST_F(ToolControlTest, InstancesAreClosedSideBySideEachInItsOwnOrder) {
  AddTool("first ", 1);
  AddTool("second ", 2);
  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_EQ(ClosesOf("first "), (Names{"first dialog", "first main", "first owner"}));
  EXPECT_EQ(ClosesOf("second "), (Names{"second dialog", "second main", "second owner"}));
  EXPECT_EQ(TimeOfClose("second dialog"), TimeOfClose("first dialog")) << "the second waited";
  EXPECT_FALSE(IsRunning(system));
}

TEST_F(ToolControlTest, UnownedToolWindowStandsInForItsOwner) {
  const platform::WindowHandle main = system.AddWindow({.name = "main", .title = kToolWindowTitle});
  system.AddWindow({.name = "dialog", .title = "Options", .owner = main});
  // Unowned windows of other programs: an owner match against "no owner"
  // would close every one of them.
  system.AddWindow({.name = "desktop app", .title = "Desktop app"});
  system.AddWindow({.name = "other app", .title = "Other app"});

  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_EQ(system.closes, (Names{"dialog", "main"}));
  EXPECT_EQ(system.owner_lookups_of_null, 0);
  EXPECT_GE(TimeOfClose("main") - TimeOfClose("dialog"), kOwnerGraceMilliseconds);
  EXPECT_FALSE(IsRunning(system));
}

// However the clock moves against the sleeps asked for (a coarse timer gives
// more, a lagging clock less or nothing), the call gives up once it has
// slept the patience away, and no later.
TEST_F(ToolControlTest, RefusingToolIsAskedOnceItsOwnerNeverAndItIsGivenUpAfterThePatience) {
  for (const std::int32_t clock_error :
       {0, 11, -15, -static_cast<std::int32_t>(kSurvivorPollMilliseconds)}) {
    SCOPED_TRACE(clock_error);
    testing::FakeSystem local;
    local.sleep_error_ms = clock_error;
    const platform::WindowHandle owner = local.AddWindow({.name = "owner", .title = ""});
    local.AddWindow(
        {.name = "main", .title = kToolWindowTitle, .owner = owner, .answer = Answer::kIgnore});
    const std::uint64_t start = local.now();

    EXPECT_EQ(ExitSigtest(local), 0);
    EXPECT_EQ(local.closes, (Names{"main"})) << "asked again, or its owner asked over it";
    EXPECT_LE(local.slept_ms, kSurvivorPatienceMilliseconds);
    if (clock_error >= 0) {
      const std::uint64_t waited = local.now() - start;
      EXPECT_GE(waited, kSurvivorPatienceMilliseconds);
      EXPECT_LT(waited, kSurvivorPatienceMilliseconds + kSurvivorPollMilliseconds +
                            static_cast<std::uint64_t>(clock_error));
    } else {
      EXPECT_EQ(local.slept_ms, kSurvivorPatienceMilliseconds) << "gave up early";
    }
    EXPECT_TRUE(IsRunning(local));
  }
}

// Within an instance, each request waits for the outcome of the one before:
// the slow dialog's going, before its main window is asked. The instance
// below goes on meanwhile.
TEST_F(ToolControlTest, NewInstanceBehindASlowOneIsAskedAtOnce) {
  constexpr std::uint64_t kSlowMs = 100;
  AddTool("slow ", 1, Answer::kCloseLater, kSlowMs);
  AddTool("next ", 2);
  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_EQ(ClosesOf("slow "), (Names{"slow dialog", "slow main", "slow owner"}));
  EXPECT_EQ(ClosesOf("next "), (Names{"next dialog", "next main", "next owner"}));
  EXPECT_EQ(TimeOfClose("next dialog"), TimeOfClose("slow dialog")) << "the next instance waited";
  EXPECT_GE(TimeOfClose("slow main") - TimeOfClose("slow dialog"), kSlowMs);
  EXPECT_LT(TimeOfClose("next owner"), TimeOfClose("slow owner"));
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
  constexpr std::uint64_t kGrace = kOwnerGraceMilliseconds;  // a held owner's, once free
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
       .least_wait_ms = 300 + kGrace,
       .most_wait_ms = 300 + kGrace + 2 * kPoll},
      {.what = "question after the request, answered OK",
       .main = Answer::kAsk,
       .delay_ms = 300,
       .closes = {"dialog", "main", "owner"},
       .tool_ends = true,
       .least_wait_ms = 300 + kGrace,
       .most_wait_ms = 300 + kGrace + 2 * kPoll},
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
       .least_wait_ms = 300 + kGrace,
       .most_wait_ms = 300 + kGrace + 2 * kPoll},
      {.what = "question in the close handler, answered Cancel",
       .main = Answer::kAskWhileClosing,
       .delay_ms = 300,
       .user = UserAnswer::kCancel,
       .closes = {"dialog", "main"},
       .tool_ends = false,
       .least_wait_ms = kPatience,
       .most_wait_ms = kPatience + kPoll},
      // The unowned main window owned the dialog: it is asked the grace after.
      {.what = "no owner: question after the request, answered OK",
       .hidden_owner = false,
       .main = Answer::kAsk,
       .delay_ms = 300,
       .closes = {"dialog", "main"},
       .tool_ends = true,
       .least_wait_ms = kGrace + 300,
       .most_wait_ms = kGrace + 300 + 2 * kPoll},
      {.what = "no owner: question after the request, never answered",
       .hidden_owner = false,
       .main = Answer::kAsk,
       .closes = {"dialog", "main"},
       .tool_ends = false,
       .least_wait_ms = kPatience,
       .most_wait_ms = kPatience + kPoll},
      // Hiding is the tool's answer that it stays, for as long as it stays
      // hidden: the owner is not asked, and the call watches it to the
      // deadline (it may yet go, as a tool that saves first does).
      {.what = "main window goes to the tray",
       .main = Answer::kHide,
       .closes = {"dialog", "main"},
       .tool_ends = false,
       .least_wait_ms = kPatience,
       .most_wait_ms = kPatience},
      {.what = "main window hides at once, saves 150 ms, and goes",
       .main = Answer::kHideAndSave,
       .delay_ms = 150,
       .closes = {"dialog", "main", "owner"},
       .tool_ends = true,
       .least_wait_ms = 150 + kGrace,
       .most_wait_ms = 150 + kGrace + 2 * kPoll},
      {.what = "main window opens a Saving window under the owner, and goes",
       .main = Answer::kSaving,
       .delay_ms = 300,
       .closes = {"dialog", "main", "owner"},
       .tool_ends = true,
       .least_wait_ms = 300 + kGrace,
       .most_wait_ms = 300 + kGrace + 2 * kPoll},
      {.what = "main window disables itself and works, then closes",
       .main = Answer::kWork,
       .delay_ms = 300,
       .closes = {"dialog", "main", "owner"},
       .tool_ends = true,
       .least_wait_ms = 300 + kGrace,
       .most_wait_ms = 300 + kGrace + 2 * kPoll},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeSystem system;
    const platform::WindowHandle owner =
        c.hidden_owner ? system.AddWindow({.name = "owner", .title = ""}) : nullptr;
    const platform::WindowHandle dialog =
        system.AddWindow({.name = "dialog", .title = "Options", .owner = owner});
    const platform::WindowHandle main = system.AddWindow({.name = "main",
                                                          .title = kToolWindowTitle,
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
      EXPECT_GE(Last(system.close_times) - start, c.delay_ms) << "owner asked before main went";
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
                                                          .title = kToolWindowTitle,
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
    EXPECT_GE(Last(system.close_times) - start, c.hidden_owner ? kAnsweredAfterMs : 0);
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
      {.name = "box", .title = kToolWindowTitle, .owner = owner, .answer = Answer::kQuestion});
  system.AddWindow({.name = "main", .title = kToolWindowTitle, .owner = owner});

  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_TRUE(system.closes.empty());
  EXPECT_TRUE(system.Exists(owner));
  EXPECT_GE(system.now() - 1000, kSurvivorPatienceMilliseconds);
}

// An unowned box in the tool's title that the tool raises in answer to the
// call is the tool answering: it is never asked, and the call waits for its
// user. One that is up already when a call starts cannot be told from a
// window of the tool: it is asked once, which cancels it, and the tool stays
// open. Nothing is torn down either way.
TEST(ToolsAnswer, UnownedQuestionIsNeverTornDown) {
  for (const bool up_before : {false, true}) {
    SCOPED_TRACE(up_before ? "up when the call starts" : "raised in answer to the call");
    testing::FakeSystem system;
    const platform::WindowHandle owner = system.AddWindow({.name = "owner", .title = ""});
    system.AddWindow({.name = "dialog", .title = "Options", .owner = owner});
    const platform::WindowHandle main = system.AddWindow({.name = "main",
                                                          .title = kToolWindowTitle,
                                                          .owner = owner,
                                                          .answer = Answer::kAsk,
                                                          .unowned_question = true});
    if (up_before) system.AskNow(main);
    const std::uint64_t start = system.now();

    EXPECT_EQ(ExitSigtest(system), 0);
    EXPECT_EQ(system.closes,
              up_before ? (Names{"main question", "dialog", "main"}) : (Names{"dialog", "main"}));
    EXPECT_EQ(system.answers, up_before ? Names{"main question Cancel"} : Names{});
    EXPECT_GE(system.now() - start, kSurvivorPatienceMilliseconds) << "left the question up";
    EXPECT_TRUE(system.torn_down_questions.empty());
    EXPECT_TRUE(system.Exists(owner));
    EXPECT_TRUE(IsRunning(system));
  }
}

// Two instances, each with a window that refuses and so keeps its owner held
// back while the call looks at the survivors again and again: each window is
// asked once, and neither owner.
TEST_F(ToolControlTest, EachWindowIsAskedOnceHoweverLongTheCallWaits) {
  const platform::WindowHandle first = system.AddWindow({.name = "first owner", .title = ""});
  system.AddWindow(
      {.name = "first main", .title = kToolWindowTitle, .owner = first, .answer = Answer::kIgnore});
  const platform::WindowHandle second =
      system.AddWindow({.name = "second owner", .title = "", .process = 2});
  system.AddWindow(
      {.name = "second main", .title = kToolWindowTitle, .owner = second, .process = 2});
  system.AddWindow({.name = "viewer",
                    .title = kToolWindowTitle,
                    .owner = second,
                    .answer = Answer::kIgnore,
                    .process = 2});

  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_EQ(system.closes, (Names{"first main", "second main", "viewer"}));
  EXPECT_TRUE(system.asked_again().empty());
  EXPECT_GE(system.now() - 1000, kSurvivorPatienceMilliseconds);
  EXPECT_TRUE(IsRunning(system));
}

// The refusing instance's first window refuses: nothing more of it is asked,
// and the instance below is closed meanwhile.
TEST_F(ToolControlTest, RefusingInstanceOnTopDoesNotHideTheOneBelow) {
  AddTool("refusing ", 1, Answer::kIgnore);  // the first added lies on top
  const Tool normal = AddTool("normal ", 2);

  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_EQ(ClosesOf("refusing "), (Names{"refusing dialog"}));
  EXPECT_EQ(ClosesOf("normal "), (Names{"normal dialog", "normal main", "normal owner"}));
  EXPECT_FALSE(system.Exists(normal.owner));
  EXPECT_TRUE(IsRunning(system));
}

// The tool answers by opening a window like the one asked: that window is the
// tool answering, never asked, and the call waits for it.
TEST_F(ToolControlTest, WindowReopenedInAnswerIsNeverAsked) {
  system.AddWindow({.name = "main", .title = kToolWindowTitle, .answer = Answer::kReplace});
  system.AddWindow({.name = "desktop app", .title = "Desktop app"});
  const std::uint64_t start = system.now();

  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_EQ(system.closes, (Names{"main"}));
  EXPECT_GE(system.now() - start, kSurvivorPatienceMilliseconds);
  EXPECT_TRUE(IsRunning(system));
}

// ------------------------------------------------------------------ as its user would
//
// The tool in the shapes of real applications. `Tool` is the usual one: a
// hidden owner with an "Options" dialog and the titled main window.
struct UsualTool {
  explicit UsualTool(testing::FakeSystem& system, const testing::FakeSystem::Window& main_like)
      : owner(system.AddWindow({.name = "owner", .title = ""})),
        dialog(system.AddWindow({.name = "dialog", .title = "Options", .owner = owner})) {
    testing::FakeSystem::Window window = main_like;
    window.name = "main";
    window.title = kToolWindowTitle;
    window.owner = owner;
    main = system.AddWindow(window);
  }
  platform::WindowHandle owner, dialog, main;
};

// A second instance, of a process of its own, below what is there already.
void AddSecondInstanceBelow(testing::FakeSystem& system) {
  const platform::WindowHandle owner =
      system.AddWindow({.name = "second owner", .title = "", .process = 3});
  system.AddWindow(
      {.name = "second main", .title = kToolWindowTitle, .owner = owner, .process = 3});
}

// Shadow borders of `window`, which no user can see or reach: they follow
// their window, and ignore requests of their own.
void AddGlowBorders(testing::FakeSystem& system, platform::WindowHandle window) {
  for (const char* side : {"left glow", "right glow"}) {
    system.AddWindowOnTop(
        {.name = side, .owner = window, .answer = Answer::kIgnore, .see_through = true});
  }
}

// After the user answers OK to the main window's question, the hidden owner
// asks its own ("Save the project before quitting?"), which disables it. It
// is the user's to answer: OK ends the program, Cancel keeps it, and the
// owner is never asked either way.
TEST(AsItsUserWould, OwnersOwnQuestionIsLeftToItsUser) {
  using UserAnswer = testing::FakeSystem::UserAnswer;
  struct Case {
    const char* what;
    Answer main;
    UserAnswer owner_user;
    bool modeless = false;  // the owner's question leaves it enabled
  };
  const Case cases[] = {
      {"main asks after the request, owner answered OK", Answer::kAsk, UserAnswer::kOk},
      {"main asks after the request, owner answered Cancel", Answer::kAsk, UserAnswer::kCancel},
      {"main asks in its handler, owner answered OK", Answer::kAskWhileClosing, UserAnswer::kOk},
      {"main asks in its handler, owner answered Cancel", Answer::kAskWhileClosing,
       UserAnswer::kCancel},
      {"main asks after the request, owner asks modeless, answered Cancel", Answer::kAsk,
       UserAnswer::kCancel, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeSystem system;
    const UsualTool tool(system, {.answer = c.main, .delay_ms = 200, .then_owner_asks = true});
    system.SetOwnerAnswer(tool.owner, 400, c.owner_user, c.modeless);

    EXPECT_EQ(ExitSigtest(system), 0);
    EXPECT_EQ(system.closes, (Names{"dialog", "main"}));
    EXPECT_EQ(system.answers, (Names{"main question OK", c.owner_user == UserAnswer::kOk
                                                             ? "owner question OK"
                                                             : "owner question Cancel"}));
    EXPECT_TRUE(system.torn_down_questions.empty()) << "the owner's question was torn down";
    EXPECT_EQ(system.Exists(tool.owner), c.owner_user == UserAnswer::kCancel);
  }
}

// The hidden owner asks its own question a moment after the main window has
// gone, as a program that posts itself the question does: an owner held back
// is left that moment before it is asked.
TEST(AsItsUserWould, OwnerThatAsksAMomentAfterItsLastWindowHasGoneIsNotAskedFirst) {
  testing::FakeSystem system;
  const UsualTool tool(system, {.answer = Answer::kAsk, .delay_ms = 200});  // OK 200 ms later
  system.SetOwnerAnswer(tool.owner, 400, testing::FakeSystem::UserAnswer::kCancel);
  system.At(system.now() + 200 + kOwnerGraceMilliseconds / 2, [&] { system.AskNow(tool.owner); });

  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_EQ(system.closes, (Names{"dialog", "main"}));
  EXPECT_TRUE(system.torn_down_questions.empty()) << "the owner's question was torn down";
  EXPECT_TRUE(system.Exists(tool.owner));
}

// A disabled window cannot be closed by its user: it is waited for, and
// asked once it is enabled, within the patience. While it works, nothing it
// owns is touched.
TEST(AsItsUserWould, DisabledWindowIsAskedOnceItsWorkEnds) {
  constexpr std::uint64_t kWorkEndsAt = 2000;  // the fake's clock starts at 1000
  struct Case {
    const char* what;
    bool hidden_owner;
    bool titled_progress;  // else the progress window has no title
    bool work_ends;
    Names closes;
  };
  const Case cases[] = {
      {.what = "main window at work, with an untitled progress window",
       .hidden_owner = true,
       .titled_progress = false,
       .work_ends = true,
       .closes = {"dialog", "main", "owner"}},
      // The dialog is not the work's: it is closed while the work goes on.
      {.what = "main window at work, with a titled progress window",
       .hidden_owner = true,
       .titled_progress = true,
       .work_ends = true,
       .closes = {"dialog", "main", "owner"}},
      {.what = "unowned main window at work",
       .hidden_owner = false,
       .titled_progress = false,
       .work_ends = true,
       .closes = {"dialog", "main"}},
      {.what = "main window at work that never ends",
       .hidden_owner = true,
       .titled_progress = false,
       .work_ends = false,
       .closes = {"dialog"}},
      {.what = "unowned main window at work that never ends",
       .hidden_owner = false,
       .titled_progress = false,
       .work_ends = false,
       .closes = {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeSystem system;
    const platform::WindowHandle owner =
        c.hidden_owner ? system.AddWindow({.name = "owner", .title = ""}) : nullptr;
    const platform::WindowHandle dialog =
        system.AddWindow({.name = "dialog", .title = "Options", .owner = owner});
    const platform::WindowHandle main = system.AddWindow(
        {.name = "main", .title = kToolWindowTitle, .owner = owner, .enabled = false});
    if (!c.hidden_owner) system.SetOwner(dialog, main);
    const platform::WindowHandle progress = system.AddWindowOnTop(
        {.name = "progress", .title = c.titled_progress ? kToolWindowTitle : "", .owner = main});
    if (c.work_ends) {
      system.At(kWorkEndsAt, [&] {
        system.DestroyWindow(progress);
        system.SetEnabled(main, true);
      });
    }

    EXPECT_EQ(ExitSigtest(system), 0);
    EXPECT_EQ(system.closes, c.closes);
    for (std::size_t i = 0; i < system.closes.size(); ++i) {
      if (system.closes[i] == "main") {
        EXPECT_GE(system.close_times[i], kWorkEndsAt) << "main asked while at work";
      }
    }
    if (!c.hidden_owner && !c.closes.empty()) {
      EXPECT_GE(First(system.close_times), kWorkEndsAt) << "a window it owns was asked";
    }
    EXPECT_EQ(IsRunning(system), !c.work_ends);
  }
}

// The main window disables itself and the hidden owner asks the question:
// the box, owned by an owner held back, is the tool's answer, and neither it
// nor the owner is asked. OK ends the program; Cancel enables the main
// window again.
TEST(AsItsUserWould, QuestionFromAHeldOwnerIsNeverAsked) {
  using UserAnswer = testing::FakeSystem::UserAnswer;
  for (const UserAnswer user : {UserAnswer::kOk, UserAnswer::kCancel}) {
    SCOPED_TRACE(user == UserAnswer::kOk ? "OK" : "Cancel");
    testing::FakeSystem system;
    const UsualTool tool(system, {.answer = Answer::kAskFromOwner});
    system.SetOwnerAnswer(tool.owner, 300, user, /*modeless=*/true);

    EXPECT_EQ(ExitSigtest(system), 0);
    EXPECT_EQ(system.closes, (Names{"dialog", "main"}));
    EXPECT_TRUE(system.cancelled_questions.empty()) << "the question was sent WM_CLOSE";
    EXPECT_EQ(system.Exists(tool.owner), user == UserAnswer::kCancel);
  }
}

// Windows of other programs are never ours to close: a launcher's window
// that owns the tool's, and another window of the launcher; or a window of
// another program that the tool's owner owns, which holds that owner back.
TEST(AsItsUserWould, AnotherProgramsWindowsAreNeverAsked) {
  constexpr std::uint32_t kLauncher = 2;
  {
    testing::FakeSystem system;
    const platform::WindowHandle editor =
        system.AddWindow({.name = "editor", .title = "Editor", .process = kLauncher});
    system.AddWindow({.name = "find", .title = "Find", .owner = editor, .process = kLauncher});
    const platform::WindowHandle main =
        system.AddWindow({.name = "main", .title = kToolWindowTitle, .owner = editor});
    system.AddWindow({.name = "dialog", .title = "Options", .owner = main});

    EXPECT_EQ(ExitSigtest(system), 0);
    EXPECT_EQ(system.closes, (Names{"dialog", "main"}));
    EXPECT_FALSE(IsRunning(system));
  }
  {
    testing::FakeSystem system;
    const UsualTool tool(system, {});
    system.AddWindow({.name = "stranger", .title = "", .owner = tool.owner, .process = kLauncher});

    EXPECT_EQ(ExitSigtest(system), 0);
    EXPECT_EQ(system.closes, (Names{"dialog", "main"})) << "the owner was asked over it";
    EXPECT_TRUE(system.Exists(tool.owner));
  }
  {  // the launcher's window owns the tool's hidden owner, the top of the tool's tree
    testing::FakeSystem system;
    const platform::WindowHandle editor =
        system.AddWindow({.name = "editor", .title = "Editor", .process = kLauncher});
    const UsualTool tool(system, {});
    system.SetOwner(tool.owner, editor);

    EXPECT_EQ(ExitSigtest(system), 0);
    EXPECT_EQ(system.closes, (Names{"dialog", "main", "owner"}));
    EXPECT_TRUE(system.Exists(editor));
  }
}

// A palette in the tool's title on the main window, on top: the leaves go
// first in z-order (the palette, the dialog), then the main window, then
// the hidden owner, and the whole tool ends, also when its windows live on
// threads of their own.
TEST(AsItsUserWould, WholeToolEndsUpToItsTopOwner) {
  struct Case {
    const char* what;
    Answer main;
    std::uint32_t main_thread, palette_thread, tooltip_thread;
    Names closes;
  };
  const Names usual{"palette", "dialog", "main", "owner"};
  const Case cases[] = {
      {"main closes at once", Answer::kClose, 1, 1, 1, usual},
      {"main closes later", Answer::kCloseLater, 1, 1, 1, usual},
      {"main and palette on a second thread", Answer::kClose, 2, 2, 2, usual},
      {"palette on a thread of its own", Answer::kClose, 1, 2, 2, usual},
      // It would not go with the palette: it is asked once the palette has
      // gone, never before.
      {"the palette's hidden tooltip made by another thread",
       Answer::kClose,
       1,
       1,
       2,
       {"palette", "tooltip", "dialog", "main", "owner"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeSystem system;
    const UsualTool tool(system, {.answer = c.main, .delay_ms = 300, .thread = c.main_thread});
    system.AddWindowOnTop({.name = "palette",
                           .title = kToolWindowTitle,
                           .owner = tool.main,
                           .thread = c.palette_thread});
    // A tooltip of the palette's, hidden: it goes with the palette.
    system.AddWindowOnTop({.name = "tooltip",
                           .owner = system.TopLevelWindows().front(),
                           .thread = c.tooltip_thread,
                           .shown = false});

    EXPECT_EQ(ExitSigtest(system), 0);
    EXPECT_EQ(system.closes, c.closes);
    EXPECT_TRUE(system.TopLevelWindows().empty()) << "a window of the tool was left";
    EXPECT_TRUE(system.asked_again().empty());
  }
}

// A tool that stops answering inside its close handler holds back nothing
// but itself: its request stays queued, nothing more of it is asked, and the
// instance below it is closed meanwhile. The call ends at the deadline.
TEST(AsItsUserWould, HungInstanceHoldsBackOnlyItself) {
  testing::FakeSystem system;
  const UsualTool tool(system, {.answer = Answer::kHang});
  AddSecondInstanceBelow(system);
  const std::uint64_t start = system.now();

  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_EQ(system.closes, (Names{"dialog", "main", "second main", "second owner"}));
  EXPECT_EQ(system.now() - start, kSurvivorPatienceMilliseconds);
  EXPECT_TRUE(system.Exists(tool.owner));
}

// A request is queued as a click is: a thread that is busy when asked (it
// starts up, it computes on its UI thread) handles it once it is ready, and
// the tree goes on from there, within the patience. A thread still busy at
// the deadline keeps its request, and the tool stays; nothing else of it is
// asked meanwhile.
TEST(AsItsUserWould, BusyWindowHandlesItsRequestWhenReady) {
  struct Case {
    const char* what;
    std::uint64_t busy_ms;
    Names closes;
    bool ends;
  };
  const Case cases[] = {
      {"busy for a moment", kSurvivorPollMilliseconds / 2, {"dialog", "main", "owner"}, true},
      {"busy for many polls", 50 * kSurvivorPollMilliseconds, {"dialog", "main", "owner"}, true},
      {"busy past the deadline", 2 * kSurvivorPatienceMilliseconds, {"dialog"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeSystem system;
    const UsualTool tool(system, {});
    const std::uint64_t start = system.now();
    system.BusyUntil(tool.main, start + c.busy_ms);

    EXPECT_EQ(ExitSigtest(system), 0);
    EXPECT_EQ(system.closes, c.closes);
    EXPECT_TRUE(system.asked_again().empty());
    EXPECT_EQ(system.Exists(tool.owner), !c.ends);
    if (c.ends) {
      EXPECT_GE(Last(system.close_times) - start, c.busy_ms + kOwnerGraceMilliseconds);
      EXPECT_LT(system.now() - start, kSurvivorPatienceMilliseconds);
    } else {
      EXPECT_EQ(system.now() - start, kSurvivorPatienceMilliseconds);
    }
  }
}

// A retry finds the question that an earlier call raised still up, below
// another titled window of the same owner: the question and the window that
// asked it are left alone; the other window is asked, and as it refuses,
// nothing more of the tool is.
TEST(AsItsUserWould, QuestionBelowAnotherTitledWindowIsLeftAloneOnARetry) {
  testing::FakeSystem system;
  const UsualTool tool(system, {.answer = Answer::kAsk});
  system.AskNow(tool.main);
  system.AddWindowOnTop({.name = "viewer",
                         .title = kToolWindowTitle,
                         .owner = tool.owner,
                         .answer = Answer::kIgnore});

  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_EQ(system.closes, (Names{"viewer"}));
  EXPECT_TRUE(system.cancelled_questions.empty());
  EXPECT_TRUE(system.Exists(tool.main));
}

// A window at work that, once enabled, shows a question of its own is not
// asked while that question is up: it answers for itself.
TEST(AsItsUserWould, EnabledWindowThatOwnsATitledWindowIsNotAsked) {
  testing::FakeSystem system;
  const UsualTool tool(system, {.delay_ms = 500, .modeless_question = true, .enabled = false});
  system.At(2000, [&] {
    system.SetEnabled(tool.main, true);
    system.AskNow(tool.main);  // answered OK 500 ms later, which closes it
  });

  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_EQ(system.closes, (Names{"dialog", "owner"}));
  EXPECT_GE(Last(system.close_times), 2500u);
  EXPECT_TRUE(system.torn_down_questions.empty());
  EXPECT_FALSE(system.Exists(tool.owner));
}

// While the owner is held back over a slow main window, the tool opens a
// new window under it ("Saving..."): the owner is asked only once that one
// has gone too.
TEST(AsItsUserWould, NewWindowUnderAHeldOwnerHoldsItBack) {
  testing::FakeSystem system;
  const UsualTool tool(system, {.answer = Answer::kCloseLater, .delay_ms = 300});
  platform::WindowHandle saving = nullptr;
  system.At(1100, [&] {
    saving = system.AddWindowOnTop({.name = "saving", .title = "", .owner = tool.owner});
  });
  system.At(1600, [&] { system.DestroyWindow(saving); });

  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_EQ(system.closes, (Names{"dialog", "main", "owner"}));
  EXPECT_GE(Last(system.close_times), 1600u) << "the owner was asked over the new window";
  EXPECT_FALSE(system.Exists(tool.owner));
}

// The shapes of tools that an earlier rule got wrong, each judged by every
// rule the call keeps (tests/support/shutdown_invariants.h) as well as by
// what the row expects of it.
TEST(AsItsUserWould, ShapesOfRealToolsKeepEveryRule) {
  using UserAnswer = testing::FakeSystem::UserAnswer;
  struct Case {
    const char* what;
    void (*build)(testing::FakeSystem&);
    Names closes;
    bool ends;  // no window of the tool is left
    bool waits_out;
  };
  const Case cases[] = {
      {"the main window's going tells the owner, which asks at once; OK",
       [](testing::FakeSystem& system) {
         const UsualTool tool(system, {.owner_asks_after_ms = 0});
         system.SetOwnerAnswer(tool.owner, 300, UserAnswer::kOk);
       },
       {"dialog", "main"},
       true,
       false},
      {"the owner asks 40 ms after the main window has gone; Cancel",
       [](testing::FakeSystem& system) {
         const UsualTool tool(system, {.owner_asks_after_ms = 40});
         system.SetOwnerAnswer(tool.owner, 300, UserAnswer::kCancel);
       },
       {"dialog", "main"},
       false,
       true},
      {"a window of the tool opens as the main window goes, and stays",
       [](testing::FakeSystem& system) { UsualTool(system, {.answer = Answer::kSaving}); },
       {"dialog", "main"},
       false,
       true},
      {"a retry meets the main window's question; OK; the owner asks 50 ms later",
       [](testing::FakeSystem& system) {
         const UsualTool tool(system,
                              {.answer = Answer::kAsk, .delay_ms = 300, .owner_asks_after_ms = 50});
         system.AskNow(tool.main);
         system.SetOwnerAnswer(tool.owner, 300, UserAnswer::kOk);
       },
       {"dialog"},
       true,
       false},
      {"the user cancels the main window's question; a results window and a hidden "
       "single-instance window lie below",
       [](testing::FakeSystem& system) {
         const UsualTool tool(
             system,
             {.answer = Answer::kAskWhileClosing, .delay_ms = 300, .user = UserAnswer::kCancel});
         system.AddWindow({.name = "results", .title = "Results", .owner = tool.owner});
         system.AddWindow({.name = "single", .title = kToolWindowTitle, .shown = false});
       },
       {"dialog", "main"},
       false,
       true},
      {"a Find dialog hides itself when asked",
       [](testing::FakeSystem& system) {
         const UsualTool tool(system, {});
         system.AddWindowOnTop({.name = "find", .owner = tool.main, .answer = Answer::kHide});
       },
       {"find", "dialog", "main", "owner"},
       true,
       false},
      {"the main window is disabled a moment, with no question, once its palette has gone",
       [](testing::FakeSystem& system) {
         const UsualTool tool(system, {});
         system.AddWindowOnTop({.name = "palette", .title = kToolWindowTitle, .owner = tool.main});
         const platform::WindowHandle main = tool.main;
         system.At(system.now() + 1, [&system, main] {
           system.SetEnabled(main, false);
           system.At(system.now() + 200, [&system, main] { system.SetEnabled(main, true); });
         });
       },
       {"palette", "dialog", "main", "owner"},
       true,
       false},
      {"the owner's box disables it as the main window goes, titled 40 ms later",
       [](testing::FakeSystem& system) {
         UsualTool(system, {.owner_asks_after_ms = 40, .owner_disables_first = true});
       },
       {"dialog", "main"},
       false,
       true},
      {"a refusing tool on a desktop whose every look takes 30 ms",
       [](testing::FakeSystem& system) {
         system.enumeration_ms = 30;
         UsualTool(system, {.answer = Answer::kIgnore});
       },
       {"dialog", "main"},
       false,
       true},
      {"two frames with palettes, the second closing slowly",
       [](testing::FakeSystem& system) {
         const platform::WindowHandle owner = system.AddWindow({.name = "owner"});
         const platform::WindowHandle first =
             system.AddWindow({.name = "first", .title = kToolWindowTitle, .owner = owner});
         const platform::WindowHandle second = system.AddWindow({.name = "second",
                                                                 .title = kToolWindowTitle,
                                                                 .owner = owner,
                                                                 .answer = Answer::kCloseLater,
                                                                 .delay_ms = 300});
         system.AddWindowOnTop({.name = "first palette", .owner = first});
         system.AddWindowOnTop({.name = "second palette", .owner = second});
       },
       {"second palette", "first palette", "second", "first", "owner"},
       true,
       false},
      {"an untitled middle owner that closes slowly",
       [](testing::FakeSystem& system) {
         const platform::WindowHandle owner = system.AddWindow({.name = "owner"});
         const platform::WindowHandle middle = system.AddWindow(
             {.name = "middle", .owner = owner, .answer = Answer::kCloseLater, .delay_ms = 300});
         system.AddWindow({.name = "main", .title = kToolWindowTitle, .owner = middle});
       },
       {"main", "middle", "owner"},
       true,
       false},
      {"an untitled frame at work, whose titled progress box goes first",
       [](testing::FakeSystem& system) {
         const platform::WindowHandle owner = system.AddWindow({.name = "owner"});
         const platform::WindowHandle frame =
             system.AddWindow({.name = "frame", .owner = owner, .enabled = false});
         const platform::WindowHandle box =
             system.AddWindowOnTop({.name = "progress", .title = kToolWindowTitle, .owner = frame});
         system.At(system.now() + 300, [&system, box, frame] {
           system.DestroyWindow(box);
           system.SetEnabled(frame, true);
         });
       },
       {"frame", "owner"},
       true,
       false},
      {"two windows at work, enabled at the same moment",
       [](testing::FakeSystem& system) {
         const UsualTool tool(system, {.enabled = false});
         const platform::WindowHandle viewer = system.AddWindow(
             {.name = "viewer", .title = kToolWindowTitle, .owner = tool.owner, .enabled = false});
         const platform::WindowHandle main = tool.main;
         system.At(system.now() + 300, [&system, main, viewer] {
           system.SetEnabled(main, true);
           system.SetEnabled(viewer, true);
         });
       },
       {"dialog", "main", "viewer", "owner"},
       true,
       false},
      {"a window that goes by itself before its request",
       [](testing::FakeSystem& system) {
         const UsualTool tool(system, {});
         const platform::WindowHandle dialog = tool.dialog;
         system.At(system.now(), [&system, dialog] { system.DestroyWindow(dialog); });
       },
       {"main", "owner"},
       true,
       false},
      {"the main window goes to the tray; its frame, left alone, ends and takes it along "
       "while a second instance closes slowly: the tool stayed, and nothing more of it is asked",
       [](testing::FakeSystem& system) {
         const platform::WindowHandle owner = system.AddWindow({.name = "owner"});
         const platform::WindowHandle frame =
             system.AddWindow({.name = "frame", .owner = owner, .ends_when_alone_ms = 10});
         system.AddWindow(
             {.name = "main", .title = kToolWindowTitle, .owner = frame, .answer = Answer::kHide});
         system.AddWindow({.name = "dialog", .owner = frame});
         // A second instance, slow to close, that the call waits for meanwhile.
         const platform::WindowHandle second =
             system.AddWindow({.name = "second owner", .process = 3});
         system.AddWindow({.name = "second main",
                           .title = kToolWindowTitle,
                           .owner = second,
                           .answer = Answer::kCloseLater,
                           .delay_ms = 300,
                           .process = 3});
       },
       {"main", "second main", "second owner"},
       false,
       true},
      {"as the tool's viewer goes, a titled window opens in the frame of another program that "
       "owns it, and goes with that frame in the middle of a look: the frame's owner waits out "
       "its grace",
       [](testing::FakeSystem& system) {
         system.enumeration_ms = 7;
         const platform::WindowHandle launcher = system.AddWindow({.name = "launcher"});
         const platform::WindowHandle frame =
             system.AddWindow({.name = "frame", .owner = launcher});
         system.AddWindow(
             {.name = "viewer", .title = kToolWindowTitle, .owner = frame, .process = 3});
         system.At(system.now() + 10, [&system, frame] {
           system.AddWindowOnTop({.name = "progress", .title = kToolWindowTitle, .owner = frame});
         });
         system.At(system.now() + 17, [&system, frame] { system.DestroyWindow(frame); });
       },
       {"viewer", "progress", "launcher"},
       true,
       false},
      {"the tool sits in the tray: its hidden main window is asked itself, stays hidden, and "
       "its owner, whose close would destroy it, is never asked",
       [](testing::FakeSystem& system) {
         UsualTool(system, {.answer = Answer::kHide, .shown = false});
       },
       {"dialog", "main"},
       false,
       true},
      {"the tool in the tray asks its user whether to quit, who cancels",
       [](testing::FakeSystem& system) {
         UsualTool(system, {.answer = Answer::kAsk,
                            .delay_ms = 300,
                            .user = UserAnswer::kCancel,
                            .shown = false});
       },
       {"dialog", "main"},
       false,
       true},
      {"the tool's engine asks over the main window whether to save the data; Cancel",
       [](testing::FakeSystem& system) {
         UsualTool(system, {.answer = Answer::kAsk,
                            .delay_ms = 300,
                            .user = UserAnswer::kCancel,
                            .question_process = 7});
       },
       {"dialog", "main"},
       false,
       true},
      {"the tool's engine asks over the main window whether to save the data; OK",
       [](testing::FakeSystem& system) {
         UsualTool(system, {.answer = Answer::kAsk, .delay_ms = 300, .question_process = 7});
       },
       {"dialog", "main", "owner"},
       true,
       false},
      {"the main window's question is captioned a moment after it opens; OK",
       [](testing::FakeSystem& system) {
         UsualTool(system, {.answer = Answer::kAsk, .delay_ms = 300, .caption_after_ms = 40});
       },
       {"dialog", "main", "owner"},
       true,
       false},
      {"a worker thread's hidden plot of the main window; the user cancels its question",
       [](testing::FakeSystem& system) {
         const UsualTool tool(
             system,
             {.answer = Answer::kAskWhileClosing, .delay_ms = 300, .user = UserAnswer::kCancel});
         system.AddWindowOnTop({.name = "plot", .owner = tool.main, .thread = 2, .shown = false});
       },
       {"dialog", "main"},
       false,
       true},
      {"a worker thread's hidden plot of the main window; OK: the plot once the main window "
       "has gone, then the owner",
       [](testing::FakeSystem& system) {
         const UsualTool tool(system, {.answer = Answer::kAskWhileClosing, .delay_ms = 300});
         system.AddWindowOnTop({.name = "plot", .owner = tool.main, .thread = 2, .shown = false});
       },
       {"dialog", "main", "plot", "owner"},
       true,
       false},
      {"glow borders no user can see follow the main window and ignore requests; Cancel",
       [](testing::FakeSystem& system) {
         const UsualTool tool(
             system, {.answer = Answer::kAsk, .delay_ms = 300, .user = UserAnswer::kCancel});
         AddGlowBorders(system, tool.main);
       },
       {"dialog", "main"},
       false,
       true},
      {"glow borders no user can see follow the main window and ignore requests; OK",
       [](testing::FakeSystem& system) {
         const UsualTool tool(system, {.answer = Answer::kAsk, .delay_ms = 300});
         AddGlowBorders(system, tool.main);
       },
       {"dialog", "main", "owner"},
       true,
       false},
      {"the Options dialog hides when asked, and a moment later asks its user: its answer is "
       "not in, and nothing more is asked",
       [](testing::FakeSystem& system) {
         const platform::WindowHandle owner = system.AddWindow({.name = "owner"});
         const platform::WindowHandle dialog = system.AddWindow(
             {.name = "dialog", .owner = owner, .answer = Answer::kHide});  // asks, unanswered
         system.AddWindow({.name = "main", .title = kToolWindowTitle, .owner = owner});
         system.At(system.now() + 3 * kSurvivorPollMilliseconds / 2, [&system, dialog] {
           if (system.Exists(dialog)) system.AskNow(dialog);
         });
       },
       {"dialog"},
       false,
       true},
      {"a palette hides when asked; a worker thread's hidden window that it owns is asked then, "
       "as its owner counts as gone",
       [](testing::FakeSystem& system) {
         const UsualTool tool(system, {});
         const platform::WindowHandle palette = system.AddWindowOnTop(
             {.name = "palette", .owner = tool.main, .answer = Answer::kHide});
         system.AddWindowOnTop({.name = "worker", .owner = palette, .thread = 2, .shown = false});
       },
       {"palette", "worker", "dialog", "main", "owner"},
       true,
       false},
      {"the main window, under a hidden frame of the owner's thread, opens a Saving window "
       "under that frame and goes: the owner waits for it, and the frame's grace, then its own",
       [](testing::FakeSystem& system) {
         const platform::WindowHandle owner = system.AddWindow({.name = "owner"});
         const platform::WindowHandle frame =
             system.AddWindow({.name = "frame", .owner = owner, .shown = false});
         system.AddWindow({.name = "main",
                           .title = kToolWindowTitle,
                           .owner = frame,
                           .answer = Answer::kSaving,
                           .delay_ms = 300});
       },
       {"main", "owner"},
       true,
       false},
      {"a hang above another window of the same instance",
       [](testing::FakeSystem& system) {
         const UsualTool tool(system, {});
         system.AddWindowOnTop({.name = "hung", .owner = tool.owner, .answer = Answer::kHang});
       },
       {"hung"},
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeSystem system;
    c.build(system);
    const testing::CallSeen call = testing::RunExitSigtest(system);
    const testing::ShutdownJudge judge(system, call);
    if (const auto fault = judge.Fault()) ADD_FAILURE() << *fault << judge.Story();
    EXPECT_EQ(system.closes, c.closes) << judge.Story();
    EXPECT_EQ(!judge.LeftOver().has_value(), c.ends) << judge.Story();
    EXPECT_EQ(call.returned_ms - call.started_ms + kSurvivorPollMilliseconds >=
                  kSurvivorPatienceMilliseconds,
              c.waits_out)
        << judge.Story();
    EXPECT_TRUE(system.torn_down_questions.empty()) << judge.Story();
    EXPECT_TRUE(system.cancelled_questions.empty()) << judge.Story();
  }
}

// ------------------------------------------------------------------ bounds

// No bound of its own keeps a tool open: hundreds of tooltips or cached
// dialogs (hidden, going with their owner), or hundreds of titled boxes of a
// busy window above a second instance, are all dealt with, and the tools
// close within the patience. Every byte the call took is given back.
TEST(Bounds, ThousandsOfWindowsAreDealtWith) {
  struct Case {
    const char* what;
    std::size_t hidden_helpers;  // of the owner, on its thread
    std::size_t shown_dialogs;   // of the owner, each closing when asked
    bool second_instance;
  };
  const Case cases[] = {
      {"300 tooltips", 300, 0, false},
      {"2600 cached dialogs", 2600, 0, false},
      {"600 shown windows, each asked", 0, 600, false},
      {"a second instance below 300 windows of the first", 0, 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeSystem system;
    const UsualTool tool(system, {});
    for (std::size_t i = 0; i < c.hidden_helpers; ++i) {
      system.AddWindow({.name = "helper", .owner = tool.owner, .shown = false});
    }
    for (std::size_t i = 0; i < c.shown_dialogs; ++i) {
      system.AddWindowOnTop({.name = "window " + std::to_string(i), .owner = tool.owner});
    }
    if (c.second_instance) AddSecondInstanceBelow(system);
    const std::uint64_t start = system.now();

    EXPECT_EQ(ExitSigtest(system), 0);
    EXPECT_TRUE(system.TopLevelWindows().empty()) << "a window of the tool was left";
    EXPECT_TRUE(system.asked_again().empty());
    EXPECT_LT(system.now() - start, kSurvivorPatienceMilliseconds);
    EXPECT_EQ(system.memory_out(), 0u);
  }
}

// A host that loops `while (IsRunning()) ExitSigtest()` meets the tool in
// the tray on its second call, and on every later one: the hidden main window
// is asked each time, stays hidden, and is never destroyed with its owner.
TEST(Bounds, RetriesLeaveTheToolInTheTray) {
  testing::FakeSystem system;
  const UsualTool tool(system, {.answer = Answer::kHide});
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    EXPECT_EQ(ExitSigtest(system), 0);
    EXPECT_TRUE(system.Exists(tool.main)) << "the main window went with its owner";
    EXPECT_TRUE(IsRunning(system));
  }
  EXPECT_EQ(system.closes, (Names{"dialog", "main", "main", "main"}));
}

// Hundreds of titled boxes of a busy window, and hundreds of windows of other
// programs each owned by another of theirs, lie above a second instance: the
// second instance is closed all the same.
TEST(Bounds, ManyWindowsAboveAnInstanceDoNotHideIt) {
  struct Case {
    const char* what;
    std::size_t boxes, foreign;
  };
  const Case cases[] = {{"300 titled boxes of a busy window", 300, 0},
                        {"600 of them", 600, 0},
                        {"100 windows of other programs owned by theirs", 0, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeSystem system;
    const platform::WindowHandle busy = system.AddWindow({.name = "busy", .enabled = false});
    for (std::size_t i = 0; i < c.boxes; ++i) {
      system.AddWindowOnTop({.name = "box", .title = kToolWindowTitle, .owner = busy});
    }
    const platform::WindowHandle other = system.AddWindow({.name = "other", .process = 9});
    for (std::size_t i = 0; i < c.foreign; ++i) {
      system.AddWindowOnTop({.name = "other's", .owner = other, .process = 9});
    }
    AddSecondInstanceBelow(system);

    EXPECT_EQ(ExitSigtest(system), 0);
    EXPECT_EQ(system.closes, (Names{"second main", "second owner"}));
    EXPECT_EQ(system.memory_out(), 0u);
  }
}

// Titled windows that are found on every search moved to the top: a search
// that walked on below each one would never end. It is cut short, and a look
// that could not see every titled window asks nothing on its word: a
// question it missed might be asked. The call ends at the deadline.
TEST(Bounds, ToolRaisingItsWindowsAsTheyAreFoundDoesNotKeepASearchGoing) {
  testing::FakeSystem system;
  system.raise_found = true;
  system.AddWindow({.name = "first", .title = kToolWindowTitle});
  system.AddWindow({.name = "second", .title = kToolWindowTitle, .process = 2});
  const std::uint64_t start = system.now();

  EXPECT_EQ(ExitSigtest(system), 0);
  EXPECT_FALSE(system.runaway_search) << "one search ran on without end";
  EXPECT_TRUE(system.closes.empty());
  EXPECT_EQ(system.now() - start, kSurvivorPatienceMilliseconds);
}

// Memory that cannot be had ends the call, at any point, with nothing more
// asked than was asked before, and everything taken given back.
TEST(Bounds, NoMemoryEndsTheCallAndLeavesNothingTaken) {
  for (int allowed = 0; allowed < 40; ++allowed) {
    SCOPED_TRACE(allowed);
    testing::FakeSystem system;
    const UsualTool tool(system, {});
    for (int i = 0; i < 40; ++i) system.AddWindow({.name = "helper", .owner = tool.owner});
    system.allocations_left = allowed;
    EXPECT_EQ(ExitSigtest(system), 0);
    EXPECT_EQ(system.memory_out(), 0u);
    EXPECT_TRUE(system.misuse.empty());
    EXPECT_TRUE(system.asked_again().empty());
  }
}

}  // namespace
}  // namespace sigtest::tool_control
