// The whole writeRegistry path, from the VM's strings to the registry and the
// error box, over a fake system whose every answer the input chooses. After
// each call nothing may be left held, and the result must fit what happened.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "bridge/native_calls.h"
#include "registry/roots.h"
#include "tests/support/fake_jvm.h"
#include "tests/support/fake_system.h"
#include "tests/support/left_held.h"

namespace {

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "write_registry_fuzzer: %s\n", what);
  std::abort();
}

// Names near the library's own, which it refuses.
constexpr const char* kNearNames[] = {"HKEY_CURRENT_CONFIG", "hkey_current_user"};

// One of the library's root names or of kNearNames, as the input chooses.
const char* ChosenRoot(FuzzedDataProvider& input) {
  const auto roots = sigtest::registry::kRootNames.size();
  const std::size_t pick =
      input.ConsumeIntegralInRange<std::size_t>(0, roots + std::size(kNearNames) - 1);
  return pick < roots ? sigtest::registry::kRootNames[pick].name : kNearNames[pick - roots];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  sigtest::testing::FakeJvm vm;
  sigtest::testing::FakeSystem system;

  const std::uint8_t nulls = input.ConsumeIntegral<std::uint8_t>();
  vm.FailFetch(input.ConsumeIntegralInRange<int>(0, 5));
  system.open_status = input.ConsumeBool() ? 0 : input.ConsumeIntegral<std::int32_t>();
  system.set_status = input.ConsumeBool() ? 0 : input.ConsumeIntegral<std::int32_t>();
  const std::string description = input.ConsumeRandomLengthString(64);
  if (input.ConsumeBool())
    system.description = nullptr;
  else
    system.description = description.c_str();
  const jint kind = input.ConsumeBool() ? input.ConsumeIntegralInRange<jint>(0, 3)
                                        : input.ConsumeIntegral<jint>();
  const std::string root =
      input.ConsumeBool() ? ChosenRoot(input) : input.ConsumeRandomLengthString(32);
  const std::string sub_key = input.ConsumeRandomLengthString(64);
  const std::string name = input.ConsumeRandomLengthString(64);
  const std::string text = input.ConsumeRemainingBytesAsString();

  jstring args[4] = {vm.NewString(root), vm.NewString(sub_key), vm.NewString(name),
                     vm.NewString(text)};
  for (int i = 0; i < 4; ++i) {
    if ((nulls & (1u << i)) != 0 && (nulls & 0x80u) != 0) args[i] = nullptr;
  }

  const jint result =
      sigtest::bridge::WriteRegistry(vm.env(), system, args[0], args[1], args[2], kind, args[3]);

  const std::string held = sigtest::testing::LeftHeld(vm, system);
  Check(held.empty(), held.c_str());
  Check(vm.releases() == static_cast<int>(vm.fetched().size()), "releases differ from fetches");
  Check(system.boxes.size() <= 1, "more than one box");
  const bool written = !system.writes.empty();
  Check(result == (written ? 1 : 0), "the result does not tell whether a value was written");
  const bool refused_write = system.boxes.size() == 1;
  Check(!refused_write || (system.set_status != 0 && system.boxes[0].caption == "Error"),
        "a box without a refused write");
  return 0;
}
