#pragma once
// The published, read-only copy of the runtime state at one moment.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tzor/json/value.hpp"
#include "tzor/json/write.hpp"
#include "tzor/ops_runtime/state.hpp"

namespace tzor::ops_runtime {

inline constexpr std::size_t kSnapshotTimelineEntries = 100;

struct TimelineSummary {
  std::uint64_t total = 0;          // every entry of the state's timeline
  std::uint64_t warnings = 0;       // "warn" entries among the kept ones only
  std::uint64_t state_changes = 0;  // "state" entries among the kept ones only
  friend bool operator==(const TimelineSummary&, const TimelineSummary&) = default;
};

struct PresenceSummary {
  std::uint64_t live_devices = 0;
  std::uint64_t remembered_devices = 0;
  std::uint64_t live_gateways = 0;
  std::uint64_t remembered_gateways = 0;
  friend bool operator==(const PresenceSummary&, const PresenceSummary&) = default;
};

struct SnapshotConfig {
  std::uint8_t min_quality = 0;
  bool debug_ignore_quality_gate = false;
  std::uint64_t active_age_ms = 0;
  std::uint64_t idle_age_ms = 0;
  std::uint64_t stale_age_ms = 0;
  std::uint64_t seq_restart_gap_ms = 0;
  std::optional<std::string> logo_path;
  std::optional<std::string> core_icon_path;
  bool questionnaire_status_enabled = false;
  friend bool operator==(const SnapshotConfig&, const SnapshotConfig&) = default;
};

struct RuntimeSnapshot {
  SessionState session;
  ScoreState score;
  std::vector<DeviceState> devices;     // active transport only, alias/stale/status judged at t
  std::vector<GatewayState> gateways;   // active transport only
  std::vector<TimelineEntry> timeline;  // newest first, at most kSnapshotTimelineEntries
  TimelineSummary timeline_summary;
  PresenceSummary presence_summary;
  SnapshotConfig config;
  std::string api_bind;
  std::string api_display_bind;
  std::string external_api_bind;
  std::string external_api_display_bind;
  std::optional<std::string> api_hostname;
  std::string udp_bind;
  std::string live_ecg_bind;
  bool live_ecg_enabled = false;
  bool debug_ignore_quality_gate = false;
  std::string version;  // the store path
  friend bool operator==(const RuntimeSnapshot&, const RuntimeSnapshot&) = default;
};

// (read) The snapshot as of t; changes nothing in the state.
RuntimeSnapshot snapshot_at(const RuntimeState& state, std::int64_t t);

void write_json(json::Writer& w, const TimelineSummary& v);
void write_json(json::Writer& w, const PresenceSummary& v);
void write_json(json::Writer& w, const SnapshotConfig& v);
void write_json(json::Writer& w, const RuntimeSnapshot& v);
json::Value to_value(const TimelineSummary& v);
json::Value to_value(const PresenceSummary& v);
json::Value to_value(const SnapshotConfig& v);
json::Value to_value(const RuntimeSnapshot& v);
std::string to_json(const RuntimeSnapshot& v);

}  // namespace tzor::ops_runtime
