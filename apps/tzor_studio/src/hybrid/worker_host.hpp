#pragma once
// Runs the offline worker program as a child process: finds it, starts it from an argument
// vector, drains its standard output whole and its standard error line by line (forwarding
// each line as a progress event), keeps a heartbeat while it runs, and judges its exit code and
// its output. One call blocks its thread for the worker's whole life; there is no time limit.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tzor/base/event_sink.hpp>

#include "hybrid/progress_store.hpp"

namespace tzor::studio::hybrid {

enum class WorkerKind { Lean, Either };
std::string_view worker_kind_text(WorkerKind kind);

// What a run reaches of the program: the progress store, the windows' event sink, and the
// folder the worker candidates are looked for in.
struct WorkerHostEnv {
  WorkerProgressRuns* progress = nullptr;
  base::EventSink* events = nullptr;
  std::filesystem::path executable_dir;  // empty: the folder of /proc/self/exe
  std::chrono::milliseconds heartbeat_period{700};
};

struct WorkerCommand {
  std::string program;            // the chosen path, as it passed the existence test
  std::vector<std::string> argv;  // program, "--store-root", store root
  std::string kind;               // TZOR_WORKER_KIND
};

// The candidate file names, suffixed names first.
std::vector<std::string> worker_binary_candidates();
std::filesystem::path own_executable_dir();

std::expected<WorkerCommand, std::string> resolve_worker_command(
    const std::optional<std::string>& explicit_program, const std::string& store_root,
    WorkerKind kind, const std::filesystem::path& executable_dir);

// Reads the whole standard output as one document; the reader's error text on failure.
using WorkerResultReader = std::function<std::expected<void, std::string>(const std::string&)>;

struct WorkerRun {
  std::optional<std::string> explicit_program;
  std::string store_root;
  WorkerKind kind = WorkerKind::Lean;
  std::vector<std::string> args;
  std::optional<std::string> run_id;
  std::optional<std::string> event_name;
};

std::expected<void, std::string> run_worker(const WorkerHostEnv& env, const WorkerRun& run,
                                            const WorkerResultReader& reader);

// Records the event under the run id (when given), then emits it (when named); a failed
// emission is ignored.
void publish_progress(const WorkerHostEnv& env, const std::optional<std::string>& run_id,
                      const std::optional<std::string>& event_name,
                      const struct WorkerProgressEvent& event);

// The text of the first invalid UTF-8 sequence, as the worker's own runtime words it; none
// when the bytes are valid.
std::optional<std::string> utf8_error_text(std::string_view bytes);

}  // namespace tzor::studio::hybrid
