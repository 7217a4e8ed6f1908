// The Wine tests' entry point: GoogleTest's flags, then where the DLL and the
// stand-in tool are (see TestFiles), and where to write the closing summary.
//   e2e_tests.exe [GoogleTest flags] [--dll PATH] [--tool PATH] [--summary FILE]
// GoogleTest's --gtest_output=xml:FILE (or GTEST_OUTPUT) writes JUnit XML.
//
// The arguments and the environment are read wide and kept as UTF-8. The
// XML is GoogleTest's own, written to any path Windows allows (see
// __wrap_fopen) and made UTF-8 throughout afterwards: a text that a test
// got from an "A" function is in the ANSI code page.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/wine_test_support.h"

namespace {

using sigtest::testing::AsXmlUtf8;

// The XML file asked for (UTF-8; "" when none is), and the name that
// GoogleTest is given for it: one at the root of the system's drive, which
// its narrow checks of the folder pass; GoogleTest never learns the real
// name, and nothing is written under the stand-in one (__wrap_fopen).
struct XmlFiles {
  std::string asked_for;
  std::string stand_in;
};

XmlFiles& Xml() {
  static XmlFiles files;
  return files;
}

std::string StandInXmlName() {
  wchar_t windows[MAX_PATH + 1] = {};
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH + 1);
  const std::string drive = length >= 2 && windows[1] == L':'
                                ? sigtest::testing::Utf8(std::wstring_view(windows, 2))
                                : "C:";
  return drive + "\\sigtest-e2e-junit-stand-in.xml";
}

// The last line of a failure's or a skip's message, before its trace: what
// the test said.
std::string Reason(const std::string& message) {
  std::string text = message.substr(0, message.find("\nGoogle Test trace:"));
  text = text.substr(0, text.find("\nStack trace:"));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const std::size_t last = text.find_last_of('\n');
  return last == std::string::npos ? text : text.substr(last + 1);
}

// What of the program's cases GoogleTest was asked to leave out, and by what:
// "" when it runs them all.
std::string LeftOut(const ::testing::UnitTest& run) {
  const int left_out = run.total_test_count() - run.test_to_run_count();
  if (left_out == 0) return "";
  std::vector<std::string> by;
  if (const std::string filter = GTEST_FLAG_GET(filter); filter != "*") {
    by.push_back("GoogleTest's filter " + filter);
  }
  const std::string shards = sigtest::testing::Environment(L"GTEST_TOTAL_SHARDS");
  if (!shards.empty()) {
    by.push_back("shard " + sigtest::testing::Environment(L"GTEST_SHARD_INDEX") + " of " + shards +
                 " (GTEST_SHARD_INDEX, GTEST_TOTAL_SHARDS)");
  }
  if (run.disabled_test_count() != 0) {
    by.push_back(std::to_string(run.disabled_test_count()) + " disabled");
  }
  std::string text = "left out: " + std::to_string(left_out) + " of its " +
                     std::to_string(run.total_test_count()) + " cases";
  for (std::size_t i = 0; i < by.size(); ++i) text += (i == 0 ? ", by " : "; ") + by[i];
  return text;
}

// Prints "summary: N passed, N failed, N skipped" once every test has run,
// and writes it, with what was left out, and a line for each case that ran
// ("passed NAME", "failed NAME: why", "skipped NAME: why"), each failure's
// whole message under it in lines that start "  | ".
class Summary final : public ::testing::EmptyTestEventListener {
 public:
  explicit Summary(std::string path) : path_(std::move(path)) {}
  void OnTestProgramEnd(const ::testing::UnitTest& run) override {
    std::vector<std::string> cases;
    if (const std::string left_out = LeftOut(run); !left_out.empty()) cases.push_back(left_out);
    for (int s = 0; s < run.total_test_suite_count(); ++s) {
      const ::testing::TestSuite& suite = *run.GetTestSuite(s);
      for (int t = 0; t < suite.total_test_count(); ++t) {
        const ::testing::TestInfo& test = *suite.GetTestInfo(t);
        const ::testing::TestResult& result = *test.result();
        if (!test.should_run()) continue;
        std::string why;
        for (int p = 0; p < result.total_part_count() && why.empty(); ++p) {
          why = Reason(result.GetTestPartResult(p).message());
        }
        const char* verdict =
            result.Failed() ? "failed " : (result.Skipped() ? "skipped " : "passed ");
        cases.push_back(verdict + std::string(suite.name()) + "." + test.name() +
                        (why.empty() || !(result.Failed() || result.Skipped()) ? "" : ": " + why));
        for (int p = 0; result.Failed() && p < result.total_part_count(); ++p) {
          const ::testing::TestPartResult& part = result.GetTestPartResult(p);
          if (!part.failed()) continue;
          std::string where = part.file_name() != nullptr ? part.file_name() : "";
          if (part.line_number() >= 0) where += ":" + std::to_string(part.line_number());
          std::string message = (where.empty() ? "" : where + ": ") + part.message();
          for (std::size_t start = 0; start < message.size();) {
            std::size_t end = message.find('\n', start);
            if (end == std::string::npos) end = message.size();
            cases.push_back("  | " + message.substr(start, end - start));
            start = end + 1;
          }
        }
      }
    }
    sigtest::testing::ReportSummary(path_, run.successful_test_count(), run.failed_test_count(),
                                    run.skipped_test_count(), cases);
  }

 private:
  std::string path_;
};

// GoogleTest's output, from --gtest_output (taken out of argv) or else
// GTEST_OUTPUT, read wide here: GoogleTest reads the variable with getenv,
// in the ANSI code page, and makes a relative path absolute with a narrow
// current folder.
std::string TakeOutputFlag(int* argc, char** argv) {
  std::string output = sigtest::testing::Environment(L"GTEST_OUTPUT");
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string arg = argv[i];
    bool taken = false;
    for (const char* prefix : {"--gtest_output=", "-gtest_output=", "/gtest_output="}) {
      if (arg.rfind(prefix, 0) == 0) {
        output = arg.substr(std::string(prefix).size());
        taken = true;
      }
    }
    if (!taken) argv[kept++] = argv[i];
  }
  *argc = kept;
  argv[kept] = nullptr;
  return output;
}

// The XML file that `output` asks for, absolute; "" when it asks for none:
// `xml:FILE`, or `xml:FOLDER\` for e2e_tests.xml there.
std::string XmlAskedFor(const std::string& output) {
  if (output.rfind("xml:", 0) != 0) return "";
  std::string path = output.substr(4);
  if (path.empty() || path.back() == '\\' || path.back() == '/') path += "e2e_tests.xml";
  return sigtest::testing::Utf8(sigtest::testing::FileSystemPath(path));
}

// GoogleTest's XML file made UTF-8 throughout, in place.
void MakeXmlUtf8(const std::string& path) {
  std::string bytes;
  if (!sigtest::testing::ReadWholeFile(path, &bytes)) return;
  if (const std::string text = AsXmlUtf8(bytes); text != bytes) {
    sigtest::testing::WriteWholeFile(path, text);
  }
}

}  // namespace

// The C runtime's fopen reads a path in the ANSI code page and stops at
// MAX_PATH; in this program a narrow path is UTF-8 (linked with
// --wrap=fopen). GoogleTest's XML file, opened under its stand-in name, is
// the one asked for.
extern "C" std::FILE* __wrap_fopen(const char* path, const char* mode) {
  const std::string& xml = Xml().asked_for;
  const std::wstring wide_mode = sigtest::testing::Wide(mode);
  if (!xml.empty() && std::string(path) == Xml().stand_in) {
    std::error_code ignored;
    std::filesystem::create_directories(
        std::filesystem::path(sigtest::testing::FileSystemPath(xml)).parent_path(), ignored);
    return sigtest::testing::OpenFile(xml, wide_mode.c_str());
  }
  return sigtest::testing::OpenFile(path, wide_mode.c_str());
}

int wmain(int wide_argc, wchar_t** wide_argv) {
  sigtest::testing::Utf8Arguments arguments(wide_argc, wide_argv);
  int* argc = arguments.argc();
  char** argv = arguments.argv();
  const std::string output = TakeOutputFlag(argc, argv);
  Xml() = {XmlAskedFor(output), StandInXmlName()};
  if (!Xml().asked_for.empty()) {
    GTEST_FLAG_SET(output, "xml:" + Xml().stand_in);
  } else if (!output.empty()) {
    GTEST_FLAG_SET(output, output);
  }
  ::testing::InitGoogleTest(argc, argv);
  const std::string summary = sigtest::testing::TakeOption(argc, argv, "summary");
  if (!sigtest::testing::TakeTestFiles(argc, argv) || *argc > 1) {
    std::fprintf(stderr,
                 "usage: e2e_tests.exe [GoogleTest flags] [--dll PATH] [--tool PATH] "
                 "[--summary FILE]\n");
    return 2;
  }
  ::testing::UnitTest::GetInstance()->listeners().Append(new Summary(summary));
  const int result = RUN_ALL_TESTS();
  if (!Xml().asked_for.empty()) MakeXmlUtf8(Xml().asked_for);
  return result;
}
