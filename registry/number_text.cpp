// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

#include "registry/number_text.h"

namespace sigtest::registry {
namespace {

constexpr bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

constexpr std::uint64_t kLargestPositive = 0xFFFF'FFFFu;  // 4294967295
constexpr std::uint64_t kLargestNegative = 0x8000'0000u;  // -2147483648

}  // namespace

std::optional<std::uint32_t> ReadDwordText(const char* text) noexcept {
  const char* p = text;
  while (IsSpace(*p)) ++p;

  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }

  const std::uint64_t limit = negative ? kLargestNegative : kLargestPositive;
  std::uint64_t magnitude = 0;
  for (; IsDigit(*p); ++p) {
    // The magnitude never passes limit * 10 + 9, far inside 64 bits: once it
    // is beyond the limit no later digit can bring it back, so stop growing.
    if (magnitude <= limit) magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  if (magnitude > limit) return std::nullopt;

  const auto low = static_cast<std::uint32_t>(magnitude);
  return negative ? static_cast<std::uint32_t>(0u - low) : low;
}

}  // namespace sigtest::registry
