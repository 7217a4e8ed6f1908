// IsRunning and ExitSigtest beside the same window calls made directly, with
// the stand-in tool open or not among other windows; Wine's `taskkill`; and
// the CPU that ExitSigtest uses while it waits out a tool that ignores it.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_cases.h"
#include "bench/paired.h"
#include "tests/support/wine_test_support.h"
#include "tool_control/tool_control.h"

namespace sigtest::bench {
namespace {

using testing::LoadedLibrary;
using testing::StandInTool;

constexpr const char* kToolTitle = tool_control::kToolWindowTitle;

// ------------------------------------------------------------------ presence

// The windows around a presence check: the tool open or not, and a few
// hundred other top-level windows of this process.
class Desktop {
 public:
  Desktop(bool tool_open, int other_windows) {
    if (tool_open) tool_ = std::make_unique<StandInTool>(testing::Files().tool, "");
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
  LoadedLibrary dll(testing::DllPath());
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

// The windows that `owner` owns, in the system's order.
struct Owned {
  HWND owner;
  std::vector<HWND> windows;
};

BOOL CALLBACK CollectOwned(HWND window, LPARAM context) {
  auto* owned = reinterpret_cast<Owned*>(context);
  if (GetWindow(window, GW_OWNER) == owned->owner) owned->windows.push_back(window);
  return TRUE;
}

// Waits for `window` to go, looking every millisecond, for the call's
// patience at most.
void WaitUntilGone(HWND window) {
  const ULONGLONG give_up = GetTickCount64() + tool_control::kSurvivorPatienceMilliseconds;
  while (IsWindow(window) && GetTickCount64() < give_up) Sleep(1);
}

// Asks `window` to close as the library does, posting WM_CLOSE, and waits for
// it to go before anything more is asked.
void PostCloseAndWait(HWND window) {
  PostMessageA(window, WM_CLOSE, 0, 0);
  WaitUntilGone(window);
}

// The tool is gone once no window has its title and its process has ended.
bool Closed(StandInTool& tool) {
  return tool.WaitForExit(10'000) && FindWindowA(nullptr, kToolTitle) == nullptr;
}

// ExitSigtest beside the same requests made directly, posted as the library
// posts them (each owned window, waited for until it has gone before the
// next, then the owner, and the search that finds nothing left), each on a
// fresh stand-in tool started untimed (with `options`); the time runs from
// the call to its return. The library waits the owner's grace by design: it
// is reported as a counter of its own, so that the report holds the library
// to the bare sequence plus the grace. A tool that ends itself once its main
// window has gone leaves no owner to ask: the bare sequence waits for it to
// go.
void ExitSigtestPaired(benchmark::State& state, const char* options, bool owner_asked) {
  LoadedLibrary dll(testing::DllPath());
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
          Owned owned{GetWindow(found, GW_OWNER), {}};
          EnumWindows(CollectOwned, reinterpret_cast<LPARAM>(&owned));
          for (const HWND window : owned.windows) PostCloseAndWait(window);
          if (owner_asked) {
            PostCloseAndWait(owned.owner);
          } else {
            WaitUntilGone(owned.owner);
          }
        }
        return true;
      },
      [&] {
        if (tool && !Closed(*tool)) std::fprintf(stderr, "the stand-in tool did not close\n");
        tool = std::make_unique<StandInTool>(testing::Files().tool, options);
      });
  if (tool && !Closed(*tool)) state.SkipWithError("the stand-in tool did not close");
  state.counters["grace_us"] =
      owner_asked ? static_cast<double>(tool_control::kOwnerGraceMilliseconds) * 1000 : 0;
}

void BM_ExitSigtest(benchmark::State& s) { ExitSigtestPaired(s, "", true); }
void BM_ExitSigtestSelfEnding(benchmark::State& s) {
  ExitSigtestPaired(s, "--quit-with-main", false);
}

// One of the checks that ExitSigtest makes of a window, on a window of
// another process, as the tool's are: under Wine each is a round trip to its
// server. The clock is read twice around each request.
template <typename Check>
void CheckCost(benchmark::State& state, Check check) {
  const StandInTool tool(testing::Files().tool, "");
  const HWND main = FindWindowA(nullptr, kToolTitle);
  if (main == nullptr) {
    state.SkipWithError("the stand-in tool did not open");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(check(main));
}

void BM_CheckOwner(benchmark::State& s) {
  CheckCost(s, [](HWND window) { return GetWindow(window, GW_OWNER); });
}
void BM_CheckProcess(benchmark::State& s) {
  CheckCost(s, [](HWND window) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    return process;
  });
}
void BM_CheckStyle(benchmark::State& s) {
  CheckCost(s, [](HWND window) { return GetWindowLongPtrA(window, GWL_STYLE); });
}
void BM_CheckExtendedStyle(benchmark::State& s) {
  CheckCost(s, [](HWND window) { return GetWindowLongPtrA(window, GWL_EXSTYLE); });
}
void BM_CheckSize(benchmark::State& s) {
  CheckCost(s, [](HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect.right - rect.left;
  });
}
void BM_CheckClock(benchmark::State& s) {
  CheckCost(s, [](HWND) { return GetTickCount64(); });
}

// Wine's `taskkill` without /F, until the tool has gone.
void BM_ExitSigtest_PeerTaskkill(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    StandInTool tool(testing::Files().tool, "");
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
  LoadedLibrary dll(testing::DllPath());
  LendingJvm vm;
  double process_cpu = 0, wall = 0;
  for (auto _ : state) {
    state.PauseTiming();
    StandInTool tool(testing::Files().tool, "--ignore-close");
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

}  // namespace

void RegisterWindowBenchmarks(const Counts& counts) {
  Timed("IsRunningToolClosed/paired", BM_IsRunningToolClosed, counts.quick);
  Timed("IsRunningToolOpen/paired", BM_IsRunningToolOpen, counts.quick);
  Timed("IsRunningAmong300Windows/paired", BM_IsRunningAmong300Windows, counts.quick);
  Timed("ExitSigtest/paired", BM_ExitSigtest, counts.quick)
      ->Iterations(counts.shutdowns)
      ->Repetitions(counts.repeats);
  Timed("ExitSigtestSelfEnding/paired", BM_ExitSigtestSelfEnding, counts.quick)
      ->Iterations(counts.shutdowns)
      ->Repetitions(counts.repeats);
  Timed("CheckCost/owner", BM_CheckOwner, counts.quick);
  Timed("CheckCost/process", BM_CheckProcess, counts.quick);
  Timed("CheckCost/style", BM_CheckStyle, counts.quick);
  Timed("CheckCost/extended_style", BM_CheckExtendedStyle, counts.quick);
  Timed("CheckCost/size", BM_CheckSize, counts.quick);
  Timed("CheckCost/clock", BM_CheckClock, counts.quick);
  Timed("ExitSigtest/peer_taskkill", BM_ExitSigtest_PeerTaskkill, counts.quick)
      ->Iterations(counts.peers)
      ->Repetitions(counts.repeats);
  Timed("ExitSigtestRefused/cpu_share", BM_ExitSigtestRefused_CpuShare, counts.quick)
      ->Iterations(1)
      ->Repetitions(counts.cpu_repeats);
}

}  // namespace sigtest::bench
