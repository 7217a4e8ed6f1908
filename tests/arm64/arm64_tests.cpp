// The ARM64 DLL's calls, under arm64 Wine: the rows of the x86 and x64 e2e
// tests' tables (tests/e2e/*_cases.h) through the real DLL, with no C++
// runtime (no_runtime.cpp), so no GoogleTest: each check that fails prints
// its line, and the program's exit code is the number of failed checks.
//   arm64_tests.exe --dll PATH --tool PATH [--summary FILE] [--junit FILE]
//                   [registry|tool_control|stack_probe]
// With no group, all three run. Each row of a table is a case of its own, as
// a GoogleTest case is: it passes when every check made in it passed. The
// test kit gives --summary, where the counts of rows go as "summary: N
// passed, N failed, 0 skipped", then a line for each row ("passed NAME",
// "failed NAME: why") and one for the groups left out; --junit writes a
// JUnit XML of one case a row. A DLL that cannot be used fails every row
// that calls it, each naming why. Paths are read wide, as UTF-8, so any path
// Windows allows works.
#define WIN32_LEAN_AND_MEAN
#include <jni.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/registry_cases.h"
#include "tests/e2e/tool_cases.h"
#include "tests/e2e/tool_shapes.h"
#include "tests/support/fake_jvm.h"
#include "tests/support/stack_probe_cases.h"
#include "tests/support/windows_text.h"
#include "tool_control/tool_control.h"

namespace sigtest::testing {
namespace {

using Names = std::vector<std::string>;
constexpr std::uint64_t kPatience = tool_control::kSurvivorPatienceMilliseconds;
constexpr std::uint64_t kAlmostThePatience = kPatience - 100;  // a coarse clock's share

// ------------------------------------------------------------ checks
int g_failures = 0;  // of this run; the exit code
int g_checks = 0;    // made, passed or not

// A row of a table: the checks made while its context is set, and those
// that failed, each as its line says it.
struct Row {
  std::string group;
  std::string name;
  Names failed;
};
std::vector<Row> g_rows;
std::string g_group;  // of the rows begun now
// Why the DLL cannot be used, when it cannot: every row of a group that
// needs it fails with this alone (the checks that then fail only follow
// from it).
std::string g_unusable;

// What is being checked: setting it begins a row of that name, clearing it
// ends the row; a check made with none set counts to a row of the group's
// own.
class Context {
 public:
  Context& operator=(std::string text) {
    text_ = std::move(text);
    Begin(text_);
    return *this;
  }
  void clear() {
    text_.clear();
    open_ = false;
  }
  [[nodiscard]] bool empty() const { return text_.empty(); }
  [[nodiscard]] const std::string& text() const { return text_; }
  // The row that a check made now counts to.
  Row& row() {
    if (!open_) Begin(g_group + " as a whole");
    return g_rows.back();
  }

 private:
  void Begin(const std::string& name) {
    // A row's name reads on its own; ": " parts a name from its reason.
    std::string cleaned = name;
    for (std::size_t at = 0; (at = cleaned.find(": ", at)) != std::string::npos;) {
      cleaned.replace(at, 2, ", ");
    }
    g_rows.push_back({g_group, cleaned, {}});
    if (!g_unusable.empty()) {
      ++g_failures;
      g_rows.back().failed.push_back(g_unusable);
    }
    open_ = true;
  }
  std::string text_;
  bool open_ = false;
};
Context g_context;

void Fail(int line, const std::string& what) {
  Row& row = g_context.row();
  if (!g_unusable.empty()) return;  // the row has failed for that already
  ++g_failures;
  const std::string text = "line " + std::to_string(line) + ": " + what +
                           (g_context.empty() ? "" : " -- ") + g_context.text();
  row.failed.push_back(text);
  std::printf("FAILED at %s\n", text.c_str());
}
#define CHECK(condition) \
  if (++g_checks, !(condition)) Fail(__LINE__, #condition)
#define CHECK_MSG(condition, text) \
  if (++g_checks, !(condition)) Fail(__LINE__, std::string(#condition) + ": " + (text))

std::string Join(const Names& names) {
  std::string text = "[";
  for (const std::string& name : names) text += (text.size() > 1 ? ", " : "") + name;
  return text + "]";
}

// ------------------------------------------------------------ the DLL
struct Library {
  using WriteRegistryFn = jint(JNICALL*)(JNIEnv*, jclass, jstring, jstring, jstring, jint, jstring);
  using IsRunningFn = jboolean(JNICALL*)(JNIEnv*, jclass);
  using ExitSigtestFn = jint(JNICALL*)(JNIEnv*, jclass);

  explicit Library(const std::string& path) : module(LoadLibraryW(FileSystemPath(path).c_str())) {
    if (module == nullptr) return;
    write_registry = Resolve<WriteRegistryFn>(SIGTEST_EXPORT_writeRegistry);
    is_running = Resolve<IsRunningFn>(SIGTEST_EXPORT_IsRunning);
    exit_sigtest = Resolve<ExitSigtestFn>(SIGTEST_EXPORT_ExitSigtest);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() {
    if (module != nullptr) FreeLibrary(module);
  }
  [[nodiscard]] bool ok() const {
    return write_registry != nullptr && is_running != nullptr && exit_sigtest != nullptr;
  }
  template <typename Fn>
  Fn Resolve(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }

  HMODULE module;
  WriteRegistryFn write_registry = nullptr;
  IsRunningFn is_running = nullptr;
  ExitSigtestFn exit_sigtest = nullptr;
};

struct Files {
  std::string dll;
  std::string tool;
};

// A Win32 thread that runs `body` and is joined when this goes.
template <typename Body>
class Thread {
 public:
  explicit Thread(Body body)
      : body_(body), handle_(CreateThread(nullptr, 0, Run, this, 0, nullptr)) {}
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread() { Join(); }
  void Join() {
    if (handle_ == nullptr) return;
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  static DWORD WINAPI Run(void* self) {
    static_cast<Thread*>(self)->body_();
    return 0;
  }
  Body body_;
  HANDLE handle_;
};

// ------------------------------------------------------------ the registry
struct Value {
  LONG status;
  DWORD type;
  std::string bytes;
};

Value ReadValue(HKEY root, const char* sub_key, const char* name, REGSAM view = 0) {
  Value value{ERROR_FILE_NOT_FOUND, REG_NONE, {}};
  HKEY key = nullptr;
  value.status = RegOpenKeyExA(root, sub_key, 0, KEY_QUERY_VALUE | view, &key);
  if (value.status != ERROR_SUCCESS) return value;
  char bytes[256] = {};
  DWORD size = sizeof bytes;
  value.status =
      RegQueryValueExA(key, name, nullptr, &value.type, reinterpret_cast<BYTE*>(bytes), &size);
  if (value.status == ERROR_SUCCESS) value.bytes.assign(bytes, size);
  RegCloseKey(key);
  return value;
}

// A key made for a test, and deleted with all below it afterwards.
class TestKey {
 public:
  TestKey(HKEY root, const char* sub_key, REGSAM view = 0)
      : root_(root), sub_key_(sub_key), view_(view) {
    Delete();  // what an earlier run left
    HKEY key = nullptr;
    made_ = RegCreateKeyExA(root, sub_key, 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key,
                            nullptr) == ERROR_SUCCESS;
    if (made_) RegCloseKey(key);
  }
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;
  ~TestKey() { Delete(); }
  [[nodiscard]] bool made() const { return made_; }

 private:
  void Delete() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root_, sub_key_, 0, KEY_ALL_ACCESS | view_, &key) != ERROR_SUCCESS) return;
    RegDeleteTreeA(key, nullptr);
    RegCloseKey(key);
    RegDeleteKeyExA(root_, sub_key_, view_, 0);
  }
  HKEY root_;
  const char* sub_key_;
  REGSAM view_;
  bool made_ = false;
};

bool IsMessageBox(HWND window, const char* caption) {
  char class_name[16] = {};
  char title[64] = {};
  GetClassNameA(window, class_name, sizeof class_name);
  GetWindowTextA(window, title, sizeof title);
  return std::strcmp(class_name, "#32770") == 0 && std::strcmp(title, caption) == 0;
}

// Watches, on a thread of its own, for message boxes captioned "Error" of
// this process, records the text each shows and dismisses it with OK.
class ErrorBoxWatcher {
 public:
  ErrorBoxWatcher() : thread_(CreateThread(nullptr, 0, Run, this, 0, nullptr)) {}
  ErrorBoxWatcher(const ErrorBoxWatcher&) = delete;
  ErrorBoxWatcher& operator=(const ErrorBoxWatcher&) = delete;
  ~ErrorBoxWatcher() { Stop(); }
  // Stops watching; what it saw stays.
  const Names& Stop() {
    if (thread_ != nullptr) {
      InterlockedExchange(&stop_, 1);
      WaitForSingleObject(thread_, INFINITE);
      CloseHandle(thread_);
      thread_ = nullptr;
    }
    return texts_;
  }

 private:
  struct Search {
    std::vector<HWND> boxes;
  };
  static BOOL CALLBACK Collect(HWND window, LPARAM search) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId() && IsMessageBox(window, "Error")) {
      reinterpret_cast<Search*>(search)->boxes.push_back(window);
    }
    return TRUE;
  }
  static DWORD WINAPI Run(void* self) {
    auto& watcher = *static_cast<ErrorBoxWatcher*>(self);
    std::vector<HWND> handled;
    while (InterlockedCompareExchange(&watcher.stop_, 0, 0) == 0) {
      Search search;
      EnumWindows(Collect, reinterpret_cast<LPARAM>(&search));
      for (HWND box : search.boxes) {
        if (std::find(handled.begin(), handled.end(), box) != handled.end()) continue;
        // The box may still be filling in its controls: wait until it shows text.
        char text[1024] = {};
        for (int tries = 0; tries < 200 && text[0] == '\0'; ++tries) {
          GetDlgItemTextA(box, 0xFFFF, text, sizeof text);  // a message box's text control
          if (text[0] == '\0') Sleep(5);
        }
        handled.push_back(box);
        watcher.texts_.emplace_back(text);
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      }
      Sleep(5);
    }
    return 0;
  }
  Names texts_;  // written by the watching thread until Stop()
  volatile LONG stop_ = 0;
  HANDLE thread_;
};

jint Write(Library& dll, const char* root, const char* sub_key, const std::string& name, jint kind,
           const char* data) {
  FakeJvm vm;
  const jint result =
      dll.write_registry(vm.env(), nullptr, vm.NewString(root), vm.NewString(sub_key),
                         vm.NewString(name), kind, vm.NewString(data));
  CHECK_MSG(vm.outstanding() == 0 && vm.misuse().empty(), "the VM's texts were not all given back");
  return result;
}

void RegistryTests(Library& dll) {
  // Every value of the table under each root, read back from the registry.
  for (const Root& root : kRoots) {
    const TestKey key(root.key, root.sub_key, root.view);
    for (const WriteCase& write : kWrites) {
      g_context = std::string(root.name) + " kind " + std::to_string(write.kind) + " \"" +
                  write.data + "\"";
      CHECK_MSG(key.made(), root.name);
      CHECK(Write(dll, root.name, root.sub_key, "Value", write.kind, write.data) == 1);
      const Value value = ReadValue(root.key, root.sub_key, "Value", root.view);
      CHECK(value.status == ERROR_SUCCESS);
      CHECK(value.type == write.type);
      CHECK(value.bytes == write.bytes);
    }
  }
  // Refused calls write nothing, create nothing and show no box.
  {
    const TestKey key(HKEY_CURRENT_USER, kRefusalKey);
    ErrorBoxWatcher boxes;
    for (const RefusedWrite& c : kRefusedWrites) {
      g_context = "refused: " + std::string(c.root) + " " + c.sub_key + " kind " +
                  std::to_string(c.kind) + " \"" + c.data + "\"";
      CHECK(Write(dll, c.root, c.sub_key, "Unwritten", c.kind, c.data) == 0);
      if (ReadValue(c.lands_in, c.sub_key, "Unwritten").status != ERROR_FILE_NOT_FOUND) {
        Fail(__LINE__, "the value was written");
        RegDeleteKeyValueA(c.lands_in, c.sub_key, "Unwritten");  // for the next run
      }
    }
    g_context = "refused calls create no key and show no box";
    HKEY missing = nullptr;
    CHECK(RegOpenKeyExA(HKEY_CURRENT_USER, kMissingKey, 0, KEY_READ, &missing) != ERROR_SUCCESS);
    Sleep(200);  // a box would have shown by now
    const Names& shown = boxes.Stop();
    CHECK_MSG(shown.empty(), Join(shown));
  }
  // A write that the system refuses shows its text in one "Error" box.
  {
    g_context = "a write that the system refuses shows its text in one Error box";
    const TestKey key(HKEY_CURRENT_USER, kRefusalKey);
    const std::string too_long_name(kTooLongNameLength, 'n');
    HKEY raw = nullptr;
    CHECK(RegOpenKeyExA(HKEY_CURRENT_USER, kRefusalKey, 0, KEY_SET_VALUE, &raw) == ERROR_SUCCESS);
    const BYTE one[4] = {1, 0, 0, 0};
    const LONG status = RegSetValueExA(raw, too_long_name.c_str(), 0, REG_DWORD, one, 4);
    RegCloseKey(raw);
    CHECK(status != ERROR_SUCCESS);
    const std::string expected = SystemText(static_cast<DWORD>(status));
    CHECK(!expected.empty());
    ErrorBoxWatcher boxes;
    CHECK(Write(dll, "HKEY_CURRENT_USER", kRefusalKey, too_long_name, 1, "1") == 0);
    const Names shown = boxes.Stop();
    CHECK_MSG(shown.size() == 1, Join(shown));
    if (!shown.empty()) CHECK_MSG(shown[0].rfind(expected, 0) == 0, shown[0] + " / " + expected);
  }
}

// ------------------------------------------------------------ the stand-in tool
// The stand-in tool (tests/tool/, built for ARM64), started with `options`
// and ended, if it is still running, when this goes.
class StandInTool {
 public:
  StandInTool(const Files& files, const std::string& options) {
    const std::string id = std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(GetTickCount64()) + "-" + std::to_string(++count_);
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    log_path_ = Utf8(temp) + "stand-in-" + id + ".log";
    const std::string ready_name = "Local\\stand-in-ready-" + id;
    const HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, ready_name.c_str());
    std::string command =
        "\"" + files.tool + "\" --log \"" + log_path_ + "\" --ready " + ready_name + " " + options;
    std::wstring wide = Wide(command);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process_) != FALSE) {
      const HANDLE waits[2] = {ready, process_.hProcess};
      started_ = WaitForMultipleObjects(2, waits, FALSE, 60'000) == WAIT_OBJECT_0;
    }
    if (ready != nullptr) CloseHandle(ready);
  }
  StandInTool(const StandInTool&) = delete;
  StandInTool& operator=(const StandInTool&) = delete;
  ~StandInTool() {
    if (process_.hProcess != nullptr) {
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_.hProcess, 1);
        WaitForSingleObject(process_.hProcess, 10'000);
      }
      CloseHandle(process_.hThread);
      CloseHandle(process_.hProcess);
    }
    DeleteFileW(FileSystemPath(log_path_).c_str());
  }
  [[nodiscard]] bool started() const { return started_; }
  [[nodiscard]] DWORD process_id() const { return process_.dwProcessId; }

  [[nodiscard]] Names log() const {
    Names lines;
    const HANDLE file = CreateFileW(FileSystemPath(log_path_).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return lines;
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) != FALSE && read > 0) {
      text.append(buffer, read);
    }
    CloseHandle(file);
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  // The roles of the windows that received WM_CLOSE, in order.
  [[nodiscard]] Names closes() const {
    Names roles;
    for (const std::string& line : log()) {
      if (line.rfind("close ", 0) == 0) roles.push_back(line.substr(6, line.find(' ', 6) - 6));
    }
    return roles;
  }
  // The windows that received WM_CLOSE more than once.
  [[nodiscard]] Names asked_again() const {
    Names seen;
    Names again;
    for (const std::string& line : log()) {
      if (line.rfind("close ", 0) != 0) continue;
      if (std::find(seen.begin(), seen.end(), line) != seen.end()) again.push_back(line);
      seen.push_back(line);
    }
    return again;
  }
  [[nodiscard]] bool WaitForExit(DWORD milliseconds) const {
    return process_.hProcess != nullptr &&
           WaitForSingleObject(process_.hProcess, milliseconds) == WAIT_OBJECT_0;
  }

 private:
  static inline int count_ = 0;
  std::string log_path_;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

bool Has(const Names& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The tool's question: a message box titled as the tool, of its process.
HWND WaitForQuestion(const StandInTool& tool, std::uint64_t patience) {
  struct Search {
    DWORD process;
    HWND found;
  } search{tool.process_id(), nullptr};
  const std::uint64_t give_up = GetTickCount64() + patience;
  while (search.found == nullptr && GetTickCount64() < give_up) {
    Sleep(10);
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
          auto* s = reinterpret_cast<Search*>(context);
          DWORD process = 0;
          GetWindowThreadProcessId(window, &process);
          if (process != s->process || !IsMessageBox(window, tool_control::kToolWindowTitle)) {
            return TRUE;
          }
          s->found = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
  }
  return search.found;
}

void ToolControlTests(Library& dll, const Files& files) {
  FakeJvm vm;
  const auto is_running = [&] { return dll.is_running(vm.env(), nullptr) == JNI_TRUE; };
  const auto exit_sigtest = [&] { return dll.exit_sigtest(vm.env(), nullptr); };

  g_context = "no tool";
  CHECK(FindWindowA(nullptr, tool_control::kToolWindowTitle) == nullptr);
  CHECK(!is_running());
  std::uint64_t start = GetTickCount64();
  CHECK(exit_sigtest() == 0);
  CHECK(GetTickCount64() - start < 1000);

  g_context = "the tool closes: its windows first, then their owner";
  {
    StandInTool tool(files, "");
    CHECK(tool.started());
    CHECK(is_running());
    CHECK(exit_sigtest() == 0);
    CHECK(!is_running());
    Names closes = tool.closes();
    CHECK_MSG(closes.size() == 3 && closes.back() == "owner", Join(closes));
    std::sort(closes.begin(), closes.end());
    CHECK_MSG((closes == Names{"dialog", "main", "owner"}), Join(closes));
    CHECK(tool.WaitForExit(10'000));
  }

  g_context = "the tool refuses: given up after the patience, nothing asked after the refusal";
  {
    StandInTool tool(files, "--ignore-close");
    CHECK(tool.started());
    start = GetTickCount64();
    CHECK(exit_sigtest() == 0);
    const std::uint64_t waited = GetTickCount64() - start;
    CHECK_MSG(waited >= kAlmostThePatience && waited < kPatience + 2000, std::to_string(waited));
    CHECK(is_running());
    CHECK_MSG((tool.closes() == Names{"dialog"}), Join(tool.closes()));
  }

  g_context = "two instances";
  {
    StandInTool first(files, "");
    StandInTool second(files, "--class SecondInstance");
    CHECK(first.started() && second.started());
    CHECK(exit_sigtest() == 0);
    CHECK(!is_running());
    CHECK_MSG(first.closes().size() == 3, Join(first.closes()));
    CHECK_MSG(second.closes().size() == 3, Join(second.closes()));
    CHECK(first.WaitForExit(10'000));
    CHECK(second.WaitForExit(10'000));
  }

  // The tool asks its question; the user answers OK (the tool ends, its owner
  // asked once, after the answer) or Cancel (it stays, its owner never asked).
  for (const QuestionCase& c : kQuestionCases) {
    g_context = std::string(c.options) + (c.ok ? ", answered OK" : ", answered Cancel");
    const bool hidden_owner = std::string_view(c.options).find("--no-owner") == std::string::npos;
    StandInTool tool(files, c.options);
    CHECK(tool.started());
    start = GetTickCount64();
    jint result = -1;
    Thread call([&] { result = exit_sigtest(); });
    const HWND question = WaitForQuestion(tool, 3000);
    CHECK_MSG(question != nullptr, "the tool raised no question");
    if (question != nullptr) PostMessageA(question, WM_COMMAND, c.ok ? IDOK : IDCANCEL, 0);
    call.Join();
    const std::uint64_t took = GetTickCount64() - start;

    CHECK(result == 0);
    const Names log = tool.log();
    CHECK_MSG(Has(log, c.ok ? "question answered OK" : "question answered Cancel"), Join(log));
    CHECK(!Has(log, "question torn down"));
    CHECK_MSG(tool.asked_again().empty(), Join(tool.asked_again()));
    Names expected{"dialog", "main"};
    if (c.ok && hidden_owner) expected.emplace_back("owner");
    CHECK_MSG(tool.closes() == expected, Join(tool.closes()));
    if (c.ok) {
      CHECK_MSG(!log.empty() &&
                    log.back().rfind(hidden_owner ? "close owner" : "question answered OK", 0) == 0,
                "the owner was asked before the answer: " + Join(log));
      CHECK_MSG(took < kPatience - 1000, std::to_string(took));
      CHECK(tool.WaitForExit(10'000));
      CHECK(!is_running());
    } else {
      CHECK_MSG(took >= kAlmostThePatience, std::to_string(took));
      CHECK(is_running());
    }
  }
  // The tool in the shapes of real applications, through the e2e tests' runner.
  for (const ShapeCase& c : kShapeCases) {
    g_context = c.what;
    const Names faults = RunShape(
        c, [&](const char* options) { return std::make_unique<StandInTool>(files, options); },
        exit_sigtest);
    CHECK_MSG(faults.empty(), Join(faults));
  }
  g_context.clear();
  CHECK_MSG(vm.fetches() == 0, "IsRunning and ExitSigtest fetched a text from the VM");
}

// ------------------------------------------------------------ the stack probe
// A function whose frame is larger than a page calls __chkstk
// (platform/arm64_chkstk.S), which must touch each page of the frame from the
// top down: Windows commits a thread's stack through the guard page below
// what is committed, and a page skipped leaves the guard above a frame that
// is then written below it. Wine commits the whole stack at once, so here the
// pages are guarded by the test: each page that the probe touches loses its
// guard, and any page it skips keeps it.
extern "C" void sigtest_probe_from(std::uintptr_t sp, std::size_t bytes);  // probe_from.S

void ProbeTouchesEveryPage(const ProbeCase& c) {
  volatile char here = 0;
  // Far below this frame, on a page boundary, as a caller's sp would be.
  const std::uintptr_t sp =
      (reinterpret_cast<std::uintptr_t>(&here) & ~std::uintptr_t{kPage - 1}) - 16 * kPage;
  const std::size_t pages = (c.bytes + kPage - 1) / kPage;
  const std::uintptr_t lowest = sp - pages * kPage;
  DWORD old = 0;
  CHECK(VirtualProtect(reinterpret_cast<void*>(lowest), (pages - c.unguarded) * kPage,
                       PAGE_READWRITE | PAGE_GUARD, &old) != FALSE);
  sigtest_probe_from(sp, c.bytes);
  for (std::size_t page = c.unguarded + 1; page <= pages; ++page) {
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(reinterpret_cast<void*>(sp - page * kPage), &info, sizeof info);
    CHECK_MSG((info.Protect & PAGE_GUARD) == 0,
              "page " + std::to_string(page) + " below sp was not touched");
  }
  // Whatever the probe left guarded goes back to plain memory.
  VirtualProtect(reinterpret_cast<void*>(lowest), pages * kPage, PAGE_READWRITE, &old);
}

// A frame of many pages, written from its lowest byte up, through the
// compiler's own call of the probe.
[[gnu::noinline]] std::uint64_t SumOfALargeFrame(std::uint64_t seed) {
  volatile std::uint8_t frame[10 * kPage + 100];
  for (std::size_t i = 0; i < sizeof frame; ++i) frame[i] = static_cast<std::uint8_t>(seed + i);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < sizeof frame; ++i) sum += frame[i];
  return sum;
}

void StackProbeTests() {
  const PVOID handler = AddVectoredExceptionHandler(1, GoOnAfterAGuardPage);
  // On a thread of its own, so that its stack below is unused.
  const HANDLE thread = CreateThread(
      nullptr, 0,
      [](void*) -> DWORD {
        for (const ProbeCase& c : kProbeCases) {
          g_context = "a frame of " + std::to_string(c.bytes) + " bytes";
          ProbeTouchesEveryPage(c);
        }
        g_context = "the compiler's call";
        std::uint64_t expected = 0;
        for (std::size_t i = 0; i < 10 * kPage + 100; ++i)
          expected += static_cast<std::uint8_t>(7 + i);
        const std::uint64_t sum = SumOfALargeFrame(7);
        CHECK_MSG(sum == expected, std::to_string(sum) + " != " + std::to_string(expected));
        CHECK(SumOfALargeFrame(7) == sum);  // sp and the registers as they were
        return 0;
      },
      nullptr, 0, nullptr);
  CHECK(thread != nullptr);
  WaitForSingleObject(thread, INFINITE);
  DWORD code = 1;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  CHECK(code == 0);
  RemoveVectoredExceptionHandler(handler);
}

int Usage() {
  std::printf(
      "usage: arm64_tests.exe --dll PATH --tool PATH [--summary FILE] [--junit FILE] "
      "[registry|tool_control|stack_probe]\n");
  return 100;
}

constexpr const char* kGroups[] = {"registry", "tool_control", "stack_probe"};

// Stand-ins for the exports of a DLL that cannot be used, so that its rows
// still run, each failing for that reason (g_unusable).
jint JNICALL NoWriteRegistry(JNIEnv*, jclass, jstring, jstring, jstring, jint, jstring) {
  return 0;
}
jboolean JNICALL NoIsRunning(JNIEnv*, jclass) { return JNI_FALSE; }
jint JNICALL NoExitSigtest(JNIEnv*, jclass) { return 0; }

void RunGroup(const std::string& group, const Files& files) {
  g_group = group;
  g_context.clear();
  if (group == "stack_probe") {
    StackProbeTests();
  } else {
    Library dll(files.dll);
    if (!dll.ok()) {
      const DWORD code = GetLastError();
      g_unusable = dll.module == nullptr
                       ? LoadFailure(files.dll, code)
                       : "cannot load " + files.dll + ": it lacks one of the three exports";
      std::printf("%s: %s: every row fails\n", group.c_str(), g_unusable.c_str());
      dll.write_registry = NoWriteRegistry;
      dll.is_running = NoIsRunning;
      dll.exit_sigtest = NoExitSigtest;
    }
    if (group == "registry") {
      RegistryTests(dll);
    } else {
      ToolControlTests(dll, files);
    }
  }
  g_context.clear();
  g_unusable.clear();
}

// The kit's summary: the counts of rows, then the groups left out, then a
// line for each row.
void WriteSummary(const std::string& path, const Names& left_out) {
  if (path.empty()) return;
  int failed = 0;
  std::string lines;
  for (const std::string& group : left_out) lines += "left out: the group " + group + "\n";
  for (const Row& row : g_rows) {
    const std::string name = row.group + "." + row.name;
    if (row.failed.empty()) {
      lines += "passed " + name + "\n";
      continue;
    }
    ++failed;
    lines += "failed " + name + ": " + row.failed.front() + "\n";
    if (row.failed.size() > 1) {
      for (const std::string& each : row.failed) lines += "  | " + each + "\n";
    }
  }
  const int passed = static_cast<int>(g_rows.size()) - failed;
  const std::string text = "summary: " + std::to_string(passed) + " passed, " +
                           std::to_string(failed) + " failed, 0 skipped\n" + lines;
  if (!WriteWholeFile(path, text)) std::printf("cannot write %s\n", path.c_str());
}

// A JUnit XML of one case a row, each failed one with its failed checks.
void WriteJunit(const std::string& path) {
  if (path.empty()) return;
  int failures = 0;
  std::string cases;
  for (const Row& row : g_rows) {
    cases += "    <testcase name=\"" + XmlEscaped(row.name) + "\" classname=\"Arm64." + row.group +
             "\">\n";
    if (!row.failed.empty()) {
      ++failures;
      std::string message;
      for (const std::string& failure : row.failed) message += failure + "\n";
      cases += "      <failure message=\"" + XmlEscaped(message) + "\"/>\n";
    }
    cases += "    </testcase>\n";
  }
  const std::string counts = "tests=\"" + std::to_string(g_rows.size()) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"0\"";
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites " + counts +
                          " name=\"arm64_tests\">\n  <testsuite name=\"Arm64\" " + counts + ">\n" +
                          cases + "  </testsuite>\n</testsuites>\n";
  if (!WriteWholeFile(path, xml)) std::printf("cannot write %s\n", path.c_str());
}

}  // namespace
}  // namespace sigtest::testing

int wmain(int wide_argc, wchar_t** wide_argv) {
  using namespace sigtest::testing;
  Utf8Arguments arguments(wide_argc, wide_argv);
  const int argc = *arguments.argc();
  char** argv = arguments.argv();
  Files files;
  std::string group;
  std::string summary;
  std::string junit;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--dll" && i + 1 < argc) {
      files.dll = argv[++i];
    } else if (arg == "--tool" && i + 1 < argc) {
      files.tool = argv[++i];
    } else if (arg == "--summary" && i + 1 < argc) {
      summary = argv[++i];
    } else if (arg == "--junit" && i + 1 < argc) {
      junit = argv[++i];
    } else if (group.empty() && arg.substr(0, 2) != "--" &&
               std::find(std::begin(kGroups), std::end(kGroups), arg) != std::end(kGroups)) {
      group = arg;
    } else {
      return Usage();
    }
  }
  Names left_out;
  for (const char* name : kGroups) {
    if (!group.empty() && group != name) {
      left_out.emplace_back(name);
      continue;
    }
    const int failures_before = g_failures;
    RunGroup(name, files);
    std::printf("%s: %d check(s) failed\n", name, g_failures - failures_before);
  }
  WriteSummary(summary, left_out);
  WriteJunit(junit);
  std::fflush(stdout);
  return std::min(g_failures, 99);
}
