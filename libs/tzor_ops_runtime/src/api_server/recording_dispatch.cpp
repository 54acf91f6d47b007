/*
 * Carries a recording start or stop to a device over UDP and then works out whether it took
 * effect. The snapshot turns live state into a gateway address plus the last-seen time a caller
 * can hand to the wait as its baseline. The dispatch sends the line and gives back its socket, and
 * the wait must read from that same socket because gateway answers come in on it. Two sources
 * decide the outcome: gateway status messages, which can report a block or a time-out, and the
 * device's live state, which alone confirms.
 */
#include "api_server/recording_dispatch.hpp"

#include <array>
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
#include "tzor/ops_protocol/gateway_command.hpp"

namespace tzor::ops_runtime::api {
namespace asio = boost::asio;
using udp = asio::ip::udp;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kReceiveBuffer = 2048;
// How old a device's last report may be, in milliseconds, and still prove before any waiting that
// the wanted state already holds.
constexpr std::int64_t kFreshMs = 2000;
constexpr auto kRepeatDelay = 250ms;
constexpr auto kPollInterval = 25ms;
constexpr auto kReceiveWindow = 1ms;
constexpr std::string_view kBlockedStorage = "ACQ_START_BLOCKED_STORAGE";
constexpr std::string_view kBlockedFinalizing = "ACQ_START_BLOCKED_FINALIZING";

// Suspends the coroutine rather than its thread. A cancelled wait lands in the discarded error
// code, so it returns early instead of throwing.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  boost::system::error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// A message names another device only by a non-negative integer that is not ours.
bool names_other_device(const json::Value& doc, std::uint16_t device_id) {
  // The first key present settles the question and later ones are not consulted: for device 7, a
  // document with target_device_id 7 and device_id 9 is kept. A first key that is not an unsigned
  // integer counts as naming nobody, so the message is kept too.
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

// The view points into the document's own string, so the document must outlive it. "message" is
// consulted only when "result" is absent; a "result" that is not a string gives empty text.
std::string_view block_text(const json::Value& doc) {
  const json::Value* v = doc.find("result");
  if (!v) v = doc.find("message");
  if (v && v->is_string()) return v->as_string();
  return {};
}

// The rules a passing message decides by: start blocks first, then the gateway's time-out.
bool decide_by_message(RecordingAckOutcome& out, const json::Value& doc, bool start) {
  // A stop is never reported as blocked, so block texts in its messages are passed over. The codes
  // are searched for as substrings, which lets them sit inside a longer text.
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
    // The device state is left as it was, since a gateway time-out says nothing about what the
    // device is doing.
    out.status = "transport_timeout";
    return true;
  }
  return false;
}

// The acknowledgement time is never earlier than the intent: last seen 1000 with intent 1500 gives
// 1500. This matters when the device was already in the wanted state before the command.
void confirm(RecordingAckOutcome& out, bool start, std::int64_t last_seen_ms,
             std::int64_t intent_ms) {
  out.status = "confirmed";
  out.device_state = start ? "recording" : "idle";
  out.acked_at_ms = std::max(last_seen_ms, intent_ms);
}

}  // namespace

// Each failed step returns early with the destination empty but the device fields kept. The
// dispatch then falls back to the broadcast address, so a missing gateway does not stop a command.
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
  // The last colon separates the port, because an IPv6 address has colons of its own. The source
  // port is dropped and replaced by the command port.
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
  return {payload, ops_protocol::single_device_command_line(device_id, payload)};
}

std::string recording_status_request_line(std::uint16_t device_id) {
  return ops_protocol::single_device_command_line(device_id, "!STATT_STATUS_V2\n");
}

asio::awaitable<std::expected<udp::socket, std::string>> dispatch_recording_command(
    std::string line, std::optional<udp::endpoint> destination, const GatewaySendSettings& settings,
    DatagramSender& sender) {
  // The family check runs on the trimmed line before any socket is opened, and that same trimmed
  // text is what goes out both times.
  std::string trimmed(base::trim(line));
  if (!ops_protocol::is_core_command_line(trimmed))
    co_return std::unexpected("refusing to send non-" +
                              std::string(ops_protocol::kCoreCommandFamily) +
                              " recording command: " + trimmed);
  udp::endpoint dest;
  if (destination) {
    dest = *destination;
  } else {
    boost::system::error_code ec;
    auto addr = asio::ip::make_address(settings.broadcast_address, ec);
    if (ec)
      co_return std::unexpected("send recording command UDP to " + settings.broadcast_address +
                                ":" + std::to_string(settings.port) + ": " + ec.message());
    dest = udp::endpoint(addr, settings.port);
  }
  auto opened = open_gateway_socket(co_await asio::this_coro::executor, dest, true);
  if (!opened) {
    const bool bind = opened.error().step == GatewaySocketError::Step::bind;
    co_return std::unexpected(
        (bind ? "bind recording command UDP socket: " : "enable recording command broadcast: ") +
        opened.error().error.message());
  }
  udp::socket socket = std::move(*opened);
  auto ec = co_await sender.send_to(socket, trimmed, dest);
  if (ec)
    co_return std::unexpected("send recording command UDP to " + endpoint_text(dest) + ": " +
                              ec.message());
  // The socket stays open through this pause, so answers to the first send queue up on it for the
  // wait to drain.
  co_await sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(kRepeatDelay));
  ec = co_await sender.send_to(socket, trimmed, dest);
  if (ec) base::log::debug(kTarget, "recording dispatch retry 1/1 failed: " + ec.message());
  // The device id is read back from the command line itself, so the status request cannot go to a
  // different device than the command.
  std::string status = recording_status_request_line(ops_protocol::command_line_device_id(trimmed));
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
  // A timeout of 9000 is clamped to 5000 ms, giving a window of 5,000,000,000 ns.
  const std::int64_t deadline_ns = base::steady_ns() + window_ns;
  const bool wanted = start;

  {
    // Shortcut for a device that already is in the wanted state. It ignores the baseline and asks
    // only for a recent report: at now = 50000, a last-seen time of 48000 confirms and 47999 does
    // not. The guard's block ends before any socket read, so the lock is not held during one.
    auto g = co_await state.runtime->async_read();
    auto it = g->devices.find(device_id);
    if (it != g->devices.end() && it->second.acquiring == wanted &&
        it->second.last_seen_ms >= base::now_ms() - kFreshMs) {
      confirm(out, start, it->second.last_seen_ms, intent_ms);
      co_return out;
    }
  }

  std::array<char, kReceiveBuffer> buf;
  // Takes what queued up during the dispatch without waiting. Foreign or unreadable datagrams are
  // skipped; the first relevant one either decides here or ends the drain, and the loop below
  // reads the rest.
  while (auto got = receive_now(socket, buf)) {
    auto doc = status_message(std::string_view(buf.data(), got->size), device_id);
    if (!doc) continue;
    parse_recording_outcome(out.gateway, *doc);
    // The gateway's first answer usually arrives during the repeat, so a block or a time-out
    // in it must decide here as it would in the loop.
    if (decide_by_message(out, *doc, start)) co_return out;
    // Returns with the outcome still "pending": the gateway reports the command as sent, but the
    // device has confirmed nothing.
    if (out.gateway.status == "sent") co_return out;
    break;
  }

  while (true) {
    // Checked once per pass, so the wait can outlast the deadline by the remainder of one pass.
    if (base::steady_ns() >= deadline_ns) {
      out.status = "transport_timeout";
      co_return out;
    }
    for (;;) {
      // Reads until a window passes with nothing received or an error occurs; both end only this
      // drain, and the live state is still looked at afterwards.
      auto got = co_await receive_within(socket, buf, kReceiveWindow);
      if (!got || !*got) break;
      auto doc = status_message(std::string_view(buf.data(), (*got)->size), device_id);
      if (!doc) continue;
      parse_recording_outcome(out.gateway, *doc);
      if (decide_by_message(out, *doc, start)) co_return out;
    }
    {
      // The read guard lives only in this block. Holding it across the sleep below would keep out
      // the writers whose updates this loop is waiting for.
      auto g = co_await state.runtime->async_read();
      auto it = g->devices.find(device_id);
      if (it != g->devices.end()) {
        const DeviceState& d = it->second;
        // Blocks are tested before confirmation, so a start on a device whose storage is not ok is
        // reported as blocked even if it also says it is acquiring.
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
        // Only a report newer than the baseline counts, otherwise state from before the command
        // could confirm it: with baseline 10000, a last-seen time of 10000 keeps waiting and 10001
        // confirms.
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
