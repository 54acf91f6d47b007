#include "tzor/base/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tzor::base {
namespace {

TEST(LowerAscii, OnlyAsciiLettersChange) {
  EXPECT_EQ(lower_ascii("MiXeD 09-Z@[`{"), "mixed 09-z@[`{");
  EXPECT_EQ(upper_ascii("MiXeD 09-z@[`{\xC3\xA9"), "MIXED 09-Z@[`{\xC3\xA9");
  EXPECT_EQ(lower_ascii("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // "ÉTÉ": É keeps its case
  EXPECT_EQ(lower_ascii(""), "");
  EXPECT_EQ(lower_ascii('Q'), 'q');
  EXPECT_TRUE(iequals_ascii("URN:UUID:", "urn:uuid:"));
  EXPECT_FALSE(iequals_ascii("urn:uuid", "urn:uuid:"));
  EXPECT_FALSE(iequals_ascii("\xC3\x89", "\xC3\xA9"));
}

// Path parameters and the shell keep malformed escapes; web UI file paths refuse them. Both
// keep a truncated escape and leave '+' alone, and neither checks what the bytes decode to.
TEST(PercentDecode, KeepAndRefuseRules) {
  struct Case {
    std::string in;
    std::string keep;
    std::optional<std::string> refuse;
  } cases[] = {
      {"", "", ""},
      {"plain/path", "plain/path", "plain/path"},
      {"a+b", "a+b", "a+b"},
      {"%2B%2b", "++", "++"},
      {"%41%6a%6A", "Ajj", "Ajj"},
      {"%20", " ", " "},
      {"%", "%", "%"},
      {"a%", "a%", "a%"},
      {"a%4", "a%4", "a%4"},
      {"%zz", "%zz", std::nullopt},
      {"%4G", "%4G", std::nullopt},
      {"%G4", "%G4", std::nullopt},
      {"%%41", "%A", std::nullopt},
      {"%41%zz", "A%zz", std::nullopt},
      {"%ff", "\xFF", "\xFF"},
      {"%C3%A9", "\xC3\xA9", "\xC3\xA9"},
      {"a%00b", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"%2541", "%41", "%41"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.in, MalformedEscape::keep), c.keep) << c.in;
    EXPECT_EQ(percent_decode(c.in, MalformedEscape::refuse), c.refuse) << c.in;
  }
}

// Log fields and the roster's refusals quote texts this one way; the bytes a control becomes
// are part of both.
TEST(DebugQuoted, EscapesQuotesBackslashesAndControlsOnly) {
  struct Case {
    std::string in;
    std::string_view out;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\t\r\n", R"("\t\r\n")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"\x0b\x1b", R"("\u{b}\u{1b}")"},
      {"caf\xC3\xA9 \xFF", "\"caf\xC3\xA9 \xFF\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.in), c.out) << c.out;
  std::string out = "op ";
  append_debug_quoted(out, "x");
  EXPECT_EQ(out, R"(op "x")");
}

TEST(OptionalText, SomeOrNone) {
  EXPECT_EQ(optional_text(std::optional<std::uint8_t>{}), "None");
  EXPECT_EQ(optional_text(std::optional<std::uint8_t>{72}), "Some(72)");
  EXPECT_EQ(optional_text(std::optional<std::uint16_t>{65535}), "Some(65535)");
  EXPECT_EQ(optional_text(std::optional<std::uint32_t>{0}), "Some(0)");
}

}  // namespace
}  // namespace tzor::base
