#include "tzor/ops_store/participants.hpp"

#include <fmt/format.h>

#include <cmath>

#include "bind.hpp"
#include "json_column.hpp"
#include "util.hpp"

namespace tzor::ops_store {

using detail::bind_all;
using detail::execute;

namespace {

std::optional<json::Value> read_optional_document(const std::optional<std::string>& text) {
  if (!text || text->empty() || *text == "null") return std::nullopt;
  return detail::parse_column(*text);
}

std::vector<json::Value> read_notes(const std::string& text) {
  auto v = detail::parse_column(text);
  if (!v || !v->is_array()) return {};
  return std::move(v->as_array());
}

// Reads the columns from stage on, starting at column `first`.
std::expected<void, StoreError> read_row_tail(const Statement& s, int first, ParticipantRow& r) {
  int c = first;
  TZOR_TRY_ASSIGN(r.stage, s.column_text(c++));
  TZOR_TRY_ASSIGN(r.main_confirmed_ms, s.column_opt_i64(c++));
  TZOR_TRY_ASSIGN(r.wearer_id, s.column_opt_text(c++));
  TZOR_TRY_ASSIGN(r.wearer_name, s.column_opt_text(c++));
  TZOR_TRY_ASSIGN(r.profile_image_data_url, s.column_opt_text(c++));
  TZOR_TRY_ASSIGN(r.profile_image_url, s.column_opt_text(c++));
  TZOR_TRY_ASSIGN(std::optional<std::string> metadata, s.column_opt_text(c++));
  r.metadata = read_optional_document(metadata);
  TZOR_TRY_ASSIGN(r.queue_position, s.column_opt_i64(c++));
  TZOR_TRY_ASSIGN(r.assigned_ms, s.column_opt_i64(c++));
  TZOR_TRY_ASSIGN(r.updated_ms, s.column_i64(c++));
  TZOR_TRY_ASSIGN(std::string notes, s.column_text(c++));
  r.notes = read_notes(notes);
  TZOR_TRY_ASSIGN(std::optional<std::string> questionnaire, s.column_opt_text(c++));
  r.questionnaire = read_optional_document(questionnaire);
  TZOR_TRY_ASSIGN(std::string progress, s.column_text(c++));
  r.questionnaire_progress = detail::parse_column(progress);
  TZOR_TRY_ASSIGN(r.participant_uid, s.column_opt_text(c++));
  TZOR_TRY_ASSIGN(r.study_id, s.column_opt_text(c++));
  TZOR_TRY_ASSIGN(std::optional<double> distance, s.column_opt_f64(c++));
  r.electrode_distance_cm =
      distance ? std::optional<float>(static_cast<float>(*distance)) : std::nullopt;
  return {};
}

std::string notes_text(const std::vector<json::Value>& notes) {
  return json::to_string(json::Value(json::Array(notes.begin(), notes.end())));
}

constexpr std::string_view kUpsertSql =
    "INSERT INTO participant(device_id,stage,main_confirmed_ms,updated_ms,wearer_id,wearer_name,"
    "profile_image_data_url,profile_image_url,metadata_json,queue_position,assigned_ms,"
    "notes_json,questionnaire_json,questionnaire_progress_json,participant_uid,study_id,"
    "electrode_distance_cm) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17) "
    "ON CONFLICT(device_id) DO UPDATE SET stage=excluded.stage,"
    "main_confirmed_ms=excluded.main_confirmed_ms,updated_ms=excluded.updated_ms,"
    "wearer_id=excluded.wearer_id,wearer_name=excluded.wearer_name,"
    "profile_image_data_url=excluded.profile_image_data_url,"
    "profile_image_url=excluded.profile_image_url,metadata_json=excluded.metadata_json,"
    "queue_position=excluded.queue_position,assigned_ms=excluded.assigned_ms,"
    "notes_json=excluded.notes_json,questionnaire_json=excluded.questionnaire_json,"
    "questionnaire_progress_json=excluded.questionnaire_progress_json,"
    "participant_uid=excluded.participant_uid,study_id=excluded.study_id,"
    "electrode_distance_cm=excluded.electrode_distance_cm "
    "WHERE participant.updated_ms <= excluded.updated_ms";

std::expected<void, StoreError> reset_row(const Connection& conn, const ParticipantRowReset& r) {
  return execute(
      conn,
      "INSERT INTO participant(device_id,stage,main_confirmed_ms,updated_ms,wearer_id,wearer_name,"
      "profile_image_data_url,profile_image_url,metadata_json,queue_position,assigned_ms,"
      "notes_json,questionnaire_json,questionnaire_progress_json,participant_uid,study_id,"
      "electrode_distance_cm) VALUES(?1,'preparation',NULL,?2,NULL,NULL,NULL,NULL,NULL,NULL,NULL,"
      "'[]',NULL,'{}',NULL,NULL,NULL) ON CONFLICT(device_id) DO UPDATE SET stage='preparation',"
      "main_confirmed_ms=NULL,updated_ms=excluded.updated_ms,wearer_id=NULL,wearer_name=NULL,"
      "profile_image_data_url=NULL,profile_image_url=NULL,metadata_json=NULL,"
      "queue_position=NULL,assigned_ms=NULL,notes_json='[]',questionnaire_json=NULL,"
      "questionnaire_progress_json='{}',participant_uid=NULL,study_id=NULL,"
      "electrode_distance_cm=NULL WHERE participant.updated_ms <= excluded.updated_ms",
      r.device_id, r.updated_ms);
}

std::string revision_text(const std::optional<std::int64_t>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

}  // namespace

std::expected<std::vector<ParticipantRow>, StoreError> load_participants(const Connection& conn) {
  TZOR_TRY_ASSIGN(
      auto stmt,
      conn.prepare("SELECT device_id, stage, main_confirmed_ms, wearer_id, wearer_name, "
                   "profile_image_data_url, profile_image_url, metadata_json, queue_position, "
                   "assigned_ms, updated_ms, notes_json, questionnaire_json, "
                   "questionnaire_progress_json, participant_uid, study_id, "
                   "electrode_distance_cm FROM participant ORDER BY device_id ASC"));
  std::vector<ParticipantRow> out;
  for (;;) {
    TZOR_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    ParticipantRow r;
    TZOR_TRY_ASSIGN(std::int64_t device_id, stmt.column_i64(0));
    r.device_id = static_cast<std::uint16_t>(device_id & 0xffff);
    TZOR_TRY(read_row_tail(stmt, 1, r));
    out.push_back(std::move(r));
  }
  return out;
}

std::expected<std::optional<std::int64_t>, StoreError> load_participant_updated_ms(
    const Connection& conn, std::uint16_t device_id) {
  TZOR_TRY_ASSIGN(auto stmt,
                  conn.prepare("SELECT updated_ms FROM participant WHERE device_id = ?1"));
  TZOR_TRY(bind_all(stmt, device_id));
  TZOR_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return std::optional<std::int64_t>{};
  TZOR_TRY_ASSIGN(std::int64_t v, stmt.column_i64(0));
  return std::optional<std::int64_t>{v};
}

std::expected<bool, StoreError> upsert_participant_row(const Connection& conn,
                                                       const ParticipantRowPatch& patch) {
  ParticipantRow row;
  row.device_id = patch.device_id;
  {
    TZOR_TRY_ASSIGN(
        auto stmt,
        conn.prepare("SELECT stage, main_confirmed_ms, wearer_id, wearer_name, "
                     "profile_image_data_url, profile_image_url, metadata_json, queue_position, "
                     "assigned_ms, updated_ms, notes_json, questionnaire_json, "
                     "questionnaire_progress_json, participant_uid, study_id, "
                     "electrode_distance_cm FROM participant WHERE device_id = ?1"));
    TZOR_TRY(bind_all(stmt, patch.device_id));
    TZOR_TRY_ASSIGN(bool found, stmt.step());
    if (found) {
      TZOR_TRY(read_row_tail(stmt, 0, row));
      if (row.updated_ms > patch.updated_ms) return false;
    } else {
      row.stage = "preparation";
      row.questionnaire_progress = json::Value::object();
    }
  }

  row.updated_ms = patch.updated_ms;
  if (patch.queue_position) row.queue_position = patch.queue_position;
  if (patch.assigned_ms) row.assigned_ms = patch.assigned_ms;
  if (patch.main_confirmed_ms) row.main_confirmed_ms = *patch.main_confirmed_ms;
  if (patch.stage) row.stage = *patch.stage;
  if (patch.wearer_id) row.wearer_id = patch.wearer_id;
  if (patch.wearer_name) row.wearer_name = patch.wearer_name;
  if (patch.profile_image_data_url) row.profile_image_data_url = patch.profile_image_data_url;
  if (patch.profile_image_url) row.profile_image_url = patch.profile_image_url;
  if (patch.notes) row.notes = *patch.notes;
  if (patch.participant_uid) row.participant_uid = patch.participant_uid;
  if (patch.study_id) {
    row.study_id = patch.study_id->empty() ? std::nullopt : patch.study_id;
  }
  if (patch.electrode_distance_cm) {
    const float d = *patch.electrode_distance_cm;
    row.electrode_distance_cm =
        (std::isfinite(d) && d > 0.0f && d <= 300.0f) ? std::optional<float>(d) : std::nullopt;
  }
  if (patch.metadata) row.metadata = patch.metadata;
  if (patch.questionnaire) row.questionnaire = patch.questionnaire;
  if (patch.questionnaire_progress) row.questionnaire_progress = patch.questionnaire_progress;

  const std::optional<std::string> metadata_json =
      row.metadata ? std::optional<std::string>(json::to_string(*row.metadata)) : std::nullopt;
  const std::optional<std::string> questionnaire_json =
      row.questionnaire ? std::optional<std::string>(json::to_string(*row.questionnaire))
                        : std::nullopt;
  const std::string progress_json =
      row.questionnaire_progress ? json::to_string(*row.questionnaire_progress) : "{}";
  TZOR_TRY(execute(conn, kUpsertSql, row.device_id, row.stage, row.main_confirmed_ms,
                   row.updated_ms, row.wearer_id, row.wearer_name, row.profile_image_data_url,
                   row.profile_image_url, metadata_json, row.queue_position, row.assigned_ms,
                   notes_text(row.notes), questionnaire_json, progress_json, row.participant_uid,
                   row.study_id, row.electrode_distance_cm));
  return true;
}

namespace {

std::expected<void, StoreError> check_and_write(const Connection& conn,
                                                const std::vector<ParticipantRowWrite>& writes) {
  for (const auto& w : writes) {
    const std::uint16_t device_id = std::visit([](const auto& e) { return e.device_id; }, w.entry);
    TZOR_TRY_ASSIGN(std::optional<std::int64_t> stored,
                    load_participant_updated_ms(conn, device_id));
    if (stored != w.expected_updated_ms) {
      return std::unexpected(StoreError{
          StoreErrc::Conflict,
          fmt::format("participant {} revision conflict: expected {}, found {}", device_id,
                      revision_text(w.expected_updated_ms), revision_text(stored))});
    }
  }
  for (const auto& w : writes) {
    if (const auto* patch = std::get_if<ParticipantRowPatch>(&w.entry)) {
      TZOR_TRY(upsert_participant_row(conn, *patch));
    } else {
      TZOR_TRY(reset_row(conn, std::get<ParticipantRowReset>(w.entry)));
    }
  }
  return {};
}

}  // namespace

std::expected<void, StoreError> persist_participants(
    const Connection& conn, const std::vector<ParticipantRowWrite>& writes) {
  TZOR_TRY_ASSIGN(Transaction tx, Transaction::begin(conn));
  TZOR_TRY(check_and_write(conn, writes));
  return tx.commit();
}

std::expected<std::vector<std::optional<std::string>>, StoreError> find_participant_uid_texts(
    const Connection& conn, std::string_view participant_id) {
  std::vector<std::optional<std::string>> out;
  for (std::string_view sql :
       {"SELECT participant_uid FROM participant WHERE wearer_id = ?1 LIMIT 1",
        "SELECT participant_uid FROM participant_record WHERE participant_id = ?1"}) {
    TZOR_TRY_ASSIGN(auto stmt, conn.prepare(sql));
    TZOR_TRY(stmt.bind(1, participant_id));
    TZOR_TRY_ASSIGN(bool row, stmt.step());
    std::optional<std::string> text;
    if (row && stmt.column_type(0) == ColumnType::Text) {
      TZOR_TRY_ASSIGN(text, stmt.column_text(0));
    }
    out.push_back(std::move(text));
  }
  return out;
}

std::expected<void, ParticipantWriteError> persist_participants_with_study_info(
    const Connection& conn, const std::vector<ParticipantRowWrite>& writes,
    std::string_view participant_id, const std::optional<ParticipantStudyInfoRow>& study_info) {
  using Step = ParticipantWriteStep;
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(ParticipantWriteError{Step::Rows, tx.error()});
  if (auto w = check_and_write(conn, writes); !w)
    return std::unexpected(ParticipantWriteError{Step::Rows, w.error()});
  if (study_info)
    if (auto w = upsert_participant_study_info(conn, participant_id, *study_info); !w)
      return std::unexpected(ParticipantWriteError{Step::StudyInfo, w.error()});
  if (auto c = tx->commit(); !c)
    return std::unexpected(ParticipantWriteError{Step::Rows, c.error()});
  return {};
}

}  // namespace tzor::ops_store
