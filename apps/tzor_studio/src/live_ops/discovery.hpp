#pragma once
// Where the studio announces itself to tablets and gateways on the network: the UDP probe
// responder (one text line for the 17-byte probe) and the multicast DNS record, both started
// once with the values of that moment and never changed.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "platform/mdns_publisher.hpp"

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

inline constexpr std::string_view kStudioProbe = "MDF1STUDIO_PROBE\n";
inline constexpr std::string_view kStudioServiceType = "_tzor-studio._tcp";

// "TZOR-STUDIO {port} {session_id}\n"
std::string render_probe_reply(const StudioDiscoveryConfig& config);
// display_name, session_id, api_version, in that order.
std::vector<std::pair<std::string, std::string>> discovery_txt_properties(
    const StudioDiscoveryConfig& config);
// The instance name: display_name, "tzo-studio" when empty.
std::string discovery_instance_name(const StudioDiscoveryConfig& config);

// The responder bound to `bind_text` ("0.0.0.0:18081" in the program), answering each exact
// probe from the bound socket until its executor stops or its receive is cancelled (quietly).
boost::asio::awaitable<void> studio_probe_responder(
    std::shared_ptr<const StudioDiscoveryConfig> config, std::string bind_text);

// The publisher thread's body: the record published step by step, then the daemon's events
// until they end. Every failure is logged and ends the body.
void run_mdns_publisher(std::shared_ptr<const StudioDiscoveryConfig> config,
                        MdnsPublisher& publisher);

struct DiscoveryDeps {
  std::function<std::unique_ptr<MdnsPublisher>()> publisher = make_linux_mdns_publisher;
  std::string probe_bind = "0.0.0.0:18081";
};

// Starts the publisher thread ("studio-mdns-pub") and the responder on discovery's own
// asynchronous runtime; never waits on the network.
void start_studio_discovery(const StudioDiscoveryConfig& config, const DiscoveryDeps& deps);
void start_studio_discovery(const StudioDiscoveryConfig& config);
// At shut-down: the responder's receive is cancelled and it ends without a line.
void stop_studio_discovery();

// The starter the runtime start calls; tests install a recording one.
using DiscoveryStarter = std::function<void(const StudioDiscoveryConfig&)>;
void set_discovery_starter(DiscoveryStarter starter);
DiscoveryStarter discovery_starter();

}  // namespace tzor::studio
