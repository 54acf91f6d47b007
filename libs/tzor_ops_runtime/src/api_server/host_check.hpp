#pragma once
// The names a request's Host may give: a page that reached the API under a name of its own
// choosing (DNS rebinding) is refused, whatever the listener's address.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tzor::ops_runtime::api {

struct HostNames {
  std::vector<std::string> names;  // lower case, without a trailing dot
};

// "localhost", the machine's name and that name with ".local", and the configured API host name.
HostNames host_names(std::string_view machine_name, const std::optional<std::string>& configured);
// The same with the machine's own name read from the system.
HostNames local_host_names(const std::optional<std::string>& configured);

// A Host value (optionally ":port") naming an IPv4 or bracketed IPv6 literal, or one of the names.
bool host_allowed(std::string_view host, const HostNames& allowed);

}  // namespace tzor::ops_runtime::api
