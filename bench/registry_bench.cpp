// writeRegistry beside the same registry calls made directly, and beside
// Wine's own `reg add`.
#include <string>

#include "bench/bench_cases.h"
#include "bench/paired.h"
#include "tests/support/wine_test_support.h"

namespace sigtest::bench {
namespace {

using testing::LoadedLibrary;
using testing::TestKey;

constexpr char kKey[] = "Software\\SigTestBench";

// writeRegistry beside RegOpenKeyExA + RegSetValueExA + RegCloseKey writing
// the same bytes, the key opened as the library opens it.
void PairedWrite(benchmark::State& state, jint kind, const std::string& data, DWORD type,
                 const BYTE* bytes, DWORD size) {
  // The library, the key and the strings are set up before Paired starts, so none of that is
  // timed.
  LoadedLibrary dll(testing::DllPath());
  const TestKey key(HKEY_CURRENT_USER, kKey);
  LendingJvm vm;
  const jstring root = vm.Keep("HKEY_CURRENT_USER");
  const jstring sub_key = vm.Keep(kKey);
  const jstring name = vm.Keep("Value");
  const jstring text = vm.Keep(data);
  // Both sides set the same value under the same key and report whether they succeeded, so a
  // failed write ends the benchmark with an error instead of being timed as a fast one.
  Paired(
      state,
      [&] { return dll.write_registry(vm.env(), nullptr, root, sub_key, name, kind, text) == 1; },
      [&] {
        HKEY opened = nullptr;
        const bool ok = RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                                      &opened) == ERROR_SUCCESS &&
                        RegSetValueExA(opened, "Value", 0, type, bytes, size) == ERROR_SUCCESS;
        // The handle is still null when the open failed, and a failed write still closes the key.
        if (opened != nullptr) RegCloseKey(opened);
        return ok;
      });
}

const std::string kKibText(1024, 'k');

void BM_RegistryNumber(benchmark::State& state) {
  // 300 is 0x012C, stored low byte first, as a REG_DWORD is on Windows: the same value that the
  // library gets as the text "300".
  const BYTE bytes[4] = {0x2C, 0x01, 0, 0};
  PairedWrite(state, 1, "300", REG_DWORD, bytes, 4);
}
void BM_RegistryText1KiB(benchmark::State& state) {
  // The size of a REG_SZ counts the terminating zero, so 1024 characters make 1025 bytes.
  PairedWrite(state, 2, kKibText, REG_SZ, reinterpret_cast<const BYTE*>(kKibText.c_str()),
              static_cast<DWORD>(kKibText.size() + 1));
}

// Wine's own `reg add`, one process per value.
void BM_RegistryNumber_PeerRegAdd(benchmark::State& state) {
  const TestKey key(HKEY_CURRENT_USER, kKey);
  for (auto _ : state) {
    // Each iteration includes starting reg.exe and waiting for it to exit. /f overwrites without
    // asking; from the second iteration the value exists, and a prompt would hold up the run.
    if (!RunAndWait(std::string("reg.exe add HKCU\\") + kKey +
                    " /v Value /t REG_DWORD /d 300 /f")) {
      state.SkipWithError("reg add failed");
    }
  }
}

}  // namespace

void RegisterRegistryBenchmarks(const Counts& counts) {
  Timed("RegistryNumber/paired", BM_RegistryNumber, counts.quick);
  Timed("RegistryText1KiB/paired", BM_RegistryText1KiB, counts.quick);
  // Iterations set here replace the two that Timed gives a quick run. With 10 peers and 5 repeats
  // that makes 50 processes in a full run, and 1 in a quick one.
  Timed("RegistryNumber/peer_reg_add", BM_RegistryNumber_PeerRegAdd, counts.quick)
      ->Iterations(counts.peers)
      ->Repetitions(counts.repeats);
}

}  // namespace sigtest::bench
