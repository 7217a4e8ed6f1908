// The ARM64 DLL's calls, under arm64 Wine: the e2e tests' cases
// (tests/e2e/every_dll_cases.h, which the x86 and x64 e2e tests run too) through
// the real DLL, and the stack probe's, with no C++ runtime (no_runtime.cpp),
// so no GoogleTest: each case runs through the same code as there, and this
// program takes GoogleTest's flags for listing and choosing them.
//   arm64_tests.exe --dll PATH --tool PATH [--summary FILE] [--junit FILE]
//                   [--gtest_list_tests] [--gtest_filter=PATTERNS]
// --gtest_filter (or GTEST_FILTER) chooses the cases by their names,
// SUITE.CASE, as GoogleTest's does: patterns with * and ?, ':' between them,
// and after a '-' those left out. Each failed check prints its line, and the
// exit code is the number of cases that failed. The test kit gives
// --summary, where the counts of cases go as "summary: N passed, N failed,
// N skipped", then what the filter left out, then a line for each case
// ("passed NAME", "failed NAME: why", "skipped NAME: why"); --junit writes a
// JUnit XML of one testcase a case. A DLL that cannot be used fails every
// case that calls it, each naming why. Paths are read wide, as UTF-8, so
// any path Windows allows works.
#define WIN32_LEAN_AND_MEAN
#include <jni.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/every_dll_cases.h"
#include "tests/support/stack_probe_cases.h"
#include "tests/support/windows_text.h"

namespace sigtest::testing {
namespace {

using e2e::Checks;

// ------------------------------------------------------------ the stack probe
// A function whose frame is larger than a page calls __chkstk
// (platform/arm64_chkstk.S), which must touch each page of the frame from the
// top down: Windows commits a thread's stack through the guard page below
// what is committed, and a page skipped leaves the guard above a frame that
// is then written below it. Wine commits the whole stack at once, so here the
// pages are guarded by the test: each page that the probe touches loses its
// guard, and any page it skips keeps it.
extern "C" void sigtest_probe_from(std::uintptr_t sp, std::size_t bytes);  // probe_from.S

void ProbeTouchesEveryPage(Checks& run, const ProbeCase& c) {
  volatile char here = 0;
  // Far below this frame, on a page boundary, as a caller's sp would be.
  const std::uintptr_t sp =
      (reinterpret_cast<std::uintptr_t>(&here) & ~std::uintptr_t{kPage - 1}) - 16 * kPage;
  const std::size_t pages = (c.bytes + kPage - 1) / kPage;
  const std::uintptr_t lowest = sp - pages * kPage;
  DWORD old = 0;
  E2E_EXPECT(VirtualProtect(reinterpret_cast<void*>(lowest), (pages - c.unguarded) * kPage,
                            PAGE_READWRITE | PAGE_GUARD, &old) != FALSE);
  sigtest_probe_from(sp, c.bytes);
  for (std::size_t page = c.unguarded + 1; page <= pages; ++page) {
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(reinterpret_cast<void*>(sp - page * kPage), &info, sizeof info);
    E2E_EXPECT_MSG((info.Protect & PAGE_GUARD) == 0,
                   "page " + std::to_string(page) + " below sp was not touched");
  }
  // Whatever the probe left guarded goes back to plain memory.
  VirtualProtect(reinterpret_cast<void*>(lowest), pages * kPage, PAGE_READWRITE, &old);
}

// A frame of many pages, written from its lowest byte up, through the
// compiler's own call of the probe.
constexpr std::size_t kLargeFrame = 10 * kPage + 100;
[[gnu::noinline]] std::uint64_t SumOfALargeFrame(std::uint64_t seed) {
  volatile std::uint8_t frame[kLargeFrame];
  for (std::size_t i = 0; i < sizeof frame; ++i) frame[i] = static_cast<std::uint8_t>(seed + i);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < sizeof frame; ++i) sum += frame[i];
  return sum;
}

void CompilersOwnCall(Checks& run) {
  std::uint64_t expected = 0;
  for (std::size_t i = 0; i < kLargeFrame; ++i) expected += static_cast<std::uint8_t>(7 + i);
  const std::uint64_t sum = SumOfALargeFrame(7);
  E2E_EXPECT_MSG(sum == expected, std::to_string(sum) + " != " + std::to_string(expected));
  E2E_EXPECT(SumOfALargeFrame(7) == sum);  // sp and the registers as they were
}

// Runs `body` on a thread of its own, whose stack below is unused, with the
// handler that lets the probe go on past a guarded page.
template <typename Body>
void OnAFreshStack(Checks& run, Body body) {
  const PVOID handler = AddVectoredExceptionHandler(1, GoOnAfterAGuardPage);
  { const Thread thread(body); }
  RemoveVectoredExceptionHandler(handler);
  E2E_EXPECT(handler != nullptr);
}

// ------------------------------------------------------------ the cases
// A case of this program: one of the e2e cases, or a stack probe's (row
// kProbeCases' row, or the compiler's own call past them).
struct Case {
  std::string suite;
  std::string name;
  const e2e::Case* e2e;  // nullptr for the stack probe's
  std::size_t row;
  [[nodiscard]] std::string full_name() const { return suite + "." + name; }
};

std::vector<Case> AllCases(const std::vector<e2e::Case>& e2e_cases) {
  std::vector<Case> cases;
  for (const e2e::Case& c : e2e_cases) cases.push_back({c.suite, c.name, &c, 0});
  for (std::size_t row = 0; row <= std::size(kProbeCases); ++row) {
    cases.push_back({"StackProbe",
                     row < std::size(kProbeCases)
                         ? "TouchesEveryPageOfAFrameOf/" + std::to_string(kProbeCases[row].bytes)
                         : std::string("CompilersOwnCallOfTheProbe"),
                     nullptr, row});
  }
  return cases;
}

struct Files {
  std::string dll;
  std::string tool;
};

struct Outcome {
  std::string name;
  std::string suite;
  Lines failed;  // "line N: what", each
  std::string skipped;
};

Outcome RunOne(const Case& c, const Files& files) {
  Outcome outcome{c.name, c.suite, {}, {}};
  const auto take = [&](const Checks& checks) {
    for (const e2e::Fault& fault : checks.faults) {
      outcome.failed.push_back("line " + std::to_string(fault.line) + ": " + fault.text);
    }
    outcome.skipped = checks.skipped;
  };
  if (c.e2e != nullptr) {
    e2e::Run run(files.dll, files.tool);
    e2e::RunCase(*c.e2e, run);
    take(run);
  } else {
    Checks run;
    OnAFreshStack(run, [&run, &c] {
      if (c.row < std::size(kProbeCases)) {
        ProbeTouchesEveryPage(run, kProbeCases[c.row]);
      } else {
        CompilersOwnCall(run);
      }
    });
    take(run);
  }
  return outcome;
}

// ------------------------------------------------------------ choosing them
// Whether `name` matches `pattern`, whose * is any text and ? any character.
bool Matches(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  if (pattern[0] == '*') {
    for (std::size_t skip = 0; skip <= name.size(); ++skip) {
      if (Matches(pattern.substr(1), name.substr(skip))) return true;
    }
    return false;
  }
  return !name.empty() && (pattern[0] == '?' || pattern[0] == name[0]) &&
         Matches(pattern.substr(1), name.substr(1));
}

bool MatchesAny(std::string_view patterns, std::string_view name) {
  for (const std::string& pattern : e2e::Split(patterns, ':')) {
    if (Matches(pattern, name)) return true;
  }
  return false;
}

// GoogleTest's filter: the patterns chosen, then, after '-', those left out.
bool Chosen(const std::string& filter, const std::string& name) {
  const std::size_t minus = filter.find('-');
  const std::string positive = filter.substr(0, minus);
  if (!(positive.empty() ? true : MatchesAny(positive, name))) return false;
  return minus == std::string::npos || !MatchesAny(filter.substr(minus + 1), name);
}

// ------------------------------------------------------------ what it says
// The kit's summary: the counts of cases, then what was left out, then a
// line for each case.
void WriteSummary(const std::string& path, const std::vector<Outcome>& outcomes,
                  const std::string& left_out) {
  if (path.empty()) return;
  int failed = 0;
  int skipped = 0;
  std::string lines = left_out.empty() ? "" : "left out: " + left_out + "\n";
  for (const Outcome& o : outcomes) {
    const std::string name = o.suite + "." + o.name;
    if (!o.failed.empty()) {
      ++failed;
      lines += "failed " + name + ": " + o.failed.front() + "\n";
      if (o.failed.size() > 1) {
        for (const std::string& each : o.failed) lines += "  | " + each + "\n";
      }
    } else if (!o.skipped.empty()) {
      ++skipped;
      lines += "skipped " + name + ": " + o.skipped + "\n";
    } else {
      lines += "passed " + name + "\n";
    }
  }
  const int passed = static_cast<int>(outcomes.size()) - failed - skipped;
  const std::string text = "summary: " + std::to_string(passed) + " passed, " +
                           std::to_string(failed) + " failed, " + std::to_string(skipped) +
                           " skipped\n" + lines;
  if (!WriteWholeFile(path, text)) std::printf("cannot write %s\n", path.c_str());
}

// A JUnit XML of one testcase a case, each failed one with its failed checks.
void WriteJunit(const std::string& path, const std::vector<Outcome>& outcomes) {
  if (path.empty()) return;
  int failures = 0;
  int skipped = 0;
  std::string cases;
  for (const Outcome& o : outcomes) {
    cases += "    <testcase name=\"" + XmlEscaped(o.name) + "\" classname=\"Arm64." +
             XmlEscaped(o.suite) + "\">\n";
    if (!o.failed.empty()) {
      ++failures;
      std::string message;
      for (const std::string& failure : o.failed) message += failure + "\n";
      cases += "      <failure message=\"" + XmlEscaped(message) + "\"/>\n";
    } else if (!o.skipped.empty()) {
      ++skipped;
      cases += "      <skipped message=\"" + XmlEscaped(o.skipped) + "\"/>\n";
    }
    cases += "    </testcase>\n";
  }
  const std::string counts = "tests=\"" + std::to_string(outcomes.size()) + "\" failures=\"" +
                             std::to_string(failures) + "\" skipped=\"" + std::to_string(skipped) +
                             "\" errors=\"0\"";
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites " + counts +
                          " name=\"arm64_tests\">\n  <testsuite name=\"Arm64\" " + counts + ">\n" +
                          cases + "  </testsuite>\n</testsuites>\n";
  if (!WriteWholeFile(path, xml)) std::printf("cannot write %s\n", path.c_str());
}

// The cases as GoogleTest lists them: each suite, then its cases indented.
void List(const std::vector<Case>& cases, const std::string& filter) {
  std::string suite;
  for (const Case& c : cases) {
    if (!Chosen(filter, c.full_name())) continue;
    if (c.suite != suite) std::printf("%s.\n", c.suite.c_str());
    suite = c.suite;
    std::printf("  %s\n", c.name.c_str());
  }
}

int Usage() {
  std::printf(
      "usage: arm64_tests.exe --dll PATH --tool PATH [--summary FILE] [--junit FILE] "
      "[--gtest_list_tests] [--gtest_filter=PATTERNS]\n");
  return 100;
}

}  // namespace
}  // namespace sigtest::testing

int wmain(int wide_argc, wchar_t** wide_argv) {
  using namespace sigtest::testing;
  Utf8Arguments arguments(wide_argc, wide_argv);
  const int argc = *arguments.argc();
  char** argv = arguments.argv();
  Files files;
  std::string summary;
  std::string junit;
  std::string filter = Environment(L"GTEST_FILTER");
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    constexpr std::string_view kFilter = "--gtest_filter=";
    if (arg == "--dll" && i + 1 < argc) {
      files.dll = argv[++i];
    } else if (arg == "--tool" && i + 1 < argc) {
      files.tool = argv[++i];
    } else if (arg == "--summary" && i + 1 < argc) {
      summary = argv[++i];
    } else if (arg == "--junit" && i + 1 < argc) {
      junit = argv[++i];
    } else if (arg == "--gtest_list_tests") {
      list = true;
    } else if (arg.rfind(kFilter, 0) == 0) {
      filter = arg.substr(kFilter.size());
    } else if (arg != "--gtest_also_run_disabled_tests") {  // none is disabled
      return Usage();
    }
  }
  if (filter == "*") filter.clear();
  const std::vector<e2e::Case> e2e_cases = e2e::Cases();
  const std::vector<Case> cases = AllCases(e2e_cases);
  if (list) {
    List(cases, filter);
    return 0;
  }
  std::vector<Outcome> outcomes;
  int failed = 0;
  for (const Case& c : cases) {
    if (!Chosen(filter, c.full_name())) continue;
    outcomes.push_back(RunOne(c, files));
    const Outcome& o = outcomes.back();
    for (const std::string& failure : o.failed) {
      std::printf("FAILED at %s -- %s\n", failure.c_str(), c.full_name().c_str());
    }
    if (!o.failed.empty()) {
      ++failed;
      std::printf("[  FAILED  ] %s\n", c.full_name().c_str());
    } else if (!o.skipped.empty()) {
      std::printf("[  SKIPPED ] %s: %s\n", c.full_name().c_str(), o.skipped.c_str());
    } else {
      std::printf("[       OK ] %s\n", c.full_name().c_str());
    }
    std::fflush(stdout);
  }
  std::string left_out;
  if (outcomes.size() != cases.size()) {
    left_out = std::to_string(cases.size() - outcomes.size()) + " of its " +
               std::to_string(cases.size()) + " cases, by the filter " + filter;
    std::printf("left out: %s\n", left_out.c_str());
  }
  WriteSummary(summary, outcomes, left_out);
  WriteJunit(junit, outcomes);
  std::printf("%d of %d case(s) failed\n", failed, static_cast<int>(outcomes.size()));
  std::fflush(stdout);
  return std::min(failed, 99);
}
