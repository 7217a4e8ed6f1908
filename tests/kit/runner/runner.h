// The pieces of the test kit's runner (run_tests.cpp) that decide, apart
// from the calls that gather what they decide on: what this Windows runs,
// what a SHA256SUMS file lists, what a test program's summary says, and how
// an argument is quoted on a command line. Texts are UTF-8.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tests/kit/runner/exit_codes.h"  // the run's exit code

namespace sigtest::kit {

inline constexpr WORD kMachineArm64 = 0xAA64;

// The release's DLLs, by their folder, and the processor each is for.
struct DllKind {
  const char* folder;
  WORD machine;
  const char* processor;
};
inline constexpr DllKind kDlls[] = {{"win32", IMAGE_FILE_MACHINE_I386, "x86"},
                                    {"win64", IMAGE_FILE_MACHINE_AMD64, "x64"},
                                    {"arm64", kMachineArm64, "ARM64"}};
inline constexpr std::size_t kDllCount = std::size(kDlls);

// The name of a PE header's machine: "x86", "x64", "ARM64", or its number.
std::string ProcessorName(WORD machine);

// What Windows answered about the machine, by the calls it has.
struct MachineFacts {
  bool has_is_wow64_process2 = false;
  USHORT native_machine = 0;  // IsWow64Process2's, when it has the call
  bool is_wow64 = false;      // IsWow64Process's, else
  WORD native_architecture = PROCESSOR_ARCHITECTURE_INTEL;  // GetNativeSystemInfo's, else
  // GetMachineTypeAttributes's answer for each of kDlls, when Windows has
  // the call: whether it runs user-mode programs of that processor.
  bool has_machine_attributes = false;
  bool user_enabled[kDllCount] = {};
};

// The machine, and which of kDlls it runs: its own processor's and those
// that it runs under emulation.
struct Machine {
  WORD native = IMAGE_FILE_MACHINE_I386;
  std::string learnt_from;
  bool runs[kDllCount] = {};
};
Machine LearnMachine(const MachineFacts& facts);

// One line of a SHA256SUMS file: the sum, in lower-case hex, and the file's
// name (with forward slashes, as sha256sum writes it).
struct SumLine {
  std::string sha256;
  std::string name;
};
// The lines of a SHA256SUMS file; false, with the line that is none, when a
// line is not "<64 hex digits>  <name>" (or " *<name>").
bool ParseSums(std::string_view text, std::vector<SumLine>* lines, std::string* problem);

// A case of a test program, as its summary lists it.
struct Case {
  std::string verdict;  // "passed", "failed" or "skipped"
  std::string name;
  std::string why;                   // a failed or skipped case's reason
  std::vector<std::string> details;  // a failure's whole message, line by line
  std::string code;  // the code at the head of `why` (tests/support/skip_codes.h), or ""
};

// A test program's summary (--summary FILE):
//   summary: N passed, N failed, N skipped[ MORE]
//   left out: WHAT                           (any number of these)
//   passed NAME | failed NAME: WHY | skipped NAME: WHY
//     | DETAIL                               (under a case)
// where a WHY may start with a code, "[CODE] ".
struct Report {
  bool counted = false;  // the counts line is there
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  std::string more;  // what the counts line says after the counts
  std::vector<std::string> left_out;
  std::vector<Case> cases;
  std::string problem;  // when the counts and the cases do not agree
};
Report ParseReport(std::string_view text);

// The cases that a GoogleTest program lists (--gtest_list_tests), each as
// Suite.Case, in its order; lines of anything else (Wine's own) are passed
// over.
std::vector<std::string> ParseListing(std::string_view text);

// Why a program's summary does not bear out the cases that the program
// lists: "" when it names each of them once and no other, or leaves out as
// many of them as it says ("left out: N of its M cases", M the listed).
std::string CheckAgainstListing(const Report& report, const std::vector<std::string>& listed);

// What the runner does with a variable of its environment that GoogleTest
// (or a test bridge it reads) takes; names are compared as Windows does,
// whatever their case.
enum class SwitchKind {
  kNone,      // not GoogleTest's
  kShown,     // it changes only what the programs print: passed on
  kReported,  // it thins the run, and the programs say what it left out
  kDropped,   // it names a file for GoogleTest to write: not passed on
  kRefused,   // it changes which cases run, or how often, unseen: refused
};
SwitchKind GoogleTestSwitch(std::string_view name);

// The "  <sum>  <name>" lines under the line of a BUILDINFO.txt that starts
// with `heading`, up to the next empty line; none when it has no such line.
std::vector<SumLine> BuildInfoSums(std::string_view text, std::string_view heading);

// The SHA-256 that a CycloneDX SBOM gives the component whose bom-ref is
// `ref`, or "" when it gives none.
std::string SbomSha256(std::string_view sbom, std::string_view ref);

// What is said of one DLL of the release: the sum that the kit was built
// with (its BUILDINFO.txt), those of the release's BUILDINFO.txt, its SBOM
// and its SHA256SUMS (the file matches that, or the run is refused before),
// each "" when it says none.
struct DllSums {
  std::string kit;
  std::string build_info;
  std::string sbom;
  std::string listed;
};
// Why `name` is not the DLL that this kit was built with: "" when all four
// give one sum.
std::string DllSumsProblem(const std::string& name, const DllSums& sums);

// Why a kit may not test a release: "" when both are of one commit and one
// tree state ("clean" or "dirty").
std::string PairProblem(const std::string& kit_commit, const std::string& kit_tree,
                        const std::string& release_commit, const std::string& release_tree);

// `argument` quoted so that the command-line parsing of the C runtimes and
// CommandLineToArgvW give it back unchanged.
std::wstring QuotedArgument(std::wstring_view argument);

}  // namespace sigtest::kit
