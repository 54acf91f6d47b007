/*
 * Holds the SQLite table and index definitions as string constants: one batch script, and five
 * further tables with a single statement each. IF NOT EXISTS lets them run on each open, but it
 * also means that an edited column here does not reach a database that already has the table. The
 * column names are repeated in the SQL of questionnaires.cpp and roster.cpp and must change with
 * it. No foreign keys are declared, so ids such as session_id link rows by value alone and
 * deleting one row leaves the related ones in place.
 */
#pragma once

namespace tzor::ops_store::schema {

// The tables from sessions to phase_score_bucket with their six indexes, run as one batch.
inline constexpr const char* kScript = R"SQL(
CREATE TABLE IF NOT EXISTS sessions (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  started_at INTEGER,
  ended_at INTEGER,
  status TEXT NOT NULL,
  notes TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS packets (
  session_id INTEGER,
  ts_ms INTEGER,
  gw_id INTEGER,
  device_id INTEGER,
  seq INTEGER,
  rssi INTEGER,
  protocol_version INTEGER,
  hr_bpm INTEGER,
  rr_ms INTEGER,
  hr_confidence INTEGER,
  contact_quality INTEGER,
  hr_valid INTEGER,
  hr_held INTEGER,
  hr_age_ms INTEGER,
  hr_source TEXT,
  score INTEGER,
  quality INTEGER,
  motion INTEGER,
  motion_activity INTEGER,
  motion_cadence INTEGER,
  anomaly_pct INTEGER,
  marker_ack_id INTEGER,
  marker_ack_status INTEGER,
  flags INTEGER,
  battery INTEGER,
  tag INTEGER,
  raw_len INTEGER
);
CREATE TABLE IF NOT EXISTS device_state (
  session_id INTEGER,
  device_id INTEGER,
  last_seen_ms INTEGER,
  last_seq INTEGER,
  score INTEGER,
  quality INTEGER,
  motion INTEGER,
  battery INTEGER,
  flags INTEGER,
  gw_last INTEGER,
  duplicate_count INTEGER,
  stale INTEGER,
  protocol_version INTEGER,
  hr_bpm INTEGER,
  rr_ms INTEGER,
  hr_confidence INTEGER,
  contact_quality INTEGER,
  hr_valid INTEGER,
  hr_held INTEGER,
  hr_age_ms INTEGER,
  hr_source TEXT,
  motion_activity INTEGER,
  motion_cadence INTEGER,
  anomaly_pct INTEGER,
  quality_fail_count INTEGER,
  PRIMARY KEY (session_id, device_id)
);
CREATE TABLE IF NOT EXISTS device_alias (
  device_id INTEGER PRIMARY KEY,
  alias TEXT NOT NULL,
  updated_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS gateway_state (
  session_id INTEGER,
  gw_id INTEGER,
  last_seen_ms INTEGER,
  last_packet_from_gw_ms INTEGER,
  packets_rx INTEGER,
  packets_ok INTEGER,
  packets_forward_observed INTEGER,
  parse_err INTEGER,
  dropped_dup INTEGER,
  heartbeat_ms INTEGER,
  gateway_battery_pct INTEGER,
  relay_rx_total INTEGER,
  relay_tx_total INTEGER,
  relay_forwarded_total INTEGER,
  relay_drop_dup_total INTEGER,
  relay_drop_auth_total INTEGER,
  relay_drop_ttl_total INTEGER,
  relay_buffer_depth INTEGER,
  relay_buffer_drop_total INTEGER,
  relay_last_forward_path TEXT,
  marker_tx_total INTEGER,
  marker_retry_total INTEGER,
  marker_pending_total INTEGER,
  marker_ack_ok_total INTEGER,
  marker_ack_fail_total INTEGER,
  marker_timeout_total INTEGER,
  queue_depth INTEGER,
  queue_high_water INTEGER,
  udp_blocked_total INTEGER,
  udp_err_total INTEGER,
  wifi_reconnect_total INTEGER,
  ecg_rx_total INTEGER,
  ecg_forwarded_total INTEGER,
  ecg_drop_queue_total INTEGER,
  ecg_drop_udp_total INTEGER,
  ecg_bad_magic_total INTEGER,
  ecg_bad_len_total INTEGER,
  ecg_sequence_gap_total INTEGER,
  ecg_sample_gap_total INTEGER,
  ecg_late_or_reordered_total INTEGER,
  PRIMARY KEY (session_id, gw_id)
);
CREATE TABLE IF NOT EXISTS live_ecg_frames (
  session_id INTEGER NOT NULL,
  ts_ms INTEGER NOT NULL,
  gw_id INTEGER NOT NULL,
  device_id INTEGER NOT NULL,
  stream_id INTEGER NOT NULL,
  sample_rate_hz INTEGER NOT NULL,
  frame_seq INTEGER NOT NULL,
  first_sample_index INTEGER NOT NULL,
  sample_count INTEGER NOT NULL,
  gateway_rx_ms INTEGER NOT NULL,
  host_rx_ms INTEGER NOT NULL,
  samples_i16_le BLOB NOT NULL,
  raw_len INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS live_ecg_gaps (
  session_id INTEGER NOT NULL,
  ts_ms INTEGER NOT NULL,
  gw_id INTEGER NOT NULL,
  device_id INTEGER NOT NULL,
  stream_id INTEGER NOT NULL,
  prev_frame_seq INTEGER,
  next_frame_seq INTEGER,
  prev_first_sample_index INTEGER,
  next_first_sample_index INTEGER,
  gap_frames INTEGER NOT NULL,
  gap_samples INTEGER NOT NULL,
  reordered INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS marker_event (
  marker_id INTEGER PRIMARY KEY,
  session_id INTEGER NOT NULL,
  created_ms INTEGER NOT NULL,
  issued_ms INTEGER NOT NULL,
  target_mode TEXT NOT NULL,
  target_count INTEGER NOT NULL,
  marker_code INTEGER NOT NULL,
  label TEXT NOT NULL,
  sent_by TEXT NOT NULL,
  status TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS marker_delivery (
  marker_id INTEGER NOT NULL,
  device_id INTEGER NOT NULL,
  gw_id INTEGER NOT NULL DEFAULT 0,
  first_sent_ms INTEGER NOT NULL,
  last_sent_ms INTEGER NOT NULL,
  retry_count INTEGER NOT NULL DEFAULT 0,
  ack_ms INTEGER,
  ack_status INTEGER,
  PRIMARY KEY (marker_id, device_id)
);
CREATE TABLE IF NOT EXISTS marker_ledger (
  marker_id INTEGER PRIMARY KEY,
  session_id INTEGER NOT NULL,
  created_ms INTEGER NOT NULL,
  issued_ms INTEGER NOT NULL,
  target_mode TEXT NOT NULL,
  target_count INTEGER NOT NULL,
  marker_code INTEGER NOT NULL,
  label TEXT NOT NULL,
  sent_by TEXT NOT NULL,
  status TEXT NOT NULL,
  completed_ms INTEGER
);
CREATE TABLE IF NOT EXISTS session_event (
  event_id INTEGER PRIMARY KEY,
  session_id INTEGER NOT NULL,
  created_ms INTEGER NOT NULL,
  kind TEXT NOT NULL,
  source TEXT NOT NULL,
  device_id INTEGER,
  label TEXT NOT NULL,
  value_json TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS resp_summary (
  session_id INTEGER NOT NULL,
  ts_ms INTEGER NOT NULL,
  device_id INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  flags INTEGER NOT NULL DEFAULT 0,
  resp_source INTEGER NOT NULL DEFAULT 0,
  resp_rate_bpm INTEGER NOT NULL DEFAULT 0,
  resp_confidence INTEGER NOT NULL DEFAULT 0,
  resp_signal_quality INTEGER NOT NULL DEFAULT 0,
  resp_invalidation_reason INTEGER NOT NULL DEFAULT 0,
  resp_phase_deg INTEGER NOT NULL DEFAULT 0,
  resp_age_ms INTEGER NOT NULL DEFAULT 0,
  resp_interval_ms INTEGER NOT NULL DEFAULT 0,
  source_addr TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (session_id, device_id, ts_ms, seq)
);
CREATE INDEX IF NOT EXISTS idx_resp_summary_session_device
  ON resp_summary(session_id, device_id, ts_ms DESC);
CREATE TABLE IF NOT EXISTS questionnaire_submission (
  submission_id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id INTEGER NOT NULL,
  device_id INTEGER NOT NULL,
  created_ms INTEGER NOT NULL,
  source TEXT NOT NULL,
  wearer_name TEXT,
  queue_position INTEGER,
  assigned_ms INTEGER,
  participant_id TEXT,
  participant_uid TEXT,
  questionnaire_id TEXT,
  status TEXT,
  completed_ms INTEGER,
  payload_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_questionnaire_submission_device
  ON questionnaire_submission(device_id, created_ms);
CREATE INDEX IF NOT EXISTS idx_questionnaire_submission_session
  ON questionnaire_submission(session_id, created_ms);
CREATE TABLE IF NOT EXISTS participant_questionnaire_state (
  participant_id TEXT PRIMARY KEY,
  participant_uid TEXT,
  answers_json TEXT NOT NULL DEFAULT '{}',
  progress_json TEXT NOT NULL DEFAULT '{}',
  updated_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS questionnaire_status_event (
  event_id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id INTEGER NOT NULL,
  device_id INTEGER NOT NULL,
  slot TEXT NOT NULL,
  state TEXT NOT NULL,
  answered_question_json TEXT NOT NULL DEFAULT '[]',
  last_question_id TEXT,
  error_code TEXT,
  error_message TEXT,
  ts_ms INTEGER NOT NULL,
  idempotency_key TEXT NOT NULL,
  source TEXT NOT NULL,
  wearer_name TEXT
);
CREATE UNIQUE INDEX IF NOT EXISTS uq_questionnaire_status_idem
  ON questionnaire_status_event(idempotency_key);
CREATE INDEX IF NOT EXISTS idx_questionnaire_status_device
  ON questionnaire_status_event(device_id, ts_ms);
CREATE TABLE IF NOT EXISTS recording_idempotency (
  key TEXT PRIMARY KEY,
  response TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_recording_idempotency_created_at
  ON recording_idempotency(created_at);
CREATE TABLE IF NOT EXISTS participant (
  device_id INTEGER PRIMARY KEY,
  stage TEXT NOT NULL,
  main_confirmed_ms INTEGER,
  wearer_id TEXT,
  wearer_name TEXT,
  profile_image_data_url TEXT,
  profile_image_url TEXT,
  metadata_json TEXT,
  queue_position INTEGER,
  assigned_ms INTEGER,
  updated_ms INTEGER NOT NULL,
  notes_json TEXT NOT NULL DEFAULT '[]',
  questionnaire_json TEXT,
  questionnaire_progress_json TEXT NOT NULL DEFAULT '{}',
  study_id TEXT,
  electrode_distance_cm REAL
);
CREATE TABLE IF NOT EXISTS phase_score_bucket (
  session_id INTEGER NOT NULL,
  device_id INTEGER NOT NULL,
  stage TEXT NOT NULL,
  count INTEGER NOT NULL,
  sum_hr REAL NOT NULL,
  sum_rr REAL NOT NULL,
  sum_motion REAL NOT NULL,
  sum_sq_hr REAL NOT NULL,
  sum_sq_rr REAL NOT NULL,
  sum_sq_motion REAL NOT NULL,
  PRIMARY KEY (session_id, device_id, stage)
);
)SQL";

// One row per participant, with two separate uniqueness rules. participant_id is the conflict
// target of the roster's upsert, while a participant_uid repeated under another id makes the write
// fail. assigned_device_id is NULL for a participant without a device and is not unique in this
// statement, so the roster looks for another holder before it assigns one. Both status columns
// accept any text; the roster's readers settle unknown words. NOT NULL is spelled out on the key
// because SQLite otherwise allows NULL in a primary key that is not INTEGER.
inline constexpr const char* kParticipantRecordTable =
    R"SQL(CREATE TABLE IF NOT EXISTS participant_record (
  participant_id TEXT NOT NULL PRIMARY KEY,
  participant_uid TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL,
  status TEXT NOT NULL,
  assigned_device_id INTEGER,
  assignment_revision INTEGER NOT NULL DEFAULT 0,
  phase_status TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL,
  started_ms INTEGER,
  finished_ms INTEGER
))SQL";

// At most one row per participant, kept apart from participant_record: neither deleting nor
// archiving a participant there touches the row here. comment, electrode_distance and source may
// be NULL, so a value that was not given can be told apart from one given as empty.
// electrode_distance is TEXT and keeps what was entered, unlike the REAL electrode_distance_cm of
// the participant table, so the two need a conversion before they are compared. updated_ms and
// revision have no default, and an insert that leaves either out fails.
inline constexpr const char* kParticipantStudyInfoTable =
    R"SQL(CREATE TABLE IF NOT EXISTS participant_study_info (
  participant_id TEXT NOT NULL PRIMARY KEY,
  comment TEXT,
  electrode_distance TEXT,
  updated_ms INTEGER NOT NULL,
  source TEXT,
  revision INTEGER NOT NULL
))SQL";

// One row of defaults per scope_key; a second plain insert for the same key fails, so a change
// needs an update or a conflict clause. Creating the table adds no row, and a reader has to cope
// with a scope that has none. automatic_when_ready is 1 when an insert leaves it out, so turning
// it off takes an explicit 0. The column has no CHECK and would also accept other integers.
// updated_by is the only column that may be NULL.
inline constexpr const char* kStudyDefaultsTable = R"SQL(CREATE TABLE IF NOT EXISTS study_defaults (
  scope_key TEXT NOT NULL PRIMARY KEY,
  default_study TEXT NOT NULL,
  default_session TEXT NOT NULL,
  revision INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL,
  updated_by TEXT,
  automatic_when_ready INTEGER NOT NULL DEFAULT 1
))SQL";

// The key is the pair of device and participant, so device 3 used by participants A and B has two
// rows, and a query by device_id alone can return several. Such a query can use the key's index,
// which starts with device_id; one by participant_id alone cannot seek in it. The three revision
// columns and provisioning_status have no default and must be supplied. observed_fingerprint may
// be NULL, and SQL does not count a comparison with NULL as true, so a row without one does not
// match expected_fingerprint by plain equality.
inline constexpr const char* kStudyDeviceProvisioningTable =
    R"SQL(CREATE TABLE IF NOT EXISTS study_device_provisioning (
  device_id INTEGER NOT NULL,
  participant_id TEXT NOT NULL,
  assignment_revision INTEGER NOT NULL,
  defaults_revision INTEGER NOT NULL,
  study_info_revision INTEGER NOT NULL,
  provisioning_status TEXT NOT NULL,
  data_complete INTEGER NOT NULL DEFAULT 0,
  missing_fields_json TEXT NOT NULL DEFAULT '[]',
  expected_fingerprint TEXT NOT NULL DEFAULT '',
  observed_fingerprint TEXT,
  current_session TEXT NOT NULL DEFAULT '',
  protocol TEXT NOT NULL DEFAULT '',
  controller_id TEXT,
  last_request_id TEXT,
  last_error_code TEXT,
  last_error_message TEXT,
  attempted_at_ms INTEGER,
  verified_at_ms INTEGER,
  desired_subject_id TEXT NOT NULL DEFAULT '',
  desired_study TEXT NOT NULL DEFAULT '',
  desired_session TEXT NOT NULL DEFAULT '',
  desired_comment TEXT NOT NULL DEFAULT '',
  desired_electrode_distance TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (device_id, participant_id)
))SQL";

// The first eleven columns repeat participant_record in name and order, followed by when and by
// whom the row was archived; a column added there needs adding here and in
// archive_participant_record. participant_uid is not UNIQUE here, and that matters: the archive is
// written with INSERT OR REPLACE, which deletes every row that conflicts on a unique column. With
// a unique uid, archiving P2 could remove the row of P1 if both had the same uid. As it stands,
// only an earlier row with the same participant_id is replaced.
inline constexpr const char* kArchivedParticipantTable =
    R"SQL(CREATE TABLE IF NOT EXISTS archived_participant (
  participant_id TEXT NOT NULL PRIMARY KEY,
  participant_uid TEXT NOT NULL,
  display_name TEXT NOT NULL,
  status TEXT NOT NULL,
  assigned_device_id INTEGER,
  assignment_revision INTEGER NOT NULL DEFAULT 0,
  phase_status TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL,
  started_ms INTEGER,
  finished_ms INTEGER,
  archived_at_ms INTEGER NOT NULL,
  archived_by TEXT NOT NULL DEFAULT ''
))SQL";

}  // namespace tzor::ops_store::schema
