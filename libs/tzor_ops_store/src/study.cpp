/*
 * Loads and stores study defaults, participant study info and per-device provisioning state, and
 * renders the defaults as JSON. Loaders prepare a query, step it and read columns by position, so
 * a SELECT list and the indexes used after it must change together. A store error ends the call
 * and goes back to the caller, while a missing row in a single-row loader is a success holding an
 * empty optional. Writers use one INSERT with ON CONFLICT DO UPDATE, so a row is either created or
 * overwritten in one statement. The connection passed in is the only state the functions share.
 */
#include "tzor/ops_store/study.hpp"

#include <array>

#include "bind.hpp"
#include "json_column.hpp"

namespace tzor::ops_store {

using detail::bind_all;
using detail::execute;

namespace {

// The position of a text is the numeric value of its enumerator: to_text indexes by it and
// provisioning_status_from_text casts the index back. "sending" is at index 3, for instance. The
// texts are also what the provisioning_status column stores, so renaming one makes rows already
// written with it read back as Incomplete.
constexpr std::array<std::string_view, 7> kStatusTexts = {
    "incomplete", "complete_unassigned", "ready_to_send", "sending", "verified", "stale", "failed"};

// All or nothing: text that does not parse, is not an array or holds a single non-string item
// gives an empty list, so ["a", 1] yields nothing rather than "a". No error is reported, which
// lets the rest of the provisioning row load.
std::vector<std::string> read_missing_fields(const std::string& text) {
  auto v = detail::parse_column(text);
  if (!v || !v->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& item : v->as_array()) {
    if (!item.is_string()) return {};
    out.push_back(item.as_string());
  }
  return out;
}

// Counterpart of read_missing_fields. Building a JSON array and serialising it leaves the quoting
// of field names to the JSON library.
std::string missing_fields_text(const std::vector<std::string>& fields) {
  json::Array a;
  for (const auto& f : fields) a.emplace_back(f);
  return json::to_string(json::Value(std::move(a)));
}

// Reads five adjacent columns starting at c, in the order comment, electrode_distance, updated_ms,
// source, revision. Callers pass the position of comment: 0 when the query selects only these
// columns, 1 when participant_id comes first.
std::expected<ParticipantStudyInfoRow, StoreError> read_info(const Statement& s, int c) {
  ParticipantStudyInfoRow info;
  if (auto ok = detail::read_columns(s, c, info.comment, info.electrode_distance); !ok)
    return std::unexpected(ok.error());
  auto updated = s.column_i64(c + 2);
  if (!updated) return std::unexpected(updated.error());
  // updated_ms and revision are optional in the row struct but are set after every successful
  // read. A value left unset at upsert is stored as 0 and therefore comes back as 0, not as unset.
  info.updated_ms = *updated;
  if (auto ok = detail::read_columns(s, c + 3, info.source); !ok)
    return std::unexpected(ok.error());
  auto revision = s.column_i64(c + 4);
  if (!revision) return std::unexpected(revision.error());
  info.revision = *revision;
  return info;
}

}  // namespace

// The index is not range-checked, so s must be one of the seven values that have a text.
std::string_view to_text(StudyInfoProvisioningStatus s) noexcept {
  return kStatusTexts[static_cast<std::size_t>(s)];
}

// Matches the whole text exactly, including case. Unknown text becomes Incomplete instead of an
// error, so a row with an unfamiliar status can still be loaded.
StudyInfoProvisioningStatus provisioning_status_from_text(std::string_view text) noexcept {
  for (std::size_t i = 0; i < kStatusTexts.size(); ++i) {
    if (kStatusTexts[i] == text) return static_cast<StudyInfoProvisioningStatus>(i);
  }
  return StudyInfoProvisioningStatus::Incomplete;
}

std::expected<std::optional<StudyDefaults>, StoreError> load_study_defaults(
    const Connection& conn) {
  // The table is used for one row only, the one with scope_key 'default', which
  // save_study_defaults writes under the same key.
  auto stmt = conn.prepare(
      "SELECT default_study, default_session, revision, updated_ms, "
      "updated_by, automatic_when_ready FROM study_defaults WHERE "
      "scope_key = 'default'");
  if (!stmt) return std::unexpected(stmt.error());
  // The step result has two layers: an empty expected is a database error, while a contained false
  // means there is no row. The loaders below test both, in this order.
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<StudyDefaults>{};
  StudyDefaults d;
  if (auto ok = detail::read_columns(*stmt, 0, d.default_study, d.default_session, d.revision,
                                     d.updated_ms, d.updated_by);
      !ok)
    return std::unexpected(ok.error());
  auto automatic = stmt->column_i64(5);
  if (!automatic) return std::unexpected(automatic.error());
  // The flag is kept as an integer, and any non-zero value counts as true.
  d.automatic_when_ready = *automatic != 0;
  return std::optional<StudyDefaults>{std::move(d)};
}

// Replaces every column except the key. The revision is stored as given, so a caller that wants it
// to advance must raise it first. ON CONFLICT needs a unique constraint on scope_key, without
// which SQLite rejects the statement.
std::expected<void, StoreError> save_study_defaults(const Connection& conn,
                                                    const StudyDefaults& d) {
  return execute(conn,
                 "INSERT INTO study_defaults(scope_key, default_study, default_session, revision, "
                 "updated_ms, updated_by, automatic_when_ready) "
                 "VALUES('default', ?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(scope_key) DO UPDATE SET "
                 "default_study=excluded.default_study, default_session=excluded.default_session, "
                 "revision=excluded.revision, updated_ms=excluded.updated_ms, "
                 "updated_by=excluded.updated_by, "
                 "automatic_when_ready=excluded.automatic_when_ready",
                 d.default_study, d.default_session, d.revision, d.updated_ms, d.updated_by,
                 d.automatic_when_ready);
}

// The participant id is bound as a parameter, never spliced into the SQL, so quotes in it cannot
// change the query. The id is not part of the returned row, since the caller already has it.
std::expected<std::optional<ParticipantStudyInfoRow>, StoreError> load_participant_study_info(
    const Connection& conn, std::string_view participant_id) {
  auto stmt = conn.prepare(
      "SELECT comment, electrode_distance, updated_ms, source, revision "
      "FROM participant_study_info WHERE participant_id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto ok = bind_all(*stmt, participant_id); !ok) return std::unexpected(ok.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<ParticipantStudyInfoRow>{};
  auto info = read_info(*stmt, 0);
  if (!info) return std::unexpected(info.error());
  return std::optional<ParticipantStudyInfoRow>{std::move(*info)};
}

// Returns rows keyed by participant id, in no particular order. One unreadable row fails the whole
// call and the rows gathered so far are dropped, so a caller never mistakes a partial map for the
// full one. An empty table gives an empty map.
std::expected<std::unordered_map<std::string, ParticipantStudyInfoRow>, StoreError>
list_participant_study_info(const Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT participant_id, comment, electrode_distance, "
      "updated_ms, source, revision FROM "
      "participant_study_info");
  if (!stmt) return std::unexpected(stmt.error());
  std::unordered_map<std::string, ParticipantStudyInfoRow> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto id = stmt->column_text(0);
    if (!id) return std::unexpected(id.error());
    // Column 0 is the participant id here, so the info columns start at 1.
    auto info = read_info(*stmt, 1);
    if (!info) return std::unexpected(info.error());
    out[std::move(*id)] = std::move(*info);
  }
  return out;
}

// Overwrites all five info columns of an existing participant, so a caller changing one field must
// pass the others with their current values. There is no comparison with the stored revision: the
// last write wins.
std::expected<void, StoreError> upsert_participant_study_info(const Connection& conn,
                                                              std::string_view participant_id,
                                                              const ParticipantStudyInfoRow& i) {
  return execute(conn,
                 "INSERT INTO participant_study_info(participant_id, comment, electrode_distance, "
                 "updated_ms, source, revision) VALUES(?1, ?2, ?3, ?4, ?5, ?6) "
                 "ON CONFLICT(participant_id) DO UPDATE SET comment=excluded.comment, "
                 "electrode_distance=excluded.electrode_distance, updated_ms=excluded.updated_ms, "
                 "source=excluded.source, revision=excluded.revision",
                 participant_id, i.comment, i.electrode_distance, i.updated_ms.value_or(0),
                 i.source, i.revision.value_or(0));
}

// Looks up one row by the pair of device and participant; the same device may have separate rows
// for other participants. Of the 21 selected columns, 3 to 5 need conversion and are read by hand,
// while 0 to 2 and 6 to 20 go straight into fields.
std::expected<std::optional<StudyDeviceProvisioning>, StoreError> load_study_device_provisioning(
    const Connection& conn, std::uint16_t device_id, std::string_view participant_id) {
  auto stmt = conn.prepare(
      "SELECT assignment_revision, defaults_revision, study_info_revision, "
      "provisioning_status, data_complete, missing_fields_json, "
      "expected_fingerprint, observed_fingerprint, current_session, protocol, "
      "controller_id, last_request_id, last_error_code, last_error_message, "
      "attempted_at_ms, verified_at_ms, desired_subject_id, desired_study, "
      "desired_session, desired_comment, desired_electrode_distance FROM "
      "study_device_provisioning WHERE device_id = ?1 AND participant_id = ?2");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto ok = bind_all(*stmt, device_id, participant_id); !ok) return std::unexpected(ok.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<StudyDeviceProvisioning>{};
  StudyDeviceProvisioning p;
  // The key columns are not selected, so both come from the arguments that the row was matched on.
  p.device_id = device_id;
  p.participant_id = std::string(participant_id);
  if (auto ok = detail::read_columns(*stmt, 0, p.assignment_revision, p.defaults_revision,
                                     p.study_info_revision);
      !ok)
    return std::unexpected(ok.error());
  auto status = stmt->column_text(3);
  if (!status) return std::unexpected(status.error());
  p.provisioning_status = provisioning_status_from_text(*status);
  auto complete = stmt->column_i64(4);
  if (!complete) return std::unexpected(complete.error());
  p.data_complete = *complete != 0;
  auto missing = stmt->column_text(5);
  if (!missing) return std::unexpected(missing.error());
  p.missing_fields = read_missing_fields(*missing);
  // Fields are filled in argument order from column 6 on: expected_fingerprint is 6 and
  // desired_electrode_distance is 20. Swapping two fields of the same type would compile and
  // silently exchange their values.
  if (auto ok = detail::read_columns(
          *stmt, 6, p.expected_fingerprint, p.observed_fingerprint, p.current_session, p.protocol,
          p.controller_id, p.last_request_id, p.last_error_code, p.last_error_message,
          p.attempted_at_ms, p.verified_at_ms, p.desired_subject_id, p.desired_study,
          p.desired_session, p.desired_comment, p.desired_electrode_distance);
      !ok)
    return std::unexpected(ok.error());
  return std::optional<StudyDeviceProvisioning>{std::move(p)};
}

// Writes the whole state for one device and participant, replacing all 21 non-key columns on
// conflict. The two keys come first, so column n of the SELECT in load_study_device_provisioning
// corresponds to parameter n + 3: the status is column 3 there and ?6 here. A new column has to be
// added to the column list, the VALUES list, the update list and the arguments, as well as to the
// loader.
std::expected<void, StoreError> upsert_study_device_provisioning(const Connection& conn,
                                                                 const StudyDeviceProvisioning& p) {
  return execute(
      conn,
      "INSERT INTO study_device_provisioning(device_id, participant_id, assignment_revision, "
      "defaults_revision, study_info_revision, provisioning_status, data_complete, "
      "missing_fields_json, expected_fingerprint, observed_fingerprint, current_session, "
      "protocol, controller_id, last_request_id, last_error_code, last_error_message, "
      "attempted_at_ms, verified_at_ms, desired_subject_id, desired_study, desired_session, "
      "desired_comment, desired_electrode_distance) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
      "?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23) "
      "ON CONFLICT(device_id, participant_id) DO UPDATE SET "
      "assignment_revision=excluded.assignment_revision, "
      "defaults_revision=excluded.defaults_revision, "
      "study_info_revision=excluded.study_info_revision, "
      "provisioning_status=excluded.provisioning_status, data_complete=excluded.data_complete, "
      "missing_fields_json=excluded.missing_fields_json, "
      "expected_fingerprint=excluded.expected_fingerprint, "
      "observed_fingerprint=excluded.observed_fingerprint, "
      "current_session=excluded.current_session, protocol=excluded.protocol, "
      "controller_id=excluded.controller_id, last_request_id=excluded.last_request_id, "
      "last_error_code=excluded.last_error_code, last_error_message=excluded.last_error_message, "
      "attempted_at_ms=excluded.attempted_at_ms, verified_at_ms=excluded.verified_at_ms, "
      "desired_subject_id=excluded.desired_subject_id, desired_study=excluded.desired_study, "
      "desired_session=excluded.desired_session, desired_comment=excluded.desired_comment, "
      "desired_electrode_distance=excluded.desired_electrode_distance",
      p.device_id, p.participant_id, p.assignment_revision, p.defaults_revision,
      p.study_info_revision, to_text(p.provisioning_status), p.data_complete,
      missing_fields_text(p.missing_fields), p.expected_fingerprint, p.observed_fingerprint,
      p.current_session, p.protocol, p.controller_id, p.last_request_id, p.last_error_code,
      p.last_error_message, p.attempted_at_ms, p.verified_at_ms, p.desired_subject_id,
      p.desired_study, p.desired_session, p.desired_comment, p.desired_electrode_distance);
}

// Keys come out in the order of the calls below. updated_by is left out entirely when unset,
// rather than written as null, so readers must accept its absence.
std::string to_json(const StudyDefaults& d) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("default_study").string(d.default_study);
  w.key("default_session").string(d.default_session);
  w.key("revision").i64(d.revision);
  w.key("updated_ms").i64(d.updated_ms);
  if (d.updated_by) w.key("updated_by").string(*d.updated_by);
  w.key("automatic_when_ready").boolean(d.automatic_when_ready);
  w.end_object();
  return out;
}

}  // namespace tzor::ops_store
