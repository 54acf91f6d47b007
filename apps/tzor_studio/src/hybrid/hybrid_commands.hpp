#pragma once
// The web UI's hybrid commands: progress snapshots, recording input resolution, the worker runs
// (preprocess, batch, session manifest, export bundle), the removable drive scan and the
// outside viewer.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tzor/base/event_sink.hpp>

#include "dispatch/dispatcher.hpp"
#include "hybrid/progress_store.hpp"

namespace tzor::studio::hybrid {

struct HybridCommandDeps {
  // The worker runs' progress records (the shared state's part that hybrid_get_progress reads);
  // none: runs record no progress.
  std::shared_ptr<WorkerProgressRuns> progress;
  // Where progress events go; may answer nullptr (nothing to emit to).
  std::function<base::EventSink*()> events;
  std::filesystem::path executable_dir;  // empty: the folder of /proc/self/exe
  std::chrono::milliseconds heartbeat_period{700};
  // Runs a blocking job; empty: the process's blocking pool.
  TaskRunner pool;
  // The mounted removable drives; empty: the Linux mount table.
  std::function<std::vector<std::filesystem::path>()> drive_roots;
};

void register_hybrid_commands(Dispatcher& dispatcher, HybridCommandDeps deps);

// "{stem}.merge-source.txt" in `output_dir`, the paths joined by "\n"; only for two or more
// paths. A failed write is dropped: the list is a note for the operator, read by nobody.
void write_merge_source_list(const std::string& output_dir, const std::string& session_path,
                             const std::vector<std::string>& source_paths);

}  // namespace tzor::studio::hybrid
