/*
 * Applies the device frames other than packets and live ECG: capability, protocol status, name,
 * motion, beat and respiration. Each handler finds the device's entry, stamps it with the frame's
 * time, overwrites the fields the frame carries and returns an Outcome that announces
 * "devices/updated". Only the name and respiration summary handlers also leave rows to store; the
 * others change memory alone. The name handler shares sequence numbers and aliases with the packet
 * handler, so those two must be changed together.
 */
#include <string>

#include "processor/apply.hpp"
#include "tzor/base/hash.hpp"
#include "tzor/json/write.hpp"

namespace tzor::ops_runtime::detail {

namespace proto = ops_protocol;

namespace {

// std::to_string has no overload for the small integer types, so an 8-bit value is promoted and
// printed as a number, not as a character.
template <class T>
std::string opt_num(const std::optional<T>& v) {
  if (!v) return "n/a";
  return std::to_string(*v);
}

// The common result of a device frame: a change reason and one event with a JSON null payload. It
// holds no writes; callers that store something append their rows to it.
Outcome device_frame(std::string reason) {
  Outcome out;
  out.change_reason = std::move(reason);
  out.events = {{"devices/updated", std::string(kNullPayload)}};
  return out;
}

// The row has no session id of its own; RespSummaryWrite carries that beside it.
ops_store::RespSummaryRow resp_row(const proto::RespSummaryFrame& f) {
  ops_store::RespSummaryRow r;
  r.ts_ms = f.ts_ms;
  r.device_id = f.device_id;
  r.seq = f.seq;
  r.resp_flags = f.resp_flags;
  r.resp_source = f.resp_source;
  r.resp_rate_bpm = f.resp_rate_bpm;
  r.resp_confidence = f.resp_confidence;
  r.resp_signal_quality = f.resp_signal_quality;
  r.resp_invalidation_reason = f.resp_invalidation_reason;
  r.resp_phase_deg = f.resp_phase_deg;
  r.resp_age_ms = f.resp_age_ms;
  r.resp_interval_ms = f.resp_interval_ms;
  r.source = f.source;
  return r;
}

}  // namespace

// Capability flags, both configured periods and the payload version are also set by
// apply_protocol_status, so the later of the two frames wins. The ECG rate and aux value go into
// the timeline text only.
Outcome apply_capability(RuntimeState& s, const msg::Capability& m) {
  const auto& f = m.frame;
  DeviceState& d = s.device_entry(f.device_id, f.ts_ms);
  d.last_seen_ms = f.ts_ms;
  d.capability_flags = f.capability_flags;
  d.idle_summary_period_ms = f.idle_summary_period_ms;
  d.active_summary_period_ms = f.active_summary_period_ms;
  d.summary_payload_version = f.summary_payload_version;
  d.capability_seen_ms = f.ts_ms;
  push_timeline_entry(s, "info", "capability",
                      "device " + std::to_string(f.device_id) + " capability flags=0x" +
                          base::hex_lower(f.capability_flags, 4) + " summary_v" +
                          std::to_string(f.summary_payload_version) + " ecg=" +
                          std::to_string(f.ecg_rate_hz) + "Hz/" + std::to_string(f.ecg_aux));
  return device_frame("capability_frame");
}

Outcome apply_protocol_status(RuntimeState& s, const msg::ProtocolStatus& m) {
  const auto& f = m.frame;
  DeviceState& d = s.device_entry(f.device_id, f.ts_ms);
  d.last_seen_ms = f.ts_ms;
  d.capability_flags = f.capability_flags;
  d.protocol_status_flags = f.status_flags;
  d.summary_payload_version = f.summary_payload_version;
  d.current_summary_period_ms = f.current_summary_period_ms;
  d.idle_summary_period_ms = f.idle_summary_period_ms;
  d.active_summary_period_ms = f.active_summary_period_ms;
  d.protocol_uptime_ms = f.uptime_ms;
  // These three are optional in the frame and copied as they come, so a frame without them clears
  // what an earlier one had set.
  d.gateway_ntp_synced = f.gateway_ntp_synced;
  d.gateway_last_sync_ms = f.gateway_last_sync_ms;
  d.gateway_skew_ms = f.gateway_skew_ms;
  // Codes 0 to 4 map to the enum values one higher: code 0 becomes 1 and code 4 becomes 5. The
  // bound keeps the cast within that range. A missing or larger code leaves the earlier trust
  // state in place, though the timeline text below still shows the raw code.
  if (f.time_trust_state_code && *f.time_trust_state_code <= 4)
    d.time_trust_state = static_cast<TimeTrustState>(*f.time_trust_state_code + 1);
  d.protocol_status_seen_ms = f.ts_ms;
  // Takes effect at once; the sweep in apply_packet works the flag out again from last_seen_ms at
  // the next packet from any device.
  d.stale = false;
  // Three results are possible: "true", "false", or "n/a" when the frame does not say.
  std::string synced = f.gateway_ntp_synced ? std::string(bool_text(*f.gateway_ntp_synced)) : "n/a";
  push_timeline_entry(s, "info", "protocol_status",
                      "device " + std::to_string(f.device_id) + " protocol status flags=0x" +
                          base::hex_lower(f.status_flags, 4) + " summary_v" +
                          std::to_string(f.summary_payload_version) +
                          " period=" + std::to_string(f.current_summary_period_ms) +
                          "ms idle=" + std::to_string(f.idle_summary_period_ms) +
                          "ms active=" + std::to_string(f.active_summary_period_ms) +
                          "ms uptime_ms=" + std::to_string(f.uptime_ms) + " ntp_synced=" + synced +
                          " ntp_last_sync_ms=" + opt_num(f.gateway_last_sync_ms) +
                          " ntp_skew_ms=" + opt_num(f.gateway_skew_ms) +
                          " trust_state=" + opt_num(f.time_trust_state_code) +
                          " trust_src=" + opt_num(f.time_last_source_code));
  return device_frame("protocol_status_frame");
}

// Works for a device not seen before too: the alias is kept in either case, and an unknown device
// gets an entry built here.
Outcome apply_device_name(RuntimeState& s, const msg::DeviceName& m) {
  const auto& f = m.frame;
  const std::string id = std::to_string(f.device_id);
  // Copied before the map is overwritten, since the comparison further down needs the old name.
  std::optional<std::string> old_alias;
  if (auto a = s.device_aliases.find(f.device_id); a != s.device_aliases.end())
    old_alias = a->second;
  // The map has to be updated as well as the device: apply_packet takes the alias from this map
  // for every packet, so a name set on the device alone would be lost at the next one.
  s.device_aliases[f.device_id] = f.name;
  auto it = s.devices.find(f.device_id);
  if (it != s.devices.end()) {
    DeviceState& d = it->second;
    d.alias = f.name;
    // The name frame takes part in the packet sequence. After a name with number 40, packet 41 is
    // judged as ahead, and the restart gap is measured from this frame's time.
    d.last_seen_ms = d.last_applied_ms = f.ts_ms;
    d.last_seq = d.last_seq_raw = f.seq;
  } else {
    DeviceState d;
    d.device_id = f.device_id;
    d.alias = f.name;
    d.last_seen_ms = d.last_applied_ms = f.ts_ms;
    d.last_seq = d.last_seq_raw = f.seq;
    d.hr_source = proto::kSummaryHrSource;
    d.status = "online_idle";
    d.sd_ok = true;
    d.battery = 255;
    // The iterator must point at the new entry, because the device row below is built through it
    // whichever branch ran.
    it = s.devices.emplace(f.device_id, std::move(d)).first;
    push_timeline_entry(s, "info", "state", "device " + id + " discovered from name frame");
  }
  // A repeat of the same name adds no timeline entry, but its rows are still written.
  if (!old_alias || *old_alias != f.name)
    push_timeline_entry(
        s, "info", "device_name",
        "device " + id + " name updated to '" + f.name + "' (seq " + std::to_string(f.seq) + ")");
  Outcome out = device_frame("device_name");
  out.writes.emplace_back(AliasWrite{f.device_id, f.name, f.ts_ms});
  // Built last, so the row holds the new alias, time and sequence number.
  out.writes.emplace_back(DeviceWrite{s.session.id, device_row(it->second)});
  return out;
}

Outcome apply_imu(RuntimeState& s, const msg::Imu& m) {
  const auto& f = m.frame;
  DeviceState& d = s.device_entry(f.device_id, f.ts_ms);
  d.last_seen_ms = f.ts_ms;
  d.last_imu_seen_ms = f.ts_ms;
  // Raw counts are scaled to physical units: a count of 4096 gives 2 g on an accelerometer axis,
  // and 2048 gives 125 deg/s on a gyroscope axis. Both factors are exact in a float.
  constexpr float kAccel = 0.00048828125f;  // 2^-11 g per count
  constexpr float kGyro = 0.06103515625f;   // 125/2048 deg/s per count
  d.imu_accel_x = static_cast<float>(f.accel_x) * kAccel;
  d.imu_accel_y = static_cast<float>(f.accel_y) * kAccel;
  d.imu_accel_z = static_cast<float>(f.accel_z) * kAccel;
  d.imu_gyro_x = static_cast<float>(f.gyro_x) * kGyro;
  d.imu_gyro_y = static_cast<float>(f.gyro_y) * kGyro;
  d.imu_gyro_z = static_cast<float>(f.gyro_z) * kGyro;
  d.stale = false;
  return device_frame("imu_frame");
}

// The beat shares rr_ms and hr_confidence with the packets, so whichever arrives last sets them.
// It adds no timeline entry and no row.
Outcome apply_beat_event(RuntimeState& s, const msg::BeatEvent& m) {
  const auto& f = m.frame;
  DeviceState& d = s.device_entry(f.device_id, f.ts_ms);
  d.last_seen_ms = f.ts_ms;
  d.rr_ms = f.rr_ms;
  d.hr_confidence = f.confidence;
  const std::string payload = json::to_string(beat_event_payload(f));
  Outcome out;
  // The same JSON text serves as the change reason and as the payload of the beat event, so it is
  // serialized once and copied.
  out.change_reason = payload;
  out.events = {{"presenter/beat", payload}, {"devices/updated", std::string(kNullPayload)}};
  return out;
}

// The readings are taken over and stored whether or not the valid flag is set. Readers have to
// look at resp_flags to tell which.
Outcome apply_resp_summary(RuntimeState& s, const msg::RespSummary& m) {
  const auto& f = m.frame;
  DeviceState& d = s.device_entry(f.device_id, f.ts_ms);
  d.last_seen_ms = f.ts_ms;
  d.resp_rate_bpm = f.resp_rate_bpm;
  d.resp_age_ms = f.resp_age_ms;
  d.resp_interval_ms = f.resp_interval_ms;
  d.resp_confidence = f.resp_confidence;
  d.resp_signal_quality = f.resp_signal_quality;
  d.resp_phase_deg = f.resp_phase_deg;
  d.resp_invalidation_reason = f.resp_invalidation_reason;
  d.resp_source = f.resp_source;
  d.resp_flags = f.resp_flags;
  d.last_resp_summary_seen_ms = f.ts_ms;
  // Decides only the level and text of the timeline entry: a summary without the flag is logged as
  // "warn".
  const bool valid = proto::flag_set(f.resp_flags, proto::kRespValid);
  push_timeline_entry(
      s, valid ? "info" : "warn", "resp",
      "device " + std::to_string(f.device_id) + " resp bpm=" + std::to_string(f.resp_rate_bpm) +
          " valid=" + std::string(bool_text(valid)) + " source=" + std::to_string(f.resp_source) +
          " confidence=" + std::to_string(f.resp_confidence) +
          " quality=" + std::to_string(f.resp_signal_quality) + " reason=" +
          std::to_string(f.resp_invalidation_reason) + " age_ms=" + std::to_string(f.resp_age_ms));
  Outcome out = device_frame("resp_summary_frame");
  out.writes.emplace_back(RespSummaryWrite{s.session.id, resp_row(f)});
  return out;
}

// Keeps only the latest sample in memory, with its own seen time; it leaves no timeline entry and
// no row.
Outcome apply_resp_z_feature(RuntimeState& s, const msg::RespZFeature& m) {
  const auto& f = m.frame;
  DeviceState& d = s.device_entry(f.device_id, f.ts_ms);
  d.last_seen_ms = f.ts_ms;
  d.resp_z_sample = f.resp_z_sample;
  d.resp_envelope = f.resp_envelope;
  d.resp_z_signal_quality = f.resp_z_signal_quality;
  d.last_resp_z_feature_seen_ms = f.ts_ms;
  return device_frame("resp_z_feature_frame");
}

}  // namespace tzor::ops_runtime::detail
