// What the programs that drive the real DLL under Wine use to reach it and
// to look at what it did: the DLL and its three exports, the registry, the
// "Error" boxes, the stand-in tool. Header-only, and needing of the C++
// library only what its headers define (Win32 threads, files and locks; no
// iostreams, std::thread, std::map), so that the ARM64 test programs, which
// link no C++ runtime (tests/arm64/no_runtime.cpp), use them as they stand.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <jni.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/predefined_key.h"
#include "registry/roots.h"
#include "tests/support/windows_text.h"
#include "tool_control/tool_control.h"

namespace sigtest::testing {

using Lines = std::vector<std::string>;

// A Win32 thread that runs `body` and is joined when this goes.
template <typename Body>
class Thread {
 public:
  explicit Thread(Body body)
      : body_(std::move(body)), handle_(CreateThread(nullptr, 0, Run, this, 0, nullptr)) {}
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

// The DLL, loaded from `path` (UTF-8), with its three exports looked up by
// name; failure() says why it is not ok(): the system's error and what it
// means, or the export that is missing.
class LoadedLibrary {
 public:
  // The whole result register is read, as a host that declares `int` reads it.
  using WriteRegistryFn = jint(JNICALL*)(JNIEnv*, jclass, jstring, jstring, jstring, jint, jstring);
  using IsRunningFn = jboolean(JNICALL*)(JNIEnv*, jclass);
  using ExitSigtestFn = jint(JNICALL*)(JNIEnv*, jclass);

  explicit LoadedLibrary(const std::string& path)
      : module_(LoadLibraryW(FileSystemPath(path).c_str())) {
    if (module_ == nullptr) {
      failure_ = LoadFailure(path, GetLastError());
      return;
    }
    write_registry = Resolve<WriteRegistryFn>(SIGTEST_EXPORT_writeRegistry);
    is_running = Resolve<IsRunningFn>(SIGTEST_EXPORT_IsRunning);
    exit_sigtest = Resolve<ExitSigtestFn>(SIGTEST_EXPORT_ExitSigtest);
    const std::pair<const char*, bool> exports[] = {
        {SIGTEST_EXPORT_writeRegistry, write_registry != nullptr},
        {SIGTEST_EXPORT_IsRunning, is_running != nullptr},
        {SIGTEST_EXPORT_ExitSigtest, exit_sigtest != nullptr}};
    for (const auto& [name, found] : exports) {
      if (!found && failure_.empty()) {
        failure_ = "loaded " + path + ", but it exports no " + name + ": error " +
                   std::to_string(ERROR_PROC_NOT_FOUND) + " (" +
                   SystemMessage(ERROR_PROC_NOT_FOUND) + "): not the SigTestIntegrator DLL";
      }
    }
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  ~LoadedLibrary() {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  [[nodiscard]] bool ok() const { return failure_.empty(); }
  [[nodiscard]] HMODULE module() const { return module_; }
  [[nodiscard]] const std::string& failure() const { return failure_; }

  WriteRegistryFn write_registry = nullptr;
  IsRunningFn is_running = nullptr;
  ExitSigtestFn exit_sigtest = nullptr;

 private:
  template <typename Fn>
  Fn Resolve(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }
  HMODULE module_;
  std::string failure_;
};

// ------------------------------------------------------------ the registry

// A test key under a root that needs elevation (registry/roots.h) needs the
// rights of an elevated prompt. With SIGTEST_AS_STANDARD_USER=1 in the
// environment the tests behave as if they lacked them, to show what such a
// run skips.
inline bool PretendingStandardUser() { return Environment(L"SIGTEST_AS_STANDARD_USER") == "1"; }

// Whether writing under `root` needs an elevated prompt, by the library's
// table; a root that the table lacks ends the program, saying so.
inline bool NeedsElevation(HKEY root) {
  for (const registry::RootName& row : registry::kRootNames) {
    if (platform::PredefinedKey(row.root) == root) return row.needs_elevation;
  }
  FatalAppExitA(0, "a test key under a root that the library has no name for");
  return true;
}

struct RegistryValue {
  LONG status;
  DWORD type;
  std::vector<std::uint8_t> bytes;
};

// `view` is 0 (the program's own view), KEY_WOW64_32KEY or KEY_WOW64_64KEY.
inline RegistryValue ReadValue(HKEY root, const std::string& sub_key, const std::string& name,
                               REGSAM view = 0) {
  RegistryValue value{};
  HKEY key = nullptr;
  value.status = RegOpenKeyExA(root, sub_key.c_str(), 0, KEY_QUERY_VALUE | view, &key);
  if (value.status != ERROR_SUCCESS) return value;
  DWORD size = 0;
  value.status = RegQueryValueExA(key, name.c_str(), nullptr, &value.type, nullptr, &size);
  if (value.status == ERROR_SUCCESS) {
    value.bytes.resize(size);
    value.status =
        RegQueryValueExA(key, name.c_str(), nullptr, &value.type, value.bytes.data(), &size);
    value.bytes.resize(size);
  }
  RegCloseKey(key);
  return value;
}

inline bool KeyExists(HKEY root, const std::string& sub_key) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, sub_key.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// A key made for a test, in the registry view `view`, and deleted, with all
// below it, afterwards.
class TestKey {
 public:
  TestKey(HKEY root, std::string sub_key, REGSAM view = 0)
      : root_(root), sub_key_(std::move(sub_key)), view_(view) {
    if (NeedsElevation(root_) && PretendingStandardUser()) return;
    Delete();  // what an earlier run left
    HKEY key = nullptr;
    if (RegCreateKeyExA(root_, sub_key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view_, nullptr,
                        &key, nullptr) == ERROR_SUCCESS) {
      RegCloseKey(key);
      made_ = true;
    }
  }
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;
  ~TestKey() {
    if (made_) Delete();
  }
  [[nodiscard]] const std::string& path() const { return sub_key_; }
  // False when the key could not be made: this run may not write there.
  [[nodiscard]] bool made() const { return made_; }

 private:
  void Delete() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root_, sub_key_.c_str(), 0, KEY_ALL_ACCESS | view_, &key) != ERROR_SUCCESS) {
      return;
    }
    RegDeleteTreeA(key, nullptr);  // what is below it
    RegCloseKey(key);
    RegDeleteKeyExA(root_, sub_key_.c_str(), view_, 0);
  }
  HKEY root_;
  std::string sub_key_;
  REGSAM view_;
  bool made_ = false;
};

// ------------------------------------------------------------ message boxes

// Whether `window` is a message box (a dialog) captioned `caption`.
inline bool IsMessageBox(HWND window, std::string_view caption) {
  char class_name[16] = {};
  char title[64] = {};
  GetClassNameA(window, class_name, sizeof class_name);
  GetWindowTextA(window, title, sizeof title);
  return std::string_view(class_name) == "#32770" && caption == title;
}

// Watches, on a thread of its own, for message boxes captioned "Error" of
// this process, records the text each shows and dismisses it with OK.
class ErrorBoxWatcher {
 public:
  ErrorBoxWatcher() : thread_(CreateThread(nullptr, 0, Run, this, 0, nullptr)) {}
  ErrorBoxWatcher(const ErrorBoxWatcher&) = delete;
  ErrorBoxWatcher& operator=(const ErrorBoxWatcher&) = delete;
  ~ErrorBoxWatcher() {
    InterlockedExchange(&stop_, 1);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
  }
  // The texts of the boxes dismissed so far.
  [[nodiscard]] Lines texts() {
    AcquireSRWLockShared(&lock_);
    Lines texts = texts_;
    ReleaseSRWLockShared(&lock_);
    return texts;
  }

 private:
  // The DLL shows its box in the process that calls it: a box of another
  // program in the same desktop (a soak, a JVM test) is not this one's to
  // count or dismiss.
  static BOOL CALLBACK Collect(HWND window, LPARAM boxes) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId() && IsMessageBox(window, "Error")) {
      reinterpret_cast<std::vector<HWND>*>(boxes)->push_back(window);
    }
    return TRUE;
  }
  static BOOL CALLBACK CollectStaticText(HWND child, LPARAM text) {
    char class_name[16] = {};
    GetClassNameA(child, class_name, sizeof class_name);
    if (lstrcmpiA(class_name, "Static") != 0) return TRUE;
    char line[1024] = {};
    GetWindowTextA(child, line, sizeof line);
    *reinterpret_cast<std::string*>(text) += line;
    return TRUE;
  }
  static DWORD WINAPI Run(void* self) {
    auto& watcher = *static_cast<ErrorBoxWatcher*>(self);
    std::vector<HWND> handled;
    while (InterlockedCompareExchange(&watcher.stop_, 0, 0) == 0) {
      std::vector<HWND> boxes;
      EnumWindows(Collect, reinterpret_cast<LPARAM>(&boxes));
      for (HWND box : boxes) {
        if (std::find(handled.begin(), handled.end(), box) != handled.end()) continue;
        // The box may still be filling in its controls: wait until it shows text.
        std::string text;
        for (int tries = 0; tries < 100 && text.empty(); ++tries) {
          EnumChildWindows(box, CollectStaticText, reinterpret_cast<LPARAM>(&text));
          if (text.empty()) Sleep(5);
        }
        handled.push_back(box);
        AcquireSRWLockExclusive(&watcher.lock_);
        watcher.texts_.push_back(text);
        ReleaseSRWLockExclusive(&watcher.lock_);
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      }
      std::erase_if(handled, [](HWND box) { return IsWindow(box) == FALSE; });
      Sleep(5);
    }
    return 0;
  }
  SRWLOCK lock_ = SRWLOCK_INIT;
  Lines texts_;
  volatile LONG stop_ = 0;
  HANDLE thread_;
};

// ------------------------------------------------------------ the stand-in tool

// The stand-in signal-test tool (tests/tool/) at `program`, started with
// `options` and stopped, if it is still running, when this goes.
class StandInTool {
 public:
  // A start that fails (no process, or one that ends with a nonzero code
  // before it is ready) is made once more: on a heavily loaded machine a
  // start has failed, once in many runs. One that ends cleanly before it is
  // ready was closed by a test, and one not ready in a minute would only be
  // slow again: neither is made twice.
  StandInTool(const std::string& program, const std::string& options) {
    if (Start(program, options) == Outcome::kFailedAtStart) {
      failure_ += "; started again: ";
      Start(program, options);
    }
  }
  StandInTool(const StandInTool&) = delete;
  StandInTool& operator=(const StandInTool&) = delete;
  ~StandInTool() { Stop(); }

  [[nodiscard]] bool started() const { return started_; }
  // Why it did not start, or why a first start failed; empty when none did.
  [[nodiscard]] const std::string& failure() const { return failure_; }
  [[nodiscard]] DWORD process_id() const { return process_.dwProcessId; }

  // Every line the tool has logged, in order.
  [[nodiscard]] Lines log() const {
    Lines lines;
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
  // The roles of the windows that received WM_CLOSE, in order ("main",
  // "dialog", ...).
  [[nodiscard]] Lines closes() const {
    Lines roles;
    for (const std::string& line : log()) {
      if (line.rfind("close ", 0) == 0) roles.push_back(line.substr(6, line.find(' ', 6) - 6));
    }
    return roles;
  }
  // The windows that received WM_CLOSE more than once, each once, as
  // "<role> <handle>".
  [[nodiscard]] Lines asked_again() const {
    Lines asked;
    Lines again;
    for (const std::string& line : log()) {
      if (line.rfind("close ", 0) != 0) continue;
      const std::string window = line.substr(6);
      const bool before = std::find(asked.begin(), asked.end(), window) != asked.end();
      if (before && std::find(again.begin(), again.end(), window) == again.end()) {
        again.push_back(window);
      }
      asked.push_back(window);
    }
    return again;
  }
  // The topmost top-level window of this tool's process titled `title`, or
  // nullptr: another program in the same desktop may have one of that title.
  [[nodiscard]] HWND Window(const std::string& title) const {
    TitledSearch search{process_id(), &title, nullptr};
    EnumWindows(FindTitled, reinterpret_cast<LPARAM>(&search));
    return search.found;
  }
  // Waits up to `milliseconds` for the process to end by itself.
  [[nodiscard]] bool WaitForExit(DWORD milliseconds) const {
    return process_.hProcess != nullptr &&
           WaitForSingleObject(process_.hProcess, milliseconds) == WAIT_OBJECT_0;
  }

 private:
  struct TitledSearch {
    DWORD process;
    const std::string* title;
    HWND found;
  };
  static BOOL CALLBACK FindTitled(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<TitledSearch*>(context);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char text[64] = {};
    GetWindowTextA(window, text, sizeof text);
    if (process != search->process || *search->title != text) return TRUE;
    search->found = window;
    return FALSE;
  }
  enum class Outcome { kReady, kFailedAtStart, kClosedOrSlow };
  // One start, and a wait until the tool is ready; why it is not, in `failure_`.
  Outcome Start(const std::string& program, const std::string& options) {
    Stop();
    static volatile LONG count = 0;
    const std::string id = std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(InterlockedIncrement(&count)) + "-" +
                           std::to_string(GetTickCount64());
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    log_path_ = Utf8(temp) + "stand-in-" + id + ".log";
    const std::string ready_name = "Local\\stand-in-ready-" + id;
    const HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, ready_name.c_str());
    std::wstring command = Wide("\"" + program + "\" --log \"" + log_path_ + "\" --ready " +
                                ready_name + " " + options);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    Outcome outcome = Outcome::kFailedAtStart;
    DWORD code = 0;
    if (CreateProcessW(FileSystemPath(program).c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                       nullptr, nullptr, &startup, &process_) == FALSE) {
      failure_ += "CreateProcess failed with error " + std::to_string(GetLastError());
    } else {
      const HANDLE waits[2] = {ready, process_.hProcess};
      // Under emulation a first start takes its time.
      const DWORD waited = WaitForMultipleObjects(2, waits, FALSE, 60'000);
      if (waited == WAIT_OBJECT_0) {
        started_ = true;
        outcome = Outcome::kReady;
      } else if (waited == WAIT_OBJECT_0 + 1 && GetExitCodeProcess(process_.hProcess, &code)) {
        failure_ += "it ended before it was ready, with exit code " + std::to_string(code);
        if (code == 0) outcome = Outcome::kClosedOrSlow;
      } else {
        failure_ += "not ready in 60 s (wait result " + std::to_string(waited) + ")";
        outcome = Outcome::kClosedOrSlow;
      }
    }
    if (ready != nullptr) CloseHandle(ready);
    return outcome;
  }
  // Ends the process if it is still running, and removes its log.
  void Stop() {
    if (process_.hProcess != nullptr) {
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_.hProcess, 1);
        WaitForSingleObject(process_.hProcess, 10'000);
      }
      CloseHandle(process_.hThread);
      CloseHandle(process_.hProcess);
      process_ = {};
    }
    if (!log_path_.empty()) DeleteFileW(FileSystemPath(log_path_).c_str());
  }

  std::string log_path_;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
  std::string failure_;
};

// A shown message box titled as the tool, of the process `process`, other
// than those in `seen`.
struct QuestionSearch {
  DWORD process;
  const std::vector<HWND>* seen;
  HWND found;
};

inline BOOL CALLBACK FindQuestion(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<QuestionSearch*>(context);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != search->process || !IsMessageBox(window, tool_control::kToolWindowTitle) ||
      !IsWindowVisible(window) ||
      std::find(search->seen->begin(), search->seen->end(), window) != search->seen->end()) {
    return TRUE;
  }
  search->found = window;
  return FALSE;
}

// The tool's question, waited for up to `patience_ms`; nullptr when none came.
inline HWND WaitForQuestion(DWORD process, const std::vector<HWND>& seen, DWORD patience_ms) {
  QuestionSearch search{process, &seen, nullptr};
  const ULONGLONG give_up = GetTickCount64() + patience_ms;
  while (search.found == nullptr && GetTickCount64() < give_up) {
    Sleep(10);
    EnumWindows(FindQuestion, reinterpret_cast<LPARAM>(&search));
  }
  return search.found;
}

inline HWND WaitForQuestion(const StandInTool& tool, DWORD patience_ms, HWND other_than = nullptr) {
  return WaitForQuestion(tool.process_id(), std::vector<HWND>{other_than}, patience_ms);
}

}  // namespace sigtest::testing
