// The reasons for skipping a case that the kit's runner acts on, each as a
// code: a test program writes it at the head of the case's reason, in its
// summary's line for the case,
//   skipped NAME: [CODE] the reason, in words
// and the runner (tests/kit/runner/) reads it from there. tests/check_kit.py
// is given the codes in a file written from this header at build time.
#pragma once

#include <string>
#include <string_view>

namespace sigtest::testing {

// The case writes under a root that needs an elevated prompt
// (registry/roots.h), and this run may not.
inline constexpr std::string_view kSkipNeedsElevation = "needs-elevation";

// "[CODE] ", the head of a reason that carries `code`.
inline std::string SkipMark(std::string_view code) { return "[" + std::string(code) + "] "; }

// The code at the head of `reason`, or "" when it carries none.
inline std::string_view SkipCodeOf(std::string_view reason) {
  const std::size_t end = reason.find("] ");
  if (reason.empty() || reason.front() != '[' || end == std::string_view::npos) return {};
  return reason.substr(1, end - 1);
}

}  // namespace sigtest::testing
