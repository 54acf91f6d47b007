/*
 * Turns decoded events and error counts into a quality report with its events. A caller either
 * hands over the whole event list, or feeds records one by one through walk_record and closes with
 * finish_record_walk. Both routes apply the sidecar rule once and end in outcome, which adds the
 * error counts before finishing the accumulator, since finishing consumes it.
 */
#include "tzor/api/decode/qc.hpp"

#include <algorithm>

#include "tzor/api/progress.hpp"

namespace tzor::api::decode {

using adapter_core::Marker;
using adapter_core::Sample;

namespace {

QcOutcome outcome(QualityAccumulator&& acc, std::uint64_t crc_errors, std::uint64_t invalid) {
  acc.checksum_errors(crc_errors);
  acc.invalid_records(invalid);
  adapter_core::QualityOutcome q = std::move(acc).finish();
  QcOutcome out;
  out.report = std::move(q.report);
  out.events.reserve(q.events.size());
  for (auto& e : q.events) out.events.emplace_back(std::move(e));
  return out;
}

}  // namespace

QcOutcome finalize_qc_report(QualityAccumulator&& state, const SessionSidecar* sidecar,
                             std::uint64_t crc_errors, std::uint64_t invalid) {
  state.sidecar_rule(sidecar);
  return outcome(std::move(state), crc_errors, invalid);
}

QcOutcome validate_decoded_events(std::string_view session_name,
                                  const std::vector<DecodedEvent>& events,
                                  const SessionSidecar* sidecar, std::uint64_t crc_errors,
                                  std::uint64_t invalid) {
  QualityAccumulator acc;
  acc.source = std::string(session_name);
  acc.sidecar_rule(sidecar);
  for (const DecodedEvent& e : events) walk_record(acc, e);
  return outcome(std::move(acc), crc_errors, invalid);
}

void walk_record(QualityAccumulator& acc, const DecodedEvent& e) {
  if (std::holds_alternative<Marker>(e)) {
    acc.marker();
    return;
  }
  const Sample* s = std::get_if<Sample>(&e);
  // Kinds other than markers and samples leave the accumulator untouched.
  if (!s) return;
  acc.tick(s->tick);
  if (s->seq) acc.sequence(s->tick, *s->seq);
}

QcOutcome finish_record_walk(QualityAccumulator&& acc, const SessionSidecar* sidecar,
                             std::uint64_t crc_errors, std::uint64_t invalid) {
  // The sidecar rule runs last here but first in validate_decoded_events. Rotating by the walked
  // count moves its events to the front, so both routes give one order: three walked events and
  // one sidecar event, w0 w1 w2 s0, become s0 w0 w1 w2.
  const auto walked = static_cast<std::ptrdiff_t>(acc.events.size());
  acc.sidecar_rule(sidecar);
  std::rotate(acc.events.begin(), acc.events.begin() + walked, acc.events.end());
  return outcome(std::move(acc), crc_errors, invalid);
}

QcOutcome run_qc_stage(json::Value start_detail, const std::function<QcOutcome()>& check) {
  const auto started = progress_stage_start();
  emit_progress("qc", "start", std::move(start_detail));
  QcOutcome out = check();
  emit_progress("qc", "finish",
                json::Value::object(
                    {{"qc_event_count", out.events.size()}, {"validation_pass", out.report.pass}}),
                started);
  return out;
}

}  // namespace tzor::api::decode
