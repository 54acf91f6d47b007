#pragma once
// The Results, label, placeholder, beat and signal-part documents of a managed bundle and their
// writers. Each writer writes one compact document whole and appends its bare name to `written`
// on success; a failed write is "writing {path}" and appends nothing.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/api/bundle/cache_state_builder.hpp"
#include "tzor/api/bundle/session_clock.hpp"
#include "tzor/api/decode/quillmark.hpp"
#include "tzor/api/ecg/lead_workers.hpp"
#include "tzor/api/worker_error.hpp"
#include "tzor/json/typed.hpp"
#include "tzor/json/value.hpp"

namespace tzor::api::managed {

inline constexpr std::string_view kBeatDetectorVersion = "managed_ecg_multilead_v1";

struct ManagedResultsRow {
  std::string row_id;
  std::optional<std::string> label_id, row_kind;
  std::optional<std::int64_t> start_utc_us, end_utc_us;
  std::string phase = "display_ready";
  std::string source;
  std::map<std::string, std::string> values;  // column title to cell text
  static const json::Doc<ManagedResultsRow>& json_doc();
  friend bool operator==(const ManagedResultsRow&, const ManagedResultsRow&) = default;
};

struct ManagedResultsRows {
  std::string schema = "managed_results_rows.v1";
  std::string source = "native_primary";
  std::string phase = "display_ready";
  std::vector<ManagedResultsRow> rows;
  static const json::Doc<ManagedResultsRows>& json_doc();
  friend bool operator==(const ManagedResultsRows&, const ManagedResultsRows&) = default;
};

struct ManagedBeatDetectionDiagnostics {
  std::string beat_detector_version;
  std::optional<std::string> selected_ecg_lead;
  std::optional<double> selected_ecg_score;
  bool beats_results_plausible = false;
  std::vector<std::string> available_ecg_leads;
  std::vector<ecg::ManagedBeatLeadDiagnostics> lead_diagnostics;
  static const json::Doc<ManagedBeatDetectionDiagnostics>& json_doc();
};

// The six beat members of the judgement, copied.
ManagedBeatDetectionDiagnostics beat_detection_diagnostics(
    const bundle::ManagedResultsValidation& v);

struct ManagedSignalPartArtifact {
  std::vector<double> values;
  std::uint64_t nAv = 0;
  double sampleTimeInUS = 0;
  std::int32_t labelNo = 0;
  bool calculating = false;
  bool filtered = false;
  double avIBI = 0;
  std::vector<double> Blocations, Bvalues, Clocations, Cvalues, Xlocations, Xvalues;
  std::optional<decode::ManagedPelxonLabel> lab;
  // An object tree (keys sorted); "lab" only when the part has a label.
  json::Value to_value() const;
};

// The content of one parts file: each part's tree, or, for an empty list, the one placeholder
// {"avIBI":0.0,"chan","filtered":true,"labelNo":0,"nAv" (fallback, 1 for 0),
// "sampleTimeInUS":1000.0,"values":[0.0,0.0]}.
std::vector<json::Value> signal_parts_json(std::span<const ManagedSignalPartArtifact> parts,
                                           std::string_view channel, std::uint64_t fallback_count);

std::expected<void, WorkerError> write_json_artifact(const std::filesystem::path& folder,
                                                     std::string_view name,
                                                     std::span<const json::Value> list,
                                                     std::vector<std::string>& written);
std::expected<void, WorkerError> write_placeholder_labelconfig_json(
    const std::filesystem::path& folder, const json::Object& map,
    std::vector<std::string>& written);
// {set: [{"code","name"}...]}: sets by name, entries as the configuration holds them.
std::expected<void, WorkerError> write_labelconfig_json(const std::filesystem::path& folder,
                                                        const bundle::LabelConfig& config,
                                                        std::vector<std::string>& written);
std::expected<void, WorkerError> write_labels_json(
    const std::filesystem::path& folder, std::span<const decode::ManagedPelxonLabel> labels,
    std::vector<std::string>& written);
std::expected<void, WorkerError> write_results_validation_json(
    const std::filesystem::path& folder, const bundle::ManagedResultsValidation& v,
    std::vector<std::string>& written);
std::expected<void, WorkerError> write_managed_results_rows_json(
    const std::filesystem::path& folder, const ManagedResultsRows& rows,
    std::vector<std::string>& written);
std::expected<void, WorkerError> write_beat_detection_diagnostics_json(
    const std::filesystem::path& folder, const ManagedBeatDetectionDiagnostics& d,
    std::vector<std::string>& written);

}  // namespace tzor::api::managed
