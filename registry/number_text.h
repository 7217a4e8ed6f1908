// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

// Reading the host's decimal text for a REG_DWORD value.
#pragma once

#include <cstdint>
#include <optional>

namespace sigtest::registry {

// Reads `text` as a signed decimal integer: leading white space (space, tab,
// LF, VT, FF, CR), one optional "+" or "-", then digits up to the first byte
// that is not one; anything after them is ignored, and no digits read as 0.
//
// Returns the number as the 32 bits of a REG_DWORD, in two's complement for a
// negative one, or nothing when it lies outside -2147483648 .. 4294967295.
// Any number of digits is read without overflow.
[[nodiscard]] std::optional<std::uint32_t> ReadDwordText(const char* text) noexcept;

}  // namespace sigtest::registry
