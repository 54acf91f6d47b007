#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>

#include <cstdlib>

#include "api_server/datagram_send.hpp"
#include "api_server/http.hpp"
#include "tzor/base/log.hpp"
#include "tzor/base/unicode.hpp"

namespace tzor::ops_runtime::api {
namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {
std::mutex g_settings_mutex;
GatewaySendSettings g_settings;

class SocketSender final : public DatagramSender {
 public:
  asio::awaitable<boost::system::error_code> send_to(udp::socket& socket, std::string_view bytes,
                                                     const udp::endpoint& destination) override {
    boost::system::error_code ec;
    co_await socket.async_send_to(asio::buffer(bytes.data(), bytes.size()), destination,
                                  asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }
};
}  // namespace

std::string endpoint_text(const udp::endpoint& ep) {
  if (ep.address().is_v6())
    return "[" + ep.address().to_string() + "]:" + std::to_string(ep.port());
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

std::shared_ptr<DatagramSender> socket_datagram_sender() {
  static const auto sender = std::make_shared<SocketSender>();
  return sender;
}

DatagramSender& datagram_sender_of(const AppState& state) {
  if (state.datagram_sender) return *state.datagram_sender;
  return *socket_datagram_sender();
}

GatewaySendSettings gateway_send_settings_from_env() {
  GatewaySendSettings settings;
  if (const char* addr = std::getenv("TZOR_GATEWAY_BROADCAST_ADDR"); addr && *addr)
    settings.broadcast_address = addr;
  if (const char* addr = std::getenv("TZOR_GATEWAY_DIRECT_ADDR"); addr && *addr)
    settings.direct_gateway_ipv4 = addr;
  if (const char* port = std::getenv("TZOR_GATEWAY_COMMAND_PORT")) {
    std::string_view t = base::trim(port);
    std::uint32_t v = 0;
    bool ok = !t.empty() && t.size() <= 5;
    for (char c : t) {
      if (c < '0' || c > '9') ok = false;
      if (ok) v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (ok && v >= 1 && v <= 65535) settings.port = static_cast<std::uint16_t>(v);
  }
  return settings;
}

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
  co_return co_await send_gateway_command_line(line, std::move(gateway_ip),
                                               *socket_datagram_sender());
}

asio::awaitable<std::expected<void, std::string>> send_gateway_command_line(
    std::string_view line, std::optional<std::string> gateway_ip, DatagramSender& sender) {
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
  ec = co_await sender.send_to(sock, trimmed, dest);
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
