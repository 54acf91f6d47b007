/*
 * Supplies the same measurements in two forms: rows written to a store on disk, for tests that run
 * the whole export, and reports built directly from those rows, for tests that only render. Both
 * start from the same bucket lists, so their output can be compared, provided the clock reads
 * kNowMs.
 */
#pragma once
// Stores and reports the phase report tests share: no stages, the two-bucket session 12 /
// device 3, and seven stages (six known names stored scrambled, one unknown; one HR of 0; two
// stages sharing the top HR).

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tzor/ops_runtime/phase_report.hpp"
#include "tzor/ops_store/buckets.hpp"
#include "tzor/ops_store/store.hpp"

namespace phase_report_fixtures {

namespace fs = std::filesystem;
using tzor::ops_runtime::phase_report::PhaseReport;
using tzor::ops_store::PhaseScoreBucket;

// The clock of the two-bucket fixture: 2024-05-01 14:03:59.999 UTC.
inline constexpr std::int64_t kNowMs = 1'714'572'239'999;

// The process id keeps parallel test processes apart and the counter keeps folders within one
// process apart. The constructor first clears leftovers from an earlier process with the same id.
// The destructor uses the error_code overload, so a failed cleanup does not throw.
class TempFolder {
 public:
  explicit TempFolder(std::string_view tag = "phase_report") {
    static int n = 0;
    path_ = fs::temp_directory_path() /
            (std::string(tag) + "_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Takes sums over the samples, not means, followed by the sums of squares in the same order.
inline PhaseScoreBucket bucket(std::string stage, std::int64_t count, double hr, double rr,
                               double motion, double sq_hr, double sq_rr, double sq_motion,
                               std::int64_t session = 12, std::int64_t device = 3) {
  return {session, device, std::move(stage), count, hr, rr, motion, sq_hr, sq_rr, sq_motion};
}

// The active row fits three samples with heart rates 60, 70 and 80: the sum is 210 and the squares
// add up to 14900. With a count of one, each square is simply the value squared, as 62 gives 3844.
inline std::vector<PhaseScoreBucket> two_buckets() {
  return {bucket("active", 3, 210, 2400, 3, 14900, 1920000, 3.5),
          bucket("preparation", 1, 62, 900, 0.5, 3844, 810000, 0.25)};
}

// In the order they are stored; the report orders them preparation ... offboarding, then
// "zeta_extra".
inline std::vector<PhaseScoreBucket> seven_buckets() {
  // The only row with more than one sample; its mean heart rate is 75, below the shared top of 80.
  return {bucket("cooldown", 2, 150, 1700, 0.6, 11250, 1445200, 0.2, 40, 9),
          bucket("zeta_extra", 1, 70, 880, 0.1, 4900, 774400, 0.01, 40, 9),
          bucket("active", 1, 80, 750, 1.2, 6400, 562500, 1.44, 40, 9),
          bucket("preparation", 1, 0, 900, 0, 0, 810000, 0, 40, 9),
          bucket("offboarding", 1, 66, 910, 0.05, 4356, 828100, 0.0025, 40, 9),
          bucket("recovery", 1, 80, 780, 0.4, 6400, 608400, 0.16, 40, 9),
          bucket("anticipation", 1, 72, 830, 0.3, 5184, 688900, 0.09, 40, 9)};
}

// Throws instead of using a test assertion, so it also works outside a test body and stops the
// caller at the first row that fails. It can be called again on a filled store to add other
// sessions.
inline void fill_store(const std::string& path, const std::vector<PhaseScoreBucket>& rows) {
  auto conn = tzor::ops_store::open_store(path);
  if (!conn) throw std::runtime_error(conn.error().message);
  for (const auto& b : rows) {
    auto r = tzor::ops_store::upsert_phase_score_bucket(*conn, b.session_id, b.device_id, b.stage,
                                                        b.count, b.sum_hr, b.sum_rr, b.sum_motion,
                                                        b.sum_sq_hr, b.sum_sq_rr, b.sum_sq_motion);
    if (!r) throw std::runtime_error(r.error().message);
  }
}

// The report compute_phase_report gives for the rows, without a store.
inline PhaseReport report_of(std::int64_t session, std::int64_t device,
                             std::vector<PhaseScoreBucket> rows, std::int64_t now = kNowMs) {
  using namespace tzor::ops_runtime::phase_report;
  // The rows' own session and device are not compared with the arguments, so rows made with
  // bucket's defaults can serve any report.
  PhaseReport r{session, device, {}, now};
  for (auto& b : rows) r.stages.push_back(summarize_bucket(std::move(b)));
  sort_stage_summaries(r.stages);
  return r;
}

inline PhaseReport empty_report() {
  return report_of(5, 2, {});
}
inline PhaseReport two_bucket_report() {
  return report_of(12, 3, two_buckets());
}
inline PhaseReport seven_stage_report() {
  return report_of(40, 9, seven_buckets());
}

}  // namespace phase_report_fixtures
