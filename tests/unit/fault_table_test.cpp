// writeRegistry from the VM's strings to the registry, with each VM fetch and
// each fallible system operation failing in turn: the result, what the user
// is shown, and that every key, VM text and system text acquired is given
// back exactly once.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "bridge/native_calls.h"
#include "tests/support/fake_jvm.h"
#include "tests/support/fake_system.h"
#include "tests/support/left_held.h"

namespace sigtest::bridge {
namespace {

using Log = std::vector<std::string>;

// Statuses as Windows numbers them.
constexpr platform::Status kFileNotFound = 2;
constexpr platform::Status kAccessDenied = 5;
constexpr platform::Status kInvalidParameter = 87;
constexpr platform::Status kUndescribed = 1021;

constexpr char kOpen[] = "open HKEY_CURRENT_USER\\Software\\Vendor";

struct Fault {
  const char* name;
  int failing_fetch = 0;                              // 0: every fetch succeeds
  platform::Status open_status = platform::kSuccess;  // refusal of the open
  platform::Status set_status = platform::kSuccess;   // refusal of the write
  bool has_description = true;                        // whether the system can describe the refusal
  jint result = 0;
  Log calls = {};                  // what the system was asked, in order
  const char* box_text = nullptr;  // nullptr: no box
};

const Fault kFaults[] = {
    {.name = "none", .result = 1, .calls = {kOpen, "set Value", "close key"}},
    {.name = "fetch of the root name", .failing_fetch = 1},
    {.name = "fetch of the key path", .failing_fetch = 2},
    {.name = "fetch of the value name", .failing_fetch = 3},
    {.name = "fetch of the data", .failing_fetch = 4},
    {.name = "key missing", .open_status = kFileNotFound, .calls = {kOpen}},
    {.name = "access denied at the open", .open_status = kAccessDenied, .calls = {kOpen}},
    {.name = "write refused",
     .set_status = kInvalidParameter,
     .calls = {kOpen, "set Value", "describe 87", "box Error", "free description", "close key"},
     .box_text = "The parameter is incorrect.\r\n"},
    {.name = "write refused, no system text",
     .set_status = kUndescribed,
     .has_description = false,
     .calls = {kOpen, "set Value", "describe 1021", "box Error", "close key"},
     .box_text = "The registry value could not be written (error 1021)."},
};

// A failing row is named, not dumped as bytes.
void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

class FaultTableTest : public ::testing::TestWithParam<Fault> {};

TEST_P(FaultTableTest, ResultShownAndEverythingGivenBack) {
  const Fault& fault = GetParam();
  testing::FakeJvm vm;
  testing::FakeSystem system;
  vm.FailFetch(fault.failing_fetch);
  system.open_status = fault.open_status;
  system.set_status = fault.set_status;
  if (!fault.has_description) system.description = nullptr;

  EXPECT_EQ(WriteRegistry(vm.env(), system, vm.NewString("HKEY_CURRENT_USER"),
                          vm.NewString("Software\\Vendor"), vm.NewString("Value"), 2,
                          vm.NewString("data")),
            fault.result);

  EXPECT_EQ(system.log, fault.calls);
  if (fault.box_text == nullptr) {
    EXPECT_TRUE(system.boxes.empty());
  } else {
    ASSERT_EQ(system.boxes.size(), 1u);
    EXPECT_EQ(system.boxes[0].caption, "Error");
    EXPECT_EQ(system.boxes[0].text, fault.box_text);
  }
  const int expected_fetches = fault.failing_fetch == 0 ? 4 : fault.failing_fetch;
  EXPECT_EQ(vm.fetches(), expected_fetches);
  EXPECT_EQ(vm.releases(), static_cast<int>(vm.fetched().size()));
  EXPECT_EQ(testing::LeftHeld(vm, system), "");
}

INSTANTIATE_TEST_SUITE_P(Table, FaultTableTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& param) {
                           std::string name;
                           for (const char* c = param.param.name; *c != '\0'; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

}  // namespace
}  // namespace sigtest::bridge
