/*
 * Turns a description of mock devices from the web UI into live runtime state, replacing whatever
 * the last such publication left there. The command handler takes one timestamp and the state's
 * write lock, and apply_mock_snapshot then removes the old set, builds a gateway and its devices,
 * and switches the transport. The sets mock_device_ids and mock_gateway_ids in the runtime state
 * tell the next call which entries to remove. Events go out only after the lock is released, and
 * the command's answer follows them.
 */
#include "live_ops/mock_commands.hpp"

#include <algorithm>
#include <set>

#include <tzor/base/unicode.hpp>
#include <tzor/json/write.hpp>

#include "dispatch/args.hpp"
#include "dispatch/command_records.hpp"

namespace tzor::studio {
namespace {

// Saturates instead of wrapping: 300 becomes 255, where a plain cast would give 44.
std::uint8_t bounded(std::uint16_t v) {
  return static_cast<std::uint8_t>(std::min<int>(v, 255));
}

// An absent reading stays absent, so a missing heart rate is not turned into zero.
std::optional<std::uint8_t> bounded(std::optional<std::uint16_t> v) {
  if (!v) return std::nullopt;
  return bounded(*v);
}

// The text trimmed of white space and cut to its first `max_chars` characters; none when
// nothing is left.
std::optional<std::string> trimmed_prefix(const std::optional<std::string>& text,
                                          std::size_t max_chars) {
  if (!text) return std::nullopt;
  const std::string_view t = base::trim(*text);
  if (t.empty()) return std::nullopt;
  std::size_t end = 0;
  // Each round takes one whole character, so the cut never splits a multi-byte sequence: with
  // max_chars 1, "éa" gives the two bytes of "é".
  for (std::size_t chars = 0; end < t.size() && chars < max_chars; ++chars) {
    ++end;  // JSON strings are valid UTF-8: skip the continuation bytes of this character
    while (end < t.size() && (static_cast<unsigned char>(t[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(t.substr(0, end));
}

}  // namespace

ops_runtime::DeviceState build_mock_device(const MockRuntimeDeviceInput& in, std::uint8_t g,
                                           std::int64_t now) {
  ops_runtime::DeviceState d;
  // Advances by one every 100 ms and stays within 0 to 65534, so it wraps after about 109 minutes;
  // a `now` of 1000000 gives 10000.
  const auto seq = static_cast<std::uint16_t>((now / 100) % 65535);
  // The default 9 has bits 1 and 8 set, which below means a valid heart rate, not held, electrode
  // attached. Saturation applies to this bit mask too: an input of 256 becomes 255, with all eight
  // bits on.
  const std::uint8_t flags = in.flags ? bounded(*in.flags) : std::uint8_t{9};
  const std::uint8_t quality = in.quality ? bounded(*in.quality) : std::uint8_t{88};
  d.device_id = in.device_id;
  d.alias = trimmed_prefix(in.alias, 64);
  // A time ahead of `now` is pulled back to it, so a mock device is never last seen in the future.
  d.last_seen_ms = in.last_seen_ms ? std::min(*in.last_seen_ms, now) : now;
  d.last_applied_ms = d.last_seen_ms;
  d.last_seq = seq;
  d.last_seq_raw = seq;
  d.score = quality;
  d.hr_bpm = bounded(in.hr_bpm);
  d.rr_ms = in.rr_ms;
  d.hr_confidence = bounded(in.hr_confidence);
  d.contact_quality = bounded(in.contact_quality);
  // An explicit hr_valid wins over the flag bit, even when it is false; the bit decides only when
  // the field is absent. hr_held and electrode_detached follow the same rule with bits 16 and 2.
  d.hr_valid = in.hr_valid.value_or((flags & 8) != 0);
  d.hr_held = in.hr_held.value_or((flags & 16) != 0);
  d.hr_age_ms = 0;
  d.hr_source = trimmed_prefix(in.hr_source, 24).value_or("mock");
  d.quality = quality;
  d.motion = in.motion ? bounded(*in.motion) : std::uint8_t{10};
  d.motion_activity = in.motion_activity ? bounded(*in.motion_activity) : std::uint8_t{0};
  d.motion_cadence = in.motion_cadence;
  d.anomaly_pct = bounded(in.anomaly_pct);
  d.resp_rate_bpm = 15;
  d.resp_confidence = 88;
  d.resp_signal_quality = 90;
  d.resp_phase_deg = 180;
  d.resp_age_ms = 250;
  d.resp_interval_ms = 4000;
  d.resp_invalidation_reason = 0;
  d.resp_source = 2;
  d.resp_flags = 0;
  d.last_resp_summary_seen_ms = now;
  d.resp_z_sample = 1234;
  d.resp_envelope = 5000;
  d.resp_z_signal_quality = 75;
  d.last_resp_z_feature_seen_ms = now;
  d.battery = in.battery ? bounded(*in.battery) : std::uint8_t{92};
  d.flags = flags;
  d.finalize_seq = seq;
  d.capability_flags = 0;
  d.protocol_status_flags = 0;
  d.summary_payload_version = 1;
  d.current_summary_period_ms = 1000;
  d.idle_summary_period_ms = 5000;
  d.active_summary_period_ms = 1000;
  // The remainder keeps a 64-bit millisecond clock within 32 bits: 1700000000000 gives 3487918475.
  // Zero or a negative time gives 0.
  d.protocol_uptime_ms = now > 0 ? static_cast<std::uint32_t>(now % 4294967295LL) : 0u;
  d.gateway_ntp_synced = false;
  d.gateway_last_sync_ms = 0;
  d.gateway_skew_ms = 0;
  d.protocol_status_seen_ms = now;
  d.capability_seen_ms = now;
  d.protocol_version = 1;
  d.quality_fail_count = 0;
  d.acquiring = true;
  d.time_trust_state = ops_runtime::TimeTrustState::Unknown;
  d.transport = ops_runtime::Transport::Mock;
  d.sd_ok = true;
  d.electrode_detached = in.electrode_detached.value_or((flags & 2) != 0);
  d.status = "online_acquiring";
  d.epoch = 0;
  d.seq_rollbacks = 0;
  // Ties the device to the gateway that apply_mock_snapshot publishes in the same call.
  d.gw_last = g;
  d.duplicate_count = 0;
  d.stale = false;
  return d;
}

ops_runtime::GatewayState build_mock_gateway(std::uint8_t g, std::int64_t now, std::size_t built) {
  // An empty device list still counts as one packet, so the counters below never start at zero.
  const std::uint64_t m = std::max<std::uint64_t>(built, 1);
  auto gw = ops_runtime::GatewayState::make(g, now);
  gw.last_source_addr = "192.168.7.1:14630";
  gw.last_seen_ms = now;
  gw.last_packet_from_gw_ms = now;
  gw.packets_rx = gw.packets_ok = gw.packets_forward_observed = m;
  gw.heartbeat_ms = 1000;
  gw.gateway_battery_pct = 100;
  gw.relay_rx_total = gw.relay_tx_total = gw.relay_forwarded_total = m;
  gw.relay_last_forward_path = "mock";
  gw.transport = ops_runtime::Transport::Mock;
  return gw;
}

// Keeps the totals from falling back at each publication. Packet and relay counts are added up, so
// 3 devices followed by 2 give packets_rx 5. Marker and ECG totals are carried over as they stood,
// because build_mock_gateway contributes nothing to them.
void continue_mock_gateway(ops_runtime::GatewayState& gw, const ops_runtime::GatewayState& old) {
  gw.packets_rx += old.packets_rx;
  gw.packets_ok += old.packets_ok;
  gw.packets_forward_observed += old.packets_forward_observed;
  gw.relay_rx_total += old.relay_rx_total;
  gw.relay_tx_total += old.relay_tx_total;
  gw.relay_forwarded_total += old.relay_forwarded_total;
  gw.marker_tx_total = old.marker_tx_total;
  gw.marker_retry_total = old.marker_retry_total;
  gw.marker_ack_ok_total = old.marker_ack_ok_total;
  gw.marker_ack_fail_total = old.marker_ack_fail_total;
  gw.marker_timeout_total = old.marker_timeout_total;
  gw.ecg_rx_total = old.ecg_rx_total;
  gw.ecg_forwarded_total = old.ecg_forwarded_total;
  gw.queue_high_water = std::max(gw.queue_high_water, old.queue_high_water);
}

void apply_mock_snapshot(ops_runtime::RuntimeState& s, const MockRuntimeSnapshotInput& in,
                         std::int64_t now) {
  const std::uint8_t g = in.gateway_id.value_or(1);
  // A copy, since the entry itself is erased further down. It is taken only when the id belongs to
  // an earlier mock publication, so the counters of any other gateway under that id are not
  // carried on.
  std::optional<ops_runtime::GatewayState> previous;
  if (in.enabled && s.mock_gateway_ids.contains(g))
    if (auto it = s.gateways.find(g); it != s.gateways.end()) previous = it->second;

  // Everything the previous publication placed goes first.
  std::set<std::uint16_t> removed;
  // Empties the set in the state while keeping the old ids here, where they are needed again after
  // the new devices are in place.
  removed.swap(s.mock_device_ids);
  bool control_dropped = false;
  for (std::uint16_t id : removed) {
    s.devices.erase(id);
    // When disabling, no id can come back, so its control entry goes at once. When enabled, the
    // decision waits until the new ids are known; otherwise a republished device would lose its
    // ingress control entry.
    if (!in.enabled) control_dropped |= s.ingress_control.participants.erase(id) > 0;
  }
  // The roster change is in memory only; a participant on a removed id loses its device even
  // when the same id is published again.
  for (auto& [pid, p] : s.roster) {
    if (p.assigned_device_id && removed.contains(*p.assigned_device_id)) {
      p.assigned_device_id.reset();
      p.updated_ms = ops_runtime::now_ms();
    }
  }
  for (std::uint8_t id : s.mock_gateway_ids) s.gateways.erase(id);
  s.mock_gateway_ids.clear();
  if (control_dropped) s.ingress_control.updated_ms = ops_runtime::now_ms();

  // The devices are gone by now, so the score is computed without them. Returning here also skips
  // the timeline entry and the transport change.
  if (!in.enabled) {
    s.recompute_score(now);
    return;
  }

  const std::size_t built = std::min(in.devices.size(), kMockDeviceLimit);
  auto gw = build_mock_gateway(g, now, built);
  if (previous) continue_mock_gateway(gw, *previous);
  // Replaces any gateway already stored under this id. Recording the id as mock means that the
  // next call, enabled or not, erases it.
  s.gateways.insert_or_assign(g, std::move(gw));
  s.mock_gateway_ids.insert(g);
  for (std::size_t i = 0; i < built; ++i) {
    auto d = build_mock_device(in.devices[i], g, now);
    // If an id occurs twice in the input, the later element overwrites the earlier device and the
    // set holds the id once, though both were counted for the gateway.
    s.mock_device_ids.insert(d.device_id);
    const std::uint16_t id = d.device_id;
    s.devices.insert_or_assign(id, std::move(d));
  }
  // Only ids that did not return lose their control entry: after 1, 2, 3 and then 2, 3, 4, just 1
  // is dropped.
  bool dropped_after = false;
  for (std::uint16_t id : removed)
    if (!s.mock_device_ids.contains(id))
      dropped_after |= s.ingress_control.participants.erase(id) > 0;
  if (dropped_after) s.ingress_control.updated_ms = now;

  ops_runtime::push_timeline_entry(s, "info", "mock_runtime",
                                   "mock runtime published " +
                                       std::to_string(s.mock_device_ids.size()) +
                                       " device(s) through gateway " + std::to_string(g));
  // With the drain flag set the change cannot be refused.
  (void)ops_runtime::apply_transport_change_locked(s, ops_runtime::Transport::Mock, true,
                                                   cmd::SetMockRuntimeSnapshot::kName);
}

void register_mock_commands(Dispatcher& d, const LiveCommandEnv& env) {
  d.register_live<cmd::SetMockRuntimeSnapshot>(
      env, [env](CommandMessage m, cmd::SetMockRuntimeSnapshot a, LiveOpsState ops) {
        // One timestamp serves the whole publication, so gateway and device times agree.
        const std::int64_t now = ops_runtime::now_ms();
        std::string control;
        {
          // This block bounds the write lock. The control state is serialized inside it, so the
          // text matches the change just made, and the events below are sent without holding the
          // lock.
          auto state = ops.runtime->write();
          apply_mock_snapshot(*state, *a.input, now);
          control = ops_runtime::to_json(state->ingress_control);
        }
        (void)ops.status_tx.send("packet");
        // Without an event source or a sink the events are skipped, but the command still
        // succeeds.
        if (base::EventSink* sink = env.events ? env.events() : nullptr) {
          (void)sink->emit("devices/updated", "null");
          (void)sink->emit("gateways/updated", "null");
          (void)sink->emit("ingress/control-state", control);
          (void)sink->emit("score/updated", "null");
          if (a.input->enabled) (void)sink->emit("transport/active", R"("mock")");
        }
        m.answer->ok_json("null");
      });
}

}  // namespace tzor::studio
