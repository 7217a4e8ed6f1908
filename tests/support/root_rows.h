// What the tests, the stand-ins and the kit's runner ask of the library's
// table of roots (registry/roots.h): a root's row, and the roots under which
// a write needs an elevated prompt, named for a reader.
#pragma once

#include <string>

#include "registry/roots.h"

namespace sigtest::testing {

// The row of `root`, or nullptr for a root that the host cannot name.
constexpr const registry::RootName* FindRootRow(platform::RegistryRoot root) {
  for (const registry::RootName& row : registry::kRootNames) {
    if (row.root == root) return &row;
  }
  return nullptr;
}

// "HKEY_CLASSES_ROOT and HKEY_LOCAL_MACHINE": the roots that need elevation,
// in the table's order.
inline std::string ElevatedRootNames() {
  std::string names;
  std::size_t left = 0;
  for (const registry::RootName& row : registry::kRootNames) left += row.needs_elevation ? 1 : 0;
  for (const registry::RootName& row : registry::kRootNames) {
    if (!row.needs_elevation) continue;
    names += row.name;
    --left;
    names += left > 1 ? ", " : (left == 1 ? " and " : "");
  }
  return names;
}

}  // namespace sigtest::testing
