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

// Discovery's own asynchronous runtime, where the responder runs, held by whoever started it.
// Stopping it (or its end) cancels the responder's receive, which ends without a line; the
// publisher thread is not stopped, it lives as long as the process.
class StudioDiscovery {
 public:
  StudioDiscovery();
  StudioDiscovery(StudioDiscovery&&) noexcept;
  StudioDiscovery& operator=(StudioDiscovery&&) noexcept;
  ~StudioDiscovery();
  void stop();

 private:
  friend StudioDiscovery start_studio_discovery(const StudioDiscoveryConfig&, const DiscoveryDeps&);
  struct Runtime;
  std::unique_ptr<Runtime> runtime_;
};

// Starts the publisher thread ("studio-mdns-pub") and the responder on discovery's own
// asynchronous runtime; never waits on the network.
[[nodiscard]] StudioDiscovery start_studio_discovery(const StudioDiscoveryConfig& config,
                                                     const DiscoveryDeps& deps = {});

// What the runtime start announces the studio with; tests give a recording one.
using DiscoveryStarter = std::function<StudioDiscovery(const StudioDiscoveryConfig&)>;

}  // namespace tzor::studio
