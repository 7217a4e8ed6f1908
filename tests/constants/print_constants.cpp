// Writes the constants of the C++ headers that the release's Python checks
// state (tests/check_release.py, tests/check_kit.py) into FILE as JSON, so
// that the compiler reads the headers, and the checks read only this:
//   print_constants FILE
// {"<namespace>": {"<name>": <value>, ...}, ...}
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <utility>

#include "tests/kit/runner/exit_codes.h"
#include "tool_control/tool_control.h"

namespace {

struct Constant {
  const char* name;
  long long value;
};

template <auto kValue>
constexpr Constant Named(const char* name) {
  static_assert(std::in_range<long long>(kValue), "a constant that JSON's reader takes whole");
  return {name, static_cast<long long>(kValue)};
}

// The constant `space::name`, under the name its header gives it.
#define SIGTEST_CONSTANT(space, name) Named<space::name>(#name)

struct Namespace {
  const char* name;
  std::initializer_list<Constant> constants;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: print_constants FILE\n", stderr);
    return 2;
  }
  const Namespace spaces[] = {
      {"sigtest::tool_control",
       {SIGTEST_CONSTANT(sigtest::tool_control, kSurvivorPollMilliseconds),
        SIGTEST_CONSTANT(sigtest::tool_control, kSurvivorPatienceMilliseconds),
        SIGTEST_CONSTANT(sigtest::tool_control, kOwnerGraceMilliseconds)}},
      {"sigtest::kit",
       {SIGTEST_CONSTANT(sigtest::kit, kExitPassed), SIGTEST_CONSTANT(sigtest::kit, kExitFailed),
        SIGTEST_CONSTANT(sigtest::kit, kExitRefused),
        SIGTEST_CONSTANT(sigtest::kit, kExitIncomplete)}},
  };
  std::ofstream out(argv[1], std::ios::trunc);
  const char* space_separator = "{\n";
  for (const Namespace& space : spaces) {
    out << space_separator << "  \"" << space.name << "\": {";
    const char* separator = "\n";
    for (const Constant& constant : space.constants) {
      out << separator << "    \"" << constant.name << "\": " << constant.value;
      separator = ",\n";
    }
    out << "\n  }";
    space_separator = ",\n";
  }
  out << "\n}\n";
  out.close();
  if (!out) {
    std::fprintf(stderr, "print_constants: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
