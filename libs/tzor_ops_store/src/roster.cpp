#include "tzor/ops_store/roster.hpp"

#include "bind.hpp"
#include "tzor/base/unicode.hpp"
#include "util.hpp"

namespace tzor::ops_store {

using detail::bind_all;
using detail::execute;

namespace {

using Err = ParticipantRecordError;

constexpr std::string_view kColumns =
    "participant_id, participant_uid, display_name, status, assigned_device_id, "
    "assignment_revision, phase_status, created_ms, updated_ms, started_ms, finished_ms";

// Runs a store step and turns its error into the roster's storage error.
#define TZOR_ROSTER_TRY_ASSIGN(var, expr)                                                      \
  auto TZOR_STORE_CAT(roster_r_, __LINE__) = (expr);                                           \
  if (!TZOR_STORE_CAT(roster_r_, __LINE__))                                                    \
    return std::unexpected(Err::storage(TZOR_STORE_CAT(roster_r_, __LINE__).error().message)); \
  var = std::move(*TZOR_STORE_CAT(roster_r_, __LINE__))

#define TZOR_ROSTER_TRY(expr)                                                        \
  do {                                                                               \
    auto&& roster_t_ = (expr);                                                       \
    if (!roster_t_) return std::unexpected(Err::storage(roster_t_.error().message)); \
  } while (false)

std::expected<ParticipantRecord, StoreError> participant_record_from_row(const Statement& s) {
  ParticipantRecord p;
  TZOR_TRY_ASSIGN(p.participant_id, s.column_text(0));
  TZOR_TRY_ASSIGN(p.participant_uid, s.column_text(1));
  TZOR_TRY_ASSIGN(p.display_name, s.column_text(2));
  TZOR_TRY_ASSIGN(std::string status, s.column_text(3));
  p.status = participant_status_from_stored(status);
  TZOR_TRY_ASSIGN(std::optional<std::int64_t> device, s.column_opt_i64(4));
  if (device && *device >= 0 && *device <= 0xffff) {
    p.assigned_device_id = static_cast<std::uint16_t>(*device);
  }
  TZOR_TRY_ASSIGN(std::int64_t revision, s.column_i64(5));
  p.assignment_revision = revision;
  TZOR_TRY_ASSIGN(std::string phase, s.column_text(6));
  p.phase_status = phase_status_from_stored(phase);
  TZOR_TRY_ASSIGN(p.created_ms, s.column_i64(7));
  TZOR_TRY_ASSIGN(p.updated_ms, s.column_i64(8));
  TZOR_TRY_ASSIGN(p.started_ms, s.column_opt_i64(9));
  TZOR_TRY_ASSIGN(p.finished_ms, s.column_opt_i64(10));
  return p;
}

std::optional<std::int64_t> device_column(const std::optional<std::uint16_t>& d) {
  return d ? std::optional<std::int64_t>(*d) : std::nullopt;
}

struct UidStatus {
  std::string uid;
  std::string status;
};

std::expected<std::optional<UidStatus>, StoreError> read_uid_status(const Connection& conn,
                                                                    std::string_view id) {
  TZOR_TRY_ASSIGN(auto stmt, conn.prepare("SELECT participant_uid, status FROM participant_record "
                                          "WHERE participant_id = ?1"));
  TZOR_TRY(bind_all(stmt, id));
  TZOR_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return std::optional<UidStatus>{};
  UidStatus out;
  TZOR_TRY_ASSIGN(out.uid, stmt.column_text(0));
  TZOR_TRY_ASSIGN(out.status, stmt.column_text(1));
  return std::optional<UidStatus>{std::move(out)};
}

// A participant that may take part in an assignment: present and not done.
std::expected<void, Err> check_assignable(const Connection& conn, std::string_view id) {
  // A failed read used to count as "not found"; it is a storage failure.
  TZOR_ROSTER_TRY_ASSIGN(std::optional<UidStatus> found, read_uid_status(conn, id));
  if (!found) return std::unexpected(Err::not_found(std::string(id)));
  if (participant_status_from_stored(found->status) == ParticipantStatus::Done) {
    return std::unexpected(Err::terminal_state(found->uid));
  }
  return {};
}

}  // namespace

std::string_view to_text(ParticipantStatus s) noexcept {
  switch (s) {
    case ParticipantStatus::Registered:
      return "registered";
    case ParticipantStatus::Active:
      return "active";
    case ParticipantStatus::Done:
      return "done";
  }
  return "registered";
}

std::string_view to_text(PhaseStatus s) noexcept {
  switch (s) {
    case PhaseStatus::Starting:
      return "starting";
    case PhaseStatus::Busy:
      return "busy";
    case PhaseStatus::Done:
      return "done";
  }
  return "starting";
}

ParticipantStatus participant_status_from_stored(std::string_view text) noexcept {
  if (text == "done") return ParticipantStatus::Done;
  if (text == "active") return ParticipantStatus::Active;
  return ParticipantStatus::Registered;
}

PhaseStatus phase_status_from_stored(std::string_view text) noexcept {
  if (text == "busy") return PhaseStatus::Busy;
  if (text == "done") return PhaseStatus::Done;
  return PhaseStatus::Starting;
}

std::expected<std::string, ParticipantRecordError> validate_display_name(std::string_view name) {
  const std::string_view trimmed = base::trim(name);
  if (trimmed.empty()) return std::unexpected(Err::empty_display_name());
  for (char c : trimmed) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7e) return std::unexpected(Err::non_printable_display_name());
  }
  // Only ASCII is left, so bytes are characters.
  if (trimmed.size() > kDisplayNameMaxChars) {
    return std::unexpected(Err::display_name_too_long(trimmed.size()));
  }
  return std::string(trimmed);
}

namespace {

std::expected<void, ParticipantRecordError> write_participant_record(const Connection& conn,
                                                                     const ParticipantRecord& p,
                                                                     bool replace_created) {
  auto name = validate_display_name(p.display_name);
  if (!name) return std::unexpected(name.error());
  const std::string sql =
      std::string(
          "INSERT INTO participant_record(participant_id, participant_uid, display_name, status, "
          "assigned_device_id, assignment_revision, phase_status, created_ms, updated_ms, "
          "started_ms, finished_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
          "ON CONFLICT(participant_id) DO UPDATE SET participant_uid=excluded.participant_uid, "
          "display_name=excluded.display_name, status=excluded.status, "
          "assigned_device_id=excluded.assigned_device_id, "
          "assignment_revision=excluded.assignment_revision, phase_status=excluded.phase_status, "
          "updated_ms=excluded.updated_ms, started_ms=excluded.started_ms, "
          "finished_ms=excluded.finished_ms") +
      (replace_created ? ", created_ms=excluded.created_ms" : "");
  TZOR_ROSTER_TRY(execute(conn, sql, p.participant_id, p.participant_uid, *name, to_text(p.status),
                          device_column(p.assigned_device_id), p.assignment_revision.value_or(0),
                          to_text(p.phase_status), p.created_ms, p.updated_ms, p.started_ms,
                          p.finished_ms));
  return {};
}

}  // namespace

std::expected<void, ParticipantRecordError> upsert_participant_record(const Connection& conn,
                                                                      const ParticipantRecord& p) {
  return write_participant_record(conn, p, false);
}

std::expected<void, ParticipantRecordError> replace_participant_record(const Connection& conn,
                                                                       const ParticipantRecord& p) {
  return write_participant_record(conn, p, true);
}

std::expected<bool, ParticipantRecordError> delete_participant_record(
    const Connection& conn, std::string_view participant_id) {
  TZOR_ROSTER_TRY(
      execute(conn, "DELETE FROM participant_record WHERE participant_id = ?1", participant_id));
  return conn.changes() > 0;
}

std::expected<std::optional<ParticipantRecord>, ParticipantRecordError> archive_participant_record(
    const Connection& conn, std::string_view participant_id, std::int64_t archived_at_ms,
    std::string_view archived_by) {
  ParticipantRecord p;
  {
    TZOR_ROSTER_TRY_ASSIGN(auto stmt,
                           conn.prepare(std::string("SELECT ") + std::string(kColumns) +
                                        " FROM participant_record WHERE participant_id = ?1"));
    TZOR_ROSTER_TRY(bind_all(stmt, participant_id));
    TZOR_ROSTER_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return std::optional<ParticipantRecord>{};
    TZOR_ROSTER_TRY_ASSIGN(p, participant_record_from_row(stmt));
  }
  TZOR_ROSTER_TRY(execute(
      conn,
      "INSERT OR REPLACE INTO archived_participant(participant_id, participant_uid, display_name, "
      "status, assigned_device_id, assignment_revision, phase_status, created_ms, updated_ms, "
      "started_ms, finished_ms, archived_at_ms, archived_by) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
      p.participant_id, p.participant_uid, p.display_name, to_text(p.status),
      device_column(p.assigned_device_id), p.assignment_revision.value_or(0),
      to_text(p.phase_status), p.created_ms, p.updated_ms, p.started_ms, p.finished_ms,
      archived_at_ms, archived_by));
  TZOR_ROSTER_TRY(
      execute(conn, "DELETE FROM participant_record WHERE participant_id = ?1", participant_id));
  const bool deleted = conn.changes() > 0;
  if (!deleted) return std::optional<ParticipantRecord>{};
  return std::optional<ParticipantRecord>{std::move(p)};
}

std::expected<std::optional<ParticipantRecord>, ParticipantRecordError>
find_participant_record_by_device(const Connection& conn, std::uint16_t device_id) {
  TZOR_ROSTER_TRY_ASSIGN(auto stmt,
                         conn.prepare(std::string("SELECT ") + std::string(kColumns) +
                                      " FROM participant_record WHERE assigned_device_id = ?1 "
                                      "LIMIT 1"));
  TZOR_ROSTER_TRY(bind_all(stmt, device_id));
  TZOR_ROSTER_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return std::optional<ParticipantRecord>{};
  TZOR_ROSTER_TRY_ASSIGN(ParticipantRecord p, participant_record_from_row(stmt));
  return std::optional<ParticipantRecord>{std::move(p)};
}

std::expected<std::vector<ParticipantRecord>, ParticipantRecordError> list_participant_records(
    const Connection& conn) {
  TZOR_ROSTER_TRY_ASSIGN(auto stmt, conn.prepare(std::string("SELECT ") + std::string(kColumns) +
                                                 " FROM participant_record ORDER BY created_ms "
                                                 "ASC"));
  std::vector<ParticipantRecord> out;
  for (;;) {
    TZOR_ROSTER_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    TZOR_ROSTER_TRY_ASSIGN(ParticipantRecord p, participant_record_from_row(stmt));
    out.push_back(std::move(p));
  }
  return out;
}

std::expected<void, ParticipantRecordError> set_participant_record_assignment(
    const Connection& conn, const std::optional<std::string>& previous_participant_id,
    std::string_view participant_id, std::uint16_t device_id, std::int64_t revision) {
  TZOR_ROSTER_TRY_ASSIGN(Transaction tx, Transaction::begin(conn));
  if (auto r = check_assignable(conn, participant_id); !r) return r;
  if (previous_participant_id) {
    if (auto r = check_assignable(conn, *previous_participant_id); !r) return r;
    TZOR_ROSTER_TRY(execute(conn,
                            "UPDATE participant_record SET assigned_device_id = NULL, "
                            "assignment_revision = ?1, updated_ms = ?1 WHERE participant_id = ?2",
                            revision, *previous_participant_id));
  }
  {
    // A failed lookup used to count as "nobody holds the device"; it is a storage failure.
    TZOR_ROSTER_TRY_ASSIGN(
        auto stmt, conn.prepare("SELECT participant_id FROM participant_record WHERE "
                                "assigned_device_id = ?1 AND participant_id != ?2 LIMIT 1"));
    TZOR_ROSTER_TRY(bind_all(stmt, device_id, participant_id));
    TZOR_ROSTER_TRY_ASSIGN(bool held, stmt.step());
    if (held) {
      TZOR_ROSTER_TRY_ASSIGN(std::string holder, stmt.column_text(0));
      return std::unexpected(Err::device_occupied(device_id, std::move(holder)));
    }
  }
  TZOR_ROSTER_TRY(execute(conn,
                          "UPDATE participant_record SET assigned_device_id = ?1, "
                          "assignment_revision = ?2, updated_ms = ?2 WHERE participant_id = ?3",
                          device_id, revision, participant_id));
  TZOR_ROSTER_TRY(tx.commit());
  return {};
}

}  // namespace tzor::ops_store
