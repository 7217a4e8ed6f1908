#include "tests/support/wine_test_support.h"

#include "platform/predefined_key.h"
#include "registry/roots.h"
#include "tool_control/tool_control.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <utility>

namespace sigtest::testing {
namespace {

struct QuestionSearch {
  DWORD process_id;
  HWND other_than;
  HWND found;
};

BOOL CALLBACK FindQuestionOf(HWND window, LPARAM lparam) {
  auto* search = reinterpret_cast<QuestionSearch*>(lparam);
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  if (process_id == search->process_id && window != search->other_than &&
      IsMessageBox(window, tool_control::kToolWindowTitle)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

template <typename Fn>
Fn Resolve(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

TestFiles& MutableFiles() {
  static TestFiles files = [] {
    std::string folder = ThisProgramPath();
    folder.erase(folder.find_last_of("\\/") + 1);
    return TestFiles{folder + "SigTestIntegrator.dll", folder + "stand_in_tool.exe"};
  }();
  return files;
}

}  // namespace

std::string TakeOption(int* argc, char** argv, const std::string& flag) {
  std::string value;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--" + flag && i + 1 < *argc) {
      value = argv[++i];
    } else if (arg.rfind("--" + flag + "=", 0) == 0) {
      value = arg.substr(flag.size() + 3);
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  argv[kept] = nullptr;
  return value;
}

bool TakeTestFiles(int* argc, char** argv) {
  for (int i = 1; i < *argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--dll" || arg == "--tool") && i + 1 == *argc) return false;
  }
  TestFiles& files = MutableFiles();
  if (std::string dll = TakeOption(argc, argv, "dll"); !dll.empty()) files.dll = dll;
  if (std::string tool = TakeOption(argc, argv, "tool"); !tool.empty()) files.tool = tool;
  return true;
}

void ReportSummary(const std::string& path, int passed, int failed, int skipped,
                   const std::vector<std::string>& cases) {
  const std::string line = "summary: " + std::to_string(passed) + " passed, " +
                           std::to_string(failed) + " failed, " + std::to_string(skipped) +
                           " skipped";
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  if (path.empty()) return;
  std::string text = line + "\r\n";
  for (const std::string& one : cases) text += AsXmlUtf8(one) + "\r\n";
  WriteWholeFile(path, text);
}

bool PretendingStandardUser() { return Environment(L"SIGTEST_AS_STANDARD_USER") == "1"; }

bool NeedsElevation(HKEY root) {
  for (const registry::RootName& row : registry::kRootNames) {
    if (platform::PredefinedKey(row.root) == root) return row.needs_elevation;
  }
  std::fprintf(stderr, "a test key under a root that the library has no name for: %p\n",
               static_cast<void*>(root));
  std::abort();
}

const TestFiles& Files() { return MutableFiles(); }

LoadedLibrary::LoadedLibrary(const char* path)
    : module_(LoadLibraryW(FileSystemPath(path).c_str())) {
  if (module_ == nullptr) {
    failure_ = LoadFailure(path, GetLastError());
    return;
  }
  write_registry = Resolve<WriteRegistryFn>(module_, SIGTEST_EXPORT_writeRegistry);
  is_running = Resolve<IsRunningFn>(module_, SIGTEST_EXPORT_IsRunning);
  exit_sigtest = Resolve<ExitSigtestFn>(module_, SIGTEST_EXPORT_ExitSigtest);
  for (const auto& [name, found] :
       {std::pair{SIGTEST_EXPORT_writeRegistry, write_registry != nullptr},
        std::pair{SIGTEST_EXPORT_IsRunning, is_running != nullptr},
        std::pair{SIGTEST_EXPORT_ExitSigtest, exit_sigtest != nullptr}}) {
    if (!found && failure_.empty()) {
      failure_ = "loaded " + std::string(path) + ", but it exports no " + name + ": error " +
                 std::to_string(ERROR_PROC_NOT_FOUND) + " (" + SystemMessage(ERROR_PROC_NOT_FOUND) +
                 "): not the SigTestIntegrator DLL";
    }
  }
}

LoadedLibrary::~LoadedLibrary() {
  if (module_ != nullptr) FreeLibrary(module_);
}

RegistryValue ReadValue(HKEY root, const std::string& sub_key, const std::string& name,
                        REGSAM view) {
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

bool KeyExists(HKEY root, const std::string& sub_key) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, sub_key.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

TestKey::TestKey(HKEY root, std::string sub_key, REGSAM view)
    : root_(root), sub_key_(std::move(sub_key)), view_(view) {
  if (NeedsElevation(root_) && PretendingStandardUser()) return;
  Delete();
  HKEY key = nullptr;
  if (RegCreateKeyExA(root_, sub_key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view_, nullptr, &key,
                      nullptr) == ERROR_SUCCESS) {
    RegCloseKey(key);
    made_ = true;
  }
}

TestKey::~TestKey() {
  if (made_) Delete();
}

void TestKey::Delete() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root_, sub_key_.c_str(), 0, KEY_ALL_ACCESS | view_, &key) != ERROR_SUCCESS) {
    return;
  }
  RegDeleteTreeA(key, nullptr);  // what is below it
  RegCloseKey(key);
  RegDeleteKeyExA(root_, sub_key_.c_str(), view_, 0);
}

// ------------------------------------------------------------ message boxes

bool IsMessageBox(HWND window, const std::string& caption) {
  char class_name[16] = {};
  char title[64] = {};
  GetClassNameA(window, class_name, sizeof class_name);
  GetWindowTextA(window, title, sizeof title);
  return std::string(class_name) == "#32770" && title == caption;
}

ErrorBoxWatcher::ErrorBoxWatcher() : thread_([this] { Run(); }) {}

ErrorBoxWatcher::~ErrorBoxWatcher() {
  stop_ = true;
  thread_.join();
}

std::vector<std::string> ErrorBoxWatcher::texts() {
  const std::lock_guard lock(mutex_);
  return texts_;
}

namespace {

struct BoxSearch {
  std::vector<HWND> boxes;
};

// The DLL shows its box in the process that calls it: a box of another
// program in the same desktop (a soak, a JVM test) is not this one's to
// count or dismiss.
BOOL CALLBACK CollectErrorBox(HWND window, LPARAM context) {
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  if (process_id == GetCurrentProcessId() && IsMessageBox(window, "Error")) {
    reinterpret_cast<BoxSearch*>(context)->boxes.push_back(window);
  }
  return TRUE;
}

BOOL CALLBACK CollectStaticText(HWND child, LPARAM context) {
  char class_name[16] = {};
  GetClassNameA(child, class_name, sizeof class_name);
  if (lstrcmpiA(class_name, "Static") != 0) return TRUE;
  const int length = GetWindowTextLengthA(child);
  if (length <= 0) return TRUE;
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  GetWindowTextA(child, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  *reinterpret_cast<std::string*>(context) += text;
  return TRUE;
}

}  // namespace

void ErrorBoxWatcher::Run() {
  std::set<HWND> handled;
  while (!stop_) {
    BoxSearch search;
    EnumWindows(CollectErrorBox, reinterpret_cast<LPARAM>(&search));
    for (HWND box : search.boxes) {
      if (handled.count(box) != 0) continue;
      // The box may still be filling in its controls: wait until it shows text.
      std::string text;
      for (int tries = 0; tries < 100 && text.empty(); ++tries) {
        EnumChildWindows(box, CollectStaticText, reinterpret_cast<LPARAM>(&text));
        if (text.empty()) Sleep(5);
      }
      handled.insert(box);
      {
        const std::lock_guard lock(mutex_);
        texts_.push_back(text);
      }
      PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
    std::erase_if(handled, [](HWND box) { return IsWindow(box) == FALSE; });
    Sleep(5);
  }
}

// ------------------------------------------------------------ stand-in tool

StandInTool::StandInTool(const std::string& options) {
  static std::atomic<int> counter{0};
  const std::string id = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter) +
                         "-" + std::to_string(GetTickCount64());
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temp);
  log_path_ = Utf8(temp) + "stand-in-" + id + ".log";
  const std::string ready_name = "Local\\stand-in-ready-" + id;
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, ready_name.c_str());

  std::wstring command = Wide("\"" + Files().tool + "\" --log \"" + log_path_ + "\" --ready " +
                              ready_name + " " + options);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (CreateProcessW(FileSystemPath(Files().tool).c_str(), command.data(), nullptr, nullptr, FALSE,
                     0, nullptr, nullptr, &startup, &process_) != FALSE) {
    const HANDLE waits[2] = {ready, process_.hProcess};
    started_ = WaitForMultipleObjects(2, waits, FALSE, 30'000) == WAIT_OBJECT_0;
  }
  if (ready != nullptr) CloseHandle(ready);
}

StandInTool::~StandInTool() {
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

std::vector<std::string> StandInTool::log() const {
  std::vector<std::string> lines;
  std::ifstream file(std::filesystem::path(FileSystemPath(log_path_)));
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> StandInTool::closes() const {
  std::vector<std::string> roles;
  for (const std::string& line : log()) {
    if (line.rfind("close ", 0) == 0) roles.push_back(line.substr(6, line.find(' ', 6) - 6));
  }
  return roles;
}

std::vector<std::string> StandInTool::asked_again() const {
  std::map<std::string, int> asked;
  for (const std::string& line : log()) {
    if (line.rfind("close ", 0) == 0) ++asked[line.substr(6)];
  }
  std::vector<std::string> windows;
  for (const auto& [window, count] : asked) {
    if (count > 1) windows.push_back(window);
  }
  return windows;
}

namespace {

struct TitledSearch {
  DWORD process_id;
  const std::string* title;
  HWND found;
};

BOOL CALLBACK FindTitledOf(HWND window, LPARAM lparam) {
  auto* search = reinterpret_cast<TitledSearch*>(lparam);
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  char title[64] = {};
  GetWindowTextA(window, title, sizeof title);
  if (process_id != search->process_id || *search->title != title) return TRUE;
  search->found = window;
  return FALSE;
}

}  // namespace

HWND StandInTool::Window(const std::string& title) const {
  TitledSearch search{process_id(), &title, nullptr};
  EnumWindows(FindTitledOf, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool StandInTool::WaitForExit(DWORD milliseconds) {
  return process_.hProcess != nullptr &&
         WaitForSingleObject(process_.hProcess, milliseconds) == WAIT_OBJECT_0;
}

HWND WaitForQuestion(const StandInTool& tool, std::chrono::milliseconds patience, HWND other_than) {
  const auto give_up = std::chrono::steady_clock::now() + patience;
  QuestionSearch search{tool.process_id(), other_than, nullptr};
  while (search.found == nullptr && std::chrono::steady_clock::now() < give_up) {
    Sleep(10);
    EnumWindows(FindQuestionOf, reinterpret_cast<LPARAM>(&search));
  }
  return search.found;
}

}  // namespace sigtest::testing
