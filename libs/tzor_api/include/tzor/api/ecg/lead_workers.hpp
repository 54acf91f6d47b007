#pragma once
// The ECG leads of a session prepared on threads of their own, and the choice of the one lead
// whose beats the bundle's analyses use.

#include <compare>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/api/decode/channels.hpp"
#include "tzor/api/decode/tick_grid.hpp"
#include "tzor/api/ecg/beat_detection.hpp"
#include "tzor/api/ecg/lead_diagnostics.hpp"

namespace tzor::api::ecg {

struct ManagedEcgLeadRecord {
  std::string lead_name;
  std::vector<double> filtered;  // device counts, one per sample
  std::vector<ManagedEcgBeat> beats;
  ManagedBeatLeadDiagnostics diagnostics;
};

// Keyed by lead name in byte order; a lead that was not prepared has no entry.
using LeadMap = std::map<std::string, ManagedEcgLeadRecord, std::less<>>;
using ChannelMap = std::map<std::string, decode::BundleChannel, std::less<>>;

struct EcgLeadCandidate {
  ManagedBeatLeadDiagnostics diagnostics;
  std::string lead_name;
  std::vector<ManagedEcgBeat> beats;
};

// dt is the median interval of the tick array (4 ms without a positive step).
ManagedEcgLeadRecord ecg_lead_worker(std::span<const std::int32_t> ticks,
                                     const decode::BundleChannel& channel,
                                     std::string_view lead_name, double duration_s);

using LeadWorker = std::function<ManagedEcgLeadRecord(
    std::span<const std::int32_t>, const decode::BundleChannel&, std::string_view, double)>;

// One thread per lead among ECG, V2ecg, V3ecg whose channel and tick array exist with at least
// 3 samples and as many samples as ticks; records in start order. A worker that throws loses
// only its lead; a thread that cannot be started runs its worker inline. `worker` replaces
// ecg_lead_worker in tests.
std::vector<ManagedEcgLeadRecord> run_lead_workers(const ChannelMap& channels,
                                                   const decode::TickArrayMap& ticks,
                                                   double duration_s,
                                                   const LeadWorker& worker = {});

LeadMap prepare_and_detect_leads(const ChannelMap& channels, const decode::TickArrayMap& ticks,
                                 double duration_s, const LeadWorker& worker = {});

// ECG 3, V2ecg 2, V3ecg 1, any other 0.
int lead_name_priority(std::string_view name);

// One candidate per lead in map order, then ordered stably ECG, V2ecg, V3ecg, others.
std::vector<EcgLeadCandidate> collect_sorted_lead_candidates(const LeadMap& leads);

// less: x is the better candidate; equal: the six criteria do not tell them apart.
std::weak_ordering compare_lead_candidates(const EcgLeadCandidate& x, const EcgLeadCandidate& y);

// An index into candidates, or none without a renderable candidate.
std::optional<std::size_t> select_authoritative_ecg_lead(
    const std::vector<EcgLeadCandidate>& candidates);

}  // namespace tzor::api::ecg
