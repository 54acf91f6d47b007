/*
 * Registers the hybrid commands and carries them out, for the larger part by running a worker
 * program and answering with its result. A worker's text is parsed into a typed record and written
 * again, so text that does not parse ends as an error and not as an answer. Preprocess and batch
 * runs are asynchronous: they publish a start event and leave the worker to a pool job that gives
 * the answer at its end. The handlers that need settings share one HybridCommandDeps, and the
 * progress commands let a window poll a run by its id.
 */
#include "hybrid/hybrid_commands.hpp"

#include <exception>
#include <fstream>

#include <tzor/base/blocking_pool.hpp>
#include <tzor/base/unicode.hpp>
#include <tzor/format_kvd/hybrid_export_bundle_result.hpp>
#include <tzor/format_kvd/preprocess_result.hpp>
#include <tzor/format_kvd/session_manifest.hpp>
#include <tzor/json/write.hpp>

#include "dispatch/args.hpp"
#include "dispatch/command_records.hpp"
#include "hybrid/command_inputs.hpp"
#include "hybrid/pelxon.hpp"
#include "hybrid/progress_store.hpp"
#include "hybrid/removable_scan.hpp"
#include "hybrid/session_input.hpp"
#include "hybrid/worker_host.hpp"
#include "platform/drive_roots.hpp"

namespace tzor::studio::hybrid {
namespace fs = std::filesystem;
namespace {

// Each name is used both for the host's own events and in the WorkerRun, so one run reports under
// one event name.
constexpr const char* kPreprocessEvent = "hybrid-preprocess-progress";
constexpr const char* kBatchEvent = "hybrid-batch-progress";

// Built anew for each command, so the event sink is asked for at that moment. The progress pointer
// is borrowed from the shared_ptr in the deps, and the pool jobs copy it: the store must outlive
// every job that holds this environment.
WorkerHostEnv host_env(const HybridCommandDeps& d) {
  WorkerHostEnv env;
  env.progress = d.progress.get();
  env.events = d.events ? d.events() : nullptr;
  env.executable_dir = d.executable_dir;
  env.heartbeat_period = d.heartbeat_period;
  return env;
}

// The steady clock does not follow changes of the system time, so the difference is not negative
// and the cast to unsigned keeps its value.
std::uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
}

// Both times get the same n, as a host event measures from the start of the command: a resolution
// of 12 ms gives 12 in each.
WorkerProgressEvent host_event(const std::optional<std::string>& run_id, std::string raw,
                               std::string stage, std::string status, std::uint64_t n,
                               json::Value detail) {
  WorkerProgressEvent e;
  e.run_id = run_id;
  e.raw_line = std::move(raw);
  e.stage = std::move(stage);
  e.status = std::move(status);
  e.elapsed_ms = n;
  e.total_elapsed_ms = n;
  e.detail = std::move(detail);
  return e;
}

// An object written in the given member order (a Value would sort it).
json::Value host_detail(std::string_view phase) {
  // host_detail("prepare") gives {"phase":"prepare","source":"host"}.
  return json::Value::object({{"phase", std::string(phase)}, {"source", "host"}});
}

// Rethrowing is the way to reach the object behind an exception_ptr. Something thrown that is not
// a std::exception has no text to ask for and gives the fixed one at the end.
std::string exception_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
  }
  return "unknown exception";
}

// One pool job runs the worker and answers at its end, so no thread waits idle beside it.
void run_on_pool(const HybridCommandDeps& deps, std::shared_ptr<Answer> answer,
                 std::string join_text,
                 std::function<std::expected<std::string, std::string>()> job) {
  // A std::function takes only copyable callables, so the answer is held by a shared_ptr. The
  // captures are owned by the job, because the calling command returns before the job ends.
  auto wrapped = [answer, join_text = std::move(join_text), job = std::move(job)] {
    std::expected<std::string, std::string> r;
    try {
      // An exception must not leave the job, or the command would stay unanswered. A
      // std::runtime_error("disk") in a batch run is answered as "hybrid batch task failed to
      // join: disk".
      r = job();
    } catch (...) {
      r = std::unexpected(join_text + exception_text(std::current_exception()));
    }
    // The answer is given outside the try block, so an exception thrown while answering cannot
    // lead to a second answer.
    if (r)
      answer->ok_json(std::move(*r));
    else
      answer->error(r.error());
  };
  if (deps.pool)
    deps.pool(std::move(wrapped));
  else
    (void)base::default_blocking_pool().submit(std::move(wrapped));
}

// Every value is an element of its own after its flag, and a list repeats the flag: the profiles a
// and b become --feature a --feature b. The optional parts add nothing when they are absent. The
// session path and the sources must already be resolved when this is called.
std::vector<std::string> preprocess_worker_args(const HybridPreprocessInput& in) {
  std::vector<std::string> a{"hybrid-preprocess",
                             "--session",
                             in.session_data_path,
                             "--out",
                             in.output_dir,
                             "--mode",
                             std::string(format_kvd::processing_mode_word(in.processing_mode))};
  if (in.session_sidecar_json) {
    a.push_back("--sidecar");
    a.push_back(*in.session_sidecar_json);
  }
  // Passed for every preprocess run, also for one without a run id.
  a.push_back("--verbose-progress");
  if (in.device_family_hint) {
    a.push_back("--family");
    a.push_back(std::string(family_hint_word(*in.device_family_hint)));
  }
  for (const auto& s : in.resolved_source_paths) {
    a.push_back("--resolved-source");
    a.push_back(s);
  }
  for (const auto& f : in.feature_profiles) {
    a.push_back("--feature");
    a.push_back(f);
  }
  if (in.force) a.push_back("--force");
  return a;
}

// --continue-on-error takes the word true or false and is sent in both cases, while --recursive
// and --force count by their presence. A directory and single sessions can go out in the same
// call; nothing here asks for at least one of them or rules out both.
std::vector<std::string> batch_worker_args(const HybridBatchRunInput& in) {
  std::vector<std::string> a{"hybrid-batch-run",
                             "--out",
                             in.output_dir,
                             "--concurrency",
                             std::to_string(in.concurrency.value_or(1)),
                             "--continue-on-error",
                             in.continue_on_error ? "true" : "false",
                             "--mode",
                             std::string(format_kvd::processing_mode_word(in.processing_mode))};
  if (in.recursive) a.push_back("--recursive");
  if (in.force) a.push_back("--force");
  if (in.directory) {
    a.push_back("--directory");
    a.push_back(*in.directory);
  }
  if (in.device_family_hint) {
    a.push_back("--family");
    a.push_back(std::string(family_hint_word(*in.device_family_hint)));
  }
  for (const auto& s : in.session_paths) {
    a.push_back("--session");
    a.push_back(s);
  }
  for (const auto& f : in.feature_profiles) {
    a.push_back("--feature");
    a.push_back(f);
  }
  return a;
}

// Resolves the input on the calling thread and leaves only the worker to the pool. Every path
// gives one answer: a failed resolution through `fail`, all else from the pool job.
void hybrid_preprocess(const HybridCommandDeps& deps, CommandMessage m, cmd::HybridPreprocess a) {
  auto answer = std::shared_ptr<Answer>(std::move(m.answer));
  // A copy, since the session path, the sources and the merge flag are replaced below.
  auto input = std::make_optional(*a.input);
  const auto env = host_env(deps);
  const auto& run_id = a.progress_run_id;
  // Every failure before the worker starts also ends the record, so a window polling the run
  // id never sees it running for ever.
  auto fail = [&](std::string text) {
    finish_worker_progress(env.progress, run_id, false, text);
    answer->error(std::move(text));
  };
  // The reset comes before the first event, so nothing published for this run is wiped together
  // with the leftovers of an earlier run under the same id.
  if (run_id) {
    if (env.progress != nullptr) reset_worker_progress(*env.progress, *run_id);
    publish_progress(env, run_id, std::string(kPreprocessEvent),
                     host_event(run_id, "[tzor-progress] stage=hybrid_preprocess status=start",
                                "hybrid_preprocess", "start", 0, host_detail("prepare")));
  }
  const auto start = std::chrono::steady_clock::now();
  // Kept apart because session_data_path is overwritten further down, while the folder check and
  // the error texts need the path as the user gave it.
  const std::string asked = input->session_data_path;
  auto resolution = resolve_session_input(asked);
  if (!resolution) return fail(resolution.error());
  std::error_code ec;
  // With the error_code overload a path that cannot be examined counts as no folder instead of
  // throwing.
  const bool folder = fs::is_directory(fs::path(asked), ec);
  const auto& cands = resolution->candidates;
  if (cands.empty()) return fail("no valid .kvd session could be resolved from " + asked);
  // Only a folder can be ambiguous here; for a file the first candidate is taken even if there are
  // more. Two candidates labelled a and b in /rec give "multiple session candidates found in /rec.
  // Resolve one first: a, b".
  if (folder && cands.size() > 1) {
    std::string labels;
    for (std::size_t i = 0; i < cands.size(); ++i) labels += (i ? ", " : "") + cands[i].label;
    return fail("multiple session candidates found in " + asked + ". Resolve one first: " + labels);
  }
  input->session_data_path = cands.front().session_path;
  // Sources sent with the command win; those of the candidate only fill an empty list.
  if (input->resolved_source_paths.empty())
    input->resolved_source_paths = cands.front().source_paths;
  input->merge_used = false;
  // Comes after the sources are settled, as it writes that final list, and with fewer than two
  // sources it writes nothing.
  write_merge_source_list(input->output_dir, input->session_data_path,
                          input->resolved_source_paths);
  // Taken once, so the finish event and the result's session_resolution_elapsed_ms show the same
  // number. It covers the resolution and the writing of the source list.
  const auto resolution_ms = ms_since(start);
  if (run_id)
    publish_progress(
        env, run_id, std::string(kPreprocessEvent),
        host_event(run_id,
                   "[tzor-progress] stage=hybrid_preprocess status=finish elapsed_ms=" +
                       std::to_string(resolution_ms),
                   "hybrid_preprocess", "finish", resolution_ms, host_detail("prepare")));
  // All captures are values, as this function has returned by the time the job runs. run_id is a
  // reference here, but capturing it by copy stores the optional string itself. `*input` is moved
  // from at this point, so it must not be read afterwards.
  run_on_pool(deps, answer, "hybrid preprocess task failed to join: ",
              [env, in = std::move(*input), worker = a.worker_path, run_id,
               resolution_ms]() -> std::expected<std::string, std::string> {
                WorkerRun run{worker,           in.output_dir,
                              WorkerKind::Lean, preprocess_worker_args(in),
                              run_id,           std::string(kPreprocessEvent)};
                format_kvd::HybridPreprocessResult result;
                // The callback returns a parse error to run_worker instead of storing it, so
                // `result` is filled only from text that could be read.
                auto ok = run_worker(
                    env, run, [&](const std::string& text) -> std::expected<void, std::string> {
                      auto r = format_kvd::HybridPreprocessResult::deserialize(text);
                      if (!r) return std::unexpected(r.error().text());
                      result = std::move(*r);
                      return {};
                    });
                if (!ok) return std::unexpected(ok.error());
                // The host knows these fields better than the worker: it resolved the sources
                // before the worker started. Whatever the worker wrote in them is replaced.
                result.session_resolution_elapsed_ms = resolution_ms;
                result.resolved_source_paths = in.resolved_source_paths;
                result.merge_used = false;
                result.processing_mode = in.processing_mode;
                return json::write(result);
              });
}

// Unlike preprocess this resolves nothing beforehand: session paths and directory go to the worker
// as they were sent, and the host publishes only a start event of its own.
void hybrid_batch_run(const HybridCommandDeps& deps, CommandMessage m, cmd::HybridBatchRun a) {
  auto answer = std::shared_ptr<Answer>(std::move(m.answer));
  const HybridBatchRunInput& input = *a.input;
  const auto env = host_env(deps);
  const auto& run_id = a.progress_run_id;
  if (run_id) {
    if (env.progress != nullptr) reset_worker_progress(*env.progress, *run_id);
    publish_progress(env, run_id, std::string(kBatchEvent),
                     host_event(run_id, "[tzor-progress] stage=hybrid_batch_run status=start",
                                "hybrid_batch_run", "start", 0, host_detail("dispatch")));
  }
  // `in` copies the input, because `input` refers into `a`, which is gone once this function
  // returns.
  run_on_pool(
      deps, answer, "hybrid batch task failed to join: ",
      [env, in = input, worker = a.worker_path,
       run_id]() -> std::expected<std::string, std::string> {
        WorkerRun run{worker, in.output_dir,           WorkerKind::Lean, batch_worker_args(in),
                      run_id, std::string(kBatchEvent)};
        std::string written;
        auto ok =
            run_worker(env, run, [&](const std::string& text) -> std::expected<void, std::string> {
              auto r = format_kvd::HybridBatchRunResult::deserialize(text);
              if (!r) return std::unexpected(r.error().text());
              written = json::write(*r);
              return {};
            });
        if (!ok) return std::unexpected(ok.error());
        return written;
      });
}

// Serves both progress commands. An id without a snapshot is answered with JSON null, not with an
// error, so a window may poll before its run has begun.
std::expected<std::string, std::string> snapshot_text(const cmd::HybridGetProgress& a) {
  auto s = worker_progress_snapshot(*a.progress, a.run_id);
  return s ? write_json(*s) : std::string("null");
}

}  // namespace

void write_merge_source_list(const std::string& output_dir, const std::string& session_path,
                             const std::vector<std::string>& source_paths) {
  if (source_paths.size() < 2) return;
  const fs::path session(session_path);
  std::string name = session.filename().native();
  std::string stem;
  // The name is cut at its last dot: "rec.a.kvd" gives "rec.a", and ".kvd" stays whole because its
  // only dot comes first. A path ending in a slash has an empty file name and takes the fallback
  // below, as do "..", "." and names that are not UTF-8.
  if (!name.empty() && name != "." && name != ".." && base::is_valid_utf8(name)) {
    const auto dot = name.rfind('.');
    stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  }
  if (stem.empty()) stem = "merged_session";
  std::string body;
  // The separator goes before each path but the first, so the list has no newline at its end.
  for (std::size_t i = 0; i < source_paths.size(); ++i) body += (i ? "\n" : "") + source_paths[i];
  // trunc replaces the list of an earlier run with the same stem; binary keeps the newlines as
  // they are.
  std::ofstream out(fs::path(output_dir) / (stem + ".merge-source.txt"),
                    std::ios::binary | std::ios::trunc);
  if (out) out << body;
}

// The handlers run long after this call, so they hold the deps through a shared_ptr.
void register_hybrid_commands(Dispatcher& dispatcher, HybridCommandDeps deps) {
  auto shared = std::make_shared<HybridCommandDeps>(std::move(deps));
  TaskRunner pool = shared->pool ? shared->pool : [](std::function<void()> job) {
    (void)base::default_blocking_pool().submit(std::move(job));
  };
  // These two are given no pool, so a poll does not queue behind the worker runs that occupy it.
  dispatcher.register_sync_text<cmd::HybridGetProgress>(snapshot_text);
  dispatcher.register_sync_text<cmd::HybridGetPreprocessProgress>(snapshot_text);
  // The same resolution as in hybrid_preprocess, but here the candidates go back to the caller,
  // who can choose one when a folder holds several.
  dispatcher.register_sync_pooled<cmd::HybridResolveSessionInput>(
      [](const cmd::HybridResolveSessionInput& a) -> std::expected<std::string, std::string> {
        auto r = resolve_session_input(a.input_path);
        if (!r) return std::unexpected(r.error());
        return write_json(*r);
      },
      pool);
  dispatcher.register_sync_pooled<cmd::HybridSessionManifest>(
      [shared](const cmd::HybridSessionManifest& a) -> std::expected<std::string, std::string> {
        const auto& in = a.input;
        // The members are filled by position: worker, output folder, kind, arguments, run id,
        // event name. With the last two empty the run has no id under which its progress could be
        // polled.
        WorkerRun run{
            a.worker_path,      a.output_dir,
            WorkerKind::Either, {"hybrid-session-manifest", "--session-id", in->session_id},
            std::nullopt,       std::nullopt};
        std::string written;
        auto ok = run_worker(host_env(*shared), run,
                             [&](const std::string& text) -> std::expected<void, std::string> {
                               auto r = format_kvd::HybridSessionManifest::deserialize(text);
                               if (!r) return std::unexpected(r.error().text());
                               written = json::write(*r);
                               return {};
                             });
        if (!ok) return std::unexpected(ok.error());
        return written;
      },
      pool);
  dispatcher.register_sync_pooled<cmd::HybridExportBundle>(
      [shared](const cmd::HybridExportBundle& a) -> std::expected<std::string, std::string> {
        const auto& in = a.input;
        std::vector<std::string> args{"hybrid-export-bundle", "--session-id", in->session_id};
        // Without a set no --artifact is sent, and the choice is left to the worker.
        if (in->artifact_set)
          for (const auto& art : *in->artifact_set) {
            args.push_back("--artifact");
            args.push_back(art);
          }
        WorkerRun run{a.worker_path,   a.output_dir, WorkerKind::Lean,
                      std::move(args), std::nullopt, std::nullopt};
        std::string written;
        auto ok = run_worker(host_env(*shared), run,
                             [&](const std::string& text) -> std::expected<void, std::string> {
                               auto r = format_kvd::HybridExportBundleResult::deserialize(text);
                               if (!r) return std::unexpected(r.error().text());
                               written = json::write(*r);
                               return {};
                             });
        if (!ok) return std::unexpected(ok.error());
        return written;
      },
      pool);
  dispatcher.register_sync_pooled<cmd::HybridScanRemovableKvd>(
      [shared](const NoArgs&) -> std::expected<std::string, std::string> {
        // The drives are listed anew for each scan, so one plugged in since the last scan is
        // found.
        auto roots = shared->drive_roots ? shared->drive_roots() : platform::drive_roots();
        return write_json(scan_removable_drives(std::move(roots)));
      },
      pool);
  dispatcher.register_sync_text<cmd::OpenTzodataiInPelxon>(
      [shared](const cmd::OpenTzodataiInPelxon& a) -> std::expected<std::string, std::string> {
        // An empty folder in the deps is replaced here at each call, as open_in_pelxon leaves out
        // the search beside the program when it gets an empty one.
        const fs::path exe =
            shared->executable_dir.empty() ? own_executable_dir() : shared->executable_dir;
        if (auto r = open_in_pelxon(a.path, exe); !r) return std::unexpected(r.error());
        // JSON null stands for success without a value.
        return std::string("null");
      });
  // An asynchronous handler receives the message itself, and with it the duty to answer, which
  // hybrid_preprocess hands on to its pool job.
  dispatcher.register_async<cmd::HybridPreprocess>(
      [shared](CommandMessage m, cmd::HybridPreprocess a) {
        hybrid_preprocess(*shared, std::move(m), std::move(a));
      });
  dispatcher.register_async<cmd::HybridBatchRun>([shared](CommandMessage m, cmd::HybridBatchRun a) {
    hybrid_batch_run(*shared, std::move(m), std::move(a));
  });
}

}  // namespace tzor::studio::hybrid
