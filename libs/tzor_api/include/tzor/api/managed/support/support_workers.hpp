#pragma once
// What the two support workers read and give: the records that cross their members of
// ManagedAnalysisSteps. The workers themselves live in this folder and include nothing of
// managed/; the steps table above includes this header.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tzor/api/decode/decode_session.hpp"
#include "tzor/api/decode/tick_grid.hpp"
#include "tzor/api/ecg/lead_workers.hpp"
#include "tzor/api/managed/support/respiration_documents.hpp"
#include "tzor/api/timing_report.hpp"

namespace tzor::api::managed::support {

using ecg::ChannelMap;
using ecg::ManagedEcgBeat;

// The filtered, decimated impedance signal the respiration analyses run on.
struct ManagedRespirationCandidate {
  RespirationCutoffTrace trace;
  std::string channel_name;  // "DZ" or "Z0"
  std::vector<std::int32_t> raw_values, values, decimated_values, decimated_ticks;
  std::vector<std::int32_t> candidate_first_values, decimated_raw_first_values;
  std::vector<std::string> warnings;
  double slope = 1.0, constant = 0.0;
  double sample_interval_us = 0.0;
  std::uint64_t decimation_factor = 0;
  std::int32_t candidate_min = 0, candidate_max = 0, candidate_p25 = 0, candidate_p75 = 0,
               candidate_median = 0;
  bool fallback_filter = false;
};

struct MotionSupportSummary {
  std::optional<double> mean_motility, mean_step_impact, mean_mets;
  std::vector<std::string> derived_channel_names;
  std::uint64_t step_count = 0;
  bool av_written = false, motility_intensity_written = false, altitude_written = false,
       accel_vector_mag_written = false, stepset_written = false;
};

// The authoritative beats as the impedance worker receives them: at once, or later from the
// bundle writer, which starts the support workers before the lead workers have found the beats.
class AwaitedBeats {
 public:
  using Later = std::shared_future<std::optional<std::span<const ManagedEcgBeat>>>;
  AwaitedBeats() = default;
  AwaitedBeats(std::span<const ManagedEcgBeat> ready) : ready_(ready) {}
  AwaitedBeats(const std::vector<ManagedEcgBeat>& ready) : ready_(ready) {}
  explicit AwaitedBeats(Later later) : later_(std::move(later)) {}
  // Waits for them; none when the run ended before they were chosen.
  std::optional<std::span<const ManagedEcgBeat>> wait() const {
    if (!later_.valid()) return ready_;
    return later_.get();
  }

 private:
  std::span<const ManagedEcgBeat> ready_;
  Later later_;
};

// What both support workers read; borrowed for the run of the workers.
struct SupportInputs {
  const decode::TickArrayMap& ticks;
  const ChannelMap& channels;
  AwaitedBeats beats;
  const std::filesystem::path& staging;
  const decode::DecodedSession& session;
  // Told the names of files a worker has written in full before it ends, when set; called on
  // the worker's thread.
  std::function<void(const std::vector<std::string>&)> files_final = {};
};

struct IcgRespSupportOutcome {
  std::optional<ManagedRespirationCandidate> candidate;  // none: no respiration signal
  std::vector<std::string> written;
  std::vector<RawParityTimingEntry> timings;
};

struct MotionSupportOutput {
  MotionSupportSummary summary;
  std::vector<std::string> written;
  std::vector<RawParityTimingEntry> timings;
};

}  // namespace tzor::api::managed::support
