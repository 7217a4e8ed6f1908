// Timing a library call beside its bare counterpart, and what the benchmark
// programs share: a lending JNIEnv, a child process run to its end, and the
// registration of a benchmark.
//
// Wine's system calls go through its server and vary by tens of percent from
// one call to the next, and drift over a run. So each library call is timed
// beside its bare counterpart, alternating which goes first, and the two are
// compared by their medians. Counters: library_us, bare_us (medians),
// library_spread, bare_spread (interquartile range over the median) and ratio.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <jni.h>
#include <windows.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace sigtest::bench {

// Microseconds on the performance counter.
double Now();

struct Summary {
  double median = 0;
  double spread = 0;  // interquartile range over the median
};
Summary Summarise(std::vector<double> samples);

// Records the paired counters of the two sample sets on `state`.
void ReportPair(benchmark::State& state, const std::vector<double>& library_us,
                const std::vector<double>& bare_us);

// Times `library` and `bare` once each per iteration, alternating which goes
// first; `prepare` runs untimed before every timed call (it may start a
// process). Each call returns whether it did its work.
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
  ReportPair(state, library_us, bare_us);
}

template <typename Library, typename Bare>
void Paired(benchmark::State& state, Library library, Bare bare) {
  Paired(state, library, bare, [] {});
}

// A JNIEnv that lends each string's bytes in place: the benchmarks measure
// the library, not a stand-in VM's copying.
class LendingJvm {
 public:
  LendingJvm();
  JNIEnv* env() { return &env_; }
  jstring Keep(std::string text);

 private:
  JNINativeInterface_ table_{};
  JNIEnv env_{};
  std::vector<std::unique_ptr<std::string>> texts_;
};

// Runs `command` as a windowless child process; true when it exits with 0.
bool RunAndWait(std::string command);

// Registers `function` as `name`, timed in real time and microseconds; with
// `quick`, for two iterations only.
benchmark::internal::Benchmark* Timed(const char* name, void (*function)(benchmark::State&),
                                      bool quick);

}  // namespace sigtest::bench
