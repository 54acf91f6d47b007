#pragma once
// The engine commands: the page asks how to reach the studio's own API, which runs inside this
// process with the live-operations runtime. None of them starts or stops anything.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "dispatch/dispatcher.hpp"
#include "dispatch/live_ops_state.hpp"

namespace tzor::studio {

struct EngineConnectionInfo {
  std::string status;
  bool running = false;
  std::string addr;
  std::string healthUrl;
  std::string wsUrl;
  std::optional<std::string> token;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> storeRoot;
  std::optional<std::string> logPath;
  std::optional<std::string> binaryPath;
  std::optional<std::string> lastError;
  std::optional<std::uint64_t> startedAtUnixS;
};

// The twelve members in declaration order; absent ones are null.
std::string engine_connection_info_json(const EngineConnectionInfo& info);

struct EngineInfoEnv {
  std::optional<std::filesystem::path> app_data_dir;
  std::filesystem::path startup_log;
};

// Waits for the runtime state's read lock. The internal listener's error, once it has one,
// makes the record "stopped" with that error: the page then starts without the engine.
EngineConnectionInfo engine_connection_info(const LiveOpsState& ops, const EngineInfoEnv& env);

// engine_start, engine_stop, engine_restart and engine_get_connection_info, which answer the
// record from `live`'s state. Without one they fail like any command whose state is missing.
void register_engine_commands(Dispatcher& dispatcher, EngineInfoEnv env,
                              const LiveCommandEnv& live = {});

}  // namespace tzor::studio
