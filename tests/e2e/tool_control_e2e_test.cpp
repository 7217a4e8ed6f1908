// IsRunning and ExitSigtest through the real DLL, on the stand-in tool's
// windows. These tests share the desktop: they run one at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/tool_cases.h"
#include "tests/e2e/tool_shapes.h"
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

// The call's patience, less what a coarse clock may take off it.
constexpr auto kPatience = std::chrono::milliseconds(tool_control::kSurvivorPatienceMilliseconds);
constexpr auto kAlmostThePatience = kPatience - 100ms;

// Whether the tool logs `line` within `patience`: the tool answers for
// itself, and may log what it did after the call has seen it done.
bool Logs(const StandInTool& tool, const std::string& line,
          std::chrono::milliseconds patience = 2000ms) {
  const auto give_up = Clock::now() + patience;
  while (!Has(tool.log(), line)) {
    if (Clock::now() >= give_up) return false;
    Sleep(10);
  }
  return true;
}

// Where `line` stands in the log, or the log's length when it is not there.
std::size_t IndexOf(const Names& log, const std::string& prefix) {
  const auto found = std::find_if(
      log.begin(), log.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  return static_cast<std::size_t>(found - log.begin());
}

class ToolControlE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dll.ok()) << dll.failure();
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
  EXPECT_NE(tool.Window("Stranger"), nullptr);
  EXPECT_EQ(tool.Window("Options"), nullptr);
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

// The first window asked refuses: that is the tool's answer, and nothing
// more of it is asked; the call waits out the patience for it.
TEST_F(ToolControlE2eTest, RefusingToolIsGivenUpAfterThePatienceAskedNothingMore) {
  StandInTool tool("--ignore-close");
  ASSERT_TRUE(tool.started());
  const auto start = Clock::now();
  EXPECT_EQ(ExitSigtest(), 0);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, kAlmostThePatience);
  EXPECT_LT(waited, kPatience + 2000ms);
  EXPECT_TRUE(IsRunning());
  EXPECT_EQ(tool.closes(), (Names{"dialog"}));
}

// Many programs answer WM_CLOSE by asking "Save changes?" (kQuestionCases).
// The answer is the user's: OK ends the tool (its owner is asked
// once, after the answer), Cancel keeps it (its owner is never asked, which
// would destroy all it owns), and the box itself is never asked.
TEST_F(ToolControlE2eTest, QuestionInTheToolsOwnTitleIsTheUsersToAnswer) {
  for (const QuestionCase& c : kQuestionCases) {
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
    EXPECT_EQ(tool.closes(), expected) << ::testing::PrintToString(log);
    if (c.ok) {
      EXPECT_TRUE(!log.empty() &&
                  log.back().rfind(hidden_owner ? "close owner" : "question answered OK", 0) == 0)
          << "the owner was asked before the answer";
      EXPECT_LT(took, kPatience - 1000ms) << "the call ran on after the tool had closed";
      EXPECT_TRUE(tool.WaitForExit(10'000));
      EXPECT_FALSE(IsRunning());
    } else {
      EXPECT_GE(took, kAlmostThePatience);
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
    EXPECT_GE(Clock::now() - start, kAlmostThePatience);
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
  EXPECT_LT(Clock::now() - start, kPatience - 1000ms);
  EXPECT_EQ(tool.log().back().rfind("close owner", 0), 0u) << "the owner was not asked last";
  EXPECT_EQ(tool.closes(), (Names{"dialog", "main", "owner"}));
  EXPECT_TRUE(Has(tool.log(), "question answered OK"));
  EXPECT_TRUE(tool.WaitForExit(10'000));
}

// A box with no owner, raised in answer to the request, is the tool asking:
// it is never asked (WM_CLOSE would cancel it), and the call waits for its
// user for as long as its patience lasts.
TEST_F(ToolControlE2eTest, UnownedQuestionRaisedInAnswerIsNeverAsked) {
  StandInTool tool("--ask-on-close --unowned-question");
  ASSERT_TRUE(tool.started());
  const auto start = Clock::now();
  EXPECT_EQ(ExitSigtest(), 0);
  EXPECT_GE(Clock::now() - start, kAlmostThePatience);
  const Names log = tool.log();
  for (const std::string& line : log) EXPECT_NE(line.rfind("question", 0), 0u) << line;
  EXPECT_EQ(tool.closes(), (Names{"dialog", "main"}));
  EXPECT_TRUE(IsRunning());
}

// The tool's one window is a modal dialog of class #32770 titled "Signal
// Test", as a dialog-based program has: asked once, it ends at once.
TEST_F(ToolControlE2eTest, DialogBasedToolIsClosedAtOnce) {
  StandInTool tool("--dialog");
  ASSERT_TRUE(tool.started());
  char window_class[16] = {};
  GetClassNameA(tool.Window("Signal Test"), window_class, sizeof window_class);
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
  EXPECT_EQ(refusing.closes(), (Names{"dialog"})) << "asked on after its first window refused";
  EXPECT_TRUE(refusing.asked_again().empty());
  EXPECT_TRUE(IsRunning());
}

// Each window asked opens a new one in its place: the new window is the tool
// answering, never asked, and the call waits for it until the patience is out.
TEST_F(ToolControlE2eTest, WindowReopenedInAnswerIsNeverAsked) {
  StandInTool tool("--no-owner --reopen-on-close");
  ASSERT_TRUE(tool.started());
  const auto start = Clock::now();
  EXPECT_EQ(ExitSigtest(), 0);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, kAlmostThePatience);
  EXPECT_LT(took, kPatience + 2000ms);
  EXPECT_EQ(tool.closes(), (Names{"dialog", "main"}));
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

// ------------------------------------------------------------------ as its user would

// After OK to the main window's question, the hidden owner asks its own
// question in a box that disables it: the user answers it, and the owner is
// never asked.
TEST_F(ToolControlE2eTest, OwnersOwnQuestionIsLeftToItsUser) {
  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok ? "the owner's question answered OK" : "... answered Cancel");
    StandInTool tool("--ask-on-close --owner-asks");
    ASSERT_TRUE(tool.started());
    jint result = -1;
    std::thread call([&] { result = ExitSigtest(); });
    const HWND question = WaitForQuestion(tool, 3000ms);
    EXPECT_NE(question, nullptr) << "the tool raised no question";
    if (question != nullptr) PostMessageA(question, WM_COMMAND, IDOK, 0);
    const HWND owners = WaitForQuestion(tool, 3000ms, question);
    EXPECT_NE(owners, nullptr) << "the owner asked nothing, or its box was taken down";
    Sleep(300);  // long enough for a call that would ask the owner to have done so
    if (owners != nullptr) PostMessageA(owners, WM_COMMAND, ok ? IDOK : IDCANCEL, 0);
    call.join();

    EXPECT_EQ(result, 0);
    EXPECT_TRUE(Logs(tool, ok ? "owner question answered OK" : "owner question answered Cancel"))
        << ::testing::PrintToString(tool.log());
    EXPECT_FALSE(Has(tool.log(), "owner question torn down"));
    EXPECT_EQ(tool.closes(), (Names{"dialog", "main"}));
    EXPECT_EQ(tool.WaitForExit(ok ? 10'000 : 0), ok);
  }
}

// A main window at work is disabled, and so is not asked until its work is
// done; then the tool ends. Work that never ends keeps it open.
TEST_F(ToolControlE2eTest, WindowAtWorkIsAskedOnceItsWorkIsDone) {
  for (const WorkCase& c : kWorkCases) {
    SCOPED_TRACE(c.options);
    StandInTool tool(c.options);
    ASSERT_TRUE(tool.started());
    const auto start = Clock::now();
    EXPECT_EQ(ExitSigtest(), 0);
    const auto took = Clock::now() - start;

    const Names log = tool.log();
    const Names closes = tool.closes();
    EXPECT_EQ(std::count(closes.begin(), closes.end(), "progress"), 0);
    if (c.ends) {
      EXPECT_LT(IndexOf(log, "work done"), IndexOf(log, "close main")) << "asked at work";
      EXPECT_TRUE(tool.WaitForExit(10'000));
      EXPECT_LT(took, kAlmostThePatience);
    } else {
      EXPECT_EQ(std::count(closes.begin(), closes.end(), "main"), 0);
      EXPECT_GE(took, kAlmostThePatience);
      EXPECT_TRUE(IsRunning());
    }
  }
}

// The main window disables itself and the hidden owner asks the question in
// a modeless dialog, which leaves the owner enabled: the dialog, owned by an
// owner held back, is the user's to answer.
TEST_F(ToolControlE2eTest, QuestionFromAHeldOwnerIsLeftToItsUser) {
  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok ? "answered OK" : "answered Cancel");
    StandInTool tool("--ask-from-owner");
    ASSERT_TRUE(tool.started());
    std::thread call([&] { EXPECT_EQ(ExitSigtest(), 0); });
    const HWND question = WaitForQuestion(tool, 3000ms);
    EXPECT_NE(question, nullptr) << "the owner asked nothing";
    Sleep(300);
    EXPECT_TRUE(IsWindow(question)) << "the question was taken down";
    PostMessageA(question, WM_COMMAND, ok ? IDOK : IDCANCEL, 0);
    call.join();

    EXPECT_TRUE(Logs(tool, ok ? "owner question answered OK" : "owner question answered Cancel"))
        << ::testing::PrintToString(tool.log());
    EXPECT_FALSE(Has(tool.log(), "owner question closed"));
    EXPECT_EQ(tool.closes(), (Names{"dialog", "main"}));
    EXPECT_EQ(tool.WaitForExit(ok ? 10'000 : 0), ok);
  }
}

// The tool's window is owned by a launcher's "Editor", which owns a "Find"
// window too: neither is the tool's, and neither is asked.
TEST_F(ToolControlE2eTest, AnotherProgramsWindowsAreNeverAsked) {
  StandInTool launcher("--launcher");
  ASSERT_TRUE(launcher.started());
  const HWND editor = launcher.Window("Editor");
  ASSERT_NE(editor, nullptr);
  char handle[32];
  std::snprintf(handle, sizeof handle, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(editor)));
  StandInTool tool(std::string("--owned-by ") + handle);
  ASSERT_TRUE(tool.started());
  ASSERT_EQ(GetWindow(tool.Window("Signal Test"), GW_OWNER), editor);

  EXPECT_EQ(ExitSigtest(), 0);
  EXPECT_EQ(tool.closes(), (Names{"dialog", "main"}));
  EXPECT_TRUE(launcher.closes().empty());
  EXPECT_TRUE(IsWindow(editor));
  EXPECT_NE(launcher.Window("Find"), nullptr);
  EXPECT_TRUE(tool.WaitForExit(10'000));
}

// A palette in the tool's title on the main window is found first; once it
// and the main window have gone, the hidden owner and its other windows are
// closed too, and the program ends.
TEST_F(ToolControlE2eTest, WholeToolEndsUpToItsTopOwner) {
  StandInTool tool("--palette");
  ASSERT_TRUE(tool.started());
  EXPECT_EQ(ExitSigtest(), 0);
  EXPECT_EQ(tool.closes(), (Names{"palette", "dialog", "main", "owner"}));
  EXPECT_TRUE(tool.WaitForExit(10'000));
  EXPECT_FALSE(IsRunning());
}

// A tool that stops answering inside its close handler holds the call only
// for the patience; nothing more of it is asked, and an instance below it is
// closed meanwhile.
TEST_F(ToolControlE2eTest, HungToolIsGivenUpOnceThePatienceRunsOut) {
  StandInTool normal("");
  StandInTool tool("--hang-on-close --class HungInstance");
  ASSERT_TRUE(normal.started() && tool.started());
  const auto start = Clock::now();
  EXPECT_EQ(ExitSigtest(), 0);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, kAlmostThePatience);
  EXPECT_LT(took, kPatience + 2000ms);
  EXPECT_EQ(tool.closes(), (Names{"dialog", "main"}));
  EXPECT_TRUE(normal.WaitForExit(10'000)) << "the instance below was left open";
}

// The tool in the shapes of real applications (tests/e2e/tool_shapes.h): a
// Saving window, the owner's own question at once or later, a window that
// opens while the call runs, a retry, a Cancel, windows that hide, a moment's
// work, hundreds of helpers, second UI threads.
TEST_F(ToolControlE2eTest, ShapesOfRealTools) {
  for (const ShapeCase& c : kShapeCases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> faults = RunShape(
        c, [](const char* options) { return std::make_unique<StandInTool>(options); },
        [&] { return ExitSigtest(); });
    for (const std::string& fault : faults) ADD_FAILURE() << fault;
    ASSERT_EQ(FindWindowA(nullptr, "Signal Test"), nullptr) << "a tool window was left open";
  }
}

}  // namespace
}  // namespace sigtest::testing
