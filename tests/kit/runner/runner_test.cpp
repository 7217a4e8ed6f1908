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
  const char* what;
  MachineFacts facts;
  // The processor LearnMachine must settle on, whichever calls the facts came from.
  WORD native;
  bool runs[kDllCount];  // win32, win64, arm64
};

// Leaves is_wow64 and native_architecture at their defaults, since LearnMachine does not read them
// once has_is_wow64_process2 is set.
MachineFacts Wow64Process2(USHORT native) {
  MachineFacts facts;
  facts.has_is_wow64_process2 = true;
  facts.native_machine = native;
  return facts;
}

// Takes the facts by value and adds to them, so it can wrap the result of Wow64Process2. The three
// flags must follow the order of kDlls: win32, win64, arm64.
MachineFacts Attributes(MachineFacts facts, bool x86, bool x64, bool arm64) {
  facts.has_machine_attributes = true;
  facts.user_enabled[0] = x86;
  facts.user_enabled[1] = x64;
  facts.user_enabled[2] = arm64;
  return facts;
}

// Leaves has_is_wow64_process2 false, which sends LearnMachine to its fallback on the two older
// facts.
MachineFacts Older(bool is_wow64, WORD architecture) {
  MachineFacts facts;
  facts.is_wow64 = is_wow64;
  facts.native_architecture = architecture;
  return facts;
}

// The rows cover both ways of learning the native processor, and both ways of learning what is
// emulated: by the attributes where they are given, and by the built-in rules where they are not.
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
    // Puts the row's description on each failure below, as all rows share the same expectations.
    SCOPED_TRACE(c.what);
    const Machine machine = LearnMachine(c.facts);
    // Compared by name, so that a failure reads "x64" against "ARM64" and not as two numbers.
    EXPECT_EQ(ProcessorName(machine.native), ProcessorName(c.native));
    for (std::size_t i = 0; i < kDllCount; ++i) {
      EXPECT_EQ(machine.runs[i], c.runs[i]) << kDlls[i].folder;
    }
    // Looks at the start of the text, as the attributes call may be appended to it. The "2"
    // matters: the fallback's text also starts with "IsWow64Process", but goes on with " and".
    EXPECT_EQ(machine.learnt_from.find("IsWow64Process2") == 0, c.facts.has_is_wow64_process2);
  }
}

// ------------------------------------------------------------ SHA256SUMS
const std::string kSum(64, 'a');

// One text mixes what ParseSums has to accept: CRLF and LF line ends, both separators, an empty
// line in between, and a last line without a line end.
TEST(RunnerSums, ReadsTheLinesThatSha256sumWrites) {
  std::vector<SumLine> lines;
  std::string problem;
  ASSERT_TRUE(ParseSums(kSum + "  win32/SigTestIntegrator.dll\r\n" + kSum + " *README.txt\n\n" +
                            kSum + "  a name with spaces.txt",
                        &lines, &problem))
      << problem;
  // An ASSERT, because the lines below index into the vector.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].name, "win32/SigTestIntegrator.dll");
  EXPECT_EQ(lines[1].name, "README.txt");
  // The name is everything from the 67th character on, so its spaces survive.
  EXPECT_EQ(lines[2].name, "a name with spaces.txt");
  EXPECT_EQ(lines[2].sha256, kSum);
}

TEST(RunnerSums, RefusesWhatIsNoListOfSums) {
  struct Bad {
    const char* what;
    std::string text;
  };
  // Each row breaks one rule. With 63 digits the separator comes one place early, so characters 65
  // and 66 are " x" and not two spaces; "no name" is exactly 66 characters long, one too few.
  const Bad kBad[] = {
      {"empty", ""},
      {"a short sum", std::string(63, 'a') + "  x.dll"},
      {"upper-case hex, which sha256sum never writes", std::string(64, 'A') + "  x.dll"},
      {"one space", kSum + " x.dll"},
      {"no name", kSum + "  "},
      {"a good line, then a bad one", kSum + "  x.dll\nnonsense"},
  };
  for (const Bad& bad : kBad) {
    // Fresh for each row, so that a problem left by the row before cannot satisfy the check.
    std::vector<SumLine> lines;
    std::string problem;
    EXPECT_FALSE(ParseSums(bad.text, &lines, &problem)) << bad.what;
    EXPECT_FALSE(problem.empty()) << bad.what;
  }
}

// ------------------------------------------------------------ program summaries
TEST(RunnerReport, ReadsCountsCasesWhatWasLeftOutAndDetails) {
  // The input has each kind of line that ParseReport knows, with CRLF ends. The counts match the
  // four cases, so no problem may be reported.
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
  // The space after "skipped" is dropped, while the brackets are kept as they came.
  EXPECT_EQ(report.more, "(java 17, os.arch amd64)");
  ASSERT_EQ(report.left_out.size(), 1u);
  EXPECT_EQ(report.left_out[0], "44 of its 46 cases, by GoogleTest's filter DllImage.*");
  ASSERT_EQ(report.cases.size(), 4u);
  EXPECT_EQ(report.cases[1].name, "Suite.Two");
  EXPECT_EQ(report.cases[1].why, "Expected: 1: got 2");  // at the first ": "
  // Both details go to the failed case above them, without their "  | " mark.
  EXPECT_EQ(report.cases[1].details,
            (std::vector<std::string>{"e2e/x.cpp:12: Failure", "Expected: 1"}));
  EXPECT_EQ(report.cases[2].verdict, "skipped");
  EXPECT_EQ(report.cases[2].code, "") << "a reason with no code at its head";
  EXPECT_EQ(report.cases[3].code, testing::kSkipNeedsElevation);
  // Reading the code does not take it out of the reason: `why` still begins with the mark.
  EXPECT_EQ(report.cases[3].why,
            testing::SkipMark(testing::kSkipNeedsElevation) + "cannot create the test key");
}

TEST(RunnerReport, FindsCountsThatTheCasesDoNotBearOut) {
  struct Bad {
    const char* what;
    const char* text;
  };
  // The first two rows fail on the totals. In the third the totals agree, 1 passed against 1
  // listed, so the line "ran A.C" must raise the problem by itself.
  const Bad kBad[] = {
      {"a passed case more than counted", "summary: 0 passed, 0 failed, 0 skipped\npassed A.B\n"},
      {"a failed case fewer", "summary: 0 passed, 1 failed, 0 skipped\n"},
      {"a line of nothing known", "summary: 1 passed, 0 failed, 0 skipped\npassed A.B\nran A.C\n"},
  };
  for (const Bad& bad : kBad) {
    const Report report = ParseReport(bad.text);
    // A problem does not undo `counted`: the counts line was there and was read, even though the
    // cases contradict it.
    EXPECT_TRUE(report.counted) << bad.what;
    EXPECT_NE(report.problem, "") << bad.what;
  }
}

TEST(RunnerReport, TakesNoCountsFromWhatIsNoSummary) {
  // In turn: no line at all, a count without the ", " that must follow it, a word where a number
  // belongs, and a good counts line that is not the first line.
  for (const char* text : {"", "summary: 3 passed", "summary: x passed, 0 failed, 0 skipped",
                           "FAILED at line 3\nsummary: 1 passed, 0 failed, 0 skipped"}) {
    EXPECT_FALSE(ParseReport(text).counted) << text;
  }
}

// A decision's problem against what it must name: "" when there is to be none.
void ExpectProblem(const std::string& problem, const char* named, const char* what) {
  // The empty case needs its own branch, because searching for "" succeeds in any text and would
  // let an unexpected problem through.
  if (std::string(named).empty()) {
    EXPECT_EQ(problem, "") << what;
  } else {
    EXPECT_NE(problem.find(named), std::string::npos) << what << ": " << problem;
  }
}

// ------------------------------------------------------------ a program's cases
// As GoogleTest lists them, with Wine's own lines among them.
constexpr const char* kListing =
    "DllImage.\r\n"
    "  ExportsTheThreeNames\r\n"
    "  IsForItsProcessor\r\n"
    "0024:fixme:ntdll:NtQuerySystemInformation info_class SYSTEM_PERFORMANCE_INFORMATION\r\n"
    "  NotACase\r\n"
    "Rows/RegistryRows.\r\n"
    "  Writes/0  # GetParam() = HKEY_CURRENT_USER\r\n"
    "  Writes/1  # GetParam() = HKEY_LOCAL_MACHINE\r\n";

// "  NotACase" looks like a case, but the Wine line before it has ended the suite DllImage, so it
// must not be listed. The "  # GetParam()" notes are cut from the parameterized names.
TEST(RunnerListing, ReadsEveryCaseThatGoogleTestLists) {
  EXPECT_EQ(ParseListing(kListing),
            (std::vector<std::string>{"DllImage.ExportsTheThreeNames", "DllImage.IsForItsProcessor",
                                      "Rows/RegistryRows.Writes/0", "Rows/RegistryRows.Writes/1"}));
}

TEST(RunnerListing, ASummaryMustBearOutEveryListedCase) {
  // Four cases, against which every row is judged.
  const std::vector<std::string> listed = ParseListing(kListing);
  struct Row {
    const char* what;
    std::string summary;
    const char* problem;  // what the problem names, or "" for none
  };
  // Three of the four listed cases. Writes/1 is left for a row to add, or to be found missing.
  const std::string all =
      "passed DllImage.ExportsTheThreeNames\npassed DllImage.IsForItsProcessor\n"
      "passed Rows/RegistryRows.Writes/0\n";
  // Every row's counts fit its own cases, so that ParseReport has nothing to report and what is
  // tested is the comparison with the listing. In the second row 1 case is named and 3 of 4 are
  // said to be left out, which accounts for all four.
  const Row kRows[] = {
      {"every listed case once",
       "summary: 3 passed, 0 failed, 1 skipped\n" + all +
           "skipped Rows/RegistryRows.Writes/1: [needs-elevation] x\n",
       ""},
      {"those left out counted, as a filter leaves them",
       "summary: 1 passed, 0 failed, 0 skipped\nleft out: 3 of its 4 cases, by GoogleTest's "
       "filter DllImage.E*\npassed DllImage.ExportsTheThreeNames\n",
       ""},
      {"a case fewer, unsaid", "summary: 3 passed, 0 failed, 0 skipped\n" + all,
       "Rows/RegistryRows.Writes/1 did not run"},
      {"a case run twice",
       "summary: 5 passed, 0 failed, 0 skipped\n" + all +
           "passed Rows/RegistryRows.Writes/1\npassed DllImage.IsForItsProcessor\n",
       "DllImage.IsForItsProcessor more than once"},
      {"a case it does not list",
       "summary: 5 passed, 0 failed, 0 skipped\n" + all +
           "passed Rows/RegistryRows.Writes/1\npassed DllImage.Other\n",
       "DllImage.Other, which is none of the cases it lists"},
      {"left out of more cases than it lists",
       "summary: 1 passed, 0 failed, 0 skipped\nleft out: 67 of its 68 cases, by GoogleTest's "
       "filter DllImage.E*\npassed DllImage.ExportsTheThreeNames\n",
       "it lists 4 cases"},
      {"fewer left out than are missing",
       "summary: 1 passed, 0 failed, 0 skipped\nleft out: 1 of its 4 cases, by shard 1 of 4\n"
       "passed DllImage.ExportsTheThreeNames\n",
       "says it left out 1 of 4"},
  };
  for (const Row& row : kRows) {
    const Report report = ParseReport(row.summary);
    // Guards the rows themselves: a miscounted summary would be an error in the table, not a
    // finding of CheckAgainstListing.
    ASSERT_EQ(report.problem, "") << row.what;
    ExpectProblem(CheckAgainstListing(report, listed), row.problem, row.what);
  }
}

// ------------------------------------------------------------ GoogleTest's switches
TEST(RunnerSwitches, RefusesEverySwitchThatChangesWhatRunsUnseen) {
  struct Row {
    const char* name;
    SwitchKind kind;
  };
  // Besides the known names, the rows try the edges of the prefix test: "GTEST" lacks the
  // underscore, and "SIGTEST_SOAK_ROUNDS" contains "GTEST_" but does not start with it, so neither
  // is GoogleTest's.
  const Row kRows[] = {
      {"GTEST_REPEAT", SwitchKind::kRefused},
      {"gtest_repeat", SwitchKind::kRefused},  // Windows' names have no case
      {"GTEST_FAIL_FAST", SwitchKind::kRefused},
      {"GTEST_ALSO_RUN_DISABLED_TESTS", SwitchKind::kRefused},
      {"GTEST_FLAGFILE", SwitchKind::kRefused},  // a file of flags, a filter among them
      {"GTEST_LIST_TESTS", SwitchKind::kRefused},
      {"GTEST_A_SWITCH_OF_A_LATER_VERSION", SwitchKind::kRefused},
      {"TESTBRIDGE_TEST_ONLY", SwitchKind::kRefused},  // a filter, as Bazel gives it
      {"GTEST_FILTER", SwitchKind::kReported},
      {"Gtest_Total_Shards", SwitchKind::kReported},
      {"GTEST_SHUFFLE", SwitchKind::kShown},  // the same cases, once each
      {"GTEST_OUTPUT", SwitchKind::kDropped},
      {"PATH", SwitchKind::kNone},
      {"GTEST", SwitchKind::kNone},
      {"SIGTEST_SOAK_ROUNDS", SwitchKind::kNone},
  };
  for (const Row& row : kRows) {
    // The casts let a failure show the kinds as plain numbers.
    EXPECT_EQ(static_cast<int>(GoogleTestSwitch(row.name)), static_cast<int>(row.kind)) << row.name;
  }
}

// ------------------------------------------------------------ the release the kit was built with
const std::string kOther(64, 'b');

TEST(RunnerRelease, ReadsTheDllSumsOfABuildInfo) {
  // The two headings begin with the same words, and win32 is listed under both with different
  // sums, so reading the wrong section would show.
  const std::string info = "commit:   abc\r\n\r\nSHA-256 of the DLLs:\r\n  " + kSum +
                           "  win32/SigTestIntegrator.dll\r\n  " + kOther +
                           "  win64/SigTestIntegrator.dll\r\n\r\nSHA-256 of the DLLs as built, "
                           "before signing:\r\n  " +
                           kOther + "  win32/SigTestIntegrator.dll\r\n";
  // The colon is what picks the section: the other heading goes on with " as built" at that place.
  const std::vector<SumLine> sums = BuildInfoSums(info, "SHA-256 of the DLLs:");
  ASSERT_EQ(sums.size(), 2u) << "the lines under its heading alone";
  // kSum and not kOther, which is the sum that the later section gives for the same file.
  EXPECT_EQ(sums[0].sha256, kSum);
  EXPECT_EQ(sums[1].name, "win64/SigTestIntegrator.dll");
  // A heading that is absent gives an empty list and no error.
  EXPECT_TRUE(BuildInfoSums(info, "SHA-256 of the programs:").empty());
}

TEST(RunnerRelease, ReadsEachDllsSumFromTheSbom) {
  // The middle component has no hash and is followed by one that has, which is where a search
  // running past its own component would pick up kOther.
  const std::string sbom =
      "{\n  \"components\": [\n    {\n      \"bom-ref\": \"win32/SigTestIntegrator.dll\",\n"
      "      \"supplier\": {\"name\": \"x\"},\n      \"hashes\": [{\"alg\": \"SHA-256\", "
      "\"content\": \"" +
      kSum +
      "\"}]\n    },\n    {\n      \"bom-ref\": \"win64/SigTestIntegrator.dll\",\n"
      "      \"name\": \"SigTestIntegrator.dll\"\n    },\n    {\n      \"bom-ref\": \"part\",\n"
      "      \"hashes\": [{\"alg\": \"SHA-256\", \"content\": \"" +
      kOther + "\"}]\n    }\n  ]\n}\n";
  EXPECT_EQ(SbomSha256(sbom, "win32/SigTestIntegrator.dll"), kSum);
  EXPECT_EQ(SbomSha256(sbom, "win64/SigTestIntegrator.dll"), "")
      << "a component with no hash of its own takes none of the next one's";
  // No component has this bom-ref, so the search ends before any hash is looked for.
  EXPECT_EQ(SbomSha256(sbom, "arm64/SigTestIntegrator.dll"), "");
}

TEST(RunnerRelease, TestsOnlyTheDllsThatTheKitWasBuiltWith) {
  struct Row {
    const char* what;
    DllSums sums;
    const char* problem;  // what the problem names, or "" for none
  };
  // The sums stand in the order of DllSums: the kit's, then the release's BUILDINFO.txt, SBOM and
  // SHA256SUMS. A missing kit sum and a missing SHA256SUMS line have messages of their own; a
  // missing SBOM sum is shown as "none" among the four.
  const Row kRows[] = {
      {"all four agree", {kSum, kSum, kSum, kSum}, ""},
      {"a kit that records none", {"", kSum, kSum, kSum}, "the kit's BUILDINFO.txt gives no"},
      {"the DLL's line taken out of SHA256SUMS", {kSum, kSum, kSum, ""}, "SHA256SUMS lists no"},
      {"another DLL, its sums written afresh",
       {kSum, kSum, kSum, kOther},
       "is not the DLL that this kit was built with"},
      {"another DLL, all the release's papers written afresh",
       {kSum, kOther, kOther, kOther},
       "is not the DLL that this kit was built with"},
      {"the release's BUILDINFO.txt of another DLL",
       {kSum, kOther, kSum, kSum},
       "its BUILDINFO.txt "
       "bbbb"},
      {"an SBOM that gives none", {kSum, kSum, "", kSum}, "its SBOM none"},
  };
  for (const Row& row : kRows) {
    const std::string problem = DllSumsProblem("win64/SigTestIntegrator.dll", row.sums);
    ExpectProblem(problem, row.problem, row.what);
    if (!problem.empty()) {
      // Whatever the reason, the message must name the DLL, since a release has several.
      EXPECT_NE(problem.find("win64/SigTestIntegrator.dll"), std::string::npos) << row.what;
    }
  }
}

TEST(RunnerRelease, AKitTestsOnlyAReleaseOfItsCommitAndTreeState) {
  struct Row {
    const char* what;
    const char* kit_commit;
    const char* kit_tree;
    const char* release_commit;
    const char* release_tree;
    const char* problem;  // what the problem names, or "" for none
  };
  // In the last row both sides agree on "unknown" and are still refused, because only "clean" and
  // "dirty" are accepted as states.
  const Row kRows[] = {
      {"one commit, clean", "abc", "clean", "abc", "clean", ""},
      {"one commit, both dirty", "abc", "dirty", "abc", "dirty", ""},
      {"another commit", "abc", "clean", "def", "clean", "the release is of commit def"},
      {"a release that names none", "abc", "clean", "", "clean", "of commit none"},
      {"a dirty release under a clean kit", "abc", "clean", "abc", "dirty",
       "the release's tree was dirty, the kit's clean"},
      {"a clean release under a dirty kit", "abc", "dirty", "abc", "clean",
       "the release's tree was clean, the kit's dirty"},
      {"a tree state of neither kind", "abc", "unknown", "abc", "unknown", "was unknown"},
  };
  for (const Row& row : kRows) {
    ExpectProblem(PairProblem(row.kit_commit, row.kit_tree, row.release_commit, row.release_tree),
                  row.problem, row.what);
  }
}

// ------------------------------------------------------------ quoting
TEST(RunnerQuoting, EveryArgumentReachesTheChildAsItWas) {
  // Each entry strains one quoting rule. The empty one must still count as an argument; those
  // ending in backslashes need them doubled, so two become four; a backslash before a quote
  // becomes three and the quote; those inside the share's path stay as they are.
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
  // CommandLineToArgvW reads the first word as the program's name, by other rules than the rest,
  // so a plain name goes in front.
  std::wstring command = L"program.exe";
  for (const std::wstring& argument : arguments) command += L" " + QuotedArgument(argument);
  int count = 0;
  wchar_t** parsed = CommandLineToArgvW(command.c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  // 12 arguments and the program's name make 13. A wrong count means that an argument was split,
  // joined to another or lost, and the comparison by index below would then mislead.
  ASSERT_EQ(count, static_cast<int>(arguments.size()) + 1);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // parsed[0] is the program's name, so argument i is found at i + 1.
    EXPECT_EQ(testing::Utf8(parsed[i + 1]), testing::Utf8(arguments[i])) << i;
  }
  // The array and its strings are one block from CommandLineToArgvW, released by this single call,
  // so `parsed` must not be used after it.
  LocalFree(parsed);
}

}  // namespace
}  // namespace sigtest::kit
