#pragma once
// The direct-link adapter probe: every IPv4 address of an interface that is up, as one JSON
// text in the adapter record form ({"interface_name","host_ipv4","prefix_len","has_carrier"}):
// one object for one address, an array for several, nothing for none. The choice among them is
// made by the caller, the same for every layer.
#include <expected>
#include <functional>
#include <string>

namespace tzor::studio {

// The probe's standard output, or why it could not run.
using AdapterProbe = std::function<std::expected<std::string, std::string>()>;

// Linux: getifaddrs(3); no child process, so a hung probe cannot hold the adapter cache.
std::expected<std::string, std::string> probe_adapters_linux();

}  // namespace tzor::studio
