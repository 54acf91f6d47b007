#pragma once
// What the live-operations, device and study commands are handed of the running program: the
// registered live-ops state, where their events go, the start-up log, the known folders, the
// file dialogs and the command pool.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <tzor/base/event_sink.hpp>

#include "dispatch/command.hpp"
#include "dispatch/live_ops_state.hpp"

namespace tzor::studio {

class Dialogs;
enum class KnownFolder;  // platform/known_folders.hpp

struct LiveCommandEnv {
  // Where back-end events go; nullptr drops them.
  std::function<base::EventSink*()> events = [] { return static_cast<base::EventSink*>(nullptr); };
  // The registered state; the commands fail as unregistered state without one.
  std::function<std::optional<LiveOpsState>()> state = registered_live_ops_state;
  // The start-up crash log that engine_read_log_tail reads.
  std::function<std::filesystem::path()> startup_log;
  // The program's version, written into session exports.
  std::string app_version = "0.1.0";
  // The user's Downloads and Documents folders, for the session export; empty: the xdg ones.
  std::function<std::optional<std::filesystem::path>(KnownFolder)> known_folder;
  // The file dialogs; none (headless) fails the audit's picker honestly.
  std::function<Dialogs*()> dialogs;
  // What the direct-link commands detect the adapter with; empty: the Linux probe.
  std::function<std::expected<std::string, std::string>()> adapter_probe;
  // The command pool, for bodies that wait as coroutines; empty means not wired, and such a
  // body answers an error instead of blocking.
  boost::asio::any_io_executor pool;
};

// "invalid args `ctx` for command `{name}`: state LiveOpsContext is not registered"
std::string live_state_missing_text(std::string_view command);

}  // namespace tzor::studio
