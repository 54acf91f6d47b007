#pragma once
// Writes of the live loop (one autocommit statement each, or many through a LiveWriter), the
// session row and device aliases. The row structs hold the columns each write takes; the runtime
// fills them from its records, whose stored fields are the structs below.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tzor/ops_store/error.hpp"
#include "tzor/ops_store/sqlite.hpp"

namespace tzor::ops_store {

struct SessionRow {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::int64_t> started_at_ms;
  std::optional<std::int64_t> ended_at_ms;
  std::string status;
  std::string notes;
};

// The fields of a decoded device summary packet that are stored.
struct PacketRow {
  std::int64_t ts_ms = 0;
  std::uint8_t gw_id = 0;
  std::uint16_t device_id = 0;
  std::uint16_t seq = 0;
  std::int8_t rssi = 0;
  std::uint8_t protocol_version = 0;
  std::optional<std::uint8_t> hr_bpm;
  std::optional<std::uint16_t> rr_ms;
  std::optional<std::uint8_t> hr_confidence;
  std::optional<std::uint8_t> contact_quality;
  std::uint8_t score = 0;
  std::uint8_t quality = 0;
  std::uint8_t motion = 0;
  std::uint8_t motion_activity = 0;
  std::optional<std::uint8_t> motion_cadence;
  std::optional<std::uint8_t> anomaly_pct;
  std::optional<std::uint32_t> marker_ack_id;
  std::optional<std::uint8_t> marker_ack_status;
  std::uint8_t flags = 0;
  std::uint8_t battery = 0;
  std::uint32_t tag = 0;
};

// The stored fields of a device's live state. The runtime's device record is built on the same
// struct, so a row is these fields plus the key and the battery (whose defaults differ: a new
// record reads 255, not reported).
struct DeviceLiveFields {
  std::int64_t last_seen_ms = 0;
  std::uint16_t last_seq = 0;
  std::uint8_t score = 0;
  std::uint8_t quality = 0;
  std::uint8_t motion = 0;
  std::uint8_t flags = 0;
  std::uint8_t gw_last = 0;
  std::uint32_t duplicate_count = 0;
  bool stale = false;
  bool acquiring = false;
  bool sd_ok = false;
  bool electrode_detached = false;
  std::string status;
  std::uint32_t epoch = 0;
  std::uint16_t last_seq_raw = 0;
  std::uint32_t seq_rollbacks = 0;
  std::optional<std::int64_t> last_restart_ms;
  std::uint8_t protocol_version = 0;
  std::optional<std::uint8_t> hr_bpm;
  std::optional<std::uint16_t> rr_ms;
  std::optional<std::uint8_t> hr_confidence;
  std::optional<std::uint8_t> contact_quality;
  bool hr_valid = false;
  bool hr_held = false;
  std::uint32_t hr_age_ms = 0;
  std::string hr_source;
  std::uint8_t motion_activity = 0;
  std::optional<std::uint16_t> motion_cadence;
  std::optional<std::uint8_t> anomaly_pct;
  std::uint32_t quality_fail_count = 0;
  friend bool operator==(const DeviceLiveFields&, const DeviceLiveFields&) = default;
};

struct DeviceStateRow : DeviceLiveFields {
  std::uint16_t device_id = 0;
  std::uint8_t battery = 0;
};

// The stored fields of a gateway's live state: its times, battery, forward path and counters
// (the marker-id collision counter is not stored). The runtime's gateway record is built on the
// same struct.
struct GatewayLiveFields {
  std::int64_t last_seen_ms = 0;
  std::int64_t last_packet_from_gw_ms = 0;
  std::uint64_t packets_rx = 0;
  std::uint64_t packets_ok = 0;
  std::uint64_t packets_forward_observed = 0;
  std::uint64_t parse_err = 0;
  std::uint64_t dropped_dup = 0;
  std::uint64_t heartbeat_ms = 0;
  std::optional<std::uint8_t> gateway_battery_pct;
  std::uint64_t relay_rx_total = 0;
  std::uint64_t relay_tx_total = 0;
  std::uint64_t relay_forwarded_total = 0;
  std::uint64_t relay_drop_dup_total = 0;
  std::uint64_t relay_drop_auth_total = 0;
  std::uint64_t relay_drop_ttl_total = 0;
  std::uint64_t relay_buffer_depth = 0;
  std::uint64_t relay_buffer_drop_total = 0;
  std::string relay_last_forward_path = "direct";
  std::uint64_t marker_tx_total = 0;
  std::uint64_t marker_retry_total = 0;
  std::uint64_t marker_pending_total = 0;
  std::uint64_t marker_ack_ok_total = 0;
  std::uint64_t marker_ack_fail_total = 0;
  std::uint64_t marker_timeout_total = 0;
  std::uint64_t queue_depth = 0;
  std::uint64_t queue_high_water = 0;
  std::uint64_t udp_blocked_total = 0;
  std::uint64_t udp_err_total = 0;
  std::uint64_t wifi_reconnect_total = 0;
  std::uint64_t ecg_rx_total = 0;
  std::uint64_t ecg_forwarded_total = 0;
  std::uint64_t ecg_drop_queue_total = 0;
  std::uint64_t ecg_drop_udp_total = 0;
  std::uint64_t ecg_bad_magic_total = 0;
  std::uint64_t ecg_bad_len_total = 0;
  std::uint64_t ecg_sequence_gap_total = 0;
  std::uint64_t ecg_sample_gap_total = 0;
  std::uint64_t ecg_late_or_reordered_total = 0;
  friend bool operator==(const GatewayLiveFields&, const GatewayLiveFields&) = default;
};

struct GatewayStateRow : GatewayLiveFields {
  std::uint8_t gw_id = 0;
};

// The fields of a live ECG frame that are stored; only the first lead is kept.
struct LiveEcgFrameRow {
  std::int64_t host_rx_ms = 0;
  std::uint8_t gw_id = 0;
  std::uint16_t device_id = 0;
  std::uint8_t stream_id = 0;
  std::uint16_t sample_rate_hz = 0;
  std::uint32_t frame_seq = 0;
  std::uint32_t first_sample_index = 0;
  std::uint8_t sample_count = 0;
  std::uint32_t gateway_rx_ms = 0;
  std::vector<std::int16_t> samples;
};

struct LiveEcgGapRow {
  std::int64_t session_id = 0;
  std::int64_t ts_ms = 0;
  std::uint8_t gw_id = 0;
  std::uint16_t device_id = 0;
  std::uint8_t stream_id = 0;
  std::optional<std::uint32_t> prev_frame_seq;
  std::uint32_t next_frame_seq = 0;
  std::optional<std::uint32_t> prev_first_sample_index;
  std::uint32_t next_first_sample_index = 0;
  std::int64_t gap_frames = 0;
  std::int64_t gap_samples = 0;
  bool reordered = false;
};

struct RespSummaryRow {
  std::int64_t ts_ms = 0;
  std::uint16_t device_id = 0;
  std::uint16_t seq = 0;
  std::uint8_t resp_flags = 0;
  std::uint8_t resp_source = 0;
  std::uint8_t resp_rate_bpm = 0;
  std::uint8_t resp_confidence = 0;
  std::uint8_t resp_signal_quality = 0;
  std::uint8_t resp_invalidation_reason = 0;
  std::uint8_t resp_phase_deg = 0;
  std::uint16_t resp_age_ms = 0;
  std::uint16_t resp_interval_ms = 0;
  std::string source;
};

std::expected<void, StoreError> upsert_session(const Connection& conn, const SessionRow& session);
// hr_valid/hr_held come from the packet's flag bits; hr_age_ms is 0 and hr_source the
// summary's (ops_protocol::kSummaryHrSource).
std::expected<void, StoreError> insert_packet(const Connection& conn, std::int64_t session_id,
                                              const PacketRow& packet, std::int64_t raw_len);
std::expected<void, StoreError> upsert_device_state(const Connection& conn, std::int64_t session_id,
                                                    const DeviceStateRow& state);
// Fails without writing when a counter is above 2^63 - 1.
std::expected<void, StoreError> upsert_gateway_state(const Connection& conn,
                                                     std::int64_t session_id,
                                                     const GatewayStateRow& state);
std::expected<void, StoreError> insert_live_ecg_frame(const Connection& conn,
                                                      std::int64_t session_id,
                                                      const LiveEcgFrameRow& frame,
                                                      std::int64_t raw_len,
                                                      std::int64_t host_rx_ms);
std::expected<void, StoreError> insert_live_ecg_gap(const Connection& conn,
                                                    const LiveEcgGapRow& gap);
std::expected<void, StoreError> insert_resp_summary_frame(const Connection& conn,
                                                          const RespSummaryRow& frame,
                                                          std::int64_t session_id);
// The four live-loop writes above through statements prepared once and reused, for many rows
// in a row, typically inside one transaction the caller holds. Same columns, same failures;
// only the prepare and finalize per call are saved. Dropped before its connection.
class LiveWriter {
 public:
  // Prepares the four statements; the first failure is returned.
  static std::expected<LiveWriter, StoreError> prepare(const Connection& conn);

  std::expected<void, StoreError> insert_packet(std::int64_t session_id, const PacketRow& packet,
                                                std::int64_t raw_len);
  std::expected<void, StoreError> upsert_device_state(std::int64_t session_id,
                                                      const DeviceStateRow& state);
  std::expected<void, StoreError> upsert_gateway_state(std::int64_t session_id,
                                                       const GatewayStateRow& state);
  std::expected<void, StoreError> insert_live_ecg_frame(std::int64_t session_id,
                                                        const LiveEcgFrameRow& frame,
                                                        std::int64_t raw_len,
                                                        std::int64_t host_rx_ms);

 private:
  LiveWriter(Statement packet, Statement device_state, Statement gateway_state,
             Statement live_ecg_frame) noexcept;
  Statement packet_;
  Statement device_state_;
  Statement gateway_state_;
  Statement live_ecg_frame_;
};

// No alias deletes the stored one.
std::expected<void, StoreError> upsert_device_alias(const Connection& conn, std::uint16_t device_id,
                                                    const std::optional<std::string>& alias,
                                                    std::int64_t updated_at_ms);
std::expected<std::unordered_map<std::uint16_t, std::string>, StoreError> list_device_aliases(
    const Connection& conn);

// The live ECG blob: each sample as two little-endian bytes.
std::vector<std::byte> encode_samples_i16_le(const std::vector<std::int16_t>& samples);

}  // namespace tzor::ops_store
