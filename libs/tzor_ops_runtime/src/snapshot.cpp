/*
 * Copies the live state into a RuntimeSnapshot for one instant and turns that snapshot into JSON.
 * snapshot_at keeps the devices and gateways of the active transport, works out age, staleness and
 * presence against one time t, and cuts the timeline to its newest entries. It changes only its
 * own copies and takes no lock, so the caller must keep the state from changing meanwhile. The
 * emit_fields overloads name the fields once, and write_json, to_value and to_json pass the
 * records to shared helpers that use them.
 */
#include "tzor/ops_runtime/snapshot.hpp"

#include <algorithm>
#include <limits>

#include "record_json.hpp"

namespace tzor::ops_runtime {

namespace {

// t - seen, saturating at the i64 limits, and 0 when not positive.
std::uint64_t age_ms(std::int64_t t, std::int64_t seen) {
  std::int64_t d;
  // Overflow needs operands of opposite sign. With t = 5 and seen at the i64 minimum the true
  // difference is too large, so it becomes the maximum; a negative t with a large positive seen
  // becomes the minimum and then 0.
  if (__builtin_sub_overflow(t, seen, &d))
    d = seen < 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  // A time of last contact later than t counts as just seen: t = 1000 and seen = 1500 give 0, not
  // a huge unsigned age.
  return d > 0 ? static_cast<std::uint64_t>(d) : 0;
}

}  // namespace

RuntimeSnapshot snapshot_at(const RuntimeState& s, std::int64_t t) {
  RuntimeSnapshot out;
  const RuntimeConfig& c = s.config;
  for (const auto& [id, device] : s.devices) {
    // Devices of another transport are left out of the list and the live count, but still count in
    // remembered_devices.
    if (device.transport != s.transport) continue;
    DeviceState d = device;
    // The alias map decides, not the alias held in the device, so a renamed or removed alias shows
    // at once.
    if (auto a = s.device_aliases.find(id); a != s.device_aliases.end())
      d.alias = a->second;
    else
      d.alias.reset();
    const std::uint64_t age = age_ms(t, d.last_seen_ms);
    // The threshold stretches for devices that report slowly, while live_devices uses the plain
    // stale_age_ms. With a stale age of 5000 and a period of 3000 the threshold is 9000, so a
    // device 7000 ms old is not stale, yet not counted live either.
    d.stale = age > offline_threshold_ms(c.stale_age_ms, d.current_summary_period_ms);
    d.status = std::string(device_status_text(
        d.acquiring, ops_protocol::flag_set(d.flags, ops_protocol::kPacketFinalizing), d.stale));
    if (age <= c.stale_age_ms) ++out.presence_summary.live_devices;
    out.devices.push_back(std::move(d));
  }
  for (const auto& [id, gateway] : s.gateways) {
    if (gateway.transport != s.transport) continue;
    if (age_ms(t, gateway.last_seen_ms) <= c.stale_age_ms) ++out.presence_summary.live_gateways;
    out.gateways.push_back(gateway);
  }
  // Totals over all transports, unlike the lists above.
  out.presence_summary.remembered_devices = s.devices.size();
  out.presence_summary.remembered_gateways = s.gateways.size();

  std::vector<TimelineEntry> timeline(s.timeline.begin(), s.timeline.end());
  // Sorting stably upwards and then reversing puts the later pushed of two equal times first:
  // a(10), b(20), c(20) becomes c, b, a. A stable downward sort would give b, c, a.
  std::stable_sort(
      timeline.begin(), timeline.end(),
      [](const TimelineEntry& a, const TimelineEntry& b) { return a.ts_ms < b.ts_ms; });
  std::reverse(timeline.begin(), timeline.end());
  // Must follow the reverse, so that the oldest entries are the ones cut.
  if (timeline.size() > kSnapshotTimelineEntries) timeline.resize(kSnapshotTimelineEntries);
  // The total covers the whole stored timeline, while warnings and state_changes count only the
  // entries kept in this snapshot.
  out.timeline_summary.total = s.timeline.size();
  for (const auto& e : timeline) {
    if (e.level == "warn") ++out.timeline_summary.warnings;
    if (e.kind == "state") ++out.timeline_summary.state_changes;
  }
  out.timeline = std::move(timeline);

  out.session = s.session;
  out.score = s.score;
  out.config = SnapshotConfig{c.min_quality,
                              c.debug_ignore_quality_gate,
                              c.active_age_ms,
                              c.idle_age_ms,
                              c.stale_age_ms,
                              c.seq_restart_gap_ms,
                              c.logo_path,
                              c.core_icon_path,
                              c.questionnaire_status_enabled};
  // Goes through reported_api_binds so that a listener's real port appears in place of the
  // configured one.
  auto binds = reported_api_binds(s);
  out.api_bind = std::move(binds.api_bind);
  out.api_display_bind = std::move(binds.api_display_bind);
  out.external_api_bind = std::move(binds.external_api_bind);
  out.external_api_display_bind = std::move(binds.external_api_display_bind);
  out.api_hostname = c.api_hostname;
  out.udp_bind = c.udp_bind;
  out.live_ecg_bind = c.live_ecg_bind;
  out.live_ecg_enabled = c.live_ecg_enabled;
  out.debug_ignore_quality_gate = c.debug_ignore_quality_gate;
  out.version = s.store_path;
  return out;
}

// Reads the clock once and takes no lock; call it with the state guarded.
RuntimeSnapshot RuntimeState::snapshot() const {
  return snapshot_at(*this, now_ms());
}

template <class E>
void emit_fields(E& e, const TimelineSummary& v) {
  e.field("total", v.total);
  e.field("warnings", v.warnings);
  e.field("state_changes", v.state_changes);
}

template <class E>
void emit_fields(E& e, const PresenceSummary& v) {
  e.field("live_devices", v.live_devices);
  e.field("remembered_devices", v.remembered_devices);
  e.field("live_gateways", v.live_gateways);
  e.field("remembered_gateways", v.remembered_gateways);
}

template <class E>
void emit_fields(E& e, const SnapshotConfig& v) {
  e.field("min_quality", v.min_quality);
  e.field("debug_ignore_quality_gate", v.debug_ignore_quality_gate);
  e.field("active_age_ms", v.active_age_ms);
  e.field("idle_age_ms", v.idle_age_ms);
  e.field("stale_age_ms", v.stale_age_ms);
  e.field("seq_restart_gap_ms", v.seq_restart_gap_ms);
  e.field("logo_path", v.logo_path);
  e.field("core_icon_path", v.core_icon_path);
  e.field("questionnaire_status_enabled", v.questionnaire_status_enabled);
}

// The nested records are written through their own overloads; debug_ignore_quality_gate appears
// both here and inside config.
template <class E>
void emit_fields(E& e, const RuntimeSnapshot& v) {
  e.field("session", v.session);
  e.field("score", v.score);
  e.field("devices", v.devices);
  e.field("gateways", v.gateways);
  e.field("timeline", v.timeline);
  e.field("timeline_summary", v.timeline_summary);
  e.field("presence_summary", v.presence_summary);
  e.field("config", v.config);
  e.field("api_bind", v.api_bind);
  e.field("api_display_bind", v.api_display_bind);
  e.field("external_api_bind", v.external_api_bind);
  e.field("external_api_display_bind", v.external_api_display_bind);
  e.field("api_hostname", v.api_hostname);
  e.field("udp_bind", v.udp_bind);
  e.field("live_ecg_bind", v.live_ecg_bind);
  e.field("live_ecg_enabled", v.live_ecg_enabled);
  e.field("debug_ignore_quality_gate", v.debug_ignore_quality_gate);
  e.field("version", v.version);
}

void write_json(json::Writer& w, const TimelineSummary& v) {
  detail::write_record(w, v);
}
void write_json(json::Writer& w, const PresenceSummary& v) {
  detail::write_record(w, v);
}
void write_json(json::Writer& w, const SnapshotConfig& v) {
  detail::write_record(w, v);
}
void write_json(json::Writer& w, const RuntimeSnapshot& v) {
  detail::write_record(w, v);
}
json::Value to_value(const TimelineSummary& v) {
  return detail::tree_record(v);
}
json::Value to_value(const PresenceSummary& v) {
  return detail::tree_record(v);
}
json::Value to_value(const SnapshotConfig& v) {
  return detail::tree_record(v);
}
json::Value to_value(const RuntimeSnapshot& v) {
  return detail::tree_record(v);
}
std::string to_json(const RuntimeSnapshot& v) {
  return detail::text_record(v);
}

}  // namespace tzor::ops_runtime
