/*
 * Gathers what is found wrong with a recording and turns it into a verdict. The checks of
 * QualityAccumulator write to the same reasons, counters and events, and finish() builds the
 * report from them at the end, passing only if no reason was added. The to_value functions give
 * the report and its counters as JSON.
 */
#include "tzor/adapter_core/quality.hpp"

#include <fmt/format.h>

namespace tzor::adapter_core {

// The reason's number is the index, so the words must stand in the order of the enum, and a new
// reason needs its word here.
std::string_view validation_reason_word(ValidationReason r) {
  static constexpr std::string_view kWords[] = {
      "not_final",     "crc_errors",         "tick_regression",   "size_mismatch",  "gaps_detected",
      "parse_failure", "unsupported_format", "missing_bootstrap", "missing_sidecar"};
  return kWords[static_cast<std::size_t>(r)];
}

json::Value ValidationCounters::to_value() const {
  return json::Value::object({{"records_ok", records_ok},
                              {"records_bad", records_bad},
                              {"markers", markers},
                              {"gaps_detected", gaps_detected},
                              {"crc_errors", crc_errors}});
}

json::Value ValidationReport::to_value() const {
  json::Array words;
  for (auto r : reasons) words.emplace_back(std::string(validation_reason_word(r)));
  return json::Value::object({{"pass", pass},
                              {"reasons", json::Value(std::move(words))},
                              {"counters", counters.to_value()}});
}

// Reasons come out in enum order and once each, however often and in whatever order they were
// added.
std::vector<ValidationReason> ReasonSet::ordered() const {
  std::vector<ValidationReason> out;
  for (std::size_t k = 0; k < bits_.size(); ++k)
    if (bits_.test(k)) out.push_back(static_cast<ValidationReason>(k));
  return out;
}

// For a caller that has already found `t` below the previous tick: last_tick is read unchecked and
// must be set.
void QualityAccumulator::tick_regression(std::uint64_t t) {
  reasons.add(ValidationReason::tick_regression);
  ++counters.records_bad;
  events.push_back({t, source, fmt::format("tick {} < previous {}", t, *last_tick),
                    ValidationReason::tick_regression});
}

void QualityAccumulator::sequence(std::uint64_t t, std::uint32_t seq) {
  // Only a jump forward is a gap: 5 to 6 passes, 5 to 8 counts as one gap, and a repeated or lower
  // number passes. The cast wraps the expected number to 0 after 4294967295.
  if (last_seq && seq > static_cast<std::uint32_t>(*last_seq + 1u)) {
    reasons.add(ValidationReason::gaps_detected);
    ++counters.gaps_detected;
    events.push_back({t, source, fmt::format("seq gap {} -> {}", *last_seq, seq),
                      ValidationReason::gaps_detected});
  }
  last_seq = seq;
}

void QualityAccumulator::sidecar_rule(const format_kvd::SessionSidecar* sidecar) {
  if (!sidecar) {
    reasons.add(ValidationReason::missing_sidecar);
    // Events about the sidecar have no tick, as they belong to no single record.
    events.push_back(
        {std::nullopt, source, "sidecar was not provided", ValidationReason::missing_sidecar});
  } else if (sidecar->final_flag != true) {
    reasons.add(ValidationReason::not_final);
    events.push_back({std::nullopt, source, "sidecar final=false", ValidationReason::not_final});
  }
}

void QualityAccumulator::checksum_errors(std::uint64_t crc_errors) {
  if (crc_errors == 0) return;
  reasons.add(ValidationReason::crc_errors);
  // Takes a total: a second call replaces the count rather than adding to it.
  counters.crc_errors = crc_errors;
}

void QualityAccumulator::invalid_records(std::uint64_t invalid) {
  if (invalid > 0) reasons.add(ValidationReason::parse_failure);
}

// Called on an expiring accumulator, because the events are moved out of it.
QualityOutcome QualityAccumulator::finish() && {
  QualityOutcome out;
  out.report.reasons = reasons.ordered();
  // Needs the reasons filled in by the line before.
  out.report.pass = out.report.reasons.empty();
  out.report.counters = counters;
  out.events = std::move(events);
  return out;
}

}  // namespace tzor::adapter_core
