#pragma once
// R-peak detection on one filtered ECG lead: local maxima with a rising slope before and a
// falling slope after, scored against the medians of the last ten accepted beats.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tzor/json/typed.hpp"

namespace tzor::api::ecg {

struct ManagedEcgBeat {
  double RPeakTime = 0;  // µs: the peak's tick × 1000
  double RPeakHeight = 0;
  double baseHeight = 0;
  double RPeakHeightF = 0;
  double baseHeightF = 0;
  std::optional<bool> isFirstInSeries;
  std::optional<double> IBISuspicion;
  // Declared order; absent and non-finite values as null. Read back by these keys: the five
  // numbers required, the two optional ones absent when missing, a repeated key an error.
  static const json::Doc<ManagedEcgBeat>& json_doc();
  void append_json(std::string& out) const;
  friend bool operator==(const ManagedEcgBeat&, const ManagedEcgBeat&) = default;
};

std::string beats_to_json(std::span<const ManagedEcgBeat> beats);

// ticks: one per filtered value, in ms; dt in ms. Never fails: nothing found gives no beats.
std::vector<ManagedEcgBeat> detect_ecg_beats(std::span<const std::int32_t> raw,
                                             std::span<const double> filtered,
                                             std::span<const std::int32_t> ticks, double dt_ms);

}  // namespace tzor::api::ecg
