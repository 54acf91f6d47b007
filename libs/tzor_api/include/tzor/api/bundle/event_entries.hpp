#pragma once
// The legacy "events.json" entries and the label-set entries of "labelconfig.json".

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "tzor/adapter_core/decoded_event.hpp"
#include "tzor/api/decode/decode_session.hpp"
#include "tzor/json/value.hpp"

namespace tzor::api::bundle {

// {"dwClockTick_ms", "lCode": 0, "lType": 0, "szMessage", "tStamp", "wTag": 3} (keys sorted).
json::Value event_entry(std::uint64_t tick_ms, const std::string& message, std::int64_t unix_us);

// One entry per marker of the session, timed through its clock anchors, or at default_start_us
// when it has none.
std::vector<json::Value> build_events_json(const std::vector<adapter_core::MarkerRecord>& events,
                                           const decode::DecodedSession& session,
                                           std::int64_t default_start_us);

// One entry per Marker record, timed by its own time or else by session_start_us.
std::vector<json::Value> build_events_json_from_markers(
    const std::vector<adapter_core::DecodedEvent>& records, std::int64_t session_start_us);
// The same from the Marker records, already picked out in order.
std::vector<json::Value> build_events_json_from_markers(
    std::span<const adapter_core::Marker* const> markers, std::int64_t session_start_us);

struct LabelSetEntry {
  std::string name;
  std::int32_t number = 0;
  std::int32_t reserved = 0;  // always 0
  friend bool operator==(const LabelSetEntry&, const LabelSetEntry&) = default;
};

// A label set maps number to name; its entries run in ascending number order.
std::vector<LabelSetEntry> label_set_entries(const std::map<std::int32_t, std::string>& set);

}  // namespace tzor::api::bundle
