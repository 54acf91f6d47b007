/*
 * Turns markers into JSON event entries of one common shape, and a label map into a list of label
 * entries. The two event routes differ only in where the time comes from: clock anchors applied to
 * the tick, or the time stored in the marker. Both fall back to the start time passed in, and both
 * keep the input order.
 */
#include "tzor/api/bundle/event_entries.hpp"

#include "tzor/api/bundle/utilities.hpp"

namespace tzor::api::bundle {

json::Value event_entry(std::uint64_t tick_ms, const std::string& message, std::int64_t unix_us) {
  json::Object o;
  o["wTag"] = json::Value(3);
  o["dwClockTick_ms"] = json::Value(tick_ms);
  o["lType"] = json::Value(0);
  o["lCode"] = json::Value(0);
  o["szMessage"] = json::Value(message);
  o["tStamp"] = tstamp_date_object(unix_us);
  return json::Value(std::move(o));
}

std::vector<json::Value> build_events_json(const std::vector<adapter_core::MarkerRecord>& events,
                                           const decode::DecodedSession& session,
                                           std::int64_t default_start_us) {
  const auto& anchors = session.channels.clock_anchors;
  std::vector<json::Value> out;
  out.reserve(events.size());
  for (const adapter_core::MarkerRecord& e : events) {
    // The default stands when the session has no anchors, and also when tick_to_unix_us yields no
    // value for this tick.
    std::int64_t time = default_start_us;
    if (!anchors.empty())
      time = decode::tick_to_unix_us(e.tick, anchors).value_or(default_start_us);
    out.push_back(event_entry(e.tick, e.label, time));
  }
  return out;
}

std::vector<json::Value> build_events_json_from_markers(
    const std::vector<adapter_core::DecodedEvent>& records, std::int64_t session_start_us) {
  // Holds pointers into records, used only during this call; get_if gives null for other event
  // kinds, which are skipped.
  std::vector<const adapter_core::Marker*> markers;
  for (const adapter_core::DecodedEvent& r : records)
    if (const auto* m = std::get_if<adapter_core::Marker>(&r)) markers.push_back(m);
  return build_events_json_from_markers(markers, session_start_us);
}

std::vector<json::Value> build_events_json_from_markers(
    std::span<const adapter_core::Marker* const> markers, std::int64_t session_start_us) {
  std::vector<json::Value> out;
  out.reserve(markers.size());
  for (const adapter_core::Marker* m : markers)
    out.push_back(event_entry(m->tick, m->label, m->time_us.value_or(session_start_us)));
  return out;
}

// The map iterates by key, so entries come out in ascending number order.
std::vector<LabelSetEntry> label_set_entries(const std::map<std::int32_t, std::string>& set) {
  std::vector<LabelSetEntry> out;
  out.reserve(set.size());
  for (const auto& [number, name] : set) out.push_back(LabelSetEntry{name, number, 0});
  return out;
}

}  // namespace tzor::api::bundle
