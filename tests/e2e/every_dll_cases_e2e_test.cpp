// The cases that every DLL runs (every_dll_cases.h), each registered as a test of
// its own under its suite and name.
#include <gtest/gtest.h>

#include "tests/e2e/every_dll_cases.h"
#include "tests/support/wine_test_support.h"

namespace sigtest::testing::e2e {
namespace {

class SharedCase : public ::testing::Test {
 public:
  explicit SharedCase(Case c) : case_(std::move(c)) {}
  void TestBody() override {
    e2e::Run run(Files().dll, Files().tool);
    RunCase(case_, run);
    for (const Fault& fault : run.faults) ADD_FAILURE_AT(fault.file, fault.line) << fault.text;
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  }

 private:
  Case case_;
};

const bool kRegistered = [] {
  for (const Case& c : Cases()) {
    ::testing::RegisterTest(c.suite.c_str(), c.name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                            [c]() -> ::testing::Test* { return new SharedCase(c); });
  }
  return true;
}();

}  // namespace
}  // namespace sigtest::testing::e2e
