// Helpers for the programs that drive the real DLL under Wine.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <jni.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/windows_text.h"

namespace sigtest::testing {

// Where a test program finds the DLL under test and the stand-in tool: as
// given by --dll PATH and --tool PATH (or --dll=PATH), else next to the
// program itself. Nothing is compiled in, so the programs run from anywhere.
// The paths are UTF-8 (windows_text.h).
struct TestFiles {
  std::string dll;
  std::string tool;
};
// Takes --dll and --tool out of argv, shrinking argc; false when one lacks
// its value. Called once, first thing in main.
bool TakeTestFiles(int* argc, char** argv);
// Takes `--<flag> VALUE` (or `--<flag>=VALUE`) out of argv, shrinking argc;
// "" when it is not there.
std::string TakeOption(int* argc, char** argv, const std::string& flag);
const TestFiles& Files();
inline const char* DllPath() { return Files().dll.c_str(); }

// A program's closing line, "summary: N passed, N failed, N skipped", printed
// and, when `path` is not empty, written there, for a script that reads it
// back, followed by one line for each of `cases` ("failed NAME: why",
// "skipped NAME: why").
void ReportSummary(const std::string& path, int passed, int failed, int skipped,
                   const std::vector<std::string>& cases = {});

// A test key under a root that needs elevation (registry/roots.h) needs the
// rights of an elevated prompt. With SIGTEST_AS_STANDARD_USER=1 in the
// environment the tests behave as if they lacked them, to show what such a
// run skips.
bool PretendingStandardUser();

// Whether writing under `root` needs an elevated prompt, by the library's
// table; a root that the table lacks ends the program, saying so.
bool NeedsElevation(HKEY root);

// The DLL, loaded from `path` (UTF-8), with its three exports looked up by
// name; failure() says why it is not ok(): the system's error and what it
// means, or the export that is missing.
class LoadedLibrary {
 public:
  // The whole result register is read, as a host that declares `int` reads it.
  using WriteRegistryFn = jint(JNICALL*)(JNIEnv*, jclass, jstring, jstring, jstring, jint, jstring);
  using IsRunningFn = jboolean(JNICALL*)(JNIEnv*, jclass);
  using ExitSigtestFn = jint(JNICALL*)(JNIEnv*, jclass);

  explicit LoadedLibrary(const char* path);
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  ~LoadedLibrary();

  [[nodiscard]] bool ok() const {
    return module_ != nullptr && write_registry != nullptr && is_running != nullptr &&
           exit_sigtest != nullptr;
  }

  [[nodiscard]] HMODULE module() const { return module_; }
  [[nodiscard]] const std::string& failure() const { return failure_; }

  WriteRegistryFn write_registry = nullptr;
  IsRunningFn is_running = nullptr;
  ExitSigtestFn exit_sigtest = nullptr;

 private:
  HMODULE module_;
  std::string failure_;
};

struct RegistryValue {
  LONG status;
  DWORD type;
  std::vector<std::uint8_t> bytes;
};
// `view` is 0 (the program's own view), KEY_WOW64_32KEY or KEY_WOW64_64KEY.
RegistryValue ReadValue(HKEY root, const std::string& sub_key, const std::string& name,
                        REGSAM view = 0);
bool KeyExists(HKEY root, const std::string& sub_key);

// A key made for a test, in the registry view `view`, and deleted, with all
// below it, afterwards.
class TestKey {
 public:
  TestKey(HKEY root, std::string sub_key, REGSAM view = 0);
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;
  ~TestKey();
  [[nodiscard]] const std::string& path() const { return sub_key_; }
  // False when the key could not be made: this run may not write there.
  [[nodiscard]] bool made() const { return made_; }

 private:
  void Delete();
  HKEY root_;
  std::string sub_key_;
  REGSAM view_;
  bool made_ = false;
};

// Whether `window` is a message box (a dialog) captioned `caption`.
bool IsMessageBox(HWND window, const std::string& caption);

// Watches for message boxes captioned "Error" of this process, records the
// text each shows and dismisses it with OK.
class ErrorBoxWatcher {
 public:
  ErrorBoxWatcher();
  ErrorBoxWatcher(const ErrorBoxWatcher&) = delete;
  ErrorBoxWatcher& operator=(const ErrorBoxWatcher&) = delete;
  ~ErrorBoxWatcher();
  [[nodiscard]] std::vector<std::string> texts();

 private:
  void Run();
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> texts_;
  std::thread thread_;
};

// The stand-in signal-test tool, started with `options` and stopped, if it
// is still running, when this goes out of scope.
class StandInTool {
 public:
  explicit StandInTool(const std::string& options);
  StandInTool(const StandInTool&) = delete;
  StandInTool& operator=(const StandInTool&) = delete;
  ~StandInTool();

  [[nodiscard]] bool started() const { return started_; }
  [[nodiscard]] DWORD process_id() const { return process_.dwProcessId; }
  // The roles of the windows that received WM_CLOSE, in order ("main",
  // "dialog", ...).
  [[nodiscard]] std::vector<std::string> closes() const;
  // The windows that received WM_CLOSE more than once, as "<role> <handle>".
  [[nodiscard]] std::vector<std::string> asked_again() const;
  // Every line the tool has logged, in order.
  [[nodiscard]] std::vector<std::string> log() const;
  // The topmost top-level window of this tool's process titled `title`, or
  // nullptr: another program in the same desktop may have one of that title.
  [[nodiscard]] HWND Window(const std::string& title) const;
  // Waits up to `milliseconds` for the process to end by itself.
  [[nodiscard]] bool WaitForExit(DWORD milliseconds);

 private:
  std::string log_path_;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

// A message box titled "Signal Test" that `tool` shows (other than
// `other_than`), waited for up to `patience`, or nullptr.
HWND WaitForQuestion(const StandInTool& tool, std::chrono::milliseconds patience,
                     HWND other_than = nullptr);

}  // namespace sigtest::testing
