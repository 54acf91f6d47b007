/*
 * Turns a request to set the time of one device, or of the live devices behind one gateway, into
 * "<epoch_ms>U" command lines and sends them through the state's datagram sender. Each handler
 * checks its input before it looks up devices or sends, so a refused request leaves no session
 * event. After sending, both outcomes are recorded as a session event and then answered as JSON.
 * The device handler can also hold a per-key lock from cache lookup to store, so that a repeated
 * key gets the first answer; the gateway handler has no key, and a repeat sends again.
 */
#include "api_server/control_time.hpp"

#include <limits>
#include <string>

#include "api_server/control_routes.hpp"
#include "api_server/datagram_send.hpp"
#include "control/snapshot.hpp"
#include "participants/change.hpp"
#include "sessions/api_event.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/base/hash.hpp"
#include "tzor/base/log.hpp"
#include "tzor/ops_protocol/gateway_command.hpp"
#include "tzor/ops_runtime/api_server_idempotency.hpp"

namespace tzor::ops_runtime::api {
namespace asio = boost::asio;

namespace {

// Both ends are inclusive. The millisecond limit ends in 999 so that the last second of 2099
// passes whole: kLatestS * 1000 + 999 = kLatestMs. Change the two pairs together, as the device
// handler checks milliseconds and the gateway handler seconds.
constexpr std::int64_t kEarliestMs = 1577836800000;
constexpr std::int64_t kLatestMs = 4102444799999;
constexpr std::int64_t kEarliestS = 1577836800;
constexpr std::int64_t kLatestS = 4102444799;
constexpr std::int32_t kMaxOffset = 840;
// Counted with std::string::size(), so in bytes: a key with multi-byte UTF-8 characters reaches
// the limit with fewer than 128 characters.
constexpr std::size_t kMaxKeyBytes = 128;
constexpr std::int64_t kReplayWindowMs = 30'000;
constexpr std::string_view kBridge = "gateway_command_bridge";

using Members = std::initializer_list<std::pair<const std::string, json::Value>>;

// std::int64_t is long on some platforms and long long on others; the cast gives json::Value the
// same type on both.
json::Value i64(std::int64_t v) {
  return json::Value(static_cast<long long>(v));
}

// Puts the route's own id, under id_key, and the fixed members on top of the extra ones. Members
// only views an array that lives until the caller's full expression ends, so it must be used up
// here and not kept.
Response refusal(std::uint16_t status, std::string_view id_key, json::Value id,
                 std::string_view error, std::string message, Members extra = {}) {
  json::Value body = json::Value::object(extra);
  body[id_key] = std::move(id);
  body["error"] = json::Value(error);
  body["message"] = json::Value(std::move(message));
  body["ok"] = json::Value(false);
  return json_response(status, body);
}

// Floor division: the whole second of a time in ms, negative times included.
std::int64_t floor_seconds(std::int64_t ms) {
  // C++ division truncates toward zero, so a negative time with a remainder needs one less: -1500
  // gives q = -1 and remainder -500, hence -2, while -2000 has no remainder and stays -2.
  std::int64_t q = ms / 1000;
  return (ms % 1000 != 0 && ms < 0) ? q - 1 : q;
}

asio::awaitable<std::expected<void, std::string>> dispatch_time_sync_command(
    const AppState& state, std::uint16_t device_id, const std::string& command) {
  // Declared outside the block so that the address outlives the read guard. The guard must be gone
  // before the send suspends, or writers of the runtime state would wait on the network.
  std::optional<std::string> addr;
  {
    auto g = co_await state.runtime->async_read();
    addr = resolve_device_gateway_addr(*g, device_id);
  }
  // With no address found, the line goes to the broadcast destination instead of failing.
  co_return co_await send_gateway_command_line(command, std::move(addr), state.gateway_send,
                                               datagram_sender_of(state));
}

}  // namespace

// For epoch_ms 1700000000000 the text is "1700000000000U" and the length 14, counted on the text
// and not on its hex form. No range is checked here; both handlers do that before they call.
TimeSyncCommand build_time_sync_command(std::uint16_t device_id, std::int64_t epoch_ms) {
  TimeSyncCommand c;
  c.command_text = std::to_string(epoch_ms) + "U";
  c.payload_hex = base::hex_upper(c.command_text);
  c.payload_len_bytes = c.command_text.size();
  c.command = ops_protocol::single_device_command_line(device_id, c.command_text);
  return c;
}

// The first failing check decides the answer: time, offset, confirm, then key length. All of them
// come before the clock is read and the lock taken, so a repeat with a known key must pass them
// too before it gets the stored answer.
asio::awaitable<Response> handle_device_time_set(std::uint16_t device_id, const AppState& state,
                                                 documents::TimeSyncRequestInput body) {
  const json::Value dev(static_cast<unsigned>(device_id));
  auto refuse = [&](std::string_view error, std::string message, Members extra = {}) {
    return refusal(400, "device_id", dev, error, std::move(message), extra);
  };
  std::int64_t epoch_ms = 0;
  if (body.epoch_ms) {
    // Both fields may be given if they name the same second: epoch_ms 1700000000999 agrees with
    // epoch 1700000000 but not with 1700000001. Flooring keeps this true before 1970, where -1 ms
    // belongs to second -1, so such a pair is refused for its range and not as a conflict.
    if (body.epoch && *body.epoch != floor_seconds(*body.epoch_ms))
      co_return refuse("conflicting_epoch_fields",
                       "epoch_ms and epoch identify different UTC seconds",
                       {{"epoch", i64(*body.epoch)}, {"epoch_ms", i64(*body.epoch_ms)}});
    epoch_ms = *body.epoch_ms;
  } else if (!body.epoch) {
    // Reached only when both fields are absent; either one alone is enough.
    co_return refuse("missing_epoch",
                     "epoch_ms or epoch is required (Unix UTC time, 2020-01-01 .. 2099-12-31)");
  } else if (__builtin_mul_overflow(*body.epoch, std::int64_t{1000}, &epoch_ms)) {
    // The range check below needs a valid product, so an overflow is caught first.
    // 9223372036854776 seconds is the smallest positive value that ends here.
    co_return refuse("epoch_out_of_range", "epoch cannot be represented as Unix milliseconds",
                     {{"epoch", i64(*body.epoch)}});
  }
  if (epoch_ms < kEarliestMs || epoch_ms > kLatestMs)
    co_return refuse("epoch_out_of_range",
                     "epoch_ms " + std::to_string(epoch_ms) + " outside allowed range [" +
                         std::to_string(kEarliestMs) + ", " + std::to_string(kLatestMs) +
                         "] (2020-01-01 .. 2099-12-31)",
                     {{"epoch_ms", i64(epoch_ms)}});
  // The value is positive after the range check, so plain division already rounds down. A time
  // sent as epoch_ms keeps its milliseconds in the command; only this reported second drops them.
  const std::int64_t epoch = epoch_ms / 1000;
  // The offset is required although the command line carries UTC only; it goes into the session
  // event and the answer.
  if (!body.tz_offset_minutes)
    co_return refuse("missing_tz_offset_minutes",
                     "tz_offset_minutes is required (range -840..+840, multiple of 15)");
  const std::int32_t tz = *body.tz_offset_minutes;
  if (tz < -kMaxOffset || tz > kMaxOffset)
    co_return refuse(
        "invalid_tz_offset_minutes",
        "tz_offset_minutes " + std::to_string(tz) + " outside allowed range [-840, 840]",
        {{"tz_offset_minutes", json::Value(tz)}});
  // The remainder takes the sign of the dividend, so the test works for negative offsets: -330
  // leaves 0 and passes, -50 leaves -5 and is refused. It also makes tz / 15 below exact, with 330
  // giving 22.
  if (tz % 15 != 0)
    co_return refuse("invalid_tz_offset_minutes",
                     "tz_offset_minutes " + std::to_string(tz) + " must be a multiple of 15",
                     {{"tz_offset_minutes", json::Value(tz)}});
  if (body.confirm != true)
    co_return refuse("confirm_required",
                     "Set confirm: true to override trust check; gateway clock trust validation "
                     "will activate when P4 lands.",
                     {{"trust_tier", json::Value("unknown")}});
  if (body.idempotency_key && body.idempotency_key->size() > kMaxKeyBytes)
    co_return refuse("idempotency_key_too_long",
                     "idempotency_key length " + std::to_string(body.idempotency_key->size()) +
                         " exceeds max " + std::to_string(kMaxKeyBytes));
  // This one reading serves the cache lookup, the expiry and the answer's ts_ms. It is taken
  // before the wait for the lock.
  const std::int64_t ts_ms = base::now_ms();

  // Keyed by device so a reused key never answers for another device, nor meets another
  // route's cache key.
  std::optional<std::string> cache_key;
  // Device 7 with key "abc" gives "device-time:7:abc". The id is all digits, so a colon inside the
  // key cannot make two devices share an entry. An empty key counts as given and is cached as
  // well.
  if (body.idempotency_key)
    cache_key = "device-time:" + std::to_string(device_id) + ":" + *body.idempotency_key;
  // Lives at function scope so that the lock is held through lookup, send and store. In a narrower
  // scope two requests with the same key could both miss the cache and both send. Without a key it
  // stays empty and nothing is serialised.
  base::FifoMutex::Guard guard;
  if (cache_key) {
    guard = co_await idempotency_lock_for(*cache_key).async_lock();
    if (auto hit = state.idempotency->lookup(*cache_key, ts_ms)) {
      // Only this flag changes in a replay; ts_ms and the other members stay those of the first
      // request, and no command is sent or event recorded.
      if (hit->is_object()) (*hit)["idempotent_replay"] = json::Value(true);
      co_return json_response(200, *hit);
    }
  }
  // The request document has neither a client nor a source field, so there is nothing to pass but
  // the "external" label.
  auto identity = resolve_client_identity(std::nullopt, std::nullopt, "external");
  auto cmd = build_time_sync_command(device_id, epoch_ms);
  const json::Value key = body.idempotency_key ? json::Value(*body.idempotency_key) : json::Value();
  // Built before the send so that success and failure record the same base members; each branch
  // then adds its own result and moves the object away.
  json::Value audit = json::Value::object({{"bridge_mode", json::Value(kBridge)},
                                           {"command", json::Value(cmd.command)},
                                           {"command_text", json::Value(cmd.command_text)},
                                           {"confirm", json::Value(true)},
                                           {"device_id", dev},
                                           {"epoch", i64(epoch)},
                                           {"epoch_ms", i64(epoch_ms)},
                                           {"idempotency_key", key},
                                           {"trust_tier", json::Value("unknown")},
                                           {"tz_offset_15min", json::Value(tz / 15)},
                                           {"tz_offset_minutes", json::Value(tz)}});
  // UDP gives no delivery receipt, so success means that the datagram was sent, not that the
  // device has set its clock.
  auto sent = co_await dispatch_time_sync_command(state, device_id, cmd.command);
  // A failure is not remembered, so the same key can try again as soon as this request releases
  // the lock. The 502 is answered even if recording the event fails too.
  if (!sent) {
    audit["error"] = json::Value(sent.error());
    audit["ok"] = json::Value(false);
    (void)co_await sessions::record_api_session_event(state, "control.time_sync",
                                                      "Time sync dispatch failed", identity.source,
                                                      device_id, std::move(audit));
    co_return json_response(502, json::Value::object({{"command", json::Value(cmd.command)},
                                                      {"device_id", dev},
                                                      {"error", json::Value("gateway_unreachable")},
                                                      {"message", json::Value(sent.error())},
                                                      {"ok", json::Value(false)}}));
  }
  audit["ok"] = json::Value(true);
  audit["payload_len_bytes"] = json::Value(static_cast<unsigned long long>(cmd.payload_len_bytes));
  audit["transport"] = json::Value(kBridge);
  auto recorded = co_await sessions::record_api_session_event(
      state, "control.time_sync", "Time sync dispatched", identity.source, device_id,
      std::move(audit));
  // The command has already left, so a failed audit write is only logged; an error answer would
  // invite the client to send again.
  if (!recorded)
    base::log::warn(kTarget, "control.time_sync audit write failed for device " +
                                 std::to_string(device_id) + ": " + recorded.error().message);
  json::Value warnings = json::Value::array();
  warnings.push_back(json::Value::object(
      {{"code", json::Value("trust_check_bypassed")},
       {"message", json::Value("confirm=true bypassed the (currently-stubbed) trust check; the "
                               "trust_tier field on this response is 'unknown' until P4 lands.")},
       {"trust_tier", json::Value("unknown")}}));
  warnings.push_back(json::Value::object(
      {{"code", json::Value("bridge_mode_gateway_command")},
       {"message",
        json::Value(
            "Studio time-syncs a single device through the authenticated " +
            std::string(ops_protocol::kCoreCommandFamily) +
            " command bridge using '<epoch_ms>U'. Core compensates its receive/command queue delay "
            "and preserves RTC hundredths; the dedicated TS frame remains deferred pending "
            "measured two-way timing.")}}));
  json::Value answer = json::Value::object(
      {{"bridge_mode", json::Value(kBridge)},
       {"client", identity.client.value_or(json::Value())},
       {"command", json::Value(cmd.command)},
       {"command_text", json::Value(cmd.command_text)},
       {"confirm", json::Value(true)},
       {"device_id", dev},
       {"epoch", i64(epoch)},
       {"epoch_ms", i64(epoch_ms)},
       {"idempotency_key", key},
       {"idempotent_replay", json::Value(false)},
       {"ok", json::Value(true)},
       {"payload_len_bytes", json::Value(static_cast<unsigned long long>(cmd.payload_len_bytes))},
       {"source", json::Value(identity.source)},
       {"transport", json::Value(kBridge)},
       {"trust_tier", json::Value("unknown")},
       {"ts_ms", i64(ts_ms)},
       {"tz_offset_15min", json::Value(tz / 15)},
       {"tz_offset_minutes", json::Value(tz)},
       {"warnings", std::move(warnings)}});
  // Stored while the lock is still held, so a waiting request with the same key finds it. The
  // window runs from ts_ms, not from the end of the send: a request stamped 1000 expires at 31000.
  if (cache_key) state.idempotency->remember(*cache_key, answer, ts_ms + kReplayWindowMs, ts_ms);
  co_return json_response(200, answer);
}

// Sends one command per live device, in turn. Unlike the device route, it takes whole seconds only
// and does not require the offset to be a multiple of 15.
asio::awaitable<Response> handle_gateway_time_set(std::uint32_t gateway_id, const AppState& state,
                                                  documents::GatewayTimeSetRequest body) {
  const json::Value gw(static_cast<unsigned long long>(gateway_id));
  auto refuse = [&](std::uint16_t status, std::string_view error, std::string message,
                    Members extra = {}) {
    return refusal(status, "gateway_id", gw, error, std::move(message), extra);
  };
  if (body.epoch < kEarliestS || body.epoch > kLatestS)
    co_return refuse(400, "epoch_out_of_range",
                     "epoch " + std::to_string(body.epoch) + " outside allowed range [" +
                         std::to_string(kEarliestS) + ", " + std::to_string(kLatestS) +
                         "] (2020-01-01 .. 2099-12-31)",
                     {{"epoch", i64(body.epoch)}});
  // The sign in the message is written as UTF-8 bytes, and the literal is split after it because a
  // hex escape would otherwise take the digits of "14h" as its own.
  if (body.tz_offset_minutes < -kMaxOffset || body.tz_offset_minutes > kMaxOffset)
    co_return refuse(400, "tz_offset_out_of_range",
                     "tz_offset_minutes must be in [-840, 840] (\xC2\xB1"
                     "14h)",
                     {{"tz_offset_minutes", json::Value(body.tz_offset_minutes)}});
  if (!body.confirm)
    co_return refuse(400, "confirm_required",
                     "gateway time-set requires confirm: true; this is an operator override of "
                     "NTP with no trust bypass");
  auto identity = resolve_client_identity(std::nullopt, std::nullopt, "operator");
  const std::int64_t ts_ms = base::now_ms();
  // Must come before the cast to std::uint8_t below: 300 would become 44 and select another
  // gateway's devices.
  if (gateway_id > 255)
    co_return refuse(400, "gateway_id_out_of_range",
                     "gateway_id " + std::to_string(gateway_id) +
                         " exceeds u8 range expected by runtime device state");
  // The ids are collected under the read lock and used after its release, so a device that turns
  // live during the sends is not included.
  std::vector<std::uint16_t> targets;
  {
    auto g = co_await state.runtime->async_read();
    targets =
        control::collect_gateway_live_devices(g->devices, static_cast<std::uint8_t>(gateway_id));
  }
  // Without this, a gateway with no live devices would be answered with ok although nothing was
  // sent.
  if (targets.empty())
    co_return refuse(409, "no_live_devices_for_gateway",
                     "no live devices currently mapped to gateway " + std::to_string(gateway_id) +
                         "; nothing to time-sync");
  // In range by the check above, so the product cannot overflow.
  const std::int64_t epoch_ms = body.epoch * 1000;
  // The text depends on the time alone, so each pass of the loop assigns the same value and one
  // copy stands for all targets.
  std::string command_text;
  json::Value lines = json::Value::array();
  json::Value ids = json::Value::array();
  std::vector<std::string> commands;
  for (auto id : targets) {
    auto c = build_time_sync_command(id, epoch_ms);
    command_text = c.command_text;
    lines.push_back(json::Value(c.command));
    ids.push_back(json::Value(static_cast<unsigned>(id)));
    // Moved last, after the JSON array has taken its copy of the line.
    commands.push_back(std::move(c.command));
  }
  std::string joined;
  // Newlines go between lines only, so two commands give "A\nB". The joined text is for the
  // answers; each line travels as its own datagram.
  for (std::size_t i = 0; i < commands.size(); ++i) joined += (i ? "\n" : "") + commands[i];
  json::Value audit =
      json::Value::object({{"command_text", json::Value(command_text)},
                           {"commands", lines},
                           {"confirm", json::Value(true)},
                           {"epoch", i64(body.epoch)},
                           {"gateway_id", gw},
                           {"target_device_ids", ids},
                           {"trust_tier", json::Value("operator_set")},
                           {"tz_offset_minutes", json::Value(body.tz_offset_minutes)}});
  auto& sender = datagram_sender_of(state);
  for (const auto& line : commands) {
    // No address is passed, so each line goes to the broadcast destination; the device id inside
    // the line tells the targets apart.
    auto sent = co_await send_gateway_command_line(line, std::nullopt, state.gateway_send, sender);
    if (sent) continue;
    audit["error"] = json::Value(sent.error());
    audit["ok"] = json::Value(false);
    (void)co_await sessions::record_api_session_event(
        state, "control.gateway_time_set", "Gateway-scoped device time sync failed",
        identity.source, std::nullopt, std::move(audit));
    // The first failure ends the fan-out. If the second of three lines fails, the first has
    // already gone out and the third is not tried, yet "command" lists all three.
    co_return refuse(502, "gateway_unreachable", sent.error(), {{"command", json::Value(joined)}});
  }
  json::Value warnings = json::Value::array();
  // A single target leaves the array empty, but the answer still carries it.
  if (targets.size() >= 2)
    warnings.push_back(json::Value::object(
        {{"code", json::Value("fanout_per_device_time_sync")},
         {"device_count", json::Value(static_cast<unsigned long long>(targets.size()))},
         {"message",
          json::Value("Gateway time set fans out authenticated single-device '<epoch_ms>U' "
                      "commands to live devices because a gateway-local GWCLOCK authority is not "
                      "yet proven in this repo.")}}));
  audit["ok"] = json::Value(true);
  audit["source"] = json::Value(identity.source);
  auto recorded = co_await sessions::record_api_session_event(state, "control.gateway_time_set",
                                                              "Gateway time set", identity.source,
                                                              std::nullopt, std::move(audit));
  if (!recorded)
    base::log::warn(kTarget, "control.gateway_time_set audit write failed for gateway " +
                                 std::to_string(gateway_id) + ": " + recorded.error().message);
  co_return json_response(
      200, json::Value::object(
               {{"command", json::Value(joined)},
                {"device_count", json::Value(static_cast<unsigned long long>(targets.size()))},
                {"epoch", i64(body.epoch)},
                {"gateway_id", gw},
                {"ok", json::Value(true)},
                {"source", json::Value(identity.source)},
                {"target_device_ids", std::move(ids)},
                {"trust_tier", json::Value("operator_set")},
                {"ts_ms", i64(ts_ms)},
                {"tz_offset_minutes", json::Value(body.tz_offset_minutes)},
                {"warnings", std::move(warnings)}}));
}

}  // namespace tzor::ops_runtime::api
