// Benchmarks of one DLL under Wine, each beside its bare counterpart: the
// same system calls made directly, or the tool a user would reach for.
//   bench.exe [--quick] [Google Benchmark flags]
// --quick runs every benchmark for a moment only, to show that it still works.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <benchmark/benchmark.h>

#include <algorithm>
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

// ------------------------------------------------------------------ pairing

// Wine's system calls go through its server and vary by tens of percent from
// one call to the next, and drift over a run. So each library call is timed
// beside its bare counterpart, alternating which goes first, and the two are
// compared by their medians. Counters: library_us, bare_us (medians),
// library_spread, bare_spread (interquartile range over the median) and ratio.
double Now() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(counter.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

struct Summary {
  double median = 0;
  double spread = 0;
};

Summary Summarise(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))];
  };
  const double median = at(0.5);
  return {median, median > 0 ? (at(0.75) - at(0.25)) / median : 0};
}

// `prepare` runs untimed before every timed call (it may start a process).
template <typename Library, typename Bare, typename Prepare>
void Paired(benchmark::State& state, Library library, Bare bare, Prepare prepare) {
  std::vector<double> library_us, bare_us;
  bool library_first = true;
  const auto time = [&](auto& call, std::vector<double>& samples) {
    prepare();
    const double start = Now();
    const bool ok = call();
    samples.push_back(Now() - start);
    return ok;
  };
  for (auto _ : state) {
    const bool ok = library_first ? time(library, library_us) && time(bare, bare_us)
                                  : time(bare, bare_us) && time(library, library_us);
    library_first = !library_first;
    if (!ok) {
      state.SkipWithError("a call did not do its work");
      break;
    }
  }
  const Summary lib = Summarise(library_us);
  const Summary raw = Summarise(bare_us);
  state.counters["library_us"] = lib.median;
  state.counters["bare_us"] = raw.median;
  state.counters["library_spread"] = lib.spread;
  state.counters["bare_spread"] = raw.spread;
  state.counters["ratio"] = raw.median > 0 ? lib.median / raw.median : 0;
}

template <typename Library, typename Bare>
void Paired(benchmark::State& state, Library library, Bare bare) {
  Paired(state, library, bare, [] {});
}

// ------------------------------------------------------------------ registry

// writeRegistry beside RegOpenKeyExA + RegSetValueExA + RegCloseKey writing
// the same bytes.
void PairedWrite(benchmark::State& state, jint kind, const std::string& data, DWORD type,
                 const BYTE* bytes, DWORD size) {
  LoadedLibrary dll(SIGTEST_DLL_PATH);
  const TestKey key(HKEY_CURRENT_USER, kKey);
  LendingJvm vm;
  const jstring root = vm.Keep("HKEY_CURRENT_USER");
  const jstring sub_key = vm.Keep(kKey);
  const jstring name = vm.Keep("Value");
  const jstring text = vm.Keep(data);
  Paired(
      state,
      [&] { return dll.write_registry(vm.env(), nullptr, root, sub_key, name, kind, text) == 1; },
      [&] {
        HKEY opened = nullptr;
        const bool ok = RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                                      &opened) == ERROR_SUCCESS &&
                        RegSetValueExA(opened, "Value", 0, type, bytes, size) == ERROR_SUCCESS;
        if (opened != nullptr) RegCloseKey(opened);
        return ok;
      });
}

const std::string kKibText(1024, 'k');

void BM_RegistryNumber(benchmark::State& state) {
  const BYTE bytes[4] = {0x2C, 0x01, 0, 0};
  PairedWrite(state, 1, "300", REG_DWORD, bytes, 4);
}
void BM_RegistryText1KiB(benchmark::State& state) {
  PairedWrite(state, 2, kKibText, REG_SZ, reinterpret_cast<const BYTE*>(kKibText.c_str()),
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

// IsRunning beside a bare FindWindowExA.
void PairedPresence(benchmark::State& state, bool tool_open, int other_windows) {
  LoadedLibrary dll(SIGTEST_DLL_PATH);
  const Desktop desktop(tool_open, other_windows);
  LendingJvm vm;
  Paired(
      state, [&] { return (dll.is_running(vm.env(), nullptr) == JNI_TRUE) == tool_open; },
      [&] {
        return (FindWindowExA(nullptr, nullptr, nullptr, kToolTitle) != nullptr) == tool_open;
      });
}

void BM_IsRunningToolClosed(benchmark::State& s) { PairedPresence(s, false, 0); }
void BM_IsRunningToolOpen(benchmark::State& s) { PairedPresence(s, true, 0); }
void BM_IsRunningAmong300Windows(benchmark::State& s) { PairedPresence(s, true, kOtherWindows); }

// ------------------------------------------------------------------ shutdown

struct CloseRequest {
  HWND owner;
};

BOOL CALLBACK CloseOwned(HWND window, LPARAM context) {
  if (GetWindow(window, GW_OWNER) == reinterpret_cast<CloseRequest*>(context)->owner) {
    SendMessageA(window, WM_CLOSE, 0, 0);
  }
  return TRUE;
}

// The tool is gone once no window has its title and its process has ended.
bool Closed(StandInTool& tool) {
  return tool.WaitForExit(10'000) && FindWindowA(nullptr, kToolTitle) == nullptr;
}

// ExitSigtest beside the same requests made directly (each owned window, the
// owner, and the search that finds nothing left), each on a fresh stand-in
// tool started untimed; the time runs from the call to its return.
void BM_ExitSigtest(benchmark::State& state) {
  LoadedLibrary dll(SIGTEST_DLL_PATH);
  LendingJvm vm;
  std::unique_ptr<StandInTool> tool;
  Paired(
      state,
      [&] {
        dll.exit_sigtest(vm.env(), nullptr);
        return true;
      },
      [&] {
        while (const HWND found = FindWindowExA(nullptr, nullptr, nullptr, kToolTitle)) {
          CloseRequest request{GetWindow(found, GW_OWNER)};
          EnumWindows(CloseOwned, reinterpret_cast<LPARAM>(&request));
          SendMessageA(request.owner, WM_CLOSE, 0, 0);
        }
        return true;
      },
      [&] {
        if (tool && !Closed(*tool)) std::fprintf(stderr, "the stand-in tool did not close\n");
        tool = std::make_unique<StandInTool>("");
      });
  if (tool && !Closed(*tool)) state.SkipWithError("the stand-in tool did not close");
}

// Wine's `taskkill` without /F, until the tool has gone.
void BM_ExitSigtest_PeerTaskkill(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    StandInTool tool("");
    state.ResumeTiming();
    RunAndWait("taskkill.exe /PID " + std::to_string(tool.process_id()));
    if (!Closed(tool)) {
      state.SkipWithError("taskkill left the tool open");
      break;
    }
  }
}

// CPU seconds used so far by this process (all its threads). Wine's GetProcessTimes does not follow
// a running process, so under Wine the process's figure comes from Linux's /proc.
double ProcessCpuSeconds() {
  const HANDLE file = CreateFileA("Z:\\proc\\self\\stat", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    char text[1024] = {};
    DWORD read = 0;
    ReadFile(file, text, sizeof text - 1, &read, nullptr);
    CloseHandle(file);
    // Fields 14 and 15, after the ")" that closes the command name: user and
    // system time in clock ticks of 1/100 s.
    const char* p = std::strrchr(text, ')');
    unsigned long long user = 0, system = 0;
    if (p != nullptr && std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                                    &user, &system) == 2) {
      return static_cast<double>(user + system) / 100.0;
    }
  }
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  const auto seconds = [](const FILETIME& t) {
    return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime) /
           1e7;
  };
  return seconds(kernel) + seconds(user);
}

// The CPU time spent while ExitSigtest waits out a tool that ignores its
// requests, as a share of the wall time.
void BM_ExitSigtestRefused_CpuShare(benchmark::State& state) {
  LoadedLibrary dll(SIGTEST_DLL_PATH);
  LendingJvm vm;
  double process_cpu = 0, wall = 0;
  for (auto _ : state) {
    state.PauseTiming();
    StandInTool tool("--ignore-close");
    const double process_start = ProcessCpuSeconds();
    const double wall_start = Now();
    state.ResumeTiming();
    dll.exit_sigtest(vm.env(), nullptr);
    state.PauseTiming();
    wall += (Now() - wall_start) / 1e6;
    process_cpu += ProcessCpuSeconds() - process_start;
    state.ResumeTiming();
  }
  state.counters["cpu_share"] = wall > 0 ? process_cpu / wall : 0;
  state.counters["wall_seconds"] = wall;
}

// ------------------------------------------------------------------ the image

double FileBytes(const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  return GetFileAttributesExA(path, GetFileExInfoStandard, &attributes)
             ? static_cast<double>(attributes.nFileSizeLow)
             : 0;
}

bool LoadAndFree(const char* path) {
  const HMODULE module = LoadLibraryA(path);
  if (module == nullptr) return false;
  FreeLibrary(module);
  return true;
}

// LoadLibrary + FreeLibrary of the DLL beside an empty DLL built the same way.
void BM_LoadFree(benchmark::State& state) {
  Paired(
      state, [] { return LoadAndFree(SIGTEST_DLL_PATH); },
      [] { return LoadAndFree(SIGTEST_EMPTY_DLL_PATH); });
  state.counters["library_bytes"] = FileBytes(SIGTEST_DLL_PATH);
  state.counters["bare_bytes"] = FileBytes(SIGTEST_EMPTY_DLL_PATH);
}

void Register() {
  const auto timed = [](const char* name, void (*function)(benchmark::State&)) {
    auto* b =
        benchmark::RegisterBenchmark(name, function)->UseRealTime()->Unit(benchmark::kMicrosecond);
    if (g_quick) b->Iterations(2);
    return b;
  };
  timed("RegistryNumber/paired", BM_RegistryNumber);
  timed("RegistryText1KiB/paired", BM_RegistryText1KiB);
  timed("IsRunningToolClosed/paired", BM_IsRunningToolClosed);
  timed("IsRunningToolOpen/paired", BM_IsRunningToolOpen);
  timed("IsRunningAmong300Windows/paired", BM_IsRunningAmong300Windows);
  timed("LoadFree/paired", BM_LoadFree);

  // Those that start processes, or wait for seconds, run fewer times.
  const int shutdowns = g_quick ? 1 : 20;
  const int peers = g_quick ? 1 : 10;
  const int repeats = g_quick ? 1 : 5;
  timed("ExitSigtest/paired", BM_ExitSigtest)->Iterations(shutdowns)->Repetitions(repeats);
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
