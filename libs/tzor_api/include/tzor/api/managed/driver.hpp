#pragma once
// The managed analyses driver: from the decoded session, its channels, leads, beats and support
// results to one result that owns everything the artifact writer puts into the bundle.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tzor/api/bundle/session_clock.hpp"
#include "tzor/api/managed/analysis_steps.hpp"
#include "tzor/api/managed/parity_report.hpp"

namespace tzor::api::managed {

struct ManagedAnalysisInputs {
  const decode::DecodedSession& session;
  const ChannelMap& channels;
  const LeadMap& leads;
  std::span<const EcgLeadCandidate> candidates;  // ECG, V2ecg, V3ecg first
  std::span<const ManagedEcgBeat> primary_beats;
  const std::optional<support::ManagedRespirationCandidate>& respiration_candidate;
  const support::MotionSupportSummary& motion;
  std::string_view recording_path;
  std::string_view session_id;
  bool previous_parity_approval = false;
  // The bundle writer's tick arrays of the same session, so the driver does not lay the grid a
  // second time; none: the driver builds them from the channel map.
  const decode::TickArrayMap* tick_map = nullptr;
};

struct ManagedAnalysesResult {
  SessionFrame frame;
  support::ManagedRespirationMetrics respiration_metrics;
  support::ManagedRespirationDebug respiration_debug;
  support::ManagedRespirationDetectorTrace detector_trace;
  ManagedRespirationParityReport parity_report;
  ManagedResultsValidation summary;
  std::vector<std::string> session_row;
  std::vector<std::vector<std::string>> results_table;
  std::vector<decode::ManagedPelxonLabel> labels;
  std::vector<json::Value> icg_parts, ecg_parts;
  std::vector<ManagedEcgBeat> primary_beats;
  std::vector<EcgLeadCandidate> candidates;
  std::vector<support::ManagedRespirationCycle> cycles;
  support::ManagedRespirationMetricTrace metric_trace;
  ManagedResultsRows rows_document;
  bundle::LabelConfig label_config;
  std::vector<RawParityTimingEntry> stage_timings;  // the driver's three stages
};

// Never fails and writes nothing; three stage timings in every result.
ManagedAnalysesResult run_managed_analyses(const ManagedAnalysisInputs& in,
                                           std::span<const std::string_view> titles,
                                           const ManagedAnalysisSteps& steps);

// Ticks from the five raw tick arrays, start and end through the anchors with the file-name
// fall-backs, local date and time texts, duration and subject id.
SessionFrame managed_session_frame(const decode::DecodedSession& session,
                                   std::string_view recording_path, std::string_view session_id);

// ("Unknown", "Unknown") outside 2000-01-01 … 2100-01-01 UTC; else local "%Y-%m-%d", "%H:%M:%S".
std::pair<std::string, std::string> format_local_date_time(std::int64_t unix_us);

// Positive RPeakTime differences of consecutive beats, in milliseconds.
std::vector<double> positive_beat_intervals_ms(std::span<const ManagedEcgBeat> beats);

// The first of "SUBJECT_ID", "subject_id", "nickname" holding a string; else the session id.
std::string subject_id_from_header(const json::Object* header, std::string_view session_id);

// Any of MXR, MYR, MZR, XMT, YMT, ZMT among the channels.
bool motion_channels_present(const ChannelMap& channels);

}  // namespace tzor::api::managed
