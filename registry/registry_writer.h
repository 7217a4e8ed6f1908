// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

// Sets one named value under an existing registry key, on the host's orders.
#pragma once

#include <cstdint>

#include "platform/system.h"
#include "registry/roots.h"

namespace sigtest::registry {

// The host's kind codes.
inline constexpr std::int32_t kKindNumber = 1;  // REG_DWORD from decimal text
inline constexpr std::int32_t kKindText = 2;    // REG_SZ

// Writes `data` as the value `value_name` of the existing key `sub_key` under
// the root named by `root_name` (one of kRootNames, exactly). Returns 1 when
// the value was stored, else 0.
//
// An unknown root, a key that cannot be opened for setting values, an unknown
// kind or a number out of range give 0 silently. A write that the registry
// refuses gives 0 after showing the system's text for it in a modal box
// captioned "Error".
[[nodiscard]] int WriteRegistryValue(platform::System& system, const char* root_name,
                                     const char* sub_key, const char* value_name, std::int32_t kind,
                                     const char* data) noexcept;

}  // namespace sigtest::registry
