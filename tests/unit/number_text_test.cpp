/*
 * Runs ReadDwordText over a table that pairs each text with its expected 32-bit value, or with
 * nullopt when the number does not fit. Leading whitespace and one sign are accepted, digits are
 * read up to the first other character, and text without a leading number reads as 0 instead of
 * failing.
 */
#include "registry/number_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sigtest::registry {
namespace {

struct Case {
  std::string text;
  std::optional<std::uint32_t> expected;
};

class ReadDwordTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(ReadDwordTextTest, ReadsAsDocumented) {
  EXPECT_EQ(ReadDwordText(GetParam().text.c_str()), GetParam().expected)
      << "text: \"" << GetParam().text << "\"";
}

const std::string kManyZeros(10'000, '0');

// The range runs from -2147483648 to 4294967295, with negatives wrapping, so "-1" gives
// 0xFFFFFFFF; one step beyond either end gives nullopt. Ten thousand leading zeros must still
// yield 42, so length alone cannot signal overflow. The "\xA0" literal is split because the hex
// escape would otherwise swallow the 9.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadDwordTextTest,
    ::testing::Values(Case{"42", 42}, Case{"  +7", 7}, Case{"12abc", 12}, Case{"abc", 0u},
                      Case{"", 0u}, Case{"300", 300}, Case{"256", 256}, Case{"-1", 0xFFFFFFFFu},
                      Case{"-0", 0u}, Case{"+", 0u}, Case{"-", 0u}, Case{"- 5", 0u},
                      Case{"+-5", 0u}, Case{"0x1F", 0u}, Case{" \t\n\v\f\r9", 9},
                      Case{"\xA0"
                           "9",
                           0u},
                      Case{"12 34", 12}, Case{"4294967295", 0xFFFFFFFFu},
                      Case{"4294967296", std::nullopt}, Case{"-2147483648", 0x80000000u},
                      Case{"-2147483649", std::nullopt}, Case{"+4294967295", 0xFFFFFFFFu},
                      Case{"99999999999999999999", std::nullopt}, Case{kManyZeros + "42", 42},
                      Case{"-" + kManyZeros + "2147483648", 0x80000000u},
                      Case{std::string(10'000, '9'), std::nullopt},
                      Case{"-" + std::string(10'000, '9'), std::nullopt}));

}  // namespace
}  // namespace sigtest::registry
