/*
 * Checks how a session manifest is written and read. A filled sample is serialized, compared with
 * a golden text and read back; a text with little more than the required keys is read and printed
 * again to show which defaults get written out. The remaining tests probe the reader's messages
 * and tolerances. Many inputs are cut from or added to one shared string of required members, so
 * its length and member order feed the expected columns.
 */
#include "tzor/format_kvd/session_manifest.hpp"

#include <gtest/gtest.h>

#include "document_samples.hpp"
#include "tzor/json/read.hpp"

namespace tzor::format_kvd {
namespace {

using testing::expect_golden;
using testing::sample_manifest;

// Eleven members without the outer braces, so that tests can add their own. Its layout matters:
// `session_id` comes first and takes 17 characters with its comma, `feature_profiles` directly
// follows `artifacts`, and `provenance` ends the string with an empty list. At 241 characters plus
// the opening brace, whatever is appended starts in column 243.
const std::string kRequiredMembers =
    R"("session_id":"S","source_raw_path":"/r/S.kvd","source_raw_sha256":"h",)"
    R"("pipeline_version":"p","completed_stages":["decode"],"artifacts":{},)"
    R"("feature_profiles":[],"cache_status":"miss","created_at_unix_s":1,)"
    R"("updated_at_unix_s":2,"provenance":[])";

TEST(SessionManifestDocument, GoldenPrettyTextReadsBack) {
  const auto m = sample_manifest();
  const std::string text = m.serialize();
  expect_golden(text, "manifest_pretty.json");
  EXPECT_TRUE(text.ends_with("}")) << "the stored file ends at its closing brace";
  auto back = HybridSessionManifest::deserialize(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, m);
  // A record is a plain value: a copy changes without touching the original.
  auto copy = m;
  copy.pelxon_cache_state->session_id = "changed";
  EXPECT_EQ(m.pelxon_cache_state->session_id, "S01");
}

TEST(SessionManifestDocument, RequiredKeysOnlyPrintNormalised) {
  const std::string state =
      R"({"schema_version":7,"hybrid_mode":"h","session_id":"s","cache_identity":"c",)"
      R"("cache_version":"v","created_at_unix_s":1,"updated_at_unix_s":2})";
  // Whitespace around the document and an unknown member with nested lists are accepted.
  auto m = HybridSessionManifest::deserialize("\r\n\t {" + kRequiredMembers +
                                              R"(,"pelxon_cache_state":)" + state +
                                              R"(,"unknown":[{"a":[[[]]]}]} )");
  ASSERT_TRUE(m) << m.error().text();
  // An absent mode falls back to research_bundle; a null mode is an error, as the reader messages
  // below show.
  EXPECT_EQ(m->processing_mode, HybridProcessingMode::research_bundle);
  EXPECT_FALSE(m->merge_used || m->pelxon_open_ready || m->canonical_store_ready);
  const std::string text = m->serialize();
  expect_golden(text, "manifest_normalised.json");
  auto tree = json::parse(text);
  ASSERT_TRUE(tree);
  // Twelve known members went in and 40 come out, so defaults are written too. The nested state
  // grows in the same way, from 7 members to 51.
  EXPECT_EQ(tree->as_object().size(), 40u);
  EXPECT_EQ(tree->as_object().at("pelxon_cache_state").as_object().size(), 51u);
}

TEST(SessionManifestDocument, ReaderMessages) {
  // Twenty values, yet the expected message says length 35 of 40: the number in it is not the
  // count of values read.
  std::string twenty_values =
      "[\"S\",\"/r\",[],false,null,null,\"h\",null,null,null,null,\"p\","
      "\"full\",[],false,false,[],{},null,[]]";
  struct Case {
    const char* name;
    // Owns its text because many rows are concatenated at run time; a pointer would outlive the
    // temporary it points into.
    std::string text;
    const char* error;
  };
  // A null for `merge_used` is read whole and reported at its end, column 260, but a null mode is
  // refused at its first character, column 262, with another message. 4294967296 is 2^32, one more
  // than u32 holds. Cutting two characters off the shared string removes the empty provenance
  // list, so that a row can supply its own.
  const Case cases[] = {
      {"empty object", "{}", "missing field `session_id` at line 1 column 2"},
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"merge_used null", "{" + kRequiredMembers + R"(,"merge_used":null})",
       "invalid type: null, expected a boolean at line 1 column 260"},
      {"mode null", "{" + kRequiredMembers + R"(,"processing_mode":null})",
       "expected value at line 1 column 262"},
      {"count above u32", "{" + kRequiredMembers + R"(,"legacy_artifact_count":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 277"},
      {"negative time", R"({"created_at_unix_s":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 23"},
      {"exponent", R"({"created_at_unix_s":1e3})",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 24"},
      {"digits as string", R"({"created_at_unix_s":"1"})",
       "invalid type: string \"1\", expected u64 at line 1 column 24"},
      {"provenance object", R"({"provenance":{}})",
       "invalid type: map, expected a sequence at line 1 column 14"},
      {"duplicate first null", R"({"sidecar_path":null,"sidecar_path":"x"})",
       "duplicate field `sidecar_path` at line 1 column 35"},
      {"trailing comma", R"({"session_id":"S",})", "trailing comma at line 1 column 19"},
      {"trailing text", "{" + kRequiredMembers + "}x", "trailing characters at line 1 column 244"},
      {"short array", twenty_values,
       "invalid length 35, expected struct HybridSessionManifest with 40 elements at line 1 "
       "column 93"},
      {"provenance element short",
       "{" + kRequiredMembers.substr(0, kRequiredMembers.size() - 2) +
           R"([["decode","completed",1]]})",
       "invalid length 3, expected struct ProvenanceRecord with 4 elements at line 1 column 265"},
      {"provenance element missing at",
       "{" + kRequiredMembers.substr(0, kRequiredMembers.size() - 2) +
           R"([{"stage":"d","status":"c"}]})",
       "missing field `at_unix_s` at line 1 column 267"},
  };
  for (const auto& c : cases) {
    auto r = HybridSessionManifest::deserialize(c.text);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
  }
}

TEST(SessionManifestDocument, AcceptedVariants) {
  // substr(17) drops the plain `session_id`, leaving the escaped spelling as the one source of
  // that key. It still matches, so names are compared after decoding; `Session_id` differs in case
  // and its number is ignored as unknown.
  auto escaped = HybridSessionManifest::deserialize(
      "{" + std::string(R"("session\u005fid":"S",)") + kRequiredMembers.substr(17) +
      R"(,"artifacts2":1,"Session_id":5,"sidecar_path":null})");
  ASSERT_TRUE(escaped) << escaped.error().text();
  EXPECT_EQ(escaped->session_id, "S");
  EXPECT_EQ(escaped->sidecar_path, std::nullopt);

  // Replaces the part between `artifacts` and `feature_profiles`. A repeated key inside this map
  // keeps the last value, unlike a repeated record field, which is an error.
  auto artifacts = HybridSessionManifest::deserialize(
      "{" + kRequiredMembers.substr(0, kRequiredMembers.find("\"artifacts\"")) +
      R"("artifacts":{"b":"1","a":"2","b":"3"},)" +
      kRequiredMembers.substr(kRequiredMembers.find("\"feature_profiles\"")) +
      R"(,"pelxon_bundle_channel_count":4294967295})");
  ASSERT_TRUE(artifacts) << artifacts.error().text();
  EXPECT_EQ(artifacts->artifacts, (std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}}));
  EXPECT_EQ(artifacts->pelxon_bundle_channel_count, 4294967295u);

  auto provenance =
      ProvenanceRecord::deserialize(R"({"x":{},"at_unix_s":3,"status":"c","stage":"d"})");
  ASSERT_TRUE(provenance) << provenance.error().text();
  EXPECT_EQ(*provenance, (ProvenanceRecord{"d", "c", 3, std::nullopt}));
  // The fifth value is reported as trailing characters, not as a wrong length. `message` is
  // compared here, which leaves out the position that text() adds.
  auto five = ProvenanceRecord::deserialize(R"(["d","c",3,null,1])");
  ASSERT_FALSE(five);
  EXPECT_EQ(five.error().message, "trailing characters");
}

}  // namespace
}  // namespace tzor::format_kvd
