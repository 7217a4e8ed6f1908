// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

// Telling the user that the registry refused a write.
#pragma once

#include "platform/system.h"

namespace sigtest::registry {

inline constexpr char kErrorCaption[] = "Error";

// Shows the system's description of `status` in a modal box captioned
// "Error", or a text naming the code when the system has no description.
// Returns once the user has dismissed the box.
void ReportRefusedWrite(platform::System& system, platform::Status status) noexcept;

}  // namespace sigtest::registry
