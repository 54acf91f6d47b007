#pragma once
// The managed open-bundle writer: the bundle of a decoded core session with the ECG leads, the
// support workers and the managed analyses, validated and published; and its stage.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tzor/api/decode/channels.hpp"
#include "tzor/api/file_ops.hpp"
#include "tzor/api/managed/analysis_steps.hpp"
#include "tzor/api/pipeline/open_bundle_stage.hpp"

namespace tzor::api::managed {

struct ManagedBundleInputs {
  std::filesystem::path session_folder;
  const decode::DecodedSession& session;
  std::string_view session_path;
  std::string_view session_id;
  format_kvd::HybridProcessingMode processing_mode{};
  std::string_view pipeline_version;
  std::string_view cache_identity;
  std::string_view ready_label;  // outer stage + "_ready"
  // Told as the bundle's files become final, when set.
  pipeline::BundleFilesFeed* archive = nullptr;
};

// Signed 32-bit difference, saturated.
std::int32_t saturating_sub(std::int32_t a, std::int32_t b);

// d[0] = z1 - z0 (0 for one sample), inner z[i+1] - z[i-1], last z[n-1] - z[n-2]; saturated.
std::vector<std::int32_t> impedance_derivative(std::span<const std::int32_t> z);

// The channel list in its fixed order with the four derived channels, the TicksA channels laid
// on the dense grid; the grid's 48-hour bound is the only error. `grid_out` receives the grid.
std::expected<std::vector<decode::BundleChannel>, WorkerError> materialize_direct_channels(
    const decode::DecodedSession& session, std::vector<std::int32_t>* grid_out = nullptr);

struct SupportOutcomes {
  support::IcgRespSupportOutcome icg_resp;
  support::MotionSupportOutput motion;
};

// Both support workers, started on two threads before the authoritative beats exist, so that
// the motion worker and the impedance worker's beat-free stages run beside the lead workers; the
// impedance worker waits for the beats in its inputs. A thread that cannot be started, or that
// `refuse_thread` declines (0 impedance, 1 motion, for tests), leaves its worker to run on the
// joining thread at `join`. Left without beats, the workers are told none come and are waited
// for; their outcomes are dropped.
class SupportWorkers {
 public:
  SupportWorkers(const support::SupportInputs& in, const managed::ManagedAnalysisSteps& steps,
                 const std::function<bool(int)>& refuse_thread = {});
  SupportWorkers(const SupportWorkers&) = delete;
  SupportWorkers& operator=(const SupportWorkers&) = delete;
  ~SupportWorkers();
  // The beats the impedance worker waits for (borrowed until `join`); only the first call counts.
  void hand_beats(std::span<const managed::ManagedEcgBeat> beats);
  // Waits for both, after `hand_beats`; the impedance worker's error is looked at first.
  std::expected<SupportOutcomes, WorkerError> join();

 private:
  template <class T>
  class Worker;
  std::promise<std::optional<std::span<const managed::ManagedEcgBeat>>> beats_;
  support::SupportInputs in_;
  std::unique_ptr<Worker<support::IcgRespSupportOutcome>> icg_;
  std::unique_ptr<Worker<support::MotionSupportOutput>> motion_;
  bool handed_ = false;
};

// Both support workers with the beats of `in`, as SupportWorkers runs them.
std::expected<SupportOutcomes, WorkerError> run_support_workers(
    const support::SupportInputs& in, const managed::ManagedAnalysisSteps& steps,
    const std::function<bool(int)>& refuse_thread = {});

pipeline::OpenBundleStageResult write_managed_open_bundle(
    const ManagedBundleInputs& in, const managed::ManagedAnalysisSteps& steps,
    FileOps& ops = system_file_ops());

// The wrapper the driver calls on the managed road: the outer stage and "pelxon_open_bundle"
// around write_managed_open_bundle.
pipeline::OpenBundleStageResult run_managed_open_bundle_stage(
    std::string_view outer_stage, const json::Value& start_detail,
    const pipeline::OpenBundleStageContext& ctx, const decode::DecodedSession& session,
    const managed::ManagedAnalysisSteps& steps);

// The managed stage with these analysis steps bound.
pipeline::ManagedOpenBundleStage managed_open_bundle_stage(managed::ManagedAnalysisSteps steps);

}  // namespace tzor::api::managed
