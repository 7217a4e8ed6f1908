// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

#include "registry/error_report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

namespace sigtest::registry {
namespace {

// The system's description of a status, given back when it goes out of scope.
class ScopedDescription {
 public:
  ScopedDescription(platform::System& system, platform::Status status) noexcept
      : system_(system), text_(system.DescribeStatus(status)) {}
  ScopedDescription(const ScopedDescription&) = delete;
  ScopedDescription& operator=(const ScopedDescription&) = delete;
  ~ScopedDescription() {
    if (text_ != nullptr) system_.FreeDescription(text_);
  }

  [[nodiscard]] const char* get() const noexcept { return text_; }

 private:
  platform::System& system_;
  char* text_;
};

constexpr char kFallbackLead[] = "The registry value could not be written (error ";
constexpr char kFallbackEnd[] = ").";

// "The registry value could not be written (error 1234)." for a code that the
// system cannot describe; the code is shown as Windows numbers it, unsigned.
struct FallbackText {
  // The lead, ten digits at most, the end and the zero.
  std::array<char, sizeof(kFallbackLead) - 1 + 10 + sizeof(kFallbackEnd)> chars{};

  explicit FallbackText(platform::Status status) noexcept {
    char* at = std::copy_n(kFallbackLead, sizeof(kFallbackLead) - 1, chars.data());
    at = std::to_chars(at, chars.data() + chars.size(), static_cast<std::uint32_t>(status)).ptr;
    std::copy_n(kFallbackEnd, sizeof(kFallbackEnd), at);
  }
};

}  // namespace

void ReportRefusedWrite(platform::System& system, platform::Status status) noexcept {
  const ScopedDescription description(system, status);
  if (description.get() != nullptr) {
    system.ShowInformation(description.get(), kErrorCaption);
    return;
  }
  const FallbackText fallback(status);
  system.ShowInformation(fallback.chars.data(), kErrorCaption);
}

}  // namespace sigtest::registry
