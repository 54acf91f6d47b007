/*
 * Picks a start time for a session from tick anchors or, failing that, from a timestamp in its
 * file name or id; it also converts label sets and steps through ECG lead records by name.
 */
#include "tzor/api/bundle/session_clock.hpp"

#include <filesystem>

#include "tzor/api/bundle/utilities.hpp"

namespace tzor::api::bundle {

std::int64_t session_start_us(std::span<const decode::AnchorPoint> anchors, std::int32_t first_tick,
                              std::string_view session_path, std::string_view session_id) {
  std::int64_t t = 0;
  if (!anchors.empty()) {
    const std::uint64_t tick = first_tick < 0 ? 0 : static_cast<std::uint64_t>(first_tick);
    t = decode::tick_to_unix_us(tick, anchors).value_or(0);
    if (t >= kPlausibleFromUs && t <= kPlausibleToUs) return t;
  }
  const std::filesystem::path p{std::string(session_path)};
  if (p.has_filename()) {
    const std::u8string u = p.filename().u8string();
    const std::string name(u.begin(), u.end());
    // A name whose display text differs from its raw bytes is not parsed, and the session id is
    // tried next.
    if (path_display_string(p.filename()) == name)
      if (auto ts = bundle::parse_filename_timestamp_us(name)) return *ts;
  }
  if (auto ts = bundle::parse_filename_timestamp_us(session_id)) return *ts;
  // Reached with 0, or with the implausible time that the anchors gave.
  return t;
}

LabelConfig convert_label_sets(const LabelSets& sets) {
  LabelConfig out;
  for (const auto& [name, labels] : sets) out.emplace(name, bundle::label_set_entries(labels));
  return out;
}

namespace {
const ecg::ManagedEcgLeadRecord* find_lead(LeadIterator& pos, LeadIterator end,
                                           std::string_view name) {
  // The caller's cursor moves past the match, so the next search starts after it. A miss leaves it
  // at the end, and a lead lying before the cursor is not found.
  for (; pos != end; ++pos)
    if (pos->lead_name == name) return &*pos++;
  return nullptr;
}
}  // namespace

const ecg::ManagedEcgLeadRecord* find_lead_v2ecg(LeadIterator& pos, LeadIterator end) {
  return find_lead(pos, end, "V2ecg");
}
const ecg::ManagedEcgLeadRecord* find_lead_v3ecg(LeadIterator& pos, LeadIterator end) {
  return find_lead(pos, end, "V3ecg");
}

}  // namespace tzor::api::bundle
