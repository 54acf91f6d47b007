/*
 * Pins how build_managed_cache_state turns an export's inputs into the cache state that readers
 * see: completion flags, per-domain status, handoff message and timestamps. Each test starts from
 * plain_inputs, changes a few members and passes a counting clock, so both the times and the
 * number of clock reads can be checked. The tests move from a bundle with no managed outcome,
 * through one with a previous state, to a full managed outcome. The last one also sends the state
 * through JSON and back.
 */
#include <gtest/gtest.h>

#include "tzor/api/bundle/cache_state_builder.hpp"

namespace tzor::api::bundle {
namespace {

namespace fk = format_kvd;

// Each read returns the next second, so a timestamp shows which read produced it: the first read
// gives 100, the second 101, the third 102.
struct Clock {
  std::uint64_t next = 100;
  int reads = 0;
  // The callable keeps a pointer to this Clock, so the Clock must outlive it, and all callables
  // made from one Clock share its count.
  SecondsClock fn() {
    return [this] {
      ++reads;
      return next++;
    };
  }
};

CacheStateInputs plain_inputs() {
  CacheStateInputs in;
  in.session_id = "s1";
  in.cache_identity = "abc";
  in.cache_version = "v1_hybrid_results_v5";
  in.processing_mode = fk::HybridProcessingMode::open_ready;
  in.parity_status = "raw_parity_ready";
  in.channel_names = {"ECG", "Z0"};
  // header.json is listed twice on purpose: the owned list in the built state must hold it once.
  in.owned_files = {"header.json", "channels.json", "header.json"};
  in.counts = {2, 1};
  return in;
}

// FILTECG.bin is the one filtered file here, so the set is complete for a bundle whose only ECG
// lead is ECG; a test that adds another lead has to add that lead's file too.
const std::vector<std::string> kAllManagedFiles{
    "beats.json",        "beats2.json",      "beats3.json",      "artefacts.json",
    "sclartefacts.json", "SCLSet.json",      "EventSCLSet.json", "labels.json",
    "labelconfig.json",  "outputdata.txt",   "icgParts.json",    "ecgParts.json",
    "icgRawParts.json",  "ecgRawParts.json", "FILTECG.bin"};

TEST(CacheStateBuilderTest, PlainBundle) {
  Clock clock;
  auto in = plain_inputs();
  // The files are all owned but in.managed stays unset, which separates owning a file from having
  // a usable result: beats are still reported as incomplete.
  in.owned_files.insert(in.owned_files.end(), kAllManagedFiles.begin(), kAllManagedFiles.end());
  const auto s = build_managed_cache_state(in, clock.fn());
  // Three reads, in order: 100 for the creation time, 101 shared by all five domains, 102 for the
  // update time. An extra read inside the builder would shift the later values.
  EXPECT_EQ(clock.reads, 3);
  EXPECT_EQ(s.created_at_unix_s, 100u);
  EXPECT_EQ(s.updated_at_unix_s, 102u);
  for (const auto* d :
       {&s.beats_domain, &s.respiration_domain, &s.icg_domain, &s.results_domain, &s.motion_domain})
    EXPECT_EQ(d->last_transition_unix_s, 101u);
  EXPECT_FALSE(s.completion.beats_ready);
  EXPECT_FALSE(s.completion.ui_ready);
  EXPECT_EQ(s.handoff_status, "incomplete");
  EXPECT_EQ(s.handoff_error, "managed parity artifacts incomplete: beats");
  EXPECT_TRUE(s.java_fallback_active);
  EXPECT_FALSE(s.scl_provenance);
  EXPECT_FALSE(s.respiration_authority);
  EXPECT_EQ(s.beats_domain.background_state, "failed");
  EXPECT_EQ(s.beats_domain.reason, "Managed beat artifacts are incomplete.");
  EXPECT_EQ(s.results_domain.authority, "java_enrichment");
  EXPECT_FALSE(s.respiration_domain.authority);
  EXPECT_FALSE(s.respiration_domain.reason);
  EXPECT_EQ(s.respiration_domain.background_state, "failed");
  EXPECT_EQ(s.legacy_enrichment_status, "core_shell_ready");
  EXPECT_EQ(s.parity_status, "raw_parity_ready");
  EXPECT_EQ(s.validated_channel_count, 2u);
  // With no managed outcome to name missing domains, the list holds the two motion entries, since
  // no motion file is owned.
  EXPECT_EQ(s.legacy_parity_missing_domains,
            (std::vector<std::string>{"derived_motion_channels", "motion_labels"}));
  EXPECT_EQ(s.motion_domain.background_state, "not_scheduled");
  EXPECT_EQ(s.motion_domain.reason, "Motion labels still require Java-side enrichment.");

  const auto bare = build_managed_cache_state(plain_inputs(), clock.fn());
  // The owned list comes back sorted and without duplicates, and it includes the state file
  // itself, which the inputs did not list.
  EXPECT_EQ(bare.tzor_owned_artifacts, (std::vector<std::string>{"channels.json", "header.json",
                                                                 "tzor_hybrid_cache_state.json"}));
  // Without the managed files, eda and label_state join beats in the message; with them, as above,
  // beats stands alone.
  EXPECT_EQ(bare.handoff_error, "managed parity artifacts incomplete: beats, eda, label_state");
}

TEST(CacheStateBuilderTest, PreviousStateCarriesOnlyOnSameCache) {
  fk::HybridPelxonCacheState prev;
  prev.created_at_unix_s = 7;
  prev.cache_identity = "abc";
  prev.cache_version = "v1_hybrid_results_v5";
  prev.completion.motion_analysis = prev.completion.load_changeables = true;
  prev.completion.filtered_motion = true;
  Clock clock;
  auto in = plain_inputs();
  in.previous = prev;
  const auto same = build_managed_cache_state(in, clock.fn());
  // One read fewer than without a previous state, because the creation time is taken over as 7.
  // The count is cumulative, so it has to be checked before the second build.
  EXPECT_EQ(clock.reads, 2);
  EXPECT_EQ(same.created_at_unix_s, 7u);
  EXPECT_TRUE(same.completion.motion_analysis);
  EXPECT_TRUE(same.completion.filtered_motion);
  EXPECT_FALSE(same.completion.background_complete);  // no AV files
  // Only the copy inside the inputs changes. The identity still matches, so the version alone is
  // enough to stop the completion flags from carrying over, while the creation time is kept.
  in.previous->cache_version = "v2";
  const auto other = build_managed_cache_state(in, clock.fn());
  EXPECT_EQ(other.created_at_unix_s, 7u);
  EXPECT_FALSE(other.completion.motion_analysis);
  EXPECT_FALSE(other.completion.load_changeables);
}

TEST(CacheStateBuilderTest, ManagedOutcome) {
  Clock clock;
  auto in = plain_inputs();
  in.channel_names = {"ECG", "V2ecg"};
  in.owned_files = kAllManagedFiles;
  // Listing the lead V2ecg makes its filtered file part of what ui_ready needs; the end of this
  // test takes the file away again.
  in.owned_files.push_back("FILTV2ecg.bin");
  for (const char* f :
       {"AVX.dbin", "AVY.dbin", "AVZ.dbin", "MADs.json", "MADxyz.json", "MotilityIntensity.dbin",
        "postureLabels.json", "speechlabels.json", "activitylabels.json", "stairslabels.json",
        "OnlyTime.json", "StepSet.json"})
    in.owned_files.emplace_back(f);
  ManagedArtifactsOutcome m;
  m.primary_beats_available = true;
  m.results_available = true;
  m.results_row_count = 3;
  m.results_validation.results_display_ready = true;
  // An authority of blanks is treated as none: respiration stays not_scheduled and the top-level
  // respiration_authority is absent, yet the respiration domain repeats the text unchanged.
  m.results_validation.respiration_authority = "  ";
  m.results_validation.scl_provenance = SclProvenance::proxy_scl;
  // The expected result is sorted, and derived_motion_channels drops out of it because the bundle
  // owns the motion files added above. The other two entries survive.
  m.results_validation.legacy_parity_missing_domains = {"respiration", "derived_motion_channels",
                                                        "icg_parts"};
  m.results_validation.selected_ecg_lead = "ECG";
  in.managed = m;
  const auto s = build_managed_cache_state(in, clock.fn());
  EXPECT_TRUE(s.completion.beats_ready);
  EXPECT_TRUE(s.completion.ui_ready);
  EXPECT_EQ(s.handoff_status, "ready");
  EXPECT_FALSE(s.handoff_error);
  EXPECT_EQ(s.legacy_parity_missing_domains,
            (std::vector<std::string>{"icg_parts", "respiration"}));
  EXPECT_EQ(s.motion_domain.background_state, "ready");
  EXPECT_EQ(s.motion_domain.authority, "native_primary");
  EXPECT_EQ(s.respiration_domain.background_state, "not_scheduled");
  EXPECT_EQ(s.respiration_domain.authority, "  ");
  EXPECT_FALSE(s.respiration_authority);
  EXPECT_EQ(s.icg_domain.authority, "java_enrichment");
  EXPECT_EQ(s.results_domain.authority, "native_snapshot");
  // Results are visible but two legacy domains are still missing, so the domain carries this
  // reason even though the handoff is ready and has no error.
  EXPECT_EQ(s.results_domain.reason,
            "Results rows are visible, but legacy-complete metrics still require enrichment.");
  EXPECT_EQ(s.scl_provenance, "proxy_scl");
  EXPECT_EQ(s.selected_ecg_lead, "ECG");
  EXPECT_FALSE(s.java_fallback_active);
  EXPECT_EQ(s.legacy_enrichment_status, "legacy_enrichment_required");

  // V2ecg without its filtered file: the error names nothing and ends in the blank.
  std::erase(in.owned_files, "FILTV2ecg.bin");
  const auto core = build_managed_cache_state(in, clock.fn());
  EXPECT_FALSE(core.completion.ui_ready);
  EXPECT_EQ(core.handoff_error, "managed parity artifacts incomplete: ");
  // Zero rows count as a placeholder although results_available is still true, and that now gives
  // the message a name to end in.
  in.managed->results_row_count = 0;
  EXPECT_EQ(build_managed_cache_state(in, clock.fn()).handoff_error,
            "managed parity artifacts incomplete: results_placeholder");
}

TEST(CacheStateBuilderTest, EmptyChannelListAndMode) {
  Clock clock;
  auto in = plain_inputs();
  // A bundle without channels is not a failed one: the core and pressure flags still come out
  // true, while average_motility needs files that are not owned here.
  in.channel_names.clear();
  const auto s = build_managed_cache_state(in, clock.fn());
  EXPECT_TRUE(s.completion.core_materialized);
  EXPECT_TRUE(s.completion.filtered_pressure);
  EXPECT_FALSE(s.completion.average_motility);
  EXPECT_EQ(scl_provenance_json(SclProvenance::true_scl), "true_scl");
  EXPECT_EQ(scl_provenance_json(SclProvenance::missing), "missing");
  const std::string json = cache_state_to_json(s);
  EXPECT_NE(json.find("\"processing_mode\":\"open_ready\""), std::string::npos);
  // The round trip compares the whole state, so a member lost or altered on writing or reading
  // fails here. The assertion before the comparison guards the dereference.
  const auto back = fk::HybridPelxonCacheState::deserialize(json);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

}  // namespace
}  // namespace tzor::api::bundle
