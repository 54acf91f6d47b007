#pragma once
// Live operations start for both the windowed and the headless program.
#include <expected>
#include <filesystem>
#include <string>

#include <tzor/base/event_sink.hpp>

namespace tzor::studio {

struct LiveOpsBootstrapInput {
  std::filesystem::path app_data_dir;
  base::EventSink* events = nullptr;  // the shell, or a null sink when headless
  bool headless = false;
};

// Configuration from the environment, the operations store opened and migrated in the
// application data folder, the runtime state with the stored device aliases, the broadcast
// channels, then the runtime tasks. Headless runs emit into a null sink of their own. Fails,
// with the failing step's text, only before any task was spawned.
std::expected<void, std::string> bootstrap_live_ops(const LiveOpsBootstrapInput& input);

// Stops the runtime tasks (listeners, then the processor after it drained its queue, then the
// API servers). Called before the event sink goes away; also runs at process exit.
void stop_live_ops();

}  // namespace tzor::studio
