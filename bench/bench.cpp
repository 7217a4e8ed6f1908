// Benchmarks of one DLL under Wine, each beside its bare counterpart: the
// same system calls made directly, or the tool a user would reach for.
//   bench.exe [--quick] [Google Benchmark flags]
// --quick runs every benchmark for a moment only, to show that it still works.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/wine_test_support.h"

namespace {

using sigtest::testing::LoadedLibrary;
using sigtest::testing::StandInTool;
using sigtest::testing::TestKey;

bool g_quick = false;  // set once from the command line, before any benchmark runs

constexpr char kKey[] = "Software\\SigTestBench";
constexpr char kToolTitle[] = "Signal Test";

// A JNIEnv that lends each string's bytes in place: the benchmarks measure
// the library, not a stand-in VM's copying.
class LendingJvm {
 public:
  LendingJvm() {
    table_.GetStringUTFChars = &Lend;
    table_.ReleaseStringUTFChars = &TakeBack;
    env_.functions = &table_;
  }
  JNIEnv* env() { return &env_; }
  jstring Keep(std::string text) {
    texts_.push_back(std::make_unique<std::string>(std::move(text)));
    return reinterpret_cast<jstring>(texts_.back().get());
  }

 private:
  static const char* JNICALL Lend(JNIEnv* /*env*/, jstring string, jboolean* /*is_copy*/) {
    return reinterpret_cast<const std::string*>(string)->c_str();
  }
  static void JNICALL TakeBack(JNIEnv* /*env*/, jstring /*string*/, const char* /*chars*/) {}

  JNINativeInterface_ table_{};
  JNIEnv env_{};
  std::vector<std::unique_ptr<std::string>> texts_;
};

// ------------------------------------------------------------------ registry

void WriteLibrary(benchmark::State& state, jint kind, const std::string& data) {
  LoadedLibrary dll(SIGTEST_DLL_PATH);
  const TestKey key(HKEY_CURRENT_USER, kKey);
  LendingJvm vm;
  const jstring root = vm.Keep("HKEY_CURRENT_USER");
  const jstring sub_key = vm.Keep(kKey);
  const jstring name = vm.Keep("Value");
  const jstring text = vm.Keep(data);
  for (auto _ : state) {
    if (dll.write_registry(vm.env(), nullptr, root, sub_key, name, kind, text) != JNI_TRUE) {
      state.SkipWithError("writeRegistry failed");
      break;
    }
  }
}

void WriteBare(benchmark::State& state, DWORD type, const BYTE* bytes, DWORD size) {
  const TestKey key(HKEY_CURRENT_USER, kKey);
  for (auto _ : state) {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_SET_VALUE, &opened) != ERROR_SUCCESS ||
        RegSetValueExA(opened, "Value", 0, type, bytes, size) != ERROR_SUCCESS) {
      state.SkipWithError("bare write failed");
    }
    if (opened != nullptr) RegCloseKey(opened);
  }
}

const std::string kKibText(1024, 'k');

void BM_RegistryNumber_Library(benchmark::State& state) { WriteLibrary(state, 1, "300"); }
void BM_RegistryNumber_Bare(benchmark::State& state) {
  const BYTE bytes[4] = {0x2C, 0x01, 0, 0};
  WriteBare(state, REG_DWORD, bytes, 4);
}
void BM_RegistryText1KiB_Library(benchmark::State& state) { WriteLibrary(state, 2, kKibText); }
void BM_RegistryText1KiB_Bare(benchmark::State& state) {
  WriteBare(state, REG_SZ, reinterpret_cast<const BYTE*>(kKibText.c_str()),
            static_cast<DWORD>(kKibText.size() + 1));
}

// Wine's own `reg add`, one process per value.
bool RunAndWait(std::string command) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code == 0;
}

void BM_RegistryNumber_PeerRegAdd(benchmark::State& state) {
  const TestKey key(HKEY_CURRENT_USER, kKey);
  for (auto _ : state) {
    if (!RunAndWait(std::string("reg.exe add HKCU\\") + kKey +
                    " /v Value /t REG_DWORD /d 300 /f")) {
      state.SkipWithError("reg add failed");
    }
  }
}

// ------------------------------------------------------------------ presence

// The windows around a presence check: the tool open or not, and a few
// hundred other top-level windows of this process.
class Desktop {
 public:
  Desktop(bool tool_open, int other_windows) {
    if (tool_open) tool_ = std::make_unique<StandInTool>("");
    for (int i = 0; i < other_windows; ++i) {
      const std::string title = "Other window " + std::to_string(i);
      windows_.push_back(CreateWindowExA(0, "STATIC", title.c_str(), WS_OVERLAPPED, 0, 0, 10, 10,
                                         nullptr, nullptr, GetModuleHandleA(nullptr), nullptr));
    }
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
  ~Desktop() {
    for (HWND window : windows_) DestroyWindow(window);
  }

 private:
  std::unique_ptr<StandInTool> tool_;
  std::vector<HWND> windows_;
};

constexpr int kOtherWindows = 300;

void PresenceLibrary(benchmark::State& state, bool tool_open, int other_windows) {
  LoadedLibrary dll(SIGTEST_DLL_PATH);
  const Desktop desktop(tool_open, other_windows);
  LendingJvm vm;
  for (auto _ : state) {
    if ((dll.is_running(vm.env(), nullptr) == JNI_TRUE) != tool_open) {
      state.SkipWithError("IsRunning gave the wrong answer");
    }
  }
}

void PresenceBare(benchmark::State& state, bool tool_open, int other_windows) {
  const Desktop desktop(tool_open, other_windows);
  for (auto _ : state) {
    if ((FindWindowExA(nullptr, nullptr, nullptr, kToolTitle) != nullptr) != tool_open) {
      state.SkipWithError("FindWindowExA gave the wrong answer");
    }
  }
}

void BM_IsRunningToolClosed_Library(benchmark::State& s) { PresenceLibrary(s, false, 0); }
void BM_IsRunningToolClosed_Bare(benchmark::State& s) { PresenceBare(s, false, 0); }
void BM_IsRunningToolOpen_Library(benchmark::State& s) { PresenceLibrary(s, true, 0); }
void BM_IsRunningToolOpen_Bare(benchmark::State& s) { PresenceBare(s, true, 0); }
void BM_IsRunningAmong300Windows_Library(benchmark::State& s) {
  PresenceLibrary(s, true, kOtherWindows);
}
void BM_IsRunningAmong300Windows_Bare(benchmark::State& s) { PresenceBare(s, true, kOtherWindows); }

// ------------------------------------------------------------------ shutdown

// Each iteration opens a fresh stand-in tool, untimed, then times its closing
// until the call returns; the tool's exit is awaited untimed.
template <typename Close>
void ShutdownLoop(benchmark::State& state, Close close) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      StandInTool tool("");
      if (!tool.started()) {
        state.SkipWithError("the stand-in tool did not start");
        break;
      }
      state.ResumeTiming();
      close(tool);
      state.PauseTiming();
      if (FindWindowA(nullptr, kToolTitle) != nullptr || !tool.WaitForExit(10'000)) {
        state.SkipWithError("the tool is still open");
        break;
      }
    }
    state.ResumeTiming();
  }
}

struct CloseRequest {
  HWND owner;
};

BOOL CALLBACK CloseOwned(HWND window, LPARAM context) {
  if (GetWindow(window, GW_OWNER) == reinterpret_cast<CloseRequest*>(context)->owner) {
    SendMessageA(window, WM_CLOSE, 0, 0);
  }
  return TRUE;
}

void BM_ExitSigtest_Library(benchmark::State& state) {
  LoadedLibrary dll(SIGTEST_DLL_PATH);
  LendingJvm vm;
  ShutdownLoop(state, [&](StandInTool&) { dll.exit_sigtest(vm.env(), nullptr); });
}

// The same requests, made directly: each owned window, the owner, and the
// search that finds nothing left.
void BM_ExitSigtest_Bare(benchmark::State& state) {
  ShutdownLoop(state, [](StandInTool&) {
    while (const HWND found = FindWindowExA(nullptr, nullptr, nullptr, kToolTitle)) {
      CloseRequest request{GetWindow(found, GW_OWNER)};
      EnumWindows(CloseOwned, reinterpret_cast<LPARAM>(&request));
      SendMessageA(request.owner, WM_CLOSE, 0, 0);
    }
  });
}

// Wine's `taskkill` without /F, until the tool has gone.
void BM_ExitSigtest_PeerTaskkill(benchmark::State& state) {
  ShutdownLoop(state, [](StandInTool& tool) {
    RunAndWait("taskkill.exe /PID " + std::to_string(tool.process_id()));
    (void)tool.WaitForExit(10'000);
  });
}

// The calling process's CPU time while ExitSigtest waits out a tool that
// ignores its requests, as a share of the wall time.
void BM_ExitSigtestRefused_CpuShare(benchmark::State& state) {
  LoadedLibrary dll(SIGTEST_DLL_PATH);
  LendingJvm vm;
  double cpu_seconds = 0;
  double wall_seconds = 0;
  const auto cpu_now = [] {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto seconds = [](FILETIME t) {
      return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) |
                                 t.dwLowDateTime) /
             1e7;
    };
    return seconds(kernel) + seconds(user);
  };
  for (auto _ : state) {
    state.PauseTiming();
    StandInTool tool("--ignore-close");
    const double cpu_start = cpu_now();
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    state.ResumeTiming();
    dll.exit_sigtest(vm.env(), nullptr);
    state.PauseTiming();
    QueryPerformanceCounter(&end);
    cpu_seconds += cpu_now() - cpu_start;
    wall_seconds += static_cast<double>(end.QuadPart - start.QuadPart) /
                    static_cast<double>(frequency.QuadPart);
    state.ResumeTiming();
  }
  state.counters["cpu_share"] = wall_seconds > 0 ? cpu_seconds / wall_seconds : 0;
  state.counters["cpu_seconds"] = cpu_seconds;
}

// ------------------------------------------------------------------ the image

void LoadLoop(benchmark::State& state, const char* path) {
  for (auto _ : state) {
    const HMODULE module = LoadLibraryA(path);
    if (module == nullptr) {
      state.SkipWithError("LoadLibrary failed");
      break;
    }
    FreeLibrary(module);
  }
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  if (GetFileAttributesExA(path, GetFileExInfoStandard, &attributes)) {
    state.counters["file_bytes"] = static_cast<double>(attributes.nFileSizeLow);
  }
}

void BM_LoadFree_Library(benchmark::State& state) { LoadLoop(state, SIGTEST_DLL_PATH); }
void BM_LoadFree_Bare(benchmark::State& state) { LoadLoop(state, SIGTEST_EMPTY_DLL_PATH); }

void Register() {
  const auto timed = [](const char* name, void (*function)(benchmark::State&)) {
    auto* b =
        benchmark::RegisterBenchmark(name, function)->UseRealTime()->Unit(benchmark::kMicrosecond);
    if (g_quick) b->Iterations(2);
    return b;
  };
  timed("RegistryNumber/library", BM_RegistryNumber_Library);
  timed("RegistryNumber/bare", BM_RegistryNumber_Bare);
  timed("RegistryText1KiB/library", BM_RegistryText1KiB_Library);
  timed("RegistryText1KiB/bare", BM_RegistryText1KiB_Bare);
  timed("IsRunningToolClosed/library", BM_IsRunningToolClosed_Library);
  timed("IsRunningToolClosed/bare", BM_IsRunningToolClosed_Bare);
  timed("IsRunningToolOpen/library", BM_IsRunningToolOpen_Library);
  timed("IsRunningToolOpen/bare", BM_IsRunningToolOpen_Bare);
  timed("IsRunningAmong300Windows/library", BM_IsRunningAmong300Windows_Library);
  timed("IsRunningAmong300Windows/bare", BM_IsRunningAmong300Windows_Bare);
  timed("LoadFree/library", BM_LoadFree_Library);
  timed("LoadFree/bare", BM_LoadFree_Bare);

  // Those that start processes, or wait for seconds, run fewer times.
  const int shutdowns = g_quick ? 1 : 20;
  const int peers = g_quick ? 1 : 10;
  const int repeats = g_quick ? 1 : 5;
  timed("ExitSigtest/library", BM_ExitSigtest_Library)->Iterations(shutdowns)->Repetitions(repeats);
  timed("ExitSigtest/bare", BM_ExitSigtest_Bare)->Iterations(shutdowns)->Repetitions(repeats);
  timed("ExitSigtest/peer_taskkill", BM_ExitSigtest_PeerTaskkill)
      ->Iterations(peers)
      ->Repetitions(repeats);
  timed("RegistryNumber/peer_reg_add", BM_RegistryNumber_PeerRegAdd)
      ->Iterations(peers)
      ->Repetitions(repeats);
  timed("ExitSigtestRefused/cpu_share", BM_ExitSigtestRefused_CpuShare)
      ->Iterations(1)
      ->Repetitions(g_quick ? 1 : 3);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      g_quick = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  Register();
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
