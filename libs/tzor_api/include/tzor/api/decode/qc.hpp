#pragma once
// The quality stage of both decode roads: the accumulator's outcome as decoded records, between
// the stage's progress lines.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "tzor/adapter_core/decoded_event.hpp"
#include "tzor/adapter_core/quality.hpp"
#include "tzor/format_kvd/sidecar.hpp"
#include "tzor/json/value.hpp"

namespace tzor::api::decode {

using adapter_core::DecodedEvent;
using adapter_core::QcEvent;
using adapter_core::QualityAccumulator;
using adapter_core::ReasonSet;
using adapter_core::ValidationCounters;
using adapter_core::ValidationReason;
using adapter_core::ValidationReport;
using format_kvd::SessionSidecar;

struct QcOutcome {
  ValidationReport report;
  std::vector<DecodedEvent> events;  // all of kind QcEvent
};

// The channel road's finish: the sidecar rule, then checksum errors and invalid records.
QcOutcome finalize_qc_report(QualityAccumulator&& state, const SessionSidecar* sidecar,
                             std::uint64_t crc_errors, std::uint64_t invalid);
// The record road: the sidecar rule first, then every sample and marker in order.
QcOutcome validate_decoded_events(std::string_view session_name,
                                  const std::vector<DecodedEvent>& events,
                                  const SessionSidecar* sidecar, std::uint64_t crc_errors,
                                  std::uint64_t invalid);
// One record of the record road's walk: a marker is counted, a sample's tick and sequence
// number are checked; other records are passed over.
void walk_record(QualityAccumulator& acc, const DecodedEvent& e);
// The record road's outcome from a walk fed as the records were decoded (walk_record on each, in
// order, `acc.source` set as validate_decoded_events sets it): the same report and events, the
// sidecar rule's first.
QcOutcome finish_record_walk(QualityAccumulator&& acc, const SessionSidecar* sidecar,
                             std::uint64_t crc_errors, std::uint64_t invalid);
// Emits "qc" start (with the given detail) and finish around `check`.
QcOutcome run_qc_stage(json::Value start_detail, const std::function<QcOutcome()>& check);

}  // namespace tzor::api::decode
