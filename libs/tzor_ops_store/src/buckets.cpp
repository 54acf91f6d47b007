/*
 * Keeps running sums per session, device and stage in phase_score_bucket, and reads them back.
 * Writes merge into the stored row inside one SQL statement, so no caller has to read the old sums
 * first. The session lookup starts from the same table: only a session with at least one bucket
 * for the device can be found.
 */
#include "tzor/ops_store/buckets.hpp"

#include "bind.hpp"

namespace tzor::ops_store {

using detail::bind_all;
using detail::execute;

// Takes increments, not totals. With count 10 and sum_hr 700 stored, a call with 5 and 360 leaves
// 15 and 1060; repeating that call adds the same batch again.
std::expected<void, StoreError> upsert_phase_score_bucket(
    const Connection& conn, std::int64_t session_id, std::int64_t device_id, std::string_view stage,
    std::int64_t count, double sum_hr, double sum_rr, double sum_motion, double sum_sq_hr,
    double sum_sq_rr, double sum_sq_motion) {
  // SQLite accepts this conflict target only if a unique index or primary key covers exactly these
  // three columns. `excluded` is the row that could not be inserted.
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

// No match gives an empty vector, not an error. The query has no ORDER BY, so do not rely on the
// order of stages.
std::expected<std::vector<PhaseScoreBucket>, StoreError> load_phase_score_buckets(
    const Connection& conn, std::int64_t session_id, std::int64_t device_id) {
  auto stmt = conn.prepare(
      "SELECT session_id, device_id, stage, count, sum_hr, sum_rr, "
      "sum_motion, sum_sq_hr, sum_sq_rr, sum_sq_motion FROM "
      "phase_score_bucket WHERE session_id = ?1 AND device_id = ?2");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto ok = bind_all(*stmt, session_id, device_id); !ok) return std::unexpected(ok.error());
  std::vector<PhaseScoreBucket> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    PhaseScoreBucket b;
    // Fields follow the select list one for one; change both together. A failed read drops the
    // rows gathered so far.
    if (auto ok =
            detail::read_columns(*stmt, 0, b.session_id, b.device_id, b.stage, b.count, b.sum_hr,
                                 b.sum_rr, b.sum_motion, b.sum_sq_hr, b.sum_sq_rr, b.sum_sq_motion);
        !ok)
      return std::unexpected(ok.error());
    out.push_back(std::move(b));
  }
  return out;
}

// Returns the session id paired with the number of sessions that qualified, or none when there is
// no such session.
std::expected<std::optional<std::pair<std::int64_t, std::int64_t>>, StoreError>
find_latest_stopped_session_for_device(const Connection& conn, std::int64_t device_id) {
  // DISTINCT matters because the join yields one row per stage: a session with three stages would
  // otherwise count three times. Equal end times are settled by the higher id, so sessions 8 and 9
  // both ending at 200 give 9 with a count of 2.
  auto stmt = conn.prepare(
      "WITH candidates AS (SELECT DISTINCT s.id AS id, s.ended_at AS ended_at "
      "FROM phase_score_bucket b JOIN sessions s ON s.id = b.session_id "
      "WHERE b.device_id = ?1 AND s.status = 'stopped' AND s.ended_at IS NOT NULL) "
      "SELECT (SELECT id FROM candidates ORDER BY ended_at DESC, id DESC LIMIT 1), "
      "(SELECT COUNT(*) FROM candidates)");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto ok = bind_all(*stmt, device_id); !ok) return std::unexpected(ok.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::pair<std::int64_t, std::int64_t>>{};
  // The outer SELECT has no FROM and yields one row even without candidates, with a NULL id. The
  // strict column_i64 would turn that NULL into a Conversion error.
  auto id = stmt->column_opt_i64(0);
  if (!id) return std::unexpected(id.error());
  if (!*id) return std::optional<std::pair<std::int64_t, std::int64_t>>{};
  auto n = stmt->column_i64(1);
  if (!n) return std::unexpected(n.error());
  return std::optional<std::pair<std::int64_t, std::int64_t>>{std::pair{**id, *n}};
}

}  // namespace tzor::ops_store
