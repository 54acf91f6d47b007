/*
 * Sends one gateway command line as a UDP datagram and gathers the JSON replies until the command
 * counts as complete or the wait runs out. send_gateway_command checks the line, marks how far the
 * runtime's two reply lists have grown, sends, and listens on the same socket; each quiet read is
 * used to fold in list entries added since the marks. An Exchange carries what was gathered
 * through that loop, with equal values listed once. Core lines end on final statuses, config lines
 * on config replies. The registration at the end also wires up the two power-off commands.
 */
#include "devices/gateway_commands.hpp"

#include "dispatch/answer_on_pool.hpp"

#include <arpa/inet.h>

#include <array>
#include <utility>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <tzor/base/process.hpp>
#include <tzor/base/unicode.hpp>
#include <tzor/json/read.hpp>
#include <tzor/json/write.hpp>
#include <tzor/ops_protocol/gateway_command.hpp>
#include <tzor/ops_runtime/activity_logger.hpp>
#include <tzor/ops_runtime/api_server.hpp>
#include <tzor/ops_runtime/gateway_link.hpp>

#include "devices/direct_link.hpp"
#include "devices/gateway_command_privacy.hpp"
#include "dispatch/args.hpp"
#include "dispatch/command_records.hpp"

namespace tzor::studio {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

constexpr std::string_view kStatusKind = "gateway_core_command_status";

// Neither kind of address names a single gateway, so neither may serve as a label or be accepted
// as a sender.
bool unusable_source(const asio::ip::address_v4& a) {
  return a.is_unspecified() || a.is_multicast();
}

// A non-object, a missing member and a member of another type all read as "", so callers can
// compare the text directly.
std::string text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.is_object() ? v.find(key) : nullptr;
  return m != nullptr && m->is_string() ? m->as_string() : std::string();
}

bool is_config_kind(std::string_view kind) {
  return kind == "gateway_config_ack" || kind == "gateway_config_status";
}

// A rate setting is answered more than once while the radio settles; any other ends the wait.
bool config_reply_ends(const json::Value& v) {
  const json::Value* s = v.find("setting");
  return s == nullptr || !s->is_string() || s->as_string() != "espnow_rate_ms";
}

// What one call has gathered so far.
struct Exchange {
  bool core = false;  // a core-family line (else a config-family one)
  // The only address replies are accepted from; empty while a broadcast line has had no answer.
  std::optional<asio::ip::address_v4> controller;
  // Set when the destination was known before sending; it takes precedence over responder_label
  // wherever a label is needed.
  std::optional<std::string> target_label;
  std::optional<std::string> responder_label;
  // Devices that must each report a final status; when empty, one final status is enough.
  std::set<std::uint16_t> expected;
  // Holds the config replies and the statuses alike, while the statuses member below holds just
  // those on which completion is judged.
  std::vector<json::Value> responses;
  std::vector<json::Value> statuses;
  // Append counts of the shared lists taken before sending; entries added after them are treated
  // as replies to this call.
  std::uint64_t status_mark = 0;
  std::uint64_t config_mark = 0;
};

// The entries appended to a capped list since `mark`, oldest first: the newest
// min(appended - mark, size) of it.
std::vector<json::Value> entries_since(const std::deque<json::Value>& list, std::uint64_t appended,
                                       std::uint64_t mark) {
  // The append count can outrun a capped list: appended 120, mark 100 and 15 entries held give 20
  // fresh ones, of which the 15 present are taken. The comparison keeps the unsigned subtraction
  // from wrapping.
  const std::uint64_t fresh = appended > mark ? appended - mark : 0;
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(fresh, list.size()));
  return {list.end() - static_cast<std::ptrdiff_t>(take), list.end()};
}

// One look at the shared lists; true when it ends the wait.
bool shared_list_pass(Exchange& ex, const LiveOpsState& ops) {
  std::vector<json::Value> statuses, configs;
  {
    // The entries are copied under the read lock, which ends with this block, so labelling and
    // comparing do not hold up the runtime.
    auto state = ops.runtime->read();
    statuses = entries_since(state->gateway_command_statuses,
                             state->gateway_command_statuses_appended, ex.status_mark);
    configs = entries_since(state->gateway_config_statuses, state->gateway_config_statuses_appended,
                            ex.config_mark);
  }
  bool done = false;
  // Listed entries get the same controller_id as replies read from the socket; otherwise a status
  // arriving both ways would differ in that member and be listed twice.
  const auto& label = ex.target_label ? ex.target_label : ex.responder_label;
  for (auto& status : statuses) {
    if (label) annotate_controller_id(status, *label);
    // Judged here because the value is moved from two lines below.
    const bool final = is_final_gateway_status(status);
    push_unique_value(ex.statuses, status);
    push_unique_value(ex.responses, std::move(status));
    // A completion seen only through the ingest port ends the wait as one on the socket does.
    if (ex.core && gateway_command_complete(ex.statuses, ex.expected, final)) {
      done = true;
      break;
    }
  }
  for (auto& config : configs) {
    const bool ends = config_reply_ends(config);
    push_unique_value(ex.responses, std::move(config));
    // For a config line, entries after the concluding reply are left out; a core line takes them
    // all as additional responses.
    if (!ex.core && ends) break;
  }
  // This pass runs only after a quiet read, so a config line is done once anything has been
  // gathered, including rate replies that did not end the wait when they arrived.
  if (!ex.core && !ex.responses.empty()) done = true;
  return done;
}

json::Value array_of(const std::vector<json::Value>& values) {
  json::Value a = json::Value::array();
  for (const auto& v : values) a.push_back(v);
  return a;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> parse_gateway_controller_ipv4(
    const std::optional<std::string>& text) {
  if (!text) return std::optional<std::string>();
  const std::string t(base::trim(*text));
  if (t.empty()) return std::optional<std::string>();
  in_addr a{};
  if (::inet_pton(AF_INET, t.c_str(), &a) != 1)
    return std::unexpected("gateway controller must be an IPv4 address, received " + t);
  const asio::ip::address_v4 ip(ntohl(a.s_addr));
  if (ip.is_multicast() || ip.is_unspecified() || ip == asio::ip::address_v4::broadcast())
    return std::unexpected("gateway controller must be a unicast IPv4 address, received " +
                           ip.to_string());
  return std::optional<std::string>(ip.to_string());
}

std::string gateway_controller_label(std::string_view ipv4) {
  return "network:" + std::string(ipv4);
}

bool is_final_gateway_status(const json::Value& value) {
  const std::string phase = text_member(value, "phase");
  if (phase == "local" || phase == "result" || phase == "timeout") return true;
  // An error status with no phase at all is final, since the missing phase reads as "". An error
  // in phase "submitted" is not, so the wait goes on.
  const json::Value* status = value.is_object() ? value.find("status") : nullptr;
  return status != nullptr && status->is_string() && status->as_string() == "error" &&
         phase != "submitted";
}

std::set<std::uint16_t> collect_final_status_device_ids(const std::vector<json::Value>& statuses) {
  std::set<std::uint16_t> ids;
  for (const auto& v : statuses) {
    if (!v.is_object() || !is_final_gateway_status(v)) continue;
    const json::Value* id = v.find("source_device_id");
    if (id == nullptr) id = v.find("target_device_id");
    // The kind check shuts out strings and negative numbers, and the range check makes the cast to
    // 16 bits lossless.
    if (id != nullptr && id->kind() == json::Kind::Unsigned && id->as_unsigned() >= 1 &&
        id->as_unsigned() <= 65535)
      ids.insert(static_cast<std::uint16_t>(id->as_unsigned()));
  }
  return ids;
}

// Without expected ids the newest status alone decides. With them latest_is_final is ignored and
// every id must appear among the final statuses so far: for {3, 7}, a final from 3 gives false and
// a later one from 7 gives true. Finals from other devices do no harm.
bool gateway_command_complete(const std::vector<json::Value>& statuses,
                              const std::set<std::uint16_t>& expected, bool latest_is_final) {
  if (expected.empty()) return latest_is_final;
  const auto seen = collect_final_status_device_ids(statuses);
  for (std::uint16_t id : expected)
    if (!seen.contains(id)) return false;
  return true;
}

void annotate_controller_id(json::Value& value, std::string_view label) {
  if (value.is_object()) value["controller_id"] = json::Value(std::string(label));
}

// Compares whole values and keeps arrival order.
void push_unique_value(std::vector<json::Value>& list, json::Value value) {
  for (const auto& v : list)
    if (v == value) return;
  list.push_back(std::move(value));
}

std::chrono::milliseconds gateway_command_wait(std::optional<std::uint64_t> wait_timeout_ms) {
  // Absent gives 2500, 0 gives 250 and 60000 gives 30000.
  const std::uint64_t ms = std::clamp<std::uint64_t>(wait_timeout_ms.value_or(2500), 250, 30000);
  return std::chrono::milliseconds(ms);
}

// The arguments and the state are taken by value so that the coroutine frame owns them across
// suspensions. The events pointer is not owned and must stay valid until the exchange ends.
asio::awaitable<std::expected<std::string, std::string>> send_gateway_command(
    GatewayCommandArgs args, LiveOpsState ops, base::EventSink* events) {
  const std::string line(base::trim(args.line));
  if (line.empty()) co_return std::unexpected("gateway command line is empty");
  Exchange ex;
  ex.core = ops_protocol::is_core_command_line(line);
  if (!ex.core && !ops_protocol::is_config_command_line(line))
    co_return std::unexpected("gateway command line must start with " +
                              std::string(ops_protocol::kCoreCommandFamily) + " or " +
                              std::string(ops_protocol::kConfigCommandFamily));
  // The socket gets the original line; the activity record and the answer get this form.
  const std::string redacted = redact_gateway_command_line(line);
  {
    // The marks must be read before the datagram leaves, or a quick reply could be counted as old
    // and skipped. The lock is released before the first co_await.
    auto state = ops.runtime->read();
    ex.status_mark = state->gateway_command_statuses_appended;
    ex.config_mark = state->gateway_config_statuses_appended;
  }

  udp::socket socket(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  // Each step runs only if the one before it succeeded, so ec still holds the first failure at the
  // final check.
  socket.open(udp::v4(), ec);
  if (!ec) base::set_close_on_exec(socket.native_handle());  // never a started program's
  if (!ec) socket.bind(udp::endpoint(udp::v4(), 0), ec);
  if (!ec) socket.set_option(asio::socket_base::broadcast(true), ec);
  if (ec) co_return std::unexpected(ec.message());

  auto controller = parse_gateway_controller_ipv4(args.gateway_ipv4);
  if (!controller) co_return std::unexpected(controller.error());
  std::optional<std::string> controller_text = *controller;
  // The destination is the caller's address, else the cached adapter's gateway, else broadcast. A
  // malformed address from the caller is refused, but one from the adapter merely leads to
  // broadcast.
  if (!controller_text) {
    if (auto adapter = cached_direct_link_adapter(ops)) {
      in_addr a{};
      if (::inet_pton(AF_INET, adapter->gateway_ipv4.c_str(), &a) == 1)
        controller_text = asio::ip::address_v4(ntohl(a.s_addr)).to_string();
    }
  }
  const ops_runtime::GatewaySendSettings& settings = ops.gateway_send;
  udp::endpoint destination;
  if (controller_text) {
    ex.controller = asio::ip::make_address_v4(*controller_text, ec);
    if (ec) co_return std::unexpected(ec.message());
    // The caller's address has already passed this test; the adapter's has only been parsed.
    if (!unusable_source(*ex.controller))
      ex.target_label = gateway_controller_label(ex.controller->to_string());
    destination = udp::endpoint(*ex.controller, settings.port);
  } else {
    auto broadcast = asio::ip::make_address_v4(settings.broadcast_address, ec);
    if (ec) co_return std::unexpected(ec.message());
    destination = udp::endpoint(broadcast, settings.port);
  }
  socket.send_to(asio::buffer(line.data(), line.size()), destination, 0, ec);
  if (ec) co_return std::unexpected(ec.message());

  const auto wait = gateway_command_wait(args.wait_timeout_ms);
  if (args.expected_device_ids)
    ex.expected.insert(args.expected_device_ids->begin(), args.expected_device_ids->end());
  const auto start = std::chrono::steady_clock::now();
  std::array<char, kGatewayReplyBuffer> buf{};
  socket.non_blocking(true, ec);
  if (ec) co_return std::unexpected(ec.message());
  // The deadline is checked between reads, so a read begun just before it can lengthen the wait by
  // up to one read timeout: 2500 ms may become about 2750.
  while (std::chrono::steady_clock::now() - start < wait) {
    auto got = co_await ops_runtime::receive_within(socket, buf, kGatewayReadTimeout);
    if (!got) co_return std::unexpected(got.error().message());
    // Nothing arrived within the read timeout, which is when the shared lists are looked at.
    if (!*got) {
      if (shared_list_pass(ex, ops)) break;
      continue;
    }
    const std::size_t n = (*got)->size;
    const udp::endpoint from = (*got)->from;
    if (!from.address().is_v4()) continue;
    const auto source = from.address().to_v4();
    // While a broadcast line is unanswered no controller is set and any usable IPv4 sender passes.
    if (ex.controller && source != *ex.controller) continue;
    if (unusable_source(source)) continue;
    const std::string source_label = gateway_controller_label(source.to_string());
    if (!ex.responder_label) {
      // The first peer to answer a broadcast line is the one listened to from now on.
      ex.responder_label = source_label;
      ex.controller = source;
    }
    const std::string text(base::trim(base::lossy_utf8(std::string_view(buf.data(), n))));
    if (text.empty()) continue;
    auto value = json::parse(text);
    // One malformed reply fails the whole call, and the replies gathered before it are dropped.
    if (!value) co_return std::unexpected("gateway status parse failed: " + value.error().text());
    annotate_controller_id(*value, source_label);
    const std::string kind = text_member(*value, "kind");
    if (kind == kStatusKind) {
      const bool final = is_final_gateway_status(*value);
      push_unique_value(ex.statuses, *value);
      push_unique_value(ex.responses, std::move(*value));
      // A status received for a config line is kept but does not end the wait. Replies of any
      // other kind are ignored, though their sender has already become the responder.
      if (ex.core && gateway_command_complete(ex.statuses, ex.expected, final)) break;
    } else if (is_config_kind(kind)) {
      const bool ends = config_reply_ends(*value);
      push_unique_value(ex.responses, std::move(*value));
      if (!ex.core && ends) break;
    }
  }

  const std::optional<std::string> controller_id =
      ex.target_label ? ex.target_label : ex.responder_label;
  {
    // Reached after a timeout as well: a command nobody answered still succeeds, with zero counts.
    // The write lock is released before events are emitted and the activity is logged.
    auto state = ops.runtime->write();
    ops_runtime::push_timeline_entry(
        *state, "info", "control",
        "gateway command sent over network_udp responses=" + std::to_string(ex.responses.size()) +
            " statuses=" + std::to_string(ex.statuses.size()));
  }
  if (events != nullptr) (void)events->emit("alerts/raised", "null");
  if (auto logger = ops_runtime::FileActivityLogger::new_arc())
    logger->record({ops_runtime::activity::GatewayCmd{
        controller_id.value_or(""), "send_gateway_command:" + redacted, ops_runtime::now_ms()}});
  socket.close(ec);

  json::Value result = json::Value::object();
  // Null when a broadcast line got no usable answer.
  result["controller_id"] = controller_id ? json::Value(*controller_id) : json::Value();
  result["line"] = json::Value(redacted);
  result["response_count"] = json::Value(static_cast<unsigned long long>(ex.responses.size()));
  result["responses"] = array_of(ex.responses);
  result["status_count"] = json::Value(static_cast<unsigned long long>(ex.statuses.size()));
  result["statuses"] = array_of(ex.statuses);
  result["transport"] = json::Value("network_udp");
  co_return json::to_string(result);
}

void register_gateway_commands(Dispatcher& d, const LiveCommandEnv& env, GatewayPowerEnv power) {
  // Looks the sink up at each call, not at registration.
  auto events = [env] { return env.events ? env.events() : nullptr; };
  d.register_live_pooled<GatewayCommandArgs>(
      env, [events](GatewayCommandArgs args, LiveOpsState ops) {
        return send_gateway_command(std::move(args), ops, events());
      });
  // Builds one handler for both power-off commands; the flag fixed at registration picks the
  // authenticated or the legacy form.
  auto power_off = [events, power](bool legacy) {
    return [events, power, legacy](CommandMessage m, cmd::PowerOffGateway a, LiveOpsState ops) {
      auto r = legacy ? power_off_gateway_legacy(a.gw_id, ops, events(), power)
                      : power_off_gateway(a.gw_id, ops, events(), power);
      if (r)
        m.answer->ok_json("null");
      else
        m.answer->error(r.error());
    };
  };
  d.register_live<cmd::PowerOffGateway>(env, power_off(false));
  d.register_live<cmd::PowerOffGatewayLegacy>(env, power_off(true));
}

}  // namespace tzor::studio
