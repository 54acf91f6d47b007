#include "live_ops/discovery.hpp"

#include <mutex>

#include "studio_log.hpp"

namespace tzor::studio {
namespace {

constexpr const char* kTarget = "studio.discovery";

std::mutex g_lock;
DiscoveryStarter g_starter;

}  // namespace

void start_studio_discovery(const StudioDiscoveryConfig& config) {
  if (!config.mdns_enabled)
    log_info(kTarget, "studio.discovery: mDNS publisher disabled by config");
  else
    log_warn(kTarget, "studio.discovery: mDNS publisher not available in this build");
  if (!config.udp_probe_enabled)
    log_info(kTarget, "studio.discovery: udp probe listener disabled by config");
  else
    log_warn(kTarget, "studio.discovery: udp probe listener not available in this build");
}

void set_discovery_starter(DiscoveryStarter starter) {
  std::lock_guard lk(g_lock);
  g_starter = std::move(starter);
}

DiscoveryStarter discovery_starter() {
  std::lock_guard lk(g_lock);
  if (g_starter) return g_starter;
  return start_studio_discovery;
}

}  // namespace tzor::studio
