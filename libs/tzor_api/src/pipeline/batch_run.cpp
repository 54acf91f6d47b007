/*
 * Runs a batch of .kvd sessions on a pool of threads and returns one entry for each session that
 * was run. run_hybrid_batch collects the paths, groups those that share a folder name into work
 * items, and lets workers take items from the back of one shared list under a mutex. A worker
 * turns a session into an entry through run_hybrid_preprocess and validate_batch_handoff, or
 * batch_failure_entry on an error, and stores it with its index under a second mutex. Once the
 * threads are joined the entries are sorted by index, so their order does not depend on timing.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "tzor/api/pipeline/batch.hpp"
#include "tzor/api/pipeline/identifiers.hpp"
#include "tzor/api/pipeline/preprocess.hpp"
#include "tzor/api/pipeline/text_file.hpp"
#include "tzor/api/progress.hpp"
#include "tzor/api/timing_report.hpp"
#include "tzor/base/unicode.hpp"

namespace tzor::api::pipeline {

namespace fs = std::filesystem;
using format_kvd::HybridBatchRunEntry;
using format_kvd::HybridBatchRunInput;
using format_kvd::HybridBatchRunResult;
using format_kvd::HybridPreprocessResult;

namespace {

json::Value texts(const std::vector<std::string>& list) {
  json::Value a = json::Value::array();
  for (const auto& s : list) a.as_array().push_back(json::Value(s));
  return a;
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - since)
                                        .count());
}

// The last dot decides, and case is ignored: "a.KVD" passes, "a.kvd.bak" does not, and neither
// does ".kvd", whose only dot is at position 0. The length test must come before the three letters
// are indexed.
bool kvd_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.size() != 3) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return lower(ext[0]) == 'k' && lower(ext[1]) == 'v' && lower(ext[2]) == 'd';
}

// Ends the process at once, without unwinding the caller: threads already started still use its
// locals, and destroying a joinable std::thread would call std::terminate.
[[noreturn]] void spawn_failed(const std::system_error& e) {
  const std::string line = std::string("failed to spawn thread: ") + e.what() + "\n";
  [[maybe_unused]] const auto n = ::write(STDERR_FILENO, line.data(), line.size());
  std::_Exit(101);
}

// Sessions whose folders would coincide run one after another on one worker.
struct WorkItem {
  std::vector<std::pair<std::size_t, std::string>> sessions;  // index order
};

}  // namespace

// Appends to the list in whatever order the folder yields, so the caller has to sort. An error in
// a subfolder ends the whole scan rather than skipping that subfolder. The visibility test sees
// the full path, so a component such as ".old" anywhere in it hides the entry.
std::expected<void, WorkerError> scan_session_directory(const fs::path& folder, bool recursive,
                                                        std::vector<std::string>& list) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(WorkerError::os(ctx::reading(folder), ec));
  // A failed increment leaves its code in ec. Either the check at the top of the body or the one
  // after the loop picks it up; without them a listing cut short would pass for a complete one.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path();
    if (!pipeline::visible_path_string(p.native())) continue;
    // Looks at the entry itself, not at what a link points to. A linked folder is therefore no
    // directory here and is not entered, so links cannot lead the recursion round in a circle.
    const auto status = it->symlink_status(ec);
    if (ec) return std::unexpected(WorkerError::os(ec));
    if (!fs::is_directory(status)) {
      const std::string name = p.filename().native();
      if (base::is_valid_utf8(name) && kvd_extension(name)) list.push_back(p.native());
      continue;
    }
    if (recursive)
      if (auto r = scan_session_directory(p, recursive, list); !r) return r;
  }
  if (ec) return std::unexpected(WorkerError::os(ec));
  return {};
}

// Explicit paths win: the directory is scanned only when no visible path is left among them, which
// also happens when all of them are blank or hidden. An empty outcome is an error, so a successful
// list has at least one session.
std::expected<std::vector<std::string>, WorkerError> collect_batch_sessions(
    const HybridBatchRunInput& input) {
  std::vector<std::string> list = pipeline::collect_visible_paths(input.session_paths);
  if (list.empty()) {
    if (!input.directory)
      return std::unexpected(WorkerError::plain("batch run requires session_paths or directory"));
    if (auto r = scan_session_directory(*input.directory, input.recursive, list); !r)
      return std::unexpected(std::move(r.error()));
  }
  // unique drops only neighbouring repeats, so the sort must come first: b, a, b becomes a, b, b
  // and then a, b. Paths are compared as text, so two spellings of one file stay two sessions. The
  // sorted position becomes the session's index.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  if (list.empty())
    return std::unexpected(WorkerError::plain("no .kvd sessions found for batch run"));
  return list;
}

// For "/d/x.kvd" this looks for "/d/x.json". Any failure of stat counts as no sidecar. Whatever
// bears the name is accepted here, even a folder; read_file_stat later turns that into the
// session's error.
std::optional<std::string> sidecar_path_for_session(const std::string& session_path) {
  fs::path p(session_path);
  p.replace_extension("json");
  struct ::stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return p.native();
}

// Gives a count between 1 and the number of work items, which is what the caller passes as
// sessions. A request for 8 with 3 items gives 3, and a request for 0 gives 1.
// hardware_concurrency may return 0 when it cannot tell, which also becomes 1.
std::uint32_t batch_thread_count(std::optional<std::uint32_t> concurrency, std::size_t sessions) {
  std::uint32_t r = 0;
  if (concurrency) {
    r = *concurrency;
  } else {
    const unsigned hw = std::thread::hardware_concurrency();
    r = hw == 0 ? 1 : hw;
  }
  const std::uint64_t n = std::max<std::uint64_t>(sessions, 1);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max<std::uint32_t>(r, 1), n));
}

// There is no result to read from, so the id is derived from the path and the mode comes from the
// batch input.
HybridBatchRunEntry batch_failure_entry(const std::string& session_path, std::string error,
                                        format_kvd::HybridProcessingMode mode,
                                        std::uint64_t elapsed) {
  HybridBatchRunEntry e;
  e.session_path = session_path;
  e.session_id = session_id_from_path(session_path);
  e.status = "failed";
  e.operator_status = "failed";
  e.failure_classification = "worker_failed";
  e.error = std::move(error);
  e.total_elapsed_ms = elapsed;
  e.processing_mode = mode;
  e.tzodatai_exists = false;
  return e;
}

// A run that returned without error is not yet a completed entry: the bundle folder must be named
// and the archive must be a regular file that is not empty. The facts are filled in before that
// verdict, so a failed entry still carries its paths, timings and warnings.
HybridBatchRunEntry validate_batch_handoff(const std::string& session_path,
                                           HybridPreprocessResult r, std::uint64_t elapsed) {
  HybridBatchRunEntry e;
  e.session_path = session_path;
  e.session_id = r.session_id;
  e.cache_status = r.cache_status;
  e.manifest_path = r.manifest_path;
  e.pelxon_open_dir = r.pelxon_open_dir;
  e.worker_version = r.worker_version;
  e.processing_mode = r.processing_mode;
  e.total_elapsed_ms = elapsed;
  e.raw_parity_elapsed_ms = r.raw_parity_elapsed_ms;
  // The timing report is optional: if it cannot be read or parsed, the durations stay empty and
  // the verdict is unaffected. A stage listed twice keeps its last time.
  if (r.pelxon_open_dir) {
    auto text =
        pipeline::read_utf8_file(fs::path(*r.pelxon_open_dir) / std::string(kTimingReportFileName));
    if (text)
      if (auto report = RawParityTimingReport::deserialize(*text))
        for (const auto& s : report->stages)
          e.stage_durations_ms.insert_or_assign(s.stage, s.elapsed_ms);
  }
  if (const auto it = r.artifacts.find("session.tzodatai"); it != r.artifacts.end()) {
    e.tzodatai_path = it->second;
    struct ::stat st {};
    if (::stat(it->second.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      e.tzodatai_exists = true;
      e.tzodatai_size_bytes = static_cast<std::uint64_t>(st.st_size);
    }
  }
  if (r.pelxon_cache_state) {
    const auto& c = *r.pelxon_cache_state;
    e.handoff_status = c.handoff_status;
    e.legacy_enrichment_status = c.legacy_enrichment_status;
    e.results_display_ready = c.results_display_ready;
    e.selected_ecg_lead = c.selected_ecg_lead;
    e.results_trust_class = std::string(format_kvd::results_trust_class(c));
    e.operator_status = std::string(format_kvd::operator_status(c));
    e.parity_status = c.parity_status;
    e.results_oracle_validated = c.results_oracle_validated;
    std::vector<std::string> w = c.validation_warnings;
    w.insert(w.end(), c.validation_errors.begin(), c.validation_errors.end());
    // Warnings and errors become one sorted list without repeats: warnings b, a and error a give
    // a, b.
    std::stable_sort(w.begin(), w.end());
    w.erase(std::unique(w.begin(), w.end()), w.end());
    e.warnings = std::move(w);
    // Must stay the last use of the cache state, because c above refers to the object that is
    // moved away here.
    e.pelxon_cache_state = std::move(r.pelxon_cache_state);
  }
  // Overwrites the operator status taken from the cache state. The tests below run in order and
  // only the first that applies is recorded, so an entry without a bundle does not also mention
  // its archive.
  const auto fail = [&](const char* word, const char* message) {
    e.status = "failed";
    e.operator_status = "failed";
    e.failure_classification = word;
    e.error = message;
  };
  if (!e.pelxon_open_dir)
    fail("pelxon_open_missing", "managed batch handoff did not produce a PELXON open bundle");
  else if (!e.tzodatai_exists)
    fail("tzodatai_missing", "managed batch handoff did not write a readable .tzodatai artifact");
  else if (e.tzodatai_size_bytes == 0u)
    fail("tzodatai_invalid", "managed batch handoff wrote an empty .tzodatai artifact");
  else
    e.status = "completed";
  return e;
}

std::expected<HybridBatchRunResult, WorkerError> run_hybrid_batch(const PipelineState& state,
                                                                  HybridBatchRunInput input) {
  const auto run_started = progress_stage_start();
  emit_progress("hybrid_batch_run", "start",
                json::Value::object(
                    {{"directory", input.directory ? json::Value(*input.directory) : json::Value()},
                     {"feature_profiles", texts(input.feature_profiles)},
                     {"force", json::Value(input.force)},
                     {"output_dir", json::Value(input.output_dir)},
                     {"recursive", json::Value(input.recursive)},
                     {"session_count_hint",
                      json::Value(static_cast<std::uint64_t>(input.session_paths.size()))}}));
  auto sessions = collect_batch_sessions(input);
  if (!sessions) {
    emit_progress("hybrid_batch_run", "fail",
                  json::Value::object({{"error", json::Value(error_to_string(sessions.error()))}}),
                  run_started);
    return std::unexpected(std::move(sessions.error()));
  }

  // One work item per session folder, placed at its lowest index.
  std::vector<WorkItem> work;
  // Maps a folder name to its position in work. The name is sanitized first, so ids such as "run
  // 1" and "run_1" both become "run_1" and share one item. Positions stay valid because work only
  // grows until the threads start.
  std::map<std::string, std::size_t> by_folder;
  for (auto& [index, path] : pipeline::enumerate_batch_sessions(*sessions)) {
    const std::string folder = pipeline::sanitize_identifier(session_id_from_path(path));
    // The current size is the position the new item is about to get, so the emplace_back must
    // follow directly. Folders A, B, A give item 0 with sessions 0 and 2, and item 1 with session
    // 1.
    const auto [it, fresh] = by_folder.try_emplace(folder, work.size());
    if (fresh) work.emplace_back();
    work[it->second].sessions.emplace_back(index, std::move(path));
  }

  const std::uint32_t threads = batch_thread_count(input.concurrency, work.size());
  const bool stop_on_error = !input.continue_on_error;
  std::mutex work_lock;
  std::atomic<bool> stop{false};
  std::mutex result_lock;
  std::vector<std::pair<std::size_t, HybridBatchRunEntry>> received;

  const auto run_session = [&](std::size_t index, const std::string& path) {
    emit_progress("hybrid_batch_session", "start",
                  json::Value::object({{"session_path", json::Value(path)}}));
    const auto started = std::chrono::steady_clock::now();
    HybridBatchRunEntry entry;
    // Raises stop before reporting, so other workers see it as early as possible. Sessions already
    // running are not interrupted; the flag is looked at only between sessions.
    const auto failed = [&](std::string message) {
      if (stop_on_error) stop.store(true);
      emit_progress("hybrid_batch_session", "fail",
                    json::Value::object(
                        {{"error", json::Value(message)}, {"session_path", json::Value(path)}}));
      return batch_failure_entry(path, std::move(message), input.processing_mode,
                                 elapsed_ms(started));
    };
    // A fault escaping a run must not end the process: it becomes the session's failure entry.
    try {
      format_kvd::HybridPreprocessInput pre;
      pre.session_data_path = path;
      pre.resolved_source_paths = {path};
      pre.merge_used = false;
      pre.session_sidecar_json = sidecar_path_for_session(path);
      // Forced on, since validate_batch_handoff fails every entry that has no bundle folder.
      pre.emit_pelxon_open_bundle = true;
      pre.output_dir = input.output_dir;
      pre.device_family_hint = input.device_family_hint;
      pre.feature_profiles = input.feature_profiles;
      pre.force = input.force;
      pre.processing_mode = input.processing_mode;
      auto result = run_hybrid_preprocess(state, std::move(pre));
      if (!result) {
        entry = failed(error_to_string(result.error()));
      } else {
        // Sent before the result is moved into the check below. It tells that preprocessing ended,
        // so the entry can still turn out as failed.
        emit_progress("hybrid_batch_session", "finish",
                      json::Value::object({{"cache_status", json::Value(result->cache_status)},
                                           {"session_id", json::Value(result->session_id)},
                                           {"session_path", json::Value(path)}}));
        entry = validate_batch_handoff(path, std::move(*result), elapsed_ms(started));
      }
    } catch (const std::exception& ex) {
      const std::string what = ex.what();
      entry = failed(what.empty() ? "unexpected fault" : what);
    } catch (...) {
      entry = failed("unexpected fault");
    }
    std::lock_guard g(result_lock);
    received.emplace_back(index, std::move(entry));
  };

  const auto worker = [&] {
    for (;;) {
      // Sessions skipped after a stop get no entry at all, so the total at the end can be smaller
      // than the number of sessions collected.
      if (stop_on_error && stop.load()) return;
      WorkItem item;
      {
        std::lock_guard g(work_lock);
        if (work.empty()) return;
        item = std::move(work.back());
        work.pop_back();
        // Called while work_lock is held, by the worker that takes the last item. Nothing refills
        // the list, so this happens at most once in a run, and other workers wait at the lock
        // until the callback returns.
        if (work.empty() && state.batch_queue_drained) state.batch_queue_drained();
      }
      // An item that was taken runs its first session even if stop was raised in the meantime;
      // only the later sessions of the item look at the flag.
      bool first = true;
      for (const auto& [index, path] : item.sessions) {
        if (!first && stop_on_error && stop.load()) break;
        first = false;
        run_session(index, path);
      }
    }
  };

  std::vector<std::thread> pool;
  pool.reserve(threads);
  try {
    for (std::uint32_t i = 0; i < threads; ++i) pool.emplace_back(worker);
  } catch (const std::system_error& e) {
    spawn_failed(e);
  }
  for (auto& t : pool) t.join();

  // Entries arrive in the order in which sessions finish; the index, unique to each session,
  // restores the order of the sorted paths.
  std::sort(received.begin(), received.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  HybridBatchRunResult out;
  for (auto& [index, entry] : received) out.results.push_back(std::move(entry));
  out.total = out.results.size();
  out.completed = static_cast<std::uint64_t>(
      std::count_if(out.results.begin(), out.results.end(),
                    [](const HybridBatchRunEntry& e) { return e.status == "completed"; }));
  out.failed = out.total - out.completed;
  emit_progress("hybrid_batch_run", "finish",
                json::Value::object({{"completed", json::Value(out.completed)},
                                     {"failed", json::Value(out.failed)},
                                     {"total", json::Value(out.total)}}),
                run_started);
  return out;
}

}  // namespace tzor::api::pipeline
