#pragma once
// The web UI's log commands: the log folder setting, tails, counters and its own events, and
// the participant file it writes itself.
#include <functional>
#include <optional>
#include <string>

#include <tzor/base/event_sink.hpp>

#include "dispatch/dispatcher.hpp"
#include "logging/log_settings.hpp"

namespace tzor::studio {

struct LogCommandDeps {
  std::function<LogSettingsEnv()> env;
  // Where "log://settings-changed" goes; may answer nullptr (nothing to emit to).
  std::function<base::EventSink*()> events;
  // The folder dialog: the chosen path, or nullopt when nothing was chosen or it failed.
  std::function<std::optional<std::string>(const std::string& title)> pick_folder;
};

// The tail of a category file: the last n lines, CR before LF dropped, invalid UTF-8 replaced.
std::expected<std::vector<std::string>, std::string> log_tail(std::string_view kind,
                                                              std::uint64_t n);

void register_log_commands(Dispatcher& dispatcher, LogCommandDeps deps);

}  // namespace tzor::studio
