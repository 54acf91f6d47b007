/*
 * Checks the JSON documents of a preprocessing result and of a batch run, and the two functions
 * that label a cache state. Records are filled in by hand, serialized and compared with golden
 * texts; the full result and the batch are then read back and must equal the original. Parsing the
 * text as a plain tree gives the key counts. The shared sample cache state goes into both kinds of
 * document, while the last test builds its states from defaults.
 */
#include "tzor/format_kvd/preprocess_result.hpp"

#include <gtest/gtest.h>

#include "document_samples.hpp"
#include "tzor/json/read.hpp"

namespace tzor::format_kvd {
namespace {

using testing::expect_golden;
using testing::sample_cache_state;

// Fills the bundle fields too, so that the golden text shows them with values. The backslashes in
// the paths and the two-byte letter in the id also fix how strings are escaped.
HybridPreprocessResult sample_result() {
  HybridPreprocessResult r;
  r.session_id = "S\xC3\xA9";
  r.session_dir = "C:\\st\\S";
  r.manifest_path = "C:\\st\\S\\hybrid_manifest.json";
  r.cache_status = "miss";
  r.worker_version = "v1";
  r.processing_mode = HybridProcessingMode::open_ready;
  r.stages_completed = {"decode", "qc", "raw_parity", "pelxon_open_bundle"};
  // The keys are not in sorted order here, so the golden text settles the order in which they are
  // printed.
  r.artifacts = {{"tzor_hybrid_cache_state.json", "c"},
                 {"summary.json", "s"},
                 {"session.tzodatai", "t"},
                 {"pelxon_open_dir", "p"},
                 {"hybrid_manifest.json", "m"}};
  r.resolved_source_paths = {"a.kvd", "b.kvd"};
  r.merge_used = true;
  r.pelxon_open_dir = "p";
  r.pelxon_cache_state_path = "c";
  r.pelxon_cache_state = sample_cache_state();
  r.generated_pelxon_channels = {"ECG"};
  r.pelxon_bundle_channel_count = 1;
  r.pelxon_bundle_tick_file_count = 1;
  r.legacy_artifact_count = 0;
  r.raw_parity_elapsed_ms = 12;
  return r;
}

TEST(PreprocessResultDocument, GoldenTextsWithAndWithoutBundle) {
  const auto r = sample_result();
  expect_golden(r.serialize(), "preprocess_result.json");
  // The added newline shows that whitespace after the closing brace does not count as trailing
  // text.
  auto back = HybridPreprocessResult::deserialize(r.serialize() + "\n");
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, r);

  HybridPreprocessResult bare;
  bare.session_id = "S";
  bare.session_dir = "/st/S";
  bare.manifest_path = "/st/S/hybrid_manifest.json";
  bare.cache_status = "miss";
  bare.worker_version = "v1";
  bare.processing_mode = HybridProcessingMode::research_bundle;
  bare.stages_completed = {"decode", "qc"};
  bare.artifacts = {{"summary.json", "/st/S/summary.json"},
                    {"hybrid_manifest.json", "/st/S/hybrid_manifest.json"}};
  bare.resolved_source_paths = {"/r/S.kvd"};
  const std::string text = bare.serialize();
  expect_golden(text, "preprocess_result_no_bundle.json");
  auto tree = json::parse(text);
  ASSERT_TRUE(tree);
  // Nine fields were set and 25 keys are printed, so the sixteen left at their defaults still
  // appear. A new member in the document changes this count as well as the golden text.
  EXPECT_EQ(tree->as_object().size(), 25u);
}

HybridBatchRunEntry failure_entry() {
  HybridBatchRunEntry e;
  e.session_path = "./b.kvd";
  e.session_id = "b";
  e.status = "failed";
  e.operator_status = "failed";
  e.failure_classification = "worker_failed";
  e.error = "reading data file ./b.kvd";
  e.total_elapsed_ms = 5;
  e.processing_mode = HybridProcessingMode::research_bundle;
  return e;
}

TEST(BatchRunDocument, GoldenTextReadsBack) {
  HybridBatchRunEntry ok;
  ok.session_path = "a.kvd";
  ok.session_id = "a";
  ok.status = "completed";
  ok.cache_status = "hit";
  ok.manifest_path = "/st/a/hybrid_manifest.json";
  ok.tzodatai_path = "a.tzodatai";
  ok.tzodatai_exists = true;
  ok.tzodatai_size_bytes = 46;
  ok.pelxon_open_dir = "/st/a/pelxon_open";
  ok.worker_version = "v1";
  ok.processing_mode = HybridProcessingMode::open_ready;
  ok.total_elapsed_ms = 9;
  ok.raw_parity_elapsed_ms = 3;
  ok.stage_durations_ms = {{"write_cache_state", 1}, {"materialize_direct_channels", 2}};
  ok.pelxon_cache_state = sample_cache_state();
  // Copied from the nested state so that the entry and its state agree. The state must be assigned
  // first, since this line dereferences it.
  ok.handoff_status = ok.pelxon_cache_state->handoff_status;
  // These two labels are stored as given, not worked out from the state, so an entry with status
  // "completed" can carry operator status "failed".
  ok.results_trust_class = "legacy_enrichment_required";
  ok.operator_status = "failed";
  ok.warnings = {"w1"};
  // Filled by position: the three numbers are literals that match the two entries, not values
  // derived from the list.
  HybridBatchRunResult b{2, 1, 1, {ok, failure_entry()}};
  const std::string text = b.serialize();
  expect_golden(text, "batch_result.json");
  auto back = HybridBatchRunResult::deserialize(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, b);
  auto tree = json::parse(text);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->as_object().size(), 4u);
  // Index 1 is the failure entry. It sets eight fields and still prints 26 keys, so a reader finds
  // the same keys for a failed run.
  EXPECT_EQ(tree->as_object().at("results").as_array()[1].as_object().size(), 26u);
}

TEST(BatchRunDocument, TrustClassAndOperatorStatus) {
  struct Case {
    const char* name;
    // A plain function pointer, which a lambda converts to only if it captures nothing.
    void (*set)(HybridPelxonCacheState&);
    const char* trust;
    const char* op;
  };
  const auto ready = [](HybridPelxonCacheState& s) {
    s.handoff_status = "ready";
    s.completion.core_tabs_ready = true;
  };
  (void)ready;
  // The rows fix the precedence of the trust classes: research valid beats display ready, and
  // display ready splits on whether the legacy results are complete. Operator status follows other
  // fields: it needs handoff status "ready" together with the core tabs, so a state can be
  // "invalid" and "openable" at once. Pending enrichment in the motion domain changes that label,
  // the same flag in the beats domain does not.
  const Case cases[] = {
      {"nothing", [](HybridPelxonCacheState&) {}, "invalid", "failed"},
      {"research valid wins",
       [](HybridPelxonCacheState& s) { s.results_research_valid = s.results_display_ready = true; },
       "research_valid", "failed"},
      {"display without legacy", [](HybridPelxonCacheState& s) { s.results_display_ready = true; },
       "legacy_enrichment_required", "failed"},
      {"display and legacy",
       [](HybridPelxonCacheState& s) {
         s.results_display_ready = s.results_legacy_complete = true;
       },
       "display_ready_only", "failed"},
      {"plausible", [](HybridPelxonCacheState& s) { s.results_plausible = true; }, "plausible_only",
       "failed"},
      {"one domain", [](HybridPelxonCacheState& s) { s.respiration_results_plausible = true; },
       "partial_domain_valid", "failed"},
      {"ready, core tabs",
       [](HybridPelxonCacheState& s) {
         s.handoff_status = "ready";
         s.completion.core_tabs_ready = true;
       },
       "invalid", "openable"},
      {"ready without core tabs", [](HybridPelxonCacheState& s) { s.handoff_status = "ready"; },
       "invalid", "failed"},
      {"beats enrichment is not consulted",
       [](HybridPelxonCacheState& s) {
         s.handoff_status = "ready";
         s.completion.core_tabs_ready = true;
         s.beats_domain.background_enrichment_required = true;
       },
       "invalid", "openable"},
      {"motion enrichment",
       [](HybridPelxonCacheState& s) {
         s.handoff_status = "ready";
         s.completion.core_tabs_ready = true;
         s.motion_domain.background_enrichment_required = true;
       },
       "invalid", "openable_with_enrichment"},
  };
  for (const auto& c : cases) {
    // A fresh state for each row, so flags set by one row cannot leak into the next.
    HybridPelxonCacheState s;
    c.set(s);
    EXPECT_EQ(results_trust_class(s), c.trust) << c.name;
    EXPECT_EQ(operator_status(s), c.op) << c.name;
  }
}

}  // namespace
}  // namespace tzor::format_kvd
