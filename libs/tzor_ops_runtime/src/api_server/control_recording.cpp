#include <string>

#include "api_server/control_routes.hpp"
#include "api_server/recording_dispatch.hpp"
#include "control/announce.hpp"
#include "sessions/api_event.hpp"
#include "tzor/base/blocking_pool.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/base/log.hpp"
#include "tzor/json/read.hpp"
#include "tzor/json/write.hpp"
#include "tzor/ops_store/events.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime::api {
namespace asio = boost::asio;

namespace {

constexpr std::int64_t kReplayWindowMs = 60'000;
constexpr std::uint64_t kDefaultAckMs = 500;

std::optional<std::string> request_id_of(const Headers& headers) {
  std::vector<std::string_view> values;
  for (const auto& [k, v] : headers)
    if (k == "x-request-id") values.push_back(v);
  return request_id_from_values(values);
}

// The stored answer's text; a store or query failure counts as none.
std::optional<std::string> stored_replay_text(const std::string& store_path,
                                              const std::string& key) {
  auto conn = ops_store::reuse_store(store_path);
  if (!conn) return std::nullopt;
  auto text = ops_store::get_recording_idempotency(*conn, key, kReplayWindowMs);
  if (!text || !*text) return std::nullopt;
  return std::move(**text);
}

// Both on the blocking pool, so the disk never stalls the I/O threads that run the acknowledgement
// waits of other requests; a job the pool cannot run counts as no replay / no row.
asio::awaitable<std::optional<json::Value>> stored_replay(const std::string& store_path,
                                                          const std::string& key) {
  auto read = [store_path, key] { return stored_replay_text(store_path, key); };
  auto text = co_await base::default_blocking_pool().run(std::move(read));
  if (!text || !*text) co_return std::nullopt;
  auto doc = json::parse(**text);
  if (!doc) co_return std::nullopt;
  co_return std::move(*doc);
}

asio::awaitable<void> remember_answer(const std::string& store_path, const std::string& key,
                                      std::string answer) {
  auto write = [store_path, key, answer = std::move(answer)] {
    if (auto conn = ops_store::reuse_store(store_path))
      (void)ops_store::put_recording_idempotency(*conn, key, answer);
  };
  (void)co_await base::default_blocking_pool().run(std::move(write));
}

std::string_view agreement(const DeviceRecordingState& r) {
  if (!r.intent) return "no_intent";
  const bool confirmed = (*r.intent == RecordingIntent::Start)
                             ? r.device_actual == RecordingActual::Recording
                             : r.device_actual == RecordingActual::Idle;
  return confirmed ? "confirmed" : "pending";
}

std::string_view status_message(const std::string& status, bool start) {
  if (status == "confirmed")
    return start ? "device confirmed recording start" : "device confirmed recording stop";
  if (status == "transport_timeout")
    return "recording command transport timed out before Core confirmation";
  if (status == "blocked_storage")
    return "Core explicitly blocked recording start because storage is unhealthy";
  if (status == "blocked_finalizing")
    return "Core is still finalizing the previous recording and blocked a new start";
  return "intent recorded; client opted out of waiting for device ACK";
}

json::Value opt_text(const std::optional<std::string>& v) {
  return v ? json::Value(*v) : json::Value();
}

json::Value failure(std::uint16_t device_id, std::string_view error, std::string message,
                    std::optional<std::string> command_text = std::nullopt) {
  json::Value body =
      json::Value::object({{"device_id", json::Value(static_cast<unsigned>(device_id))},
                           {"error", json::Value(error)},
                           {"message", json::Value(std::move(message))},
                           {"ok", json::Value(false)}});
  if (command_text) body["command_text"] = json::Value(*command_text);
  return body;
}

}  // namespace

asio::awaitable<Response> handle_recording_control(std::uint16_t device_id, const AppState& state,
                                                   const Headers& headers,
                                                   documents::RecordingInput body) {
  const bool start = body.recording;
  std::optional<std::string> store_key;
  if (body.idempotency_key)
    store_key = "recording:" + std::to_string(device_id) + ":" + (start ? "true" : "false") + ":" +
                *body.idempotency_key;
  auto request_id = request_id_of(headers);
  const std::uint64_t timeout_ms =
      std::min<std::uint64_t>(body.ack_timeout_ms.value_or(kDefaultAckMs), kRecordingAckMaxMs);

  // Named, not temporaries in a co_await operand: g++ 12 destroys such temporaries twice.
  const std::string store_path = state.store_path.string();
  if (store_key) {
    if (auto replay = co_await stored_replay(store_path, *store_key)) {
      base::log::debug(kTarget, "idempotency hit for recording key '" + *store_key +
                                    "' on device " + std::to_string(device_id));
      co_return json_response(200, *replay);
    }
  }

  auto identity =
      resolve_client_identity(documents::identity_fields(body.client), std::nullopt, "coordinator");
  const GatewaySendSettings& settings = state.gateway_send;
  RecordingTarget target;
  {
    auto g = co_await state.runtime->async_read();
    target = snapshot_recording_target(*g, device_id, settings.port);
  }
  auto cmd = recording_command_line(device_id, start);
  const std::int64_t cmd_ms = base::now_ms();
  auto socket = co_await dispatch_recording_command(cmd.line, target.destination, settings,
                                                    datagram_sender_of(state));
  if (!socket)
    co_return json_response(
        502, failure(device_id, "recording_dispatch_failed", socket.error(), cmd.payload));
  if (state.activity_logger)
    state.activity_logger->record(ActivityEvent{activity::GatewayCmd{
        "broadcast:255.255.255.255", "send_gateway_command:" + cmd.line, cmd_ms}});

  const std::int64_t intent_ms = base::now_ms();
  {
    auto g = co_await state.runtime->async_write();
    if (auto it = g->devices.find(device_id); it != g->devices.end()) {
      it->second.recording.intent = start ? RecordingIntent::Start : RecordingIntent::Stop;
      it->second.recording.intent_at_ms = intent_ms;
    }
  }

  json::Value value =
      json::Value::object({{"device_id", json::Value(static_cast<unsigned>(device_id))},
                           {"note", json::Value(start ? "recording start requested by coordinator"
                                                      : "recording stop requested by coordinator")},
                           {"recording", json::Value(start)}});
  value = attach_client_identity(std::move(value), identity.client);
  auto audit = co_await sessions::record_api_session_event(
      state, "control.recording", start ? "Recording start requested" : "Recording stop requested",
      identity.source, device_id, value);
  if (!audit) {
    base::log::error(kTarget, "audit trail write failed for recording control (device_id=" +
                                  std::to_string(device_id) + "): " + audit.error().message);
    co_return json_response(500, failure(device_id, "audit_trail_write_failed",
                                         "audit trail write failed: " + audit.error().message));
  }
  if (state.activity_logger)
    state.activity_logger->record(ActivityEvent{activity::RecordingToggle{
        device_id, start ? "start" : "stop", identity.source, base::now_ms()}});
  const std::string command = start ? "start_recording" : "stop_recording";
  co_await control::publish_control_event(state, command, device_id, identity.source,
                                          identity.client, value, request_id);

  RecordingAckOutcome outcome;
  if (timeout_ms > 0) {
    const std::int64_t baseline = target.acquiring ? target.last_seen_ms : 0;
    outcome = co_await await_recording_ack(state, *socket, device_id, start, baseline, intent_ms,
                                           timeout_ms);
  }
  socket->close();

  {
    auto g = co_await state.runtime->async_write();
    if (auto it = g->devices.find(device_id); it != g->devices.end()) {
      DeviceState& d = it->second;
      if (outcome.device_state == "recording") {
        d.recording.device_actual = RecordingActual::Recording;
        d.acquiring = true;
      } else if (outcome.device_state == "idle") {
        d.recording.device_actual = RecordingActual::Idle;
        d.acquiring = false;
      } else if (d.recording.device_actual) {
        d.acquiring = *d.recording.device_actual == RecordingActual::Recording;
      }
      if (outcome.acked_at_ms) d.recording.device_summary_at_ms = outcome.acked_at_ms;
    }
  }

  const bool sent_pending = outcome.status == "pending" && outcome.gateway.status == "sent";
  std::string message(status_message(outcome.status, start));
  if (sent_pending)
    message = "gateway reported the command as sent; device confirmation is still pending";
  json::Value st = json::Value::object(
      {{"accepted", json::Value(true)},
       {"command_text", json::Value(cmd.payload)},
       {"device_state", json::Value(outcome.device_state)},
       {"gateway_command", json::Value(cmd.line)},
       {"message", json::Value(message)},
       {"recording", json::Value(start)},
       {"source", json::Value(outcome.status == "confirmed" ? "device" : "gateway")},
       {"status", json::Value(outcome.status)},
       {"transport", json::Value("gateway_command_bridge")}});
  if (outcome.acked_at_ms)
    st["acked_at_ms"] = json::Value(static_cast<long long>(*outcome.acked_at_ms));
  if (outcome.status == "pending" || outcome.status == "transport_timeout")
    st["timeout_ms"] = json::Value(static_cast<unsigned long long>(timeout_ms));
  if (outcome.gateway.request_id)
    st["gateway_request_id"] =
        json::Value(static_cast<unsigned long long>(*outcome.gateway.request_id));
  if (outcome.gateway.phase) st["gateway_phase"] = json::Value(*outcome.gateway.phase);
  if (outcome.gateway.status) st["gateway_status"] = json::Value(*outcome.gateway.status);
  if (outcome.gateway.result) st["gateway_result"] = json::Value(*outcome.gateway.result);
  if (target.acquiring)
    st["last_seen_ms"] = json::Value(static_cast<long long>(target.last_seen_ms));
  {
    auto g = co_await state.runtime->async_read();
    if (auto it = g->devices.find(device_id); it != g->devices.end()) {
      const DeviceRecordingState& r = it->second.recording;
      st["intent"] = r.intent ? json::Value(to_text(*r.intent)) : json::Value();
      st["device_actual"] =
          r.device_actual ? json::Value(to_text(*r.device_actual)) : json::Value();
      st["agreement"] = json::Value(agreement(r));
      if (r.intent_at_ms) st["intent_at_ms"] = json::Value(static_cast<long long>(*r.intent_at_ms));
      if (r.device_summary_at_ms)
        st["device_summary_at_ms"] = json::Value(static_cast<long long>(*r.device_summary_at_ms));
      st["acquiring_legacy"] = json::Value(r.intent == RecordingIntent::Start &&
                                           r.device_actual == RecordingActual::Recording);
    }
  }

  json::Value debug =
      json::Value::object({{"acquiring", json::Value(start)},
                           {"code", json::Value("recording_intent_recorded")},
                           {"device_state", json::Value(outcome.device_state)},
                           {"status", json::Value(outcome.status)},
                           {"ts_ms", json::Value(static_cast<long long>(intent_ms))}});
  std::vector<json::Value> warnings;
  if (outcome.status == "blocked_storage" || outcome.status == "blocked_finalizing" ||
      outcome.status == "transport_timeout") {
    const auto& gw = outcome.gateway;
    warnings.push_back(json::Value::object(
        {{"code", json::Value(outcome.status)},
         {"gateway_phase", opt_text(gw.phase)},
         {"gateway_request_id", gw.request_id
                                    ? json::Value(static_cast<unsigned long long>(*gw.request_id))
                                    : json::Value()},
         {"gateway_result", opt_text(gw.result)},
         {"gateway_status", opt_text(gw.status)},
         {"message", json::Value(message)}}));
  }
  json::Value answer =
      control_ack_body(command, device_id, identity.source, identity.client, {std::move(debug)},
                       std::move(warnings), {}, std::move(st), request_id);
  if (store_key) {
    std::string text = json::to_string(answer);
    co_await remember_answer(store_path, *store_key, std::move(text));
  }
  co_return json_response(200, answer);
}

}  // namespace tzor::ops_runtime::api
