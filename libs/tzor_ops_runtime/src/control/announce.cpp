#include "control/announce.hpp"

#include "control/snapshot.hpp"
#include "tzor/json/write.hpp"

namespace tzor::ops_runtime::api {

using json::Value;

json::Value control_event_document(std::string_view command, std::optional<std::uint16_t> device_id,
                                   std::string_view source,
                                   const std::optional<json::Value>& client, json::Value value,
                                   const std::optional<std::string>& request_id) {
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

boost::asio::awaitable<void> publish_control_event(const AppState& state, std::string command,
                                                   std::optional<std::uint16_t> device_id,
                                                   std::string source,
                                                   std::optional<json::Value> client,
                                                   json::Value value,
                                                   std::optional<std::string> request_id) {
  const std::string event = json::to_string(
      control_event_document(command, device_id, source, client, std::move(value), request_id));
  if (state.event_tx) state.event_tx->send(event);
  if (state.app_handle) {
    emit_backend_event(state, "ingress/control-command", event);
    IngressControlState copy;
    {
      auto g = co_await state.runtime->async_read();
      copy = g->ingress_control;
    }
    emit_backend_event(state, "ingress/control-state", to_json(copy));
  }
  auto snapshot = co_await published_control_status(state);
  if (state.event_tx) state.event_tx->send(*snapshot);
  co_await publish_recording_status(state, device_id);
}

json::Value control_error_value(std::string_view command, std::optional<std::uint16_t> device_id,
                                std::string_view source, const std::optional<json::Value>& client,
                                std::string_view code, std::string_view message,
                                ExtraMembers extra) {
  Value entry = Value::object();
  entry["code"] = code;
  entry["message"] = message;
  if (device_id) entry["device_id"] = static_cast<unsigned>(*device_id);
  for (auto& [name, v] : extra) entry[name] = std::move(v);

  Value b = Value::object();
  b["client"] = client ? *client : Value();
  b["command"] = command;
  b["debug"] = Value::array();
  b["device_id"] = device_id ? Value(static_cast<unsigned>(*device_id)) : Value();
  b["errors"] = Value(json::Array{entry});
  b["ok"] = false;
  b["source"] = source;
  b["state"] = nullptr;
  b["warnings"] = Value(json::Array{std::move(entry)});
  return b;
}

Response control_error_body(std::uint16_t status, std::string_view command,
                            std::optional<std::uint16_t> device_id, std::string_view source,
                            const std::optional<json::Value>& client, std::string_view code,
                            std::string_view message, ExtraMembers extra) {
  return json_response(status, control_error_value(command, device_id, source, client, code,
                                                   message, std::move(extra)));
}

ops_store::ParticipantRowPatch participant_row_from_control_state(
    const IngressParticipantState& state, bool include_wearer) {
  ops_store::ParticipantRowPatch row;
  row.device_id = state.device_id;
  row.stage = state.stage;
  // Always written: an absent time clears the stored one.
  row.main_confirmed_ms = std::optional<std::optional<std::int64_t>>(state.main_confirmed_ms);
  row.updated_ms = state.updated_ms;
  std::vector<Value> notes;
  notes.reserve(state.notes.size());
  for (const auto& n : state.notes) notes.push_back(to_value(n));
  row.notes = std::move(notes);
  row.questionnaire = state.questionnaire;
  row.questionnaire_progress = state.questionnaire_progress;
  row.participant_uid = state.participant_uid;
  if (include_wearer && state.wearer) {
    const auto& w = *state.wearer;
    row.wearer_id = w.wearer_id;
    row.wearer_name = w.wearer_name;
    row.profile_image_data_url = w.profile_image_data_url;
    if (const Value* url = w.metadata.find("profile_image_url"); url && url->is_string())
      row.profile_image_url = url->as_string();
    row.metadata = w.metadata;
    row.queue_position = w.queue_position;
    row.assigned_ms = w.assigned_ms;
    row.study_id = w.study_id;
    row.electrode_distance_cm = w.electrode_distance_cm;
  }
  return row;
}

}  // namespace tzor::ops_runtime::api
