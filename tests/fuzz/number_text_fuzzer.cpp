// The decimal reading of REG_DWORD texts against a plain model of its rule.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "registry/number_text.h"

namespace {

// The rule, written the slow and obvious way: cut the text into its parts,
// drop leading zeros, and compare the digits with the bounds as strings.
std::optional<std::uint32_t> Model(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\n\v\f\r");
  if (start == std::string_view::npos) return 0;
  text.remove_prefix(start);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  std::string digits;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    digits += c;
  }
  digits.erase(0, digits.find_first_not_of('0'));
  if (digits.empty()) return 0;
  const std::string bound = negative ? "2147483648" : "4294967295";
  if (digits.size() > bound.size() || (digits.size() == bound.size() && digits > bound)) {
    return std::nullopt;
  }
  const std::uint64_t magnitude = std::stoull(digits);
  const std::uint64_t stored = negative ? (std::uint64_t{1} << 32) - magnitude : magnitude;
  return static_cast<std::uint32_t>(stored);  // 2^32 - 0 never arises: digits is non-zero
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // ends in a zero byte
  const std::optional<std::uint32_t> got = sigtest::registry::ReadDwordText(text.c_str());
  const std::optional<std::uint32_t> want = Model(std::string_view(text.c_str()));
  if (got != want) {
    std::fprintf(stderr, "ReadDwordText(\"%s\"): got %s%lu, model %s%lu\n", text.c_str(),
                 got ? "" : "refused ", static_cast<unsigned long>(got.value_or(0)),
                 want ? "" : "refused ", static_cast<unsigned long>(want.value_or(0)));
    std::abort();
  }
  return 0;
}
