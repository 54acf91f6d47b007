// Stored score buckets to per-stage means and spreads, and the report's error type.
#include <algorithm>
#include <cmath>
#include <utility>

#include "phase_report/text.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/base/log.hpp"
#include "tzor/ops_runtime/phase_report.hpp"
#include "tzor/ops_runtime/types.hpp"

namespace tzor::ops_runtime::phase_report {

namespace log = base::log;

// Turns stored score sums into a report of per-stage means and spreads, and gives phase report
// failures their kind and wording. compute_phase_report loads the buckets, passes each one through
// summarize_bucket, sorts the results by stage rank and then stamps the time. A failed load
// becomes a Store error, which is logged here before it goes back to the caller.
PhaseReportError PhaseReportError::invalid_filename(std::string text) {
  return {PhaseReportErrorKind::InvalidFilename, std::move(text)};
}
PhaseReportError PhaseReportError::store(const ops_store::StoreError& error) {
  return {PhaseReportErrorKind::Store, error.message};
}
PhaseReportError PhaseReportError::pdf(std::string message) {
  return {PhaseReportErrorKind::Pdf, std::move(message)};
}

std::string_view PhaseReportError::log_name() const noexcept {
  switch (kind) {
    case PhaseReportErrorKind::InvalidFilename:
      return "invalid_filename";
    case PhaseReportErrorKind::Store:
      return "store";
    // Pdf leaves the switch and shares the final return, so a value outside the enumerators still
    // gets a name instead of running off the end.
    case PhaseReportErrorKind::Pdf:
      break;
  }
  return "pdf";
}

std::string PhaseReportError::display_text() const {
  switch (kind) {
    case PhaseReportErrorKind::InvalidFilename:
      return "PDF filename failed validation [A-Za-z0-9_-]{1,64}: " + payload;
    case PhaseReportErrorKind::Store:
      return "phase report DB error: " + payload;
    case PhaseReportErrorKind::Pdf:
      break;
  }
  return "phase report PDF render error: " + payload;
}

namespace {

// A NaN variance (from non-finite sums) counts as 0, like a negative one from rounding.
double spread(double sum_sq, double n, double mean) {
  // Mean of the squares minus the square of the mean. For 60 and 70, sum_sq is 8500 and the mean
  // 65, so 4250 - 4225 = 25 and the spread is 5.
  const double variance = sum_sq / n - mean * mean;
  return variance > 0.0 ? std::sqrt(variance) : 0.0;
}

}  // namespace

PhaseStageSummary summarize_bucket(ops_store::PhaseScoreBucket b) {
  PhaseStageSummary s;
  s.stage = std::move(b.stage);
  s.count = b.count;
  // A count of 0 or 1 divides by 1, so an empty bucket with zero sums gives means of 0 rather than
  // NaN from 0/0.
  const double n = b.count >= 2 ? static_cast<double>(b.count) : 1.0;
  s.mean_hr = b.sum_hr / n;
  s.mean_rr = b.sum_rr / n;
  s.mean_motion = b.sum_motion / n;
  // Below two snapshots there is no variability to measure, so the spreads keep their initial
  // values.
  if (b.count >= 2) {
    s.spread_hr = spread(b.sum_sq_hr, n, s.mean_hr);
    s.spread_rr = spread(b.sum_sq_rr, n, s.mean_rr);
    s.spread_motion = spread(b.sum_sq_motion, n, s.mean_motion);
  }
  return s;
}

void sort_stage_summaries(std::vector<PhaseStageSummary>& stages) {
  // Stability matters: stages of equal rank stay in the order the store returned them.
  std::stable_sort(stages.begin(), stages.end(),
                   [](const PhaseStageSummary& a, const PhaseStageSummary& b) {
                     return stage_rank(a.stage) < stage_rank(b.stage);
                   });
}

std::expected<PhaseReport, PhaseReportError> compute_phase_report(const ops_store::Connection& conn,
                                                                  std::int64_t session_id,
                                                                  std::int64_t device_id) {
  auto rows = ops_store::load_phase_score_buckets(conn, session_id, device_id);
  if (!rows) {
    auto error = PhaseReportError::store(rows.error());
    log_phase_report_failure(error);
    return std::unexpected(std::move(error));
  }
  PhaseReport report;
  report.session_id = session_id;
  report.device_id = device_id;
  report.stages.reserve(rows->size());
  for (auto& row : *rows) report.stages.push_back(summarize_bucket(std::move(row)));
  sort_stage_summaries(report.stages);
  report.generated_at_ms = base::now_ms();
  log::info("phase_report.compute", "phase_report.compute",
            {{"session_id", session_id},
             {"device_id", device_id},
             {"stage_count", static_cast<std::uint64_t>(report.stages.size())}});
  return report;
}

void log_phase_report_failure(const PhaseReportError& error) {
  const std::string text = error.display_text();
  std::string detail(error.log_name());
  detail += ": ";
  // The 64-byte limit covers the display text alone; the kind name and ": " come on top of it.
  detail += cut_utf8_bytes(text, 64);
  log::error("phase_report.error", "phase_report failure", {{"detail", std::move(detail)}});
}

}  // namespace tzor::ops_runtime::phase_report
