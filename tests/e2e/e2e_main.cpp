// The Wine tests' entry point: GoogleTest's flags, then where the DLL and the
// stand-in tool are (see TestFiles).
//   e2e_tests.exe [GoogleTest flags] [--dll PATH] [--tool PATH]
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/wine_test_support.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!sigtest::testing::TakeTestFiles(&argc, argv) || argc > 1) {
    std::fprintf(stderr, "usage: e2e_tests.exe [GoogleTest flags] [--dll PATH] [--tool PATH]\n");
    return 2;
  }
  return RUN_ALL_TESTS();
}
