#pragma once
// The decode quality report: reasons, counters and the quality events that say where.

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tzor/adapter_core/decoded_event.hpp"
#include "tzor/format_kvd/sidecar.hpp"
#include "tzor/json/value.hpp"

namespace tzor::api {

using adapter_core::DecodedEvent;
using adapter_core::QcEvent;
using adapter_core::ValidationReason;
using format_kvd::SessionSidecar;

struct ValidationCounters {
  std::uint64_t records_ok = 0;
  std::uint64_t records_bad = 0;
  std::uint64_t markers = 0;
  std::uint64_t gaps_detected = 0;
  std::uint64_t crc_errors = 0;
  json::Value to_value() const;
  friend bool operator==(const ValidationCounters&, const ValidationCounters&) = default;
};

struct ValidationReport {
  bool pass = false;
  std::vector<ValidationReason> reasons;  // ascending code order, no repeats
  ValidationCounters counters;
  json::Value to_value() const;
};

// The ordered reason set.
class ReasonSet {
 public:
  void add(ValidationReason r) { bits_.set(static_cast<std::size_t>(r)); }
  std::vector<ValidationReason> ordered() const;

 private:
  std::bitset<9> bits_;
};

struct QcState {
  std::optional<std::uint64_t> last_tick;
  std::string source;
  std::vector<QcEvent> events;
  ValidationCounters counters;
  ReasonSet reasons;
};

struct QcOutcome {
  ValidationReport report;
  std::vector<DecodedEvent> events;  // all of kind QcEvent
};

QcOutcome finalize_qc_report(QcState&& state, const SessionSidecar* sidecar,
                             std::uint64_t crc_errors, std::uint64_t invalid);
// Emits "qc" start (with the given detail) and finish around finalize_qc_report.
QcOutcome run_qc_stage(json::Value start_detail, QcState&& state, const SessionSidecar* sidecar,
                       std::uint64_t crc_errors, std::uint64_t invalid);
QcOutcome validate_decoded_events(std::string_view session_name,
                                  const std::vector<DecodedEvent>& events,
                                  const SessionSidecar* sidecar, std::uint64_t crc_errors,
                                  std::uint64_t invalid);

}  // namespace tzor::api
