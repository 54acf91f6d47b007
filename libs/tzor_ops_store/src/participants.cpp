/*
 * Loads and saves participant rows, one per device, with notes, metadata and questionnaire data
 * kept as JSON text. updated_ms serves as the row's revision: callers state which revision they
 * expect, and the SQL itself refuses to replace a newer row. The persist functions open a
 * transaction, check the revision of every entry, then apply each as a patch merged into the
 * stored row or as a reset to defaults. Rows are read by column position, so the SELECT lists and
 * read_row_tail must change together.
 */
#include "tzor/ops_store/participants.hpp"

#include <fmt/format.h>

#include <cmath>

#include "bind.hpp"
#include "json_column.hpp"

namespace tzor::ops_store {

using detail::bind_all;
using detail::execute;

namespace {

// NULL, empty text and a stored JSON null all count as no document, so callers have one absent
// state to handle.
std::optional<json::Value> read_optional_document(const std::optional<std::string>& text) {
  if (!text || text->empty() || *text == "null") return std::nullopt;
  return detail::parse_column(*text);
}

// A column that does not hold a JSON array reads as no notes, so it does not make the whole row
// unreadable.
std::vector<json::Value> read_notes(const std::string& text) {
  auto v = detail::parse_column(text);
  if (!v || !v->is_array()) return {};
  return std::move(v->as_array());
}

// Reads the columns from stage on, starting at column `first`.
std::expected<void, StoreError> read_row_tail(const Statement& s, int first, ParticipantRow& r) {
  // These hold the raw column values until they are converted below. Metadata, questionnaire and
  // distance may be NULL in the table, while notes and progress are written as text even when
  // empty.
  std::optional<std::string> metadata, questionnaire;
  std::string notes, progress;
  std::optional<double> distance;
  if (auto ok = detail::read_columns(
          s, first, r.stage, r.main_confirmed_ms, r.wearer_id, r.wearer_name,
          r.profile_image_data_url, r.profile_image_url, metadata, r.queue_position, r.assigned_ms,
          r.updated_ms, notes, questionnaire, progress, r.participant_uid, r.study_id, distance);
      !ok)
    return std::unexpected(ok.error());
  // Conversion starts only after all the columns were read, so a failed read leaves the JSON
  // fields of r untouched.
  r.metadata = read_optional_document(metadata);
  r.notes = read_notes(notes);
  r.questionnaire = read_optional_document(questionnaire);
  r.questionnaire_progress = detail::parse_column(progress);
  // SQLite stores reals as doubles, so the value is narrowed back to the float the row type uses.
  r.electrode_distance_cm =
      distance ? std::optional<float>(static_cast<float>(*distance)) : std::nullopt;
  return {};
}

// An empty list becomes an empty JSON array, not NULL, in line with the '[]' that reset_row
// stores.
std::string notes_text(const std::vector<json::Value>& notes) {
  return json::to_string(json::Value(json::Array(notes.begin(), notes.end())));
}

// The final WHERE keeps an older write from replacing a newer row. With 500 stored, a write at 500
// or 600 applies, while one at 400 changes nothing and still succeeds as a statement. The
// parameters are not in the order read_row_tail uses: updated_ms comes fourth here.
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

// Clears the participant but keeps the row, so the device still has a revision for later writes to
// be checked against. A device without a row gets one with the same defaults. The revision guard
// is the same as in kUpsertSql, and a new column has to be cleared in both the insert and the
// update part.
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

// Used only in the conflict message, where None means that no row exists.
std::string revision_text(const std::optional<std::int64_t>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

}  // namespace

// Returns the rows in device_id order. One unreadable row fails the whole load.
std::expected<std::vector<ParticipantRow>, StoreError> load_participants(const Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT device_id, stage, main_confirmed_ms, wearer_id, wearer_name, "
      "profile_image_data_url, profile_image_url, metadata_json, queue_position, "
      "assigned_ms, updated_ms, notes_json, questionnaire_json, "
      "questionnaire_progress_json, participant_uid, study_id, "
      "electrode_distance_cm FROM participant ORDER BY device_id ASC");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<ParticipantRow> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    ParticipantRow r;
    auto device_id = stmt->column_i64(0);
    if (!device_id) return std::unexpected(device_id.error());
    // Only the low 16 bits are kept, so a stored 65537 would come out as device 1.
    r.device_id = static_cast<std::uint16_t>(*device_id & 0xffff);
    // Column 0 is the device id read above, so the shared columns start at 1.
    if (auto ok = read_row_tail(*stmt, 1, r); !ok) return std::unexpected(ok.error());
    out.push_back(std::move(r));
  }
  return out;
}

// Tells a missing row, which gives an empty optional, from a failed query, which gives an error.
// check_and_write relies on this difference.
std::expected<std::optional<std::int64_t>, StoreError> load_participant_updated_ms(
    const Connection& conn, std::uint16_t device_id) {
  auto stmt = conn.prepare("SELECT updated_ms FROM participant WHERE device_id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto ok = bind_all(*stmt, device_id); !ok) return std::unexpected(ok.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::int64_t>{};
  auto v = stmt->column_i64(0);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::int64_t>{*v};
}

// Reads the stored row, lays the patch over it and writes all the columns back. False means the
// stored row is newer and nothing was written; an error means the database failed.
std::expected<bool, StoreError> upsert_participant_row(const Connection& conn,
                                                       const ParticipantRowPatch& patch) {
  ParticipantRow row;
  row.device_id = patch.device_id;
  {
    // The block ends the SELECT before the upsert runs. It is stepped only once, and a statement
    // left on its row would keep a read transaction open when the caller has none.
    auto stmt = conn.prepare(
        "SELECT stage, main_confirmed_ms, wearer_id, wearer_name, "
        "profile_image_data_url, profile_image_url, metadata_json, queue_position, "
        "assigned_ms, updated_ms, notes_json, questionnaire_json, "
        "questionnaire_progress_json, participant_uid, study_id, "
        "electrode_distance_cm FROM participant WHERE device_id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto ok = bind_all(*stmt, patch.device_id); !ok) return std::unexpected(ok.error());
    auto found = stmt->step();
    if (!found) return std::unexpected(found.error());
    if (*found) {
      if (auto ok = read_row_tail(*stmt, 0, row); !ok) return std::unexpected(ok.error());
      // An equal revision goes on, matching the <= in kUpsertSql.
      if (row.updated_ms > patch.updated_ms) return false;
    } else {
      // First write for this device: fields the patch leaves out get the same stage and empty
      // progress as after a reset.
      row.stage = "preparation";
      row.questionnaire_progress = json::Value::object();
    }
  }

  // From here on, a field missing from the patch keeps its stored value. Returning a whole row to
  // its defaults is the job of reset_row.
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
    // An empty study id is the way to clear the column, since leaving it out keeps the old one.
    row.study_id = patch.study_id->empty() ? std::nullopt : patch.study_id;
  }
  if (patch.electrode_distance_cm) {
    const float d = *patch.electrode_distance_cm;
    // A value outside the range clears the stored distance instead of keeping it: 300 is stored,
    // while 0, -1, 300.5 and NaN all become NULL.
    row.electrode_distance_cm =
        (std::isfinite(d) && d > 0.0f && d <= 300.0f) ? std::optional<float>(d) : std::nullopt;
  }
  if (patch.metadata) row.metadata = patch.metadata;
  if (patch.questionnaire) row.questionnaire = patch.questionnaire;
  if (patch.questionnaire_progress) row.questionnaire_progress = patch.questionnaire_progress;

  // An absent document is stored as SQL NULL, which read_optional_document turns back into an
  // absent one.
  const std::optional<std::string> metadata_json =
      row.metadata ? std::optional<std::string>(json::to_string(*row.metadata)) : std::nullopt;
  const std::optional<std::string> questionnaire_json =
      row.questionnaire ? std::optional<std::string>(json::to_string(*row.questionnaire))
                        : std::nullopt;
  // Progress falls back to an empty object, not NULL, as in reset_row.
  const std::string progress_json =
      row.questionnaire_progress ? json::to_string(*row.questionnaire_progress) : "{}";
  // The arguments must follow ?1 to ?17 of kUpsertSql; a swap between two columns of the same type
  // would go unnoticed by the compiler.
  if (auto ok = execute(conn, kUpsertSql, row.device_id, row.stage, row.main_confirmed_ms,
                        row.updated_ms, row.wearer_id, row.wearer_name, row.profile_image_data_url,
                        row.profile_image_url, metadata_json, row.queue_position, row.assigned_ms,
                        notes_text(row.notes), questionnaire_json, progress_json,
                        row.participant_uid, row.study_id, row.electrode_distance_cm);
      !ok)
    return std::unexpected(ok.error());
  return true;
}

namespace {

// Needs a transaction opened by the caller, because a failure in the second loop can come after
// some rows were written.
std::expected<void, StoreError> check_and_write(const Connection& conn,
                                                const std::vector<ParticipantRowWrite>& writes) {
  // All revisions are checked before the first write, so each expectation refers to the state
  // before the batch. Two entries for one device that both expect 500 pass together, and the
  // second then works on the row the first has written.
  for (const auto& w : writes) {
    const std::uint16_t device_id = std::visit([](const auto& e) { return e.device_id; }, w.entry);
    auto stored = load_participant_updated_ms(conn, device_id);
    if (!stored) return std::unexpected(stored.error());
    // Both sides are optionals, so an empty expectation means the row must not exist yet.
    // Expecting 500 and finding 700 is a conflict, as is expecting none and finding any.
    if (*stored != w.expected_updated_ms) {
      return std::unexpected(StoreError{
          StoreErrc::Conflict,
          fmt::format("participant {} revision conflict: expected {}, found {}", device_id,
                      revision_text(w.expected_updated_ms), revision_text(*stored))});
    }
  }
  for (const auto& w : writes) {
    if (const auto* patch = std::get_if<ParticipantRowPatch>(&w.entry)) {
      // The test is for an error, not for the bool inside: a patch that returns false does not
      // stop the batch.
      if (auto ok = upsert_participant_row(conn, *patch); !ok) return std::unexpected(ok.error());
    } else {
      if (auto ok = reset_row(conn, std::get<ParticipantRowReset>(w.entry)); !ok)
        return std::unexpected(ok.error());
    }
  }
  return {};
}

}  // namespace

// The transaction begins before the revisions are read, so check and writes belong to one unit. An
// error returns before the commit.
std::expected<void, StoreError> persist_participants(
    const Connection& conn, const std::vector<ParticipantRowWrite>& writes) {
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(tx.error());
  if (auto ok = check_and_write(conn, writes); !ok) return std::unexpected(ok.error());
  return tx->commit();
}

// On success the result has exactly two entries: first the uid from participant, then the one from
// participant_record. The caller can compare them by position.
std::expected<std::vector<std::optional<std::string>>, StoreError> find_participant_uid_texts(
    const Connection& conn, std::string_view participant_id) {
  std::vector<std::optional<std::string>> out;
  for (std::string_view sql :
       {"SELECT participant_uid FROM participant WHERE wearer_id = ?1 LIMIT 1",
        "SELECT participant_uid FROM participant_record WHERE participant_id = ?1"}) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto ok = stmt->bind(1, participant_id); !ok) return std::unexpected(ok.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    std::optional<std::string> text;
    // No row, a NULL or a value of another type leaves the entry empty, so only a failed query or
    // read becomes an error.
    if (*row && stmt->column_type(0) == ColumnType::Text) {
      if (auto ok = detail::read_columns(*stmt, 0, text); !ok) return std::unexpected(ok.error());
    }
    out.push_back(std::move(text));
  }
  return out;
}

// Does the work of persist_participants and can add the study info in the same transaction, so
// rows and study info are committed together. The step in the error tells which part failed.
std::expected<void, ParticipantWriteError> persist_participants_with_study_info(
    const Connection& conn, const std::vector<ParticipantRowWrite>& writes,
    std::string_view participant_id, const std::optional<ParticipantStudyInfoRow>& study_info) {
  using Step = ParticipantWriteStep;
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(ParticipantWriteError{Step::Rows, tx.error()});
  if (auto w = check_and_write(conn, writes); !w)
    return std::unexpected(ParticipantWriteError{Step::Rows, w.error()});
  // Without study info participant_id is not used, and only the rows are written.
  if (study_info)
    if (auto w = upsert_participant_study_info(conn, participant_id, *study_info); !w)
      return std::unexpected(ParticipantWriteError{Step::StudyInfo, w.error()});
  // A failed commit is reported under Rows, as a failed begin is, even when study info was part of
  // the transaction.
  if (auto c = tx->commit(); !c)
    return std::unexpected(ParticipantWriteError{Step::Rows, c.error()});
  return {};
}

}  // namespace tzor::ops_store
