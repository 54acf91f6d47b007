/*
 * Announces an applied control change to stream subscribers and, when there is one, to the web UI.
 * The small event document goes out first, followed by the state that results from it, so a
 * receiver learns what was asked before it sees the outcome. Runtime state is read under short
 * read locks, and nothing is sent while one is held here.
 */
#include "control/announce.hpp"

#include "control/snapshot.hpp"
#include "tzor/base/event_sink.hpp"
#include "tzor/json/write.hpp"

namespace tzor::ops_runtime::control {

using json::Value;

json::Value control_event_document(std::string_view command, std::optional<std::uint16_t> device_id,
                                   std::string_view source,
                                   const std::optional<json::Value>& client, json::Value value,
                                   const std::optional<std::string>& request_id) {
  // Absent options are written as null, so a receiver finds the same eight keys in every event.
  Value e = Value::object();
  e["client"] = client ? *client : Value();
  e["command"] = command;
  e["device_id"] = device_id ? Value(static_cast<unsigned>(*device_id)) : Value();
  e["kind"] = "ingress.control";
  e["request_id"] = request_id ? Value(*request_id) : Value();
  e["source"] = source;
  e["ts_ms"] = static_cast<long long>(now_ms());
  e["value"] = std::move(value);
  return e;
}

boost::asio::awaitable<void> publish_control_event(const api::AppState& state, std::string command,
                                                   std::optional<std::uint16_t> device_id,
                                                   std::string source,
                                                   std::optional<json::Value> client,
                                                   json::Value value,
                                                   std::optional<std::string> request_id) {
  // Written once, so the channel and the UI get the same text and the same ts_ms.
  const std::string event = json::to_string(
      control_event_document(command, device_id, source, client, std::move(value), request_id));
  if (state.event_tx) state.event_tx->send(event);
  if (state.app_handle) {
    // EventSink::emit never waits, so the answer is not held up by the web view.
    (void)state.app_handle->emit("ingress/control-command", event);
    // Copied under the lock and turned into JSON after it, which keeps the lock short.
    IngressControlState copy;
    {
      auto g = co_await state.runtime->async_read();
      copy = g->ingress_control;
    }
    (void)state.app_handle->emit("ingress/control-state", to_json(copy));
  }
  // This takes the read lock itself, so the guard above has to be gone by now. The text is built
  // after this call began and therefore shows the caller's change.
  auto snapshot = co_await published_control_status(state);
  if (state.event_tx) state.event_tx->send(*snapshot);
  co_await publish_recording_status(state, device_id);
}

}  // namespace tzor::ops_runtime::control
