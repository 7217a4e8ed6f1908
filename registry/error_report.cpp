#include "registry/error_report.h"

#include <array>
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

// "The registry value could not be written (error 1234)." for a code that the
// system cannot describe; the code is shown as Windows numbers it, unsigned.
struct FallbackText {
  std::array<char, sizeof(kFallbackLead) + 16> chars{};

  explicit FallbackText(platform::Status status) noexcept {
    std::size_t at = 0;
    for (const char c : kFallbackLead) {
      if (c != '\0') chars[at++] = c;
    }
    std::array<char, 10> digits{};
    std::size_t count = 0;
    auto code = static_cast<std::uint32_t>(status);
    do {
      digits[count++] = static_cast<char>('0' + code % 10);
      code /= 10;
    } while (code != 0);
    while (count > 0) chars[at++] = digits[--count];
    chars[at++] = ')';
    chars[at++] = '.';
    chars[at] = '\0';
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
