// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

// The registry roots that the host may name, each stated once: the name the
// host passes, the root it names, and whether writing under that root needs
// an elevated prompt (administrator rights). The writer, its tests, the test
// stand-ins, the kit's runner and what the Java and Python tests are given
// (written from this table at build time) all take the roots from here.
#pragma once

#include <array>

#include "platform/system.h"

namespace sigtest::registry {

struct RootName {
  const char* name;  // compared byte for byte, over the whole text
  platform::RegistryRoot root;
  bool needs_elevation;
};

// Compared in this order.
inline constexpr std::array<RootName, 3> kRootNames{{
    {"HKEY_CLASSES_ROOT", platform::RegistryRoot{0x8000'0000}, true},
    {"HKEY_CURRENT_USER", platform::RegistryRoot{0x8000'0001}, false},
    {"HKEY_LOCAL_MACHINE", platform::RegistryRoot{0x8000'0002}, true},
}};

}  // namespace sigtest::registry
