// ExitSigtest on the stand-in tool in the shapes of real applications, as
// plain data and one runner: the e2e tests of the x86 and x64 DLLs and the
// ARM64 driver (tests/arm64/), which has no C++ runtime of its own, run the
// same rows through the same code.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tool_control/tool_control.h"

namespace sigtest::testing {

struct ShapeCase {
  const char* what;
  const char* options;  // the stand-in tool's
  bool retry;           // a first call gives up with the tool's question up
  // The questions the tool asks while the call runs, answered in turn: 'O'
  // OK, 'C' Cancel, '-' left up.
  const char* answers;
  const char* closes;    // the windows asked, by role, in order
  const char* in_order;  // lines (by their start) that the log holds in this order, '|' between
  const char* never;     // lines it never holds, '|' between
  bool ends;             // the tool's program ends
  bool waits_out;        // the call waits out its patience
};

inline constexpr ShapeCase kShapeCases[] = {
    {"the main window's close handler opens a Saving window under the owner",
     "--saving-on-close 300", false, "", "dialog main owner", "close main|saving done|close owner",
     "saving torn down", true, false},
    {"the owner asks about the project as soon as the main window has gone",
     "--owner-asks-when-main-goes 0", false, "O", "dialog main",
     "close main|owner question answered OK", "owner question torn down|close owner", true, false},
    {"the owner asks 40 ms after the main window has gone, and the user cancels",
     "--owner-asks-when-main-goes 40", false, "C", "dialog main",
     "close main|owner question answered Cancel", "owner question torn down|close owner", false,
     true},
    {"the owner's box has disabled it before it is titled, and is left up",
     "--owner-asks-when-main-goes 40 --owner-disables-first", false, "-", "dialog main",
     "close main", "owner question torn down|close owner", false, true},
    {"a window opens under the owner while the call runs", "--late-window", false, "",
     "dialog main", "close main", "late torn down|close late|close owner", false, true},
    {"a retry meets the main window's question; the owner asks 50 ms after it goes",
     "--ask-on-close --owner-asks-when-main-goes 50", true, "OO", "dialog main",
     "question answered OK|owner question answered OK", "owner question torn down|close owner",
     true, false},
    {"the user cancels the question that the main window asks in its close handler",
     "--ask-in-close --results --single-instance", false, "C", "dialog main",
     "close main|question answered Cancel", "close results|close single", false, true},
    {"the Options dialog hides itself when asked", "--hide dialog", false, "", "dialog main owner",
     "close dialog|close main|close owner", "", true, false},
    {"a palette in the tool's title hides itself when asked: the tool stays",
     "--palette --hide palette", false, "", "palette dialog", "close palette|close dialog",
     "close main|close owner", false, false},
    {"the main window works a moment once its palette has gone",
     "--palette --busy-when-palette-goes 300", false, "", "palette dialog main owner",
     "close palette|work done|close main|close owner", "", true, false},
    {"a refusing tool with hundreds of hidden helper windows", "--ignore-close --helpers 300",
     false, "", "dialog", "close dialog", "close main|close helper|close owner", false, true},
    {"the Options dialog is made by a second UI thread", "--dialog-thread", false, "",
     "dialog main owner", "close dialog|close main|close owner", "", true, false},
    {"a hidden window of the main window's is made by a second thread", "--helper-thread", false,
     "", "helper dialog main owner", "close helper|close main|close owner", "", true, false},
};

namespace shapes {

inline std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    const std::size_t end = text.find(separator);
    parts.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return parts;
}

inline std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : " | ") + line;
  return text;
}

// A message box titled as the tool, of the process `process`, other than those
// in `seen`.
struct QuestionSearch {
  DWORD process;
  const std::vector<HWND>* seen;
  HWND found;
};

inline BOOL CALLBACK FindQuestion(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<QuestionSearch*>(context);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  char window_class[16] = {};
  char title[32] = {};
  GetClassNameA(window, window_class, sizeof window_class);
  GetWindowTextA(window, title, sizeof title);
  if (process != search->process || std::string_view(window_class) != "#32770" ||
      std::string_view(title) != tool_control::kToolWindowTitle || !IsWindowVisible(window)) {
    return TRUE;
  }
  for (HWND seen : *search->seen) {
    if (seen == window) return TRUE;
  }
  search->found = window;
  return FALSE;
}

inline HWND WaitForQuestion(DWORD process, const std::vector<HWND>& seen, DWORD patience_ms) {
  QuestionSearch search{process, &seen, nullptr};
  const ULONGLONG give_up = GetTickCount64() + patience_ms;
  while (search.found == nullptr && GetTickCount64() < give_up) {
    Sleep(10);
    EnumWindows(FindQuestion, reinterpret_cast<LPARAM>(&search));
  }
  return search.found;
}

// ExitSigtest on a thread of its own, timed.
template <typename Call>
class TimedCall {
 public:
  explicit TimedCall(Call& call) : call_(call), start_(GetTickCount64()) {
    thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
  }
  TimedCall(const TimedCall&) = delete;
  TimedCall& operator=(const TimedCall&) = delete;
  ~TimedCall() { Join(); }
  // How long the call took, once it has returned.
  ULONGLONG Join() {
    if (thread_ != nullptr) {
      WaitForSingleObject(thread_, INFINITE);
      CloseHandle(thread_);
      thread_ = nullptr;
    }
    return took_;
  }
  int result = -1;

 private:
  static DWORD WINAPI Run(void* context) {
    auto* self = static_cast<TimedCall*>(context);
    self->result = self->call_();
    self->took_ = GetTickCount64() - self->start_;
    return 0;
  }
  Call& call_;
  ULONGLONG start_;
  ULONGLONG took_ = 0;
  HANDLE thread_ = nullptr;
};

}  // namespace shapes

// Runs one row: `start_tool(options)` starts the stand-in tool (a StandInTool
// of either driver), `exit_sigtest()` calls the DLL. Returns what went wrong,
// one line each.
template <typename StartTool, typename ExitSigtest>
std::vector<std::string> RunShape(const ShapeCase& c, StartTool start_tool,
                                  ExitSigtest exit_sigtest) {
  using shapes::Join;
  using shapes::Split;
  constexpr ULONGLONG kPatience = tool_control::kSurvivorPatienceMilliseconds;
  constexpr ULONGLONG kCoarseClock = 100;  // what a coarse clock may take off a wait
  std::vector<std::string> faults;
  const auto fault = [&](const std::string& what) { faults.push_back(what); };
  auto tool = start_tool(c.options);
  if (!tool->started()) {
    fault("the stand-in tool did not start");
    return faults;
  }
  std::vector<HWND> seen;
  if (c.retry) {  // a first call, that meets the question and gives up
    shapes::TimedCall first(exit_sigtest);
    const HWND question = shapes::WaitForQuestion(tool->process_id(), seen, 3000);
    if (question == nullptr) fault("no question on the first call");
    seen.push_back(question);
    if (first.Join() + kCoarseClock < kPatience)
      fault("the first call did not wait out the question");
  }
  shapes::TimedCall call(exit_sigtest);
  const std::string_view answers(c.answers);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const char answer = answers[i];
    // On a retry, the first answer is to the question left up.
    const HWND question = c.retry && i == 0 && !seen.empty()
                              ? seen.front()
                              : shapes::WaitForQuestion(tool->process_id(), seen, 3000);
    if (question == nullptr) {
      fault("the tool raised no question to answer " + std::string(1, answer));
      break;
    }
    if (!(c.retry && i == 0)) seen.push_back(question);
    Sleep(300);  // long enough for a call that would ask or tear it down to have done so
    if (!IsWindow(question)) fault("a question was taken down before its user answered");
    if (answer != '-') PostMessageA(question, WM_COMMAND, answer == 'O' ? IDOK : IDCANCEL, 0);
  }
  const ULONGLONG took = call.Join();
  if (call.result != 0) fault("ExitSigtest returned " + std::to_string(call.result));

  if (tool->closes() != Split(c.closes, ' ')) fault("closes " + Join(tool->closes()));
  if (!tool->asked_again().empty()) fault("asked again: " + Join(tool->asked_again()));
  const std::vector<std::string> log = tool->log();
  std::size_t at = 0;
  for (const std::string& line : Split(c.in_order, '|')) {
    while (at < log.size() && log[at].rfind(line, 0) != 0) ++at;
    if (at == log.size()) fault("the log lacks \"" + line + "\" in its place: " + Join(log));
  }
  for (const std::string& line : Split(c.never, '|')) {
    for (const std::string& logged : log) {
      if (logged.rfind(line, 0) == 0) fault("the log holds \"" + logged + "\"");
    }
  }
  if (c.waits_out && (took + kCoarseClock < kPatience || took > kPatience + 2000)) {
    fault("took " + std::to_string(took) + " ms, not the patience");
  }
  if (!c.waits_out && took + 1000 > kPatience) fault("took " + std::to_string(took) + " ms");
  if (tool->WaitForExit(c.ends ? 10'000 : 0) != c.ends) {
    fault(c.ends ? "the tool did not end" : "the tool ended");
  }
  return faults;
}

}  // namespace sigtest::testing
