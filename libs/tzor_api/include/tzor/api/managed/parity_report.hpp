/*
 * Holds the record that decides whether a session's native respiration figures or the fallback
 * count as the owner, and the functions that build, approve, store and reload it. A run gathers
 * its own results into the inputs, build_parity_report turns them into a candidate report still on
 * fallback, and promote_parity_report switches the ownership members. The written JSON outlives
 * the run: read_previous_parity_approval reduces the report in the live folder to one bool, which
 * the analyses driver takes as previous_parity_approval.
 */
#pragma once
// "managed_respiration_parity_report.json": who owns a session's respiration results, carried
// from one managed export to the next through the published bundle.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/api/ecg/lead_workers.hpp"
#include "tzor/api/managed/support/respiration_documents.hpp"
#include "tzor/api/worker_error.hpp"
#include "tzor/json/typed.hpp"

namespace tzor::api::managed {

inline constexpr std::string_view kParityReportFileName = "managed_respiration_parity_report.json";

struct ManagedRespirationParityThresholds {
  // Cycle counts have an absolute and a relative limit, which meet at 40 cycles: 5 % of 40 is 2.
  // Below that the ratio is the tighter one, above it the absolute count is.
  std::int32_t max_cycle_delta_abs = 2;
  double max_cycle_delta_ratio = 0.05;
  // Boundary limits are in microseconds, so 150000.0 is 150 ms on average and 500000.0 is half a
  // second for a single boundary; the RSA limit below is in milliseconds.
  double max_mean_boundary_delta_us = 150000.0;
  double max_boundary_delta_us = 500000.0;
  double max_rr_delta_bpm = 0.5;
  double max_rsa_delta_ms = 15.0;
  double max_tidal_volume_delta_mohm = 0.15;
  static const json::Doc<ManagedRespirationParityThresholds>& json_doc();
  friend bool operator==(const ManagedRespirationParityThresholds&,
                         const ManagedRespirationParityThresholds&) = default;
};

inline constexpr std::string_view kParityNoteDualRun =
    "Native respiration is emitted as a dual-run candidate only; Java remains the live authority "
    "until parity comparison completes.";
inline constexpr std::string_view kParityNoteOracle =
    "This report records Native-side candidate metrics and acceptance thresholds. Oracle "
    "comparison is still required for promotion.";

struct ManagedRespirationParityReport {
  std::string source = "native_primary_candidate";
  bool native_candidate_available = false;
  bool native_parity_approved = false;
  // The defaults describe the unapproved state, and three members have to agree: approved false,
  // fallback true, ownership "java_fallback". Approval is read back only when the first is true
  // and this one false, so changing one alone leaves the report unapproved.
  bool java_fallback_active = true;
  std::string ownership_source = "java_fallback";
  ManagedRespirationParityThresholds thresholds;
  std::uint64_t native_cycle_count = 0;
  std::optional<std::uint64_t> java_cycle_count;
  // Signed, unlike the two counts: 98 less 100 is -2 here but would wrap in their unsigned type,
  // so convert before subtracting.
  std::optional<std::int32_t> cycle_count_delta;
  std::optional<double> mean_insp_start_delta_us, mean_exp_start_delta_us, mean_exp_end_delta_us,
      max_insp_start_delta_us, max_exp_start_delta_us, max_exp_end_delta_us;
  std::optional<std::uint64_t> clipping_mismatch_count, irregular_rr_mismatch_count;
  std::optional<double> native_rr_bpm, java_rr_bpm, native_rsa0_msec, java_rsa0_msec,
      native_rsa_msec, java_rsa_msec, native_rsa_added_msec, java_rsa_added_msec,
      native_tidal_volume_mohm, java_tidal_volume_mohm;
  std::optional<std::string> native_selected_ecg_lead;
  std::optional<ecg::ManagedBeatLeadDiagnostics> native_selected_ecg_diagnostics;
  std::vector<ecg::ManagedBeatLeadDiagnostics> native_ecg_lead_diagnostics;
  // An extract, not the whole series: a run of 120 beats leaves 50 here, so the list's size is no
  // beat count.
  std::vector<ecg::ManagedEcgBeat> native_first_beats;
  // A plain list has no absent state, so empty can also mean that no comparison was made; the
  // optional members tell the two apart.
  std::vector<ecg::ManagedEcgBeat> java_first_beats;
  support::ManagedRespirationTransitionSummary native_detector_transition_summary;
  std::optional<support::ManagedRespirationTransitionSummary> java_detector_transition_summary;
  std::vector<support::ManagedRespirationDebugCycleSample> native_first_cycles;
  std::vector<support::ManagedRespirationDebugCycleSample> java_first_cycles;
  std::vector<std::string> validation_notes{std::string(kParityNoteDualRun),
                                            std::string(kParityNoteOracle)};
  static const json::Doc<ManagedRespirationParityReport>& json_doc();
  // Doubles compare exactly, without the thresholds, and a NaN in any of them makes a report
  // unequal to itself.
  friend bool operator==(const ManagedRespirationParityReport&,
                         const ManagedRespirationParityReport&) = default;
};

// What one run knows of its own respiration and leads; the report is built from it alone.
struct ParityReportInputs {
  // Spans and references are borrowed, so what they point at must outlive the build call; the
  // selected lead and its diagnostics are held by value.
  std::span<const support::ManagedRespirationCycle> cycles;
  const support::ManagedRespirationMetrics& metrics;
  const support::ManagedRespirationTransitionSummary& transition_summary;
  std::optional<std::string> selected_lead;
  std::optional<ecg::ManagedBeatLeadDiagnostics> selected_diagnostics;
  std::span<const ecg::EcgLeadCandidate> candidates;
  std::span<const ecg::ManagedEcgBeat> primary_beats;
};

// The candidate report: fallback ownership, the native extracts (first 50 beats and cycles),
// every legacy-side and comparison member empty.
ManagedRespirationParityReport build_parity_report(const ParityReportInputs& in);

// Approved, fallback off, ownership "oracle_clean_native_candidate"; nothing else changes.
void promote_parity_report(ManagedRespirationParityReport& report);

// Keeps the read error for the caller, whereas the approval check below answers false for an
// unreadable report, which leaves the fallback in charge.
std::expected<ManagedRespirationParityReport, json::ReadError> parse_respiration_parity_report(
    std::string_view bytes);

// True only for a readable report in the live folder that is approved and not on fallback.
bool read_previous_parity_approval(const std::filesystem::path& live_folder);

// Writes to whichever folder it is given; the approval check sees the report only once it is in
// the live folder.
std::expected<void, WorkerError> write_respiration_parity_report_json(
    const std::filesystem::path& folder, const ManagedRespirationParityReport& report,
    std::vector<std::string>& written);

}  // namespace tzor::api::managed
