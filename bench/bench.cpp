// Benchmarks of one DLL under Wine, each beside its bare counterpart: the
// same system calls made directly, or the tool a user would reach for. The
// cases are in registry_bench.cpp and window_bench.cpp; loading the DLL is
// here.
//   bench.exe [--dll PATH] [--tool PATH] [--quick] [Google Benchmark flags]
// --quick runs every benchmark for a moment only, to show that it still works.
#include <cstring>
#include <vector>

#include "bench/bench_cases.h"
#include "bench/paired.h"
#include "tests/support/wine_test_support.h"

namespace sigtest::bench {
namespace {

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
      state, [] { return LoadAndFree(testing::DllPath()); },
      [] { return LoadAndFree(SIGTEST_EMPTY_DLL_PATH); });
  state.counters["library_bytes"] = FileBytes(testing::DllPath());
  state.counters["bare_bytes"] = FileBytes(SIGTEST_EMPTY_DLL_PATH);
}

}  // namespace

void RegisterImageBenchmarks(const Counts& counts) {
  Timed("LoadFree/paired", BM_LoadFree, counts.quick);
}

}  // namespace sigtest::bench

int main(int argc, char** argv) {
  if (!sigtest::testing::TakeTestFiles(&argc, argv)) return 2;
  bool quick = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  const sigtest::bench::Counts counts{.quick = quick,
                                      .shutdowns = quick ? 1 : 20,
                                      .peers = quick ? 1 : 10,
                                      .repeats = quick ? 1 : 5,
                                      .cpu_repeats = quick ? 1 : 3};
  sigtest::bench::RegisterRegistryBenchmarks(counts);
  sigtest::bench::RegisterWindowBenchmarks(counts);
  sigtest::bench::RegisterImageBenchmarks(counts);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
