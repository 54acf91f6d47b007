#pragma once
// The operator's live-session commands: start, stop and clear the session, mark the timeline,
// read the snapshot and the control state, tune the thresholds, name devices, set the logo and
// icon paths, and read the end of the start-up log.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <tzor/base/event_sink.hpp>

#include "dispatch/dispatcher.hpp"
#include "dispatch/live_ops_state.hpp"
#include "platform/known_folders.hpp"
#include "shell/dialogs.hpp"

namespace tzor::studio {

inline KnownFolderResolver known_folder_default() {
  return [](KnownFolder f) { return known_folder(f); };
}

// What the live-operations commands need of the running program.
struct LiveCommandEnv {
  // Where back-end events go; nullptr drops them.
  std::function<base::EventSink*()> events = [] { return static_cast<base::EventSink*>(nullptr); };
  // The registered state; the commands fail as unregistered state without one.
  std::function<std::optional<LiveOpsState>()> state = registered_live_ops_state;
  // The start-up crash log that engine_read_log_tail reads.
  std::function<std::filesystem::path()> startup_log;
  // The program's version, written into session exports.
  std::string app_version = "0.1.0";
  // The user's Downloads and Documents folders, for the session export.
  KnownFolderResolver known_folder = known_folder_default();
  // The file dialogs; none (headless) fails the audit's picker honestly.
  std::function<Dialogs*()> dialogs;
  // The command pool, for bodies that wait as coroutines; empty means not wired, and such a
  // body answers an error instead of blocking.
  boost::asio::any_io_executor pool;
};

// The bodies shared by the plain commands and their with-event variants. Start and stop keep
// their in-memory change when the store write fails; nothing waits for the state lock inside a
// store transaction, so holding the write lock across the store open is safe.
std::expected<void, std::string> start_live_session(const LiveOpsState& ops,
                                                    const std::string& name);
std::expected<void, std::string> stop_live_session(const LiveOpsState& ops);
void clear_live_transient(const LiveOpsState& ops);

// The five bounds in order: the stale age is bounded by the already bounded idle age.
void apply_thresholds(ops_runtime::RuntimeConfig& config, std::uint8_t min_quality,
                      std::uint64_t active_age_ms, std::uint64_t idle_age_ms,
                      std::uint64_t stale_age_ms, std::uint64_t seq_restart_gap_ms);

// The last `max_bytes` of the file, decoded lossily; "" when it is missing or a folder.
std::expected<std::string, std::string> read_log_tail(const std::filesystem::path& path,
                                                      std::uint64_t max_bytes);

// "invalid args `ctx` for command `{name}`: state LiveOpsContext is not registered"
std::string live_state_missing_text(std::string_view command);
// The state, or none with the argument error of a missing one answered on the message.
std::optional<LiveOpsState> state_or_answer(const LiveCommandEnv& env, CommandMessage& m);

void register_live_session_commands(Dispatcher& dispatcher, const LiveCommandEnv& env);

}  // namespace tzor::studio
