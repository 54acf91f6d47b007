#pragma once
// Ensemble-averaged ECG and dZ/dt beats, their landmarks (Q onset, T peak and end; B, C, X) and
// the Results values derived from them, and the signal parts made of the ensembles.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tzor/api/managed/analysis_steps.hpp"

namespace tzor::api::managed {

// Every window starts this long before its R peak.
inline constexpr double kEnsembleLeadUs = 256'000.0;

// The mean of the windows from 256 ms before each usable beat's R peak to one average interval
// after it; none without ticks parallel to the series, a positive average interval, a beat, 8
// samples or a window of 8. Negated when asked (dZ/dt).
std::optional<ManagedSignalPartArtifact> ensemble_average(
    std::span<const double> series, std::optional<std::span<const std::int32_t>> ticks,
    std::span<const ManagedEcgBeat> beats, std::optional<double> average_ibi_ms, bool ticks_a,
    bool negate);

// The time (µs from the R peak) of the deepest (highest) 5-point local extreme in the window;
// the earliest of equal extremes.
std::optional<double> find_window_extremum(std::span<const double> values, double dt_us,
                                           double start_us, double end_us, bool find_minimum);

// Linear between the samples around the time; 0 outside the values.
double ensemble_value_at(std::span<const double> values, double dt_us, double t_us);

// ecg_slope turns the ECG ensemble's counts into the lead's physical unit for the T-wave
// amplitude; z0 is the mean physical DZ.
BeatLandmarks compute_beat_landmarks(const std::optional<ManagedSignalPartArtifact>& ecg,
                                     const std::optional<ManagedSignalPartArtifact>& dzdt,
                                     std::optional<double> average_hr_bpm, std::optional<double> z0,
                                     double ecg_slope = 1.0);

// One copy of the ensemble per label (lab and labelNo set), one without labels, none without
// the ensemble.
std::vector<ManagedSignalPartArtifact> build_signal_parts(
    const std::optional<ManagedSignalPartArtifact>& ensemble,
    std::span<const decode::ManagedPelxonLabel> labels);

// The mean physical value of the `DZ` channel; none when it is missing or empty.
std::optional<double> dz_mean(const ChannelMap& channels);

// The dZ/dt ensemble of the `DZDT` channel over the primary beats, and the ECG ensemble of the
// selected lead's filtered signal over its beats.
std::optional<ManagedSignalPartArtifact> dzdt_ensemble(const ChannelMap& channels,
                                                       const decode::TickArrayMap& ticks,
                                                       std::span<const ManagedEcgBeat> beats,
                                                       std::optional<double> average_ibi_ms);
std::optional<ManagedSignalPartArtifact> ecg_ensemble(
    const ChannelMap& channels, const LeadMap& leads, const decode::TickArrayMap& ticks,
    const std::optional<ManagedBeatLeadDiagnostics>& selected,
    std::span<const ManagedEcgBeat> beats, std::optional<double> average_ibi_ms);

}  // namespace tzor::api::managed
