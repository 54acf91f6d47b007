/*
 * Describes the cache state and its nested records to the JSON layer, and derives the flags and
 * status words that go into them. The central step is compute_completion, which turns lists of
 * channel names and owned files into readiness flags without looking at the disk. The remaining
 * helpers build file names, error texts and status words, or load a stored state back through the
 * same field table that writes it. Apart from the field tables, which are built once and then
 * shared, no state is kept between calls.
 */
#include "tzor/format_kvd/cache_state.hpp"

#include <algorithm>
#include <cstdio>

#include "tzor/base/unicode.hpp"

namespace tzor::format_kvd {

using json::field;

// The table is a function-local static, built on the first call, and C++ guarantees that
// concurrent first calls build it once. The quoted keys are the stored format: a member can be
// renamed freely, but a changed key no longer matches documents already written.
const json::Doc<HybridManagedDomainState>& HybridManagedDomainState::json_doc() {
  using T = HybridManagedDomainState;
  static const json::Doc<T> d(
      "HybridManagedDomainState",
      {
          field<&T::authority>("authority").left_off(),
          field<&T::ready>("ready").defaulted(),
          field<&T::background_enrichment_required>("background_enrichment_required").defaulted(),
          field<&T::background_state>("background_state").left_off(),
          field<&T::reason>("reason").left_off(),
          field<&T::last_transition_unix_s>("last_transition_unix_s").left_off(),
      });
  return d;
}

// Copies the borrowed views into strings, so the record can outlive the caller's text. An absent
// view leaves its member as the default constructor set it, while a present but empty one is still
// assigned.
HybridManagedDomainState owned_text_record(std::optional<std::string_view> authority, bool ready,
                                           bool background_enrichment_required,
                                           std::optional<std::string_view> background_state,
                                           std::optional<std::string_view> reason,
                                           std::uint64_t last_transition_unix_s) {
  HybridManagedDomainState s;
  if (authority) s.authority = std::string(*authority);
  s.ready = ready;
  s.background_enrichment_required = background_enrichment_required;
  if (background_state) s.background_state = std::string(*background_state);
  if (reason) s.reason = std::string(*reason);
  s.last_transition_unix_s = last_transition_unix_s;
  return s;
}

// The enrichment flag wins over ready: true with true gives "not_scheduled". "failed" therefore
// means neither ready nor in need of enrichment.
std::string_view domain_background_state(bool ready, bool background_enrichment_required) {
  if (background_enrichment_required) return "not_scheduled";
  return ready ? "ready" : "failed";
}

// A flag added to the struct needs a row here as well, or its value is lost when the state is
// written and read back.
const json::Doc<HybridPelxonCacheCompletion>& HybridPelxonCacheCompletion::json_doc() {
  using T = HybridPelxonCacheCompletion;
  static const json::Doc<T> d(
      "HybridPelxonCacheCompletion",
      {
          field<&T::ui_ready>("ui_ready").defaulted(),
          field<&T::background_complete>("background_complete").defaulted(),
          field<&T::core_materialized>("core_materialized").defaulted(),
          field<&T::core_tabs_ready>("core_tabs_ready").defaulted(),
          field<&T::optional_analyses_complete>("optional_analyses_complete").defaulted(),
          field<&T::beats_ready>("beats_ready").defaulted(),
          field<&T::respiration_ready>("respiration_ready").defaulted(),
          field<&T::eda_ready>("eda_ready").defaulted(),
          field<&T::label_state_ready>("label_state_ready").defaulted(),
          field<&T::results_ready>("results_ready").defaulted(),
          field<&T::core_ecg>("core_ecg").defaulted(),
          field<&T::core_icg_respiration>("core_icg_respiration").defaulted(),
          field<&T::core_scl_pressure>("core_scl_pressure").defaulted(),
          field<&T::filtered_ecg>("filtered_ecg").defaulted(),
          field<&T::filtered_v2>("filtered_v2").defaulted(),
          field<&T::filtered_v3>("filtered_v3").defaulted(),
          field<&T::filtered_scl>("filtered_scl").defaulted(),
          field<&T::filtered_pressure>("filtered_pressure").defaulted(),
          field<&T::filtered_motion>("filtered_motion").defaulted(),
          field<&T::dz>("dz").defaulted(),
          field<&T::dzdt>("dzdt").defaulted(),
          field<&T::filtered_dzdt>("filtered_dzdt").defaulted(),
          field<&T::average_motility>("average_motility").defaulted(),
          field<&T::motion_analysis>("motion_analysis").defaulted(),
          field<&T::load_changeables>("load_changeables").defaulted(),
      });
  return d;
}

// Works from the bottom up: flags for single files, then the groups made of them, then the
// readiness flags that join the groups, so the assignments must stay in this order. With both
// lists empty and no managed data, the three core groups come out true because no channel asks for
// a file, yet ui_ready is false since beats.json is not owned.
HybridPelxonCacheCompletion compute_completion(const CompletionInputs& in) {
  const auto listed = [&](std::string_view ch) {
    return std::ranges::find(in.generated_pelxon_channels, ch) !=
           in.generated_pelxon_channels.end();
  };
  // The match is exact, suffix included: owning FILTSCL.bin does not satisfy a check for
  // FILTSCL.dbin.
  const auto owned = [&](std::string_view f) {
    return std::ranges::find(in.tzor_owned_artifacts, f) != in.tzor_owned_artifacts.end();
  };
  // Reads as "if the channel was generated, its file must be owned". With V2ecg not listed,
  // filtered_v2 is true without any file; once it is listed, FILTV2ecg.bin has to be among the
  // owned artifacts.
  const auto channel_file = [&](std::string_view ch, std::string_view f) {
    return !listed(ch) || owned(f);
  };
  HybridPelxonCacheCompletion c;
  c.filtered_ecg = channel_file("ECG", "FILTECG.bin");
  c.filtered_v2 = channel_file("V2ecg", "FILTV2ecg.bin");
  c.filtered_v3 = channel_file("V3ecg", "FILTV3ecg.bin");
  c.filtered_scl = channel_file("SCL", "FILTSCL.dbin");
  // Each half is judged on its own, so when only P_sc is listed, FILTP_sc.dbin alone is enough.
  c.filtered_pressure =
      channel_file("P_sc", "FILTP_sc.dbin") && channel_file("T_sc", "FILTT_sc.dbin");
  // This one channel needs three files, which channel_file cannot express. If any of them is not
  // owned, dz is false and takes core_icg_respiration and core_materialized down with it.
  c.dz = !listed("DZ") || (owned("DZ.bin") && owned("DZRESP.bin") && owned("FILTDZ.bin"));
  c.dzdt = channel_file("DZDT", "DZDT.bin");
  c.filtered_dzdt = channel_file("DZDT", "FILTDZDT.bin");
  // Unlike the channel flags, this one does not pass when channels are missing: all three files
  // must be owned, or background_complete stays false too.
  c.average_motility = owned("AVX.dbin") && owned("AVY.dbin") && owned("AVZ.dbin");
  // Nothing in the lists tells these three flags, so they are carried over from the earlier
  // completion, or keep their initial values when there is none. filtered_motion feeds no combined
  // flag below; the other two help decide background_complete.
  if (in.previous) {
    c.filtered_motion = in.previous->filtered_motion;
    c.motion_analysis = in.previous->motion_analysis;
    c.load_changeables = in.previous->load_changeables;
  }
  c.core_ecg = c.filtered_ecg && c.filtered_v2 && c.filtered_v3;
  c.core_icg_respiration = c.dz && c.dzdt && c.filtered_dzdt;
  c.core_scl_pressure = c.filtered_scl && c.filtered_pressure;
  c.core_materialized = c.core_ecg && c.core_icg_respiration && c.core_scl_pressure;
  const auto& m = in.managed;
  // beats.json is needed whatever was generated, the second and third files only when their
  // channel is listed. The test of m comes before its use, so missing managed data gives false
  // here and in the respiration and results flags. A beat count of 1 is still not ready.
  c.beats_ready = owned("beats.json") && (!listed("V2ecg") || owned("beats2.json")) &&
                  (!listed("V3ecg") || owned("beats3.json")) && m &&
                  m->primary_lead_beat_count >= 2;
  // Plausible results are not enough by themselves; managed respiration must also be the primary
  // source.
  c.respiration_ready = m && m->managed_respiration_primary && m->respiration_results_plausible;
  // These files are required even when no SCL channel was generated, and ui_ready depends on them.
  c.eda_ready = owned("artefacts.json") && owned("sclartefacts.json") && owned("SCLSet.json") &&
                owned("EventSCLSet.json");
  c.label_state_ready = owned("labels.json") && owned("labelconfig.json");
  // Owning the files is not sufficient: each of the three counts must be at least 1, so a run that
  // left the files but produced no rows is not ready.
  c.results_ready = owned("outputdata.txt") && owned("icgParts.json") && owned("ecgParts.json") &&
                    m && m->results_row_count >= 1 && m->icg_part_count >= 1 &&
                    m->ecg_part_count >= 1;
  // respiration_ready and results_ready are deliberately absent from this condition, so ui_ready
  // can be true while either is false.
  c.ui_ready = c.core_materialized && c.beats_ready && c.eda_ready && c.label_state_ready;
  c.core_tabs_ready = c.ui_ready;
  c.background_complete = c.average_motility && c.motion_analysis && c.load_changeables;
  c.optional_analyses_complete = c.background_complete;
  return c;
}

// The rows without a modifier are the schema, mode, session and cache identity fields and the two
// timestamps; the others are marked defaulted() or left_off(). A member with no row would not
// survive a round trip through the stored file.
const json::Doc<HybridPelxonCacheState>& HybridPelxonCacheState::json_doc() {
  using T = HybridPelxonCacheState;
  static const json::Doc<T> d(
      "HybridPelxonCacheState",
      {
          field<&T::schema_version>("schema_version"),
          field<&T::hybrid_mode>("hybrid_mode"),
          field<&T::session_id>("session_id"),
          field<&T::cache_identity>("cache_identity"),
          field<&T::cache_version>("cache_version"),
          field<&T::processing_mode>("processing_mode").defaulted(),
          field<&T::parity_status>("parity_status").left_off(),
          field<&T::tzor_owned_artifacts>("tzor_owned_artifacts").defaulted(),
          field<&T::generated_pelxon_channels>("generated_pelxon_channels").defaulted(),
          field<&T::generated_derived_channels>("generated_derived_channels").defaulted(),
          field<&T::handoff_status>("handoff_status").left_off(),
          field<&T::handoff_error>("handoff_error").left_off(),
          field<&T::validated_channel_count>("validated_channel_count").left_off(),
          field<&T::validated_tick_file_count>("validated_tick_file_count").left_off(),
          field<&T::results_plausible>("results_plausible").defaulted(),
          field<&T::results_oracle_validated>("results_oracle_validated").defaulted(),
          field<&T::results_display_ready>("results_display_ready").defaulted(),
          field<&T::results_legacy_complete>("results_legacy_complete").defaulted(),
          field<&T::results_research_valid>("results_research_valid").defaulted(),
          field<&T::beats_results_plausible>("beats_results_plausible").defaulted(),
          field<&T::respiration_results_plausible>("respiration_results_plausible").defaulted(),
          field<&T::scl_results_plausible>("scl_results_plausible").defaulted(),
          field<&T::scl_provenance>("scl_provenance").left_off(),
          field<&T::scl_research_valid>("scl_research_valid").defaulted(),
          field<&T::scl_validation_reason>("scl_validation_reason").left_off(),
          field<&T::selected_ecg_lead>("selected_ecg_lead").left_off(),
          field<&T::beat_detector_version>("beat_detector_version").left_off(),
          field<&T::managed_respiration_candidate_available>(
              "managed_respiration_candidate_available")
              .defaulted(),
          field<&T::managed_respiration_parity_approved>("managed_respiration_parity_approved")
              .defaulted(),
          field<&T::managed_respiration_primary>("managed_respiration_primary").defaulted(),
          field<&T::managed_respiration_metrics_ready>("managed_respiration_metrics_ready")
              .defaulted(),
          field<&T::managed_respiration_metric_trace_ready>(
              "managed_respiration_metric_trace_ready")
              .defaulted(),
          field<&T::managed_results_rows_ready>("managed_results_rows_ready").defaulted(),
          field<&T::java_fallback_active>("java_fallback_active").defaulted(),
          field<&T::managed_respiration_source>("managed_respiration_source").left_off(),
          field<&T::respiration_authority>("respiration_authority").left_off(),
          field<&T::legacy_parity_missing_domains>("legacy_parity_missing_domains").defaulted(),
          field<&T::managed_results_metric_coverage>("managed_results_metric_coverage").defaulted(),
          field<&T::managed_results_metric_gaps>("managed_results_metric_gaps").defaulted(),
          field<&T::legacy_enrichment_status>("legacy_enrichment_status").left_off(),
          field<&T::legacy_enrichment_timings_ms>("legacy_enrichment_timings_ms").defaulted(),
          field<&T::validation_warnings>("validation_warnings").defaulted(),
          field<&T::validation_errors>("validation_errors").defaulted(),
          field<&T::beats_domain>("beats_domain").defaulted(),
          field<&T::respiration_domain>("respiration_domain").defaulted(),
          field<&T::icg_domain>("icg_domain").defaulted(),
          field<&T::results_domain>("results_domain").defaulted(),
          field<&T::motion_domain>("motion_domain").defaulted(),
          field<&T::completion>("completion").defaulted(),
          field<&T::created_at_unix_s>("created_at_unix_s"),
          field<&T::updated_at_unix_s>("updated_at_unix_s"),
      });
  return d;
}

// Writes the same fields as serialize(), which differs only in asking for the pretty layout.
std::string HybridPelxonCacheState::serialize_compact() const {
  return json::write(*this);
}
std::string HybridPelxonCacheState::serialize() const {
  return json::write(*this, true);
}

std::expected<HybridPelxonCacheState, json::ReadError> HybridPelxonCacheState::deserialize(
    std::string_view text) {
  return json::read<HybridPelxonCacheState>(text);
}

// Folds a file that cannot be opened, a failed read and text that does not decode into one empty
// result. A caller that needs the reason has to read the text itself and call deserialize. The "e"
// in the open mode is a C library extension that keeps the descriptor from leaking into a program
// started by exec.
std::optional<HybridPelxonCacheState> read_cache_state(const std::filesystem::path& path) {
  // stdio rather than a stream: a stream throws when the path is a folder.
  std::FILE* f = std::fopen(path.c_str(), "rbe");
  if (!f) return std::nullopt;
  std::string text;
  char buf[8192];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  // fread returns 0 at the end of the file and on an error alike, so ferror tells them apart, and
  // it must be asked before fclose ends the stream. On Linux a folder opens for reading and fails
  // only at the first read, so it is caught here.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::nullopt;
  auto r = HybridPelxonCacheState::deserialize(text);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// An error text made only of whitespace counts as no error. Any other text blocks the handoff even
// when the status says "ready".
bool cache_state_handoff_ready(const HybridPelxonCacheState& s) {
  return s.handoff_status == "ready" && (!s.handoff_error || base::trim(*s.handoff_error).empty());
}

// Keeps order and duplicates, so result i belongs to channel i. "ECG" gives "ECG.bin", "FILTSCL"
// gives "FILTSCL.dbin" and "AVX.dbin" passes unchanged. Names should come without a .bin ending,
// since one would be added again. The spellings must agree with the file names compute_completion
// looks for.
std::vector<std::string> channel_bin_file_names(const std::vector<std::string>& channels) {
  std::vector<std::string> out;
  out.reserve(channels.size());
  for (const auto& c : channels) {
    if (c.ends_with(".dbin"))
      out.push_back(c);
    else if (c == "FILTP_sc" || c == "FILTT_sc" || c == "FILTSCL")
      out.push_back(c + ".dbin");
    else
      out.push_back(c + ".bin");
  }
  return out;
}

// The state file's own name is added first, so the list holds it even for empty input, and just
// once if it was already there. Sorting has to come before std::unique, which drops only
// neighbouring equals.
std::vector<std::string> normalize_owned_artifacts(std::vector<std::string> names) {
  names.emplace_back(kCacheStateFileName);
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// The parts "a" and "b" give "managed parity artifacts incomplete: a, b". An empty list still
// gives the prefix, so the caller must test for missing parts first: stored as handoff_error, even
// that text makes cache_state_handoff_ready return false.
std::string handoff_error_text(const std::vector<std::string>& missing_parts) {
  std::string out = "managed parity artifacts incomplete: ";
  for (std::size_t i = 0; i < missing_parts.size(); ++i) {
    if (i) out += ", ";
    out += missing_parts[i];
  }
  return out;
}

// The first match decides. Complete legacy results win whatever the handoff says, and
// "core_shell_ready" is left for a session with neither a ready handoff nor displayable results.
std::string_view legacy_enrichment_status(bool results_legacy_complete,
                                          std::string_view handoff_status,
                                          bool results_display_ready) {
  if (results_legacy_complete) return "legacy_parity_complete";
  if (handoff_status == "ready" || results_display_ready) return "legacy_enrichment_required";
  return "core_shell_ready";
}

}  // namespace tzor::format_kvd
