/*
 * Opens the store's database and brings its tables, columns and indexes up to date. open_store
 * opens the connection and then runs the whole migration each time, whatever version the file has,
 * so every step must tolerate having been done before. The first step that fails ends the open
 * with its error. Duplicate active wearers are the exception: the unique index is withheld, and a
 * warning goes to the log, to the connection and to a process-wide slot read by last_open_warning.
 */
#include "tzor/ops_store/store.hpp"

#include <fmt/format.h>

#include <array>
#include <mutex>
#include <string_view>

#include "schema.hpp"
#include "tzor/base/log.hpp"

namespace tzor::ops_store {
namespace {

constexpr std::string_view kLogTarget = "tzor_ops_store";

std::mutex g_warning_mutex;
// Holds the outcome of the latest migration in this process to get that far, for whichever file.
// An open without duplicates stores an empty value and so clears an earlier warning. Read and
// write it under the mutex.
std::optional<std::string> g_last_warning;

void remember_warning(std::optional<std::string> w) {
  std::lock_guard lock(g_warning_mutex);
  g_last_warning = std::move(w);
}

// Only an already existing column is the expected failure of an ADD COLUMN; anything else
// (busy, read-only, I/O, full disk) means the file did not reach the schema.
std::expected<void, StoreError> add_column(const Connection& conn, std::string_view table,
                                           std::string_view definition) {
  // SQLite has no IF NOT EXISTS for ADD COLUMN, and this failure shares its error code with many
  // others, so the message is what tells them apart. A column that exists keeps its old type and
  // default: editing a definition below does not change files that already have it. Table and
  // definition go into the SQL as plain text, so pass constants only.
  auto r = conn.exec(fmt::format("ALTER TABLE {} ADD COLUMN {}", table, definition));
  if (!r && !r.error().message.starts_with("duplicate column name")) {
    return std::unexpected(r.error());
  }
  return {};
}

std::expected<std::int64_t, StoreError> read_version(const Connection& conn) {
  auto stmt = conn.prepare("PRAGMA user_version");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row)
    return std::unexpected(StoreError{StoreErrc::Database, "user_version returned no row"});
  return stmt->column_i64(0);
}

// Only ever raises the number. A file at 3 is left alone by the calls for 2 and 3, then goes to 5
// and 6; a file at 7 stays at 7. The version does not decide which steps run.
std::expected<void, StoreError> raise_version(const Connection& conn, std::int64_t to) {
  auto v = read_version(conn);
  if (!v) return std::unexpected(v.error());
  if (*v < to) {
    if (auto ok = conn.exec(fmt::format("PRAGMA user_version = {}", to)); !ok)
      return std::unexpected(ok.error());
  }
  return {};
}

// The rows that would break the unique index on active wearers, as the operator text, or none.
std::expected<std::optional<std::string>, StoreError> duplicate_wearers(const Connection& conn) {
  // The stage test must stay the same as in the index that migrate creates, or the guard and the
  // index would disagree on which rows conflict. NULL wearers are left out because GROUP BY would
  // put them all in one group, while a unique index treats NULLs as different from each other.
  auto stmt = conn.prepare(
      "SELECT wearer_id, GROUP_CONCAT(device_id) AS device_ids FROM participant "
      "WHERE stage NOT IN ('offboarding','preparation') AND wearer_id IS NOT NULL "
      "GROUP BY wearer_id HAVING COUNT(*) > 1");
  if (!stmt) return std::unexpected(stmt.error());
  std::string text =
      "PLAN P0.3 partial unique index blocked by existing duplicate wearer rows. Offboard all "
      "but one device per wearer_id (stage in {offboarding, preparation}) before retrying. "
      "Conflicting wearers:";
  bool any = false;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto wearer = stmt->column_text(0);
    if (!wearer) return std::unexpected(wearer.error());
    auto devices = stmt->column_text(1);
    if (!devices) return std::unexpected(devices.error());
    // Wearer W1 on devices A and B adds " W1(devices=A,B)".
    text += fmt::format(" {}(devices={})", *wearer, *devices);
    any = true;
  }
  // The text already holds its introduction at this point, so the flag, not the length, tells
  // whether a conflict was found.
  if (!any) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(text)};
}

// Complete definitions, added in this order to the end of the table. Rows already there read the
// default, or NULL where none is given, as for hr_bpm. Raising the array size without adding an
// entry leaves an empty definition, which ALTER TABLE rejects, and then the open fails.
constexpr std::array<std::string_view, 21> kDeviceStateColumns = {
    "acquiring INTEGER DEFAULT 0",
    "sd_ok INTEGER DEFAULT 0",
    "electrode_detached INTEGER DEFAULT 0",
    "status TEXT DEFAULT 'offline'",
    "epoch INTEGER DEFAULT 0",
    "last_seq_raw INTEGER DEFAULT 0",
    "seq_rollbacks INTEGER DEFAULT 0",
    "last_restart_ms INTEGER",
    "protocol_version INTEGER DEFAULT 1",
    "hr_bpm INTEGER",
    "rr_ms INTEGER",
    "hr_confidence INTEGER",
    "contact_quality INTEGER",
    "hr_valid INTEGER DEFAULT 0",
    "hr_held INTEGER DEFAULT 0",
    "hr_age_ms INTEGER DEFAULT 0",
    "hr_source TEXT DEFAULT 'CH4'",
    "motion_activity INTEGER DEFAULT 0",
    "motion_cadence INTEGER",
    "anomaly_pct INTEGER",
    "quality_fail_count INTEGER DEFAULT 0"};

// Names only; migrate appends "INTEGER DEFAULT 0" to each. It also looks for
// "relay_buffer_drop_total" by its text, so if that entry is renamed here alone,
// relay_last_forward_path is no longer added.
constexpr std::array<std::string_view, 28> kGatewayCounterColumns = {
    "relay_rx_total",        "relay_tx_total",
    "relay_forwarded_total", "relay_drop_dup_total",
    "relay_drop_auth_total", "relay_drop_ttl_total",
    "relay_buffer_depth",    "relay_buffer_drop_total",
    "marker_tx_total",       "marker_retry_total",
    "marker_pending_total",  "marker_ack_ok_total",
    "marker_ack_fail_total", "marker_timeout_total",
    "queue_depth",           "queue_high_water",
    "udp_blocked_total",     "udp_err_total",
    "wifi_reconnect_total",  "ecg_rx_total",
    "ecg_forwarded_total",   "ecg_drop_queue_total",
    "ecg_drop_udp_total",    "ecg_bad_magic_total",
    "ecg_bad_len_total",     "ecg_sequence_gap_total",
    "ecg_sample_gap_total",  "ecg_late_or_reordered_total"};

// The first twelve definitions match those in kDeviceStateColumns word for word, so check both
// lists when one of them changes; the two marker_ack columns are only in this one.
constexpr std::array<std::string_view, 14> kPacketColumns = {"protocol_version INTEGER DEFAULT 1",
                                                             "hr_bpm INTEGER",
                                                             "rr_ms INTEGER",
                                                             "hr_confidence INTEGER",
                                                             "contact_quality INTEGER",
                                                             "hr_valid INTEGER DEFAULT 0",
                                                             "hr_held INTEGER DEFAULT 0",
                                                             "hr_age_ms INTEGER DEFAULT 0",
                                                             "hr_source TEXT DEFAULT 'CH4'",
                                                             "motion_activity INTEGER DEFAULT 0",
                                                             "motion_cadence INTEGER",
                                                             "anomaly_pct INTEGER",
                                                             "marker_ack_id INTEGER",
                                                             "marker_ack_status INTEGER"};

std::expected<void, StoreError> migrate(Connection& conn) {
  // Runs first because the ALTER TABLE steps below need their tables. migrate begins no
  // transaction of its own, so column and index steps that succeeded stay in the file when a later
  // one fails, and the next open passes over them.
  if (auto ok = conn.exec(schema::kScript); !ok) return std::unexpected(ok.error());

  if (auto ok = add_column(conn, "participant", "main_confirmed_ms INTEGER"); !ok)
    return std::unexpected(ok.error());
  if (auto ok =
          add_column(conn, "participant", "questionnaire_progress_json TEXT NOT NULL DEFAULT '{}'");
      !ok)
    return std::unexpected(ok.error());
  // Must come before the index below, which uses participant_id: in a table that lacks the column,
  // CREATE INDEX would fail.
  for (std::string_view def : {"participant_id TEXT", "participant_uid TEXT",
                               "questionnaire_id TEXT", "status TEXT", "completed_ms INTEGER"}) {
    if (auto ok = add_column(conn, "questionnaire_submission", def); !ok)
      return std::unexpected(ok.error());
  }
  if (auto ok = conn.exec("CREATE INDEX IF NOT EXISTS idx_questionnaire_submission_participant ON "
                          "questionnaire_submission(participant_id, created_ms)");
      !ok)
    return std::unexpected(ok.error());

  if (auto ok = add_column(conn, "participant", "electrode_distance_cm REAL"); !ok)
    return std::unexpected(ok.error());
  for (std::string_view def : kDeviceStateColumns) {
    if (auto ok = add_column(conn, "device_state", def); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = add_column(conn, "gateway_state", "last_packet_from_gw_ms INTEGER DEFAULT 0"); !ok)
    return std::unexpected(ok.error());
  if (auto ok = add_column(conn, "gateway_state", "packets_forward_observed INTEGER DEFAULT 0");
      !ok)
    return std::unexpected(ok.error());
  if (auto ok = add_column(conn, "gateway_state", "gateway_battery_pct INTEGER"); !ok)
    return std::unexpected(ok.error());
  for (std::size_t i = 0; i < kGatewayCounterColumns.size(); ++i) {
    if (auto ok = add_column(conn, "gateway_state",
                             fmt::format("{} INTEGER DEFAULT 0", kGatewayCounterColumns[i]));
        !ok)
      return std::unexpected(ok.error());
    // Adds the one text column straight after this counter, so it takes that place in the column
    // order when the columns are new.
    if (kGatewayCounterColumns[i] == "relay_buffer_drop_total") {
      if (auto ok =
              add_column(conn, "gateway_state", "relay_last_forward_path TEXT DEFAULT 'direct'");
          !ok)
        return std::unexpected(ok.error());
    }
  }
  for (std::string_view def : kPacketColumns) {
    if (auto ok = add_column(conn, "packets", def); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = add_column(conn, "session_event", "participant_uid TEXT"); !ok)
    return std::unexpected(ok.error());
  if (auto ok = add_column(conn, "participant", "participant_uid TEXT"); !ok)
    return std::unexpected(ok.error());

  // The guard used to fail the open, which also locked out the stage change that resolves the
  // duplicates; now it only withholds the index until they are gone.
  auto warning = duplicate_wearers(conn);
  if (!warning) return std::unexpected(warning.error());
  // An empty inner optional means no duplicates were found, so the index can be built. With
  // duplicates the open still succeeds, but nothing in this step then stops a further one from
  // being written.
  if (!*warning) {
    auto r = conn.exec(
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_participant_active_wearer ON participant(wearer_id) "
        "WHERE stage NOT IN ('offboarding','preparation')");
    if (!r) {
      // Another connection may have written a duplicate since the guard looked.
      warning = duplicate_wearers(conn);
      // The second look separates two causes. If duplicates are there now, the failure becomes a
      // warning and the open goes on; if there are none, the index failed for another reason, such
      // as a lock or a full disk, and that first error is returned.
      if (!warning) return std::unexpected(warning.error());
      if (!*warning) return std::unexpected(r.error());
    }
  }
  if (*warning) base::log::error(kLogTarget, **warning);
  // Must stay ahead of the next call, which moves the text out. Both run without a warning too,
  // passing on the empty value.
  conn.set_open_warning(*warning);
  remember_warning(std::move(*warning));

  if (auto ok = conn.exec(schema::kParticipantRecordTable); !ok) return std::unexpected(ok.error());
  if (auto ok = conn.exec("CREATE UNIQUE INDEX IF NOT EXISTS idx_participant_record_uid ON "
                          "participant_record(participant_uid)");
      !ok)
    return std::unexpected(ok.error());
  if (auto ok = conn.exec("CREATE INDEX IF NOT EXISTS idx_participant_record_device ON "
                          "participant_record(assigned_device_id)");
      !ok)
    return std::unexpected(ok.error());
  if (auto ok = conn.exec("CREATE INDEX IF NOT EXISTS idx_participant_record_status ON "
                          "participant_record(status)");
      !ok)
    return std::unexpected(ok.error());
  // SQLite accepts a new NOT NULL column only with a default that is not NULL; existing rows read
  // 0.
  if (auto ok =
          add_column(conn, "participant_record", "assignment_revision INTEGER NOT NULL DEFAULT 0");
      !ok)
    return std::unexpected(ok.error());

  if (auto ok = conn.exec(schema::kParticipantStudyInfoTable); !ok)
    return std::unexpected(ok.error());
  if (auto ok = conn.exec(schema::kStudyDefaultsTable); !ok) return std::unexpected(ok.error());
  // Rows saved before this column existed read 1.
  if (auto ok =
          add_column(conn, "study_defaults", "automatic_when_ready INTEGER NOT NULL DEFAULT 1");
      !ok)
    return std::unexpected(ok.error());
  if (auto ok = conn.exec(schema::kStudyDeviceProvisioningTable); !ok)
    return std::unexpected(ok.error());
  if (auto ok = conn.exec("CREATE INDEX IF NOT EXISTS idx_study_device_provisioning_participant ON "
                          "study_device_provisioning(participant_id)");
      !ok)
    return std::unexpected(ok.error());

  // Reached only if everything above succeeded. Each later number is likewise written after the
  // steps before it, so put a new step ahead of the number that is to stand for it.
  if (auto ok = raise_version(conn, 2); !ok) return std::unexpected(ok.error());
  if (auto ok = add_column(conn, "participant", "study_id TEXT"); !ok)
    return std::unexpected(ok.error());
  if (auto ok = raise_version(conn, 3); !ok) return std::unexpected(ok.error());
  // This column was already added further up, so here ADD COLUMN reports a duplicate name, which
  // add_column takes as success.
  if (auto ok = add_column(conn, "participant", "electrode_distance_cm REAL"); !ok)
    return std::unexpected(ok.error());
  if (auto ok = raise_version(conn, 5); !ok) return std::unexpected(ok.error());
  if (auto ok = conn.exec(schema::kArchivedParticipantTable); !ok)
    return std::unexpected(ok.error());
  if (auto ok = conn.exec("CREATE INDEX IF NOT EXISTS idx_archived_participant_archived_at ON "
                          "archived_participant(archived_at_ms DESC)");
      !ok)
    return std::unexpected(ok.error());
  // Written last: a file that was at a lower version does not show 6 if the archive table or its
  // index could not be created.
  if (auto ok = raise_version(conn, 6); !ok) return std::unexpected(ok.error());
  return {};
}

}  // namespace

// Creates and checks no tables and leaves the last warning as it was. On a new file the result is
// a database without tables, so the caller must know that the schema is there or not need it.
std::expected<Connection, StoreError> open_store_without_schema(const std::string& path) {
  return Connection::open(path);
}

std::expected<Connection, StoreError> open_store(const std::string& path) {
  auto conn = Connection::open(path);
  if (!conn) return std::unexpected(conn.error());
  // On failure the connection is destroyed on return, which releases its handle; the caller gets
  // only the error.
  if (auto ok = migrate(*conn); !ok) return std::unexpected(ok.error());
  return conn;
}

std::optional<std::string> last_open_warning() {
  // The text is copied under the lock, so an open on another thread cannot change it while it is
  // read, and the caller's copy stays as it is afterwards.
  std::lock_guard lock(g_warning_mutex);
  return g_last_warning;
}

}  // namespace tzor::ops_store
