#pragma once
// Live operations start for both the windowed and the headless program: the bootstrap prepares
// the configuration, the store and the state; the runtime start spawns the tasks.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <tzor/base/event_sink.hpp>
#include <tzor/ops_runtime/config.hpp>

#include "live_ops/discovery.hpp"
#include "live_ops/network_identity.hpp"
#include "dispatch/live_ops_state.hpp"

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

// Discovery first, then the ingest listeners, the processor and the two API servers. Events of
// the tasks go to `app`; the tasks run until stop_live_ops.
void start_live_ops_runtime(std::shared_ptr<base::EventSink> app,
                            const LiveOpsBootstrap& bootstrap);

// Stops the runtime tasks (listeners, then the processor after it drained its queue, then the
// API servers). Called before the event sink goes away; also runs at process exit.
void stop_live_ops();

}  // namespace tzor::studio
