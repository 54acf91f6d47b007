/*
 * Stores markers and their per-device deliveries in SQLite and turns both into JSON. A marker is
 * written to marker_event and marker_ledger in one transaction; sends and acknowledgements then
 * upsert one marker_delivery row per marker and device. Each acknowledgement recounts the marker's
 * delivery rows, derives a status from the counts and copies it to both marker tables. Listing
 * marker events first marks overdue ones as timed out, so that listing writes as well as reads.
 * The row readers go by column position, so each SELECT must name its columns in the order its
 * reader expects.
 */
#include "tzor/ops_store/markers.hpp"

#include <fmt/format.h>

#include "bind.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/json/write.hpp"

namespace tzor::ops_store {

using detail::bind_all;
using detail::execute;

namespace {

// Prepare, bind, run, and report how many rows the statement changed.
template <class... Args>
std::expected<std::int64_t, StoreError> execute_changes(const Connection& conn,
                                                        std::string_view sql, const Args&... args) {
  // The change count belongs to the connection's latest write, so it has to be read before another
  // statement runs. An upsert whose DO UPDATE has a false WHERE succeeds and changes 0 rows, which
  // is how insert_marker_event notices a clash.
  if (auto ok = execute(conn, sql, args...); !ok) return std::unexpected(ok.error());
  return conn.changes();
}

// Fields are filled by position from column 0, so their order here must match kColumns in
// list_marker_events. Adding a column means changing both together.
std::expected<MarkerEvent, StoreError> read_marker(const Statement& s) {
  MarkerEvent m;
  if (auto ok = detail::read_columns(s, 0, m.marker_id, m.session_id, m.created_ms, m.issued_ms,
                                     m.target_mode, m.target_count, m.marker_code, m.label,
                                     m.sent_by, m.status);
      !ok)
    return std::unexpected(ok.error());
  return m;
}

// Shared by both delivery listings, whose SELECTs therefore name the same eight columns in the
// same order. ack_ms and ack_status are optional because a delivery waiting for its
// acknowledgement holds NULL in both.
std::expected<MarkerDelivery, StoreError> read_delivery(const Statement& s) {
  MarkerDelivery d;
  if (auto ok = detail::read_columns(s, 0, d.marker_id, d.device_id, d.gw_id, d.first_sent_ms,
                                     d.last_sent_ms, d.retry_count, d.ack_ms, d.ack_status);
      !ok)
    return std::unexpected(ok.error());
  return d;
}

}  // namespace

// Writing the same marker again is allowed and refreshes its details; reusing its id for another
// marker gives Conflict. Both tables are written before the single commit, and an error on the way
// returns without reaching it.
std::expected<void, StoreError> insert_marker_event(const Connection& conn, const MarkerEvent& m) {
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(tx.error());
  // An existing id is updated only when session, code and label all match, except id 0, whose row
  // can always be overwritten. For example, if id 7 holds session 1, code 3 and label "a", a
  // repeat with a new status changes one row, while label "b" changes none. created_ms is not in
  // the update list, so the first creation time stays.
  auto changed = execute_changes(
      conn,
      "INSERT INTO marker_event(marker_id,session_id,created_ms,issued_ms,target_mode,"
      "target_count,marker_code,label,sent_by,status) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10) "
      "ON CONFLICT(marker_id) DO UPDATE SET issued_ms=excluded.issued_ms,"
      "target_mode=excluded.target_mode,target_count=excluded.target_count,"
      "marker_code=excluded.marker_code,label=excluded.label,sent_by=excluded.sent_by,"
      "status=excluded.status WHERE marker_event.marker_id=0 OR "
      "(marker_event.session_id=excluded.session_id AND "
      "marker_event.marker_code=excluded.marker_code AND marker_event.label=excluded.label)",
      m.marker_id, m.session_id, m.created_ms, m.issued_ms, m.target_mode, m.target_count,
      m.marker_code, m.label, m.sent_by, m.status);
  if (!changed) return std::unexpected(changed.error());
  // Zero rows means the id exists and the WHERE refused the update, since a fresh insert or an
  // accepted update counts as one.
  if (*changed == 0) {
    return std::unexpected(StoreError{
        StoreErrc::Conflict,
        fmt::format("marker_id {} already belongs to a different logical marker", m.marker_id)});
  }
  // The ledger follows the same matching rule but also has completed_ms. It starts as NULL and is
  // left out of the update list, so writing a marker again does not erase a completion time that
  // is already recorded.
  changed = execute_changes(
      conn,
      "INSERT INTO marker_ledger(marker_id,session_id,created_ms,issued_ms,target_mode,"
      "target_count,marker_code,label,sent_by,status,completed_ms) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,NULL) "
      "ON CONFLICT(marker_id) DO UPDATE SET issued_ms=excluded.issued_ms,"
      "target_mode=excluded.target_mode,target_count=excluded.target_count,"
      "marker_code=excluded.marker_code,label=excluded.label,sent_by=excluded.sent_by,"
      "status=excluded.status WHERE marker_ledger.marker_id=0 OR "
      "(marker_ledger.session_id=excluded.session_id AND "
      "marker_ledger.marker_code=excluded.marker_code AND marker_ledger.label=excluded.label)",
      m.marker_id, m.session_id, m.created_ms, m.issued_ms, m.target_mode, m.target_count,
      m.marker_code, m.label, m.sent_by, m.status);
  if (!changed) return std::unexpected(changed.error());
  if (*changed == 0) {
    return std::unexpected(StoreError{
        StoreErrc::Conflict, fmt::format("marker ledger collision for marker_id {}", m.marker_id)});
  }
  return tx->commit();
}

// Covers first sends and resends alike, told apart by whether the marker and device pair already
// has a row.
std::expected<void, StoreError> record_marker_delivery_sent(const Connection& conn,
                                                            std::int64_t marker_id,
                                                            std::int64_t device_id,
                                                            std::int64_t gw_id,
                                                            std::int64_t sent_ms) {
  // ?4 fills both send times on insert. A resend keeps first_sent_ms, adds one to retry_count and
  // clears the acknowledgement, so the delivery counts as open again. Sends at 1000 and 3000 leave
  // first 1000, last 3000 and retry_count 1.
  return execute(conn,
                 "INSERT INTO marker_delivery(marker_id,device_id,gw_id,first_sent_ms,"
                 "last_sent_ms,retry_count,ack_ms,ack_status) VALUES(?1,?2,?3,?4,?4,0,NULL,NULL) "
                 "ON CONFLICT(marker_id,device_id) DO UPDATE SET gw_id=excluded.gw_id,"
                 "last_sent_ms=excluded.last_sent_ms,retry_count=marker_delivery.retry_count+1,"
                 "ack_ms=NULL,ack_status=NULL",
                 marker_id, device_id, gw_id, sent_ms);
}

// The order of the tests decides the result. With target 3, counts of 2 delivered and 1 open give
// "partial", 3 delivered give "complete", 3 failed give "failed", and 2 delivered with 1 failed
// fall through to "partial". The result views a string literal, so it stays valid after the call.
std::string_view marker_status_for(std::int64_t target, std::int64_t delivered, std::int64_t failed,
                                   std::int64_t open) {
  const bool counted = delivered > 0 || failed > 0;
  // A target of 0 is also what the caller passes when the marker has no marker_event row, so such
  // a marker can never become "complete".
  if (target == 0) return "pending";
  // One unanswered delivery rules out both final states, whatever the other counts are.
  if (open > 0) return counted ? "partial" : "pending";
  if (failed == 0 && delivered >= target) return "complete";
  if (delivered == 0 && failed > 0) return "failed";
  // Reached with a mix of results, with too few deliveries, or when no answer was counted either
  // way, as with an ack_status outside 1 to 6.
  return counted ? "partial" : "pending";
}

// Works in three steps that must keep this order: store the acknowledgement, recount the marker's
// deliveries with it included, then write the derived status to both marker tables.
std::expected<void, StoreError> note_marker_delivery_ack(const Connection& conn,
                                                         std::int64_t marker_id,
                                                         std::int64_t device_id, std::int64_t gw_id,
                                                         std::int64_t ack_ms,
                                                         std::int64_t ack_status) {
  // An acknowledgement without a recorded send still gets a row, with its own time standing in for
  // both send times and a retry_count of 0. On an existing row first_sent_ms and retry_count stay
  // as they were.
  if (auto ok =
          execute(conn,
                  "INSERT INTO marker_delivery(marker_id,device_id,gw_id,first_sent_ms,"
                  "last_sent_ms,retry_count,ack_ms,ack_status) VALUES(?1,?2,?3,?4,?4,0,?4,?5) "
                  "ON CONFLICT(marker_id,device_id) DO UPDATE SET gw_id=excluded.gw_id,"
                  "last_sent_ms=excluded.last_sent_ms,ack_ms=excluded.ack_ms,"
                  "ack_status=excluded.ack_status",
                  marker_id, device_id, gw_id, ack_ms, ack_status);
      !ok)
    return std::unexpected(ok.error());

  // Declared outside the block so that it outlives the count statement. It points at a literal
  // from marker_status_for, not at column memory.
  std::string_view status;
  {
    // Gives target, delivered, failed and open, in the argument order of marker_status_for. Open
    // goes by a NULL ack_ms, which is what a resend restores. COALESCE turns a missing marker or
    // an empty sum into 0.
    auto count = conn.prepare(
        "SELECT COALESCE((SELECT target_count FROM marker_event WHERE marker_id=?1),0),"
        "COALESCE(SUM(CASE WHEN ack_status IN (1,2) THEN 1 ELSE 0 END),0),"
        "COALESCE(SUM(CASE WHEN ack_status IN (3,4,5,6) THEN 1 ELSE 0 END),0),"
        "COALESCE(SUM(CASE WHEN ack_ms IS NULL THEN 1 ELSE 0 END),0) "
        "FROM marker_delivery WHERE marker_id=?1");
    if (!count) return std::unexpected(count.error());
    if (auto ok = bind_all(*count, marker_id); !ok) return std::unexpected(ok.error());
    auto row = count->step();
    if (!row) return std::unexpected(row.error());
    // An aggregate without GROUP BY yields one row even over an empty table, so having none is
    // treated as a database error.
    if (!*row)
      return std::unexpected(StoreError{StoreErrc::Database, "delivery count gave no row"});
    auto t = count->column_i64(0);
    if (!t) return std::unexpected(t.error());
    auto d = count->column_i64(1);
    if (!d) return std::unexpected(d.error());
    auto f = count->column_i64(2);
    if (!f) return std::unexpected(f.error());
    auto o = count->column_i64(3);
    if (!o) return std::unexpected(o.error());
    status = marker_status_for(*t, *d, *f, *o);
    // The count must be done before the writes: a statement left on its row keeps a read
    // transaction open, and SQLite refuses a write from inside one at once, without waiting,
    // whenever another connection holds the lock. The acknowledgement stayed written and the
    // marker "pending" for good.
  }

  // This replaces whatever status was stored, so a late acknowledgement can move a marker out of
  // "timeout". An unknown marker_id matches no row and is not an error.
  if (auto ok =
          execute(conn, "UPDATE marker_event SET status=?2 WHERE marker_id=?1", marker_id, status);
      !ok)
    return std::unexpected(ok.error());
  // Only a final status stamps completed_ms, with the time of the acknowledgement that settled it.
  // For "partial" or "pending" the CASE writes the old value back.
  const bool final_status = status == "complete" || status == "failed";
  return execute(conn,
                 "UPDATE marker_ledger SET status=?2, completed_ms=CASE WHEN ?3 THEN ?4 ELSE "
                 "completed_ms END WHERE marker_id=?1",
                 marker_id, status, final_status, ack_ms);
}

// The sweep runs before the SELECT, so a marker that has just expired already shows as "timeout"
// in this result.
std::expected<std::vector<MarkerEvent>, StoreError> list_marker_events(
    const Connection& conn, std::optional<std::int64_t> session_id) {
  // One clock reading serves both updates. The first expires only markers that have an
  // unacknowledged delivery; one with no delivery rows stays "pending" however old it is. The
  // second looks up the event's status, so it also catches ledger rows that an earlier sweep
  // failed to update, and COALESCE keeps a completion time already set.
  const std::int64_t now = base::now_ms();
  // The sweep is best effort: the listing runs whatever happened to it.
  (void)execute(conn,
                "UPDATE marker_event SET status='timeout' WHERE status IN ('pending','partial') "
                "AND created_ms < ?1 AND EXISTS (SELECT 1 FROM marker_delivery d WHERE "
                "d.marker_id=marker_event.marker_id AND d.ack_ms IS NULL)",
                now - kMarkerTimeoutMs);
  (void)execute(conn,
                "UPDATE marker_ledger SET status='timeout', completed_ms=COALESCE(completed_ms,?1) "
                "WHERE status IN ('pending','partial') AND EXISTS (SELECT 1 FROM marker_event e "
                "WHERE e.marker_id=marker_ledger.marker_id AND e.status='timeout')",
                now);

  constexpr std::string_view kColumns =
      "SELECT marker_id,session_id,created_ms,issued_ms,target_mode,target_count,marker_code,"
      "label,sent_by,status FROM marker_event ";
  // Only constants are formatted into the text; the session id is bound. The limit applies after
  // sorting, so the oldest markers are the ones left out.
  auto stmt = conn.prepare(fmt::format("{}{}ORDER BY created_ms DESC LIMIT {}", kColumns,
                                       session_id ? "WHERE session_id=?1 " : "", kMarkerListLimit));
  if (!stmt) return std::unexpected(stmt.error());
  // Without a session filter the statement has no ?1, so there is nothing to bind.
  if (session_id) {
    if (auto ok = bind_all(*stmt, *session_id); !ok) return std::unexpected(ok.error());
  }
  std::vector<MarkerEvent> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    // One unreadable row fails the whole listing, unlike in list_session_marker_deliveries.
    auto m = read_marker(*stmt);
    if (!m) return std::unexpected(m.error());
    out.push_back(std::move(*m));
  }
  return out;
}

// An unknown marker gives an empty vector, not an error. Rows come in device_id order.
std::expected<std::vector<MarkerDelivery>, StoreError> list_marker_deliveries(
    const Connection& conn, std::int64_t marker_id) {
  auto stmt = conn.prepare(
      "SELECT marker_id,device_id,gw_id,first_sent_ms,"
      "last_sent_ms,retry_count,ack_ms,ack_status FROM "
      "marker_delivery WHERE marker_id=?1 ORDER BY device_id");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto ok = bind_all(*stmt, marker_id); !ok) return std::unexpected(ok.error());
  std::vector<MarkerDelivery> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto d = read_delivery(*stmt);
    if (!d) return std::unexpected(d.error());
    out.push_back(*d);
  }
  return out;
}

// Groups the deliveries of a session by marker in one query. A failing step or an unreadable
// marker_id fails the call, but any other unreadable column spoils only the listing of its own
// marker. Markers without deliveries get no entry, because the join drops them.
std::expected<SessionMarkerDeliveries, StoreError> list_session_marker_deliveries(
    const Connection& conn, std::int64_t session_id) {
  auto stmt = conn.prepare(
      "SELECT d.marker_id,d.device_id,d.gw_id,d.first_sent_ms,"
      "d.last_sent_ms,d.retry_count,d.ack_ms,d.ack_status FROM "
      "marker_delivery d JOIN marker_event e ON e.marker_id=d.marker_id "
      "WHERE e.session_id=?1 ORDER BY d.marker_id,d.device_id");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto ok = bind_all(*stmt, session_id); !ok) return std::unexpected(ok.error());
  SessionMarkerDeliveries out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto marker_id = stmt->column_i64(0);
    if (!marker_id) return std::unexpected(marker_id.error());
    // try_emplace adds an empty listing for a new marker and otherwise returns the existing one
    // untouched, so rows add up across iterations.
    auto& listing = out.try_emplace(*marker_id).first->second;
    if (!listing) continue;  // its own listing stops at its first *row that does not read
    auto d = read_delivery(*stmt);
    // An error replaces the rows gathered so far. If marker 7 has a good, a bad and a good row,
    // its entry ends as the error and the third row is skipped, while marker 8 is still read
    // normally.
    if (d)
      listing->push_back(*d);
    else
      listing = std::unexpected(std::move(d.error()));
  }
  return out;
}

// Uses the same keys as the to_json overload for this type, so a new field has to be added to
// both.
json::Value to_json_value(const MarkerEvent& m) {
  return json::Value::object({{"marker_id", m.marker_id},
                              {"session_id", m.session_id},
                              {"created_ms", m.created_ms},
                              {"issued_ms", m.issued_ms},
                              {"target_mode", m.target_mode},
                              {"target_count", m.target_count},
                              {"marker_code", m.marker_code},
                              {"label", m.label},
                              {"sent_by", m.sent_by},
                              {"status", m.status}});
}

// An absent acknowledgement becomes a JSON null, so both keys are present in every delivery.
json::Value to_json_value(const MarkerDelivery& d) {
  auto opt = [](const std::optional<std::int64_t>& v) {
    return v ? json::Value(*v) : json::Value();
  };
  return json::Value::object({{"marker_id", d.marker_id},
                              {"device_id", d.device_id},
                              {"gw_id", d.gw_id},
                              {"first_sent_ms", d.first_sent_ms},
                              {"last_sent_ms", d.last_sent_ms},
                              {"retry_count", d.retry_count},
                              {"ack_ms", opt(d.ack_ms)},
                              {"ack_status", opt(d.ack_status)}});
}

// Writes straight into the string without building a json::Value first.
std::string to_json(const MarkerEvent& m) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("marker_id").i64(m.marker_id);
  w.key("session_id").i64(m.session_id);
  w.key("created_ms").i64(m.created_ms);
  w.key("issued_ms").i64(m.issued_ms);
  w.key("target_mode").string(m.target_mode);
  w.key("target_count").i64(m.target_count);
  w.key("marker_code").i64(m.marker_code);
  w.key("label").string(m.label);
  w.key("sent_by").string(m.sent_by);
  w.key("status").string(m.status);
  w.end_object();
  return out;
}

std::string to_json(const MarkerDelivery& d) {
  std::string out;
  json::Writer w(out);
  // Writes only the value, so the matching key must have been written just before each call.
  auto opt = [&](const std::optional<std::int64_t>& v) {
    if (v)
      w.i64(*v);
    else
      w.null();
  };
  w.begin_object();
  w.key("marker_id").i64(d.marker_id);
  w.key("device_id").i64(d.device_id);
  w.key("gw_id").i64(d.gw_id);
  w.key("first_sent_ms").i64(d.first_sent_ms);
  w.key("last_sent_ms").i64(d.last_sent_ms);
  w.key("retry_count").i64(d.retry_count);
  w.key("ack_ms");
  opt(d.ack_ms);
  w.key("ack_status");
  opt(d.ack_status);
  w.end_object();
  return out;
}

}  // namespace tzor::ops_store
