/*
 * Keeps one progress snapshot per run id in a map that the threads of a run share. Recording and
 * finishing create a missing snapshot on demand, so a run needs no reset first, and both stamp the
 * update time. Readers get a copy made under the lock, so they can use it while the run goes on.
 */
#include "hybrid/progress_store.hpp"

#include <mutex>

#include <tzor/base/clock.hpp>

namespace tzor::studio::hybrid {
namespace {

// A clock reading below zero becomes 0 instead of wrapping to a huge unsigned value.
std::uint64_t now_unix_ms() {
  const auto ms = base::now_ms();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The caller must hold progress.lock for as long as it uses the returned reference, which points
// into the map.
WorkerProgressSnapshot& entry(WorkerProgressRuns& progress, const std::string& run_id) {
  auto it = progress.runs.find(run_id);
  if (it == progress.runs.end()) {
    WorkerProgressSnapshot fresh;
    fresh.run_id = run_id;
    fresh.updated_at_unix_ms = now_unix_ms();
    it = progress.runs.emplace(run_id, std::move(fresh)).first;
  }
  return it->second;
}

}  // namespace

void reset_worker_progress(WorkerProgressRuns& progress, std::string_view run_id) {
  // Built before the lock is taken, so the lock covers just the map change.
  WorkerProgressSnapshot fresh;
  fresh.run_id = std::string(run_id);
  fresh.updated_at_unix_ms = now_unix_ms();
  std::lock_guard lock(progress.lock);
  progress.runs.insert_or_assign(std::string(run_id), std::move(fresh));
}

void record_worker_progress(WorkerProgressRuns* records, const std::optional<std::string>& run_id,
                            const WorkerProgressEvent& event) {
  if (records == nullptr || !run_id) return;
  auto& progress = *records;
  std::lock_guard lock(progress.lock);
  auto& s = entry(progress, *run_id);
  s.current_event = event;
  s.events.push_back(event);
  while (s.events.size() > kMaxProgressEvents) s.events.pop_front();
  // A terminal event with another status, or none, finishes the run but leaves success as it was.
  if (event.is_terminal) {
    s.finished = true;
    if (event.status == "complete") s.success = true;
    if (event.status == "failed") s.success = false;
  }
  s.updated_at_unix_ms = now_unix_ms();
}

void finish_worker_progress(WorkerProgressRuns* records, const std::optional<std::string>& run_id,
                            bool success, std::optional<std::string> error) {
  if (records == nullptr || !run_id) return;
  auto& progress = *records;
  std::lock_guard lock(progress.lock);
  auto& s = entry(progress, *run_id);
  s.finished = true;
  s.success = success;
  s.error = std::move(error);
  s.updated_at_unix_ms = now_unix_ms();
}

std::optional<WorkerProgressSnapshot> worker_progress_snapshot(WorkerProgressRuns& progress,
                                                               std::string_view run_id) {
  std::lock_guard lock(progress.lock);
  auto it = progress.runs.find(run_id);
  if (it == progress.runs.end()) return std::nullopt;
  return it->second;
}

}  // namespace tzor::studio::hybrid
