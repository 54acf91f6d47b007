/*
 * Decides whether a session passes quality control and lists why not. A pass means that no reason
 * was recorded; counters and events explain the verdict but do not decide it. The result is
 * reached in two ways: finalize_qc_report completes a state gathered earlier, while
 * validate_decoded_events walks a finished event list itself. Both apply the same sidecar rule and
 * build the outcome through assemble.
 */
#include "tzor/api/qc.hpp"

#include <fmt/format.h>

#include "tzor/api/progress.hpp"

namespace tzor::api {

using adapter_core::Marker;
using adapter_core::Sample;

json::Value ValidationCounters::to_value() const {
  return json::Value::object({{"records_ok", records_ok},
                              {"records_bad", records_bad},
                              {"markers", markers},
                              {"gaps_detected", gaps_detected},
                              {"crc_errors", crc_errors}});
}

json::Value ValidationReport::to_value() const {
  json::Array words;
  for (auto r : reasons) words.emplace_back(std::string(adapter_core::validation_reason_word(r)));
  return json::Value::object({{"pass", pass},
                              {"reasons", json::Value(std::move(words))},
                              {"counters", counters.to_value()}});
}

// Walks the bits by index, so reasons come out in the order of their enum values, each once,
// however often and in whatever order they were added.
std::vector<ValidationReason> ReasonSet::ordered() const {
  std::vector<ValidationReason> out;
  for (std::size_t k = 0; k < bits_.size(); ++k)
    if (bits_.test(k)) out.push_back(static_cast<ValidationReason>(k));
  return out;
}

namespace {

// A missing sidecar and one not marked final exclude each other, so at most one reason and one
// event are added here.
void sidecar_rule(const SessionSidecar* sidecar, const std::string& source, ReasonSet& reasons,
                  std::vector<QcEvent>& events) {
  if (!sidecar) {
    reasons.add(ValidationReason::missing_sidecar);
    events.push_back(
        {std::nullopt, source, "sidecar was not provided", ValidationReason::missing_sidecar});
  } else if (sidecar->final_flag != true) {
    reasons.add(ValidationReason::not_final);
    events.push_back({std::nullopt, source, "sidecar final=false", ValidationReason::not_final});
  }
}

QcOutcome assemble(ReasonSet reasons, ValidationCounters counters, std::vector<QcEvent> events) {
  QcOutcome out;
  out.report.reasons = reasons.ordered();
  // Derived from the reasons and never set on its own, so the two cannot disagree.
  out.report.pass = out.report.reasons.empty();
  out.report.counters = counters;
  out.events.reserve(events.size());
  for (auto& e : events) out.events.emplace_back(std::move(e));
  return out;
}

}  // namespace

// Consumes the state: its events are moved into the outcome, with the sidecar event after those
// already gathered. Checksum errors and invalid input add a reason but no event, so a report can
// fail with an empty event list.
QcOutcome finalize_qc_report(QcState&& state, const SessionSidecar* sidecar,
                             std::uint64_t crc_errors, std::uint64_t invalid) {
  sidecar_rule(sidecar, state.source, state.reasons, state.events);
  if (crc_errors > 0) {
    state.reasons.add(ValidationReason::crc_errors);
    state.counters.crc_errors = crc_errors;
  }
  if (invalid > 0) state.reasons.add(ValidationReason::parse_failure);
  return assemble(state.reasons, state.counters, std::move(state.events));
}

QcOutcome run_qc_stage(json::Value start_detail, QcState&& state, const SessionSidecar* sidecar,
                       std::uint64_t crc_errors, std::uint64_t invalid) {
  // Taken before the start line is written, so elapsed_ms covers that write as well as the check.
  const auto started = progress_stage_start();
  emit_progress("qc", "start", std::move(start_detail));
  QcOutcome out = finalize_qc_report(std::move(state), sidecar, crc_errors, invalid);
  emit_progress("qc", "finish",
                json::Value::object(
                    {{"qc_event_count", out.events.size()}, {"validation_pass", out.report.pass}}),
                started);
  return out;
}

// Only samples are checked for order. Markers are just counted, other event kinds are passed over,
// and neither touches the previous tick or sequence number.
QcOutcome validate_decoded_events(std::string_view session_name,
                                  const std::vector<DecodedEvent>& events,
                                  const SessionSidecar* sidecar, std::uint64_t crc_errors,
                                  std::uint64_t invalid) {
  const std::string source(session_name);
  ReasonSet reasons;
  ValidationCounters counters;
  std::vector<QcEvent> qc;
  sidecar_rule(sidecar, source, reasons, qc);
  counters.crc_errors = crc_errors;
  if (crc_errors > 0) reasons.add(ValidationReason::crc_errors);
  if (invalid > 0) reasons.add(ValidationReason::parse_failure);
  std::optional<std::uint64_t> prev_tick;
  std::optional<std::uint32_t> prev_seq;
  for (const DecodedEvent& e : events) {
    if (std::holds_alternative<Marker>(e)) {
      ++counters.markers;
      continue;
    }
    const Sample* s = std::get_if<Sample>(&e);
    if (!s) continue;
    const std::uint64_t t = s->tick;
    // Equal ticks are accepted. The comparison is with the sample just before, not the highest
    // tick so far: ticks 10, 5, 7 give one regression, at 5.
    if (prev_tick && t < *prev_tick) {
      reasons.add(ValidationReason::tick_regression);
      ++counters.records_bad;
      qc.push_back({t, source, fmt::format("tick {} < previous {}", t, *prev_tick),
                    ValidationReason::tick_regression});
    }
    ++counters.records_ok;
    prev_tick = t;
    if (s->seq) {
      const std::uint32_t seq = *s->seq;
      // Counts jumps, not missing samples: 7 then 10 is one gap, 7 then 8 is none, and 7 then 3 is
      // none either. The sum wraps at 32 bits, so 0 after 4294967295 is no gap.
      if (prev_seq && seq > static_cast<std::uint32_t>(*prev_seq + 1u)) {
        reasons.add(ValidationReason::gaps_detected);
        ++counters.gaps_detected;
        qc.push_back({t, source, fmt::format("seq gap {} -> {}", *prev_seq, seq),
                      ValidationReason::gaps_detected});
      }
      prev_seq = seq;
    }
  }
  return assemble(reasons, counters, std::move(qc));
}

}  // namespace tzor::api
