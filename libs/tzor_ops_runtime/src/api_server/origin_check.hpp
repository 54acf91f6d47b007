#pragma once
// Which web pages may use the API: a browser sends the page's origin with every cross-origin
// request and every WebSocket handshake, so a request whose Origin is not one of the studio's
// own pages (or one the operator listed) is refused before any route runs. Requests without an
// Origin (outside controllers, scripts) are served as ever.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_server/host_check.hpp"
#include "tzor/ops_runtime/api_server.hpp"

namespace tzor::ops_runtime::api {

// The origin of the desktop window's pages (its packaged scheme).
inline constexpr std::string_view kWindowOrigin = "tzor://localhost";

// The host forms a page of this studio is reached under: the loopback literals, the names the
// Host check allows, the advertised and bound hosts and this machine's interface addresses.
struct OwnOrigins {
  std::vector<std::string> hosts;    // as written in an origin ("127.0.0.1", "[::1]", "lab-1")
  std::vector<std::uint16_t> ports;  // of both listeners, bound or configured
};

// "http://{host}:{port}" for each host and port (and "http://{host}" for port 80), lower case,
// with the window's origin.
std::vector<std::string> own_origin_texts(const OwnOrigins& own);

// An Origin value as compared: lower case, without a trailing "/".
std::string normal_origin(std::string_view origin);

class OriginCheck {
 public:
  OriginCheck(HostNames names, AllowedOrigins allowed);

  // Whether a request with this Origin is served. The own origins are gathered again (at most
  // once a second) when an origin is not found, so a listener bound after this one is known.
  boost::asio::awaitable<bool> allows(std::string_view origin, const AppState& state);
  // The value of access-control-allow-origin for a request with this Origin (none: "*").
  std::string cors_origin(const std::string* origin) const;

  // Records the port this listener is bound to.
  void listening_on(std::uint16_t port);

 private:
  bool known(const std::string& origin) const;
  boost::asio::awaitable<void> gather(const AppState& state);

  HostNames names_;
  AllowedOrigins allowed_;
  mutable std::mutex m_;
  std::vector<std::string> own_;
  std::vector<std::uint16_t> bound_ports_;
  std::optional<std::chrono::steady_clock::time_point> gathered_;
};

}  // namespace tzor::ops_runtime::api
