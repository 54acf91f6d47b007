/*
 * Checks the hybrid cache state both as a JSON document and as a set of rules. The document tests
 * write the shared sample, compare it with golden files, read it back, and then feed bad texts to
 * the readers and compare the messages. The rule tests call the free functions that name channel
 * files, tidy artifact lists, choose status words and derive completion flags. The tests share the
 * sample builder and one constant holding the required keys, and keep no state between them, so
 * they can run in any order.
 */
#include "tzor/format_kvd/cache_state.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "document_samples.hpp"

namespace tzor::format_kvd {
namespace {

using testing::expect_golden;
using testing::sample_cache_state;

// One row of the reader table. The text is a std::string because some rows are put together at run
// time, and the error is compared whole, position included.
struct ReadCase {
  const char* name;
  std::string text;
  const char* error;  // "" when the text reads
};

// The seven keys that have no default, without braces so that a test can wrap them and append more
// text. They take 138 characters, so the wrapped object ends at column 140 and the x after "} "
// sits at column 142, as the trailing text row expects.
const std::string kRequired =
    R"("schema_version":7,"hybrid_mode":"h","session_id":"s","cache_identity":"c",)"
    R"("cache_version":"v","created_at_unix_s":1,"updated_at_unix_s":2)";

TEST(CacheStateDocument, GoldenCompactAndPrettyTextsReadBack) {
  const auto s = sample_cache_state();
  const std::string compact = s.serialize_compact();
  expect_golden(compact, "cache_state_compact.json");
  // The sample assigns neither schema_version nor hybrid_mode, so this prefix pins their initial
  // values as well as their place at the front of the text.
  EXPECT_TRUE(
      compact.starts_with(R"({"schema_version":7,"hybrid_mode":"tzor_managed_pelxon_cache",)"));
  expect_golden(s.serialize(), "cache_state_pretty.json");
  for (const auto& text : {compact, s.serialize()}) {
    // Both layouts must read back to an equal record. The assertion has to come before the
    // dereference, which is valid only when the read succeeded.
    auto back = HybridPelxonCacheState::deserialize(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, s);
  }
}

TEST(CacheStateDocument, OnlyRequiredKeysReadWithDefaults) {
  auto r = HybridPelxonCacheState::deserialize("{" + kRequired + "}");
  ASSERT_TRUE(r) << r.error().text();
  HybridPelxonCacheState want;
  want.schema_version = 7;
  want.hybrid_mode = "h";
  want.session_id = "s";
  want.cache_identity = "c";
  want.cache_version = "v";
  want.created_at_unix_s = 1;
  want.updated_at_unix_s = 2;
  EXPECT_EQ(*r, want);
  // The comparison above holds for whatever defaults a new record has, since both sides share
  // them. Naming the mode here makes a changed default fail.
  EXPECT_EQ(r->processing_mode, HybridProcessingMode::research_bundle);
  EXPECT_EQ(r->beats_domain, HybridManagedDomainState{});
  EXPECT_EQ(r->completion, HybridPelxonCacheCompletion{});
}

// Most value errors carry the column where the value ends: in the results_plausible row null fills
// columns 32 to 35 and 35 is reported. A null processing_mode is reported where it starts, at
// column 20. A missing key is noticed at the closing brace, so a bad value earlier in the text
// wins over it.
TEST(CacheStateDocument, ReaderMessages) {
  const std::string five = R"([7,"h","s","c","v"])";
  // The array form in key order, built from the field table so that each value fits its key.
  const auto state = sample_cache_state();
  // The values come from the sample, so changing the sample's text length also moves the column
  // expected in the 52 values row.
  std::string fifty_one = "[";
  for (const auto& f : HybridPelxonCacheState::json_doc().fields()) {
    // The string starts as a lone bracket, so a size above 1 means that a value has already been
    // added and a comma is due.
    if (fifty_one.size() > 1) fifty_one += ",";
    fifty_one += json::to_string(f.to_value(state));
  }
  // Must be built before the closing bracket is added below, because it extends the still open
  // list by one value.
  const std::string fifty_two = fifty_one + ",3]";
  fifty_one += "]";
  // The u32 rows use 4294967296, which is 2^32 and so the first value that does not fit. In the
  // duplicate row the first null already counts as a use of the key, and the error falls at the
  // end of the second key, before its value is read. The short array has 5 values yet reports
  // length 49: later positions with defaults are passed over until one is reached that must be
  // present.
  const ReadCase cases[] = {
      {"missing first required", "{}", "missing field `schema_version` at line 1 column 2"},
      {"names first missing in key order",
       R"({"schema_version":7,"session_id":"s","cache_identity":"c","cache_version":"v","created_at_unix_s":1})",
       "missing field `hybrid_mode` at line 1 column 100"},
      {"bad value before missing key", R"({"ready":1,"results_plausible":null})",
       "invalid type: null, expected a boolean at line 1 column 35"},
      {"schema above u32", R"({"schema_version":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
      {"duplicate after null", R"({"handoff_error":null,"handoff_error":"x"})",
       "duplicate field `handoff_error` at line 1 column 37"},
      {"count above u32", R"({"validated_channel_count":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 37"},
      {"fraction", R"({"created_at_unix_s":1.0})",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 24"},
      {"mode null", R"({"processing_mode":null})", "expected value at line 1 column 20"},
      {"mode case", R"({"processing_mode":"Full"})",
       "unknown variant `Full`, expected one of `open_ready`, `legacy_parity`, "
       "`research_bundle`, `full` at line 1 column 25"},
      {"timings null", R"({"legacy_enrichment_timings_ms":null})",
       "invalid type: null, expected a map at line 1 column 36"},
      {"domain null", R"({"beats_domain":null})",
       "invalid type: null, expected struct HybridManagedDomainState at line 1 column 20"},
      {"short array", five,
       "invalid length 49, expected struct HybridPelxonCacheState with 51 elements at line 1 "
       "column 19"},
      {"52 values", fifty_two, "trailing characters at line 1 column 2084"},
      {"not an object", "\"x\"",
       "invalid type: string \"x\", expected struct HybridPelxonCacheState at line 1 column 3"},
      {"trailing text", "{" + kRequired + "} x", "trailing characters at line 1 column 142"},
      {"full array", fifty_one, ""},
  };
  for (const auto& c : cases) {
    auto r = HybridPelxonCacheState::deserialize(c.text);
    if (*c.error == '\0') {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a successful read.
      EXPECT_TRUE(r) << c.name << ": " << r.error().text();
      continue;
    }
    // Ends the whole test on an unexpected success, because the next line needs an error to look
    // at.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
  }
}

TEST(CacheStateDocument, DomainAndCompletionReaders) {
  using D = HybridManagedDomainState;
  // No member of this record is required, so an empty object, an empty array and a short array all
  // read, with the rest left at defaults. Key names are case-sensitive: "READY" is skipped as
  // unknown, like "x" with its nested value. The last row is 2^64 - 1, the largest u64, which must
  // survive exactly.
  const std::pair<const char*, std::optional<D>> domains[] = {
      {"{}", D{}},
      {"[]", D{}},
      {R"(["a",true,true])", D{"a", true, true, {}, {}, {}}},
      {R"({"reason":null,"READY":true,"x":[{"y":[]}]})", D{}},
      {R"({"last_transition_unix_s":18446744073709551615})",
       D{{}, false, false, {}, {}, 18446744073709551615ull}},
  };
  for (const auto& [text, want] : domains) {
    auto r = json::read<D>(text);
    ASSERT_TRUE(r) << text << ": " << r.error().text();
    EXPECT_EQ(*r, *want) << text;
  }
  // The record has six members, so the seventh array value is the trailing text, at column 34.
  // Null is refused for a bool although the optional members accept it.
  const std::pair<const char*, const char*> domain_errors[] = {
      {R"([null,false,false,null,null,null,1])", "trailing characters at line 1 column 34"},
      {R"({"ready":null})", "invalid type: null, expected a boolean at line 1 column 13"},
      {R"({"authority":null,"authority":"a"})", "duplicate field `authority` at line 1 column 29"},
      {R"({"last_transition_unix_s":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 28"},
      {R"("x")",
       "invalid type: string \"x\", expected struct HybridManagedDomainState at line 1 column 3"},
  };
  for (const auto& [text, error] : domain_errors) {
    auto r = json::read<D>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), error) << text;
  }

  // One true and 25 false give 26 values, more than the record has members. The message alone is
  // compared, so the position is left open here.
  std::string twenty_six = "[true";
  for (int i = 1; i < 26; ++i) twenty_six += ",false";
  twenty_six += "]";
  auto too_long = json::read<HybridPelxonCacheCompletion>(twenty_six);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message, "trailing characters");
  // A one-element array sets ui_ready, which pins it as the first member in key order; the others
  // keep false.
  auto one = json::read<HybridPelxonCacheCompletion>("[true]");
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->ui_ready);
  EXPECT_FALSE(one->background_complete);
  // Numbers do not stand in for booleans: 1 is refused, not read as true.
  auto flag = json::read<HybridPelxonCacheCompletion>(R"({"beats_ready":1})");
  ASSERT_FALSE(flag);
  EXPECT_EQ(flag.error().text(),
            "invalid type: integer `1`, expected a boolean at line 1 column 16");
}

TEST(CacheStateDocument, ReadCacheStateIsSilentlyNoneOnEveryFailure) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // directory.
  const auto dir =
      std::filesystem::temp_directory_path() / ("tzor_cache_state_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto good = dir / "good.json", bad = dir / "bad.json", empty = dir / "empty.json";
  // Each temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file before it is read below.
  std::ofstream(good) << sample_cache_state().serialize_compact();
  std::ofstream(bad) << "{" + kRequired + "} trailing";
  std::ofstream(empty) << "";
  EXPECT_EQ(read_cache_state(good), sample_cache_state());
  EXPECT_EQ(read_cache_state(bad), std::nullopt);
  EXPECT_EQ(read_cache_state(empty), std::nullopt);
  EXPECT_EQ(read_cache_state(dir / "missing.json"), std::nullopt);
  // A directory is a path that exists but holds no readable document, and it too must give nullopt
  // without throwing.
  EXPECT_EQ(read_cache_state(dir), std::nullopt);
  // The checks above are EXPECT, not ASSERT, so a failed one still reaches this cleanup.
  std::filesystem::remove_all(dir);
}

TEST(CacheStateRules, FileNamesOwnedListTextsAndStatuses) {
  // Order is kept, and a name that already ends in .dbin gets no second suffix. Matching is by
  // exact name: FILTSCL becomes .dbin while filtscl becomes .bin, and FILTECG shows that the FILT
  // prefix alone does not select .dbin.
  EXPECT_EQ(
      channel_bin_file_names({"AVX.dbin", "FILTP_sc", "FILTT_sc", "FILTSCL", "P_sc", "T_sc",
                              "filtscl", "ECG", "FILTECG"}),
      (std::vector<std::string>{"AVX.dbin", "FILTP_sc.dbin", "FILTT_sc.dbin", "FILTSCL.dbin",
                                "P_sc.bin", "T_sc.bin", "filtscl.bin", "ECG.bin", "FILTECG.bin"}));
  // The result is sorted without duplicates, and it contains the state file's own name even when
  // the input lacks it, as the next check shows.
  EXPECT_EQ(normalize_owned_artifacts({"b", "tzor_hybrid_cache_state.json", "a", "b"}),
            (std::vector<std::string>{"a", "b", "tzor_hybrid_cache_state.json"}));
  EXPECT_EQ(normalize_owned_artifacts({"zz"}),
            (std::vector<std::string>{"tzor_hybrid_cache_state.json", "zz"}));
  EXPECT_EQ(handoff_error_text({"beats", "label_state"}),
            "managed parity artifacts incomplete: beats, label_state");
  // An empty list still gives the full prefix, including the space after the colon.
  EXPECT_EQ(handoff_error_text({}), "managed parity artifacts incomplete: ");
  // The first argument wins outright. Without it, either the status "ready" or a true third
  // argument is enough for the required status.
  EXPECT_EQ(legacy_enrichment_status(true, "incomplete", false), "legacy_parity_complete");
  EXPECT_EQ(legacy_enrichment_status(false, "ready", false), "legacy_enrichment_required");
  EXPECT_EQ(legacy_enrichment_status(false, "incomplete", true), "legacy_enrichment_required");
  EXPECT_EQ(legacy_enrichment_status(false, "incomplete", false), "core_shell_ready");
  EXPECT_EQ(domain_background_state(true, true), "not_scheduled");
  EXPECT_EQ(domain_background_state(true, false), "ready");
  EXPECT_EQ(domain_background_state(false, false), "failed");

  // Ready needs the exact status "ready" and an error that is absent or blank. Blank is not
  // limited to ASCII, as the third row's trailing bytes show, while " x " still counts as an
  // error.
  struct Ready {
    std::optional<std::string> status, error;
    bool ready;
  };
  const Ready cases[] = {
      {"ready", std::nullopt, true},      {"ready", "", true},
      {"ready", " \t\xE2\x80\x83", true}, {"ready", " x ", false},
      {"Ready", std::nullopt, false},     {std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    HybridPelxonCacheState s;
    s.handoff_status = c.status;
    s.handoff_error = c.error;
    // The last row has no status, so the label falls back to a dash.
    EXPECT_EQ(cache_state_handoff_ready(s), c.ready) << c.status.value_or("-");
  }
}

TEST(CacheStateRules, CompletionFlagsFromChannelsFilesOutcomeAndPrevious) {
  // Holds FILTP_sc.dbin but no FILTT_sc.dbin, which the T_sc case below relies on.
  const std::vector<std::string> all_files = {
      "beats.json",       "beats2.json",  "artefacts.json",   "sclartefacts.json", "SCLSet.json",
      "EventSCLSet.json", "labels.json",  "labelconfig.json", "outputdata.txt",    "icgParts.json",
      "ecgParts.json",    "FILTECG.bin",  "FILTV2ecg.bin",    "AVX.dbin",          "AVY.dbin",
      "AVZ.dbin",         "FILTP_sc.dbin"};
  const ManagedCompletionOutcome managed{2, true, true, 1, 1, 1};
  // These three flags are carried in from an earlier state, and the full case passes them along
  // with the files and the outcome.
  HybridPelxonCacheCompletion previous;
  previous.filtered_motion = previous.motion_analysis = previous.load_changeables = true;

  const std::vector<std::string> channels = {"ECG", "V2ecg", "P_sc"};
  auto full = compute_completion({channels, all_files, managed, previous});
  EXPECT_TRUE(full.ui_ready && full.core_tabs_ready && full.core_materialized);
  EXPECT_TRUE(full.background_complete && full.optional_analyses_complete);
  EXPECT_TRUE(full.beats_ready && full.respiration_ready && full.results_ready);
  EXPECT_TRUE(full.filtered_pressure && full.dz && full.dzdt && full.filtered_dzdt);

  // Only the first number differs from the full case, so 2 is enough for beats_ready and 1 is not,
  // and ui_ready falls with it.
  auto one_beat = compute_completion(
      {channels, all_files, ManagedCompletionOutcome{1, true, true, 1, 1, 1}, previous});
  EXPECT_FALSE(one_beat.beats_ready);
  EXPECT_FALSE(one_beat.ui_ready);

  auto no_filtered_ecg = std::vector<std::string>(all_files.begin(), all_files.end());
  std::erase(no_filtered_ecg, "FILTECG.bin");
  auto ecg_missing = compute_completion({channels, no_filtered_ecg, managed, previous});
  // One absent file for a listed channel must clear the whole chain. The flags are joined with ||,
  // so the expectation holds only if every one of them is false.
  EXPECT_FALSE(ecg_missing.filtered_ecg || ecg_missing.core_ecg || ecg_missing.core_materialized ||
               ecg_missing.ui_ready || ecg_missing.core_tabs_ready);

  // A listed T_sc is not satisfied by the FILTP_sc.dbin file that is present.
  auto t_listed = compute_completion({{"T_sc"}, all_files, managed, previous});
  EXPECT_FALSE(t_listed.filtered_pressure);

  // With no channels listed there is nothing to wait for, so the file-based flags hold trivially.
  // Flags that rest on an outcome or an earlier state stay false without one.
  auto plain = compute_completion({{}, {}, std::nullopt, std::nullopt});
  EXPECT_TRUE(plain.core_materialized && plain.dz && plain.filtered_scl);
  EXPECT_FALSE(plain.beats_ready || plain.respiration_ready || plain.results_ready ||
               plain.ui_ready || plain.background_complete || plain.motion_analysis ||
               plain.average_motility);

  // Differs from the full case in two inputs: the second field is false and there is no previous
  // state.
  auto resp = compute_completion(
      {channels, all_files, ManagedCompletionOutcome{2, false, true, 1, 1, 1}, std::nullopt});
  EXPECT_FALSE(resp.respiration_ready);
  EXPECT_FALSE(resp.background_complete);
}

}  // namespace
}  // namespace tzor::format_kvd
