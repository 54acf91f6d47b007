#pragma once
// Session clock times and the small helpers the analyses share with the bundle writers.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/api/bundle/event_entries.hpp"
#include "tzor/api/decode/decode_session.hpp"
#include "tzor/api/ecg/lead_workers.hpp"

namespace tzor::api::bundle {

// The anchor time of the first tick (a negative tick counts as 0) when it is a plausible
// session time; else a file-name timestamp of the session path's last component, then of the
// session id; else that anchor time (0 without anchors).
std::int64_t session_start_us(std::span<const decode::AnchorPoint> anchors, std::int32_t first_tick,
                              std::string_view session_path, std::string_view session_id);

using LabelSets = std::map<std::string, std::map<std::int32_t, std::string>, std::less<>>;
using LabelConfig = std::map<std::string, std::vector<LabelSetEntry>, std::less<>>;

// Sets by ascending name, entries by ascending number.
LabelConfig convert_label_sets(const LabelSets& sets);

using LeadIterator = std::vector<ecg::ManagedEcgLeadRecord>::const_iterator;

// The first record at or after `pos` named exactly "V2ecg" ("V3ecg"); `pos` moves past it, or to
// `end` when there is none.
const ecg::ManagedEcgLeadRecord* find_lead_v2ecg(LeadIterator& pos, LeadIterator end);
const ecg::ManagedEcgLeadRecord* find_lead_v3ecg(LeadIterator& pos, LeadIterator end);

}  // namespace tzor::api::bundle
