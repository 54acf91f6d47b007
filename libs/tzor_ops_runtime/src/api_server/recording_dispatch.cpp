#include "api_server/recording_dispatch.hpp"

#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "api_server/http.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/base/log.hpp"
#include "tzor/base/unicode.hpp"
#include "tzor/json/read.hpp"
#include "tzor/ops_protocol/frames.hpp"

namespace tzor::ops_runtime::api {
namespace asio = boost::asio;
using udp = asio::ip::udp;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kReceiveBuffer = 2048;
constexpr std::int64_t kFreshMs = 2000;
constexpr auto kRepeatDelay = 250ms;
constexpr auto kPollInterval = 25ms;
constexpr auto kReceiveWindow = 1ms;
constexpr std::string_view kBlockedStorage = "ACQ_START_BLOCKED_STORAGE";
constexpr std::string_view kBlockedFinalizing = "ACQ_START_BLOCKED_FINALIZING";

std::string hex_upper(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0F]);
  }
  return out;
}

std::string single_line(std::uint16_t device_id, std::string_view payload) {
  return "GWCORE1 SEND SINGLE " + std::to_string(device_id) + " 0 " + hex_upper(payload);
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  boost::system::error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// A message names another device only by a non-negative integer that is not ours.
bool names_other_device(const json::Value& doc, std::uint16_t device_id) {
  for (std::string_view key : {"target_device_id", "source_device_id", "device_id"}) {
    const json::Value* v = doc.find(key);
    if (!v) continue;
    return v->kind() == json::Kind::Unsigned && v->as_unsigned() != device_id;
  }
  return false;
}

// The gateway status document of a datagram, or none when the wait must skip it.
std::optional<json::Value> status_message(std::string_view bytes, std::uint16_t device_id) {
  auto doc = json::parse(bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  const json::Value* kind = doc->find("kind");
  if (!kind || !kind->is_string() || kind->as_string() != "gateway_core_command_status")
    return std::nullopt;
  if (names_other_device(*doc, device_id)) return std::nullopt;
  return std::move(*doc);
}

std::string_view block_text(const json::Value& doc) {
  const json::Value* v = doc.find("result");
  if (!v) v = doc.find("message");
  if (v && v->is_string()) return v->as_string();
  return {};
}

// The rules a passing message decides by: start blocks first, then the gateway's time-out.
bool decide_by_message(RecordingAckOutcome& out, const json::Value& doc, bool start) {
  if (start) {
    auto text = block_text(doc);
    if (text.find(kBlockedStorage) != std::string_view::npos) {
      out.status = "blocked_storage";
      out.device_state = "idle";
      return true;
    }
    if (text.find(kBlockedFinalizing) != std::string_view::npos) {
      out.status = "blocked_finalizing";
      out.device_state = "idle";
      return true;
    }
  }
  const json::Value* phase = doc.find("phase");
  if (phase && phase->is_string() && phase->as_string() == "timeout") {
    out.status = "transport_timeout";
    return true;
  }
  return false;
}

void confirm(RecordingAckOutcome& out, bool start, std::int64_t last_seen_ms,
             std::int64_t intent_ms) {
  out.status = "confirmed";
  out.device_state = start ? "recording" : "idle";
  out.acked_at_ms = std::max(last_seen_ms, intent_ms);
}

// One queued datagram, without waiting; none when nothing is queued or the receive failed.
std::optional<std::size_t> receive_now(udp::socket& socket, std::array<char, kReceiveBuffer>& buf) {
  boost::system::error_code ec;
  socket.non_blocking(true, ec);
  udp::endpoint from;
  std::size_t n = socket.receive_from(asio::buffer(buf), from, 0, ec);
  if (ec) return std::nullopt;
  return n;
}

// Waits at most the receive window for the socket to become readable.
asio::awaitable<bool> readable_within(udp::socket& socket, std::chrono::milliseconds window) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, window);
  boost::system::error_code wait_ec, timer_ec;
  auto r = co_await (socket.async_wait(udp::socket::wait_read,
                                       asio::redirect_error(asio::use_awaitable, wait_ec)) ||
                     timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_ec)));
  co_return r.index() == 0 && !wait_ec;
}

}  // namespace

RecordingTarget snapshot_recording_target(const RuntimeState& state, std::uint16_t device_id,
                                          std::uint16_t command_port) {
  RecordingTarget t;
  std::uint8_t gw_id = 0;
  if (auto it = state.devices.find(device_id); it != state.devices.end()) {
    t.acquiring = it->second.acquiring;
    t.last_seen_ms = it->second.last_seen_ms;
    gw_id = it->second.gw_last;
  }
  auto gw = state.gateways.find(gw_id);
  if (gw == state.gateways.end()) return t;
  const std::string& addr = gw->second.last_source_addr;
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return t;
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(addr.substr(0, colon), ec);
  if (ec) return t;
  t.destination = udp::endpoint(ip, command_port);
  return t;
}

RecordingCommandLine recording_command_line(std::uint16_t device_id, bool start) {
  std::string payload = start ? "r" : "s";
  return {payload, single_line(device_id, payload)};
}

std::string recording_status_request_line(std::uint16_t device_id) {
  return single_line(device_id, "!STATT_STATUS_V2\n");
}

asio::awaitable<std::expected<udp::socket, std::string>> dispatch_recording_command(
    std::string line, std::optional<udp::endpoint> destination, DatagramSender& sender) {
  std::string trimmed(base::trim(line));
  if (trimmed.size() < 8 || trimmed.compare(0, 8, "GWCORE1 ") != 0)
    co_return std::unexpected("refusing to send non-GWCORE1 recording command: " + trimmed);
  udp::endpoint dest;
  if (destination) {
    dest = *destination;
  } else {
    auto settings = gateway_send_settings();
    boost::system::error_code ec;
    auto addr = asio::ip::make_address(settings.broadcast_address, ec);
    if (ec)
      co_return std::unexpected("send recording command UDP to " + settings.broadcast_address +
                                ":" + std::to_string(settings.port) + ": " + ec.message());
    dest = udp::endpoint(addr, settings.port);
  }
  boost::system::error_code ec;
  udp::socket socket(co_await asio::this_coro::executor);
  // The wildcard of the destination's family: an IPv4 socket cannot reach an IPv6 gateway.
  udp::endpoint local(dest.address().is_v6() ? udp::v6() : udp::v4(), 0);
  socket.open(local.protocol(), ec);
  if (!ec) socket.bind(local, ec);
  if (ec) co_return std::unexpected("bind recording command UDP socket: " + ec.message());
  socket.set_option(asio::socket_base::broadcast(true), ec);
  if (ec) co_return std::unexpected("enable recording command broadcast: " + ec.message());
  ec = co_await sender.send_to(socket, trimmed, dest);
  if (ec)
    co_return std::unexpected("send recording command UDP to " + endpoint_text(dest) + ": " +
                              ec.message());
  co_await sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(kRepeatDelay));
  ec = co_await sender.send_to(socket, trimmed, dest);
  if (ec) base::log::debug(kTarget, "recording dispatch retry 1/1 failed: " + ec.message());
  std::string status = recording_status_request_line(command_line_device_id(trimmed));
  ec = co_await sender.send_to(socket, status, dest);
  if (ec)
    base::log::debug(kTarget,
                     "recording: status request broadcast failed (non-fatal): " + ec.message());
  co_return std::move(socket);
}

asio::awaitable<RecordingAckOutcome> await_recording_ack(const AppState& state, udp::socket& socket,
                                                         std::uint16_t device_id, bool start,
                                                         std::int64_t baseline_last_seen_ms,
                                                         std::int64_t intent_ms,
                                                         std::uint64_t timeout_ms) {
  RecordingAckOutcome out;
  // Capped before any arithmetic, so the deadline cannot overflow.
  const std::int64_t window_ns =
      static_cast<std::int64_t>(std::clamp<std::uint64_t>(timeout_ms, 1, kRecordingAckMaxMs)) *
      1'000'000;
  const std::int64_t deadline_ns = base::steady_ns() + window_ns;
  const bool wanted = start;

  {
    auto g = co_await state.runtime->async_read();
    auto it = g->devices.find(device_id);
    if (it != g->devices.end() && it->second.acquiring == wanted &&
        it->second.last_seen_ms >= base::now_ms() - kFreshMs) {
      confirm(out, start, it->second.last_seen_ms, intent_ms);
      co_return out;
    }
  }

  std::array<char, kReceiveBuffer> buf;
  while (auto n = receive_now(socket, buf)) {
    auto doc = status_message(std::string_view(buf.data(), *n), device_id);
    if (!doc) continue;
    parse_recording_outcome(out.gateway, *doc);
    // The gateway's first answer usually arrives during the repeat, so a block or a time-out
    // in it must decide here as it would in the loop.
    if (decide_by_message(out, *doc, start)) co_return out;
    if (out.gateway.status == "sent") co_return out;
    break;
  }

  while (true) {
    if (base::steady_ns() >= deadline_ns) {
      out.status = "transport_timeout";
      co_return out;
    }
    while (co_await readable_within(
        socket, std::chrono::duration_cast<std::chrono::milliseconds>(kReceiveWindow))) {
      auto n = receive_now(socket, buf);
      if (!n) break;
      auto doc = status_message(std::string_view(buf.data(), *n), device_id);
      if (!doc) continue;
      parse_recording_outcome(out.gateway, *doc);
      if (decide_by_message(out, *doc, start)) co_return out;
    }
    {
      auto g = co_await state.runtime->async_read();
      auto it = g->devices.find(device_id);
      if (it != g->devices.end()) {
        const DeviceState& d = it->second;
        if (start && !d.sd_ok) {
          out.status = "blocked_storage";
          out.device_state = "idle";
          co_return out;
        }
        if (start &&
            (d.status == "online_finalizing" || (d.flags & ops_protocol::kPacketFinalizing))) {
          out.status = "blocked_finalizing";
          out.device_state = "idle";
          co_return out;
        }
        if (d.acquiring == wanted && d.last_seen_ms > baseline_last_seen_ms) {
          confirm(out, start, d.last_seen_ms, intent_ms);
          co_return out;
        }
      }
    }
    co_await sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(kPollInterval));
  }
}

}  // namespace tzor::ops_runtime::api
