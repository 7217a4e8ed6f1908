/*
 * Turns raw timings into the counters of a paired benchmark and supplies the helpers that the
 * cases share. Samples taken with Now reach ReportPair, which reduces each set through Summarise
 * and compares the medians. LendingJvm passes off pointers to its own strings as Java strings, so
 * its handles work only with its own environment and only while it lives.
 */
#include "bench/paired.h"

#include <algorithm>
#include <utility>

namespace sigtest::bench {
namespace {

// The jstring is really the std::string pointer that Keep returned; a handle from a real VM would
// be misread here. The is_copy flag is left unwritten.
const char* JNICALL Lend(JNIEnv* /*env*/, jstring string, jboolean* /*is_copy*/) {
  return reinterpret_cast<const std::string*>(string)->c_str();
}
void JNICALL TakeBack(JNIEnv* /*env*/, jstring /*string*/, const char* /*chars*/) {}

}  // namespace

// The count becomes a double before it is scaled, so the product cannot overflow an integer. At
// 10,000,000 ticks a second, 25 ticks give 2.5.
double Now() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(counter.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

Summary Summarise(std::vector<double> samples) {
  // With no samples, size() - 1 would wrap round to a huge index.
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  // The rank is cut down to a whole index, with no interpolation. For 1, 2, 3, 10 the median is
  // index 1 (2) and the quartiles are indexes 0 and 2 (1 and 3), so the spread is (3 - 1) / 2 = 1.
  const auto at = [&](double q) {
    return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))];
  };
  const double median = at(0.5);
  return {median, median > 0 ? (at(0.75) - at(0.25)) / median : 0};
}

void ReportPair(benchmark::State& state, const std::vector<double>& library_us,
                const std::vector<double>& bare_us) {
  const Summary lib = Summarise(library_us);
  const Summary raw = Summarise(bare_us);
  state.counters["library_us"] = lib.median;
  state.counters["bare_us"] = raw.median;
  state.counters["library_spread"] = lib.spread;
  state.counters["bare_spread"] = raw.spread;
  // Above 1 the library is the slower; 0 means that there was no bare median to divide by.
  state.counters["ratio"] = raw.median > 0 ? lib.median / raw.median : 0;
}

// Only these two entries are filled in and the rest of the table stays null, so library code that
// calls another JNI function through this environment would crash.
LendingJvm::LendingJvm() {
  table_.GetStringUTFChars = &Lend;
  table_.ReleaseStringUTFChars = &TakeBack;
  env_.functions = &table_;
}

jstring LendingJvm::Keep(std::string text) {
  // Each text has its own heap allocation, so handles already given out stay valid when the vector
  // grows.
  texts_.push_back(std::make_unique<std::string>(std::move(text)));
  return reinterpret_cast<jstring>(texts_.back().get());
}

bool RunAndWait(std::string command) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  // Starting from 1 makes an exit code that cannot be read count as failure.
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code == 0;
}

benchmark::internal::Benchmark* Timed(const char* name, void (*function)(benchmark::State&),
                                      bool quick) {
  auto* b =
      benchmark::RegisterBenchmark(name, function)->UseRealTime()->Unit(benchmark::kMicrosecond);
  // Two iterations let Paired run each order once. A caller may chain its own Iterations
  // afterwards, which replaces this number.
  if (quick) b->Iterations(2);
  return b;
}

}  // namespace sigtest::bench
