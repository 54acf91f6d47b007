#pragma once
// The quality record of one lead's beats: counts, intervals, density, coverage, score and the
// worded reasons its beats cannot serve the Results.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/api/ecg/beat_detection.hpp"

namespace tzor::api::ecg {

struct ManagedBeatLeadDiagnostics {
  std::string lead_name;
  std::uint64_t beat_count = 0;
  std::uint64_t suspicious_count = 0;
  std::optional<double> suspicious_ratio;
  std::uint64_t long_gap_count = 0;
  std::uint64_t short_gap_count = 0;
  std::optional<double> median_rr_ms;
  std::optional<double> average_ibi_ms;
  std::optional<double> average_hr_bpm;
  std::optional<double> beat_density_bpm;
  std::optional<double> coverage_ratio;
  std::optional<double> median_peak_height;
  std::optional<double> peak_height_cv;
  bool renderable = false;
  bool results_plausible = false;
  std::optional<double> score;
  std::vector<std::string> rejection_reasons;
  // Declared order; absent and non-finite values as null; read back by the same keys.
  static const json::Doc<ManagedBeatLeadDiagnostics>& json_doc();
  void append_json(std::string& out) const;
  friend bool operator==(const ManagedBeatLeadDiagnostics&,
                         const ManagedBeatLeadDiagnostics&) = default;
};

// duration_s: the session duration the bundle writer passes to the lead workers.
ManagedBeatLeadDiagnostics ecg_lead_diagnostics(std::string_view lead_name,
                                                std::span<const ManagedEcgBeat> beats,
                                                double duration_s);

// A number with a fixed count of decimals, correctly rounded from its binary value (ties to
// even on the exact value: 0.125 gives "0.12").
std::string fixed_decimals(double value, int decimals);

}  // namespace tzor::api::ecg
