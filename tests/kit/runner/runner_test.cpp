// The runner's decisions: what a machine runs, what SHA256SUMS and a test
// program's summary say, and how an argument is quoted for a child process.
#include "tests/kit/runner/runner.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "tests/support/skip_codes.h"
#include "tests/support/windows_text.h"

namespace sigtest::kit {
namespace {

// ------------------------------------------------------------ machines
struct MachineCase {
  // Names the case in the trace of a failed check.
  const char* what;
  MachineFacts facts;
  WORD native;
  bool runs[kDllCount];  // win32, win64, arm64
};

// Leaves has_machine_attributes false, so LearnMachine derives what runs from the native processor
// alone.
MachineFacts Wow64Process2(USHORT native) {
  MachineFacts facts;
  facts.has_is_wow64_process2 = true;
  facts.native_machine = native;
  return facts;
}

// Takes the facts by value and adds to them, so it can wrap the result of Wow64Process2 and keep
// its native machine.
MachineFacts Attributes(MachineFacts facts, bool x86, bool x64, bool arm64) {
  facts.has_machine_attributes = true;
  // The indices follow the order of kDlls: win32, win64, arm64.
  facts.user_enabled[0] = x86;
  facts.user_enabled[1] = x64;
  facts.user_enabled[2] = arm64;
  return facts;
}

// Leaves both newer calls marked as absent, which sends LearnMachine down its fallback for the
// processor as well as for what runs.
MachineFacts Older(bool is_wow64, WORD architecture) {
  MachineFacts facts;
  facts.is_wow64 = is_wow64;
  facts.native_architecture = architecture;
  return facts;
}

// The rows pair a native machine with and without attributes to show which source decides. For the
// Windows that leaves its own processor out, user_enabled is {true, false, false} and the expected
// {true, false, true} comes from the comparison with the native machine. The row for the runner
// under WOW64 gives an Intel architecture and still expects AMD64, from is_wow64 alone.
const MachineCase kMachineCases[] = {
    {"x64 Windows 10",
     Wow64Process2(IMAGE_FILE_MACHINE_AMD64),
     IMAGE_FILE_MACHINE_AMD64,
     {true, true, false}},
    {"32-bit Windows 10",
     Wow64Process2(IMAGE_FILE_MACHINE_I386),
     IMAGE_FILE_MACHINE_I386,
     {true, false, false}},
    {"Windows 10 on ARM, which emulates x86 alone",
     Wow64Process2(kMachineArm64),
     kMachineArm64,
     {true, false, true}},
    {"Windows 11 on ARM, which emulates x86 and x64",
     Attributes(Wow64Process2(kMachineArm64), true, true, true),
     kMachineArm64,
     {true, true, true}},
    {"x64 Windows without its x86 layer",
     Attributes(Wow64Process2(IMAGE_FILE_MACHINE_AMD64), false, true, false),
     IMAGE_FILE_MACHINE_AMD64,
     {false, true, false}},
    {"Windows that leaves its own processor out of the attributes",
     Attributes(Wow64Process2(kMachineArm64), true, false, false),
     kMachineArm64,
     {true, false, true}},
    {"Windows 7 x64, to the 32-bit runner under WOW64",
     Older(true, PROCESSOR_ARCHITECTURE_INTEL),
     IMAGE_FILE_MACHINE_AMD64,
     {true, true, false}},
    {"Windows 7 x64, to a 64-bit runner",
     Older(false, PROCESSOR_ARCHITECTURE_AMD64),
     IMAGE_FILE_MACHINE_AMD64,
     {true, true, false}},
    {"32-bit Windows Vista",
     Older(false, PROCESSOR_ARCHITECTURE_INTEL),
     IMAGE_FILE_MACHINE_I386,
     {true, false, false}},
};

TEST(RunnerMachine, RunsTheDllsOfItsProcessorAndThoseItEmulates) {
  for (const MachineCase& c : kMachineCases) {
    SCOPED_TRACE(c.what);
    const Machine machine = LearnMachine(c.facts);
    // Compared by name so that a failure prints "x64" or "ARM64" instead of a bare number.
    EXPECT_EQ(ProcessorName(machine.native), ProcessorName(c.native));
    for (std::size_t i = 0; i < kDllCount; ++i) {
      EXPECT_EQ(machine.runs[i], c.runs[i]) << kDlls[i].folder;
    }
    // The text must begin with the call's name. The fallback's text begins "IsWow64Process and",
    // which does not match, and the attributes' part is appended at the end, so it does not
    // disturb the check.
    EXPECT_EQ(machine.learnt_from.find("IsWow64Process2") == 0, c.facts.has_is_wow64_process2);
  }
}

// ------------------------------------------------------------ SHA256SUMS
const std::string kSum(64, 'a');

TEST(RunnerSums, ReadsTheLinesThatSha256sumWrites) {
  std::vector<SumLine> lines;
  std::string problem;
  // One text mixes what the parser has to accept: a CRLF and an LF line end, both separators, a
  // blank line and a last line without a line end.
  ASSERT_TRUE(ParseSums(kSum + "  win32/SigTestIntegrator.dll\r\n" + kSum + " *README.txt\n\n" +
                            kSum + "  a name with spaces.txt",
                        &lines, &problem))
      << problem;
  // The blank line adds no entry. The test stops here on another count, before the indexing below
  // could run past the end.
  ASSERT_EQ(lines.size(), 3u);
  // Equal only if the carriage return was cut off with the line end.
  EXPECT_EQ(lines[0].name, "win32/SigTestIntegrator.dll");
  EXPECT_EQ(lines[1].name, "README.txt");
  EXPECT_EQ(lines[2].name, "a name with spaces.txt");
  EXPECT_EQ(lines[2].sha256, kSum);
}

TEST(RunnerSums, RefusesWhatIsNoListOfSums) {
  struct Bad {
    const char* what;
    std::string text;
  };
  // The entries fail at different steps. The short sum is long enough as a line, but its
  // characters at 64 and 65 are " x", no separator. The upper-case sum has its separator and fails
  // at its first digit. The one without a name is 66 characters long, one too few.
  const Bad kBad[] = {
      {"empty", ""},
      {"a short sum", std::string(63, 'a') + "  x.dll"},
      {"upper-case hex, which sha256sum never writes", std::string(64, 'A') + "  x.dll"},
      {"one space", kSum + " x.dll"},
      {"no name", kSum + "  "},
      {"a good line, then a bad one", kSum + "  x.dll\nnonsense"},
  };
  for (const Bad& bad : kBad) {
    std::vector<SumLine> lines;
    std::string problem;
    EXPECT_FALSE(ParseSums(bad.text, &lines, &problem)) << bad.what;
    // A refusal has to come with a reason for the caller to show.
    EXPECT_FALSE(problem.empty()) << bad.what;
  }
}

// ------------------------------------------------------------ program summaries
TEST(RunnerReport, ReadsCountsCasesWhatWasLeftOutAndDetails) {
  // The counts of 1, 1 and 2 match the four cases below them, so `problem` must stay empty; the
  // CRLF line ends must not show up in any field.
  const Report report = ParseReport(
      "summary: 1 passed, 1 failed, 2 skipped (java 17, os.arch amd64)\r\n"
      "left out: 44 of its 46 cases, by GoogleTest's filter DllImage.*\r\n"
      "passed Suite.One\r\n"
      "failed Suite.Two: Expected: 1: got 2\r\n"
      "  | e2e/x.cpp:12: Failure\r\n"
      "  | Expected: 1\r\n"
      "skipped Suite.Three: cannot create the test key\r\n"
      "skipped Suite.Four: [" +
      std::string(testing::kSkipNeedsElevation) + "] cannot create the test key\r\n");
  EXPECT_TRUE(report.counted);
  EXPECT_EQ(report.problem, "");
  EXPECT_EQ(report.more, "(java 17, os.arch amd64)");
  ASSERT_EQ(report.left_out.size(), 1u);
  EXPECT_EQ(report.left_out[0], "44 of its 46 cases, by GoogleTest's filter DllImage.*");
  // Details and the "left out" line are not cases, so eight lines after the counts yield four.
  ASSERT_EQ(report.cases.size(), 4u);
  EXPECT_EQ(report.cases[1].name, "Suite.Two");
  EXPECT_EQ(report.cases[1].why, "Expected: 1: got 2");  // at the first ": "
  EXPECT_EQ(report.cases[1].details,
            (std::vector<std::string>{"e2e/x.cpp:12: Failure", "Expected: 1"}));
  EXPECT_EQ(report.cases[2].verdict, "skipped");
  EXPECT_EQ(report.cases[2].code, "") << "a reason with no code at its head";
  // The code is read from the head of the reason but not cut off it: `why` below still has its
  // mark.
  EXPECT_EQ(report.cases[3].code, testing::kSkipNeedsElevation);
  EXPECT_EQ(report.cases[3].why,
            testing::SkipMark(testing::kSkipNeedsElevation) + "cannot create the test key");
}

TEST(RunnerReport, FindsCountsThatTheCasesDoNotBearOut) {
  struct Bad {
    const char* what;
    const char* text;
  };
  // The first two disagree in their counts: 1 passed listed against 0, and 0 failed listed against
  // 1. In the third the counts agree at 1, 0 and 0, so the line "ran A.C" alone must raise the
  // problem.
  const Bad kBad[] = {
      {"a passed case more than counted", "summary: 0 passed, 0 failed, 0 skipped\npassed A.B\n"},
      {"a failed case fewer", "summary: 0 passed, 1 failed, 0 skipped\n"},
      {"a line of nothing known", "summary: 1 passed, 0 failed, 0 skipped\npassed A.B\nran A.C\n"},
  };
  for (const Bad& bad : kBad) {
    const Report report = ParseReport(bad.text);
    // A contradiction does not undo the counts: the report still says that it has them.
    EXPECT_TRUE(report.counted) << bad.what;
    EXPECT_NE(report.problem, "") << bad.what;
  }
}

TEST(RunnerReport, TakesNoCountsFromWhatIsNoSummary) {
  // "summary: 3 passed" has a number but lacks the ", " that must follow its word. The last text
  // holds a good counts line, but not as its first line, the only place where it is looked for.
  for (const char* text : {"", "summary: 3 passed", "summary: x passed, 0 failed, 0 skipped",
                           "FAILED at line 3\nsummary: 1 passed, 0 failed, 0 skipped"}) {
    EXPECT_FALSE(ParseReport(text).counted) << text;
  }
}

// ------------------------------------------------------------ quoting
TEST(RunnerQuoting, EveryArgumentReachesTheChildAsItWas) {
  // Covers both ways through QuotedArgument: "plain" and the text with & and % pass as they are,
  // while spaces, tabs, quotes and the empty text force quoting. Backslashes occur at the end,
  // before a quote and before letters, as each place has its own rule; the two at the end of the
  // second path become four.
  const std::vector<std::wstring> arguments = {
      L"plain",
      L"",
      L"two words",
      LR"(C:\Program Files\)",
      LR"(C:\a b\\)",
      LR"(say "hi")",
      LR"(back\"slash)",
      LR"(\\server\share\x y)",
      L"tab\there",
      L"R&D! 100% ^caret",
      L"\u6D4B\u8BD5 Pr\u00FCfung",
      LR"(ends in a quote")",
  };
  // CommandLineToArgvW reads the first item as the program's name, by rules of its own, so the
  // arguments start at parsed[1].
  std::wstring command = L"program.exe";
  for (const std::wstring& argument : arguments) command += L" " + QuotedArgument(argument);
  int count = 0;
  wchar_t** parsed = CommandLineToArgvW(command.c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  // An argument lost or split would shift those after it; checking the count first also keeps
  // parsed[i + 1] in range.
  ASSERT_EQ(count, static_cast<int>(arguments.size()) + 1);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    EXPECT_EQ(testing::Utf8(parsed[i + 1]), testing::Utf8(arguments[i])) << i;
  }
  // The array and its strings are one block, so this single call frees them all and must follow
  // the last read.
  LocalFree(parsed);
}

}  // namespace
}  // namespace sigtest::kit
