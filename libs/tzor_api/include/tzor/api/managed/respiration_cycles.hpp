#pragma once
// Breathing cycles on the decimated respiration candidate: a centred half-second window, a
// smoothed mean and deviation, and a two-phase walk whose five transitions open, publish, move
// and close cycles. After the walk, inconsistent cycles go, irregular rates are flagged and each
// cycle gets the shortest beat interval of its inspiration and the longest of its expiration.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tzor/api/managed/analysis_steps.hpp"

namespace tzor::api::managed {

inline constexpr std::size_t kStoredTransitionLimit = 5000;

// The least swing (maximum minus minimum of the decimated candidate, in the source channel's
// counts) in which the detector looks for breaths. The candidate is whole counts of the source,
// truncated from the band-pass output, so a flat signal still steps between neighbouring counts:
// quantisation alone leaves a spread of up to two counts (the filter's own "very low dynamic
// range" level). Twice that is no breath; shallow breathing at rest swings thousands of counts
// (0.05 Ohm is about 11,000 counts of DZ).
inline constexpr std::int64_t kRespirationSwingFloor = 4;

// Counts one transition in the summary and stores it while fewer than 5000 are stored.
void record_respiration_transition(ManagedRespirationDetection& d,
                                   support::ManagedRespirationTransitionEntry entry);

// The indices of the beats with lo <= RPeakTime < hi, in order.
std::vector<std::size_t> beat_indices_in_window(std::span<const ManagedEcgBeat> beats, double lo,
                                                double hi);

enum class IntervalSearch { shortest, longest };

// [time of the later beat, interval] of the qualifying interval in [lo, hi), or none: an
// interval qualifies when it is shorter (longer) than the one before it, and one ending at a
// first beat of a series never does.
std::optional<std::vector<double>> qualifying_interval(std::span<const ManagedEcgBeat> beats,
                                                       double lo, double hi, IntervalSearch kind);

// The post-walk passes over the cycles the walk found.
void post_process_respiration_cycles(std::vector<support::ManagedRespirationCycle>& cycles,
                                     std::span<const ManagedEcgBeat> beats);

ManagedRespirationDetection detect_respiration_cycles(
    const std::optional<support::ManagedRespirationCandidate>& candidate,
    std::span<const ManagedEcgBeat> beats);

}  // namespace tzor::api::managed
