// The benchmark cases, by concern, each registered by its own file.
#pragma once

namespace sigtest::bench {

// How often the cases that start processes, or wait for seconds, run.
struct Counts {
  bool quick;       // every case for a moment only, to show that it still works
  int shutdowns;    // ExitSigtest calls per repetition
  int peers;        // runs of another program per repetition
  int repeats;      // repetitions of those
  int cpu_repeats;  // repetitions of the wait out a refusing tool
};

void RegisterRegistryBenchmarks(const Counts& counts);  // registry_bench.cpp
void RegisterWindowBenchmarks(const Counts& counts);    // window_bench.cpp
void RegisterImageBenchmarks(const Counts& counts);     // bench.cpp

}  // namespace sigtest::bench
