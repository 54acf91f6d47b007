#pragma once
// The entry routine's start-up sequence, up to the point where the shell takes over.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "config/app_config.hpp"
#include "dispatch/shared_state.hpp"
#include "logging/crash_log.hpp"
#include "logging/studio_log.hpp"

namespace tzor::studio {

inline constexpr const char* kBuildMarker = "build marker version=0.1.0 normalization=disabled";
inline constexpr std::size_t kContextThreadStack = 8u * 1024u * 1024u;

// What the sequence asks of the process, replaceable in tests.
struct StartupEnv {
  CrashLogEnv crash_log = crash_log_env_from_process();
  std::function<std::optional<std::filesystem::path>()> exe_path;
  std::function<std::error_code(const std::filesystem::path&)> change_dir;
  std::optional<std::string> no_color;    // NO_COLOR
  std::optional<std::string> log_filter;  // the facade's filter variable
  WallClockMs clock = system_unix_ms;
  bool install_panic_hook = true;
};

StartupEnv startup_env_from_process();

struct StartupState {
  std::filesystem::path startup_log;
  std::shared_ptr<SidecarState> sidecar;
};

// Steps 1-9: crash log path, fault hook, the start-up lines, working directory, log facade,
// shared state.
StartupState run_startup_sequence(const StartupEnv& env);

// Builds the application context on its own thread with an 8 MiB stack and waits for it.
// An error when the builder failed (the fault is already in the start-up log).
std::expected<AppContext, std::string> build_context_on_thread(
    AssetStore assets, const std::filesystem::path& startup_log,
    std::function<AppContext(AssetStore)> builder = run_generate_context);

}  // namespace tzor::studio
