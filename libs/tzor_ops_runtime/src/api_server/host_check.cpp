/*
 * Decides whether the Host value of a request is acceptable, against a list of names built
 * beforehand. The list and the incoming name pass through the same normalisation, so the final
 * check is a plain string search. IP literals are accepted without consulting the list, since DNS
 * rebinding depends on a name.
 */
#include "api_server/host_check.hpp"

#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

namespace tzor::ops_runtime::api {
namespace {

std::string normal_name(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  std::string out(name);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool port_text(std::string_view p) {
  // At most five digits, the length of 65535. An empty text passes, so "localhost:" is taken like
  // "localhost".
  return p.size() <= 5 &&
         std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

HostNames host_names(std::string_view machine_name, const std::optional<std::string>& configured) {
  HostNames h;
  auto add = [&](std::string_view n) {
    auto name = normal_name(n);
    if (!name.empty() && std::find(h.names.begin(), h.names.end(), name) == h.names.end())
      h.names.push_back(std::move(name));
  };
  add("localhost");
  if (!machine_name.empty()) {
    add(machine_name);
    add(std::string(machine_name) + ".local");
  }
  if (configured) add(*configured);
  return h;
}

HostNames local_host_names(const std::optional<std::string>& configured) {
  char buf[256] = {};
  std::string_view machine;
  // The zeroed buffer and the withheld last byte keep the text null-terminated even when the name
  // fills it.
  if (::gethostname(buf, sizeof buf - 1) == 0) machine = buf;
  return host_names(machine, configured);
}

bool host_allowed(std::string_view host, const HostNames& allowed) {
  boost::system::error_code ec;
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    auto rest = host.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !port_text(rest.substr(1)))) return false;
    (void)boost::asio::ip::make_address_v6(std::string(host.substr(1, close - 1)), ec);
    return !ec;
  }
  auto colon = host.rfind(':');
  // Without a colon rfind gives npos, and substr(0, npos) keeps the whole value.
  auto name = host.substr(0, colon);
  if (colon != std::string_view::npos && !port_text(host.substr(colon + 1))) return false;
  (void)boost::asio::ip::make_address_v4(std::string(name), ec);
  if (!ec) return true;
  auto n = normal_name(name);
  return std::find(allowed.names.begin(), allowed.names.end(), n) != allowed.names.end();
}

}  // namespace tzor::ops_runtime::api
