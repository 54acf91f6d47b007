/*
 * Keeps the roster of participants in SQLite: it writes, lists, archives and deletes records and
 * moves devices between participants. Statuses are stored as words, and a word that is not known
 * reads back as a default. One helper decodes full rows and relies on the shared column list.
 * Storage failures become ParticipantRecordError values, kept distinct from broken rules such as
 * an occupied device or a finished participant. The assignment runs in a transaction, since it has
 * to check and change several rows as one step.
 */
#include "tzor/ops_store/roster.hpp"

#include "bind.hpp"
#include "tzor/base/unicode.hpp"

namespace tzor::ops_store {

using detail::bind_all;
using detail::execute;

namespace {

using Err = ParticipantRecordError;

// participant_record_from_row reads these by position: status is 3, assigned_device_id 4,
// phase_status 6 and finished_ms 10. Change the order here and there together.
constexpr std::string_view kColumns =
    "participant_id, participant_uid, display_name, status, assigned_device_id, "
    "assignment_revision, phase_status, created_ms, updated_ms, started_ms, finished_ms";

std::expected<ParticipantRecord, StoreError> participant_record_from_row(const Statement& s) {
  ParticipantRecord p;
  if (auto ok = detail::read_columns(s, 0, p.participant_id, p.participant_uid, p.display_name);
      !ok)
    return std::unexpected(ok.error());
  auto status = s.column_text(3);
  if (!status) return std::unexpected(status.error());
  p.status = participant_status_from_stored(*status);
  auto device = s.column_opt_i64(4);
  if (!device) return std::unexpected(device.error());
  // A number outside 0 to 65535 is read as no device instead of being cut to 16 bits; 70000 would
  // otherwise turn into device 4464.
  if (*device && **device >= 0 && **device <= 0xffff) {
    p.assigned_device_id = static_cast<std::uint16_t>(**device);
  }
  auto revision = s.column_i64(5);
  if (!revision) return std::unexpected(revision.error());
  p.assignment_revision = *revision;
  auto phase = s.column_text(6);
  if (!phase) return std::unexpected(phase.error());
  p.phase_status = phase_status_from_stored(*phase);
  if (auto ok = detail::read_columns(s, 7, p.created_ms, p.updated_ms, p.started_ms, p.finished_ms);
      !ok)
    return std::unexpected(ok.error());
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
  auto stmt = conn.prepare(
      "SELECT participant_uid, status FROM participant_record "
      "WHERE participant_id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto ok = bind_all(*stmt, id); !ok) return std::unexpected(ok.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<UidStatus>{};
  UidStatus out;
  if (auto ok = detail::read_columns(*stmt, 0, out.uid, out.status); !ok)
    return std::unexpected(ok.error());
  return std::optional<UidStatus>{std::move(out)};
}

// A participant that may take part in an assignment: present and not done.
std::expected<void, Err> check_assignable(const Connection& conn, std::string_view id) {
  // A failed read used to count as "not found"; it is a storage failure.
  auto found = read_uid_status(conn, id);
  if (!found) return std::unexpected(Err::storage(found.error().message));
  if (!*found) return std::unexpected(Err::not_found(std::string(id)));
  if (participant_status_from_stored((*found)->status) == ParticipantStatus::Done) {
    return std::unexpected(Err::terminal_state((*found)->uid));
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

// The match is exact and case-sensitive, so "Done" or an unknown word reads as Registered, and
// check_assignable then treats that participant as not finished. The word registered itself also
// arrives by the fallback.
ParticipantStatus participant_status_from_stored(std::string_view text) noexcept {
  if (text == "done") return ParticipantStatus::Done;
  if (text == "active") return ParticipantStatus::Active;
  return ParticipantStatus::Registered;
}

// Starting is the fallback, so a word added to to_text must be added here too, or it will read
// back as Starting.
PhaseStatus phase_status_from_stored(std::string_view text) noexcept {
  if (text == "busy") return PhaseStatus::Busy;
  if (text == "done") return PhaseStatus::Done;
  return PhaseStatus::Starting;
}

// Returns the trimmed name, or the first rule it breaks: empty after trimming, a byte outside
// printable ASCII, then length. A name that is both too long and not ASCII is therefore reported
// as non-printable.
std::expected<std::string, ParticipantRecordError> validate_display_name(std::string_view name) {
  const std::string_view trimmed = base::trim(name);
  if (trimmed.empty()) return std::unexpected(Err::empty_display_name());
  for (char c : trimmed) {
    // The cast makes a byte such as 0xC3 compare as 195 whether or not char is signed. Inner
    // spaces pass; inner tabs, DEL and every byte of a non-ASCII UTF-8 character do not.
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
  // The conflict clause covers participant_id only. A participant_uid already used under another
  // id breaks that column's UNIQUE rule and comes back as a storage error. The optional suffix
  // starts with a comma because it extends the SET list, which must stay last in the text.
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
  // The whole record is written: an empty started_ms, finished_ms or device clears the stored
  // value, and a missing revision is stored as 0.
  if (auto ok =
          execute(conn, sql, p.participant_id, p.participant_uid, *name, to_text(p.status),
                  device_column(p.assigned_device_id), p.assignment_revision.value_or(0),
                  to_text(p.phase_status), p.created_ms, p.updated_ms, p.started_ms, p.finished_ms);
      !ok)
    return std::unexpected(Err::storage(ok.error().message));
  return {};
}

}  // namespace

// An existing row keeps its created_ms: with 100 stored and 500 in the record it stays 100, while
// the other columns take the record's values. A new row gets 500.
std::expected<void, ParticipantRecordError> upsert_participant_record(const Connection& conn,
                                                                      const ParticipantRecord& p) {
  return write_participant_record(conn, p, false);
}

// Also overwrites created_ms, so the 100 of the case above becomes 500. That can move the row in
// list_participant_records, which sorts by it.
std::expected<void, ParticipantRecordError> replace_participant_record(const Connection& conn,
                                                                       const ParticipantRecord& p) {
  return write_participant_record(conn, p, true);
}

std::expected<bool, ParticipantRecordError> delete_participant_record(
    const Connection& conn, std::string_view participant_id) {
  if (auto ok =
          execute(conn, "DELETE FROM participant_record WHERE participant_id = ?1", participant_id);
      !ok)
    return std::unexpected(Err::storage(ok.error().message));
  // False means that no row had this id, which is not an error. The count belongs to the
  // connection's latest write, so none may run in between.
  return conn.changes() > 0;
}

// Copies the live row into archived_participant, then deletes it and returns the copy. Copying
// first means that a failed copy returns with the live row still in place. An unknown id gives an
// empty optional and writes nothing.
std::expected<std::optional<ParticipantRecord>, ParticipantRecordError> archive_participant_record(
    const Connection& conn, std::string_view participant_id, std::int64_t archived_at_ms,
    std::string_view archived_by) {
  ParticipantRecord p;
  {
    auto stmt = conn.prepare(std::string("SELECT ") + std::string(kColumns) +
                             " FROM participant_record WHERE participant_id = ?1");
    if (!stmt) return std::unexpected(Err::storage(stmt.error().message));
    if (auto ok = bind_all(*stmt, participant_id); !ok)
      return std::unexpected(Err::storage(ok.error().message));
    auto row = stmt->step();
    if (!row) return std::unexpected(Err::storage(row.error().message));
    if (!*row) return std::optional<ParticipantRecord>{};
    auto record = participant_record_from_row(*stmt);
    if (!record) return std::unexpected(Err::storage(record.error().message));
    p = std::move(*record);
  }
  // Archiving the same participant_id again replaces its earlier archive row. The values come from
  // the decoded record, so an unknown status word is archived as registered and an out-of-range
  // device as none.
  if (auto ok = execute(
          conn,
          "INSERT OR REPLACE INTO archived_participant(participant_id, participant_uid, "
          "display_name, "
          "status, assigned_device_id, assignment_revision, phase_status, created_ms, updated_ms, "
          "started_ms, finished_ms, archived_at_ms, archived_by) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
          p.participant_id, p.participant_uid, p.display_name, to_text(p.status),
          device_column(p.assigned_device_id), p.assignment_revision.value_or(0),
          to_text(p.phase_status), p.created_ms, p.updated_ms, p.started_ms, p.finished_ms,
          archived_at_ms, archived_by);
      !ok)
    return std::unexpected(Err::storage(ok.error().message));
  if (auto ok =
          execute(conn, "DELETE FROM participant_record WHERE participant_id = ?1", participant_id);
      !ok)
    return std::unexpected(Err::storage(ok.error().message));
  const bool deleted = conn.changes() > 0;
  if (!deleted) return std::optional<ParticipantRecord>{};
  return std::optional<ParticipantRecord>{std::move(p)};
}

std::expected<std::optional<ParticipantRecord>, ParticipantRecordError>
find_participant_record_by_device(const Connection& conn, std::uint16_t device_id) {
  // Without an ORDER BY, LIMIT 1 does not promise which row comes back if several hold the device.
  // set_participant_record_assignment refuses a device that another participant holds.
  auto stmt = conn.prepare(std::string("SELECT ") + std::string(kColumns) +
                           " FROM participant_record WHERE assigned_device_id = ?1 "
                           "LIMIT 1");
  if (!stmt) return std::unexpected(Err::storage(stmt.error().message));
  if (auto ok = bind_all(*stmt, device_id); !ok)
    return std::unexpected(Err::storage(ok.error().message));
  auto row = stmt->step();
  if (!row) return std::unexpected(Err::storage(row.error().message));
  if (!*row) return std::optional<ParticipantRecord>{};
  auto p = participant_record_from_row(*stmt);
  if (!p) return std::unexpected(Err::storage(p.error().message));
  return std::optional<ParticipantRecord>{std::move(*p)};
}

std::expected<std::vector<ParticipantRecord>, ParticipantRecordError> list_participant_records(
    const Connection& conn) {
  auto stmt = conn.prepare(std::string("SELECT ") + std::string(kColumns) +
                           " FROM participant_record ORDER BY created_ms "
                           "ASC");
  if (!stmt) return std::unexpected(Err::storage(stmt.error().message));
  std::vector<ParticipantRecord> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(Err::storage(row.error().message));
    if (!*row) break;
    auto p = participant_record_from_row(*stmt);
    // One row that cannot be read fails the whole list, so a caller does not get a roster with
    // people silently left out.
    if (!p) return std::unexpected(Err::storage(p.error().message));
    out.push_back(std::move(*p));
  }
  return out;
}

// Gives device_id to participant_id, first taking away whatever device the previous participant
// holds. The early returns all come before the commit, so this function does not commit the
// release without the new assignment.
std::expected<void, ParticipantRecordError> set_participant_record_assignment(
    const Connection& conn, const std::optional<std::string>& previous_participant_id,
    std::string_view participant_id, std::uint16_t device_id, std::int64_t revision) {
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(Err::storage(tx.error().message));
  if (auto r = check_assignable(conn, participant_id); !r) return r;
  if (previous_participant_id) {
    if (auto r = check_assignable(conn, *previous_participant_id); !r) return r;
    // This has to precede the holder check, or the previous participant would be reported as
    // occupying the device. Moving device 7 from A to B: A is set to NULL, the look-up that leaves
    // out B finds nobody, and B gets 7. The revision doubles as updated_ms here and in the later
    // update, so both rows carry the same stamp.
    if (auto ok = execute(conn,
                          "UPDATE participant_record SET assigned_device_id = NULL, "
                          "assignment_revision = ?1, updated_ms = ?1 WHERE participant_id = ?2",
                          revision, *previous_participant_id);
        !ok)
      return std::unexpected(Err::storage(ok.error().message));
  }
  {
    // A failed lookup used to count as "nobody holds the device"; it is a storage failure.
    auto stmt = conn.prepare(
        "SELECT participant_id FROM participant_record WHERE "
        "assigned_device_id = ?1 AND participant_id != ?2 LIMIT 1");
    if (!stmt) return std::unexpected(Err::storage(stmt.error().message));
    // The participant itself is left out of the search, so assigning the device it already holds
    // succeeds and only renews its revision and updated_ms.
    if (auto ok = bind_all(*stmt, device_id, participant_id); !ok)
      return std::unexpected(Err::storage(ok.error().message));
    auto held = stmt->step();
    if (!held) return std::unexpected(Err::storage(held.error().message));
    if (*held) {
      auto holder = stmt->column_text(0);
      if (!holder) return std::unexpected(Err::storage(holder.error().message));
      return std::unexpected(Err::device_occupied(device_id, std::move(*holder)));
    }
  }
  if (auto ok = execute(conn,
                        "UPDATE participant_record SET assigned_device_id = ?1, "
                        "assignment_revision = ?2, updated_ms = ?2 WHERE participant_id = ?3",
                        device_id, revision, participant_id);
      !ok)
    return std::unexpected(Err::storage(ok.error().message));
  if (auto ok = tx->commit(); !ok) return std::unexpected(Err::storage(ok.error().message));
  return {};
}

}  // namespace tzor::ops_store
