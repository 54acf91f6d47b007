#include "tzor/ops_store/store.hpp"

#include <fmt/format.h>

#include <array>
#include <mutex>
#include <string_view>

#include "schema.hpp"
#include "tzor/base/log.hpp"
#include "util.hpp"

namespace tzor::ops_store {
namespace {

constexpr std::string_view kLogTarget = "tzor_ops_store";

std::mutex g_warning_mutex;
std::optional<std::string> g_last_warning;

void remember_warning(std::optional<std::string> w) {
  std::lock_guard lock(g_warning_mutex);
  g_last_warning = std::move(w);
}

// Only an already existing column is the expected failure of an ADD COLUMN; anything else
// (busy, read-only, I/O, full disk) means the file did not reach the schema.
std::expected<void, StoreError> add_column(const Connection& conn, std::string_view table,
                                           std::string_view definition) {
  auto r = conn.exec(fmt::format("ALTER TABLE {} ADD COLUMN {}", table, definition));
  if (!r && !r.error().message.starts_with("duplicate column name")) {
    return std::unexpected(r.error());
  }
  return {};
}

std::expected<std::int64_t, StoreError> read_version(const Connection& conn) {
  TZOR_TRY_ASSIGN(auto stmt, conn.prepare("PRAGMA user_version"));
  TZOR_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return std::unexpected(StoreError{StoreErrc::Database, "user_version returned no row"});
  return stmt.column_i64(0);
}

std::expected<void, StoreError> raise_version(const Connection& conn, std::int64_t to) {
  TZOR_TRY_ASSIGN(std::int64_t v, read_version(conn));
  if (v < to) TZOR_TRY(conn.exec(fmt::format("PRAGMA user_version = {}", to)));
  return {};
}

// The rows that would break the unique index on active wearers, as the operator text, or none.
std::expected<std::optional<std::string>, StoreError> duplicate_wearers(const Connection& conn) {
  TZOR_TRY_ASSIGN(
      auto stmt,
      conn.prepare("SELECT wearer_id, GROUP_CONCAT(device_id) AS device_ids FROM participant "
                   "WHERE stage NOT IN ('offboarding','preparation') AND wearer_id IS NOT NULL "
                   "GROUP BY wearer_id HAVING COUNT(*) > 1"));
  std::string text =
      "PLAN P0.3 partial unique index blocked by existing duplicate wearer rows. Offboard all "
      "but one device per wearer_id (stage in {offboarding, preparation}) before retrying. "
      "Conflicting wearers:";
  bool any = false;
  for (;;) {
    TZOR_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    TZOR_TRY_ASSIGN(std::string wearer, stmt.column_text(0));
    TZOR_TRY_ASSIGN(std::string devices, stmt.column_text(1));
    text += fmt::format(" {}(devices={})", wearer, devices);
    any = true;
  }
  if (!any) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(text)};
}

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
  TZOR_TRY(conn.exec(schema::kScript));

  TZOR_TRY(add_column(conn, "participant", "main_confirmed_ms INTEGER"));
  TZOR_TRY(
      add_column(conn, "participant", "questionnaire_progress_json TEXT NOT NULL DEFAULT '{}'"));
  for (std::string_view def : {"participant_id TEXT", "participant_uid TEXT",
                               "questionnaire_id TEXT", "status TEXT", "completed_ms INTEGER"}) {
    TZOR_TRY(add_column(conn, "questionnaire_submission", def));
  }
  TZOR_TRY(
      conn.exec("CREATE INDEX IF NOT EXISTS idx_questionnaire_submission_participant ON "
                "questionnaire_submission(participant_id, created_ms)"));

  TZOR_TRY(add_column(conn, "participant", "electrode_distance_cm REAL"));
  for (std::string_view def : kDeviceStateColumns) TZOR_TRY(add_column(conn, "device_state", def));
  TZOR_TRY(add_column(conn, "gateway_state", "last_packet_from_gw_ms INTEGER DEFAULT 0"));
  TZOR_TRY(add_column(conn, "gateway_state", "packets_forward_observed INTEGER DEFAULT 0"));
  TZOR_TRY(add_column(conn, "gateway_state", "gateway_battery_pct INTEGER"));
  for (std::size_t i = 0; i < kGatewayCounterColumns.size(); ++i) {
    TZOR_TRY(add_column(conn, "gateway_state",
                        fmt::format("{} INTEGER DEFAULT 0", kGatewayCounterColumns[i])));
    if (kGatewayCounterColumns[i] == "relay_buffer_drop_total") {
      TZOR_TRY(add_column(conn, "gateway_state", "relay_last_forward_path TEXT DEFAULT 'direct'"));
    }
  }
  for (std::string_view def : kPacketColumns) TZOR_TRY(add_column(conn, "packets", def));
  TZOR_TRY(add_column(conn, "session_event", "participant_uid TEXT"));
  TZOR_TRY(add_column(conn, "participant", "participant_uid TEXT"));

  // The guard used to fail the open, which also locked out the stage change that resolves the
  // duplicates; now it only withholds the index until they are gone.
  TZOR_TRY_ASSIGN(std::optional<std::string> warning, duplicate_wearers(conn));
  if (!warning) {
    auto r = conn.exec(
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_participant_active_wearer ON participant(wearer_id) "
        "WHERE stage NOT IN ('offboarding','preparation')");
    if (!r) {
      // Another connection may have written a duplicate since the guard looked.
      TZOR_TRY_ASSIGN(warning, duplicate_wearers(conn));
      if (!warning) return std::unexpected(r.error());
    }
  }
  if (warning) base::log::error(kLogTarget, *warning);
  conn.set_open_warning(warning);
  remember_warning(std::move(warning));

  TZOR_TRY(conn.exec(schema::kParticipantRecordTable));
  TZOR_TRY(
      conn.exec("CREATE UNIQUE INDEX IF NOT EXISTS idx_participant_record_uid ON "
                "participant_record(participant_uid)"));
  TZOR_TRY(
      conn.exec("CREATE INDEX IF NOT EXISTS idx_participant_record_device ON "
                "participant_record(assigned_device_id)"));
  TZOR_TRY(
      conn.exec("CREATE INDEX IF NOT EXISTS idx_participant_record_status ON "
                "participant_record(status)"));
  TZOR_TRY(
      add_column(conn, "participant_record", "assignment_revision INTEGER NOT NULL DEFAULT 0"));

  TZOR_TRY(conn.exec(schema::kParticipantStudyInfoTable));
  TZOR_TRY(conn.exec(schema::kStudyDefaultsTable));
  TZOR_TRY(add_column(conn, "study_defaults", "automatic_when_ready INTEGER NOT NULL DEFAULT 1"));
  TZOR_TRY(conn.exec(schema::kStudyDeviceProvisioningTable));
  TZOR_TRY(
      conn.exec("CREATE INDEX IF NOT EXISTS idx_study_device_provisioning_participant ON "
                "study_device_provisioning(participant_id)"));

  TZOR_TRY(raise_version(conn, 2));
  TZOR_TRY(add_column(conn, "participant", "study_id TEXT"));
  TZOR_TRY(raise_version(conn, 3));
  TZOR_TRY(add_column(conn, "participant", "electrode_distance_cm REAL"));
  TZOR_TRY(raise_version(conn, 5));
  TZOR_TRY(conn.exec(schema::kArchivedParticipantTable));
  TZOR_TRY(
      conn.exec("CREATE INDEX IF NOT EXISTS idx_archived_participant_archived_at ON "
                "archived_participant(archived_at_ms DESC)"));
  TZOR_TRY(raise_version(conn, 6));
  return {};
}

}  // namespace

std::expected<Connection, StoreError> open_store_without_schema(const std::string& path) {
  return Connection::open(path);
}

std::expected<Connection, StoreError> open_store(const std::string& path) {
  TZOR_TRY_ASSIGN(Connection conn, Connection::open(path));
  TZOR_TRY(migrate(conn));
  return conn;
}

std::optional<std::string> last_open_warning() {
  std::lock_guard lock(g_warning_mutex);
  return g_last_warning;
}

}  // namespace tzor::ops_store
