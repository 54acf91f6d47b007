#pragma once
// The one live state of the runtime and its member records. Every operation that takes a
// RuntimeState expects the caller to hold the state's lock (read or write as noted) for its
// whole duration; only apply_transport_change takes the lock itself.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tzor/base/id.hpp"
#include "tzor/base/rw_lock.hpp"
#include "tzor/json/value.hpp"
#include "tzor/json/write.hpp"
#include "tzor/ops_protocol/frames.hpp"
#include "tzor/ops_runtime/config.hpp"
#include "tzor/ops_runtime/types.hpp"
#include "tzor/ops_store/live.hpp"

namespace tzor::ops_runtime {

enum class Transport : std::uint8_t { Ethernet, Mock };
enum class TimeTrustState : std::uint8_t {
  Unknown,
  Untrusted,
  RtcRetainedTrusted,
  BleTrusted,
  ManualTrusted,
  GatewayTrusted,
};
enum class RecordingIntent : std::uint8_t { Start, Stop };
enum class RecordingActual : std::uint8_t { Recording, Idle };

std::string_view to_text(Transport t) noexcept;
std::string_view to_text(TimeTrustState t) noexcept;
std::string_view to_text(RecordingIntent i) noexcept;
std::string_view to_text(RecordingActual a) noexcept;

struct SessionState {
  std::int64_t id = 1;
  std::string name = "default";
  std::string status = "idle";
  std::optional<std::int64_t> started_at_ms;
  std::optional<std::int64_t> ended_at_ms;
  std::string notes;
  friend bool operator==(const SessionState&, const SessionState&) = default;
};

// Never written to JSON here.
struct RuntimeTimer {
  std::optional<std::int64_t> started_at_ms;
  std::uint64_t duration_ms = 0;
  bool is_running = false;
  friend bool operator==(const RuntimeTimer&, const RuntimeTimer&) = default;
};

struct TimelineEntry {
  std::int64_t ts_ms = 0;
  std::string level;
  std::string kind;
  std::string message;
  friend bool operator==(const TimelineEntry&, const TimelineEntry&) = default;
};

struct ScorePoint {
  std::int64_t ts_ms = 0;
  double value = 0.0;
  friend bool operator==(const ScorePoint&, const ScorePoint&) = default;
};

struct ScoreState {
  double current = 0.0;
  std::uint64_t active_devices = 0;
  std::int64_t last_updated_ms = 0;
  std::deque<ScorePoint> points;
  friend bool operator==(const ScoreState&, const ScoreState&) = default;
};

// Absent members are left out of its JSON form (all absent: {}).
struct DeviceRecordingState {
  std::optional<RecordingIntent> intent;
  std::optional<RecordingActual> device_actual;
  std::optional<std::int64_t> intent_at_ms;
  std::optional<std::int64_t> device_summary_at_ms;
  friend bool operator==(const DeviceRecordingState&, const DeviceRecordingState&) = default;
};

// Built on the store's stored fields; the JSON forms still write every member flat, in the
// order emit_fields gives.
struct DeviceState : ops_store::DeviceLiveFields {
  std::uint16_t device_id = 0;
  std::optional<std::string> alias;
  std::optional<std::int64_t> last_imu_seen_ms;
  std::optional<float> imu_accel_x, imu_accel_y, imu_accel_z;
  std::optional<float> imu_gyro_x, imu_gyro_y, imu_gyro_z;
  std::optional<std::uint8_t> resp_rate_bpm;
  std::optional<std::uint8_t> resp_confidence;
  std::optional<std::uint8_t> resp_signal_quality;
  std::optional<std::uint8_t> resp_phase_deg;
  std::optional<std::uint16_t> resp_age_ms;
  std::optional<std::uint16_t> resp_interval_ms;
  std::optional<std::uint8_t> resp_invalidation_reason;
  std::optional<std::uint8_t> resp_source;
  std::optional<std::uint8_t> resp_flags;
  std::optional<std::int64_t> last_resp_summary_seen_ms;
  std::optional<std::int16_t> resp_z_sample;
  std::optional<std::uint16_t> resp_envelope;
  std::optional<std::uint8_t> resp_z_signal_quality;
  std::optional<std::int64_t> last_resp_z_feature_seen_ms;
  std::uint8_t battery = 255;
  std::optional<std::uint32_t> finalize_seq;
  std::optional<std::uint16_t> capability_flags;
  std::optional<std::uint16_t> protocol_status_flags;
  std::optional<std::uint8_t> summary_payload_version;
  std::optional<std::uint16_t> current_summary_period_ms;
  std::optional<std::uint16_t> idle_summary_period_ms;
  std::optional<std::uint16_t> active_summary_period_ms;
  std::optional<std::uint32_t> protocol_uptime_ms;
  std::optional<bool> gateway_ntp_synced;
  std::optional<std::uint32_t> gateway_last_sync_ms;
  std::optional<std::int32_t> gateway_skew_ms;
  std::optional<std::int64_t> protocol_status_seen_ms;
  std::optional<std::int64_t> capability_seen_ms;
  DeviceRecordingState recording;
  TimeTrustState time_trust_state = TimeTrustState::Unknown;
  Transport transport = Transport::Ethernet;
  // When `last_seq_raw` was last taken from a frame (or the device came into being): the
  // restart rule measures a device's silence from here, since duplicates move `last_seen_ms`
  // too. Kept in memory only: neither in the JSON forms nor in the store.
  std::int64_t last_applied_ms = 0;
  friend bool operator==(const DeviceState&, const DeviceState&) = default;
};

// Built on the store's stored fields and counters, written flat like DeviceState.
struct GatewayState : ops_store::GatewayLiveFields {
  std::uint8_t gw_id = 0;
  std::string last_source_addr;
  std::uint64_t marker_id_collisions = 0;
  Transport transport = Transport::Ethernet;

  // A new record (not inserted by itself): every counter 0, path "direct", ethernet.
  static GatewayState make(std::uint8_t gw_id, std::int64_t ts_ms);
  friend bool operator==(const GatewayState&, const GatewayState&) = default;
};

struct RuntimeSnapshot;

inline constexpr std::size_t kTimelineCap = 500;
inline constexpr std::size_t kGatewayStatusListCap = 128;

struct RuntimeState {
  // The values of a fresh state: session 1 "default" idle, ethernet, empty everything.
  RuntimeState(RuntimeConfig config, std::string store_path);

  SessionState session;
  RuntimeTimer timer;
  RuntimeConfig config;
  ScoreState score;
  std::deque<TimelineEntry> timeline;  // oldest first, at most kTimelineCap
  std::deque<json::Value> gateway_command_statuses;
  std::deque<json::Value> gateway_config_statuses;
  // Entries ever appended to each list: a reader marks its start by these, since a full list
  // stops growing.
  std::uint64_t gateway_command_statuses_appended = 0;
  std::uint64_t gateway_config_statuses_appended = 0;
  IngressControlState ingress_control;
  std::string store_path;
  std::map<std::uint16_t, DeviceState> devices;
  std::map<std::uint16_t, std::string> device_aliases;
  std::map<std::uint8_t, GatewayState> gateways;
  std::set<std::uint16_t> mock_device_ids;
  std::set<std::uint8_t> mock_gateway_ids;
  std::map<std::string, Participant> roster;
  std::map<std::string, base::Uuid> participant_uids;
  Transport transport = Transport::Ethernet;
  // The addresses the internal and the external API listener listen on once bound
  // ("127.0.0.1:54321"): after a loopback fallback or a bind to port 0 they differ from the
  // configured binds, which stay in `config`.
  std::optional<std::string> api_listening;
  std::optional<std::string> external_api_listening;
  // Serialises the session's start and stop (tzor/ops_runtime/sessions.hpp), which write their
  // row before the state takes it: taken with no lock of the state held, read once under it.
  std::shared_ptr<std::mutex> session_changes = std::make_shared<std::mutex>();

  // (write) The existing device unchanged, or a new default one inserted first: alias copied
  // from device_aliases, battery 255, hr_source "unknown", status "online_idle", ethernet.
  DeviceState& device_entry(std::uint16_t device_id, std::int64_t ts_ms);
  // (write) Sets the transport; with drain_other, removes every device of another transport.
  void set_transport(Transport transport, bool drain_other);
  // (write) One score computation at t over every device; no device at all resets the score.
  void recompute_score(std::int64_t t);
  // (read) The published copy as of now_ms().
  RuntimeSnapshot snapshot() const;
};

// The API's addresses as everything reports them (snapshot, discovery, the desktop's connection
// information): a listener's bound address once it is bound, else the configured bind; a display
// bind takes the bound port.
struct ReportedApiBinds {
  std::string api_bind;
  std::string api_display_bind;
  std::string external_api_bind;
  std::string external_api_display_bind;
};
// (read)
ReportedApiBinds reported_api_binds(const RuntimeState& state);

// (write) Appends an entry stamped with now_ms() and keeps the newest kTimelineCap.
void push_timeline_entry(RuntimeState& state, std::string_view level, std::string_view kind,
                         std::string_view message);

// Unix milliseconds from the installed clock of tzor::base.
std::int64_t now_ms();

// The IPv4 address (dotted text) of the gateway the device was last heard through. The caller
// holds at least the shared lock of the runtime state.
std::optional<std::string> resolve_device_gateway_addr(const RuntimeState& state,
                                                       std::uint16_t device_id);

// offline, then finalizing, then acquiring, else "online_idle".
std::string_view device_status_text(bool acquiring, bool finalizing, bool offline) noexcept;
// 1 "relay_udp", 2 "relay_espnow", anything else "direct".
std::string_view forward_path_text(std::uint8_t code) noexcept;
// max(stale_age, 3 * period) when the period is present and not 0, else stale_age.
std::uint64_t offline_threshold_ms(std::uint64_t stale_age_ms,
                                   std::optional<std::uint16_t> current_summary_period_ms) noexcept;
// The presenter/beat payload, a tree (so its keys are sorted when written).
json::Value beat_event_payload(const ops_protocol::BeatEventFrame& frame);
// A device's clock trust from a gateway command result object; nullopt on any mismatch.
std::optional<std::pair<std::uint16_t, TimeTrustState>> time_trust_from_command_result(
    const json::Value& value);

// A value guarded by the runtime's writer-preferring read-write lock. Never hold a guard
// across co_await.
template <class T>
class Locked {
 public:
  template <class... A>
  explicit Locked(A&&... args) : value_(std::forward<A>(args)...) {}

  template <class V, class L>
  class Guard {
   public:
    Guard(L lock, V& value) : lock_(std::move(lock)), value_(&value) {}
    V& operator*() const { return *value_; }
    V* operator->() const { return value_; }

   private:
    L lock_;
    V* value_;
  };
  using ReadGuard = Guard<const T, std::shared_lock<base::RwLock>>;
  using WriteGuard = Guard<T, std::unique_lock<base::RwLock>>;

  ReadGuard read() const { return ReadGuard(lock_.read(), value_); }
  WriteGuard write() { return WriteGuard(lock_.write(), value_); }
  boost::asio::awaitable<ReadGuard> async_read() const {
    auto lock = co_await lock_.async_read();
    co_return ReadGuard(std::move(lock), value_);
  }
  boost::asio::awaitable<WriteGuard> async_write() {
    auto lock = co_await lock_.async_write();
    co_return WriteGuard(std::move(lock), value_);
  }

 private:
  mutable base::RwLock lock_;
  T value_;
};

using SharedRuntimeState = std::shared_ptr<Locked<RuntimeState>>;

SharedRuntimeState make_shared_runtime_state(RuntimeConfig config, std::string store_path);

using TransportChange = std::pair<Transport, Transport>;  // (previous, new)

// Switches the active transport under the write lock (taken here, waiting for it): drains the
// devices of the other transport, adds the "active_transport" timeline entry and recomputes the
// score, all within one hold. Refused, with the state untouched, unless drain_other is true.
std::expected<TransportChange, std::string> apply_transport_change(const SharedRuntimeState& state,
                                                                   Transport transport,
                                                                   bool drain_other,
                                                                   std::string_view caller);
// The same on a state whose write lock the caller holds, so a command can make other changes in
// the same hold.
std::expected<TransportChange, std::string> apply_transport_change_locked(RuntimeState& locked,
                                                                          Transport transport,
                                                                          bool drain_other,
                                                                          std::string_view caller);
// The same from a coroutine: suspends instead of blocking while the lock is taken.
boost::asio::awaitable<std::expected<TransportChange, std::string>> async_apply_transport_change(
    SharedRuntimeState state, Transport transport, bool drain_other, std::string caller);

void write_json(json::Writer& w, const SessionState& v);
void write_json(json::Writer& w, const TimelineEntry& v);
void write_json(json::Writer& w, const ScorePoint& v);
void write_json(json::Writer& w, const ScoreState& v);
void write_json(json::Writer& w, const DeviceRecordingState& v);
void write_json(json::Writer& w, const DeviceState& v);
void write_json(json::Writer& w, const GatewayState& v);
json::Value to_value(const SessionState& v);
json::Value to_value(const TimelineEntry& v);
json::Value to_value(const ScorePoint& v);
json::Value to_value(const ScoreState& v);
json::Value to_value(const DeviceRecordingState& v);
json::Value to_value(const DeviceState& v);
json::Value to_value(const GatewayState& v);
std::string to_json(const SessionState& v);
std::string to_json(const TimelineEntry& v);
std::string to_json(const ScoreState& v);
std::string to_json(const DeviceRecordingState& v);
std::string to_json(const DeviceState& v);
std::string to_json(const GatewayState& v);

}  // namespace tzor::ops_runtime
