/*
 * Builds the cache state record of a bundle from the files it owns, its channel names, an optional
 * managed outcome and an optional earlier state. Completion is computed first, then the list of
 * missing domains is corrected against the files present, and both feed the per-domain records,
 * the handoff status and the enrichment status. The rest is copied from the inputs. Time comes in
 * through a clock argument, and the functions keep no state between calls beyond constant JSON
 * tables. The JSON mappings for the validation record and its provenance enum live here too.
 */
#include "tzor/api/bundle/cache_state_builder.hpp"

#include <algorithm>
#include <chrono>

#include "tzor/base/unicode.hpp"

namespace tzor::api::bundle {

namespace fk = format_kvd;

// `missing` leaves the switch and shares the final return with any value outside the enum, so the
// result is never empty. The spellings must stay equal to those in `json_words`, because the cache
// state stores this text while the validation record goes through that table.
std::string_view scl_provenance_json(SclProvenance p) {
  switch (p) {
    case SclProvenance::true_scl:
      return "true_scl";
    case SclProvenance::proxy_scl:
      return "proxy_scl";
    case SclProvenance::missing:
      break;
  }
  return "missing";
}

// The unnamed parameter only selects the overload by type; its value is not used. The table is
// built on the first call and shared afterwards.
const json::Words<SclProvenance>& json_words(SclProvenance) {
  static const json::Words<SclProvenance> w{{"true_scl", SclProvenance::true_scl},
                                            {"proxy_scl", SclProvenance::proxy_scl},
                                            {"missing", SclProvenance::missing}};
  return w;
}

// The quoted keys are the stored format and are independent of the member names: renaming a member
// leaves the JSON alone, while changing a key changes what is read and written. A new member stays
// out of the JSON until it is listed here.
const json::Doc<ManagedResultsValidation>& ManagedResultsValidation::json_doc() {
  using T = ManagedResultsValidation;
  using json::field;
  static const json::Doc<T> d(
      "ManagedResultsValidation",
      {field<&T::results_plausible>("results_plausible"),
       field<&T::results_oracle_validated>("results_oracle_validated"),
       field<&T::results_display_ready>("results_display_ready"),
       field<&T::results_legacy_complete>("results_legacy_complete"),
       field<&T::results_research_valid>("results_research_valid"),
       field<&T::validation_warnings>("validation_warnings"),
       field<&T::validation_errors>("validation_errors"),
       field<&T::session_duration_seconds>("session_duration_seconds"),
       field<&T::beat_count>("beat_count"),
       field<&T::respiration_count>("respiration_count"),
       field<&T::average_ibi_ms>("average_ibi_ms"),
       field<&T::average_hr_bpm>("average_hr_bpm"),
       field<&T::average_respiration_rate_bpm>("average_respiration_rate_bpm"),
       field<&T::average_scl_us>("average_scl_us"),
       field<&T::start_utc_valid>("start_utc_valid"),
       field<&T::end_utc_valid>("end_utc_valid"),
       field<&T::beats_results_plausible>("beats_results_plausible"),
       field<&T::respiration_results_plausible>("respiration_results_plausible"),
       field<&T::scl_results_plausible>("scl_results_plausible"),
       field<&T::scl_provenance>("scl_provenance"),
       field<&T::scl_research_valid>("scl_research_valid"),
       field<&T::scl_validation_reason>("scl_validation_reason"),
       field<&T::selected_ecg_lead>("selected_ecg_lead"),
       field<&T::selected_ecg_score>("selected_ecg_score"),
       field<&T::available_ecg_leads>("available_ecg_leads"),
       field<&T::lead_diagnostics>("lead_diagnostics"),
       field<&T::beat_detector_version>("beat_detector_version"),
       field<&T::managed_respiration_candidate_available>(
           "managed_respiration_candidate_available"),
       field<&T::managed_respiration_parity_approved>("managed_respiration_parity_approved"),
       field<&T::managed_respiration_primary>("managed_respiration_primary"),
       field<&T::managed_respiration_metrics_ready>("managed_respiration_metrics_ready"),
       field<&T::managed_respiration_metric_trace_ready>("managed_respiration_metric_trace_ready"),
       field<&T::managed_results_rows_ready>("managed_results_rows_ready"),
       field<&T::java_fallback_active>("java_fallback_active"),
       field<&T::managed_respiration_source>("managed_respiration_source"),
       field<&T::respiration_authority>("respiration_authority"),
       field<&T::expected_label_row_count>("expected_label_row_count"),
       field<&T::emitted_label_row_count>("emitted_label_row_count"),
       field<&T::label_metrics_required>("label_metrics_required"),
       field<&T::legacy_parity_missing_domains>("legacy_parity_missing_domains"),
       field<&T::managed_results_metric_coverage>("managed_results_metric_coverage"),
       field<&T::managed_results_metric_gaps>("managed_results_metric_gaps")});
  return d;
}

std::uint64_t system_seconds_now() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned number; it
  // becomes 0 instead.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

namespace {

// Trimming serves only the test: " a " comes back with its blanks, while text that trims to
// nothing becomes an absent value.
std::optional<std::string> unless_blank(const std::string& text) {
  if (base::trim(text).empty()) return std::nullopt;
  return text;
}

bool holds(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// Makes the list agree with the evidence whatever it said before: a complete domain loses every
// occurrence of its word, an incomplete one has it added unless already there. Calling it twice
// with the same arguments changes nothing more.
void keep_or_drop(std::vector<std::string>& list, std::string_view word, bool complete) {
  if (complete)
    std::erase(list, word);
  else if (!holds(list, word))
    list.emplace_back(word);
}

}  // namespace

fk::HybridPelxonCacheState build_managed_cache_state(const CacheStateInputs& in,
                                                     const SecondsClock& now_s) {
  fk::HybridPelxonCacheState s;
  // Creation time survives from any earlier state, even one with another identity or version; the
  // completion below is carried over under a stricter test. The clock is read here only when there
  // is no earlier state.
  s.created_at_unix_s = in.previous ? in.previous->created_at_unix_s : now_s();

  // Identity and version must both match. The leading test of `in.previous` also protects the two
  // dereferences after it.
  const bool same_cache = in.previous && in.previous->cache_identity == in.cache_identity &&
                          in.previous->cache_version == in.cache_version;
  const auto& files = in.owned_files;
  auto has_file = [&](std::string_view f) { return holds(files, f); };

  std::optional<fk::ManagedCompletionOutcome> managed_completion;
  if (in.managed) {
    const ManagedArtifactsOutcome& m = *in.managed;
    // Availability flags are turned into the counts that `compute_completion` takes: available
    // beats become 2, available results become 1 row, and both part counts are 1 for any managed
    // outcome. These are not measured counts; the real row count is consulted only for the handoff
    // error below.
    managed_completion =
        fk::ManagedCompletionOutcome{.primary_lead_beat_count = m.primary_beats_available ? 2u : 0u,
                                     .managed_respiration_primary = m.respiration_available,
                                     .respiration_results_plausible = m.respiration_available,
                                     .results_row_count = m.results_available ? 1u : 0u,
                                     .icg_part_count = 1,
                                     .ecg_part_count = 1};
  }
  // Stays empty when the cache differs, so completion reached for another identity or version is
  // not passed on.
  std::optional<fk::HybridPelxonCacheCompletion> carried;
  if (same_cache) carried = in.previous->completion;
  const fk::HybridPelxonCacheCompletion c = fk::compute_completion(
      fk::CompletionInputs{in.channel_names, files, managed_completion, carried});
  s.completion = c;

  // Points into `in` and is null without a managed outcome. Each later read through it sits behind
  // `M`, `D`, `C` or a direct test, and those guards have to stay in front.
  const ManagedResultsValidation* r = in.managed ? &in.managed->results_validation : nullptr;
  std::vector<std::string> missing_domains;
  if (r) missing_domains = r->legacy_parity_missing_domains;
  // The files alone are not enough: the completion must also report average motility.
  const bool motion_support = c.average_motility && has_file("MADs.json") &&
                              has_file("MADxyz.json") && has_file("MotilityIntensity.dbin");
  const bool motion_labels = has_file("postureLabels.json") && has_file("speechlabels.json") &&
                             has_file("activitylabels.json") && has_file("stairslabels.json") &&
                             has_file("OnlyTime.json") && has_file("StepSet.json");
  // Runs without a managed outcome too. With no outcome and no motion files, the empty list
  // becomes "derived_motion_channels", "motion_labels", and the motion domain below is then
  // required.
  keep_or_drop(missing_domains, "derived_motion_channels", motion_support);
  keep_or_drop(missing_domains, "motion_labels", motion_labels);
  // `std::unique` removes only neighbouring repeats, so the sort has to come first; it also gives
  // the stored list a fixed order.
  std::sort(missing_domains.begin(), missing_domains.end());
  missing_domains.erase(std::unique(missing_domains.begin(), missing_domains.end()),
                        missing_domains.end());

  // One reading shared by all the domain records, so they carry the same transition time even if
  // the clock moves on meanwhile.
  const std::uint64_t transition = now_s();
  // The background state is derived from the same `ready` and `required` that go into the record,
  // so the three cannot disagree.
  auto domain = [&](std::optional<std::string_view> authority, bool ready, bool required,
                    std::optional<std::string_view> reason) {
    return fk::owned_text_record(authority, ready, required,
                                 fk::domain_background_state(ready, required), reason, transition);
  };
  namespace why = fk::domain_reason;
  // Without a managed outcome all three flags are false. `D` and `C` are read independently, so
  // neither may be assumed to imply the other.
  const bool M = r != nullptr;
  const bool D = M && r->results_display_ready;
  const bool C = M && r->results_legacy_complete;
  const bool parts = has_file("icgParts.json") && has_file("ecgParts.json") &&
                     has_file("icgRawParts.json") && has_file("ecgRawParts.json");

  // Beats are never marked as required, even when incomplete; the reason alone tells that they are
  // not ready. The explicit optional gives both arms of the conditional a common type.
  s.beats_domain =
      domain("native_worker", c.beats_ready, false,
             c.beats_ready ? std::nullopt : std::optional<std::string_view>(why::kBeatsIncomplete));
  {
    const bool required = holds(missing_domains, "respiration");
    std::optional<std::string_view> reason;
    // A listed "respiration" takes precedence over the candidate reason. A candidate that is not
    // primary gives a reason without making the domain required.
    if (required)
      reason = why::kRespirationJavaFallback;
    else if (M && r->managed_respiration_candidate_available && !r->managed_respiration_primary)
      reason = why::kRespirationCandidate;
    s.respiration_domain =
        domain(M ? std::optional<std::string_view>(r->respiration_authority) : std::nullopt,
               c.respiration_ready || (M && r->managed_respiration_primary), required, reason);
  }
  {
    // Required comes from the managed list, ready from the four part files, so both can be true:
    // with all files present and "icg_parts" listed, the record is ready, required, under
    // "java_enrichment" and with the enrichment reason.
    const bool required = holds(missing_domains, "icg_parts");
    std::optional<std::string_view> reason;
    if (required)
      reason = why::kIcgNeedsEnrichment;
    else if (!parts)
      reason = why::kIcgIncomplete;
    s.icg_domain =
        domain(required ? "java_enrichment" : "native_snapshot", parts, required, reason);
  }
  {
    std::optional<std::string_view> reason;
    if (D && !C)
      reason = why::kResultsSnapshot;
    else if (!c.results_ready)
      reason = why::kResultsNotMaterialized;
    // Display-ready results that are not legacy complete count as a snapshot: with `D` true, `C`
    // false and `c.results_ready` true, the record is "native_snapshot", ready and still required.
    // With neither flag, it is required only once the interface is ready.
    s.results_domain = domain(C ? "native_primary" : (D ? "native_snapshot" : "java_enrichment"),
                              c.results_ready && D, !C && (D || c.ui_ready), reason);
  }
  {
    const bool labels_missing = holds(missing_domains, "motion_labels");
    const bool derived_missing = holds(missing_domains, "derived_motion_channels");
    std::optional<std::string_view> reason;
    // Labels are named first when both are missing. Readiness follows the support files alone: if
    // only StepSet.json is absent, the domain is "native_support", ready, and required because of
    // the labels.
    if (labels_missing)
      reason = why::kMotionLabels;
    else if (derived_missing)
      reason = why::kMotionDerivedChannels;
    s.motion_domain = domain(
        motion_labels ? "native_primary" : (motion_support ? "native_support" : "java_enrichment"),
        motion_support, labels_missing || derived_missing, reason);
  }

  s.handoff_status = c.ui_ready ? "ready" : "incomplete";
  if (!c.ui_ready) {
    std::vector<std::string> missing;
    if (!c.beats_ready) missing.emplace_back("beats");
    if (!c.eda_ready) missing.emplace_back("eda");
    if (!c.label_state_ready) missing.emplace_back("label_state");
    // Uses the actual row count, and only when a managed outcome exists; without one, absent
    // results are not named in the error.
    if (M && in.managed->results_row_count == 0) missing.emplace_back("results_placeholder");
    s.handoff_error = fk::handoff_error_text(missing);
  }

  if (r) {
    s.results_plausible = r->results_plausible;
    s.results_oracle_validated = r->results_oracle_validated;
    s.results_display_ready = r->results_display_ready;
    s.results_legacy_complete = r->results_legacy_complete;
    s.results_research_valid = r->results_research_valid;
    s.beats_results_plausible = r->beats_results_plausible;
    s.respiration_results_plausible = r->respiration_results_plausible;
    s.scl_results_plausible = r->scl_results_plausible;
    s.scl_research_valid = r->scl_research_valid;
    s.managed_respiration_candidate_available = r->managed_respiration_candidate_available;
    s.managed_respiration_parity_approved = r->managed_respiration_parity_approved;
    s.managed_respiration_primary = r->managed_respiration_primary;
    s.managed_respiration_metrics_ready = r->managed_respiration_metrics_ready;
    s.managed_respiration_metric_trace_ready = r->managed_respiration_metric_trace_ready;
    s.managed_results_rows_ready = r->managed_results_rows_ready;
    s.java_fallback_active = r->java_fallback_active;
    // The state keeps the provenance as text, not as the enum.
    s.scl_provenance = std::string(scl_provenance_json(r->scl_provenance));
    // Blank text is stored as absent here and in the next two fields, so readers need not tell an
    // empty string from no value.
    s.scl_validation_reason = unless_blank(r->scl_validation_reason);
    s.managed_respiration_source = unless_blank(r->managed_respiration_source);
    s.respiration_authority = unless_blank(r->respiration_authority);
    s.beat_detector_version = r->beat_detector_version;
    s.selected_ecg_lead = r->selected_ecg_lead;
    s.managed_results_metric_coverage = r->managed_results_metric_coverage;
    s.managed_results_metric_gaps = r->managed_results_metric_gaps;
    s.validation_warnings = r->validation_warnings;
    s.validation_errors = r->validation_errors;
  } else {
    // With no managed outcome the fallback is reported as active, and the other validation fields
    // keep their defaults.
    s.java_fallback_active = true;
  }

  // Dereferences `handoff_status`, so it must come after the handoff block that sets it.
  s.legacy_enrichment_status = std::string(fk::legacy_enrichment_status(C, *s.handoff_status, D));
  s.legacy_enrichment_timings_ms.clear();
  s.schema_version = fk::kCacheSchemaVersion;
  s.hybrid_mode = std::string(fk::kHybridCacheMode);
  s.session_id = in.session_id;
  s.cache_identity = in.cache_identity;
  s.cache_version = in.cache_version;
  s.processing_mode = in.processing_mode;
  s.parity_status = in.parity_status;
  // Only the stored list is normalized; the file checks above compared the names exactly as they
  // were passed in.
  s.tzor_owned_artifacts = fk::normalize_owned_artifacts(in.owned_files);
  s.generated_pelxon_channels = in.channel_names;
  s.generated_derived_channels = in.derived_channel_names;
  s.validated_channel_count = in.counts.validated_channel_count;
  s.validated_tick_file_count = in.counts.validated_tick_file_count;
  // Moves the list away, so every domain check that searches it has to run before this line.
  s.legacy_parity_missing_domains = std::move(missing_domains);
  // A fresh reading taken last, so it can be later than the transition time in the domain records.
  s.updated_at_unix_s = now_s();
  return s;
}

std::string cache_state_to_json(const fk::HybridPelxonCacheState& state) {
  return state.serialize_compact();
}

}  // namespace tzor::api::bundle
