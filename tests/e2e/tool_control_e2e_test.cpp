// IsRunning and ExitSigtest through the real DLL, on the stand-in tool's
// windows. These tests share the desktop: they run one at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_jvm.h"
#include "tests/support/wine_test_support.h"
#include "tool_control/tool_control.h"

namespace sigtest::testing {
namespace {

using Names = std::vector<std::string>;
using Clock = std::chrono::steady_clock;
using std::chrono_literals::operator""ms;

bool Has(const Names& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

struct QuestionSearch {
  DWORD process_id;
  HWND found;
};

BOOL CALLBACK FindQuestionOf(HWND window, LPARAM lparam) {
  auto* search = reinterpret_cast<QuestionSearch*>(lparam);
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  if (process_id == search->process_id && IsMessageBox(window, "Signal Test")) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// The message box titled "Signal Test" that the tool shows, waited for up to
// `patience`, or nullptr.
HWND WaitForQuestion(const StandInTool& tool, std::chrono::milliseconds patience) {
  const auto give_up = Clock::now() + patience;
  QuestionSearch search{tool.process_id(), nullptr};
  while (search.found == nullptr && Clock::now() < give_up) {
    Sleep(10);
    EnumWindows(FindQuestionOf, reinterpret_cast<LPARAM>(&search));
  }
  return search.found;
}

class ToolControlE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dll.ok()) << "cannot load " << DllPath();
    ASSERT_EQ(FindWindowA(nullptr, "Signal Test"), nullptr) << "a tool window was left open";
  }

  bool IsRunning() { return dll.is_running(vm.env(), nullptr) == JNI_TRUE; }
  jint ExitSigtest() { return dll.exit_sigtest(vm.env(), nullptr); }

  LoadedLibrary dll{DllPath()};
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

TEST_F(ToolControlE2eTest, RefusingToolIsGivenUpAfterThePatienceItsOwnerNeverAsked) {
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
  EXPECT_EQ(closes, (Names{"dialog", "main"})) << "each window once, and never the owner";
}

// Many programs answer WM_CLOSE by asking "Save changes?" in a box captioned
// with their own title and owned by the window asked, after the request or
// inside it. The answer is the user's: OK ends the tool (its owner is asked
// once, after the answer), Cancel keeps it (its owner is never asked, which
// would destroy all it owns), and the box itself is never asked.
TEST_F(ToolControlE2eTest, QuestionInTheToolsOwnTitleIsTheUsersToAnswer) {
  struct Case {
    const char* options;
    bool ok;  // else the user presses Cancel
  };
  const Case cases[] = {
      {.options = "--ask-on-close", .ok = true},
      {.options = "--ask-on-close", .ok = false},
      {.options = "--ask-in-close", .ok = true},
      {.options = "--ask-in-close", .ok = false},
      {.options = "--ask-on-close --no-owner", .ok = true},
      {.options = "--ask-in-close --no-owner", .ok = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + (c.ok ? ", answered OK" : ", answered Cancel"));
    const bool hidden_owner = std::string(c.options).find("--no-owner") == std::string::npos;
    StandInTool tool(c.options);
    ASSERT_TRUE(tool.started());
    const auto start = Clock::now();
    jint result = -1;
    std::thread call([&] { result = ExitSigtest(); });
    const HWND question = WaitForQuestion(tool, 3000ms);
    EXPECT_NE(question, nullptr) << "the tool raised no question";
    if (question != nullptr) PostMessageA(question, WM_COMMAND, c.ok ? IDOK : IDCANCEL, 0);
    call.join();
    const auto took = Clock::now() - start;

    EXPECT_EQ(result, 0);
    const Names log = tool.log();
    EXPECT_TRUE(Has(log, c.ok ? "question answered OK" : "question answered Cancel"));
    EXPECT_FALSE(Has(log, "question torn down"));
    EXPECT_TRUE(tool.asked_again().empty());
    Names expected{"dialog", "main"};
    if (c.ok && hidden_owner) expected.emplace_back("owner");
    EXPECT_EQ(tool.closes(), expected);
    if (c.ok) {
      EXPECT_TRUE(!log.empty() &&
                  log.back().rfind(hidden_owner ? "close owner" : "question answered OK", 0) == 0)
          << "the owner was asked before the answer";
      EXPECT_LT(took, 4000ms) << "the call ran on after the tool had closed";
      EXPECT_TRUE(tool.WaitForExit(10'000));
      EXPECT_FALSE(IsRunning());
    } else {
      EXPECT_GE(took, 4900ms);
      EXPECT_TRUE(IsRunning());
    }
  }
}

// A question left open outlives the call that raised it. A retry, and two
// calls at once, find the window that asked it waiting on its user: they ask
// nothing and leave the same box up. Answered OK during one more call, the
// tool ends.
TEST_F(ToolControlE2eTest, OpenQuestionIsLeftAloneByRetriesAndConcurrentCalls) {
  StandInTool tool("--ask-on-close");
  ASSERT_TRUE(tool.started());
  const auto gives_up = [&] {
    const auto start = Clock::now();
    EXPECT_EQ(ExitSigtest(), 0);
    EXPECT_GE(Clock::now() - start, 4900ms);
  };
  std::thread first(gives_up);
  const HWND question = WaitForQuestion(tool, 3000ms);
  first.join();
  ASSERT_NE(question, nullptr) << "the tool raised no question";

  gives_up();  // the retry
  std::thread one(gives_up), other(gives_up);
  one.join();
  other.join();
  EXPECT_TRUE(IsWindow(question)) << "the question was taken down";
  EXPECT_EQ(tool.closes(), (Names{"dialog", "main"}));
  for (const std::string& line : tool.log()) EXPECT_NE(line.rfind("question", 0), 0u) << line;

  const auto start = Clock::now();
  std::thread last([&] { EXPECT_EQ(ExitSigtest(), 0); });
  Sleep(300);
  PostMessageA(question, WM_COMMAND, IDOK, 0);
  last.join();
  EXPECT_LT(Clock::now() - start, 4000ms);
  EXPECT_EQ(tool.log().back().rfind("close owner", 0), 0u) << "the owner was not asked last";
  EXPECT_EQ(tool.closes(), (Names{"dialog", "main", "owner"}));
  EXPECT_TRUE(Has(tool.log(), "question answered OK"));
  EXPECT_TRUE(tool.WaitForExit(10'000));
}

// A box with no owner cannot be told from a window of the tool: it is asked
// once, which cancels it, and the tool stays open; nothing is destroyed
// through an owner, and the call ends.
TEST_F(ToolControlE2eTest, UnownedQuestionIsAskedOnceAndNeverTornDown) {
  StandInTool tool("--ask-on-close --unowned-question");
  ASSERT_TRUE(tool.started());
  const auto start = Clock::now();
  EXPECT_EQ(ExitSigtest(), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  const Names log = tool.log();
  EXPECT_TRUE(Has(log, "question answered Cancel"));
  EXPECT_FALSE(Has(log, "question torn down"));
  EXPECT_EQ(tool.closes(), (Names{"dialog", "main"}));
  EXPECT_TRUE(tool.asked_again().empty());
  EXPECT_TRUE(IsRunning());
}

// The tool's one window is a modal dialog of class #32770 titled "Signal
// Test", as a dialog-based program has: asked once, it ends at once.
TEST_F(ToolControlE2eTest, DialogBasedToolIsClosedAtOnce) {
  StandInTool tool("--dialog");
  ASSERT_TRUE(tool.started());
  char window_class[16] = {};
  GetClassNameA(FindWindowA(nullptr, "Signal Test"), window_class, sizeof window_class);
  ASSERT_STREQ(window_class, "#32770");
  const auto start = Clock::now();
  EXPECT_EQ(ExitSigtest(), 0);
  EXPECT_LT(Clock::now() - start, 1000ms);
  EXPECT_EQ(tool.closes(), (Names{"main"}));
  EXPECT_TRUE(tool.WaitForExit(10'000));
  EXPECT_FALSE(IsRunning());
}

// A refusing owner with a closing main window and a refusing second titled
// window below it: nobody is asked again, and the owner, held back over the
// viewer, not at all.
TEST_F(ToolControlE2eTest, EachWindowIsAskedOnceHoweverManyPasses) {
  StandInTool tool("--viewer --refuse owner --refuse viewer");
  ASSERT_TRUE(tool.started());
  EXPECT_EQ(ExitSigtest(), 0);
  EXPECT_TRUE(tool.asked_again().empty()) << tool.asked_again().front();
  Names closes = tool.closes();
  std::sort(closes.begin(), closes.end());
  EXPECT_EQ(closes, (Names{"dialog", "main", "viewer"})) << "the owner asked over the viewer";
  EXPECT_TRUE(IsRunning());
}

TEST_F(ToolControlE2eTest, RefusingInstanceOnTopDoesNotHideTheOneBelow) {
  StandInTool normal("");
  StandInTool refusing("--ignore-close --class RefusingInstance");
  ASSERT_TRUE(normal.started() && refusing.started());
  DWORD topmost_process = 0;
  GetWindowThreadProcessId(FindWindowA(nullptr, "Signal Test"), &topmost_process);
  ASSERT_EQ(topmost_process, refusing.process_id()) << "the refusing instance is not on top";

  EXPECT_EQ(ExitSigtest(), 0);
  EXPECT_TRUE(normal.WaitForExit(10'000)) << "the instance below was left open";
  EXPECT_EQ(normal.closes().size(), 3u);
  EXPECT_EQ(refusing.closes().size(), 2u);
  EXPECT_TRUE(refusing.asked_again().empty());
  EXPECT_TRUE(IsRunning());
}

// Each window asked opens a new one in its place: only the bound on the
// windows asked ends the call.
TEST_F(ToolControlE2eTest, ToolReopeningItsWindowIsGivenUpAtTheBound) {
  StandInTool tool("--no-owner --reopen-on-close");
  ASSERT_TRUE(tool.started());
  const auto start = Clock::now();
  EXPECT_EQ(ExitSigtest(), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(tool.closes().size(), tool_control::kMostWindowsAsked);
  EXPECT_TRUE(tool.asked_again().empty());
  EXPECT_TRUE(IsRunning());
}

TEST_F(ToolControlE2eTest, SlowCloserIsWaitedFor) {
  StandInTool tool("--close-delay 300");
  ASSERT_TRUE(tool.started());
  EXPECT_EQ(ExitSigtest(), 0);
  EXPECT_FALSE(IsRunning());
  EXPECT_EQ(tool.closes().size(), 3u);
  EXPECT_EQ(tool.closes().back(), "owner") << "the owner was not asked after the slow windows";
  EXPECT_TRUE(tool.asked_again().empty());
  EXPECT_TRUE(tool.WaitForExit(10'000));
}

}  // namespace
}  // namespace sigtest::testing
