// Helpers for the programs that drive the real DLL under Wine: their
// command line and summary; the DLL, the registry, the boxes and the
// stand-in tool are wine_helpers.h's.
#pragma once

#include <string>
#include <vector>

#include "tests/support/windows_text.h"
#include "tests/support/wine_helpers.h"

namespace sigtest::testing {

// Where a test program finds the DLL under test and the stand-in tool: as
// given by --dll PATH and --tool PATH (or --dll=PATH), else next to the
// program itself. Nothing is compiled in, so the programs run from anywhere.
// The paths are UTF-8 (windows_text.h).
struct TestFiles {
  std::string dll;
  std::string tool;
};
// Takes --dll and --tool out of argv, shrinking argc; false when one lacks
// its value. Called once, first thing in main.
bool TakeTestFiles(int* argc, char** argv);
// Takes `--<flag> VALUE` (or `--<flag>=VALUE`) out of argv, shrinking argc;
// "" when it is not there.
std::string TakeOption(int* argc, char** argv, const std::string& flag);
const TestFiles& Files();
inline const char* DllPath() { return Files().dll.c_str(); }

// A program's closing line, "summary: N passed, N failed, N skipped", printed
// and, when `path` is not empty, written there, for a script that reads it
// back, followed by one line for each of `cases` ("failed NAME: why",
// "skipped NAME: why").
void ReportSummary(const std::string& path, int passed, int failed, int skipped,
                   const std::vector<std::string>& cases = {});

}  // namespace sigtest::testing
