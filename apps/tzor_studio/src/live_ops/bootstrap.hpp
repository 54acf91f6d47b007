#pragma once
// Live operations start for both the windowed and the headless program: the bootstrap prepares
// the configuration, the store and the state; the runtime start spawns the tasks.
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <tzor/base/event_sink.hpp>
#include <tzor/ops_runtime/config.hpp>
#include <tzor/ops_runtime/runtime_tasks.hpp>

#include "dispatch/live_ops_state.hpp"
#include "live_ops/discovery.hpp"
#include "live_ops/network_identity.hpp"

namespace tzor::studio {

struct LiveOpsBootstrap {
  LiveOpsState ops_state;
  std::string udp_bind;
  std::string api_bind;
  std::string api_display_bind;
  std::string external_api_bind;
  std::string external_api_display_bind;
  std::string live_ecg_bind;
  std::optional<std::string> api_hostname;
  bool live_ecg_enabled = true;
  // TZOR_API_ALLOWED_ORIGINS, read with the rest of the configuration.
  ops_runtime::api::AllowedOrigins allowed_origins;
  // The program's packed pages, for the API to serve when it finds no web UI folder.
  ops_runtime::api::PackedPages packed_pages;
};

// Configuration from the environment with the advertised addresses and host name resolved, the
// application data folder created, the operations
// store opened and migrated in it, the runtime state with the stored aliases, participants and
// roster, the broadcast channels and an empty direct-link cache. Fails with the failing step's
// text; nothing runs yet.
std::expected<LiveOpsBootstrap, std::string> bootstrap_live_ops(
    const std::filesystem::path& app_data_dir,
    const NetworkProbe& probe = network_probe_from_env());

// What discovery announces: the host name (else "tzo-studio"), the session, and the port other
// machines can reach, the external API's (18080 when its bind is not an address and port).
StudioDiscoveryConfig studio_discovery_config(const ops_runtime::RuntimeState& state);

// The program's running live operations: discovery and the runtime tasks. The program holds
// one from before the setup hook starts it until after the shell stopped; its end stops what
// still runs.
class LiveOpsRuntime {
 public:
  explicit LiveOpsRuntime(DiscoveryStarter discovery = [](const StudioDiscoveryConfig& c) {
    return start_studio_discovery(c);
  });
  ~LiveOpsRuntime();
  LiveOpsRuntime(const LiveOpsRuntime&) = delete;
  LiveOpsRuntime& operator=(const LiveOpsRuntime&) = delete;

  // The ingest listeners, the processor and the two API servers; discovery once the external
  // API server is bound, announcing the port it listens on (the configured one when it cannot
  // bind). Events of the tasks go to `app`, until stop.
  void start(std::shared_ptr<base::EventSink> app, const LiveOpsBootstrap& bootstrap);
  // The tasks (listeners, then the processor after it drained its queue, then the API servers),
  // then discovery's responder. Called before the event sink goes away; safe twice.
  void stop();

 private:
  // Called from the external API server's task: starts discovery unless this start was stopped
  // or followed by another.
  void announce(std::uint64_t start, const StudioDiscoveryConfig& config);

  DiscoveryStarter discovery_starter_;
  std::mutex lock_;
  std::unique_ptr<ops_runtime::RuntimeTasks> tasks_;
  StudioDiscovery discovery_;
  std::uint64_t starts_ = 0;
  bool stopped_ = false;
};

}  // namespace tzor::studio
