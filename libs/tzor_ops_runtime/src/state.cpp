/*
 * Holds the rules for changing and reading the live runtime state: creating device entries,
 * switching transport, adding to the bounded timeline, and turning states and codes into text. A
 * transport change drains the devices of the other transport, logs the switch in the timeline and
 * recomputes the score under one write lock; three entry points differ only in how they get that
 * lock. Other functions derive values without changing the state, such as the reported API binds,
 * the offline threshold and a device's gateway address. The emit_fields overloads list the JSON
 * fields of each record for the shared writers.
 */
#include "tzor/ops_runtime/state.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

#include "record_json.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/base/log.hpp"
#include "tzor/base/unicode.hpp"

namespace tzor::ops_runtime {

namespace {
constexpr std::string_view kLogTarget = "tzor_ops_runtime::state";

// inet_pton takes only the full four-part dotted form, so "10.1", a host name or an address with a
// port fails.
bool is_ipv4(const std::string& text) {
  in_addr addr{};
  return ::inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

// Accepts digits only, from 0 to 65535. "65535" passes, "65536" parses but fails the limit, and
// "99999999999" makes from_chars report an out-of-range error. Leading zeros are accepted.
bool is_port(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && end == text.data() + text.size() && value <= 65535;
}

}  // namespace

// Every value other than Mock reads as "ethernet", so a new transport needs a case of its own
// here.
std::string_view to_text(Transport t) noexcept {
  return t == Transport::Mock ? "mock" : "ethernet";
}

// These snake_case words differ from the names that time_trust_from_command_result parses, so the
// two lists cannot replace each other.
std::string_view to_text(TimeTrustState t) noexcept {
  switch (t) {
    case TimeTrustState::Unknown:
      return "unknown";
    case TimeTrustState::Untrusted:
      return "untrusted";
    case TimeTrustState::RtcRetainedTrusted:
      return "rtc_retained_trusted";
    case TimeTrustState::BleTrusted:
      return "ble_trusted";
    case TimeTrustState::ManualTrusted:
      return "manual_trusted";
    case TimeTrustState::GatewayTrusted:
      return "gateway_trusted";
  }
  // Reached only by a value outside the listed enumerators.
  return "unknown";
}

// Two-way choice: whatever is not Stop reads as "start".
std::string_view to_text(RecordingIntent i) noexcept {
  return i == RecordingIntent::Stop ? "stop" : "start";
}

std::string_view to_text(RecordingActual a) noexcept {
  return a == RecordingActual::Idle ? "idle" : "recording";
}

// Both times start at ts_ms, so a gateway just created counts as seen at that moment.
GatewayState GatewayState::make(std::uint8_t gw_id, std::int64_t ts_ms) {
  GatewayState g;
  g.gw_id = gw_id;
  g.last_seen_ms = ts_ms;
  g.last_packet_from_gw_ms = ts_ms;
  return g;
}

RuntimeState::RuntimeState(RuntimeConfig cfg, std::string path)
    : config(std::move(cfg)), store_path(std::move(path)) {}

namespace {

// A display bind ("192.168.1.20:18080") with the port of the bound address ("0.0.0.0:41234").
std::string with_bound_port(const std::string& display, const std::string& bound) {
  // The last colon separates the port, which also suits bracketed IPv6: display "[::1]:80" with
  // bound "[::]:41234" gives "[::1]:41234". If either text has no colon, the display bind comes
  // back unchanged.
  const auto colon = display.rfind(':');
  const auto bound_colon = bound.rfind(':');
  if (colon == std::string::npos || bound_colon == std::string::npos) return display;
  return display.substr(0, colon + 1) + bound.substr(bound_colon + 1);
}

}  // namespace

ReportedApiBinds reported_api_binds(const RuntimeState& state) {
  const auto& c = state.config;
  ReportedApiBinds r{c.api_bind, c.api_display_bind, c.external_api_bind,
                     c.external_api_display_bind};
  // The two listeners are handled separately, so one can show its real address while the other
  // still shows its configuration.
  if (state.api_listening) {
    r.api_bind = *state.api_listening;
    r.api_display_bind = with_bound_port(c.api_display_bind, *state.api_listening);
  }
  if (state.external_api_listening) {
    r.external_api_bind = *state.external_api_listening;
    r.external_api_display_bind =
        with_bound_port(c.external_api_display_bind, *state.external_api_listening);
  }
  return r;
}

// Finds the device or creates it. ts_ms is used only for a new entry; an existing one is returned
// untouched, so the caller must update its times itself. It may insert into devices, so it needs
// the write lock.
DeviceState& RuntimeState::device_entry(std::uint16_t device_id, std::int64_t ts_ms) {
  auto it = devices.find(device_id);
  if (it != devices.end()) return it->second;
  DeviceState d;
  d.device_id = device_id;
  // An alias can be known before the device is first heard, for instance when it was loaded at
  // start-up.
  if (auto a = device_aliases.find(device_id); a != device_aliases.end()) d.alias = a->second;
  d.last_seen_ms = ts_ms;
  d.last_applied_ms = ts_ms;
  // Starting values until real data arrives. The transport is not set here and keeps its default,
  // and a snapshot hides the device while that differs from the active transport.
  d.hr_source = "unknown";
  d.status = "online_idle";
  d.battery = 255;
  return devices.emplace(device_id, std::move(d)).first->second;
}

// Erases only devices. Gateways of the other transport stay in the map and are filtered out when a
// snapshot is taken; aliases stay too, so a drained device gets its alias back when device_entry
// creates it again.
void RuntimeState::set_transport(Transport t, bool drain_other) {
  transport = t;
  if (drain_other) std::erase_if(devices, [t](const auto& kv) { return kv.second.transport != t; });
}

// Changes the state, so the caller must hold the write lock. The entry is stamped here and not by
// the caller, and its time can therefore be later than that of the event it describes. Once the
// list exceeds kTimelineCap, entries leave at the front, in the order they were pushed.
void push_timeline_entry(RuntimeState& state, std::string_view level, std::string_view kind,
                         std::string_view message) {
  const std::int64_t t = now_ms();
  state.timeline.push_back(
      TimelineEntry{t, std::string(level), std::string(kind), std::string(message)});
  while (state.timeline.size() > kTimelineCap) state.timeline.pop_front();
}

std::int64_t now_ms() {
  return base::now_ms();
}

// The order of the tests is the priority: a device that is offline, finalizing and acquiring at
// once reads as "offline", and one finalizing while still acquiring reads as "online_finalizing".
std::string_view device_status_text(bool acquiring, bool finalizing, bool offline) noexcept {
  if (offline) return "offline";
  if (finalizing) return "online_finalizing";
  if (acquiring) return "online_acquiring";
  return "online_idle";
}

// Codes other than 1 and 2, including unknown ones, read as "direct".
std::string_view forward_path_text(std::uint8_t code) noexcept {
  if (code == 1) return "relay_udp";
  if (code == 2) return "relay_espnow";
  return "direct";
}

// Allows three summary periods of silence, but never less than stale_age_ms. With a stale age of
// 5000, a period of 3000 gives 9000, while a period of 1000 gives 3000 and so stays at 5000. A
// missing or zero period leaves the stale age alone.
std::uint64_t offline_threshold_ms(std::uint64_t stale_age_ms,
                                   std::optional<std::uint16_t> period) noexcept {
  if (period && *period != 0)
    return std::max(stale_age_ms, std::uint64_t{3} * static_cast<std::uint64_t>(*period));
  return stale_age_ms;
}

// The braces in unsigned{...} allow only conversions that cannot lose a value, so widening a frame
// field beyond unsigned would stop the build instead of cutting numbers.
json::Value beat_event_payload(const ops_protocol::BeatEventFrame& f) {
  json::Value v = json::Value::object();
  v["kind"] = "beat_hr";
  v["ts_ms"] = static_cast<long long>(f.ts_ms);
  v["device_id"] = unsigned{f.device_id};
  v["seq"] = unsigned{f.seq};
  v["beat_sequence"] = unsigned{f.beat_sequence};
  v["rr_ms"] = unsigned{f.rr_ms};
  v["flags"] = unsigned{f.flags};
  v["ecg_source"] = unsigned{f.ecg_source};
  v["confidence"] = unsigned{f.confidence};
  v["beat_tick_ms"] = unsigned{f.beat_tick_ms};
  return v;
}

// Extracts the device id and trust state from a command result. Every part must be present and of
// the right kind; otherwise the answer is nullopt, which means no news about trust and not that
// the trust is unknown.
std::optional<std::pair<std::uint16_t, TimeTrustState>> time_trust_from_command_result(
    const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  const json::Value* phase = value.find("phase");
  // Only the two result phases count, so messages from other phases of a command change nothing.
  if (!phase || !phase->is_string() ||
      (phase->as_string() != "result" && phase->as_string() != "core_result"))
    return std::nullopt;
  const json::Value* result = value.find("result");
  if (!result || !result->is_string()) return std::nullopt;
  const json::Value* id = value.find("device_id");
  // The kind is tested before the value is read, so text or a negative number is refused, and the
  // limit makes the later cast to 16 bits exact.
  if (!id || id->kind() != json::Kind::Unsigned || id->as_unsigned() > 65535) return std::nullopt;

  std::optional<std::string_view> name;
  // The first word that starts with "trust=" decides, even if its name is not recognized; later
  // ones are not looked at. For "ok trust=BleTrusted trust=Untrusted" the name is "BleTrusted".
  // The 6 in substr is the length of the prefix.
  for (std::string_view word : base::split_white_space(result->as_string())) {
    if (word.starts_with("trust=")) {
      name = word.substr(6);
      break;
    }
  }
  if (!name) return std::nullopt;
  TimeTrustState state;
  // The match is exact, including case. "Unknown" is not among the names, so "trust=Unknown" gives
  // nullopt and cannot produce TimeTrustState::Unknown.
  if (*name == "Untrusted")
    state = TimeTrustState::Untrusted;
  else if (*name == "RtcRetainedTrusted")
    state = TimeTrustState::RtcRetainedTrusted;
  else if (*name == "BleTrusted")
    state = TimeTrustState::BleTrusted;
  else if (*name == "ManualTrusted")
    state = TimeTrustState::ManualTrusted;
  else if (*name == "GatewayTrusted")
    state = TimeTrustState::GatewayTrusted;
  else
    return std::nullopt;
  return std::pair{static_cast<std::uint16_t>(id->as_unsigned()), state};
}

// The state is built in place inside its lock wrapper, so it can be reached only through the
// guards from the start.
SharedRuntimeState make_shared_runtime_state(RuntimeConfig config, std::string store_path) {
  return std::make_shared<Locked<RuntimeState>>(std::move(config), std::move(store_path));
}

namespace {

// Shared by the three entry points, so that they refuse with the same text; caller tells the
// reader which path asked.
std::string refusal(std::string_view caller) {
  return "apply_transport_change requires drain_other=true (caller=" + std::string(caller) +
         "); hybrid transport mode is not supported";
}

void warn_refused(Transport transport, std::string_view caller) {
  base::log::warn(kLogTarget,
                  "apply_transport_change rejected: drain_other=false; hybrid transport mode is "
                  "not supported",
                  {{"transport", to_text(transport)}, {"caller", caller}});
}

// Runs with the write lock held, from reading the time to the score.
TransportChange switch_transport(RuntimeState& s, Transport transport) {
  // Taken before the timeline entry, which reads the clock itself, so the score's time can be
  // slightly earlier than the entry's.
  const std::int64_t t = now_ms();
  // Must be read before set_transport overwrites it, since both the message and the result need
  // it.
  const Transport previous = s.transport;
  s.set_transport(transport, true);
  // Counted after the drain, when only devices of the new transport are left, so both numbers
  // agree: going from mock to ethernet with 3 mock and 2 ethernet devices reports "2 visible / 2
  // stored".
  const auto visible = static_cast<std::uint64_t>(
      std::count_if(s.devices.begin(), s.devices.end(),
                    [transport](const auto& kv) { return kv.second.transport == transport; }));
  const std::uint64_t stored = s.devices.size();
  // Also pushed when the transport stays the same, which then reads "mock -> mock".
  push_timeline_entry(s, "info", "active_transport",
                      "active transport " + std::string(to_text(previous)) + " -> " +
                          std::string(to_text(transport)) + " (" + std::to_string(visible) +
                          " visible / " + std::to_string(stored) + " stored)");
  // Comes after the drain, so the score is worked out from the devices that remain.
  s.recompute_score(t);
  return {previous, transport};
}

}  // namespace

// Takes the write lock itself. Code that already holds the guard must call
// apply_transport_change_locked instead of asking for the lock a second time.
std::expected<TransportChange, std::string> apply_transport_change(const SharedRuntimeState& state,
                                                                   Transport transport,
                                                                   bool drain_other,
                                                                   std::string_view caller) {
  // Refused before the lock is requested, so a wrong call neither waits nor changes the state.
  if (!drain_other) {
    warn_refused(transport, caller);
    return std::unexpected(refusal(caller));
  }
  auto guard = state->write();
  return switch_transport(*guard, transport);
}

// The caller must already hold the write lock and keeps it afterwards, so the switch can be one
// step of a larger change.
std::expected<TransportChange, std::string> apply_transport_change_locked(RuntimeState& locked,
                                                                          Transport transport,
                                                                          bool drain_other,
                                                                          std::string_view caller) {
  if (!drain_other) {
    warn_refused(transport, caller);
    return std::unexpected(refusal(caller));
  }
  return switch_transport(locked, transport);
}

// Waits for the lock by suspending and not by blocking the thread. caller is an owned string
// because it must survive suspension.
boost::asio::awaitable<std::expected<TransportChange, std::string>> async_apply_transport_change(
    SharedRuntimeState state, Transport transport, bool drain_other, std::string caller) {
  if (!drain_other) {
    warn_refused(transport, caller);
    co_return std::unexpected(refusal(caller));
  }
  auto guard = co_await state->async_write();
  // There is no suspension between getting the guard and returning, so the switch happens in one
  // piece.
  co_return switch_transport(*guard, transport);
}

// Each emit_fields is a template over the emitter, so one list of names and one order serve the
// written, tree and text forms. Renaming a field here changes the JSON for all of them.
template <class E>
void emit_fields(E& e, const SessionState& v) {
  e.field("id", v.id);
  e.field("name", v.name);
  e.field("status", v.status);
  e.field("started_at_ms", v.started_at_ms);
  e.field("ended_at_ms", v.ended_at_ms);
  e.field("notes", v.notes);
}

template <class E>
void emit_fields(E& e, const TimelineEntry& v) {
  e.field("ts_ms", v.ts_ms);
  e.field("level", v.level);
  e.field("kind", v.kind);
  e.field("message", v.message);
}

template <class E>
void emit_fields(E& e, const ScorePoint& v) {
  e.field("ts_ms", v.ts_ms);
  e.field("value", v.value);
}

// points relies on the ScorePoint overloads for its elements.
template <class E>
void emit_fields(E& e, const ScoreState& v) {
  e.field("current", v.current);
  e.field("active_devices", v.active_devices);
  e.field("last_updated_ms", v.last_updated_ms);
  e.field("points", v.points);
}

template <class E>
void emit_fields(E& e, const DeviceRecordingState& v) {
  e.field_left_out("intent", v.intent);
  e.field_left_out("device_actual", v.device_actual);
  e.field_left_out("intent_at_ms", v.intent_at_ms);
  e.field_left_out("device_summary_at_ms", v.device_summary_at_ms);
}

// Writes the values as they are held. For a device taken straight from the state, status and stale
// are those last stored there; snapshot_at recomputes both on its copies. last_applied_ms, which
// device_entry sets, is not written.
template <class E>
void emit_fields(E& e, const DeviceState& v) {
  e.field("device_id", v.device_id);
  e.field("alias", v.alias);
  e.field("last_seen_ms", v.last_seen_ms);
  e.field("last_seq", v.last_seq);
  e.field("last_seq_raw", v.last_seq_raw);
  e.field("score", v.score);
  e.field("hr_bpm", v.hr_bpm);
  e.field("rr_ms", v.rr_ms);
  e.field("hr_confidence", v.hr_confidence);
  e.field("contact_quality", v.contact_quality);
  e.field("hr_valid", v.hr_valid);
  e.field("hr_held", v.hr_held);
  e.field("hr_age_ms", v.hr_age_ms);
  e.field("hr_source", v.hr_source);
  e.field("quality", v.quality);
  e.field("motion", v.motion);
  e.field("motion_activity", v.motion_activity);
  e.field("motion_cadence", v.motion_cadence);
  e.field("anomaly_pct", v.anomaly_pct);
  e.field("last_imu_seen_ms", v.last_imu_seen_ms);
  e.field("imu_accel_x", v.imu_accel_x);
  e.field("imu_accel_y", v.imu_accel_y);
  e.field("imu_accel_z", v.imu_accel_z);
  e.field("imu_gyro_x", v.imu_gyro_x);
  e.field("imu_gyro_y", v.imu_gyro_y);
  e.field("imu_gyro_z", v.imu_gyro_z);
  e.field("resp_rate_bpm", v.resp_rate_bpm);
  e.field("resp_confidence", v.resp_confidence);
  e.field("resp_signal_quality", v.resp_signal_quality);
  e.field("resp_phase_deg", v.resp_phase_deg);
  e.field("resp_age_ms", v.resp_age_ms);
  e.field("resp_interval_ms", v.resp_interval_ms);
  e.field("resp_invalidation_reason", v.resp_invalidation_reason);
  e.field("resp_source", v.resp_source);
  e.field("resp_flags", v.resp_flags);
  e.field("last_resp_summary_seen_ms", v.last_resp_summary_seen_ms);
  e.field("resp_z_sample", v.resp_z_sample);
  e.field("resp_envelope", v.resp_envelope);
  e.field("resp_z_signal_quality", v.resp_z_signal_quality);
  e.field("last_resp_z_feature_seen_ms", v.last_resp_z_feature_seen_ms);
  e.field("battery", v.battery);
  e.field("flags", v.flags);
  e.field("finalize_seq", v.finalize_seq);
  e.field("capability_flags", v.capability_flags);
  e.field("protocol_status_flags", v.protocol_status_flags);
  e.field("summary_payload_version", v.summary_payload_version);
  e.field("current_summary_period_ms", v.current_summary_period_ms);
  e.field("idle_summary_period_ms", v.idle_summary_period_ms);
  e.field("active_summary_period_ms", v.active_summary_period_ms);
  e.field("protocol_uptime_ms", v.protocol_uptime_ms);
  e.field("gateway_ntp_synced", v.gateway_ntp_synced);
  e.field("gateway_last_sync_ms", v.gateway_last_sync_ms);
  e.field("gateway_skew_ms", v.gateway_skew_ms);
  e.field("protocol_status_seen_ms", v.protocol_status_seen_ms);
  e.field("capability_seen_ms", v.capability_seen_ms);
  e.field("protocol_version", v.protocol_version);
  e.field("quality_fail_count", v.quality_fail_count);
  e.field("acquiring", v.acquiring);
  e.field("recording", v.recording);
  e.field("time_trust_state", v.time_trust_state);
  e.field("transport", v.transport);
  e.field("sd_ok", v.sd_ok);
  e.field("electrode_detached", v.electrode_detached);
  e.field("status", v.status);
  e.field("epoch", v.epoch);
  e.field("seq_rollbacks", v.seq_rollbacks);
  e.field("last_restart_ms", v.last_restart_ms);
  e.field("gw_last", v.gw_last);
  e.field("duplicate_count", v.duplicate_count);
  e.field("stale", v.stale);
}

// A new counter in GatewayState reaches the JSON only once it is added here.
template <class E>
void emit_fields(E& e, const GatewayState& v) {
  e.field("gw_id", v.gw_id);
  e.field("last_source_addr", v.last_source_addr);
  e.field("last_seen_ms", v.last_seen_ms);
  e.field("last_packet_from_gw_ms", v.last_packet_from_gw_ms);
  e.field("packets_rx", v.packets_rx);
  e.field("packets_ok", v.packets_ok);
  e.field("packets_forward_observed", v.packets_forward_observed);
  e.field("parse_err", v.parse_err);
  e.field("dropped_dup", v.dropped_dup);
  e.field("heartbeat_ms", v.heartbeat_ms);
  e.field("gateway_battery_pct", v.gateway_battery_pct);
  e.field("relay_rx_total", v.relay_rx_total);
  e.field("relay_tx_total", v.relay_tx_total);
  e.field("relay_forwarded_total", v.relay_forwarded_total);
  e.field("relay_drop_dup_total", v.relay_drop_dup_total);
  e.field("relay_drop_auth_total", v.relay_drop_auth_total);
  e.field("relay_drop_ttl_total", v.relay_drop_ttl_total);
  e.field("relay_buffer_depth", v.relay_buffer_depth);
  e.field("relay_buffer_drop_total", v.relay_buffer_drop_total);
  e.field("relay_last_forward_path", v.relay_last_forward_path);
  e.field("marker_tx_total", v.marker_tx_total);
  e.field("marker_retry_total", v.marker_retry_total);
  e.field("marker_pending_total", v.marker_pending_total);
  e.field("marker_ack_ok_total", v.marker_ack_ok_total);
  e.field("marker_ack_fail_total", v.marker_ack_fail_total);
  e.field("marker_timeout_total", v.marker_timeout_total);
  e.field("marker_id_collisions", v.marker_id_collisions);
  e.field("queue_depth", v.queue_depth);
  e.field("queue_high_water", v.queue_high_water);
  e.field("udp_blocked_total", v.udp_blocked_total);
  e.field("udp_err_total", v.udp_err_total);
  e.field("wifi_reconnect_total", v.wifi_reconnect_total);
  e.field("ecg_rx_total", v.ecg_rx_total);
  e.field("ecg_forwarded_total", v.ecg_forwarded_total);
  e.field("ecg_drop_queue_total", v.ecg_drop_queue_total);
  e.field("ecg_drop_udp_total", v.ecg_drop_udp_total);
  e.field("ecg_bad_magic_total", v.ecg_bad_magic_total);
  e.field("ecg_bad_len_total", v.ecg_bad_len_total);
  e.field("ecg_sequence_gap_total", v.ecg_sequence_gap_total);
  e.field("ecg_sample_gap_total", v.ecg_sample_gap_total);
  e.field("ecg_late_or_reordered_total", v.ecg_late_or_reordered_total);
  e.field("transport", v.transport);
}

// These overloads let a record be written alone or as a member of another record, as
// RuntimeSnapshot does with session and score.
void write_json(json::Writer& w, const SessionState& v) {
  detail::write_record(w, v);
}
void write_json(json::Writer& w, const TimelineEntry& v) {
  detail::write_record(w, v);
}
void write_json(json::Writer& w, const ScorePoint& v) {
  detail::write_record(w, v);
}
void write_json(json::Writer& w, const ScoreState& v) {
  detail::write_record(w, v);
}
void write_json(json::Writer& w, const DeviceRecordingState& v) {
  detail::write_record(w, v);
}
void write_json(json::Writer& w, const DeviceState& v) {
  detail::write_record(w, v);
}
void write_json(json::Writer& w, const GatewayState& v) {
  detail::write_record(w, v);
}
json::Value to_value(const SessionState& v) {
  return detail::tree_record(v);
}
json::Value to_value(const TimelineEntry& v) {
  return detail::tree_record(v);
}
json::Value to_value(const ScorePoint& v) {
  return detail::tree_record(v);
}
json::Value to_value(const ScoreState& v) {
  return detail::tree_record(v);
}
json::Value to_value(const DeviceRecordingState& v) {
  return detail::tree_record(v);
}
json::Value to_value(const DeviceState& v) {
  return detail::tree_record(v);
}
json::Value to_value(const GatewayState& v) {
  return detail::tree_record(v);
}
std::string to_json(const SessionState& v) {
  return detail::text_record(v);
}
std::string to_json(const TimelineEntry& v) {
  return detail::text_record(v);
}
std::string to_json(const ScoreState& v) {
  return detail::text_record(v);
}
std::string to_json(const DeviceRecordingState& v) {
  return detail::text_record(v);
}
std::string to_json(const DeviceState& v) {
  return detail::text_record(v);
}
std::string to_json(const GatewayState& v) {
  return detail::text_record(v);
}

// Follows the device to the gateway it was last heard through and returns that gateway's IPv4
// address without a port. An unknown device, an unknown gateway, or a blank or unusable address
// gives nullopt.
std::optional<std::string> resolve_device_gateway_addr(const RuntimeState& state,
                                                       std::uint16_t device_id) {
  auto device = state.devices.find(device_id);
  if (device == state.devices.end()) return std::nullopt;
  auto gateway = state.gateways.find(device->second.gw_last);
  if (gateway == state.gateways.end()) return std::nullopt;
  std::string text(base::trim(gateway->second.last_source_addr));
  if (text.empty()) return std::nullopt;
  // A bare address is returned as it is; only text that fails this test is split at a colon.
  if (is_ipv4(text)) return text;
  // "a.b.c.d:port"; a bracketed IPv6 socket address fails the IPv4 test of its host part.
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = text.substr(0, colon);
  if (!is_port(std::string_view(text).substr(colon + 1)) || !is_ipv4(host)) return std::nullopt;
  return host;
}

}  // namespace tzor::ops_runtime
