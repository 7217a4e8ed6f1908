/*
 * Describes what a test's fake VM and fake system still hold, along with the misuse they noted,
 * one line per finding; an empty string means there is nothing to report.
 */
#include "tests/support/left_held.h"

#include <vector>

namespace sigtest::testing {
namespace {

// A count of 2 open keys gives "2 registry key(s) left open"; zero adds nothing, while a negative
// count is reported too.
void Count(std::string& lines, long long count, const char* what) {
  if (count != 0) lines += std::to_string(count) + " " + what + "\n";
}

void Misuse(std::string& lines, const std::vector<std::string>& misuse, const char* who) {
  for (const std::string& line : misuse) lines += std::string(who) + " misused: " + line + "\n";
}

}  // namespace

std::string LeftHeld(const FakeJvm& vm) {
  std::string lines;
  Count(lines, static_cast<long long>(vm.outstanding()), "VM text(s) not released");
  Misuse(lines, vm.misuse(), "VM");
  return lines;
}

std::string LeftHeld(const FakeSystem& system) {
  std::string lines;
  Count(lines, system.keys_open, "registry key(s) left open");
  Count(lines, static_cast<long long>(system.descriptions_out()), "system text(s) not freed");
  Misuse(lines, system.misuse, "system");
  return lines;
}

std::string LeftHeld(const FakeJvm& vm, const FakeSystem& system) {
  return LeftHeld(vm) + LeftHeld(system);
}

}  // namespace sigtest::testing
