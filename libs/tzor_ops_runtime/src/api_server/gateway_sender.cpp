#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>

#include "api_server/http.hpp"
#include "tzor/base/log.hpp"
#include "tzor/base/unicode.hpp"

namespace tzor::ops_runtime::api {
namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {
std::mutex g_settings_mutex;
GatewaySendSettings g_settings;

std::string endpoint_text(const udp::endpoint& ep) {
  if (ep.address().is_v6())
    return "[" + ep.address().to_string() + "]:" + std::to_string(ep.port());
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}
}  // namespace

void set_gateway_send_settings(GatewaySendSettings settings) {
  std::lock_guard lk(g_settings_mutex);
  g_settings = std::move(settings);
}

GatewaySendSettings gateway_send_settings() {
  std::lock_guard lk(g_settings_mutex);
  return g_settings;
}

asio::awaitable<std::expected<void, std::string>> send_gateway_command_line(
    std::string_view line, std::optional<std::string> gateway_ip) {
  std::string trimmed(base::trim(line));
  if (trimmed.size() < 8 || trimmed.compare(0, 8, "GWCORE1 ") != 0)
    co_return std::unexpected("refusing to send non-GWCORE1 line to gateway UDP port: " + trimmed);
  auto settings = gateway_send_settings();
  boost::system::error_code ec;
  bool broadcast = !gateway_ip.has_value();
  auto dest_addr = asio::ip::make_address(broadcast ? settings.broadcast_address : *gateway_ip, ec);
  if (ec)
    co_return std::unexpected("send UDP to " +
                              (broadcast ? settings.broadcast_address : *gateway_ip) + ": " +
                              ec.message());
  udp::endpoint dest(dest_addr, settings.port);

  auto ex = co_await asio::this_coro::executor;
  udp::socket sock(ex);
  // The wildcard of the destination's own family, so IPv6 gateways are reachable too.
  udp::endpoint local(dest_addr.is_v6() ? udp::v6() : udp::v4(), 0);
  sock.open(local.protocol(), ec);
  if (!ec) sock.bind(local, ec);
  if (ec) co_return std::unexpected("bind UDP socket: " + ec.message());
  if (broadcast) {
    sock.set_option(asio::socket_base::broadcast(true), ec);
    if (ec) co_return std::unexpected("set SO_BROADCAST: " + ec.message());
  }
  co_await sock.async_send_to(asio::buffer(trimmed), dest,
                              asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected("send UDP to " + endpoint_text(dest) + ": " + ec.message());
  base::log::debug(kTarget, "gateway command dispatched via UDP to " + endpoint_text(dest) + " (" +
                                std::to_string(trimmed.size()) + " bytes)");
  sock.close(ec);
  co_return std::expected<void, std::string>{};
}

std::uint16_t command_line_device_id(std::string_view line) {
  auto tokens = base::split_white_space(line);
  if (tokens.size() < 4) return 0;
  std::string_view t = tokens[3];
  if (t == "+" || t == "-") return 0;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return 0;
  std::uint32_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    if (v > 65535) return 0;
  }
  return static_cast<std::uint16_t>(v);
}

}  // namespace tzor::ops_runtime::api
