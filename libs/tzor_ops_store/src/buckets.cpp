#include "tzor/ops_store/buckets.hpp"

#include "bind.hpp"
#include "util.hpp"

namespace tzor::ops_store {

using detail::bind_all;
using detail::execute;

std::expected<void, StoreError> upsert_phase_score_bucket(
    const Connection& conn, std::int64_t session_id, std::int64_t device_id, std::string_view stage,
    std::int64_t count, double sum_hr, double sum_rr, double sum_motion, double sum_sq_hr,
    double sum_sq_rr, double sum_sq_motion) {
  return execute(conn,
                 "INSERT INTO phase_score_bucket(session_id, device_id, stage, count, sum_hr, "
                 "sum_rr, sum_motion, sum_sq_hr, sum_sq_rr, sum_sq_motion) "
                 "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
                 "ON CONFLICT(session_id, device_id, stage) DO UPDATE SET "
                 "count=phase_score_bucket.count+excluded.count, "
                 "sum_hr=phase_score_bucket.sum_hr+excluded.sum_hr, "
                 "sum_rr=phase_score_bucket.sum_rr+excluded.sum_rr, "
                 "sum_motion=phase_score_bucket.sum_motion+excluded.sum_motion, "
                 "sum_sq_hr=phase_score_bucket.sum_sq_hr+excluded.sum_sq_hr, "
                 "sum_sq_rr=phase_score_bucket.sum_sq_rr+excluded.sum_sq_rr, "
                 "sum_sq_motion=phase_score_bucket.sum_sq_motion+excluded.sum_sq_motion",
                 session_id, device_id, stage, count, sum_hr, sum_rr, sum_motion, sum_sq_hr,
                 sum_sq_rr, sum_sq_motion);
}

std::expected<std::vector<PhaseScoreBucket>, StoreError> load_phase_score_buckets(
    const Connection& conn, std::int64_t session_id, std::int64_t device_id) {
  TZOR_TRY_ASSIGN(auto stmt,
                  conn.prepare("SELECT session_id, device_id, stage, count, sum_hr, sum_rr, "
                               "sum_motion, sum_sq_hr, sum_sq_rr, sum_sq_motion FROM "
                               "phase_score_bucket WHERE session_id = ?1 AND device_id = ?2"));
  TZOR_TRY(bind_all(stmt, session_id, device_id));
  std::vector<PhaseScoreBucket> out;
  for (;;) {
    TZOR_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    PhaseScoreBucket b;
    TZOR_TRY_ASSIGN(b.session_id, stmt.column_i64(0));
    TZOR_TRY_ASSIGN(b.device_id, stmt.column_i64(1));
    TZOR_TRY_ASSIGN(b.stage, stmt.column_text(2));
    TZOR_TRY_ASSIGN(b.count, stmt.column_i64(3));
    TZOR_TRY_ASSIGN(b.sum_hr, stmt.column_f64(4));
    TZOR_TRY_ASSIGN(b.sum_rr, stmt.column_f64(5));
    TZOR_TRY_ASSIGN(b.sum_motion, stmt.column_f64(6));
    TZOR_TRY_ASSIGN(b.sum_sq_hr, stmt.column_f64(7));
    TZOR_TRY_ASSIGN(b.sum_sq_rr, stmt.column_f64(8));
    TZOR_TRY_ASSIGN(b.sum_sq_motion, stmt.column_f64(9));
    out.push_back(std::move(b));
  }
  return out;
}

std::expected<std::optional<std::pair<std::int64_t, std::int64_t>>, StoreError>
find_latest_stopped_session_for_device(const Connection& conn, std::int64_t device_id) {
  TZOR_TRY_ASSIGN(
      auto stmt,
      conn.prepare("WITH candidates AS (SELECT DISTINCT s.id AS id, s.ended_at AS ended_at "
                   "FROM phase_score_bucket b JOIN sessions s ON s.id = b.session_id "
                   "WHERE b.device_id = ?1 AND s.status = 'stopped' AND s.ended_at IS NOT NULL) "
                   "SELECT (SELECT id FROM candidates ORDER BY ended_at DESC, id DESC LIMIT 1), "
                   "(SELECT COUNT(*) FROM candidates)"));
  TZOR_TRY(bind_all(stmt, device_id));
  TZOR_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return std::optional<std::pair<std::int64_t, std::int64_t>>{};
  TZOR_TRY_ASSIGN(std::optional<std::int64_t> id, stmt.column_opt_i64(0));
  if (!id) return std::optional<std::pair<std::int64_t, std::int64_t>>{};
  TZOR_TRY_ASSIGN(std::int64_t n, stmt.column_i64(1));
  return std::optional<std::pair<std::int64_t, std::int64_t>>{std::pair{*id, n}};
}

}  // namespace tzor::ops_store
