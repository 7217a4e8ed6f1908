/*
 * Works out the runner's decisions from facts and texts that its caller hands in; nothing here
 * calls Windows or opens a file. The parsers cut their input into views with Lines, StartsWith and
 * TakeNumber, and copy what they keep into strings, so a result does not depend on the input text
 * living on. ParseListing and ParseReport each read one side of a test program's account, and
 * CheckAgainstListing holds the two against each other. The functions that judge, such as
 * DllSumsProblem and PairProblem, answer with a sentence for the user, or with an empty string
 * when nothing is wrong.
 */
#include "tests/kit/runner/runner.h"

#include <algorithm>

#include "tests/support/skip_codes.h"

namespace sigtest::kit {

std::string ProcessorName(WORD machine) {
  for (const DllKind& dll : kDlls) {
    if (dll.machine == machine) return dll.processor;
  }
  // The number is written in decimal: 0x01C4 becomes "machine 452".
  return "machine " + std::to_string(machine);
}

Machine LearnMachine(const MachineFacts& facts) {
  Machine machine;
  if (facts.has_is_wow64_process2) {
    machine.native = facts.native_machine;
    machine.learnt_from = "IsWow64Process2";
  } else {
    // Before IsWow64Process2 (Windows 10 1511), only x64 Windows ran 32-bit
    // x86 programs under WOW64; else the processor is the runner's own.
    machine.learnt_from = "IsWow64Process and GetNativeSystemInfo";
    // Either fact is enough. A 32-bit runner under WOW64 may report the Intel architecture and
    // still sits on x64, so is_wow64 has to be weighed before the fallback to I386.
    if (facts.is_wow64 || facts.native_architecture == PROCESSOR_ARCHITECTURE_AMD64) {
      machine.native = IMAGE_FILE_MACHINE_AMD64;
    } else if (facts.native_architecture == PROCESSOR_ARCHITECTURE_ARM64) {
      machine.native = kMachineArm64;
    } else {
      machine.native = IMAGE_FILE_MACHINE_I386;
    }
  }
  for (std::size_t i = 0; i < kDllCount; ++i) {
    const WORD dll = kDlls[i].machine;
    if (facts.has_machine_attributes) {
      // The machine's own processor counts as run even when the attributes leave it out: an ARM64
      // machine with user_enabled {true, false, false} gets {true, false, true}.
      machine.runs[i] = facts.user_enabled[i] || dll == machine.native;
    } else if (machine.native == kMachineArm64) {
      // Windows 10 on ARM emulates x86 alone; Windows 11, which emulates x64
      // as well, has GetMachineTypeAttributes to say so.
      machine.runs[i] = dll == kMachineArm64 || dll == IMAGE_FILE_MACHINE_I386;
    } else if (machine.native == IMAGE_FILE_MACHINE_AMD64) {
      machine.runs[i] = dll == IMAGE_FILE_MACHINE_AMD64 || dll == IMAGE_FILE_MACHINE_I386;
    } else {
      // This also takes a native machine that is none of kDlls; no entry equals it, so every
      // runs[i] stays false.
      machine.runs[i] = dll == machine.native;
    }
  }
  // Appended last, so that learnt_from still begins with the call that gave the native machine.
  if (facts.has_machine_attributes) machine.learnt_from += " and GetMachineTypeAttributes";
  return machine;
}

namespace {

// Upper-case digits are refused, which lets sums be compared elsewhere as plain strings.
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The lines of `text`, without their line ends (LF or CRLF).
std::vector<std::string_view> Lines(std::string_view text) {
  // These views point into the caller's text, which must outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    // Without a further LF, `end` is npos and the view takes all that is left, so a last line
    // needs no line end.
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // A final LF adds no empty line: "a\n" gives one line, "a\n\n" gives "a" and "".
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

bool StartsWith(std::string_view text, std::string_view start) {
  // substr stops at the end of `text`, so a text shorter than `start` compares unequal and nothing
  // past its end is read.
  return text.substr(0, start.size()) == start;
}

// The whole number at the start of `text`, taken off it; -1 when there is none.
int TakeNumber(std::string_view* text) {
  int number = -1;
  // The bound keeps `number` within an int: the last step starts from at most 99,999,999 and ends
  // at most at 999,999,999. Digits beyond that stay in `text`, where the caller's check of the
  // next word fails on them.
  while (!text->empty() && text->front() >= '0' && text->front() <= '9' && number < 100'000'000) {
    number = (number < 0 ? 0 : number * 10) + (text->front() - '0');
    text->remove_prefix(1);
  }
  return number;
}

// "summary: N passed, N failed, N skipped", the rest of the line after it.
bool TakeCounts(std::string_view line, Report* report) {
  if (!StartsWith(line, "summary: ")) return false;
  line.remove_prefix(9);
  int* counts[] = {&report->passed, &report->failed, &report->skipped};
  const std::string_view words[] = {" passed, ", " failed, ", " skipped"};
  for (std::size_t i = 0; i < 3; ++i) {
    *counts[i] = TakeNumber(&line);
    // Counts read before the failing one are already in the report by now; ParseReport throws them
    // away.
    if (*counts[i] < 0 || !StartsWith(line, words[i])) return false;
    line.remove_prefix(words[i].size());
  }
  report->more = std::string(line);
  while (!report->more.empty() && report->more.front() == ' ') report->more.erase(0, 1);
  return true;
}

}  // namespace

bool ParseSums(std::string_view text, std::vector<SumLine>* lines, std::string* problem) {
  // On failure the vector keeps the lines read before the bad one, so its content counts only when
  // the result is true.
  lines->clear();
  for (const std::string_view line : Lines(text)) {
    if (line.empty()) continue;
    // More than 66 means 64 digits, two separators and at least one character of name. The size is
    // tested first because substr throws when it starts past the end.
    bool sum = line.size() > 66 && (line.substr(64, 2) == "  " || line.substr(64, 2) == " *");
    for (std::size_t i = 0; sum && i < 64; ++i) sum = IsHexDigit(line[i]);
    if (!sum) {
      *problem = "a line that is no sum and name: \"" + std::string(line) + "\"";
      return false;
    }
    lines->push_back({std::string(line.substr(0, 64)), std::string(line.substr(66))});
  }
  if (lines->empty()) {
    *problem = "it lists no file";
    return false;
  }
  return true;
}

Report ParseReport(std::string_view text) {
  Report report;
  const std::vector<std::string_view> lines = Lines(text);
  // The counts must stand on the very first line. The report is reset because TakeCounts may have
  // filled part of it.
  if (lines.empty() || !TakeCounts(lines.front(), &report)) {
    report = Report{};
    return report;
  }
  report.counted = true;
  int counted[3] = {};
  const std::string_view verdicts[] = {"passed", "failed", "skipped"};
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (StartsWith(line, "left out: ")) {
      report.left_out.emplace_back(line.substr(10));
      continue;
    }
    if (StartsWith(line, "  | ")) {
      // A detail belongs to the case added last; the check is needed because back() on an empty
      // vector is undefined.
      if (!report.cases.empty()) report.cases.back().details.emplace_back(line.substr(4));
      continue;
    }
    bool known = false;
    for (std::size_t v = 0; v < 3 && !known; ++v) {
      // The space must follow the verdict directly, so "passedX" is no case. StartsWith has shown
      // that the line is long enough for this substr.
      if (!StartsWith(line, verdicts[v]) || line.substr(verdicts[v].size(), 1) != " ") continue;
      known = true;
      ++counted[v];
      const std::string_view rest = line.substr(verdicts[v].size() + 1);
      // The first ": " ends the name, and later ones stay in the reason: "Suite.Two: Expected: 1:
      // got 2" gives "Suite.Two" and "Expected: 1: got 2".
      const std::size_t colon = rest.find(": ");
      const std::string_view why =
          colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 2);
      report.cases.push_back({std::string(verdicts[v]),
                              std::string(rest.substr(0, colon)),
                              std::string(why),
                              {},
                              std::string(testing::SkipCodeOf(why))});
    }
    // The first unknown line is the one kept; a disagreement of the counts, found below, replaces
    // it.
    if (!known && report.problem.empty()) {
      report.problem =
          "its summary has a line that is none of its cases: \"" + std::string(line) + "\"";
    }
  }
  if (counted[0] != report.passed || counted[1] != report.failed || counted[2] != report.skipped) {
    report.problem = "its summary counts " + std::to_string(report.passed) + " passed, " +
                     std::to_string(report.failed) + " failed and " +
                     std::to_string(report.skipped) + " skipped, and lists " +
                     std::to_string(counted[0]) + ", " + std::to_string(counted[1]) + " and " +
                     std::to_string(counted[2]);
  }
  return report;
}

std::vector<std::string> ParseListing(std::string_view text) {
  std::vector<std::string> listed;
  std::string suite;
  for (std::string_view line : Lines(text)) {
    // Cuts off the parameter that GoogleTest prints after a case: "  Writes/0  # GetParam() = 5"
    // becomes "  Writes/0".
    if (const std::size_t comment = line.find("  #"); comment != std::string_view::npos) {
      line = line.substr(0, comment);
    }
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    const bool plain = !line.empty() && line.find_first_of(" \t:") == std::string_view::npos;
    if (plain && line.back() == '.') {
      // The suite keeps its final dot, so joining it to a case gives "DllImage." +
      // "IsForItsProcessor".
      suite = std::string(line);
    } else if (StartsWith(line, "  ") && line.size() > 2 && line[2] != ' ' && !suite.empty() &&
               line.substr(2).find(' ') == std::string_view::npos) {
      listed.push_back(suite + std::string(line.substr(2)));
    } else {
      suite.clear();  // what follows a line of anything else is no case of a suite
    }
  }
  return listed;
}

std::string CheckAgainstListing(const Report& report, const std::vector<std::string>& listed) {
  // Each named case is struck off this copy, and what remains did not run. `listed` stays whole,
  // which is how a name given twice is told from one that was never listed.
  std::vector<std::string> unnamed = listed;
  for (const Case& one : report.cases) {
    const auto found = std::find(unnamed.begin(), unnamed.end(), one.name);
    if (found != unnamed.end()) {
      unnamed.erase(found);
    } else if (std::find(listed.begin(), listed.end(), one.name) != listed.end()) {
      return "its summary names " + one.name + " more than once";
    } else {
      return "its summary names " + one.name + ", which is none of the cases it lists";
    }
  }
  // "N of its M cases, ..." says how many of the listed it left out.
  int said_left_out = 0;
  // With no "N of its M" line these defaults stand, and the check below then passes only if no
  // listed case is missing.
  int said_of = static_cast<int>(listed.size());
  for (const std::string& what : report.left_out) {
    std::string_view text = what;
    const int left_out = TakeNumber(&text);
    if (left_out < 0 || !StartsWith(text, " of its ")) continue;
    text.remove_prefix(8);
    // When no number follows, this becomes -1, which no listing's size equals, so the line is
    // reported as a problem.
    said_of = TakeNumber(&text);
    said_left_out = left_out;
  }
  // With 4 listed and 1 named, "3 of its 4 cases" passes, while "67 of its 68" fails on the total
  // and "1 of its 4" on the number missing.
  if (said_of != static_cast<int>(listed.size()) ||
      said_left_out != static_cast<int>(unnamed.size())) {
    std::string text = "it lists " + std::to_string(listed.size()) + " cases, its summary names " +
                       std::to_string(listed.size() - unnamed.size()) +
                       " of them and says it left out " + std::to_string(said_left_out) + " of " +
                       std::to_string(said_of);
    if (!unnamed.empty())
      text += ": " + unnamed.front() + (unnamed.size() > 1 ? ", ..." : "") + " did not run";
    return text;
  }
  return "";
}

namespace {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Changes ASCII letters alone, whatever the locale: 'a' is 97 and becomes 65, 'A'.
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

bool StartsWithName(std::string_view name, std::string_view start) {
  return name.size() >= start.size() && SameName(name.substr(0, start.size()), start);
}

}  // namespace

SwitchKind GoogleTestSwitch(std::string_view name) {
  struct Known {
    const char* name;
    SwitchKind kind;
  };
  constexpr Known kKnown[] = {
      {"GTEST_COLOR", SwitchKind::kShown},
      {"GTEST_BRIEF", SwitchKind::kShown},
      {"GTEST_PRINT_TIME", SwitchKind::kShown},
      {"GTEST_PRINT_UTF8", SwitchKind::kShown},
      {"GTEST_STACK_TRACE_DEPTH", SwitchKind::kShown},
      {"GTEST_SHUFFLE", SwitchKind::kShown},  // the same cases, once each, in another order
      {"GTEST_RANDOM_SEED", SwitchKind::kShown},
      {"GTEST_FILTER", SwitchKind::kReported},
      {"GTEST_TOTAL_SHARDS", SwitchKind::kReported},
      {"GTEST_SHARD_INDEX", SwitchKind::kReported},
      {"GTEST_OUTPUT", SwitchKind::kDropped},
      {"GTEST_SHARD_STATUS_FILE", SwitchKind::kDropped},
      {"XML_OUTPUT_FILE", SwitchKind::kDropped},
      {"TEST_PREMATURE_EXIT_FILE", SwitchKind::kDropped},
  };
  // Exact names are looked up before the prefixes, so a GTEST_ variable missing from the table
  // falls through to kRefused.
  for (const Known& known : kKnown) {
    if (SameName(name, known.name)) return known.kind;
  }
  // GTEST_REPEAT, GTEST_FAIL_FAST, GTEST_ALSO_RUN_DISABLED_TESTS,
  // GTEST_FLAGFILE, GTEST_LIST_TESTS, TESTBRIDGE_TEST_ONLY and whatever
  // else GoogleTest may come to read.
  return StartsWithName(name, "GTEST_") || StartsWithName(name, "TESTBRIDGE_")
             ? SwitchKind::kRefused
             : SwitchKind::kNone;
}

std::vector<SumLine> BuildInfoSums(std::string_view text, std::string_view heading) {
  std::vector<SumLine> sums;
  bool under = false;
  for (const std::string_view line : Lines(text)) {
    if (!under) {
      // The heading line itself is skipped, and a prefix is enough to match it, so the caller's
      // `heading` must be long enough to tell similar headings apart.
      under = StartsWith(line, heading);
      continue;
    }
    if (line.empty()) break;
    std::vector<SumLine> one;
    std::string ignored;
    // ParseSums gets one line without its indent, and its success means that `one` has an entry. A
    // line that does not parse is passed over.
    if (StartsWith(line, "  ") && ParseSums(line.substr(2), &one, &ignored)) {
      sums.push_back(one.front());
    }
  }
  return sums;
}

std::string SbomSha256(std::string_view sbom, std::string_view ref) {
  // The closing quote keeps a ref from matching a longer one that starts with it. The key is
  // matched as text, with one space after the colon.
  const std::string key = "\"bom-ref\": \"" + std::string(ref) + "\"";
  const std::size_t at = sbom.find(key);
  if (at == std::string_view::npos) return "";
  // The component's own hash: before the next component's bom-ref.
  std::string_view component = sbom.substr(at + key.size());
  component = component.substr(0, component.find("\"bom-ref\""));
  const std::string_view content = "\"content\": \"";
  const std::size_t found = component.find(content);
  if (found == std::string_view::npos) return "";
  // Takes 64 digits and the closing quote, so a longer or shorter value is turned down.
  const std::string_view sum = component.substr(found + content.size(), 65);
  if (sum.size() != 65 || sum[64] != '"') return "";
  for (const char c : sum.substr(0, 64)) {
    if (!IsHexDigit(c)) return "";
  }
  return std::string(sum.substr(0, 64));
}

std::string DllSumsProblem(const std::string& name, const DllSums& sums) {
  if (sums.kit.empty()) {
    return "the kit's BUILDINFO.txt gives no SHA-256 of " + name +
           ": it is not a kit that `make dist` built with its release";
  }
  if (sums.listed.empty()) {
    return "the release's SHA256SUMS lists no " + name + ", which the kit was built with";
  }
  // The kit's sum is known not to be empty here, so four equal sums cannot be four missing ones.
  if (sums.listed == sums.kit && sums.build_info == sums.kit && sums.sbom == sums.kit) return "";
  const auto said = [](const std::string& sum) { return sum.empty() ? "none" : sum; };
  return name + " is not the DLL that this kit was built with: the kit's BUILDINFO.txt gives " +
         sums.kit + ", the release's SHA256SUMS " + said(sums.listed) + ", its BUILDINFO.txt " +
         said(sums.build_info) + " and its SBOM " + said(sums.sbom);
}

std::string PairProblem(const std::string& kit_commit, const std::string& kit_tree,
                        const std::string& release_commit, const std::string& release_tree) {
  const auto said = [](const std::string& text) { return text.empty() ? "none" : text; };
  // Two empty commits are equal but prove nothing, so an empty one is refused before the
  // comparison counts.
  if (release_commit.empty() || release_commit != kit_commit) {
    return "the release is of commit " + said(release_commit) + ", the kit of " + said(kit_commit) +
           ": a kit tests the release that it was built with";
  }
  // Equal states are not enough: "unknown" on both sides is refused too.
  if (release_tree != kit_tree || (kit_tree != "clean" && kit_tree != "dirty")) {
    return "the release's tree was " + said(release_tree) + ", the kit's " + said(kit_tree) +
           " (commit " + kit_commit + "): a kit tests the release that it was built with";
  }
  return "";
}

std::wstring QuotedArgument(std::wstring_view argument) {
  // An empty argument has to be quoted, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  // Backslashes are held back as a count, because how many to write depends on the character after
  // them.
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped; others
    // stand as they are.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  // One trailing backslash becomes two; a single one would escape the closing quote and run this
  // argument into the next.
  quoted.append(backslashes * 2, L'\\');  // before the closing quote
  return quoted + L"\"";
}

}  // namespace sigtest::kit
