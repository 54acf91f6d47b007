// list_past_participants: each device's participant with the per-stage averages of the
// device's last stopped session.
#include <algorithm>
#include <array>

#include <tzor/ops_store/buckets.hpp>
#include <tzor/ops_store/participants.hpp>
#include <tzor/ops_store/store.hpp>

#include "dispatch/args.hpp"
#include "study/study_commands.hpp"
#include "study/study_services.hpp"

namespace tzor::studio {
namespace {

// Fixes the order of the phases in the answer; a bucket whose stage is not listed here is left
// out.
constexpr std::array<std::string_view, 6> kStageOrder = {
    "preparation", "anticipation", "active", "recovery", "cooldown", "offboarding"};

std::optional<double> average(double sum, double divisor, bool present) {
  if (!present) return std::nullopt;
  return sum / divisor;
}

// A count below 1 divides by 1, so the sum passes through unchanged. With count 4, a sum_hr of 288
// gives 72. A sum of 0 gives null for avg_hr and avg_rr, but 0 for avg_motion, whose test includes
// zero.
PastPhaseSummary phase_summary(const ops_store::PhaseScoreBucket& b) {
  const double divisor = b.count >= 1 ? static_cast<double>(b.count) : 1.0;
  PastPhaseSummary s;
  s.stage = b.stage;
  s.count = b.count;
  // A NaN sum fails every comparison, so it gives null as the rule wants.
  s.avg_hr = average(b.sum_hr, divisor, b.sum_hr > 0);
  s.avg_rr = average(b.sum_rr, divisor, b.sum_rr > 0);
  s.avg_motion = average(b.sum_motion, divisor, b.sum_motion >= 0);
  return s;
}

}  // namespace

// Any store error ends the whole call, so a partial list is never returned. The limit must not be
// negative: the cast to size_t would turn -1 into a huge number and take every row.
std::expected<std::string, std::string> list_past_participants(const std::string& store_path,
                                                               std::int64_t limit) {
  auto conn = ops_store::open_store(store_path);
  if (!conn) return std::unexpected(conn.error().message);
  auto rows = ops_store::load_participants(*conn);
  if (!rows) return std::unexpected(rows.error().message);
  // Rows with equal device ids keep the order in which the store returned them.
  std::stable_sort(rows->begin(), rows->end(),
                   [](const auto& a, const auto& b) { return a.device_id < b.device_id; });
  // The limit takes the lowest device ids before the newest-first order is made.
  const auto take = std::min<std::size_t>(rows->size(), static_cast<std::size_t>(limit));
  std::vector<json::Value> out;
  out.reserve(take);
  for (std::size_t i = 0; i < take; ++i) {
    const auto& row = (*rows)[i];
    PastParticipantSummary s;
    s.assigned_ms = row.assigned_ms;
    s.device_id = row.device_id;
    s.participant_uid = row.participant_uid;
    s.stage = row.stage;
    s.updated_ms = row.updated_ms;
    s.wearer_name = row.wearer_name;
    auto latest = ops_store::find_latest_stopped_session_for_device(*conn, row.device_id);
    if (!latest) return std::unexpected(latest.error().message);
    // A device with no stopped session is still listed, with no phases and the session fields left
    // at their defaults.
    if (*latest) {
      s.last_session_id = (*latest)->first;
      s.session_count = (*latest)->second;
      auto buckets = ops_store::load_phase_score_buckets(*conn, (*latest)->first, row.device_id);
      if (!buckets) return std::unexpected(buckets.error().message);
      // Walking the stage list instead of the buckets gives the fixed order; a stage without a
      // bucket is skipped, not filled with nulls.
      for (auto stage : kStageOrder) {
        auto it = std::find_if(buckets->begin(), buckets->end(),
                               [stage](const auto& b) { return b.stage == stage; });
        if (it != buckets->end()) s.phases.push_back(phase_summary(*it));
      }
    }
    out.push_back(to_value(s));
  }
  // With a limit of 2 and devices 1, 2 and 3, the answer holds 1 and 2 even if 3 was updated last;
  // only those two are then ordered.
  sort_records_by_updated_ms(out);
  return json::to_string(json::Value(json::Array(std::move(out))));
}

void register_past_participants_commands(Dispatcher& d, const StudyCommandDeps& deps) {
  d.register_live<cmd::ListLimit>(
      deps.live, [](CommandMessage m, cmd::ListLimit a, LiveOpsState ops) {
        // A missing limit becomes 100, 0 or a negative one becomes 1, and 9000 becomes 500, which
        // keeps the cast in list_past_participants in range.
        const std::int64_t effective = std::clamp<std::int64_t>(a.limit.value_or(100), 1, 500);
        auto r = list_past_participants(ops.store_path, effective);
        if (!r) return m.answer->error(r.error());
        m.answer->ok_json(std::move(*r));
      });
}

}  // namespace tzor::studio
