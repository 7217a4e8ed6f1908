// The Wine tests' entry point: GoogleTest's flags, then where the DLL and the
// stand-in tool are (see TestFiles), and where to write the closing summary.
//   e2e_tests.exe [GoogleTest flags] [--dll PATH] [--tool PATH] [--summary FILE]
// GoogleTest's --gtest_output=xml:FILE (or GTEST_OUTPUT) writes JUnit XML.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/wine_test_support.h"

namespace {

// Prints "summary: N passed, N failed, N skipped" once every test has run.
class Summary final : public ::testing::EmptyTestEventListener {
 public:
  explicit Summary(std::string path) : path_(std::move(path)) {}
  void OnTestProgramEnd(const ::testing::UnitTest& run) override {
    sigtest::testing::ReportSummary(path_, run.successful_test_count(), run.failed_test_count(),
                                    run.skipped_test_count());
  }

 private:
  std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const std::string summary = sigtest::testing::TakeOption(&argc, argv, "summary");
  if (!sigtest::testing::TakeTestFiles(&argc, argv) || argc > 1) {
    std::fprintf(stderr,
                 "usage: e2e_tests.exe [GoogleTest flags] [--dll PATH] [--tool PATH] "
                 "[--summary FILE]\n");
    return 2;
  }
  ::testing::UnitTest::GetInstance()->listeners().Append(new Summary(summary));
  return RUN_ALL_TESTS();
}
