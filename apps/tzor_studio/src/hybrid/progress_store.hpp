#pragma once
// The per-run progress records, the worker runs' part of the desktop's shared state. Every
// operation holds the map's lock only for its own update or copy; callers emit events after
// recording, outside it.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "hybrid/worker_documents.hpp"

namespace tzor::studio::hybrid {

// The worker runs' part of the desktop's shared state: the latest snapshot of each run by id.
struct WorkerProgressRuns {
  std::mutex lock;
  std::map<std::string, WorkerProgressSnapshot, std::less<>> runs;
};

// Puts a fresh snapshot under the run id, discarding what it had.
void reset_worker_progress(WorkerProgressRuns& progress, std::string_view run_id);
// Nothing without a run id (or without the records).
void record_worker_progress(WorkerProgressRuns* progress, const std::optional<std::string>& run_id,
                            const WorkerProgressEvent& event);
void finish_worker_progress(WorkerProgressRuns* progress, const std::optional<std::string>& run_id,
                            bool success, std::optional<std::string> error);
// A copy, or nullopt for an unknown run id.
std::optional<WorkerProgressSnapshot> worker_progress_snapshot(WorkerProgressRuns& progress,
                                                               std::string_view run_id);

}  // namespace tzor::studio::hybrid
