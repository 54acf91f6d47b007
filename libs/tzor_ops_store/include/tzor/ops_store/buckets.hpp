#pragma once
// Running sums of physiological values per (session, device, stage).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tzor/ops_store/error.hpp"
#include "tzor/ops_store/sqlite.hpp"

namespace tzor::ops_store {

struct PhaseScoreBucket {
  std::int64_t session_id = 0;
  std::int64_t device_id = 0;
  std::string stage;
  std::int64_t count = 0;
  double sum_hr = 0.0;
  double sum_rr = 0.0;
  double sum_motion = 0.0;
  double sum_sq_hr = 0.0;
  double sum_sq_rr = 0.0;
  double sum_sq_motion = 0.0;
  friend bool operator==(const PhaseScoreBucket&, const PhaseScoreBucket&) = default;
};

// Adds the count and sums to the stored row of (session, device, stage).
std::expected<void, StoreError> upsert_phase_score_bucket(
    const Connection& conn, std::int64_t session_id, std::int64_t device_id, std::string_view stage,
    std::int64_t count, double sum_hr, double sum_rr, double sum_motion, double sum_sq_hr,
    double sum_sq_rr, double sum_sq_motion);
std::expected<std::vector<PhaseScoreBucket>, StoreError> load_phase_score_buckets(
    const Connection& conn, std::int64_t session_id, std::int64_t device_id);
// The latest stopped session (status 'stopped', ended_at set) with buckets for the device, and
// how many such sessions there are.
std::expected<std::optional<std::pair<std::int64_t, std::int64_t>>, StoreError>
find_latest_stopped_session_for_device(const Connection& conn, std::int64_t device_id);

}  // namespace tzor::ops_store
