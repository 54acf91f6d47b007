/*
 * Checks the exact text that the JSON number, string and tree writers produce, byte for byte.
 * Small helpers turn the append functions into functions returning a fresh string, and most tests
 * run a table of inputs and expected texts through them. Later tests build a Value tree or drive a
 * Writer and compare whole documents in compact and pretty layout. No state is shared between
 * tests, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tzor/json/value.hpp"
#include "tzor/json/write.hpp"

namespace tzor::json {
namespace {

// The append functions add to the end of a string, so each helper starts from an empty one and the
// result holds one number only.
std::string f64(double d) {
  std::string s;
  append_f64(s, d);
  return s;
}
std::string f32(float f) {
  std::string s;
  append_f32(s, f);
  return s;
}
std::string positional(double d) {
  std::string s;
  append_f64_positional(s, d);
  return s;
}

TEST(JsonNumberText, F64ShortestWithPointAndExponentRegimes) {
  struct Case {
    double value;
    const char* text;
  };
  // The rows sit on both sides of each switch to exponent form: 1e-5 is still positional while
  // 9.99e-6 is not, and 9999999999999998.0 is positional while 1e16 is not. Whole values in
  // positional form keep ".0", but an exponent form gets none, as in "1e16". NaN and both
  // infinities become null because JSON has no literal for them.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {175.0, "175.0"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e-5, "0.00001"},
      {9.99e-6, "9.99e-6"},
      {1e-7, "1e-7"},
      {1.5e-300, "1.5e-300"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {2.5e16, "2.5e16"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {123456.789, "123456.789"},
      {static_cast<double>(1.1f), "1.100000023841858"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  // Comparing text rather than numbers matters here: 0.0 == -0.0 holds and NaN equals nothing, so
  // a numeric check would miss a lost sign and could not cover the null rows.
  for (const auto& c : cases) EXPECT_EQ(f64(c.value), c.text) << c.text;
}

TEST(JsonNumberText, F32PrintsItsOwnShortestForm) {
  struct Case {
    float value;
    const char* text;
  };
  // Digits are the fewest that identify the value among floats, not doubles. That is why 1.1f
  // gives "1.1" here, while the table above expects "1.100000023841858" for the same float widened
  // to double.
  const Case cases[] = {
      {1.1f, "1.1"},
      {1.2f, "1.2"},
      {0.0f, "0.0"},
      {3.0f, "3.0"},
      {-0.5f, "-0.5"},
      {1e-7f, "1e-7"},
      {3.4028235e38f, "3.4028235e38"},
      {16777216.0f, "16777216.0"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(f32(c.value), c.text) << c.text;
  // Widened into a tree, the same float shows its 64-bit digits.
  EXPECT_EQ(to_string(Value(1.2f)), "1.2000000476837158");
}

TEST(JsonNumberText, FoundFormIsAlwaysPositional) {
  struct Case {
    double value;
    const char* text;
  };
  // Shortest digits are found first and then padded with zeros, so large values do not show their
  // exact integer: 18446744073709551616.0 has the digits 18446744073709552 and comes out as
  // "18446744073709552000.0". The literal -9223372036854775809.0 is not representable and is
  // already rounded to -9223372036854775808 before the call.
  const Case cases[] = {
      {7.0, "7.0"},
      {1.5, "1.5"},
      {1e-7, "0.0000001"},
      {18446744073709551616.0, "18446744073709552000.0"},
      {-9223372036854775809.0, "-9223372036854776000.0"},
      {-0.0, "-0.0"},
      {1e20, "100000000000000000000.0"},
      {1.25e-10, "0.000000000125"},
      {123.456, "123.456"},
  };
  for (const auto& c : cases) EXPECT_EQ(positional(c.value), c.text) << c.text;
}

TEST(JsonNumberText, Integers) {
  std::string s;
  append_u64(s, 18446744073709551615ull);
  s += ' ';
  // The minimum is the edge case for signed output: its magnitude, 9223372036854775808, does not
  // fit in int64_t, so a writer that simply negates the value would overflow.
  append_i64(s, std::numeric_limits<std::int64_t>::min());
  s += ' ';
  append_u64(s, 0);
  EXPECT_EQ(s, "18446744073709551615 -9223372036854775808 0");
}

TEST(JsonStringText, EscapesOnlyQuoteBackslashAndControls) {
  struct Case {
    std::string in;
    const char* out;
  };
  // The explicit length 3 keeps the leading NUL, since building a string from a plain literal
  // would stop there. Slash and 0x7f must stay unescaped; that row avoids a raw literal because a
  // raw one would not turn \x7f into a byte.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b\x1b", R"("\u000b\u001b")"},
      {"/ \x7f", "\"/ \x7f\""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      // Bytes are passed through as they are, valid UTF-8 or not.
      {"\xff", "\"\xff\""},
  };
  for (const auto& c : cases) {
    std::string s;
    append_escaped(s, c.in);
    EXPECT_EQ(s, c.out);
  }
}

TEST(JsonStringText, EscapesAroundEightByteGroups) {
  // Long strings are scanned eight bytes at a time; escapes at each offset of a group, at group
  // ends and in the short tail must come out the same as byte by byte.
  struct Case {
    std::string in;
    const char* out;
  };
  // Offsets count from 0 in groups of eight: the quote rows hit offset 0, offset 7 (last of the
  // first group) and offset 8 (first of the second). The 17-byte rows leave a one-byte tail. The
  // last row uses the neighbours of the escaped bytes, such as 0x21 and 0x23 around the quote,
  // plus bytes with the high bit set; its literal is split because \xa9 would otherwise swallow
  // the following "abc" as hex digits.
  const Case cases[] = {
      {"abcdefgh", R"("abcdefgh")"},
      {"abcdefg\n", R"("abcdefg\n")"},
      {"\"bcdefghijklmnop", R"("\"bcdefghijklmnop")"},
      {"abcdefg\"ijklmnop", R"("abcdefg\"ijklmnop")"},
      {"abcdefgh\"jklmnop", R"("abcdefgh\"jklmnop")"},
      {"abcdefghijklmno\t", R"("abcdefghijklmno\t")"},
      {"abcdefghijklmnop\x01", R"("abcdefghijklmnop\u0001")"},
      {std::string("abc\0efghijklmnopq", 17), R"("abc\u0000efghijklmnopq")"},
      {"\x1f\x1f\x1f\x1f\x1f\x1f\x1f\x1f\x1f",
       R"("\u001f\u001f\u001f\u001f\u001f\u001f\u001f\u001f\u001f")"},
      {"\x20!#[]~\x7f\x80\xc3\xa9"
       "abcdefgh",
       "\"\x20!#[]~\x7f\x80\xc3\xa9"
       "abcdefgh\""},
  };
  for (const auto& c : cases) {
    std::string s;
    append_escaped(s, c.in);
    EXPECT_EQ(s, c.out);
    EXPECT_EQ(to_string(Value(c.in)), c.out);
  }
}

TEST(JsonNumberText, F64PositionalDigitsOnBothSidesOfThePoint) {
  // The common form (digits before and after the point) has its own writer; the others keep
  // theirs. 17-digit values put one digit ahead of the 16 written together.
  struct Case {
    double value;
    const char* text;
  };
  // Some literals are not the nearest double's own text. Doubles near 12345678901234.567 lie about
  // 0.00195 apart; the nearest ends in .56640625, so 17 digits give .566. Near 1125899906842624.2
  // the step is 0.25, the stored value ends in .25, and .2 is expected rather than the equally
  // close .3.
  const Case cases[] = {
      {-523.4152457372116, "-523.4152457372116"},
      {1.2345678901234567, "1.2345678901234567"},
      {12345678901234.567, "12345678901234.566"},
      {999999999999999.9, "999999999999999.9"},
      {1000000000000000.1, "1000000000000000.1"},
      {3.141592653589793, "3.141592653589793"},
      {2.5, "2.5"},
      {-1.1, "-1.1"},
      {10.01, "10.01"},
      {1125899906842624.2, "1125899906842624.2"},
      {0.5, "0.5"},
      {1024.0, "1024.0"},
      {123.0, "123.0"},
      {0.001, "0.001"},
      {1e100, "1e100"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f64(c.value), c.text) << c.text;
    EXPECT_EQ(to_string(Value(c.value)), c.text) << c.text;
  }
}

// Keys go in out of order on purpose, with y before x in the nested object, so sorted output
// cannot be an accident of insertion.
Value sample_tree() {
  Value v = Value::object();
  v["b"] = Value::array();
  v["b"].push_back(1);
  v["b"].push_back(Value::object({{"y", nullptr}, {"x", true}}));
  v["a"] = "t\n";
  v["c"] = Value::object();
  v["d"] = Value::array();
  v["B"] = -3;
  v["\xc3\xa9"] = 0.5;
  return v;
}

TEST(JsonValueWriter, SortsKeysByBytesCompactAndPretty) {
  const Value v = sample_tree();
  // Byte order puts "B" (0x42) before "a" (0x61), and the key starting with 0xc3 last. Comparing
  // keys as signed chars would move that last key to the front.
  EXPECT_EQ(to_string(v), R"({"B":-3,"a":"t\n","b":[1,{"x":true,"y":null}],"c":{},"d":[],")"
                          "\xc3\xa9"
                          R"(":0.5})");
  EXPECT_EQ(to_pretty_string(v),
            "{\n"
            "  \"B\": -3,\n"
            "  \"a\": \"t\\n\",\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"x\": true,\n"
            "      \"y\": null\n"
            "    }\n"
            "  ],\n"
            "  \"c\": {},\n"
            "  \"d\": [],\n"
            "  \"\xc3\xa9\": 0.5\n"
            "}");
  // Empty containers stay on one line even in pretty mode, and a scalar root gets no indentation
  // or trailing newline.
  EXPECT_EQ(to_pretty_string(Value::array()), "[]");
  EXPECT_EQ(to_pretty_string(Value(7)), "7");
}

TEST(JsonValueWriter, LastInsertWinsAndAccessors) {
  // A default-built Value turns into an object on its first keyed access, without a call to
  // Value::object().
  Value v;
  v["k"] = 1;
  v["k"] = "two";
  // ASSERT, unlike EXPECT, leaves the test on failure, so the dereference below cannot hit a null
  // pointer.
  ASSERT_NE(v.find("k"), nullptr);
  EXPECT_EQ(v.find("k")->as_string(), "two");
  EXPECT_EQ(v.find("missing"), nullptr);
  EXPECT_EQ(Value(3).find("k"), nullptr);
  EXPECT_EQ(Value(-4).kind(), Kind::Negative);
  EXPECT_EQ(Value(4u).kind(), Kind::Unsigned);
  EXPECT_DOUBLE_EQ(Value(-4).as_double(), -4.0);
  EXPECT_DOUBLE_EQ(Value(2.5).as_double(), 2.5);
  EXPECT_EQ(to_string(v), R"({"k":"two"})");
}

// Writer keeps the caller's order: a typed record written whole.
TEST(JsonStreamWriter, DeclaredOrderCompactAndPretty) {
  // One lambda drives both layouts, so the two results can differ only in white space. Keys
  // written directly keep call order (z, a, m), while the tree passed to value() is still sorted,
  // p before q, and in pretty mode is indented to its depth. The text given to raw() is copied as
  // it is and stays compact even in pretty mode.
  auto emit = [](Writer& w) {
    w.begin_object();
    w.key("z").u64(18446744073709551615ull);
    w.key("a").begin_array().i64(-1).f64(2.0).f32(1.2f).null().boolean(false).end_array();
    w.key("m").begin_object().end_object();
    w.key("e").begin_array().end_array();
    w.key("v").value(Value::object({{"q", 1}, {"p", Value::object({{"s", 2}})}}));
    w.key("r").raw(R"({"x":1})");
    w.key("s").string("\x01");
    w.end_object();
  };
  std::string compact;
  Writer c(compact);
  emit(c);
  EXPECT_EQ(compact, R"({"z":18446744073709551615,"a":[-1,2.0,1.2,null,false],"m":{},"e":[],)"
                     R"("v":{"p":{"s":2},"q":1},"r":{"x":1},"s":"\u0001"})");
  std::string pretty;
  Writer p(pretty, true);
  emit(p);
  EXPECT_EQ(pretty,
            "{\n"
            "  \"z\": 18446744073709551615,\n"
            "  \"a\": [\n"
            "    -1,\n"
            "    2.0,\n"
            "    1.2,\n"
            "    null,\n"
            "    false\n"
            "  ],\n"
            "  \"m\": {},\n"
            "  \"e\": [],\n"
            "  \"v\": {\n"
            "    \"p\": {\n"
            "      \"s\": 2\n"
            "    },\n"
            "    \"q\": 1\n"
            "  },\n"
            "  \"r\": {\"x\":1},\n"
            "  \"s\": \"\\u0001\"\n"
            "}");
}

TEST(JsonStreamWriter, TopLevelScalarsAndArrays) {
  std::string out;
  Writer w(out);
  // No object or key is needed at the root. The comma before the inner array comes from the
  // writer, not the caller.
  w.begin_array().string("a").begin_array().u64(1).end_array().end_array();
  EXPECT_EQ(out, R"(["a",[1]])");
}

}  // namespace
}  // namespace tzor::json
