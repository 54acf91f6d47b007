/*
 * Pins the JSON form of HybridExportBundleResult in both directions. Two tables feed text to
 * deserialize: one compares the decoded record with an expected record, the other compares the
 * full error text, line and column included. A third test goes the other way: it checks the exact
 * bytes written from a record and from its value tree, then reads them back to the same record.
 * The two tables share one row type and are walked by a loop at the end of their test, so a new
 * input form needs a row and no new code.
 */
#include "tzor/format_kvd/hybrid_export_bundle_result.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tzor/json/write.hpp"

namespace tzor::format_kvd {
namespace {

// Accepted rows stop after `want` and leave `text` empty; error rows put nullopt in `want`, which
// their loop does not read.
struct ExportCase {
  std::string in;
  std::optional<HybridExportBundleResult> want;  // nullopt: an error with `text`
  const char* text = "";
};

TEST(HybridExportBundleResultRead, AcceptedDocuments) {
  using R = HybridExportBundleResult;
  const ExportCase cases[] = {
      {R"({"session_id":"s","artifacts":{}})", R{"s", std::nullopt, {}}},
      {R"({"session_id":"s","manifest_path":null,"artifacts":{}})", R{"s", std::nullopt, {}}},
      {R"({"artifacts":{"b":"1","a":"2","b":"3"},"manifest_path":"m","session_id":"s"})",
       R{"s", "m", {{"a", "2"}, {"b", "3"}}}},
      {R"(["s",null,{}])", R{"s", std::nullopt, {}}},
      {R"(["s","m",{"k":"v"}])", R{"s", "m", {{"k", "v"}}}},
      {R"({"x":[{"a":[1,{"b":null}],"c":"d"}],"session_id":"s","x":7,"artifacts":{}})",
       R{"s", std::nullopt, {}}},
      {" \n{\"session_id\":\"\\u00e9\\/\",\"artifacts\":{}}\n \r\n\t",
       R{"\xc3\xa9/", std::nullopt, {}}},
      {"{\n  \"session_id\": \"s\",\n  \"artifacts\": {\n    \"ab\": \"1\",\n    \"a\": \"2\"\n  "
       "}\n}\n",
       R{"s", std::nullopt, {{"a", "2"}, {"ab", "1"}}}},
  };
  for (const auto& c : cases) {
    auto r = R::deserialize(c.in);
    // Has to be an ASSERT because the next line dereferences `r`. The streamed part is evaluated
    // on failure alone, so error() is not called on a successful result.
    ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().text();
    EXPECT_EQ(*r, *c.want) << c.in;
  }
}

TEST(HybridExportBundleResultRead, ErrorsWithTheirPositions) {
  // Columns start at 1, and 0 means nothing on that line was read. A scalar of the wrong type is
  // reported at its last character (null in columns 31 to 34 gives 34), a wrong map or list at the
  // character before its bracket (a bracket in column 31 gives 30). A missing field shows up at
  // the closing brace. A repeated key is reported just before its colon: the second `session_id`
  // fills columns 19 to 30 and gives 30, and a space before the colon makes it 31.
  const ExportCase cases[] = {
      {"", std::nullopt, "EOF while parsing a value at line 1 column 0"},
      {"\n", std::nullopt, "EOF while parsing a value at line 2 column 0"},
      {"{}", std::nullopt, "missing field `session_id` at line 1 column 2"},
      {R"({"artifacts":{}})", std::nullopt, "missing field `session_id` at line 1 column 16"},
      {R"({"session_id":"s"})", std::nullopt, "missing field `artifacts` at line 1 column 18"},
      {R"({"session_id":"a","session_id":"b"})", std::nullopt,
       "duplicate field `session_id` at line 1 column 30"},
      {R"({"session_id":"a","session_id" : "b"})", std::nullopt,
       "duplicate field `session_id` at line 1 column 31"},
      {R"({"session_id":"s","manifest_path":null,"manifest_path":"m","artifacts":{}})",
       std::nullopt, "duplicate field `manifest_path` at line 1 column 54"},
      {R"({"Session_id":"s","artifacts":{}})", std::nullopt,
       "missing field `session_id` at line 1 column 33"},
      {R"({"session_id":"s","artifacts":null})", std::nullopt,
       "invalid type: null, expected a map at line 1 column 34"},
      {R"({"session_id":"s","artifacts":[]})", std::nullopt,
       "invalid type: sequence, expected a map at line 1 column 30"},
      {R"({"session_id":7,"artifacts":{}})", std::nullopt,
       "invalid type: integer `7`, expected a string at line 1 column 15"},
      {R"({"session_id":{"a":1},"artifacts":{}})", std::nullopt,
       "invalid type: map, expected a string at line 1 column 14"},
      {R"({"session_id":"s","artifacts":{"a":1}})", std::nullopt,
       "invalid type: integer `1`, expected a string at line 1 column 36"},
      {R"({"session_id":"s","manifest_path":false,"artifacts":{}})", std::nullopt,
       "invalid type: boolean `false`, expected a string at line 1 column 39"},
      {R"(["s"])", std::nullopt,
       "invalid length 1, expected struct HybridExportBundleResult with 3 elements at line 1 "
       "column 5"},
      {R"([])", std::nullopt,
       "invalid length 0, expected struct HybridExportBundleResult with 3 elements at line 1 "
       "column 2"},
      {R"(["s",null])", std::nullopt,
       "invalid length 2, expected struct HybridExportBundleResult with 3 elements at line 1 "
       "column 10"},
      {R"(["s",null,{},1])", std::nullopt, "trailing characters at line 1 column 14"},
      {R"(["s",null,{},])", std::nullopt, "trailing comma at line 1 column 14"},
      {R"(["s",null,{},)", std::nullopt, "trailing characters at line 1 column 13"},
      {R"(["s",null,{})", std::nullopt, "EOF while parsing a list at line 1 column 12"},
      {R"(["s" null])", std::nullopt, "expected `,` or `]` at line 1 column 6"},
      {R"(["s",])", std::nullopt, "trailing comma at line 1 column 6"},
      {R"(["s",nul)", std::nullopt, "EOF while parsing a value at line 1 column 8"},
      {R"(["s",nulx])", std::nullopt, "expected ident at line 1 column 9"},
      {"null", std::nullopt,
       "invalid type: null, expected struct HybridExportBundleResult at line 1 column 4"},
      {"\"s\"", std::nullopt,
       "invalid type: string \"s\", expected struct HybridExportBundleResult at line 1 column 3"},
      {"not json", std::nullopt, "expected ident at line 1 column 2"},
      {"garbage", std::nullopt, "expected value at line 1 column 1"},
      {"[", std::nullopt, "EOF while parsing a list at line 1 column 1"},
      {R"({"session_id":"s","artifacts":{}}{"session_id":"s","artifacts":{}})", std::nullopt,
       "trailing characters at line 1 column 34"},
      {"{\"session_id\":\"s\",\"artifacts\":{}}\nprogress: done\n", std::nullopt,
       "trailing characters at line 2 column 1"},
      {R"({"session_id":"s","artifacts":{},})", std::nullopt, "trailing comma at line 1 column 34"},
      {R"({"session_id":"s" "artifacts":{}})", std::nullopt,
       "expected `,` or `}` at line 1 column 19"},
      // Unknown values are still checked, however they nest.
      {R"({"session_id":"s","junk":[1,2,}],"artifacts":{}})", std::nullopt,
       "expected value at line 1 column 31"},
      {R"({"junk":{"a":[{"b" 1}]},"session_id":"s","artifacts":{}})", std::nullopt,
       "expected `:` at line 1 column 20"},
      {"{\n  \"session_id\": \"s\",\n  \"artifacts\": {\n    \"a\": 5\n  }\n}\n", std::nullopt,
       "invalid type: integer `5`, expected a string at line 4 column 10"},
  };
  for (const auto& c : cases) {
    auto r = HybridExportBundleResult::deserialize(c.in);
    ASSERT_FALSE(r.has_value()) << c.in;
    EXPECT_EQ(r.error().text(), c.text) << c.in;
    // The position is part of the text; `path` stays empty for these failures, even for a wrong
    // type inside `artifacts`.
    EXPECT_TRUE(r.error().path.empty()) << c.in;
  }
}

TEST(HybridExportBundleResultWrite, FieldOrderAndSortedTreeRoundTrip) {
  HybridExportBundleResult r{"s\t\x01", std::nullopt, {{"b", "1"}, {"a", "/\xc3\xa9"}, {"B", ""}}};
  const std::string text = json::write(r);
  EXPECT_EQ(text,
            "{\"session_id\":\"s\\t\\u0001\",\"manifest_path\":null,"
            "\"artifacts\":{\"B\":\"\",\"a\":\"/\xc3\xa9\",\"b\":\"1\"}}");
  // The tree prints its keys by name, from artifacts to session_id, while the direct write above
  // keeps session_id, manifest_path, artifacts. Code that compares bytes must therefore know which
  // of the two produced them.
  const json::Value tree = json::to_value(r);
  EXPECT_EQ(json::to_string(tree),
            "{\"artifacts\":{\"B\":\"\",\"a\":\"/\xc3\xa9\",\"b\":\"1\"},\"manifest_path\":null,"
            "\"session_id\":\"s\\t\\u0001\"}");
  // Both regimes read back to the same record, from bytes and from a parsed value.
  EXPECT_EQ(HybridExportBundleResult::deserialize(text).value(), r);
  EXPECT_EQ(HybridExportBundleResult::deserialize(json::to_pretty_string(tree)).value(), r);
  EXPECT_EQ(json::read_value<HybridExportBundleResult>(tree).value(), r);
  // With true as second argument the text is indented by two spaces, an empty map stays on its
  // line, and no newline follows the last brace.
  EXPECT_EQ(json::write(HybridExportBundleResult{"x", "m", {}}, true),
            "{\n  \"session_id\": \"x\",\n  \"manifest_path\": \"m\",\n  \"artifacts\": {}\n}");
}

}  // namespace
}  // namespace tzor::format_kvd
