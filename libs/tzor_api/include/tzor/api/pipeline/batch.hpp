#pragma once
// hybrid-batch-run: many sessions through the preprocess run on worker threads, each success
// judged by the hand-off check.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tzor/api/pipeline/state.hpp"
#include "tzor/api/worker_error.hpp"
#include "tzor/format_kvd/hybrid_inputs.hpp"
#include "tzor/format_kvd/preprocess_result.hpp"

namespace tzor::api::pipeline {

// Explicit visible paths, or else the folder scan; sorted by bytes, exact duplicates dropped.
std::expected<std::vector<std::string>, WorkerError> collect_batch_sessions(
    const format_kvd::HybridBatchRunInput& input);
std::expected<void, WorkerError> scan_session_directory(const std::filesystem::path& folder,
                                                        bool recursive,
                                                        std::vector<std::string>& list);
// The path with extension "json" when anything exists there.
std::optional<std::string> sidecar_path_for_session(const std::string& session_path);

// T = min(max(R, 1), max(N, 1)); R is the processor count when no concurrency was asked for.
std::uint32_t batch_thread_count(std::optional<std::uint32_t> concurrency, std::size_t sessions);

format_kvd::HybridBatchRunEntry validate_batch_handoff(const std::string& session_path,
                                                       format_kvd::HybridPreprocessResult result,
                                                       std::uint64_t elapsed_ms);
format_kvd::HybridBatchRunEntry batch_failure_entry(const std::string& session_path,
                                                    std::string error,
                                                    format_kvd::HybridProcessingMode mode,
                                                    std::uint64_t elapsed_ms);

std::expected<format_kvd::HybridBatchRunResult, WorkerError> run_hybrid_batch(
    const PipelineState& state, format_kvd::HybridBatchRunInput input);

}  // namespace tzor::api::pipeline
