#pragma once
// The processor in two halves: applying a message to the state (under the caller's write lock,
// no SQLite) gives an Outcome; persisting the outcome writes its rows (no lock). Splitting them
// lets the loop apply many messages, then write all their rows in one transaction, and keeps
// every API reader off the disk.

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "tzor/ops_protocol/ingest_message.hpp"
#include "tzor/ops_runtime/live_ecg_event.hpp"
#include "tzor/ops_runtime/state.hpp"
#include "tzor/ops_store/live.hpp"

namespace tzor::ops_runtime::detail {

namespace msg = ops_protocol::ingest;
using ops_protocol::IngestMessage;

struct StreamEntry {
  std::uint32_t frame_seq = 0;
  std::uint32_t first_sample_index = 0;
  std::uint8_t sample_count = 0;
};

// Device, gateway and stream in one number: every live ECG frame looks its stream up.
using StreamKey = std::uint32_t;
constexpr StreamKey stream_key(std::uint16_t device, std::uint8_t gw,
                               std::uint8_t stream) noexcept {
  return StreamKey{device} << 16 | StreamKey{gw} << 8 | stream;
}

// What the processor remembers between messages besides the runtime state.
struct Trackers {
  // Valid for the session that started at session_marker.
  std::optional<std::int64_t> session_marker;
  std::unordered_map<StreamKey, StreamEntry> streams;
  // When each gateway's row was last written because of a live ECG frame, by gateway id.
  std::array<std::optional<std::int64_t>, 256> gateway_upsert_times;
};

struct PacketWrite {
  std::int64_t session_id = 0;
  ops_store::PacketRow row;
  std::int64_t raw_len = 0;
};
struct MarkerAckWrite {
  std::uint32_t marker_id = 0;
  std::uint16_t device_id = 0;
  std::uint8_t gw_id = 0;
  std::int64_t ack_ms = 0;
  std::uint8_t status = 0;
};
struct DeviceWrite {
  std::int64_t session_id = 0;
  ops_store::DeviceStateRow row;
};
struct GatewayWrite {
  std::int64_t session_id = 0;
  ops_store::GatewayStateRow row;
};
struct LiveEcgGapWrite {
  ops_store::LiveEcgGapRow row;
};
struct LiveEcgFrameWrite {
  std::int64_t session_id = 0;
  ops_store::LiveEcgFrameRow row;
  std::int64_t raw_len = 0;
  std::int64_t host_rx_ms = 0;
};
struct RespSummaryWrite {
  std::int64_t session_id = 0;
  ops_store::RespSummaryRow row;
};
struct AliasWrite {
  std::uint16_t device_id = 0;
  std::string name;
  std::int64_t updated_at_ms = 0;
};

using RowWrite = std::variant<PacketWrite, MarkerAckWrite, DeviceWrite, GatewayWrite,
                              LiveEcgGapWrite, LiveEcgFrameWrite, RespSummaryWrite, AliasWrite>;

// The name a failed write is logged under ("{name} failed: {error}").
std::string_view write_name(const RowWrite& w) noexcept;

struct Event {
  std::string_view name;
  std::string payload;
  friend bool operator==(const Event&, const Event&) = default;
};

// What applying one message leaves for the steps after the lock: its rows in write order (with
// the copies taken under the lock), then its change reason and events.
struct Outcome {
  std::vector<RowWrite> writes;
  // Pushed to the timeline (under the lock again) once the marker acknowledgement is stored.
  std::optional<std::string> marker_ack_entry;
  std::optional<std::string> change_reason;
  std::vector<Event> events;
  // A live ECG frame's notice: its JSON text is both the change reason and the payload of the
  // first event ("live_ecg/frame"), written by render_notices after the commit, off the lock.
  std::optional<LiveEcgFrameEvent> live_ecg_frame;
};

// Fills in the texts an outcome's notices still lack (the live ECG frame's JSON).
void render_notices(Outcome& outcome);

// A packet whose marker acknowledgement adds a timeline entry after its write: it ends a batch,
// so the entry keeps its place in the timeline.
bool ends_batch(const IngestMessage& m) noexcept;

// The thinned "processor diag packet" line, logged before the lock.
void log_packet_diag(const msg::Packet& m);

// Every apply function expects the caller to hold the state's write lock and touches no store;
// it may move what it keeps out of the message.
Outcome apply_message(RuntimeState& s, Trackers& t, IngestMessage& m);

Outcome apply_packet(RuntimeState& s, const msg::Packet& m);

// How a packet's sequence number stands against the last one its device sent. The numbers
// wrap after 65535 and compare in 16-bit serial arithmetic: a number is later when it lies 1 to
// 32767 steps ahead of the last one (65535 -> 0 is the next number), earlier when it lies 32768
// to 65535 steps ahead.
enum class SequenceRoad : std::uint8_t {
  first,                    // the device was not known: the packet counts
  ahead,                    // a later number, gaps allowed: the packet counts
  duplicate_same_gateway,   // the same number again through the same gateway: dropped
  duplicate_other_gateway,  // the same number through another gateway (a relay's copy): dropped
  late_rollback,            // an earlier number within the restart gap: a late copy, dropped
  restart,  // an earlier number after a longer quiet: a new epoch, the packet counts
};
struct SequenceHistory {
  std::uint16_t last_seq_raw = 0;
  std::uint8_t gw_last = 0;
  // When the last number was taken: dropped copies, which still say the device is heard, do
  // not move it, so a device that restarted while its old packets still arrive is recognised.
  std::int64_t last_applied_ms = 0;
};
// Pure: the device's history (none for a new device), the packet's number, gateway and time,
// and the configured restart gap.
SequenceRoad decide_sequence(const std::optional<SequenceHistory>& known, std::uint16_t seq,
                             std::uint8_t gw_id, std::int64_t ts_ms,
                             std::uint64_t restart_gap_ms) noexcept;
// The roads whose packet is dropped: no packet row, no readings, a duplicate counted.
bool counts_as_duplicate(SequenceRoad road) noexcept;
Outcome apply_gateway_status(RuntimeState& s, const msg::GatewayStatus& m);
Outcome apply_gateway_command_status(RuntimeState& s, msg::GatewayCommandStatus& m);
Outcome apply_gateway_config_status(RuntimeState& s, msg::GatewayConfigStatus& m);
Outcome apply_parse_error(RuntimeState& s, const msg::ParseError& m);
Outcome apply_capability(RuntimeState& s, const msg::Capability& m);
Outcome apply_protocol_status(RuntimeState& s, const msg::ProtocolStatus& m);
Outcome apply_device_name(RuntimeState& s, const msg::DeviceName& m);
Outcome apply_imu(RuntimeState& s, const msg::Imu& m);
Outcome apply_beat_event(RuntimeState& s, const msg::BeatEvent& m);
Outcome apply_resp_summary(RuntimeState& s, const msg::RespSummary& m);
Outcome apply_resp_z_feature(RuntimeState& s, const msg::RespZFeature& m);
Outcome apply_live_ecg(RuntimeState& s, Trackers& t, msg::LiveEcg& m);
Outcome apply_live_ecg_parse_error(RuntimeState& s, const msg::LiveEcgParseError& m);

// Shared by the apply files.
inline constexpr std::string_view kNullPayload = "null";
std::string_view bool_text(bool b) noexcept;
ops_store::DeviceStateRow device_row(const DeviceState& d);
ops_store::GatewayStateRow gateway_row(const GatewayState& g);
// Adds n, stopping at the type's maximum.
template <class T>
void sat_add(T& counter, std::uint64_t n) {
  constexpr T max = std::numeric_limits<T>::max();
  counter = (max - counter < n) ? max : static_cast<T>(counter + n);
}

}  // namespace tzor::ops_runtime::detail
