/*
 * Takes a test program's options out of its command line and writes its closing summary. The two
 * file paths live in one function-local static, which first use fills with defaults beside the
 * program. TakeTestFiles then overwrites them, so it must run before anyone keeps a pointer from
 * DllPath.
 */
#include "tests/support/wine_test_support.h"

#include <cstdio>

namespace sigtest::testing {
namespace {

TestFiles& MutableFiles() {
  static TestFiles files = [] {
    std::string folder = ThisProgramPath();
    // With no separator, npos + 1 wraps to 0, so the folder becomes empty and the defaults are
    // bare file names.
    folder.erase(folder.find_last_of("\\/") + 1);
    return TestFiles{folder + "SigTestIntegrator.dll", folder + "stand_in_tool.exe"};
  }();
  return files;
}

}  // namespace

std::string TakeOption(int* argc, char** argv, const std::string& flag) {
  std::string value;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--" + flag && i + 1 < *argc) {
      value = argv[++i];
    } else if (arg.rfind("--" + flag + "=", 0) == 0) {
      // Skips "--", the flag and "=": for "--dll=a.dll" that is 3 + 3 = 6 characters, leaving
      // "a.dll".
      value = arg.substr(flag.size() + 3);
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  argv[kept] = nullptr;
  return value;
}

bool TakeTestFiles(int* argc, char** argv) {
  for (int i = 1; i < *argc; ++i) {
    const std::string arg = argv[i];
    // Checked before anything is taken, because TakeOption leaves a trailing bare flag in argv and
    // returns "".
    if ((arg == "--dll" || arg == "--tool") && i + 1 == *argc) return false;
  }
  TestFiles& files = MutableFiles();
  if (std::string dll = TakeOption(argc, argv, "dll"); !dll.empty()) files.dll = dll;
  if (std::string tool = TakeOption(argc, argv, "tool"); !tool.empty()) files.tool = tool;
  return true;
}

void ReportSummary(const std::string& path, int passed, int failed, int skipped,
                   const std::vector<std::string>& cases) {
  const std::string line = "summary: " + std::to_string(passed) + " passed, " +
                           std::to_string(failed) + " failed, " + std::to_string(skipped) +
                           " skipped";
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  if (path.empty()) return;
  std::string text = line + "\r\n";
  for (const std::string& one : cases) text += AsXmlUtf8(one) + "\r\n";
  WriteWholeFile(path, text);
}

const TestFiles& Files() { return MutableFiles(); }

}  // namespace sigtest::testing
