#include "tzor/format_kvd/text.hpp"

#include <gtest/gtest.h>

#include "tzor/base/unicode.hpp"
#include "tzor/json/write.hpp"

using namespace tzor::format_kvd;
using Bytes = std::vector<std::uint8_t>;

namespace {

TEST(PayloadText, CutLossyAndTrimmed) {
  struct Case {
    Bytes bytes;
    std::string text;
  };
  const Case cases[] = {
      {{}, ""},
      {{' ', 'M', 'K', ':', '1', ' ', 0, 'x'}, "MK:1"},
      {{'a', 'b', 0x7F}, "ab\x7F"},  // no NUL: the checksum byte joins the text
      {{'a', 0xFF, 'b'},
       "a\xEF\xBF\xBD"
       "b"},
      {{0xE2, 0x82, 'x'}, "\xEF\xBF\xBDx"},        // a truncated sequence is one replacement
      {{0xC2, 0xA0, 'x', 0xE3, 0x80, 0x80}, "x"},  // NBSP and ideographic space trimmed
      {{'\t', '\n', 0x0B, 'y', '\r'}, "y"},
  };
  for (const auto& c : cases) EXPECT_EQ(cstr_payload_to_string(c.bytes), c.text);
}

TEST(PayloadText, JsonDocumentsOfAnyType) {
  struct Case {
    std::string text;
    std::string json;  // "none" when not JSON
  };
  const Case cases[] = {
      {std::string("{}\0\x11", 4), "{}"},
      {std::string("[1,2]\0", 6), "[1,2]"},
      {"  \"s\" ", "\"s\""},
      {"{\"a\":1}\x7B", "none"},  // the checksum byte after a missing NUL breaks the JSON
      {"", "none"},
      {"nope", "none"},
  };
  for (const auto& c : cases) {
    Bytes b(c.text.begin(), c.text.end());
    auto v = parse_json_cstr(b);
    EXPECT_EQ(v ? tzor::json::to_string(*v) : "none", c.json) << c.text;
  }
}

TEST(UnicodeText, SplitOnWhiteSpaceRuns) {
  const std::vector<std::string_view> parts =
      tzor::base::split_white_space("  12 \t Blink\xE2\x80\x83 fast  ");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], "12");
  EXPECT_EQ(parts[1], "Blink");
  EXPECT_EQ(parts[2], "fast");
}

}  // namespace
