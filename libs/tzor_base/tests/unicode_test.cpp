#include "tzor/base/unicode.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tzor::base {
namespace {

TEST(WhiteSpace, ExactlyTheTwentyFiveCodePoints) {
  const std::vector<char32_t> expected = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                          0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                          0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                          0x2029, 0x202F, 0x205F, 0x3000};
  std::vector<char32_t> found;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp)
    if (is_unicode_white_space(cp)) found.push_back(cp);
  EXPECT_EQ(found, expected);
  // Look-alikes that are not White_Space.
  for (char32_t cp : {0x1Cu, 0x1Fu, 0x180Eu, 0x200Bu, 0x2060u, 0xFEFFu})
    EXPECT_FALSE(is_unicode_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
}

TEST(Trim, UnicodeWhiteSpaceOnBothEnds) {
  struct Case {
    std::string in, start, end, both;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {" \t\n", "", "", ""},
      {"  a b  ", "a b  ", "  a b", "a b"},
      // NBSP, ideographic space, NEL, line separator.
      {"\xC2\xA0x\xE3\x80\x80", "x\xE3\x80\x80", "\xC2\xA0x", "x"},
      {"\xC2\x85\xE2\x80\xA8y\xE2\x80\x8A", "y\xE2\x80\x8A", "\xC2\x85\xE2\x80\xA8y", "y"},
      // Zero-width space (U+200B) and BOM are kept.
      {"\xE2\x80\x8Bz\xEF\xBB\xBF", "\xE2\x80\x8Bz\xEF\xBB\xBF", "\xE2\x80\x8Bz\xEF\xBB\xBF",
       "\xE2\x80\x8Bz\xEF\xBB\xBF"},
      // Invalid bytes stop trimming and survive; a lone continuation byte after a space too.
      {" \xFF ", "\xFF ", " \xFF", "\xFF"},
      {"a \x80", "a \x80", "a \x80", "a \x80"},
      // A truncated three-byte lead before a space is not mistaken for white space.
      {"q\xE2\x80 ", "q\xE2\x80 ", "q\xE2\x80", "q\xE2\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_start(c.in), c.start) << c.in;
    EXPECT_EQ(trim_end(c.in), c.end) << c.in;
    EXPECT_EQ(trim(c.in), c.both) << c.in;
  }
}

TEST(SplitWhiteSpace, RunsSeparateAndNoEmptyPieces) {
  struct Case {
    std::string in;
    std::vector<std::string_view> out;
  };
  const Case cases[] = {
      {"", {}},
      {" \xE3\x80\x80 ", {}},
      {"one", {"one"}},
      {"  a\t\tb\xC2\xA0\xC2\xA0"
       "c  ",
       {"a", "b", "c"}},
      {"x\xFFy z", {"x\xFFy", "z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_white_space(c.in), c.out) << c.in;
}

TEST(LossyUtf8, OneReplacementPerMaximalInvalidSubpart) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
    std::size_t chars;
  };
  const Case cases[] = {
      {"", "", 0},
      {"h\xC3\xA9llo \xF0\x9F\x98\x80", "h\xC3\xA9llo \xF0\x9F\x98\x80", 7},
      {"\x80", R, 1},
      {"\xC0\xAF", R + R, 2},                  // overlong lead: each byte alone
      {"\xE0\x80\x80", R + R + R, 3},          // E0 needs A0..BF next
      {"\xED\xA0\x80", R + R + R, 3},          // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R, 4},  // above U+10FFFF
      {"\xF5\x80", R + R, 2},
      {"\xE2\x82", R, 1},  // truncated at end: one subpart
      {"\xE2\x82"
       "a",
       R + "a", 2},
      {"\xF0\x9F\x98"
       "b",
       R + "b", 2},  // three valid bytes of four
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", R + "\xF0\x9F\x98\x80", 2},
      {"a\xFF\xFE"
       "b",
       "a" + R + R + "b", 4},
      // The sequence from the Unicode standard's example table.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + R + R + R + "b" + R + "c" + R + R + "d", 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    EXPECT_EQ(char_count(c.in), c.chars);
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.in)));
  }
}

TEST(Utf8Properties, HoldOnRandomByteStrings) {
  // Bytes biased towards lead, continuation and white-space bytes so that every decoder branch
  // and every truncation point is met; run under the sanitizers this also guards over-reads.
  const std::uint8_t alphabet[] = {0x20, 0x09, 'a',  0x80, 0x85, 0xA0, 0xBF, 0xC2,
                                   0xC0, 0xE0, 0xE1, 0xE2, 0xE3, 0xED, 0xF0, 0xF4,
                                   0xF5, 0xFF, 0x9A, 0x8F, 0x90, 0x0A};
  std::mt19937 rng(12345);
  std::uniform_int_distribution<std::size_t> len(0, 12), pick(0, std::size(alphabet) - 1);
  for (int iter = 0; iter < 5000; ++iter) {
    std::string s;
    for (std::size_t n = len(rng); n > 0; --n) s.push_back(static_cast<char>(alphabet[pick(rng)]));
    const std::string fixed = lossy_utf8(s);
    ASSERT_TRUE(is_valid_utf8(fixed));
    ASSERT_EQ(is_valid_utf8(s), fixed == s);
    ASSERT_EQ(char_count(s), char_count(fixed));
    ASSERT_EQ(lossy_utf8(fixed), fixed);
    const auto t = trim(s);
    ASSERT_GE(t.data(), s.data());
    ASSERT_LE(t.data() + t.size(), s.data() + s.size());
    // Trimming the repaired text removes the same white space, since U+FFFD is not white space.
    ASSERT_EQ(lossy_utf8(t), std::string(trim(fixed)));
    for (auto piece : split_white_space(s)) {
      ASSERT_FALSE(piece.empty());
      ASSERT_EQ(trim(piece), piece);
    }
  }
}

}  // namespace
}  // namespace tzor::base
