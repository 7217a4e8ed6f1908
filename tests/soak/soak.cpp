// Hundreds of thousands of calls in one process, with the process's handle
// count and memory sampled after a warm-up and at the end. Prints the
// figures; fails only on a clear leak.
//   soak.exe [--dll PATH] [--summary FILE] [--junit FILE] [ROUNDS]
// Each round: 4 writeRegistry calls, IsRunning, ExitSigtest. The full soak is
// kFullRounds rounds; fewer run, the summary says what was left out.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/fake_jvm.h"
#include "tests/support/left_held.h"
#include "tests/support/wine_test_support.h"

namespace {

struct Sample {
  DWORD handles = 0;
  // The value the next handle gets: handles are handed out lowest free first,
  // so lost handles push it up even where the count is not kept.
  std::uintptr_t next_handle = 0;
  SIZE_T pagefile = 0;
  SIZE_T private_bytes = 0;
  SIZE_T working_set = 0;
};

Sample Take() {
  Sample sample;
  GetProcessHandleCount(GetCurrentProcess(), &sample.handles);
  const HANDLE probe = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  sample.next_handle = reinterpret_cast<std::uintptr_t>(probe);
  CloseHandle(probe);
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(GetCurrentProcess(),
                           reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                           sizeof counters)) {
    sample.private_bytes = counters.PrivateUsage;
    sample.working_set = counters.WorkingSetSize;
    sample.pagefile = counters.PagefileUsage;
  }
  return sample;
}

constexpr char kKey[] = "Software\\SigTestSoak";
constexpr long kFullRounds = 60'000;

// ROUNDS as a whole number of rounds from 1 to what the call counts hold; 0
// for any other text.
long Rounds(const std::string& text) {
  long rounds = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || rounds > (LONG_MAX / 6 - 9) / 10) return 0;
    rounds = rounds * 10 + (c - '0');
  }
  return rounds;
}

// The soak as one JUnit test case, for CI systems, failed with `failure`
// when it is not ""; nothing when `path` is "". Written whole, UTF-8.
void WriteJunit(const std::string& path, ULONGLONG elapsed_ms, const std::string& failure) {
  if (path.empty()) return;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(elapsed_ms) / 1000.0);
  const std::string failures = failure.empty() ? "0" : "1";
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"1\" failures=\"" + failures +
      "\" errors=\"0\" time=\"" + seconds +
      "\" name=\"soak\">\n  <testsuite name=\"Soak\" tests=\"1\" failures=\"" + failures +
      "\" errors=\"0\" time=\"" + seconds +
      "\">\n    <testcase name=\"NoGrowth\" classname=\"Soak\" time=\"" + seconds + "\">\n";
  if (!failure.empty()) {
    xml += "      <failure message=\"" + sigtest::testing::XmlEscaped(failure) + "\"/>\n";
  }
  xml += "    </testcase>\n  </testsuite>\n</testsuites>\n";
  if (!sigtest::testing::WriteWholeFile(path, xml)) {
    std::printf("soak: cannot write %s\n", path.c_str());
  }
}

// The soak's verdict, as its summary and its JUnit XML give it.
void Report(const std::string& summary, const std::string& junit, long rounds, ULONGLONG elapsed_ms,
            const std::string& failure) {
  WriteJunit(junit, elapsed_ms, failure);
  std::vector<std::string> cases;
  if (rounds < kFullRounds) {
    cases.push_back("left out: " + std::to_string(kFullRounds - rounds) + " of the full soak's " +
                    std::to_string(kFullRounds) + " rounds (" + std::to_string(rounds) +
                    " rounds run)");
  }
  cases.push_back(failure.empty() ? "passed Soak.NoGrowth" : "failed Soak.NoGrowth: " + failure);
  sigtest::testing::ReportSummary(summary, failure.empty() ? 1 : 0, failure.empty() ? 0 : 1, 0,
                                  cases);
}

}  // namespace

int wmain(int wide_argc, wchar_t** wide_argv) {
  sigtest::testing::Utf8Arguments arguments(wide_argc, wide_argv);
  int argc = *arguments.argc();
  char** argv = arguments.argv();
  const std::string summary = sigtest::testing::TakeOption(&argc, argv, "summary");
  const std::string junit = sigtest::testing::TakeOption(&argc, argv, "junit");
  const bool files_given = sigtest::testing::TakeTestFiles(&argc, argv);
  const long rounds = argc == 2 ? Rounds(argv[1]) : kFullRounds;
  if (!files_given || argc > 2 || rounds == 0) {
    std::printf(
        "usage: soak.exe [--dll PATH] [--summary FILE] [--junit FILE] [ROUNDS]\n"
        "  ROUNDS: a whole number of rounds, %ld by default\n",
        kFullRounds);
    return 2;
  }
  sigtest::testing::LoadedLibrary dll(sigtest::testing::DllPath());
  if (!dll.ok()) {
    std::printf("%s\n", dll.failure().c_str());
    Report(summary, junit, rounds, 0, dll.failure());
    return 1;
  }
  const sigtest::testing::TestKey key(HKEY_CURRENT_USER, kKey);
  sigtest::testing::FakeJvm vm;
  vm.KeepFetchedTexts(false);
  // The VM's strings are made once: the fake VM keeps every string it makes.
  const jstring root = vm.NewString("HKEY_CURRENT_USER");
  const jstring bad_root = vm.NewString("HKCU");
  const jstring sub_key = vm.NewString(kKey);
  const jstring missing = vm.NewString("Software\\SigTestSoak\\Missing");
  const jstring number_name = vm.NewString("Number");
  const jstring text_name = vm.NewString("Text");
  const jstring number = vm.NewString("123456");
  const jstring text = vm.NewString(std::string(256, 't'));

  const jstring too_long_name = vm.NewString(std::string(16'384, 'n'));
  sigtest::testing::ErrorBoxWatcher boxes;
  long refused = 0;

  long failures = 0;
  long count = 0;
  auto round = [&] {
    if (++count % 1000 == 0) {  // a refused write, its box and its system text
      ++refused;
      failures +=
          dll.write_registry(vm.env(), nullptr, root, sub_key, too_long_name, 1, number) != 0;
    }
    failures += dll.write_registry(vm.env(), nullptr, root, sub_key, number_name, 1, number) != 1;
    failures += dll.write_registry(vm.env(), nullptr, root, sub_key, text_name, 2, text) != 1;
    failures += dll.write_registry(vm.env(), nullptr, root, missing, text_name, 2, text) != 0;
    failures += dll.write_registry(vm.env(), nullptr, bad_root, sub_key, text_name, 2, text) != 0;
    failures += dll.is_running(vm.env(), nullptr) != JNI_FALSE;
    failures += dll.exit_sigtest(vm.env(), nullptr) != 0;
  };

  const long warm_up = rounds / 20 + 1;
  for (long i = 0; i < warm_up; ++i) round();
  const Sample start = Take();
  const ULONGLONG started = GetTickCount64();
  for (long i = 0; i < rounds; ++i) round();
  const ULONGLONG elapsed = GetTickCount64() - started;
  const Sample end = Take();

  const long calls = rounds * 6 + refused;
  std::printf("soak (%d-bit): %ld calls in %llu ms (%.1f us a call), %ld wrong results\n",
              static_cast<int>(sizeof(void*) * 8), calls, elapsed,
              calls > 0 ? 1000.0 * static_cast<double>(elapsed) / static_cast<double>(calls) : 0.0,
              failures);
  std::printf("  handle count:  %lu -> %lu\n", start.handles, end.handles);
  std::printf("  next handle:   %#llx -> %#llx\n",
              static_cast<unsigned long long>(start.next_handle),
              static_cast<unsigned long long>(end.next_handle));
  const auto kib = [](SIZE_T bytes) { return static_cast<long long>(bytes / 1024); };
  std::printf("  private bytes: %lld KiB -> %lld KiB (%+lld KiB)\n", kib(start.private_bytes),
              kib(end.private_bytes), kib(end.private_bytes) - kib(start.private_bytes));
  std::printf("  pagefile:      %lld KiB -> %lld KiB\n", kib(start.pagefile), kib(end.pagefile));
  std::printf("  working set:   %lld KiB -> %lld KiB\n", kib(start.working_set),
              kib(end.working_set));
  std::printf("  VM texts outstanding: %zu; refused writes %ld, boxes dismissed %zu\n",
              vm.outstanding(), refused, boxes.texts().size());

  // A key or a system text lost per call would show as tens of thousands.
  // Wine keeps no handle count and no private bytes: the next handle's value
  // and the pagefile figure stand in for them there.
  const bool handle_leak =
      end.handles > start.handles + 64 || end.next_handle > start.next_handle + 64 * 4;
  const auto committed = [](const Sample& s) { return std::max(s.private_bytes, s.pagefile); };
  const bool memory_leak = committed(end) > committed(start) + 4 * 1024 * 1024;
  const std::string held = sigtest::testing::LeftHeld(vm);
  if (!held.empty()) std::printf("  left held:\n%s", held.c_str());
  const bool bad = failures != 0 || handle_leak || memory_leak || !held.empty();
  std::printf("soak: %s\n", bad ? "FAILED" : "no growth");
  Report(summary, junit, rounds, elapsed,
         bad ? "wrong results or growth over " + std::to_string(calls) +
                   " calls: see the program's output"
             : "");
  return bad ? 1 : 0;
}
