// writeRegistry from the VM's strings to the registry, with each VM fetch and
// each fallible system operation failing in turn: the result, what the user
// is shown, and that every key, VM text and system text acquired is given
// back exactly once.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "bridge/native_calls.h"
#include "tests/support/fake_jvm.h"
#include "tests/support/fake_system.h"

namespace sigtest::bridge {
namespace {

using Log = std::vector<std::string>;

struct Fault {
  const char* name;
  int failing_fetch;             // 0: every fetch succeeds
  platform::Status open_status;  // refusal of the open
  platform::Status set_status;   // refusal of the write
  bool has_description;          // whether the system can describe the refusal
  jint result;
  Log calls;             // what the system was asked, in order
  const char* box_text;  // nullptr: no box
};

const Fault kFaults[] = {
    {"none", 0, 0, 0, true, 1, {"open HKCU\\Software\\Vendor", "set Value", "close key"}, nullptr},
    {"fetch of the root name", 1, 0, 0, true, 0, {}, nullptr},
    {"fetch of the key path", 2, 0, 0, true, 0, {}, nullptr},
    {"fetch of the value name", 3, 0, 0, true, 0, {}, nullptr},
    {"fetch of the data", 4, 0, 0, true, 0, {}, nullptr},
    {"key missing", 0, 2, 0, true, 0, {"open HKCU\\Software\\Vendor"}, nullptr},
    {"access denied at the open", 0, 5, 0, true, 0, {"open HKCU\\Software\\Vendor"}, nullptr},
    {"write refused",
     0,
     0,
     87,
     true,
     0,
     {"open HKCU\\Software\\Vendor", "set Value", "describe 87", "box Error", "free description",
      "close key"},
     "The parameter is incorrect.\r\n"},
    {"write refused, no system text",
     0,
     0,
     1021,
     false,
     0,
     {"open HKCU\\Software\\Vendor", "set Value", "describe 1021", "box Error", "close key"},
     "The registry value could not be written (error 1021)."},
};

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
  EXPECT_EQ(vm.outstanding(), 0u);
  EXPECT_TRUE(vm.misuse().empty());
  EXPECT_EQ(system.keys_open, 0);
  EXPECT_EQ(system.descriptions_out(), 0u);
  EXPECT_TRUE(system.misuse.empty());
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
