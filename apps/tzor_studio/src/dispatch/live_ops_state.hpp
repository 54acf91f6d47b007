#pragma once
// The live-operations state the commands and the note listener share: the store path, the one
// runtime state, the two broadcast channels, the direct-link adapter cache, what each API
// server has done and where gateway datagrams go. Copies share the handles, not the data.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <tzor/ops_runtime/api_server.hpp>
#include <tzor/ops_runtime/runtime_tasks.hpp>
#include <tzor/ops_runtime/state.hpp>

namespace tzor::studio {

// The network adapter that links this computer straight to a gateway.
struct DirectLinkAdapter {
  std::string interface_name;
  std::string host_ipv4;
  std::string gateway_ipv4;
  friend bool operator==(const DirectLinkAdapter&, const DirectLinkAdapter&) = default;
};

// The last adapter found, with the monotonic time it was found at; empty at start.
struct DirectLinkAdapterCache {
  std::mutex lock;
  std::optional<std::pair<std::chrono::steady_clock::time_point, DirectLinkAdapter>> entry;
};

struct LiveOpsState {
  std::string store_path;
  ops_runtime::SharedRuntimeState runtime;
  ops_runtime::api::TextBroadcast status_tx{1024};
  ops_runtime::api::TextBroadcast recording_tx{64};
  std::shared_ptr<DirectLinkAdapterCache> direct_link_cache =
      std::make_shared<DirectLinkAdapterCache>();
  std::shared_ptr<ops_runtime::ApiListenerRecord> internal_listener =
      std::make_shared<ops_runtime::ApiListenerRecord>();
  std::shared_ptr<ops_runtime::ApiListenerRecord> external_listener =
      std::make_shared<ops_runtime::ApiListenerRecord>();
  // Where gateway command lines, power-off datagrams and markers go; read once at start-up and
  // handed to the API listeners too.
  ops_runtime::GatewaySendSettings gateway_send;
};

// The state the setup hook registered, for the commands; none before it ran.
void register_live_ops_state(LiveOpsState state);
std::optional<LiveOpsState> registered_live_ops_state();

}  // namespace tzor::studio
