// The library's own code per call, with every system call answered at once by
// a system that does nothing: what the library adds to the calls it makes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bridge/native_calls.h"
#include "platform/system.h"
#include "registry/registry_writer.h"
#include "tool_control/tool_control.h"

namespace {

using namespace sigtest;

class NullSystem final : public platform::System {
 public:
  platform::Status OpenKeyToSetValue(platform::RegistryRoot, const char*,
                                     platform::KeyHandle* key) override {
    *key = this;
    return platform::kSuccess;
  }
  platform::Status SetValue(platform::KeyHandle, const char*, platform::ValueType,
                            const std::uint8_t* bytes, std::uint32_t) override {
    benchmark::DoNotOptimize(bytes);
    return platform::kSuccess;
  }
  void CloseKey(platform::KeyHandle) override {}
  char* DescribeStatus(platform::Status) override { return nullptr; }
  void FreeDescription(char*) override {}
  void ShowInformation(const char*, const char*) override {}
  platform::WindowHandle FindTopLevelWindow(const char*, platform::WindowHandle) override {
    return nullptr;
  }
  platform::WindowHandle OwnerOf(platform::WindowHandle) override { return nullptr; }
  platform::WindowCreator CreatorOf(platform::WindowHandle) override { return {0, 0}; }
  platform::WindowState StateOf(platform::WindowHandle) override { return {false, false}; }
  void ForEachTopLevelWindow(platform::WindowVisitor, void*) override {}
  bool PostClose(platform::WindowHandle) override { return true; }
  void* Allocate(std::size_t bytes) override { return std::malloc(bytes); }
  void Free(void* memory) override { std::free(memory); }
  std::uint64_t MonotonicMilliseconds() override { return 0; }
  void SleepMilliseconds(std::uint32_t) override {}
};

// The root that the writer compares last: the longest search for a name.
constexpr const char* kLastRoot = registry::kRootNames.back().name;

void BM_WriteNumber(benchmark::State& state) {
  NullSystem system;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        registry::WriteRegistryValue(system, kLastRoot, "Software\\Vendor", "Value", 1, "300"));
  }
}

// The text is built before the loop so that its allocation is not timed; with its terminator it is
// 1025 bytes.
void BM_WriteText1KiB(benchmark::State& state) {
  NullSystem system;
  const std::string text(1024, 'k');
  for (auto _ : state) {
    benchmark::DoNotOptimize(registry::WriteRegistryValue(system, kLastRoot, "Software\\Vendor",
                                                          "Value", 2, text.c_str()));
  }
}

void BM_IsRunning(benchmark::State& state) {
  NullSystem system;
  for (auto _ : state) benchmark::DoNotOptimize(tool_control::IsRunning(system));
}

void BM_ExitSigtestNothingOpen(benchmark::State& state) {
  NullSystem system;
  for (auto _ : state) benchmark::DoNotOptimize(tool_control::ExitSigtest(system));
}

BENCHMARK(BM_WriteNumber);
BENCHMARK(BM_WriteText1KiB);
BENCHMARK(BM_IsRunning);
BENCHMARK(BM_ExitSigtestNothingOpen);

}  // namespace

BENCHMARK_MAIN();
