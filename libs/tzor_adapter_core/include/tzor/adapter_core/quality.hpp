#pragma once
// The decode quality rules, shared by the record road and the channel road: reasons, counters,
// the events that say where, and one accumulator fed record by record.

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/format_kvd/sidecar.hpp"
#include "tzor/json/value.hpp"

namespace tzor::adapter_core {

// Quality reasons, listed in ascending code order in a report.
enum class ValidationReason : std::uint8_t {
  not_final = 0,
  crc_errors = 1,
  tick_regression = 2,
  size_mismatch = 3,
  gaps_detected = 4,
  parse_failure = 5,
  unsupported_format = 6,
  missing_bootstrap = 7,
  missing_sidecar = 8,
};

std::string_view validation_reason_word(ValidationReason r);

struct QcEvent {
  std::optional<std::uint64_t> tick;
  std::string source;
  std::string message;
  ValidationReason reason = ValidationReason::not_final;
  friend bool operator==(const QcEvent&, const QcEvent&) = default;
};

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

struct QualityOutcome {
  ValidationReport report;
  std::vector<QcEvent> events;
};

// Fed in stream order; each road calls the finishing rules where its stages put them (the
// record road applies the sidecar rule before its walk, the channel road after its decode), so
// the event order of each stays as it is.
struct QualityAccumulator {
  std::optional<std::uint64_t> last_tick;
  std::optional<std::uint32_t> last_seq;
  std::string source;
  std::vector<QcEvent> events;
  ValidationCounters counters;
  ReasonSet reasons;

  // A sample's tick: inline, it runs once per sample.
  void tick(std::uint64_t t) {
    ++counters.records_ok;
    if (last_tick && t < *last_tick) [[unlikely]]
      tick_regression(t);
    last_tick = t;
  }
  // A sample's sequence number (wrist samples carry one); `t` is its tick.
  void sequence(std::uint64_t t, std::uint32_t seq);
  void marker() { ++counters.markers; }

  // Finishing rules.
  void sidecar_rule(const format_kvd::SessionSidecar* sidecar);
  void checksum_errors(std::uint64_t crc_errors);
  void invalid_records(std::uint64_t invalid);
  QualityOutcome finish() &&;

 private:
  void tick_regression(std::uint64_t t);
};

}  // namespace tzor::adapter_core
