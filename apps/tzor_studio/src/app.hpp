#pragma once
// Wires the start-up, the context, the dispatcher and the shell into the running program.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dispatch/dispatcher.hpp"
#include "shell/shell.hpp"
#include "startup.hpp"

namespace tzor::studio {

struct RunOptions {
  bool headless = false;
};

// Parses the program's arguments; an error text for an unknown one.
std::expected<RunOptions, std::string> parse_run_options(const std::vector<std::string>& args);

// Registers every command body this build has; back-end events of the commands go to `events`.
void register_commands(Dispatcher& dispatcher, base::EventSink* events = nullptr);

// The window-event handler: closing or destroying the main window ends the program with 0.
WindowEventHandler make_window_event_handler(Shell& shell);

using ShellFactory = std::function<std::unique_ptr<Shell>(const AppContext&)>;

// The whole entry routine; returns the process exit code.
int run_studio(const RunOptions& options, AssetStore assets, const ShellFactory& make_shell);

}  // namespace tzor::studio
