#include "api_server/control_routes.hpp"

#include <mutex>

#include "api_server/extract.hpp"
#include "api_server/router.hpp"
#include "participants/roster.hpp"
#include "participants/rules.hpp"
#include "tzor/ops_runtime/api_server_ack.hpp"

namespace tzor::ops_runtime::api {

namespace {

using documents::decode_request;

std::expected<std::uint16_t, Response> device_id_param(const PathParams& params) {
  auto id = parse_unsigned_path_param(params, "id", 65535, "u16");
  if (!id) return std::unexpected(std::move(id.error()));
  return static_cast<std::uint16_t>(*id);
}

std::optional<std::string> request_id_of(const Headers& headers) {
  std::vector<std::string_view> values;
  for (const auto& [k, v] : headers)
    if (k == "x-request-id") values.push_back(v);
  return request_id_from_values(values);
}

// Returned as a prvalue: a span cannot be moved.
base::log::Span open_wearer_span(std::optional<std::uint16_t> device_id) {
  return base::log::Span(base::log::Level::Info, kTarget, "wearer_assign",
                         {"device_id", "participant_id", "participant_uid", "phase_status"},
                         {{"device_id", device_id}, {"participant_id", device_id}});
}

// The wearers handling shared by both wearer routes; the device route runs it inside its own
// span, so this one becomes its child.
asio::awaitable<Response> wearers_handling(const AppState& state, const Headers& headers,
                                           documents::AssignWearerInput body) {
  base::log::Span span = open_wearer_span(body.device_id);
  if (body.wearer_id) warn_deprecated_wearer_id();
  WearerContext context{request_id_of(headers), body.source, body.client, body.device_id, span};
  co_return co_await handle_assign_wearer(std::move(body), state, std::move(context));
}

}  // namespace

void warn_deprecated_wearer_id() {
  static std::once_flag logged;
  std::call_once(logged, [] { base::log::warn("deprecation", kWearerIdDeprecation); });
}

Response questionnaire_status_answer(const participants::OperationResult& result) {
  if (result) return json_response(200, *result);
  return text_response(participant_error_status(result.error().code), result.error().message);
}

// The glue every body-carrying route shares: state copy, then the body decoded with its document
// (a refusal is answered before any handler runs), then the handler.
template <class Doc>
using BodyHandler = asio::awaitable<Response> (*)(const AppState&, const Headers&, Doc);

template <class Doc, BodyHandler<Doc> Handler>
asio::awaitable<Response> body_route(const AppState& listener, Request& req) {
  AppState state = listener;
  auto body = decode_request<Doc>(req);
  if (!body) co_return std::move(body.error());
  co_return co_await Handler(state, req.headers, std::move(*body));
}

// As body_route, on a per-device path whose id replaces the body's device_id.
template <class Doc, BodyHandler<Doc> Handler>
asio::awaitable<Response> device_body_route(const AppState& listener, Request& req,
                                            const PathParams& params) {
  auto id = device_id_param(params);
  if (!id) co_return std::move(id.error());
  AppState state = listener;
  auto body = decode_request<Doc>(req);
  if (!body) co_return std::move(body.error());
  body->device_id = *id;
  co_return co_await Handler(state, req.headers, std::move(*body));
}

asio::awaitable<Response> route_control_command(const AppState& listener, Request& req,
                                                const PathParams&) {
  return body_route<documents::ControlCommandInput, handle_control_command>(listener, req);
}

asio::awaitable<Response> route_control_wearers(const AppState& listener, Request& req,
                                                const PathParams&) {
  return body_route<documents::AssignWearerInput, wearers_handling>(listener, req);
}

asio::awaitable<Response> route_control_stages(const AppState& listener, Request& req,
                                               const PathParams&) {
  return body_route<documents::SwitchStageInput, handle_switch_stage>(listener, req);
}

asio::awaitable<Response> route_control_questionnaires(const AppState& listener, Request& req,
                                                       const PathParams&) {
  return body_route<documents::QuestionnaireInput, handle_questionnaire_request>(listener, req);
}

asio::awaitable<Response> route_control_notes(const AppState& listener, Request& req,
                                              const PathParams&) {
  return body_route<documents::ParticipantNoteInput, handle_participant_note_request>(listener,
                                                                                      req);
}

asio::awaitable<Response> route_device_wearer(const AppState& listener, Request& req,
                                              const PathParams& params) {
  auto id = device_id_param(params);
  if (!id) co_return std::move(id.error());
  AppState state = listener;
  auto body = decode_request<documents::AssignWearerInput>(req);
  if (!body) co_return std::move(body.error());
  base::log::Span outer = open_wearer_span(*id);
  body->device_id = *id;
  co_return co_await wearers_handling(state, req.headers, std::move(*body));
}

asio::awaitable<Response> route_device_stage(const AppState& listener, Request& req,
                                             const PathParams& params) {
  return device_body_route<documents::SwitchStageInput, handle_switch_stage>(listener, req, params);
}

asio::awaitable<Response> route_device_questionnaire(const AppState& listener, Request& req,
                                                     const PathParams& params) {
  return device_body_route<documents::QuestionnaireInput, handle_questionnaire_request>(
      listener, req, params);
}

asio::awaitable<Response> route_device_questionnaire_status(const AppState& listener, Request& req,
                                                            const PathParams& params) {
  auto id = device_id_param(params);
  if (!id) co_return std::move(id.error());
  AppState state = listener;
  auto body = decode_request<documents::QuestionnaireStatusInput>(req);
  if (!body) co_return std::move(body.error());
  body->device_id = *id;
  auto request_id = request_id_of(req.headers);
  co_return questionnaire_status_answer(co_await participants::apply_questionnaire_status(
      state, std::move(*body), std::move(request_id)));
}

asio::awaitable<Response> route_device_notes(const AppState& listener, Request& req,
                                             const PathParams& params) {
  return device_body_route<documents::ParticipantNoteInput, handle_participant_note_request>(
      listener, req, params);
}

asio::awaitable<Response> route_device_recording(const AppState& listener, Request& req,
                                                 const PathParams& params) {
  auto id = device_id_param(params);
  if (!id) co_return std::move(id.error());
  AppState state = listener;
  auto body = decode_request<documents::RecordingInput>(req);
  if (!body) co_return std::move(body.error());
  co_return co_await handle_recording_control(*id, state, req.headers, std::move(*body));
}

asio::awaitable<Response> route_device_time(const AppState& listener, Request& req,
                                            const PathParams& params) {
  auto id = device_id_param(params);
  if (!id) co_return std::move(id.error());
  AppState state = listener;
  auto body = decode_request<documents::TimeSyncRequestInput>(req);
  if (!body) co_return std::move(body.error());
  co_return co_await handle_device_time_set(*id, state, std::move(*body));
}

asio::awaitable<Response> route_gateway_time(const AppState& listener, Request& req,
                                             const PathParams& params) {
  auto id = parse_unsigned_path_param(params, "gw_id", 4294967295u, "u32");
  if (!id) co_return std::move(id.error());
  AppState state = listener;
  auto body = decode_request<documents::GatewayTimeSetRequest>(req);
  if (!body) co_return std::move(body.error());
  co_return co_await handle_gateway_time_set(static_cast<std::uint32_t>(*id), state,
                                             std::move(*body));
}

asio::awaitable<Response> route_participants_action(const AppState& listener, Request& req,
                                                    const PathParams&) {
  AppState state = listener;
  auto body = decode_request<documents::ParticipantActionInput>(req);
  if (!body) co_return std::move(body.error());
  base::log::Span span(base::log::Level::Info, kTarget, "participants_action",
                       {"op", "participant_id", "participant_uid"});
  auto result = co_await participants::apply_participant_action(state, std::move(*body));
  if (!result)
    co_return json_response(participant_error_status(result.error().code),
                            json::Value::object({{"error", json::Value(result.error().message)}}));
  span.record("op", result->op);
  span.record("participant_id", result->participant_id);
  span.record("participant_uid", result->participant.participant_uid);
  co_return raw_json_response(200, to_json(*result));
}

}  // namespace tzor::ops_runtime::api
