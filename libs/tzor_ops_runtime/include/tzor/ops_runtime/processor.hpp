#pragma once
// The one consumer of the ingest channel: applies each message to the runtime state under its
// write lock, writes the rows of the messages already waiting together in one transaction on its
// own connection, then publishes each message's change reason on the status broadcast and its
// back-end events, in message order, from a thread of its own.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "tzor/base/event_sink.hpp"
#include "tzor/ops_runtime/api_server.hpp"
#include "tzor/ops_runtime/ingest.hpp"
#include "tzor/ops_runtime/state.hpp"
#include "tzor/ops_store/checkpointer.hpp"
#include "tzor/ops_store/error.hpp"

namespace tzor::ops_runtime {

inline constexpr const char* kProcessorLogTarget = "tzor_ops_runtime::processor";

// The most messages whose rows share one transaction.
inline constexpr std::size_t kProcessorBatchCap = 512;

// Read by benchmarks and tests while the loop runs.
struct ProcessorStats {
  // Messages applied, written and notified.
  std::atomic<std::uint64_t> processed{0};
  // The most messages seen in the channel at once (2,048 or 2,049: it was full).
  std::atomic<std::size_t> peak_queue_depth{0};
  // Row writes that failed for good (after the one-at-a-time retry of a lost transaction).
  std::atomic<std::uint64_t> rows_not_stored{0};
  // batch_sizes[n]: how many batches held n messages (n at most kProcessorBatchCap).
  std::array<std::atomic<std::uint64_t>, kProcessorBatchCap + 1> batch_sizes{};
  // The longest one batch's rows took to write and commit, in microseconds.
  std::atomic<std::int64_t> longest_write_us{0};
  // The store connection's WAL checkpoints, run off its commits.
  ops_store::CheckpointStats checkpoint;
};

struct ProcessorArgs {
  std::shared_ptr<base::EventSink> app_handle;  // none: no back-end events
  SharedRuntimeState runtime;
  IngestReceiver receiver;
  std::string store_path;
  api::TextBroadcast status_tx;
  std::shared_ptr<ProcessorStats> stats;  // optional
};

// Blocks the calling thread (its SQLite calls block) until every sender is gone and the queue is
// drained; fails only when the store cannot be opened, before any message is read.
std::expected<void, ops_store::StoreError> run_processor(ProcessorArgs args);

}  // namespace tzor::ops_runtime
