/*
 * Builds, stores and reads back the record that sets native respiration and beat results beside
 * their Java counterparts. A report starts with its native side filled from computed inputs, may
 * then be promoted to approved, and is written as JSON. Writing and reading share
 * kParityReportFileName, so an approval stored by one run can be found by a later one. The JSON
 * shape comes from the two json_doc tables.
 */
#include "tzor/api/managed/parity_report.hpp"

#include <algorithm>

#include "tzor/api/pipeline/text_file.hpp"

namespace tzor::api::managed {

namespace fs = std::filesystem;
using json::field;

// The table is a function-local static, so it is built once, on the first call, and the returned
// reference stays valid after the function ends. Member and key are tied by hand: renaming a
// member leaves the stored key as it is unless the string is edited too.
const json::Doc<ManagedRespirationParityThresholds>&
ManagedRespirationParityThresholds::json_doc() {
  using T = ManagedRespirationParityThresholds;
  static const json::Doc<T> d(
      "ManagedRespirationParityThresholds",
      {field<&T::max_cycle_delta_abs>("max_cycle_delta_abs"),
       field<&T::max_cycle_delta_ratio>("max_cycle_delta_ratio"),
       field<&T::max_mean_boundary_delta_us>("max_mean_boundary_delta_us"),
       field<&T::max_boundary_delta_us>("max_boundary_delta_us"),
       field<&T::max_rr_delta_bpm>("max_rr_delta_bpm"),
       field<&T::max_rsa_delta_ms>("max_rsa_delta_ms"),
       field<&T::max_tidal_volume_delta_mohm>("max_tidal_volume_delta_mohm")});
  return d;
}

// Built like the thresholds table, whose type is nested here under "thresholds". A new struct
// member takes part in reading and writing only once it is listed here.
const json::Doc<ManagedRespirationParityReport>& ManagedRespirationParityReport::json_doc() {
  using T = ManagedRespirationParityReport;
  static const json::Doc<T> d(
      "ManagedRespirationParityReport",
      {field<&T::source>("source"),
       field<&T::native_candidate_available>("native_candidate_available"),
       field<&T::native_parity_approved>("native_parity_approved"),
       field<&T::java_fallback_active>("java_fallback_active"),
       field<&T::ownership_source>("ownership_source"),
       field<&T::thresholds>("thresholds"),
       field<&T::native_cycle_count>("native_cycle_count"),
       field<&T::java_cycle_count>("java_cycle_count"),
       field<&T::cycle_count_delta>("cycle_count_delta"),
       field<&T::mean_insp_start_delta_us>("mean_insp_start_delta_us"),
       field<&T::mean_exp_start_delta_us>("mean_exp_start_delta_us"),
       field<&T::mean_exp_end_delta_us>("mean_exp_end_delta_us"),
       field<&T::max_insp_start_delta_us>("max_insp_start_delta_us"),
       field<&T::max_exp_start_delta_us>("max_exp_start_delta_us"),
       field<&T::max_exp_end_delta_us>("max_exp_end_delta_us"),
       field<&T::clipping_mismatch_count>("clipping_mismatch_count"),
       field<&T::irregular_rr_mismatch_count>("irregular_rr_mismatch_count"),
       field<&T::native_rr_bpm>("native_rr_bpm"),
       field<&T::java_rr_bpm>("java_rr_bpm"),
       field<&T::native_rsa0_msec>("native_rsa0_msec"),
       field<&T::java_rsa0_msec>("java_rsa0_msec"),
       field<&T::native_rsa_msec>("native_rsa_msec"),
       field<&T::java_rsa_msec>("java_rsa_msec"),
       field<&T::native_rsa_added_msec>("native_rsa_added_msec"),
       field<&T::java_rsa_added_msec>("java_rsa_added_msec"),
       field<&T::native_tidal_volume_mohm>("native_tidal_volume_mohm"),
       field<&T::java_tidal_volume_mohm>("java_tidal_volume_mohm"),
       field<&T::native_selected_ecg_lead>("native_selected_ecg_lead"),
       field<&T::native_selected_ecg_diagnostics>("native_selected_ecg_diagnostics"),
       field<&T::native_ecg_lead_diagnostics>("native_ecg_lead_diagnostics"),
       field<&T::native_first_beats>("native_first_beats"),
       field<&T::java_first_beats>("java_first_beats"),
       field<&T::native_detector_transition_summary>("native_detector_transition_summary"),
       field<&T::java_detector_transition_summary>("java_detector_transition_summary"),
       field<&T::native_first_cycles>("native_first_cycles"),
       field<&T::java_first_cycles>("java_first_cycles"),
       field<&T::validation_notes>("validation_notes")});
  return d;
}

// Fills native fields only. The Java values, deltas, mismatch counts, thresholds and approval
// fields keep the defaults of the struct, so approval is a separate step made by
// promote_parity_report.
ManagedRespirationParityReport build_parity_report(const ParityReportInputs& in) {
  ManagedRespirationParityReport r;
  r.native_cycle_count = in.cycles.size();
  r.native_candidate_available = r.native_cycle_count > 0;
  r.native_rr_bpm = in.metrics.average_respiration_rate_bpm;
  r.native_rsa_msec = in.metrics.average_rsa_msec;
  r.native_rsa0_msec = in.metrics.average_rsa0_msec;
  r.native_rsa_added_msec = in.metrics.average_rsa_added_msec;
  r.native_tidal_volume_mohm = in.metrics.average_tidal_volume_mohm;
  r.native_selected_ecg_lead = in.selected_lead;
  r.native_selected_ecg_diagnostics = in.selected_diagnostics;
  for (const auto& c : in.candidates) r.native_ecg_lead_diagnostics.push_back(c.diagnostics);
  // The cap at the list size keeps the end iterator below in range: 120 beats store the first 50,
  // 12 beats store all 12.
  const std::size_t beats = std::min<std::size_t>(50, in.primary_beats.size());
  r.native_first_beats.assign(in.primary_beats.begin(), in.primary_beats.begin() + beats);
  r.native_detector_transition_summary = in.transition_summary;
  r.native_first_cycles = support::first_cycle_samples(in.cycles);
  return r;
}

// The approval and fallback flags have to change together, because read_previous_parity_approval
// accepts a report only when the first is set and the second is clear. No cycle count or delta is
// checked here, so the caller decides when promotion is due.
void promote_parity_report(ManagedRespirationParityReport& report) {
  report.native_parity_approved = true;
  report.java_fallback_active = false;
  report.ownership_source = "oracle_clean_native_candidate";
}

std::expected<ManagedRespirationParityReport, json::ReadError> parse_respiration_parity_report(
    std::string_view bytes) {
  return json::read<ManagedRespirationParityReport>(bytes);
}

// Every failure counts as not approved: no text from the file, text that does not parse, approval
// unset, or Java fallback still active. The parse result is tested before it is dereferenced, so
// the order of the conditions matters.
bool read_previous_parity_approval(const fs::path& live_folder) {
  const auto text = pipeline::read_utf8_file(live_folder / kParityReportFileName);
  if (!text) return false;
  const auto report = parse_respiration_parity_report(*text);
  return report && report->native_parity_approved && !report->java_fallback_active;
}

std::expected<void, WorkerError> write_respiration_parity_report_json(
    const fs::path& folder, const ManagedRespirationParityReport& report,
    std::vector<std::string>& written) {
  return support::write_named_document(folder, kParityReportFileName, json::write(report), written);
}

}  // namespace tzor::api::managed
