// The real DLL's writeRegistry, called through the stand-in JNIEnv, with the
// VM's texts checked for being all given back after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fake_jvm.h"
#include "tests/support/left_held.h"
#include "tests/support/root_rows.h"
#include "tests/support/skip_codes.h"
#include "tests/support/wine_test_support.h"

namespace sigtest::testing {

using Bytes = std::vector<std::uint8_t>;

// Skips the test, with its code and reason, when the TestKey `key` could not
// be made: this run lacks the rights to write there. A skip is counted as one.
#define SIGTEST_SKIP_UNLESS_MADE(key)                                                            \
  if (!(key).made())                                                                             \
  GTEST_SKIP() << SkipMark(kSkipNeedsElevation) << "cannot create the test key " << (key).path() \
               << ": writing under " << ElevatedRootNames() << " needs "                         \
               << "an elevated prompt"

// `text`'s bytes with the terminating zero, as a REG_SZ value holds them.
inline Bytes TextBytes(const std::string& text) {
  Bytes bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

class WriteRegistryE2eTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dll.ok()) << dll.failure(); }
  void TearDown() override { EXPECT_EQ(LeftHeld(vm), ""); }

  // The whole result register, as a host that declares `int` reads it.
  jint Call(const std::string& root, const std::string& sub_key, const std::string& name, jint kind,
            const std::string& data) {
    return dll.write_registry(vm.env(), nullptr, vm.NewString(root), vm.NewString(sub_key),
                              vm.NewString(name), kind, vm.NewString(data));
  }
  bool Write(const std::string& root, const std::string& sub_key, const std::string& name,
             jint kind, const std::string& data) {
    return Call(root, sub_key, name, kind, data) == 1;
  }

  LoadedLibrary dll{DllPath()};
  FakeJvm vm;
};

}  // namespace sigtest::testing
