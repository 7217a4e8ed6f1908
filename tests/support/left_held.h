// The one check that a call gave back everything it acquired: every VM text,
// registry key and system text, and misused neither fake. Each returns what
// is wrong, one line per problem, or an empty text when nothing is, so that
// `EXPECT_EQ(LeftHeld(vm, system), "")` shows every problem at once.
#pragma once

#include <string>

#include "tests/support/fake_jvm.h"
#include "tests/support/fake_system.h"

namespace sigtest::testing {

[[nodiscard]] std::string LeftHeld(const FakeJvm& vm);
[[nodiscard]] std::string LeftHeld(const FakeSystem& system);
[[nodiscard]] std::string LeftHeld(const FakeJvm& vm, const FakeSystem& system);

}  // namespace sigtest::testing
