/*
 * Declares the records decoded from binary datagrams and the functions that produce them.
 * classify_frame names the kind of a datagram from its bytes, and the parser for that kind returns
 * either a filled record or a FrameError with a text. The receive time and source are supplied by
 * the caller; the records own their strings and sample vectors, so they outlive the receive
 * buffer. Gateway status has a parser but no FrameKind, so the kind alone cannot select it.
 */
#pragma once
// Binary frames of devices and gateways: little-endian, fixed lengths, two-letter magics.
// Every parser is pure and reads only inside the datagram it is given.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tzor::ops_protocol {

using Bytes = std::span<const std::uint8_t>;

// A refused datagram. No caller acts on the reason, so there is no code: the text is the contract.
struct FrameError {
  // Equality compares the text, so rewording a message changes which errors compare equal.
  std::string message;
  friend bool operator==(const FrameError&, const FrameError&) = default;
};

// Holds either the record or the error, never both. Test it before using * or ->, which are
// undefined on a refused datagram; value() throws std::bad_expected_access instead.
template <class T>
using FrameResult = std::expected<T, FrameError>;

// The order matters: the first eleven are the magic kinds that parse_core_summary refuses.
enum class FrameKind : std::uint8_t {
  // Values are implicit, from 0 here to 10 for GatewayCommandResult and 11 for CoreSummaryV4. A
  // new magic kind has to go before CoreSummaryV4, or it falls outside the leading group that the
  // order stands for.
  Capability,
  ProtocolStatus,
  DeviceName,
  Imu,
  LiveEcg,
  BeatEvent,
  RespSummary,
  RespZFeature,
  GatewayCommandRequest,
  GatewayCommandAck,
  GatewayCommandResult,
  CoreSummaryV4,
  CoreSummaryV3,
  CoreSummaryV2,
  CoreSummaryV1,
  Unknown,
};

// True for the eleven kinds decided by a magic.
bool is_magic_kind(FrameKind kind) noexcept;

// Optional fields keep "not reported" apart from a reported zero, while plain fields cannot tell
// the two apart. Use has_value() before reading, since an empty hr_bpm and one holding 0 are
// different states and compare unequal.
struct DevicePacket {
  std::string source;
  std::int64_t ts_ms = 0;
  std::uint16_t device_id = 0;
  // Holds 0 to 65535, and arithmetic promotes it to int: going from 65534 to 2 gives -65532 unless
  // the difference is cast back to uint16_t, which gives 4.
  std::uint16_t seq = 0;
  std::uint8_t gw_id = 0;
  // Signed, unlike the bytes around it: a raw byte 0xC4 (196) reads as -60.
  std::int8_t rssi = 0;
  std::uint8_t protocol_version = 0;
  // A 32-bit millisecond count spans about 49.7 days, so it cannot hold a Unix time in
  // milliseconds and is not interchangeable with the 64-bit ts_ms.
  std::uint32_t rx_ms = 0;
  std::uint32_t tag = 0;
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
  std::optional<std::uint32_t> finalize_seq;
  std::uint8_t flags = 0;
  // The one numeric field here that does not start at zero: a default-built packet carries 255, so
  // a test against 0 does not detect an unfilled value. gw_battery uses an empty optional for that
  // instead.
  std::uint8_t battery = 255;
  std::optional<std::uint8_t> gw_battery;
  // Compares every member, including source and ts_ms, so the same bytes received at two different
  // times give unequal packets.
  friend bool operator==(const DevicePacket&, const DevicePacket&) = default;
};

// The bits of DevicePacket::flags, which the device state and the stored packet keep whole.
inline constexpr std::uint8_t kPacketAcquiring = 0x01;
inline constexpr std::uint8_t kPacketElectrodeDetached = 0x02;
inline constexpr std::uint8_t kPacketSdOk = 0x04;
// Valid and held are separate bits, so one does not imply or exclude the other and each has to be
// tested by itself.
inline constexpr std::uint8_t kPacketHrValid = 0x08;
inline constexpr std::uint8_t kPacketHrHeld = 0x10;
// The named bits together cover 0x3F. Test single bits rather than comparing the whole byte,
// because 0x40 and 0x80 can be present in flags without a name here.
inline constexpr std::uint8_t kPacketFinalizing = 0x20;
// The bit of RespSummaryFrame::resp_flags saying the rate is valid.
inline constexpr std::uint8_t kRespValid = 0x01;

// Both operands are promoted to int, and the comparison with zero makes a bool of the masked
// value: for flags 0x0C and bit 0x08 the mask yields 8, hence true. With a mask of several bits
// the result is true if at least one of them is set.
constexpr bool flag_set(std::uint8_t flags, std::uint8_t bit) noexcept {
  return (flags & bit) != 0;
}

// Where a summary packet's heart rate comes from, as the device state and the packets table
// name it.
inline constexpr std::string_view kSummaryHrSource = "CH4";

// Describes the gateway itself, so it has a gw_id but no device_id. Differences between two
// uint32_t readings work modulo 2^32: a counter going from 4294967290 to 5 yields 11 without
// special handling.
struct GatewayStatusFrame {
  std::string source;
  std::int64_t ts_ms = 0;
  std::uint8_t gw_id = 0;
  std::uint32_t relay_rx_total = 0;
  std::uint32_t relay_tx_total = 0;
  std::uint32_t relay_forwarded_total = 0;
  std::uint32_t relay_drop_dup_total = 0;
  std::uint32_t relay_drop_auth_total = 0;
  std::uint32_t relay_drop_ttl_total = 0;
  std::uint32_t relay_buffer_depth = 0;
  std::uint32_t relay_buffer_drop_total = 0;
  std::uint32_t marker_tx_total = 0;
  std::uint32_t marker_retry_total = 0;
  std::uint32_t marker_pending_total = 0;
  std::uint32_t marker_ack_ok_total = 0;
  std::uint32_t marker_ack_fail_total = 0;
  std::uint32_t marker_timeout_total = 0;
  std::uint32_t queue_depth = 0;
  std::uint32_t queue_high_water = 0;
  std::uint32_t udp_blocked_total = 0;
  std::uint32_t udp_err_total = 0;
  std::uint32_t wifi_reconnect_total = 0;
  std::uint8_t relay_last_forward_path = 0;
  std::optional<std::uint8_t> gateway_battery_pct;
  friend bool operator==(const GatewayStatusFrame&, const GatewayStatusFrame&) = default;
};

struct ProtocolStatusFrame {
  std::string source;
  std::int64_t ts_ms = 0;
  std::uint16_t device_id = 0;
  std::uint16_t seq = 0;
  std::uint16_t capability_flags = 0;
  std::uint8_t summary_payload_version = 0;
  std::uint16_t status_flags = 0;
  std::uint16_t current_summary_period_ms = 0;
  std::uint16_t idle_summary_period_ms = 0;
  std::uint16_t active_summary_period_ms = 0;
  std::uint32_t uptime_ms = 0;
  // Has three states. Writing if (gateway_ntp_synced) asks only whether a value is present and is
  // true even when it holds false; dereference it to read the answer.
  std::optional<bool> gateway_ntp_synced;
  std::optional<std::uint32_t> gateway_last_sync_ms;
  // Signed, so the skew can point either way; the range is about 24.8 days in each direction.
  std::optional<std::int32_t> gateway_skew_ms;
  std::optional<std::uint8_t> time_trust_state_code;
  std::optional<std::uint8_t> time_last_source_code;
  friend bool operator==(const ProtocolStatusFrame&, const ProtocolStatusFrame&) = default;
};

// Repeats the capability flags, idle and active periods and payload version found in
// ProtocolStatusFrame, but has no seq, so repeated announcements cannot be told apart by number.
// Periods are 16-bit and end at 65535 ms, about 65.5 seconds.
struct CapabilityFrame {
  std::string source;
  std::int64_t ts_ms = 0;
  std::uint16_t device_id = 0;
  std::uint16_t capability_flags = 0;
  std::uint16_t idle_summary_period_ms = 0;
  std::uint16_t active_summary_period_ms = 0;
  std::uint16_t ecg_rate_hz = 0;
  std::uint8_t ecg_aux = 0;
  std::uint8_t summary_payload_version = 0;
  friend bool operator==(const CapabilityFrame&, const CapabilityFrame&) = default;
};

struct DeviceNameFrame {
  std::string source;
  std::int64_t ts_ms = 0;
  std::uint16_t device_id = 0;
  std::uint16_t seq = 0;
  std::string name;
  friend bool operator==(const DeviceNameFrame&, const DeviceNameFrame&) = default;
};

struct ImuFrame {
  std::string source;
  std::int64_t ts_ms = 0;
  std::uint16_t device_id = 0;
  std::uint16_t seq = 0;
  std::uint16_t age_ms = 0;
  // Raw signed readings with no scale attached. Widen to 64 bits before summing squares:
  // (-32768)^2 is 1073741824, and two of those already exceed a 32-bit int.
  std::int16_t accel_x = 0, accel_y = 0, accel_z = 0;
  std::int16_t gyro_x = 0, gyro_y = 0, gyro_z = 0;
  friend bool operator==(const ImuFrame&, const ImuFrame&) = default;
};

struct BeatEventFrame {
  std::string source;
  std::int64_t ts_ms = 0;
  std::uint16_t device_id = 0;
  std::uint16_t seq = 0;
  std::uint16_t beat_sequence = 0;
  // Not optional, so zero is possible and must be excluded before dividing: 60000 / 800 gives 75
  // beats per minute.
  std::uint16_t rr_ms = 0;
  std::uint8_t flags = 0;
  std::uint8_t ecg_source = 0;
  std::uint8_t confidence = 0;
  std::uint32_t beat_tick_ms = 0;
  friend bool operator==(const BeatEventFrame&, const BeatEventFrame&) = default;
};

// The rate is a plain byte whose validity lives in resp_flags. Check flag_set(resp_flags,
// kRespValid) before using it: flags 0x05 mark it valid, 0x04 do not, whatever number
// resp_rate_bpm holds.
struct RespSummaryFrame {
  std::string source;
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
  friend bool operator==(const RespSummaryFrame&, const RespSummaryFrame&) = default;
};

struct RespZFeatureFrame {
  std::string source;
  std::int64_t ts_ms = 0;
  std::uint16_t device_id = 0;
  std::int16_t resp_z_sample = 0;
  std::uint16_t resp_envelope = 0;
  std::uint8_t resp_z_signal_quality = 0;
  friend bool operator==(const RespZFeatureFrame&, const RespZFeatureFrame&) = default;
};

// request_id links this to the GatewayCommandResult of the same command. The status codes of the
// two are separate sets: 1 is "accepted" here and "ok" there, so each needs its own name function.
// The default 0 is "unknown" in both.
struct GatewayCommandAck {
  std::string source;
  std::int64_t ts_ms = 0;
  std::uint32_t request_id = 0;
  std::uint16_t device_id = 0;
  std::uint8_t ack_status = 0;
  friend bool operator==(const GatewayCommandAck&, const GatewayCommandAck&) = default;
};

struct GatewayCommandResult {
  std::string source;
  std::int64_t ts_ms = 0;
  std::uint32_t request_id = 0;
  std::uint16_t device_id = 0;
  std::uint8_t exec_status = 0;
  std::string result;
  friend bool operator==(const GatewayCommandResult&, const GatewayCommandResult&) = default;
};

// Envelope data such as gw_id and rssi are plain fields, so a zero there does not reveal whether
// the frame came bare or enveloped. Bound loops by samples.size(), which is what the vector really
// holds, rather than by sample_count.
struct LiveEcgFrame {
  std::string source;
  std::int64_t host_rx_ms = 0;
  std::uint8_t gw_id = 0;
  std::int8_t rssi = 0;
  std::uint32_t gateway_rx_ms = 0;
  std::uint16_t device_id = 0;
  std::uint8_t stream_id = 0;
  std::uint8_t flags = 0;
  std::uint16_t sample_rate_hz = 0;
  std::uint32_t frame_seq = 0;
  std::uint32_t first_sample_index = 0;
  std::uint32_t tick_ms = 0;
  std::uint8_t version = 0;
  std::uint8_t sample_count = 0;
  std::vector<std::int16_t> samples;
  // Absent is not the same as present but empty, and equality keeps the two apart. Check it before
  // indexing alongside samples.
  std::optional<std::vector<std::int16_t>> alt_samples;
  friend bool operator==(const LiveEcgFrame&, const LiveEcgFrame&) = default;
};

// Cannot fail: a datagram it does not recognise yields Unknown rather than an error. Unknown does
// not rule out a gateway status, which has no kind of its own.
FrameKind classify_frame(Bytes bytes) noexcept;

// The source text is copied into the record only when the datagram is accepted, so a caller
// that falls through to the next decoder still holds it.
FrameResult<DevicePacket> parse_core_summary(std::int64_t ts_ms, std::string_view source,
                                             Bytes bytes);
// The views in source and bytes need to stay valid only during the call, because the record stores
// its own std::string and plain values.
FrameResult<GatewayStatusFrame> parse_status_frame(std::int64_t ts_ms, std::string_view source,
                                                   Bytes bytes);
FrameResult<ProtocolStatusFrame> parse_protocol_status_frame(std::int64_t ts_ms,
                                                             std::string_view source, Bytes bytes);
FrameResult<CapabilityFrame> parse_capability_frame(std::int64_t ts_ms, std::string_view source,
                                                    Bytes bytes);
FrameResult<DeviceNameFrame> parse_device_name_frame(std::int64_t ts_ms, std::string_view source,
                                                     Bytes bytes);
FrameResult<ImuFrame> parse_imu_frame(std::int64_t ts_ms, std::string_view source, Bytes bytes);
FrameResult<BeatEventFrame> parse_beat_event(std::int64_t ts_ms, std::string_view source,
                                             Bytes bytes);
FrameResult<RespSummaryFrame> parse_resp_summary_frame(std::int64_t ts_ms, std::string_view source,
                                                       Bytes bytes);
FrameResult<RespZFeatureFrame> parse_resp_z_feature_frame(std::int64_t ts_ms,
                                                          std::string_view source, Bytes bytes);
FrameResult<GatewayCommandAck> parse_gateway_command_ack(std::int64_t ts_ms,
                                                         std::string_view source, Bytes bytes);
FrameResult<GatewayCommandResult> parse_gateway_command_result(std::int64_t ts_ms,
                                                               std::string_view source,
                                                               Bytes bytes);
// A bare "CE" core payload or one inside an "EG" gateway envelope.
FrameResult<LiveEcgFrame> parse_live_ecg_frame(std::int64_t host_rx_ms, std::string_view source,
                                               Bytes bytes);

// "accepted" ... "unsupported_version" for 1..7, else "unknown".
std::string_view ack_status_name(std::uint8_t ack_status) noexcept;
// "ok", "parse_error", "rejected", "truncated_result" for 1..4, else "unknown".
std::string_view exec_status_name(std::uint8_t exec_status) noexcept;

}  // namespace tzor::ops_protocol
