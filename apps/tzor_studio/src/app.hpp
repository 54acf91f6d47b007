#pragma once
// Wires the start-up, the context, the dispatcher and the shell into the running program.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "dispatch/dispatcher.hpp"
#include "live_ops/bootstrap.hpp"
#include "logging/log_settings.hpp"
#include "shell/dialogs.hpp"
#include "shell/shell.hpp"
#include "shell/startup.hpp"

namespace tzor::studio {

struct RunOptions {
  bool headless = false;
};

// Parses the program's arguments; an error text for an unknown one.
std::expected<RunOptions, std::string> parse_run_options(const std::vector<std::string>& args);

// What the commands need of the running program.
struct CommandEnv {
  Shell* shell = nullptr;      // events and windows; without one, no window or engine command
  Dialogs* dialogs = nullptr;  // without them, no dialog command and no folder pick
  TaskRunner spawn;            // the deferred window destroys
  // The command pool itself, for bodies that wait as coroutines instead of holding one of its
  // threads; empty when the program has no pool, and such a body then fails at once.
  boost::asio::any_io_executor pool;
  std::filesystem::path startup_log;
  LogSettingsEnv log_env = log_settings_env_from_process();
  std::shared_ptr<SidecarState> sidecar;  // the worker runs' progress records
  std::string app_version = "0.1.0";      // the configuration's version, for session exports
};

// Registers every command body this build has.
void register_commands(Dispatcher& dispatcher, const CommandEnv& env);
// Only the commands that need no shell; back-end events of the commands go to `events`.
void register_commands(Dispatcher& dispatcher, base::EventSink* events = nullptr);

// Closing or destroying the main window shuts the program down (exit code 0); close requests
// of the presenter and timer windows hide them. Deferred destroys run on `spawn`, or on the
// calling thread when it is empty.
WindowEventHandler make_window_event_handler(Shell& shell, TaskRunner spawn = {},
                                             std::shared_ptr<SidecarState> sidecar = nullptr);

// The setup hook, in its order: refuse secondary windows that exist already, the live-ops
// bootstrap, its state registered, the note listener, the log settings and the central log
// store, the runtime start on `live`, the main window's icon. An error ends the start.
ShellResult setup_app(Shell& shell, const AppContext& context, const LogSettingsEnv& log_env,
                      LiveOpsRuntime& live);

using ShellFactory = std::function<std::unique_ptr<Shell>(const AppContext&)>;
using DialogsFactory = std::function<std::unique_ptr<Dialogs>()>;

// The whole entry routine; returns the process exit code. Without a dialogs factory the
// windowed program's dialogs fail as headless ones do.
int run_studio(const RunOptions& options, AssetStore assets, const ShellFactory& make_shell,
               const DialogsFactory& make_dialogs = {});

}  // namespace tzor::studio
