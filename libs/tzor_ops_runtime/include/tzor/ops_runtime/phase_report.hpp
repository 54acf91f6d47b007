#pragma once
// The participant phase report: per-stage means and spreads from the stored score buckets,
// drawn as a two-page A4 PDF in memory, and the export job the desktop command runs.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/ops_store/buckets.hpp"
#include "tzor/ops_store/error.hpp"
#include "tzor/ops_store/sqlite.hpp"

namespace tzor::ops_runtime::phase_report {

struct PhaseStageSummary {
  std::string stage;
  std::int64_t count = 0;
  double mean_hr = 0.0;
  double mean_rr = 0.0;
  double mean_motion = 0.0;
  double spread_hr = 0.0;
  double spread_rr = 0.0;
  double spread_motion = 0.0;
  friend bool operator==(const PhaseStageSummary&, const PhaseStageSummary&) = default;
};

struct PhaseReport {
  std::int64_t session_id = 0;
  std::int64_t device_id = 0;
  std::vector<PhaseStageSummary> stages;  // in stage order
  std::int64_t generated_at_ms = 0;       // Unix milliseconds, UTC
};

enum class PhaseReportErrorKind { InvalidFilename, Store, Pdf };

struct PhaseReportError {
  PhaseReportErrorKind kind = PhaseReportErrorKind::Pdf;
  // The rejected text, the store's error text or the render message.
  std::string payload;

  static PhaseReportError invalid_filename(std::string text);
  static PhaseReportError store(const ops_store::StoreError& error);
  static PhaseReportError pdf(std::string message);

  // "invalid_filename", "store" or "pdf".
  std::string_view log_name() const noexcept;
  std::string display_text() const;
  friend bool operator==(const PhaseReportError&, const PhaseReportError&) = default;
};

// The per-stage means and population spreads of one bucket row.
PhaseStageSummary summarize_bucket(ops_store::PhaseScoreBucket bucket);

// Orders summaries by stage_rank, keeping the given order among equal ranks.
void sort_stage_summaries(std::vector<PhaseStageSummary>& stages);

// Reads the pair's buckets through the caller's connection and stamps the report with the
// installed clock. A failed query is logged once and returned as a store error.
std::expected<PhaseReport, PhaseReportError> compute_phase_report(const ops_store::Connection& conn,
                                                                  std::int64_t session_id,
                                                                  std::int64_t device_id);

// One error line "phase_report failure" with `detail` = log name + ": " + the display text cut
// to 64 bytes on a character boundary.
void log_phase_report_failure(const PhaseReportError& error);

// The PDF bytes of the report (one page without stages, two with), or a logged pdf error.
std::expected<std::vector<std::uint8_t>, PhaseReportError> render_phase_report_pdf(
    const PhaseReport& report);

// The text unchanged when it is 1 to 64 bytes of [A-Za-z0-9_-]; logs nothing.
std::expected<std::string, PhaseReportError> validate_pdf_filename(std::string_view text);

// The display text cut to 64 characters, for the UI; also writes the command's error line.
std::string log_phase_report_error(PhaseReportError error);

// Checks both identifiers, opens the store, computes and renders. Every failure comes back as
// the text the UI shows; nothing is written to disk.
std::expected<std::vector<std::uint8_t>, std::string> export_participant_pdf_blocking(
    const std::string& store_path, std::string_view session_id, std::string_view device_id);

}  // namespace tzor::ops_runtime::phase_report
