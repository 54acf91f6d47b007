/*
 * Checks two text helpers, one turning a hex digit into its value or -1 and one appending a code
 * point as UTF-8.
 */
#include "tzor/json/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tzor::json {
namespace {

TEST(HexDigitValue, BothCasesAndNothingElse) {
  const std::string digits = "0123456789abcdef";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    EXPECT_EQ(hex_digit_value(digits[i]), static_cast<int>(i)) << digits[i];
    const char upper = digits[i] >= 'a' ? static_cast<char>(digits[i] - 'a' + 'A') : digits[i];
    EXPECT_EQ(hex_digit_value(upper), static_cast<int>(i)) << upper;
  }
  // These include the neighbours of each digit range, such as `/` and `:` around 0 to 9, where an
  // off-by-one bound would show.
  for (char c : std::string("/:@G`gz% \xFF")) EXPECT_EQ(hex_digit_value(c), -1) << c;
  EXPECT_EQ(hex_digit_value('\0'), -1);
}

TEST(AppendUtf8, EncodesAndReplacesUnencodable) {
  struct Case {
    char32_t cp;
    std::string bytes;
  };
  // A surrogate and a value past 0x10FFFF both become U+FFFD, bytes EF BF BD.
  const Case cases[] = {{0x41, "A"},
                        {0xE9, "\xC3\xA9"},
                        {0x20AC, "\xE2\x82\xAC"},
                        {0x1F600, "\xF0\x9F\x98\x80"},
                        {0xD800, "\xEF\xBF\xBD"},
                        {0x110000, "\xEF\xBF\xBD"}};
  for (const auto& c : cases) {
    std::string out;
    append_utf8(out, c.cp);
    EXPECT_EQ(out, c.bytes);
  }
}

}  // namespace
}  // namespace tzor::json
