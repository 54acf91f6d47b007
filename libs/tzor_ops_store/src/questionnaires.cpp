/*
 * Stores questionnaire submissions, per-participant answer state and status events in SQLite,
 * reads the first two back, and renders a submission as JSON. Nested data is kept as JSON text in
 * one column, and readers fall back to a substitute when that text does not parse. SQL failures
 * come back as StoreError, while an empty optional means no such row or an event already recorded.
 * Row ids and change counts belong to the connection, so no other write on it may come between a
 * statement and the read of its result.
 */
#include "tzor/ops_store/questionnaires.hpp"

#include <algorithm>

#include "bind.hpp"
#include "json_column.hpp"

namespace tzor::ops_store {

using detail::bind_all;
using detail::execute;

std::expected<std::int64_t, StoreError> insert_questionnaire_submission(
    const Connection& conn, std::int64_t session_id, std::uint16_t device_id,
    std::int64_t created_ms, std::string_view source, const std::optional<std::string>& wearer_name,
    std::optional<std::int64_t> queue_position, std::optional<std::int64_t> assigned_ms,
    const std::optional<std::string>& participant_id,
    const std::optional<std::string>& participant_uid,
    const std::optional<std::string>& questionnaire_id, const std::optional<std::string>& status,
    std::optional<std::int64_t> completed_ms, const json::Value& payload) {
  if (auto ok = execute(conn,
                        "INSERT INTO questionnaire_submission(session_id, device_id, created_ms, "
                        "source, wearer_name, queue_position, assigned_ms, participant_id, "
                        "participant_uid, questionnaire_id, status, completed_ms, payload_json) "
                        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
                        session_id, device_id, created_ms, source, wearer_name, queue_position,
                        assigned_ms, participant_id, participant_uid, questionnaire_id, status,
                        completed_ms, json::to_string(payload));
      !ok)
    return std::unexpected(ok.error());
  // submission_id is an INTEGER PRIMARY KEY, which SQLite makes the row id, so this is the new
  // submission's key. Read it before another insert on this connection replaces it.
  return conn.last_insert_rowid();
}

std::expected<std::vector<QuestionnaireSubmission>, StoreError> load_questionnaire_submissions(
    const Connection& conn, std::optional<std::uint16_t> device_id, std::int64_t limit) {
  // A limit of 0 or -5 becomes 1, and one above kSubmissionListMax becomes that maximum. The lower
  // bound matters because SQLite takes a negative LIMIT as no limit.
  const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, kSubmissionListMax);
  // The reads below go by position, 0 for submission_id up to 13 for payload_json, so a column
  // added or moved here shifts those indexes.
  constexpr std::string_view kSelect =
      "SELECT submission_id, session_id, device_id, created_ms, source, wearer_name, "
      "queue_position, assigned_ms, participant_id, participant_uid, questionnaire_id, status, "
      "completed_ms, payload_json FROM questionnaire_submission ";
  std::string sql(kSelect);
  sql += device_id ? "WHERE device_id = ?1 ORDER BY created_ms DESC LIMIT ?2"
                   : "ORDER BY created_ms DESC LIMIT ?1";
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  // The limit is ?2 with a device filter and ?1 without one, so the values bound have to follow
  // the same test that chose the SQL.
  if (device_id) {
    if (auto ok = bind_all(*stmt, *device_id, clamped); !ok) return std::unexpected(ok.error());
  } else {
    if (auto ok = bind_all(*stmt, clamped); !ok) return std::unexpected(ok.error());
  }
  std::vector<QuestionnaireSubmission> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    QuestionnaireSubmission s;
    if (auto ok = detail::read_columns(*stmt, 0, s.submission_id, s.session_id); !ok)
      return std::unexpected(ok.error());
    auto device = stmt->column_i64(2);
    if (!device) return std::unexpected(device.error());
    // Keeps the low 16 bits, so a stored 65537 would read as 1. Values written by
    // insert_questionnaire_submission start as uint16_t and pass unchanged.
    s.device_id = static_cast<std::uint16_t>(*device & 0xffff);
    if (auto ok = detail::read_columns(
            *stmt, 3, s.created_ms, s.source, s.wearer_name, s.queue_position, s.assigned_ms,
            s.participant_id, s.participant_uid, s.questionnaire_id, s.status, s.completed_ms);
        !ok)
      return std::unexpected(ok.error());
    auto payload = stmt->column_text(13);
    if (!payload) return std::unexpected(payload.error());
    auto parsed = detail::parse_column(*payload);
    // Text that does not parse is returned as a JSON string holding the raw text, so one bad
    // payload neither hides its row nor fails the list.
    s.payload = parsed ? std::move(*parsed) : json::Value(std::move(*payload));
    out.push_back(std::move(s));
  }
  return out;
}

std::expected<std::optional<ParticipantQuestionnaireState>, StoreError>
load_participant_questionnaire_state(const Connection& conn, std::string_view participant_id) {
  auto stmt = conn.prepare(
      "SELECT participant_id, participant_uid, answers_json, "
      "progress_json, updated_ms FROM participant_questionnaire_state "
      "WHERE participant_id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto ok = bind_all(*stmt, participant_id); !ok) return std::unexpected(ok.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<ParticipantQuestionnaireState>{};
  ParticipantQuestionnaireState s;
  if (auto ok = detail::read_columns(*stmt, 0, s.participant_id, s.participant_uid); !ok)
    return std::unexpected(ok.error());
  auto answers = stmt->column_text(2);
  if (!answers) return std::unexpected(answers.error());
  auto progress = stmt->column_text(3);
  if (!progress) return std::unexpected(progress.error());
  if (auto ok = detail::read_columns(*stmt, 4, s.updated_ms); !ok)
    return std::unexpected(ok.error());
  // Unparsable answers or progress become an empty object instead of an error. Unlike a
  // submission's payload, the raw text is not passed on.
  s.answers = detail::parse_column(*answers).value_or(json::Value::object());
  s.progress = detail::parse_column(*progress).value_or(json::Value::object());
  return std::optional<ParticipantQuestionnaireState>{std::move(s)};
}

std::expected<void, StoreError> upsert_participant_questionnaire_state(
    const Connection& conn, const ParticipantQuestionnaireState& s) {
  // The stored row gives way only to a state that is as new or newer. With updated_ms 200 stored,
  // a state at 150 changes nothing and one at 200 overwrites. The stale case still returns
  // success, so the result does not tell the caller which of the two happened.
  return execute(conn,
                 "INSERT INTO participant_questionnaire_state(participant_id, participant_uid, "
                 "answers_json, progress_json, updated_ms) VALUES(?1, ?2, ?3, ?4, ?5) "
                 "ON CONFLICT(participant_id) DO UPDATE SET "
                 "participant_uid=excluded.participant_uid, answers_json=excluded.answers_json, "
                 "progress_json=excluded.progress_json, updated_ms=excluded.updated_ms "
                 "WHERE participant_questionnaire_state.updated_ms <= excluded.updated_ms",
                 s.participant_id, s.participant_uid, json::to_string(s.answers),
                 json::to_string(s.progress), s.updated_ms);
}

// Records an event once per idempotency_key. The result is the new event_id, or an empty optional
// when the key is already stored; the other fields of such a repeat are not compared with the
// stored ones.
std::expected<std::optional<std::int64_t>, StoreError> insert_questionnaire_status_event(
    const Connection& conn, std::int64_t session_id, std::uint16_t device_id, std::string_view slot,
    std::string_view state, const std::vector<std::string>& answered_question_ids,
    const std::optional<std::string>& last_question_id,
    const std::optional<std::string>& error_code, const std::optional<std::string>& error_message,
    std::int64_t ts_ms, std::string_view idempotency_key, std::string_view source,
    const std::optional<std::string>& wearer_name) {
  {
    auto stmt = conn.prepare(
        "SELECT event_id FROM questionnaire_status_event "
        "WHERE idempotency_key = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto ok = bind_all(*stmt, idempotency_key); !ok) return std::unexpected(ok.error());
    auto found = stmt->step();
    if (!found) return std::unexpected(found.error());
    if (*found) return std::optional<std::int64_t>{};
  }
  json::Array ids;
  for (const auto& id : answered_question_ids) ids.emplace_back(id);
  // A replay on another connection can land between the look-up and the insert; it collapses
  // here instead of failing on the unique index.
  if (auto ok = execute(
          conn,
          "INSERT INTO questionnaire_status_event(session_id, device_id, slot, state, "
          "answered_question_json, last_question_id, error_code, error_message, ts_ms, "
          "idempotency_key, source, wearer_name) "
          "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
          "ON CONFLICT(idempotency_key) DO NOTHING",
          session_id, device_id, slot, state, json::to_string(json::Value(std::move(ids))),
          last_question_id, error_code, error_message, ts_ms, idempotency_key, source, wearer_name);
      !ok)
    return std::unexpected(ok.error());
  // DO NOTHING leaves the change count at 0. This has to be tested first, because
  // last_insert_rowid would then still give the id of an earlier insert.
  if (conn.changes() == 0) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{conn.last_insert_rowid()};
}

// Every key is written whether its field is set or not, with null for an empty optional, so a
// reader can rely on the keys being there.
std::string to_json(const QuestionnaireSubmission& s) {
  std::string out;
  json::Writer w(out);
  auto opt_text = [&](const std::optional<std::string>& v) {
    if (v)
      w.string(*v);
    else
      w.null();
  };
  auto opt_int = [&](const std::optional<std::int64_t>& v) {
    if (v)
      w.i64(*v);
    else
      w.null();
  };
  w.begin_object();
  w.key("submission_id").i64(s.submission_id);
  w.key("session_id").i64(s.session_id);
  w.key("device_id").u64(s.device_id);
  w.key("created_ms").i64(s.created_ms);
  w.key("source").string(s.source);
  w.key("wearer_name");
  opt_text(s.wearer_name);
  w.key("queue_position");
  opt_int(s.queue_position);
  w.key("assigned_ms");
  opt_int(s.assigned_ms);
  w.key("participant_id");
  opt_text(s.participant_id);
  w.key("participant_uid");
  opt_text(s.participant_uid);
  w.key("questionnaire_id");
  opt_text(s.questionnaire_id);
  w.key("status");
  opt_text(s.status);
  w.key("completed_ms");
  opt_int(s.completed_ms);
  // The payload goes in as nested JSON, not as quoted text. One that failed to parse on loading is
  // already a JSON string and appears as such.
  w.key("payload").value(s.payload);
  w.end_object();
  return out;
}

}  // namespace tzor::ops_store
