// Shows the DLL at work under Wine: writes registry values through it and
// reads them back, then opens the stand-in signal-test tool and closes it.
#include <cstddef>
#include <cstdio>
#include <string>

#include "tests/support/fake_jvm.h"
#include "tests/support/wine_test_support.h"

namespace {

using sigtest::testing::DllPath;
using sigtest::testing::FakeJvm;
using sigtest::testing::LoadedLibrary;
using sigtest::testing::ReadValue;

constexpr char kKey[] = "Software\\SigTestIntegratorDemo";

// Reads the registry through ReadValue, not through the DLL, so the output checks what the DLL
// stored. Whatever is not a four-byte REG_DWORD is printed as text.
void Show(const char* name) {
  const auto value = ReadValue(HKEY_CURRENT_USER, kKey, name);
  if (value.status != ERROR_SUCCESS) {
    std::printf("    %-8s (absent)\n", name);
  } else if (value.type == REG_DWORD && value.bytes.size() == 4) {
    unsigned long number = 0;
    // Goes from the last byte to the first because the lowest byte is stored first: 2C 01 00 00
    // builds up as 0, 0, 1 and then 0x12C, which is 300.
    for (std::size_t i = 4; i-- > 0;) number = number << 8 | value.bytes[i];
    std::printf("    %-8s REG_DWORD %lu\n", name, number);
  } else {
    std::printf("    %-8s REG_SZ    \"%s\"\n", name,
                reinterpret_cast<const char*>(value.bytes.data()));
  }
}

}  // namespace

// Exits with 2 for bad arguments and 1 when the DLL does not load. After that it returns 0
// whatever the calls answer, so the outcome has to be read from the output.
int main(int argc, char** argv) {
  // An argument still left after the test files have been taken is an unknown one.
  if (!sigtest::testing::TakeTestFiles(&argc, argv) || argc > 1) {
    std::printf("usage: demo.exe [--dll PATH] [--tool PATH]\n");
    return 2;
  }
  LoadedLibrary dll(DllPath());
  if (!dll.ok()) {
    std::printf("%s\n", dll.failure().c_str());
    return 1;
  }
  std::printf("Loaded %s (%d-bit)\n", DllPath(), static_cast<int>(sizeof(void*) * 8));
  FakeJvm vm;

  const sigtest::testing::TestKey key(HKEY_CURRENT_USER, kKey);
  struct Call {
    const char* root;
    const char* name;
    jint kind;
    const char* data;
  };
  // The first three calls use a full root name with kind 1 for a number or kind 2 for text. The
  // last two step outside that, with kind 7 and with the short root name HKCU.
  const Call calls[] = {{"HKEY_CURRENT_USER", "Port", 1, "300"},
                        {"HKEY_CURRENT_USER", "Offset", 1, "-1"},
                        {"HKEY_CURRENT_USER", "Path", 2, "C:\\SigTest\\results"},
                        {"HKEY_CURRENT_USER", "Mode", 7, "ignored"},
                        {"HKCU", "Short", 2, "refused root"}};
  std::printf("writeRegistry under HKEY_CURRENT_USER\\%s:\n", kKey);
  for (const Call& call : calls) {
    const jint ok =
        dll.write_registry(vm.env(), nullptr, vm.NewString(call.root), vm.NewString(kKey),
                           vm.NewString(call.name), call.kind, vm.NewString(call.data));
    // jint is a long in the Windows JNI header, so the casts make the arguments match %ld and %d.
    std::printf("  (%s, %s, kind %ld, \"%s\") -> %d\n", call.root, call.name,
                static_cast<long>(call.kind), call.data, static_cast<int>(ok));
  }
  std::printf("The key now holds:\n");
  // All five names are looked up whatever their calls returned, so a value that was not written
  // shows as absent.
  for (const char* name : {"Port", "Offset", "Path", "Mode", "Short"}) Show(name);

  std::printf("\nSignal-test tool:\n");
  std::printf("  IsRunning() -> %s\n", dll.is_running(vm.env(), nullptr) ? "true" : "false");
  // Started between two IsRunning calls, so that the answers before and after can be compared.
  sigtest::testing::StandInTool tool(sigtest::testing::Files().tool, "");
  std::printf("  stand-in tool started: %s\n", tool.started() ? "yes" : "no");
  std::printf("  IsRunning() -> %s\n", dll.is_running(vm.env(), nullptr) ? "true" : "false");
  // The result is 0 whether or not a tool was closed, so the close requests and the end of the
  // process printed next are what show the effect.
  std::printf("  ExitSigtest() -> %d\n", static_cast<int>(dll.exit_sigtest(vm.env(), nullptr)));
  std::printf("  close requests the tool received, in order:");
  for (const std::string& window : tool.closes()) std::printf(" %s", window.c_str());
  // Waits up to 10 seconds for the process to end, and does so before the last IsRunning, which
  // could otherwise still find a tool that is on its way out.
  std::printf("\n  tool process ended: %s\n", tool.WaitForExit(10'000) ? "yes" : "no");
  std::printf("  IsRunning() -> %s\n", dll.is_running(vm.env(), nullptr) ? "true" : "false");
  return 0;
}
