#pragma once
// The direct-link adapter: the computer's address on the gateway's own network 192.168.7.0/24,
// found from the adapter probe, and detected at most once per 5 seconds while one is found.
// Also the one record of a network test (ping, speed test).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tzor/json/value.hpp>

#include "dispatch/live_ops_state.hpp"
#include "platform/adapter_probe.hpp"

namespace tzor::studio {

using DirectLinkDetector = std::function<std::optional<DirectLinkAdapter>()>;

// One IPv4 address of an adapter that is up, as the probe reports it.
struct AdapterRecord {
  std::string interface_name;
  std::string host_ipv4;
  std::uint64_t prefix_len = 0;
  bool has_carrier = true;
  friend bool operator==(const AdapterRecord&, const AdapterRecord&) = default;
};

// Text name and host, an integer prefix length of 0 or more; a missing or non-boolean
// has_carrier counts as true.
std::optional<AdapterRecord> parse_adapter_record(const json::Value& value);

// The first record with carrier, prefix 24 and a host on 192.168.7. other than the gateway's
// own 192.168.7.1, from the probe's whole output (one object or an array); the adapter's
// gateway address is `gateway_ipv4`.
std::optional<DirectLinkAdapter> choose_direct_link_adapter(std::string_view probe_output,
                                                            const std::string& gateway_ipv4);

// A fresh probe through `probe`; the adapter's gateway address is `gateway_ipv4` (the
// direct-gateway setting).
std::optional<DirectLinkAdapter> detect_direct_link_adapter(const AdapterProbe& probe,
                                                            const std::string& gateway_ipv4);

// A cached adapter younger than 5 whole seconds, else a detection under the cache lock (callers
// wait for one detection); "none" is never cached.
std::optional<DirectLinkAdapter> cached_direct_link_adapter(
    const LiveOpsState& ops, const DirectLinkDetector& detect,
    const std::function<std::chrono::steady_clock::time_point()>& now);
// The same with the Linux probe and the state's direct-gateway setting, at the steady clock.
std::optional<DirectLinkAdapter> cached_direct_link_adapter(const LiveOpsState& ops);

// {"interface_name","host_ipv4","gateway_ipv4"}
std::string to_json(const DirectLinkAdapter& adapter);

// Records a ping or speed test: the gateway_cmd activity entry {gw_id target, command kind},
// then the details as one "activity" line of the central log store when they are a non-empty
// object and a store runs. Never fails.
void log_network_test(std::string_view kind, const std::string& target, const json::Value& details);

}  // namespace tzor::studio
