/*
 * Reads and writes the session_event and recording_idempotency tables and turns events into JSON.
 * An event's value lives in value_json as text: the upsert serializes it and the listing parses it
 * back. A stored response carries its creation time, which the lookup checks against a
 * time-to-live and the expiry against a cutoff.
 */
#include "tzor/ops_store/events.hpp"

#include <fmt/format.h>

#include "bind.hpp"
#include "json_column.hpp"
#include "tzor/base/clock.hpp"

namespace tzor::ops_store {

using detail::bind_all;
using detail::execute;

// On a known event_id the other columns are replaced except session_id, so the row stays in the
// session it was first stored under.
std::expected<void, StoreError> upsert_session_event(
    const Connection& conn, std::int64_t event_id, std::int64_t session_id, std::int64_t created_ms,
    std::string_view kind, std::string_view source, std::optional<std::int64_t> device_id,
    std::string_view label, const json::Value& value,
    const std::optional<std::string>& participant_uid) {
  const std::string value_json = json::to_string(value);
  return execute(conn,
                 "INSERT INTO session_event(event_id,session_id,created_ms,kind,source,device_id,"
                 "label,value_json,participant_uid) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9) "
                 "ON CONFLICT(event_id) DO UPDATE SET created_ms=excluded.created_ms,"
                 "kind=excluded.kind,source=excluded.source,device_id=excluded.device_id,"
                 "label=excluded.label,value_json=excluded.value_json,"
                 "participant_uid=excluded.participant_uid",
                 event_id, session_id, created_ms, kind, source, device_id, label, value_json,
                 participant_uid);
}

// Newest first and cut at kSessionEventListLimit, so in a longer list the oldest events are the
// ones left out. Without a session_id the events of all sessions compete for that limit.
std::expected<std::vector<SessionEvent>, StoreError> list_session_events(
    const Connection& conn, std::optional<std::int64_t> session_id) {
  auto stmt =
      conn.prepare(fmt::format("SELECT event_id,session_id,created_ms,kind,source,device_id,label,"
                               "value_json FROM session_event {}ORDER BY created_ms DESC LIMIT {}",
                               session_id ? "WHERE session_id=?1 " : "", kSessionEventListLimit));
  if (!stmt) return std::unexpected(stmt.error());
  // The ?1 placeholder is in the SQL only when a session was given, so this test must match the
  // one that built the text.
  if (session_id) {
    if (auto ok = bind_all(*stmt, *session_id); !ok) return std::unexpected(ok.error());
  }
  std::vector<SessionEvent> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    SessionEvent e;
    if (auto ok = detail::read_columns(*stmt, 0, e.event_id, e.session_id, e.created_ms, e.kind,
                                       e.source, e.device_id, e.label);
        !ok)
      return std::unexpected(ok.error());
    auto value_json = stmt->column_text(7);
    if (!value_json) return std::unexpected(value_json.error());
    // Text that does not parse leaves e.value at its default, so one bad value does not fail the
    // whole list.
    if (auto v = detail::parse_column(*value_json)) e.value = std::move(*v);
    out.push_back(std::move(e));
  }
  return out;
}

// An empty optional means no row, or one that is ttl_ms old or older. With ttl_ms 1000 at time
// 5000 the threshold is 4000: a row made at 4000 is a miss, one made at 4001 a hit.
std::expected<std::optional<std::string>, StoreError> get_recording_idempotency(
    const Connection& conn, std::string_view key, std::int64_t ttl_ms) {
  const std::int64_t threshold = base::now_ms() - ttl_ms;
  auto stmt = conn.prepare(
      "SELECT response FROM recording_idempotency WHERE "
      "key=?1 AND created_at > ?2");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto ok = bind_all(*stmt, key, threshold); !ok) return std::unexpected(ok.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  auto response = stmt->column_text(0);
  if (!response) return std::unexpected(response.error());
  return std::optional<std::string>{std::move(*response)};
}

// OR REPLACE drops a row that clashes on a unique column, and the new created_at starts the
// lifetime again.
std::expected<void, StoreError> put_recording_idempotency(const Connection& conn,
                                                          std::string_view key,
                                                          std::string_view response) {
  return execute(conn,
                 "INSERT OR REPLACE INTO recording_idempotency(key,response,created_at) "
                 "VALUES(?1,?2,?3)",
                 key, response, base::now_ms());
}

// A row made exactly at cutoff_ms stays, as the comparison is strict.
std::expected<std::int64_t, StoreError> expire_recording_idempotency(const Connection& conn,
                                                                     std::int64_t cutoff_ms) {
  if (auto ok = execute(conn, "DELETE FROM recording_idempotency WHERE created_at < ?1", cutoff_ms);
      !ok)
    return std::unexpected(ok.error());
  // The count belongs to the latest write on the connection, so it must be read before another
  // statement changes rows.
  return conn.changes();
}

// An absent device_id becomes a null member, so readers find the same eight keys for each event.
json::Value to_json_value(const SessionEvent& e) {
  return json::Value::object(
      {{"event_id", e.event_id},
       {"session_id", e.session_id},
       {"created_ms", e.created_ms},
       {"kind", e.kind},
       {"source", e.source},
       {"device_id", e.device_id ? json::Value(*e.device_id) : json::Value()},
       {"label", e.label},
       {"value", e.value}});
}

// Writes the text directly, without a value tree. The members have to be kept in step with
// to_json_value, including the null for an absent device_id.
std::string to_json(const SessionEvent& e) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("event_id").i64(e.event_id);
  w.key("session_id").i64(e.session_id);
  w.key("created_ms").i64(e.created_ms);
  w.key("kind").string(e.kind);
  w.key("source").string(e.source);
  w.key("device_id");
  if (e.device_id)
    w.i64(*e.device_id);
  else
    w.null();
  w.key("label").string(e.label);
  w.key("value").value(e.value);
  w.end_object();
  return out;
}

}  // namespace tzor::ops_store
