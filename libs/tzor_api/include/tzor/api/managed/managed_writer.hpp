#pragma once
// The managed open-bundle writer: the bundle of a decoded core session with the ECG leads, the
// support workers and the managed analyses, validated and published; and its stage.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "tzor/api/decode/channels.hpp"
#include "tzor/api/file_ops.hpp"
#include "tzor/api/managed/analysis_steps.hpp"
#include "tzor/api/pipeline/open_bundle_stage.hpp"

namespace tzor::api::export_bundle {

struct ManagedBundleInputs {
  std::filesystem::path session_folder;
  const DecodedSession& session;
  std::string_view session_path;
  std::string_view session_id;
  format_kvd::HybridProcessingMode processing_mode{};
  std::string_view pipeline_version;
  std::string_view cache_identity;
  std::string_view ready_label;  // outer stage + "_ready"
};

// Signed 32-bit difference, saturated.
std::int32_t saturating_sub(std::int32_t a, std::int32_t b);

// d[0] = z1 - z0 (0 for one sample), inner z[i+1] - z[i-1], last z[n-1] - z[n-2]; saturated.
std::vector<std::int32_t> impedance_derivative(std::span<const std::int32_t> z);

// The channel list in its fixed order with the four derived channels, the TicksA channels laid
// on the dense grid; the grid's 48-hour bound is the only error. `grid_out` receives the grid.
std::expected<std::vector<BundleChannel>, WorkerError> materialize_direct_channels(
    const DecodedSession& session, std::vector<std::int32_t>* grid_out = nullptr);

struct SupportOutcomes {
  analyses::managed::IcgRespSupportOutcome icg_resp;
  analyses::managed::MotionSupportOutput motion;
};

// Both support workers on two threads (the impedance worker's error is looked at first); a
// thread that cannot be started, or that `refuse_thread` declines (0 impedance, 1 motion, for
// tests), runs its worker on the calling thread.
std::expected<SupportOutcomes, WorkerError> run_support_workers(
    const analyses::managed::SupportInputs& in,
    const analyses::managed::ManagedAnalysisSteps& steps,
    const std::function<bool(int)>& refuse_thread = {});

OpenBundleStageResult write_managed_open_bundle(
    const ManagedBundleInputs& in, const analyses::managed::ManagedAnalysisSteps& steps,
    FileOps& ops = system_file_ops());

// The wrapper the driver calls on the managed road: the outer stage and "pelxon_open_bundle"
// around write_managed_open_bundle.
OpenBundleStageResult run_managed_open_bundle_stage(
    std::string_view outer_stage, const json::Value& start_detail,
    const OpenBundleStageContext& ctx, const DecodedSession& session,
    const analyses::managed::ManagedAnalysisSteps& steps);

// The managed stage with these analysis steps bound.
ManagedOpenBundleStage managed_open_bundle_stage(analyses::managed::ManagedAnalysisSteps steps);

}  // namespace tzor::api::export_bundle
