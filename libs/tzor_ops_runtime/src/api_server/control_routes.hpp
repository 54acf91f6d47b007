#pragma once
// The thirteen control routes and POST /v1/participants between the router and their handlers:
// path parameter, state copy, headers, body document, in that order, each refusal answered
// before any handler runs. The handlers below are the boundary where the control, wearer, stage,
// questionnaire and participant code takes over.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "api_server/documents.hpp"
#include "api_server/http.hpp"
#include "participants/operations.hpp"
#include "tzor/base/log.hpp"
#include "tzor/json/value.hpp"

namespace tzor::ops_runtime::api {

namespace asio = boost::asio;

// The handlers' arguments are the request parts in extraction order; each returns the finished
// answer, passed to the client unchanged.
asio::awaitable<Response> handle_control_command(const AppState& state, const Headers& headers,
                                                 documents::ControlCommandInput body);
asio::awaitable<Response> handle_switch_stage(const AppState& state, const Headers& headers,
                                              documents::SwitchStageInput body);
asio::awaitable<Response> handle_questionnaire_request(const AppState& state,
                                                       const Headers& headers,
                                                       documents::QuestionnaireInput body);
asio::awaitable<Response> handle_participant_note_request(const AppState& state,
                                                          const Headers& headers,
                                                          documents::ParticipantNoteInput body);
asio::awaitable<Response> handle_recording_control(std::uint16_t device_id, const AppState& state,
                                                   const Headers& headers,
                                                   documents::RecordingInput body);
asio::awaitable<Response> handle_device_time_set(std::uint16_t device_id, const AppState& state,
                                                 documents::TimeSyncRequestInput body);
asio::awaitable<Response> handle_gateway_time_set(std::uint32_t gateway_id, const AppState& state,
                                                  documents::GatewayTimeSetRequest body);

// Runs inside the innermost `wearer_assign` span, which it may fill with participant_uid and
// phase_status. The span marks only records of the thread that opened it, so work after a
// suspension records into `span` explicitly.
struct WearerContext {
  std::optional<std::string> request_id;
  std::optional<std::string> source;
  std::optional<documents::ClientIdentityInput> client;
  std::optional<std::uint16_t> device_id;
  base::log::Span& span;
};
asio::awaitable<Response> handle_assign_wearer(documents::AssignWearerInput body,
                                               const AppState& state, WearerContext context);

// The questionnaire status route's answer: the operation's JSON (200), or its refusal as plain
// text with the error's status.
Response questionnaire_status_answer(const participants::OperationResult& result);

inline constexpr std::string_view kWearerIdDeprecation =
    "wearer_id field in payload is deprecated; use participant_id + participant_uid (PLAN P0.21)";
// Logs kWearerIdDeprecation (WARN, target "deprecation") at the first call in the process;
// concurrent first callers all return after it was logged.
void warn_deprecated_wearer_id();

// The routes as the router registers them.
asio::awaitable<Response> route_control_command(const AppState&, Request&, const PathParams&);
asio::awaitable<Response> route_control_wearers(const AppState&, Request&, const PathParams&);
asio::awaitable<Response> route_control_stages(const AppState&, Request&, const PathParams&);
asio::awaitable<Response> route_control_questionnaires(const AppState&, Request&,
                                                       const PathParams&);
asio::awaitable<Response> route_control_notes(const AppState&, Request&, const PathParams&);
asio::awaitable<Response> route_device_wearer(const AppState&, Request&, const PathParams&);
asio::awaitable<Response> route_device_stage(const AppState&, Request&, const PathParams&);
asio::awaitable<Response> route_device_questionnaire(const AppState&, Request&, const PathParams&);
asio::awaitable<Response> route_device_questionnaire_status(const AppState&, Request&,
                                                            const PathParams&);
asio::awaitable<Response> route_device_notes(const AppState&, Request&, const PathParams&);
asio::awaitable<Response> route_device_recording(const AppState&, Request&, const PathParams&);
asio::awaitable<Response> route_device_time(const AppState&, Request&, const PathParams&);
asio::awaitable<Response> route_gateway_time(const AppState&, Request&, const PathParams&);
asio::awaitable<Response> route_participants_action(const AppState&, Request&, const PathParams&);

}  // namespace tzor::ops_runtime::api
