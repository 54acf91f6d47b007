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

#include "dispatch/dispatcher.hpp"
#include "dispatch/live_command_env.hpp"

namespace tzor::studio {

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

void register_live_session_commands(Dispatcher& dispatcher, const LiveCommandEnv& env);

}  // namespace tzor::studio
