#include "tzor/ops_store/questionnaires.hpp"

#include <algorithm>

#include "bind.hpp"
#include "json_column.hpp"
#include "util.hpp"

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
  TZOR_TRY(execute(conn,
                   "INSERT INTO questionnaire_submission(session_id, device_id, created_ms, "
                   "source, wearer_name, queue_position, assigned_ms, participant_id, "
                   "participant_uid, questionnaire_id, status, completed_ms, payload_json) "
                   "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
                   session_id, device_id, created_ms, source, wearer_name, queue_position,
                   assigned_ms, participant_id, participant_uid, questionnaire_id, status,
                   completed_ms, json::to_string(payload)));
  return conn.last_insert_rowid();
}

std::expected<std::vector<QuestionnaireSubmission>, StoreError> load_questionnaire_submissions(
    const Connection& conn, std::optional<std::uint16_t> device_id, std::int64_t limit) {
  const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, kSubmissionListMax);
  constexpr std::string_view kSelect =
      "SELECT submission_id, session_id, device_id, created_ms, source, wearer_name, "
      "queue_position, assigned_ms, participant_id, participant_uid, questionnaire_id, status, "
      "completed_ms, payload_json FROM questionnaire_submission ";
  std::string sql(kSelect);
  sql += device_id ? "WHERE device_id = ?1 ORDER BY created_ms DESC LIMIT ?2"
                   : "ORDER BY created_ms DESC LIMIT ?1";
  TZOR_TRY_ASSIGN(auto stmt, conn.prepare(sql));
  if (device_id) {
    TZOR_TRY(bind_all(stmt, *device_id, clamped));
  } else {
    TZOR_TRY(bind_all(stmt, clamped));
  }
  std::vector<QuestionnaireSubmission> out;
  for (;;) {
    TZOR_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    QuestionnaireSubmission s;
    TZOR_TRY_ASSIGN(s.submission_id, stmt.column_i64(0));
    TZOR_TRY_ASSIGN(s.session_id, stmt.column_i64(1));
    TZOR_TRY_ASSIGN(std::int64_t device, stmt.column_i64(2));
    s.device_id = static_cast<std::uint16_t>(device & 0xffff);
    TZOR_TRY_ASSIGN(s.created_ms, stmt.column_i64(3));
    TZOR_TRY_ASSIGN(s.source, stmt.column_text(4));
    TZOR_TRY_ASSIGN(s.wearer_name, stmt.column_opt_text(5));
    TZOR_TRY_ASSIGN(s.queue_position, stmt.column_opt_i64(6));
    TZOR_TRY_ASSIGN(s.assigned_ms, stmt.column_opt_i64(7));
    TZOR_TRY_ASSIGN(s.participant_id, stmt.column_opt_text(8));
    TZOR_TRY_ASSIGN(s.participant_uid, stmt.column_opt_text(9));
    TZOR_TRY_ASSIGN(s.questionnaire_id, stmt.column_opt_text(10));
    TZOR_TRY_ASSIGN(s.status, stmt.column_opt_text(11));
    TZOR_TRY_ASSIGN(s.completed_ms, stmt.column_opt_i64(12));
    TZOR_TRY_ASSIGN(std::string payload, stmt.column_text(13));
    auto parsed = detail::parse_column(payload);
    s.payload = parsed ? std::move(*parsed) : json::Value(std::move(payload));
    out.push_back(std::move(s));
  }
  return out;
}

std::expected<std::optional<ParticipantQuestionnaireState>, StoreError>
load_participant_questionnaire_state(const Connection& conn, std::string_view participant_id) {
  TZOR_TRY_ASSIGN(auto stmt,
                  conn.prepare("SELECT participant_id, participant_uid, answers_json, "
                               "progress_json, updated_ms FROM participant_questionnaire_state "
                               "WHERE participant_id = ?1"));
  TZOR_TRY(bind_all(stmt, participant_id));
  TZOR_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return std::optional<ParticipantQuestionnaireState>{};
  ParticipantQuestionnaireState s;
  TZOR_TRY_ASSIGN(s.participant_id, stmt.column_text(0));
  TZOR_TRY_ASSIGN(s.participant_uid, stmt.column_opt_text(1));
  TZOR_TRY_ASSIGN(std::string answers, stmt.column_text(2));
  TZOR_TRY_ASSIGN(std::string progress, stmt.column_text(3));
  TZOR_TRY_ASSIGN(s.updated_ms, stmt.column_i64(4));
  s.answers = detail::parse_column(answers).value_or(json::Value::object());
  s.progress = detail::parse_column(progress).value_or(json::Value::object());
  return std::optional<ParticipantQuestionnaireState>{std::move(s)};
}

std::expected<void, StoreError> upsert_participant_questionnaire_state(
    const Connection& conn, const ParticipantQuestionnaireState& s) {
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

std::expected<std::optional<std::int64_t>, StoreError> insert_questionnaire_status_event(
    const Connection& conn, std::int64_t session_id, std::uint16_t device_id, std::string_view slot,
    std::string_view state, const std::vector<std::string>& answered_question_ids,
    const std::optional<std::string>& last_question_id,
    const std::optional<std::string>& error_code, const std::optional<std::string>& error_message,
    std::int64_t ts_ms, std::string_view idempotency_key, std::string_view source,
    const std::optional<std::string>& wearer_name) {
  {
    TZOR_TRY_ASSIGN(auto stmt, conn.prepare("SELECT event_id FROM questionnaire_status_event "
                                            "WHERE idempotency_key = ?1"));
    TZOR_TRY(bind_all(stmt, idempotency_key));
    TZOR_TRY_ASSIGN(bool found, stmt.step());
    if (found) return std::optional<std::int64_t>{};
  }
  json::Array ids;
  for (const auto& id : answered_question_ids) ids.emplace_back(id);
  // A replay on another connection can land between the look-up and the insert; it collapses
  // here instead of failing on the unique index.
  TZOR_TRY(execute(conn,
                   "INSERT INTO questionnaire_status_event(session_id, device_id, slot, state, "
                   "answered_question_json, last_question_id, error_code, error_message, ts_ms, "
                   "idempotency_key, source, wearer_name) "
                   "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
                   "ON CONFLICT(idempotency_key) DO NOTHING",
                   session_id, device_id, slot, state, json::to_string(json::Value(std::move(ids))),
                   last_question_id, error_code, error_message, ts_ms, idempotency_key, source,
                   wearer_name));
  if (conn.changes() == 0) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{conn.last_insert_rowid()};
}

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
  w.key("payload").value(s.payload);
  w.end_object();
  return out;
}

}  // namespace tzor::ops_store
