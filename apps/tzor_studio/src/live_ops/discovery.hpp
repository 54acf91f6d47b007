#pragma once
// Where the studio announces itself to tablets and gateways on the network: the settings, and
// the one call that starts the announcers.
#include <cstdint>
#include <functional>
#include <string>

namespace tzor::studio {

struct StudioDiscoveryConfig {
  std::string display_name;
  std::string session_id;
  std::string api_version;
  std::uint16_t api_port = 0;
  bool mdns_enabled = false;
  bool udp_probe_enabled = false;
  friend bool operator==(const StudioDiscoveryConfig&, const StudioDiscoveryConfig&) = default;
};

// This build has no announcer: it logs, per service, that it is switched off or not available.
void start_studio_discovery(const StudioDiscoveryConfig& config);

// The starter the runtime start calls; tests install a recording one.
using DiscoveryStarter = std::function<void(const StudioDiscoveryConfig&)>;
void set_discovery_starter(DiscoveryStarter starter);
DiscoveryStarter discovery_starter();

}  // namespace tzor::studio
