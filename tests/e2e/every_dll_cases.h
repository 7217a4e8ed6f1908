// The end-to-end cases of writeRegistry, IsRunning and ExitSigtest through
// the real DLL under Wine, each written once: the e2e tests of the x86 and
// x64 DLLs (GoogleTest, e2e_tests) register each of Cases() as a test of its
// own, and the ARM64 driver (tests/arm64/), which has no C++ runtime, runs
// the same cases through the same code. Each case is told the DLL and the
// stand-in tool, and says what went wrong, a line each, or why it was skipped.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <jni.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "registry/registry_writer.h"
#include "tests/e2e/registry_rows.h"
#include "tests/e2e/tool_answer_rows.h"
#include "tests/e2e/tool_shape_rows.h"
#include "tests/support/fake_jvm.h"
#include "tests/support/root_rows.h"
#include "tests/support/skip_codes.h"
#include "tests/support/wine_helpers.h"
#include "tool_control/tool_control.h"

namespace sigtest::testing::e2e {

using Bytes = std::vector<std::uint8_t>;

// A check that failed: where, and what it said.
struct Fault {
  const char* file;
  int line;
  std::string text;
};

// What a case found: each check that failed, and why it was skipped.
class Checks {
 public:
  // Records a fault unless `ok`; checks may be made from several threads.
  bool Check(bool ok, const char* file, int line, std::string_view condition,
             const std::string& detail = {}) {
    if (ok) return true;
    std::string text(condition);
    if (!detail.empty()) text += ": " + detail;
    AcquireSRWLockExclusive(&lock_);
    if (!trace.empty()) text += " -- " + trace;
    faults.push_back({file, line, std::move(text)});
    ReleaseSRWLockExclusive(&lock_);
    return false;
  }
  void Skip(std::string why) { skipped = std::move(why); }

  std::string trace;  // what a fault is found in, within the case
  std::vector<Fault> faults;
  std::string skipped;  // why the case was skipped; "" when it ran

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

// One case's run: the DLL and the stand-in tool it is given, and a VM of
// its own.
class Run : public Checks {
 public:
  Run(const std::string& dll_path, std::string tool_path)
      : dll(dll_path), tool(std::move(tool_path)) {}

  [[nodiscard]] bool IsRunning() { return dll.is_running(vm.env(), nullptr) == JNI_TRUE; }
  [[nodiscard]] jint ExitSigtest() { return dll.exit_sigtest(vm.env(), nullptr); }
  // The whole result register, as a host that declares `int` reads it.
  [[nodiscard]] jint Call(const std::string& root, const std::string& sub_key,
                          const std::string& name, jint kind, const std::string& data) {
    return dll.write_registry(vm.env(), nullptr, vm.NewString(root), vm.NewString(sub_key),
                              vm.NewString(name), kind, vm.NewString(data));
  }
  [[nodiscard]] bool Write(const std::string& root, const std::string& sub_key,
                           const std::string& name, jint kind, const std::string& data) {
    return Call(root, sub_key, name, kind, data) == 1;
  }

  LoadedLibrary dll;
  std::string tool;  // the stand-in tool's path
  FakeJvm vm;
};

// The checks of a case, whose Checks (or Run) is named `run`. E2E_REQUIRE ends the case.
#define E2E_EXPECT(condition) run.Check((condition), __FILE__, __LINE__, #condition)
#define E2E_EXPECT_MSG(condition, detail) \
  run.Check((condition), __FILE__, __LINE__, #condition, (detail))
#define E2E_REQUIRE(condition) \
  if (!E2E_EXPECT(condition)) return
#define E2E_REQUIRE_MSG(condition, detail) \
  if (!E2E_EXPECT_MSG(condition, detail)) return

inline std::string Join(const Lines& lines) {
  std::string text = "[";
  for (const std::string& line : lines) text += (text.size() > 1 ? " | " : "") + line;
  return text + "]";
}

inline bool Has(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

inline long Count(const Lines& lines, const std::string& line) {
  return static_cast<long>(std::count(lines.begin(), lines.end(), line));
}

inline Lines Sorted(Lines lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

inline Lines Split(std::string_view text, char separator) {
  Lines parts;
  while (!text.empty()) {
    const std::size_t end = text.find(separator);
    parts.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return parts;
}

// Where the line starting with `prefix` stands in the log, or the log's
// length when none does.
inline std::size_t IndexOf(const Lines& log, const std::string& prefix) {
  std::size_t at = 0;
  while (at < log.size() && log[at].rfind(prefix, 0) != 0) ++at;
  return at;
}

// A row's name from the stand-in tool's options: "--busy 1000" is busy_1000.
inline std::string RowName(std::string_view options) {
  std::string name;
  for (const char c : options) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (word) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

// The call's patience, and that less what a coarse clock may take off it.
constexpr ULONGLONG kPatience = tool_control::kSurvivorPatienceMilliseconds;
constexpr ULONGLONG kAlmostThePatience = kPatience - 100;

inline ULONGLONG Since(ULONGLONG start) { return GetTickCount64() - start; }

// Whether the tool logs `line` within `patience_ms`: the tool answers for
// itself, and may log what it did after the call has seen it done.
inline bool Logs(const StandInTool& tool, const std::string& line, ULONGLONG patience_ms = 2000) {
  const ULONGLONG give_up = GetTickCount64() + patience_ms;
  while (!Has(tool.log(), line)) {
    if (GetTickCount64() >= give_up) return false;
    Sleep(10);
  }
  return true;
}

// Skips the case, with its reason, when the test key could not be made:
// this run lacks the rights to write there.
inline bool SkippedUnlessMade(Run& run, const TestKey& key) {
  if (key.made()) return false;
  run.Skip(SkipMark(kSkipNeedsElevation) + "cannot create the test key " + key.path() +
           ": writing under " + ElevatedRootNames() + " needs an elevated prompt");
  return true;
}

// ================================================================ the registry

static_assert(std::size(kRoots) == registry::kRootNames.size(),
              "a root of the library is untested");

// Every value of kWrites under one root, read back; one root a case, so that
// a run without the rights for the roots that need elevation skips those and
// still checks the others.
inline void ValuesRoundTrip(Run& run, std::size_t row) {
  const Root& root = kRoots[row];
  const TestKey key(root.key, root.sub_key, root.view);
  if (SkippedUnlessMade(run, key)) return;
  for (const WriteCase& write : kWrites) {
    run.trace =
        std::string(root.name) + " kind " + std::to_string(write.kind) + " \"" + write.data + "\"";
    E2E_REQUIRE(run.Write(root.name, root.sub_key, "Value", write.kind, write.data));
    const RegistryValue value = ReadValue(root.key, root.sub_key, "Value", root.view);
    E2E_REQUIRE(value.status == ERROR_SUCCESS);
    E2E_EXPECT(value.type == write.type);
    E2E_EXPECT(value.bytes == Bytes(write.bytes.begin(), write.bytes.end()));
  }
}

inline void EmptyNameWritesTheDefaultValue(Run& run, std::size_t) {
  const TestKey key(HKEY_CURRENT_USER, kRefusalKey);
  E2E_REQUIRE(run.Write("HKEY_CURRENT_USER", key.path(), "", 2, "default"));
  char text[32] = {};
  LONG size = sizeof text;
  E2E_REQUIRE(RegQueryValueA(HKEY_CURRENT_USER, key.path().c_str(), text, &size) == ERROR_SUCCESS);
  E2E_EXPECT_MSG(std::string_view(text) == "default", text);
}

// Refused calls (kRefusedWrites) write nothing, create nothing and show no box.
inline void NothingIsWrittenOrCreatedWhenTheCallFails(Run& run, std::size_t) {
  const TestKey key(HKEY_CURRENT_USER, kRefusalKey);
  ErrorBoxWatcher boxes;
  for (const RefusedWrite& c : kRefusedWrites) {
    run.trace = std::string(c.root) + " " + c.sub_key + " kind " + std::to_string(c.kind) + " \"" +
                c.data + "\"";
    E2E_EXPECT(!run.Write(c.root, c.sub_key, "Unwritten", c.kind, c.data));
    if (!E2E_EXPECT_MSG(
            ReadValue(c.lands_in, c.sub_key, "Unwritten").status == ERROR_FILE_NOT_FOUND,
            "the value was written")) {
      RegDeleteKeyValueA(c.lands_in, c.sub_key, "Unwritten");  // for the next run
    }
  }
  run.trace.clear();
  E2E_EXPECT(!KeyExists(HKEY_CURRENT_USER, kMissingKey));
  Sleep(200);  // a box would have shown by now
  E2E_EXPECT_MSG(boxes.texts().empty(), Join(boxes.texts()));
}

// A write that the system refuses shows the system's text in one "Error" box.
inline void RefusedWriteShowsTheSystemTextInAnErrorBox(Run& run, std::size_t) {
  const TestKey key(HKEY_CURRENT_USER, kRefusalKey);
  const std::string too_long_name(kTooLongNameLength, 'n');
  // The test's own call finds out which status Wine refuses the write with.
  HKEY raw = nullptr;
  E2E_REQUIRE(RegOpenKeyExA(HKEY_CURRENT_USER, key.path().c_str(), 0, KEY_SET_VALUE, &raw) ==
              ERROR_SUCCESS);
  const BYTE one[4] = {1, 0, 0, 0};
  const LONG status = RegSetValueExA(raw, too_long_name.c_str(), 0, REG_DWORD, one, 4);
  RegCloseKey(raw);
  E2E_REQUIRE(status != ERROR_SUCCESS);
  std::string expected = SystemText(static_cast<DWORD>(status));
  E2E_REQUIRE(!expected.empty());

  Lines shown;
  {
    ErrorBoxWatcher boxes;
    E2E_EXPECT(!run.Write("HKEY_CURRENT_USER", key.path(), too_long_name, 1, "1"));
    shown = boxes.texts();
  }
  E2E_REQUIRE_MSG(shown.size() == 1, "one box, dismissed before the call returned: " + Join(shown));
  // The box's static control drops the trailing line break.
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) {
    expected.pop_back();
  }
  E2E_EXPECT_MSG(shown[0].rfind(expected, 0) == 0,
                 "status " + std::to_string(status) + ": " + shown[0] + " / " + expected);
}

inline void NullArgumentsAreRefusedWithoutTouchingTheVmOrRegistry(Run& run, std::size_t) {
  const TestKey key(HKEY_CURRENT_USER, kRefusalKey);
  for (int position = 0; position < 4; ++position) {
    run.trace = "null argument " + std::to_string(position);
    jstring args[4] = {run.vm.NewString("HKEY_CURRENT_USER"), run.vm.NewString(key.path()),
                       run.vm.NewString("Value"), run.vm.NewString("1")};
    args[position] = nullptr;
    E2E_EXPECT(
        run.dll.write_registry(run.vm.env(), nullptr, args[0], args[1], args[2], 2, args[3]) == 0);
  }
  run.trace.clear();
  E2E_EXPECT(run.vm.fetches() == 0);
  E2E_EXPECT(ReadValue(HKEY_CURRENT_USER, key.path(), "Value").status == ERROR_FILE_NOT_FOUND);
}

inline void ModifiedUtf8BytesAreReadInTheSystemCodePage(Run& run, std::size_t) {
  const TestKey key(HKEY_CURRENT_USER, kRefusalKey);
  // U+00E9, then U+0000 in its two-byte form.
  const std::string text = "caf\xC3\xA9 \xC0\x80!";
  E2E_REQUIRE(run.Write("HKEY_CURRENT_USER", key.path(), text, 2, text));

  const RegistryValue narrow = ReadValue(HKEY_CURRENT_USER, key.path(), text);
  E2E_REQUIRE(narrow.status == ERROR_SUCCESS);
  Bytes expected(text.begin(), text.end());
  expected.push_back(0);
  E2E_EXPECT(narrow.bytes == expected);

  // Stored as the ANSI code page reads those bytes, not as UTF-8.
  wchar_t wide_name[64] = {};
  E2E_REQUIRE(MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide_name, 64) > 0);
  wchar_t stored[64] = {};
  DWORD size = sizeof stored;
  HKEY raw = nullptr;
  E2E_REQUIRE(RegOpenKeyExA(HKEY_CURRENT_USER, key.path().c_str(), 0, KEY_QUERY_VALUE, &raw) ==
              ERROR_SUCCESS);
  E2E_EXPECT(RegQueryValueExW(raw, wide_name, nullptr, nullptr, reinterpret_cast<BYTE*>(stored),
                              &size) == ERROR_SUCCESS);
  RegCloseKey(raw);
  E2E_EXPECT(std::wstring_view(stored) == std::wstring_view(wide_name));
}

// On 64-bit Windows HKLM\Software and HKCR\CLSID have a 32-bit view of
// their own, where a 32-bit tool reads; every DLL writes there.
// HKCU\Software is one key for both. (No HKCU\Software\Wow6432Node is made
// here: once it exists, Wine redirects HKCU too, as Windows does not.)
inline void BothDllsWriteTheThirtyTwoBitView(Run& run, std::size_t) {
  const Root views[] = {
      {.name = "HKEY_LOCAL_MACHINE",
       .key = HKEY_LOCAL_MACHINE,
       .sub_key = "Software\\SigTestViews",
       .view = KEY_WOW64_32KEY},
      {.name = "HKEY_CLASSES_ROOT",
       .key = HKEY_CLASSES_ROOT,
       .sub_key = "CLSID\\{5E7A11D0-51C7-4E57-9A1E-0D1F2C3B4A59}",
       .view = KEY_WOW64_32KEY},
      {.name = "HKEY_CURRENT_USER",
       .key = HKEY_CURRENT_USER,
       .sub_key = "Software\\SigTestViews",
       .view = 0},  // one key in both views
  };
  for (const Root& view : views) {
    run.trace = std::string(view.name) + "\\" + view.sub_key;
    const bool shared = view.view == 0;
    const TestKey native(view.key, view.sub_key, KEY_WOW64_64KEY);
    if (SkippedUnlessMade(run, native)) return;
    std::optional<TestKey> wow64;
    if (!shared) wow64.emplace(view.key, view.sub_key, KEY_WOW64_32KEY);

    E2E_REQUIRE(run.Write(view.name, view.sub_key, "View", 2, "written"));
    const RegistryValue in32 = ReadValue(view.key, view.sub_key, "View", KEY_WOW64_32KEY);
    const RegistryValue in64 = ReadValue(view.key, view.sub_key, "View", KEY_WOW64_64KEY);
    E2E_REQUIRE(in32.status == ERROR_SUCCESS);
    E2E_EXPECT((in32.bytes == Bytes{'w', 'r', 'i', 't', 't', 'e', 'n', 0}));
    if (shared) {
      E2E_EXPECT_MSG(in64.status == ERROR_SUCCESS, "a shared key is the same in both views");
      E2E_EXPECT(in64.bytes == in32.bytes);
    } else {
      E2E_EXPECT_MSG(in64.status == ERROR_FILE_NOT_FOUND, "written to the 64-bit view");
    }
  }
}

inline void KeyOnlyInTheSixtyFourBitViewIsNotFound(Run& run, std::size_t) {
  const TestKey native(HKEY_LOCAL_MACHINE, "Software\\SigTestViews", KEY_WOW64_64KEY);
  if (SkippedUnlessMade(run, native)) return;
  E2E_EXPECT(!run.Write("HKEY_LOCAL_MACHINE", native.path(), "View", 2, "x"));
  E2E_EXPECT(ReadValue(HKEY_LOCAL_MACHINE, native.path(), "View", KEY_WOW64_64KEY).status ==
             ERROR_FILE_NOT_FOUND);
  E2E_EXPECT_MSG(ReadValue(HKEY_LOCAL_MACHINE, native.path(), "", KEY_WOW64_32KEY).status ==
                     ERROR_FILE_NOT_FOUND,
                 "a key was made in the 32-bit view");
}

// ================================================================ the tool

inline void NoToolMeansNotRunningAndAnImmediateReturn(Run& run, std::size_t) {
  E2E_EXPECT(!run.IsRunning());
  const ULONGLONG start = GetTickCount64();
  E2E_EXPECT(run.ExitSigtest() == 0);
  E2E_EXPECT_MSG(Since(start) < 1000, std::to_string(Since(start)) + " ms");
  E2E_EXPECT_MSG(run.vm.fetches() == 0, "IsRunning and ExitSigtest fetched a text from the VM");
}

inline void TitleOfAnyClassAndProgramCounts(Run& run, std::size_t) {
  {
    StandInTool tool(run.tool, "--class SomeOtherClass");
    E2E_REQUIRE_MSG(tool.started(), tool.failure());
    E2E_EXPECT(run.IsRunning());
  }
  // A window of this very process, of a system class, with no owner.
  const HWND own = CreateWindowExA(0, "STATIC", tool_control::kToolWindowTitle, WS_OVERLAPPED, 0, 0,
                                   10, 10, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  E2E_REQUIRE(own != nullptr);
  E2E_EXPECT(run.IsRunning());
  E2E_EXPECT(run.ExitSigtest() == 0);
  E2E_EXPECT(!IsWindow(own));
  E2E_EXPECT(!run.IsRunning());
  if (IsWindow(own)) DestroyWindow(own);
}

// Windows compares window titles without regard to case.
inline void TitleMatchIgnoresCaseAsTheWindowSearchDoes(Run& run, std::size_t) {
  StandInTool tool(run.tool, "--title \"SIGNAL test\"");
  E2E_REQUIRE_MSG(tool.started(), tool.failure());
  E2E_EXPECT(run.IsRunning());
  E2E_EXPECT(run.ExitSigtest() == 0);
  E2E_EXPECT(!run.IsRunning());
  E2E_EXPECT(tool.WaitForExit(10'000));
}

inline void ChildWindowsAndOtherTitlesAreNotTheTool(Run& run, std::size_t) {
  for (const char* options : {"--child", "--title \"Signal Test 2\"", "--title \"My Signal Test\"",
                              "--title \"Signal  Test\""}) {
    run.trace = options;
    StandInTool tool(run.tool, options);
    E2E_REQUIRE_MSG(tool.started(), tool.failure());
    E2E_EXPECT(!run.IsRunning());
    E2E_EXPECT(run.ExitSigtest() == 0);
    E2E_EXPECT_MSG(tool.closes().empty(), Join(tool.closes()));
  }
}

inline void OwnedWindowsAreAskedBeforeTheirOwnerAndTheToolEnds(Run& run, std::size_t) {
  StandInTool tool(run.tool, "");
  E2E_REQUIRE_MSG(tool.started(), tool.failure());
  E2E_EXPECT(run.IsRunning());
  E2E_EXPECT(run.ExitSigtest() == 0);
  E2E_EXPECT(!run.IsRunning());
  const Lines closes = tool.closes();
  E2E_REQUIRE_MSG(closes.size() == 3 && closes.back() == "owner", Join(closes));
  E2E_EXPECT_MSG((Sorted(closes) == Lines{"dialog", "main", "owner"}), Join(closes));
  E2E_EXPECT(tool.WaitForExit(10'000));
}

inline void WindowsOfAnotherOwnerAreLeftOpen(Run& run, std::size_t) {
  StandInTool tool(run.tool, "--stranger");
  E2E_REQUIRE_MSG(tool.started(), tool.failure());
  E2E_EXPECT(run.ExitSigtest() == 0);
  const Lines closes = tool.closes();
  E2E_EXPECT_MSG(Count(closes, "stranger") == 0 && Count(closes, "other owner") == 0, Join(closes));
  E2E_EXPECT(tool.Window("Stranger") != nullptr);
  E2E_EXPECT(tool.Window("Options") == nullptr);
}

inline void TwoInstancesAreBothClosed(Run& run, std::size_t) {
  StandInTool first(run.tool, "");
  StandInTool second(run.tool, "--class SecondInstance");
  E2E_REQUIRE_MSG(first.started(), first.failure());
  E2E_REQUIRE_MSG(second.started(), second.failure());
  E2E_EXPECT(run.ExitSigtest() == 0);
  E2E_EXPECT(!run.IsRunning());
  E2E_EXPECT_MSG(first.closes().size() == 3, Join(first.closes()));
  E2E_EXPECT_MSG(second.closes().size() == 3, Join(second.closes()));
  E2E_EXPECT(first.WaitForExit(10'000));
  E2E_EXPECT(second.WaitForExit(10'000));
}

inline void UnownedToolWindowClosesItsOwnWindowsThenItself(Run& run, std::size_t) {
  StandInTool tool(run.tool, "--no-owner");
  E2E_REQUIRE_MSG(tool.started(), tool.failure());
  E2E_EXPECT(run.ExitSigtest() == 0);
  E2E_EXPECT(!run.IsRunning());
  E2E_EXPECT_MSG((tool.closes() == Lines{"dialog", "main"}), Join(tool.closes()));
  E2E_EXPECT(tool.WaitForExit(10'000));
}

// The call ends a look early rather than a look late when the deadline
// falls inside its next look. A look takes a few hundred milliseconds at most
// on a busy machine: hundreds of windows, or a few under emulation.
constexpr ULONGLONG kLongLook = 400;

// A call that waits out its patience: that long, less one long last look,
// and not much more.
inline bool WaitedOutThePatience(ULONGLONG took) {
  return took + kLongLook >= kAlmostThePatience && took < kPatience + 2000;
}

// Once the tool has started: ExitSigtest, which must wait out its patience.
inline void ExitSigtestWaitsOutThePatience(Run& run) {
  const ULONGLONG start = GetTickCount64();
  E2E_EXPECT(run.ExitSigtest() == 0);
  const ULONGLONG took = Since(start);
  E2E_EXPECT_MSG(WaitedOutThePatience(took), std::to_string(took) + " ms");
}

// The first window asked refuses: that is the tool's answer, and nothing
// more of it is asked; the call waits out the patience for it.
inline void RefusingToolIsGivenUpAfterThePatienceAskedNothingMore(Run& run, std::size_t) {
  StandInTool tool(run.tool, "--ignore-close");
  E2E_REQUIRE_MSG(tool.started(), tool.failure());
  ExitSigtestWaitsOutThePatience(run);
  E2E_EXPECT(run.IsRunning());
  E2E_EXPECT_MSG((tool.closes() == Lines{"dialog"}), Join(tool.closes()));
}

// Many programs answer WM_CLOSE by asking "Save changes?" (kQuestionCases).
// The answer is the user's: OK ends the tool (its owner is asked once,
// after the answer), Cancel keeps it (its owner is never asked, which would
// destroy all it owns), and the box itself is never asked.
inline void QuestionInTheToolsOwnTitleIsTheUsersToAnswer(Run& run, std::size_t row) {
  const QuestionCase& c = kQuestionCases[row];
  const bool hidden_owner = std::string_view(c.options).find("--no-owner") == std::string::npos;
  StandInTool tool(run.tool, c.options);
  E2E_REQUIRE_MSG(tool.started(), tool.failure());
  const ULONGLONG start = GetTickCount64();
  jint result = -1;
  Thread call([&] { result = run.ExitSigtest(); });
  const HWND question = WaitForQuestion(tool, 3000);
  E2E_EXPECT_MSG(question != nullptr, "the tool raised no question");
  if (question != nullptr) PostMessageA(question, WM_COMMAND, c.ok ? IDOK : IDCANCEL, 0);
  call.Join();
  const ULONGLONG took = Since(start);

  E2E_EXPECT(result == 0);
  const Lines log = tool.log();
  E2E_EXPECT_MSG(Has(log, c.ok ? "question answered OK" : "question answered Cancel"), Join(log));
  E2E_EXPECT(!Has(log, "question torn down"));
  E2E_EXPECT_MSG(tool.asked_again().empty(), Join(tool.asked_again()));
  Lines expected{"dialog", "main"};
  if (c.ok && hidden_owner) expected.emplace_back("owner");
  E2E_EXPECT_MSG(tool.closes() == expected, Join(log));
  if (c.ok) {
    E2E_EXPECT_MSG(
        !log.empty() &&
            log.back().rfind(hidden_owner ? "close owner" : "question answered OK", 0) == 0,
        "the owner was asked before the answer: " + Join(log));
    E2E_EXPECT_MSG(took + 1000 < kPatience,
                   "the call ran on after the tool had closed: " + std::to_string(took) + " ms");
    E2E_EXPECT(tool.WaitForExit(10'000));
    E2E_EXPECT(!run.IsRunning());
  } else {
    E2E_EXPECT_MSG(WaitedOutThePatience(took), std::to_string(took) + " ms");
    E2E_EXPECT(run.IsRunning());
  }
}

// A question left open outlives the call that raised it. A retry, and two
// calls at once, find the window that asked it waiting on its user: they ask
// nothing and leave the same box up. Answered OK during one more call, the
// tool ends.
inline void OpenQuestionIsLeftAloneByRetriesAndConcurrentCalls(Run& run, std::size_t) {
  StandInTool tool(run.tool, "--ask-on-close");
  E2E_REQUIRE_MSG(tool.started(), tool.failure());
  const auto gives_up = [&] {
    const ULONGLONG start = GetTickCount64();
    E2E_EXPECT(run.ExitSigtest() == 0);
    const ULONGLONG took = Since(start);
    E2E_EXPECT_MSG(WaitedOutThePatience(took), std::to_string(took) + " ms");
  };
  HWND question = nullptr;
  {
    Thread first(gives_up);
    question = WaitForQuestion(tool, 3000);
  }
  E2E_REQUIRE_MSG(question != nullptr, "the tool raised no question");

  gives_up();  // the retry
  {
    Thread one(gives_up);
    Thread other(gives_up);
  }
  E2E_EXPECT_MSG(IsWindow(question), "the question was taken down");
  E2E_EXPECT_MSG((tool.closes() == Lines{"dialog", "main"}), Join(tool.closes()));
  for (const std::string& line : tool.log()) E2E_EXPECT_MSG(line.rfind("question", 0) != 0, line);

  const ULONGLONG start = GetTickCount64();
  {
    Thread last([&] { E2E_EXPECT(run.ExitSigtest() == 0); });
    Sleep(300);
    PostMessageA(question, WM_COMMAND, IDOK, 0);
  }
  E2E_EXPECT_MSG(Since(start) + 1000 < kPatience, std::to_string(Since(start)) + " ms");
  const Lines log = tool.log();
  E2E_EXPECT_MSG(!log.empty() && log.back().rfind("close owner", 0) == 0,
                 "the owner was not asked last: " + Join(log));
  E2E_EXPECT_MSG((tool.closes() == Lines{"dialog", "main", "owner"}), Join(tool.closes()));
  E2E_EXPECT(Has(log, "question answered OK"));
  E2E_EXPECT(tool.WaitForExit(10'000));
}

// A box with no owner, raised in answer to the request, is the tool asking:
// it is never asked (WM_CLOSE would cancel it), and the call waits for its
// user for as long as its patience lasts.
inline void UnownedQuestionRaisedInAnswerIsNeverAsked(Run& run, std::size_t) {
  StandInTool tool(run.tool, "--ask-on-close --unowned-question");
  E2E_REQUIRE_MSG(tool.started(), tool.failure());
  ExitSigtestWaitsOutThePatience(run);
  for (const std::string& line : tool.log()) E2E_EXPECT_MSG(line.rfind("question", 0) != 0, line);
  E2E_EXPECT_MSG((tool.closes() == Lines{"dialog", "main"}), Join(tool.closes()));
  E2E_EXPECT(run.IsRunning());
}

// The tool's one window is a modal dialog of class #32770 titled "Signal
// Test", as a dialog-based program has: asked once, it ends at once.
inline void DialogBasedToolIsClosedAtOnce(Run& run, std::size_t) {
  StandInTool tool(run.tool, "--dialog");
  E2E_REQUIRE_MSG(tool.started(), tool.failure());
  char window_class[16] = {};
  GetClassNameA(tool.Window(tool_control::kToolWindowTitle), window_class, sizeof window_class);
  E2E_REQUIRE_MSG(std::string_view(window_class) == "#32770", window_class);
  const ULONGLONG start = GetTickCount64();
  E2E_EXPECT(run.ExitSigtest() == 0);
  E2E_EXPECT_MSG(Since(start) < 1000, std::to_string(Since(start)) + " ms");
  E2E_EXPECT_MSG((tool.closes() == Lines{"main"}), Join(tool.closes()));
  E2E_EXPECT(tool.WaitForExit(10'000));
  E2E_EXPECT(!run.IsRunning());
}

// A refusing owner with a closing main window and a refusing second titled
// window below it: nobody is asked again, and the owner, held back over the
// viewer, not at all.
inline void EachWindowIsAskedOnceHoweverManyPasses(Run& run, std::size_t) {
  StandInTool tool(run.tool, "--viewer --refuse owner --refuse viewer");
  E2E_REQUIRE_MSG(tool.started(), tool.failure());
  E2E_EXPECT(run.ExitSigtest() == 0);
  E2E_EXPECT_MSG(tool.asked_again().empty(), Join(tool.asked_again()));
  E2E_EXPECT_MSG((Sorted(tool.closes()) == Lines{"dialog", "main", "viewer"}),
                 "the owner asked over the viewer: " + Join(tool.closes()));
  E2E_EXPECT(run.IsRunning());
}

inline void RefusingInstanceOnTopDoesNotHideTheOneBelow(Run& run, std::size_t) {
  StandInTool normal(run.tool, "");
  StandInTool refusing(run.tool, "--ignore-close --class RefusingInstance");
  E2E_REQUIRE_MSG(normal.started(), normal.failure());
  E2E_REQUIRE_MSG(refusing.started(), refusing.failure());
  DWORD topmost_process = 0;
  GetWindowThreadProcessId(FindWindowA(nullptr, tool_control::kToolWindowTitle), &topmost_process);
  E2E_REQUIRE_MSG(topmost_process == refusing.process_id(), "the refusing instance is not on top");

  E2E_EXPECT(run.ExitSigtest() == 0);
  E2E_EXPECT_MSG(normal.WaitForExit(10'000), "the instance below was left open");
  E2E_EXPECT_MSG(normal.closes().size() == 3, Join(normal.closes()));
  E2E_EXPECT_MSG((refusing.closes() == Lines{"dialog"}),
                 "asked on after its first window refused: " + Join(refusing.closes()));
  E2E_EXPECT_MSG(refusing.asked_again().empty(), Join(refusing.asked_again()));
  E2E_EXPECT(run.IsRunning());
}

// Each window asked opens a new one in its place: the new window is the tool
// answering, never asked, and the call waits for it until the patience is out.
inline void WindowReopenedInAnswerIsNeverAsked(Run& run, std::size_t) {
  StandInTool tool(run.tool, "--no-owner --reopen-on-close");
  E2E_REQUIRE_MSG(tool.started(), tool.failure());
  const ULONGLONG start = GetTickCount64();
  E2E_EXPECT(run.ExitSigtest() == 0);
  const ULONGLONG took = Since(start);
  E2E_EXPECT_MSG(WaitedOutThePatience(took), std::to_string(took) + " ms");
  E2E_EXPECT_MSG((tool.closes() == Lines{"dialog", "main"}), Join(tool.closes()));
  E2E_EXPECT(run.IsRunning());
}

inline void SlowCloserIsWaitedFor(Run& run, std::size_t) {
  StandInTool tool(run.tool, "--close-delay 300");
  E2E_REQUIRE_MSG(tool.started(), tool.failure());
  E2E_EXPECT(run.ExitSigtest() == 0);
  E2E_EXPECT(!run.IsRunning());
  const Lines closes = tool.closes();
  E2E_EXPECT_MSG(closes.size() == 3 && closes.back() == "owner",
                 "the owner was not asked after the slow windows: " + Join(closes));
  E2E_EXPECT_MSG(tool.asked_again().empty(), Join(tool.asked_again()));
  E2E_EXPECT(tool.WaitForExit(10'000));
}

// After OK to the main window's question, the hidden owner asks its own
// question in a box that disables it: the user answers it, and the owner is
// never asked.
inline void OwnersOwnQuestionIsLeftToItsUser(Run& run, std::size_t) {
  for (const bool ok : {true, false}) {
    run.trace = ok ? "the owner's question answered OK" : "the owner's question answered Cancel";
    StandInTool tool(run.tool, "--ask-on-close --owner-asks");
    E2E_REQUIRE_MSG(tool.started(), tool.failure());
    jint result = -1;
    {
      Thread call([&] { result = run.ExitSigtest(); });
      const HWND question = WaitForQuestion(tool, 3000);
      E2E_EXPECT_MSG(question != nullptr, "the tool raised no question");
      if (question != nullptr) PostMessageA(question, WM_COMMAND, IDOK, 0);
      const HWND owners = WaitForQuestion(tool, 3000, question);
      E2E_EXPECT_MSG(owners != nullptr, "the owner asked nothing, or its box was taken down");
      Sleep(300);  // long enough for a call that would ask the owner to have done so
      if (owners != nullptr) PostMessageA(owners, WM_COMMAND, ok ? IDOK : IDCANCEL, 0);
    }
    E2E_EXPECT(result == 0);
    E2E_EXPECT_MSG(Logs(tool, ok ? "owner question answered OK" : "owner question answered Cancel"),
                   Join(tool.log()));
    E2E_EXPECT(!Has(tool.log(), "owner question torn down"));
    E2E_EXPECT_MSG((tool.closes() == Lines{"dialog", "main"}), Join(tool.closes()));
    E2E_EXPECT(tool.WaitForExit(ok ? 10'000 : 0) == ok);
  }
}

// A main window at work (kWorkCases) is disabled, and so is not asked until
// its work is done; then the tool ends. Work that never ends keeps it open.
inline void WindowAtWorkIsAskedOnceItsWorkIsDone(Run& run, std::size_t row) {
  const WorkCase& c = kWorkCases[row];
  StandInTool tool(run.tool, c.options);
  E2E_REQUIRE_MSG(tool.started(), tool.failure());
  const ULONGLONG start = GetTickCount64();
  E2E_EXPECT(run.ExitSigtest() == 0);
  const ULONGLONG took = Since(start);

  const Lines log = tool.log();
  const Lines closes = tool.closes();
  E2E_EXPECT_MSG(Count(closes, "progress") == 0, Join(closes));
  if (c.ends) {
    E2E_EXPECT_MSG(IndexOf(log, "work done") < IndexOf(log, "close main"),
                   "asked at work: " + Join(log));
    E2E_EXPECT(tool.WaitForExit(10'000));
    E2E_EXPECT_MSG(took < kAlmostThePatience, std::to_string(took) + " ms");
  } else {
    E2E_EXPECT_MSG(Count(closes, "main") == 0, Join(closes));
    E2E_EXPECT_MSG(WaitedOutThePatience(took), std::to_string(took) + " ms");
    E2E_EXPECT(run.IsRunning());
  }
}

// The main window disables itself and the hidden owner asks the question in
// a modeless dialog, which leaves the owner enabled: the dialog, owned by an
// owner held back, is the user's to answer.
inline void QuestionFromAHeldOwnerIsLeftToItsUser(Run& run, std::size_t) {
  for (const bool ok : {true, false}) {
    run.trace = ok ? "answered OK" : "answered Cancel";
    StandInTool tool(run.tool, "--ask-from-owner");
    E2E_REQUIRE_MSG(tool.started(), tool.failure());
    {
      Thread call([&] { E2E_EXPECT(run.ExitSigtest() == 0); });
      const HWND question = WaitForQuestion(tool, 3000);
      E2E_EXPECT_MSG(question != nullptr, "the owner asked nothing");
      Sleep(300);
      E2E_EXPECT_MSG(IsWindow(question), "the question was taken down");
      PostMessageA(question, WM_COMMAND, ok ? IDOK : IDCANCEL, 0);
    }
    E2E_EXPECT_MSG(Logs(tool, ok ? "owner question answered OK" : "owner question answered Cancel"),
                   Join(tool.log()));
    E2E_EXPECT(!Has(tool.log(), "owner question closed"));
    E2E_EXPECT_MSG((tool.closes() == Lines{"dialog", "main"}), Join(tool.closes()));
    E2E_EXPECT(tool.WaitForExit(ok ? 10'000 : 0) == ok);
  }
}

// The tool's window is owned by a launcher's "Editor", which owns a "Find"
// window too: neither is the tool's, and neither is asked.
inline void AnotherProgramsWindowsAreNeverAsked(Run& run, std::size_t) {
  StandInTool launcher(run.tool, "--launcher");
  E2E_REQUIRE_MSG(launcher.started(), launcher.failure());
  const HWND editor = launcher.Window("Editor");
  E2E_REQUIRE(editor != nullptr);
  char handle[32];
  std::snprintf(handle, sizeof handle, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(editor)));
  StandInTool tool(run.tool, std::string("--owned-by ") + handle);
  E2E_REQUIRE_MSG(tool.started(), tool.failure());
  E2E_REQUIRE(GetWindow(tool.Window(tool_control::kToolWindowTitle), GW_OWNER) == editor);

  E2E_EXPECT(run.ExitSigtest() == 0);
  E2E_EXPECT_MSG((tool.closes() == Lines{"dialog", "main"}), Join(tool.closes()));
  E2E_EXPECT_MSG(launcher.closes().empty(), Join(launcher.closes()));
  E2E_EXPECT(IsWindow(editor));
  E2E_EXPECT(launcher.Window("Find") != nullptr);
  E2E_EXPECT(tool.WaitForExit(10'000));
}

// A palette in the tool's title on the main window is found first; once it
// and the main window have gone, the hidden owner and its other windows are
// closed too, and the program ends.
inline void WholeToolEndsUpToItsTopOwner(Run& run, std::size_t) {
  StandInTool tool(run.tool, "--palette");
  E2E_REQUIRE_MSG(tool.started(), tool.failure());
  E2E_EXPECT(run.ExitSigtest() == 0);
  E2E_EXPECT_MSG((tool.closes() == Lines{"palette", "dialog", "main", "owner"}),
                 Join(tool.closes()));
  E2E_EXPECT(tool.WaitForExit(10'000));
  E2E_EXPECT(!run.IsRunning());
}

// A tool that stops answering inside its close handler holds the call only
// for the patience; nothing more of it is asked, and an instance below it is
// closed meanwhile.
inline void HungToolIsGivenUpOnceThePatienceRunsOut(Run& run, std::size_t) {
  StandInTool normal(run.tool, "");
  StandInTool tool(run.tool, "--hang-on-close --class HungInstance");
  E2E_REQUIRE_MSG(normal.started(), normal.failure());
  E2E_REQUIRE_MSG(tool.started(), tool.failure());
  const ULONGLONG start = GetTickCount64();
  E2E_EXPECT(run.ExitSigtest() == 0);
  const ULONGLONG took = Since(start);
  E2E_EXPECT_MSG(WaitedOutThePatience(took), std::to_string(took) + " ms");
  E2E_EXPECT_MSG((tool.closes() == Lines{"dialog", "main"}), Join(tool.closes()));
  E2E_EXPECT_MSG(normal.WaitForExit(10'000), "the instance below was left open");
}

// The engine's question: a shown message box in the tool's title, owned by
// the tool's window `main`, of a process other than the tool's.
struct EngineQuestionSearch {
  HWND main;
  DWORD tool_process;
  HWND found;
};

inline BOOL CALLBACK FindEngineQuestion(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<EngineQuestionSearch*>(context);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == search->tool_process || GetWindow(window, GW_OWNER) != search->main ||
      !IsMessageBox(window, tool_control::kToolWindowTitle) || !IsWindowVisible(window)) {
    return TRUE;
  }
  search->found = window;
  return FALSE;
}

inline HWND WaitForEngineQuestion(const StandInTool& tool, HWND main, DWORD patience_ms) {
  EngineQuestionSearch search{main, tool.process_id(), nullptr};
  const ULONGLONG give_up = GetTickCount64() + patience_ms;
  while (search.found == nullptr && GetTickCount64() < give_up) {
    Sleep(10);
    EnumWindows(FindEngineQuestion, reinterpret_cast<LPARAM>(&search));
  }
  return search.found;
}

// Asked to close, the main window has its engine, a process of its own, ask
// "Save the measurement data?" in a box captioned as the tool and owned by
// the main window: a modal box, which disables the main window, or a
// modeless one, which leaves it enabled. The box is the tool's question, not
// a second tool: it is never asked (WM_CLOSE would cancel it), and the owner
// waits while it is up. OK saves, and the tool ends; Cancel keeps the main
// window, and the call waits out its patience.
inline void EnginesQuestionIsTheUsersToAnswer(Run& run, std::size_t) {
  struct Way {
    const char* options;
    bool ok;
  };
  for (const Way way : {Way{"--engine-asks", true}, Way{"--engine-asks", false},
                        Way{"--engine-asks --engine-modeless", true},
                        Way{"--engine-asks --engine-modeless", false}}) {
    const bool ok = way.ok;
    run.trace = std::string(way.options) + (ok ? ", answered OK" : ", answered Cancel");
    StandInTool tool(run.tool, way.options);
    E2E_REQUIRE_MSG(tool.started(), tool.failure());
    const HWND main = tool.Window(tool_control::kToolWindowTitle);
    E2E_REQUIRE(main != nullptr);
    const ULONGLONG start = GetTickCount64();
    ULONGLONG took = 0;
    {
      Thread call([&] {
        E2E_EXPECT(run.ExitSigtest() == 0);
        took = Since(start);
      });
      const HWND question = WaitForEngineQuestion(tool, main, 3000);
      E2E_EXPECT_MSG(question != nullptr, "the engine asked nothing: " + Join(tool.log()));
      Sleep(300);  // long enough for a call that would ask it to have done so
      E2E_EXPECT_MSG(question == nullptr || IsWindow(question),
                     "the engine's question was taken down: " + Join(tool.log()));
      E2E_EXPECT_MSG(Count(tool.closes(), "owner") == 0,
                     "the owner was asked while the engine's question was up");
      if (question != nullptr) PostMessageA(question, WM_COMMAND, ok ? IDOK : IDCANCEL, 0);
    }
    const Lines log = tool.log();
    E2E_EXPECT_MSG(
        Logs(tool, ok ? "engine question answered OK" : "engine question answered Cancel"),
        Join(log));
    E2E_EXPECT_MSG(!Has(log, "engine question closed"), Join(log));
    const Lines expected = ok ? Lines{"dialog", "main", "owner"} : Lines{"dialog", "main"};
    E2E_EXPECT_MSG(tool.closes() == expected, Join(tool.closes()));
    if (ok) {
      E2E_EXPECT_MSG(IndexOf(log, "engine question answered") < IndexOf(log, "close owner"),
                     "the owner was asked before the engine's answer: " + Join(log));
      E2E_EXPECT_MSG(took + 1000 < kPatience, std::to_string(took) + " ms");
    } else {
      E2E_EXPECT_MSG(WaitedOutThePatience(took), std::to_string(took) + " ms");
    }
    E2E_EXPECT_MSG(tool.WaitForExit(ok ? 10'000 : 0) == ok,
                   ok ? "the tool did not end" : "the tool ended");
  }
}

// The tool in the shape of a real application (kShapeCases): a Saving
// window, the owner's own question at once or later, a window that opens
// while the call runs, a retry, a Cancel, windows that hide, a moment's
// work, hundreds of helpers, second UI threads.
inline void ShapesOfRealTools(Run& run, std::size_t row) {
  const ShapeCase& c = kShapeCases[row];
  run.trace = c.what;
  StandInTool tool(run.tool, c.options);
  E2E_REQUIRE_MSG(tool.started(), tool.failure());
  // ExitSigtest on a thread of its own, timed from before the thread starts.
  struct Timed {
    jint result = -1;
    ULONGLONG start = GetTickCount64();
    ULONGLONG took = 0;
  };
  const auto timed_call = [&run](Timed& timed) {
    return [&run, &timed] {
      timed.result = run.ExitSigtest();
      timed.took = Since(timed.start);
    };
  };
  // The tool's own window is no question, also when it is a dialog in its title.
  std::vector<HWND> seen{tool.Window(tool_control::kToolWindowTitle)};
  HWND left_up = nullptr;  // the question that a first call leaves up
  if (c.retry) {           // a first call, that meets the question and gives up
    Timed first;
    {
      Thread call(timed_call(first));
      left_up = WaitForQuestion(tool.process_id(), seen, 3000);
      E2E_EXPECT_MSG(left_up != nullptr, "no question on the first call");
      seen.push_back(left_up);
    }
    E2E_EXPECT_MSG(WaitedOutThePatience(first.took),
                   "the first call did not wait out the question");
  }
  Timed second;
  {
    Thread call(timed_call(second));
    const std::string_view answers(c.answers);
    for (std::size_t i = 0; i < answers.size(); ++i) {
      const char answer = answers[i];
      // On a retry, the first answer is to the question left up.
      const HWND question = c.retry && i == 0 && left_up != nullptr
                                ? left_up
                                : WaitForQuestion(tool.process_id(), seen, 3000);
      if (!E2E_EXPECT_MSG(question != nullptr,
                          "the tool raised no question to answer " + std::string(1, answer))) {
        break;
      }
      if (!(c.retry && i == 0)) seen.push_back(question);
      Sleep(300);  // long enough for a call that would ask or tear it down to have done so
      E2E_EXPECT_MSG(IsWindow(question), "a question was taken down before its user answered");
      if (answer != '-') PostMessageA(question, WM_COMMAND, answer == 'O' ? IDOK : IDCANCEL, 0);
    }
  }
  E2E_EXPECT(second.result == 0);

  E2E_EXPECT_MSG(tool.closes() == Split(c.closes, ' '), "closes " + Join(tool.closes()));
  E2E_EXPECT_MSG(tool.asked_again().empty(), "asked again: " + Join(tool.asked_again()));
  const Lines log = tool.log();
  std::size_t at = 0;
  for (const std::string& line : Split(c.in_order, '|')) {
    while (at < log.size() && log[at].rfind(line, 0) != 0) ++at;
    E2E_EXPECT_MSG(at < log.size(), "the log lacks \"" + line + "\" in its place: " + Join(log));
  }
  for (const std::string& line : Split(c.never, '|')) {
    for (const std::string& logged : log) {
      E2E_EXPECT_MSG(logged.rfind(line, 0) != 0, "the log holds \"" + logged + "\"");
    }
  }
  if (c.waits_out) {
    E2E_EXPECT_MSG(WaitedOutThePatience(second.took),
                   "took " + std::to_string(second.took) + " ms, not the patience");
  } else {
    E2E_EXPECT_MSG(second.took + 1000 <= kPatience, "took " + std::to_string(second.took) + " ms");
  }
  E2E_EXPECT_MSG(tool.WaitForExit(c.ends ? 10'000 : 0) == c.ends,
                 c.ends ? "the tool did not end" : "the tool ended");
}

// ================================================================ the cases

// A case: its GoogleTest suite and name, and its body, given its row of a
// table (0 for a case that is not a table's).
struct Case {
  std::string suite;
  std::string name;
  void (*body)(Run&, std::size_t);
  std::size_t row;
};

inline constexpr const char* kToolSuite = "ToolControlE2eTest";

// Every case, in the order they run.
inline std::vector<Case> Cases() {
  std::vector<Case> cases;
  const auto add = [&](const char* suite, std::string name, void (*body)(Run&, std::size_t),
                       std::size_t row = 0) {
    cases.push_back({suite, std::move(name), body, row});
  };
  for (std::size_t row = 0; row < std::size(kRoots); ++row) {
    add("RegistryE2eTest/ValuesRoundTrip", std::string("UnderEachRoot/") + kRoots[row].name,
        ValuesRoundTrip, row);
  }
#define E2E_CASE(suite, body) add(suite, #body, body)
  E2E_CASE("RegistryE2eTest", EmptyNameWritesTheDefaultValue);
  E2E_CASE("RegistryE2eTest", NothingIsWrittenOrCreatedWhenTheCallFails);
  E2E_CASE("RegistryE2eTest", RefusedWriteShowsTheSystemTextInAnErrorBox);
  E2E_CASE("RegistryE2eTest", NullArgumentsAreRefusedWithoutTouchingTheVmOrRegistry);
  E2E_CASE("RegistryE2eTest", ModifiedUtf8BytesAreReadInTheSystemCodePage);
  E2E_CASE("RegistryE2eTest", BothDllsWriteTheThirtyTwoBitView);
  E2E_CASE("RegistryE2eTest", KeyOnlyInTheSixtyFourBitViewIsNotFound);
  E2E_CASE(kToolSuite, NoToolMeansNotRunningAndAnImmediateReturn);
  E2E_CASE(kToolSuite, TitleOfAnyClassAndProgramCounts);
  E2E_CASE(kToolSuite, TitleMatchIgnoresCaseAsTheWindowSearchDoes);
  E2E_CASE(kToolSuite, ChildWindowsAndOtherTitlesAreNotTheTool);
  E2E_CASE(kToolSuite, OwnedWindowsAreAskedBeforeTheirOwnerAndTheToolEnds);
  E2E_CASE(kToolSuite, WindowsOfAnotherOwnerAreLeftOpen);
  E2E_CASE(kToolSuite, TwoInstancesAreBothClosed);
  E2E_CASE(kToolSuite, UnownedToolWindowClosesItsOwnWindowsThenItself);
  E2E_CASE(kToolSuite, RefusingToolIsGivenUpAfterThePatienceAskedNothingMore);
  E2E_CASE(kToolSuite, OpenQuestionIsLeftAloneByRetriesAndConcurrentCalls);
  E2E_CASE(kToolSuite, UnownedQuestionRaisedInAnswerIsNeverAsked);
  E2E_CASE(kToolSuite, DialogBasedToolIsClosedAtOnce);
  E2E_CASE(kToolSuite, EachWindowIsAskedOnceHoweverManyPasses);
  E2E_CASE(kToolSuite, RefusingInstanceOnTopDoesNotHideTheOneBelow);
  E2E_CASE(kToolSuite, WindowReopenedInAnswerIsNeverAsked);
  E2E_CASE(kToolSuite, SlowCloserIsWaitedFor);
  E2E_CASE(kToolSuite, OwnersOwnQuestionIsLeftToItsUser);
  E2E_CASE(kToolSuite, QuestionFromAHeldOwnerIsLeftToItsUser);
  E2E_CASE(kToolSuite, AnotherProgramsWindowsAreNeverAsked);
  E2E_CASE(kToolSuite, WholeToolEndsUpToItsTopOwner);
  E2E_CASE(kToolSuite, HungToolIsGivenUpOnceThePatienceRunsOut);
  E2E_CASE(kToolSuite, EnginesQuestionIsTheUsersToAnswer);
#undef E2E_CASE
  for (std::size_t row = 0; row < std::size(kQuestionCases); ++row) {
    const QuestionCase& c = kQuestionCases[row];
    add(kToolSuite,
        "QuestionInTheToolsOwnTitleIsTheUsersToAnswer/" + RowName(c.options) +
            (c.ok ? "_answered_OK" : "_answered_Cancel"),
        QuestionInTheToolsOwnTitleIsTheUsersToAnswer, row);
  }
  for (std::size_t row = 0; row < std::size(kWorkCases); ++row) {
    add(kToolSuite, "WindowAtWorkIsAskedOnceItsWorkIsDone/" + RowName(kWorkCases[row].options),
        WindowAtWorkIsAskedOnceItsWorkIsDone, row);
  }
  for (std::size_t row = 0; row < std::size(kShapeCases); ++row) {
    add(kToolSuite, "ShapesOfRealTools/" + RowName(kShapeCases[row].options), ShapesOfRealTools,
        row);
  }
  return cases;
}

// Runs `c` in `run`: not at all when the DLL cannot be used, which is then
// its one fault; a case of the tool only on a desktop with no tool's window
// left open; and every case must give back each text that it had of the VM.
inline void RunCase(const Case& c, Run& run) {
  if (!E2E_EXPECT_MSG(run.dll.ok(), run.dll.failure())) return;
  if (c.suite == kToolSuite) {
    E2E_REQUIRE_MSG(FindWindowA(nullptr, tool_control::kToolWindowTitle) == nullptr,
                    "a tool window was left open");
  }
  c.body(run, c.row);
  run.trace.clear();
  E2E_EXPECT_MSG(run.vm.outstanding() == 0 && run.vm.misuse().empty(),
                 "the VM's texts were not all given back");
}

}  // namespace sigtest::testing::e2e
