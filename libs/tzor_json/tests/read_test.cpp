/*
 * Checks the untyped half of the reader: `parse` turns text into a `Value` tree or an error, and
 * the tests look at the tree through `to_string`, `kind` and the number accessors. Error texts are
 * compared whole, so wording, line and column are all fixed by the tables here. Positions count
 * bytes: an error at a byte names that byte, counted from 1, while running out of input names the
 * last byte read, so column 0 means that nothing was read on that line. The tests share no state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "tzor/json/read.hpp"
#include "tzor/json/write.hpp"

namespace tzor::json {
namespace {

TEST(JsonParse, ValuesRoundTripToSortedCompactText) {
  struct Case {
    std::string in;
    const char* out;
  };
  // In the number row, 18446744073709551615 stays exact, one more turns into the double
  // 1.8446744073709552e19, and 1e-400 underflows quietly to 0.0. Overflow is treated differently:
  // 1e400 is an error in the table further down.
  const Case cases[] = {
      {R"({"b":1,"a":[true,false,null],"c":"x"})", R"({"a":[true,false,null],"b":1,"c":"x"})"},
      {R"({"k":1,"k":{"z":0,"y":[]}})", R"({"k":{"y":[],"z":0}})"},
      {" \t\r\n[ 1 , 2 ]\n", "[1,2]"},
      {"[0,-0,1.5e3,18446744073709551615,18446744073709551616,-9223372036854775808,"
       "-9223372036854775809,1e-400,3.0,3e0,1E+2,-1.25e-2]",
       "[0,-0.0,1500.0,18446744073709551615,1.8446744073709552e19,-9223372036854775808,"
       "-9.223372036854776e18,0.0,3.0,3.0,100.0,-0.0125]"},
      {R"("\u00e9\ud83d\ude00\/\"\\\b\f\n\r\t\u0001")",
       "\"\xc3\xa9\xf0\x9f\x98\x80/\\\"\\\\\\b\\f\\n\\r\\t\\u0001\""},
      {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"{}", "{}"},
      {"[]", "[]"},
      {"\"\"", "\"\""},
  };
  for (const auto& c : cases) {
    auto v = parse(c.in);
    // The streamed `error()` is evaluated only when the assertion fails, so it is not called on a
    // result that holds a value.
    ASSERT_TRUE(v.has_value()) << c.in << ": " << v.error().text();
    EXPECT_EQ(to_string(*v), c.out) << c.in;
  }
}

TEST(JsonParse, NumberKinds) {
  struct Case {
    const char* in;
    Kind kind;
  };
  // The spelling picks the kind before the size does: a fraction or exponent gives Float even for
  // whole values such as 3e0. Plain integers fall back to Float only outside the 64-bit ranges,
  // and -0 is Float because an integer could not keep its sign.
  const Case cases[] = {
      {"0", Kind::Unsigned},
      {"18446744073709551615", Kind::Unsigned},
      {"18446744073709551616", Kind::Float},
      {"-1", Kind::Negative},
      {"-9223372036854775808", Kind::Negative},
      {"-9223372036854775809", Kind::Float},
      {"-0", Kind::Float},
      {"3.0", Kind::Float},
      {"3e0", Kind::Float},
  };
  for (const auto& c : cases) {
    auto v = parse(c.in);
    ASSERT_TRUE(v.has_value()) << c.in;
    EXPECT_EQ(v->kind(), c.kind) << c.in;
  }
  EXPECT_EQ(parse("-9223372036854775808")->as_negative(), INT64_MIN);
  EXPECT_TRUE(std::signbit(parse("-0")->as_float()));
}

// Floats take a short exact path when they can; both paths must round like from_chars.
TEST(JsonParse, FloatsReadCorrectlyRounded) {
  // The fixed seed makes a failing number come back on the next run.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    double d;
    const std::uint64_t bits = rng();
    std::memcpy(&d, &bits, sizeof d);
    // Random bit patterns include infinities and NaNs, which JSON has no spelling for.
    if (!std::isfinite(d)) continue;
    std::string text;
    append_f64(text, d);
    auto v = parse(text);
    ASSERT_TRUE(v.has_value()) << text;
    ASSERT_EQ(v->as_double(), d) << text;
  }
  for (int i = 0; i < 20000; ++i) {
    std::string text = (rng() % 2) ? "-" : "";
    // The first digit is 1 to 9 because the parser rejects leading zeros, as in `007`.
    text += std::to_string(1 + rng() % 9);
    const int digits = static_cast<int>(rng() % 24);
    std::string frac;
    for (int k = 0; k < digits; ++k) frac += static_cast<char>('0' + rng() % 10);
    if (!frac.empty()) text += "." + frac;
    // The cast comes before the subtraction; in unsigned arithmetic 5 - 40 would wrap to a huge
    // number instead of giving -35. Exponents run from -40 to 39, well inside the range of a
    // double, so `from_chars` has a finite answer to compare with.
    if (rng() % 2) text += "e" + std::to_string(static_cast<int>(rng() % 80) - 40);
    double want = 0;
    std::from_chars(text.data(), text.data() + text.size(), want);
    auto v = parse(text);
    ASSERT_TRUE(v.has_value()) << text;
    // `as_double` is needed here because text drawn without fraction and exponent, such as `7`, is
    // read as an integer kind.
    ASSERT_EQ(v->as_double(), want) << text;
  }
}

TEST(JsonParse, ErrorsNameWhatAndWhere) {
  struct Case {
    std::string in;
    const char* text;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      {" ", "EOF while parsing a value at line 1 column 1"},
      {"garbage", "expected value at line 1 column 1"},
      {"not json", "expected ident at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"fals3", "expected ident at line 1 column 5"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"({"a":1,2)", "key must be a string at line 1 column 8"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("a\)", "EOF while parsing a string at line 1 column 3"},
      {R"("a\qb")", "invalid escape at line 1 column 4"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc3\x28\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xe2\x82", "EOF while parsing a string at line 1 column 3"},
      {"007", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "invalid number at line 1 column 2"},
      {"1e+", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5e999]", "number out of range at line 1 column 9"},
      {"123456789012345678901234e300", "number out of range at line 1 column 28"},
      {"1" + std::string(309, '0'), "number out of range at line 1 column 310"},
      {"+1", "expected value at line 1 column 1"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"{}\n\n  }", "trailing characters at line 3 column 3"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
      // A carriage return is an ordinary byte for the column count.
      {"[\r\n\rx]", "expected value at line 2 column 2"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {"\xc2\xa0{}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.in);
    ASSERT_FALSE(v.has_value()) << c.in;
    EXPECT_EQ(v.error().text(), c.text) << c.in;
  }
}

TEST(JsonParse, TrailingTextWhenAllowed) {
  EXPECT_TRUE(parse("{} x", {.allow_trailing = true}).has_value());
  EXPECT_TRUE(parse("[1]]]", {.allow_trailing = true}).has_value());
  // The option lifts only the check after a finished value; an unclosed list still fails.
  EXPECT_FALSE(parse("[1", {.allow_trailing = true}).has_value());
}

TEST(JsonParse, NestingBudget) {
  auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  // The default budget is 128 levels, so the 129th bracket is the one reported.
  EXPECT_TRUE(parse(nested(128)).has_value());
  auto deep = parse(nested(129));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 129");

  EXPECT_TRUE(parse(nested(127), {.max_depth = 127}).has_value());
  auto objects =
      parse(std::string(127, '[') + "{\"a\":1}" + std::string(127, ']'), {.max_depth = 127});
  // Lists and objects draw on the same budget: 127 lists use it up, and the brace at column 128
  // fails.
  ASSERT_FALSE(objects.has_value());
  EXPECT_EQ(objects.error().text(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonLineColumn, CountsBytesFromTheLastLineFeed) {
  struct Case {
    const char* text;
    std::size_t p, line, column;
  };
  const Case cases[] = {
      {"", 0, 1, 0},       {"abc", 2, 1, 2},    {"a\nbc", 2, 2, 0},     {"a\nbc", 4, 2, 2},
      {"a\r\nb", 3, 2, 0}, {"\n\n\n", 3, 4, 0}, {"\xc3\xa9x", 3, 1, 3},
  };
  for (const auto& c : cases) {
    const LineColumn lc = line_column(c.text, c.p);
    EXPECT_EQ(lc.line, c.line) << c.text << " @" << c.p;
    EXPECT_EQ(lc.column, c.column) << c.text << " @" << c.p;
  }
}

}  // namespace
}  // namespace tzor::json
