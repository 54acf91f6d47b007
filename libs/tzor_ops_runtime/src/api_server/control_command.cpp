#include "api_server/control_command.hpp"

#include <array>
#include <string_view>

#include "api_server/control_answers.hpp"
#include "control/announce.hpp"
#include "participants/rules.hpp"
#include "participants/stages.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/base/log.hpp"
#include "tzor/base/text.hpp"
#include "tzor/base/unicode.hpp"
#include "tzor/ops_runtime/api_server_ack.hpp"
#include "tzor/ops_runtime/api_server_idempotency.hpp"

namespace tzor::ops_runtime::api {
namespace asio = boost::asio;

namespace {

constexpr std::size_t kMaxKeyLength = 128;
constexpr std::int64_t kReplayWindowMs = 30'000;
constexpr std::string_view kMissingDeviceId =
    "device_id is required and must be between 0 and 65535";

const participants::ParticipantOperations& operations(const AppState& state) {
  if (state.participant_operations) return *state.participant_operations;
  return *participants::built_participant_operations();
}

std::optional<std::string> request_id_of(const Headers& headers) {
  std::vector<std::string_view> values;
  for (const auto& [k, v] : headers)
    if (k == "x-request-id") values.push_back(v);
  return request_id_from_values(values);
}

ClientIdentity identity_of(const std::optional<documents::ClientIdentityInput>& client,
                           const std::optional<std::string>& source) {
  return resolve_client_identity(documents::identity_fields(client), source, "external");
}

ExtraMembers key_too_long_extras() {
  return {{"field", json::Value("idempotency_key")},
          {"max_length", json::Value(static_cast<unsigned>(kMaxKeyLength))}};
}

std::string key_too_long_message() {
  return "idempotency_key exceeds " + std::to_string(kMaxKeyLength) + " characters";
}

json::Value replayed(json::Value answer) {
  if (answer.is_object()) answer["idempotent_replay"] = json::Value(true);
  return answer;
}

// The resolved command: trimmed, ASCII-lowered, "-" read as "_", the main confirmation aliases
// folded into one name.
std::string resolve_command(std::string_view raw) {
  std::string out = base::lower_ascii(base::trim(raw));
  for (char& c : out)
    if (c == '-') c = '_';
  if (out == "confirm_stage" || out == "start_presenting" || out == "confirm_main_phase")
    return "confirm_main";
  return out;
}

constexpr std::array<std::string_view, 13> kGuarded = {"stage",
                                                       "switch_stage",
                                                       "activate_stage",
                                                       "start_main",
                                                       "activate_main",
                                                       "confirm_main",
                                                       "move_active",
                                                       "clear_stage",
                                                       "move_recovery",
                                                       "move_cooldown",
                                                       "move_offboarding",
                                                       "start_acclimation",
                                                       "start_anticipation"};
constexpr std::array<std::string_view, 7> kAutomated = {
    "start_anticipation", "start_acclimation", "move_active", "move_recovery",
    "move_cooldown",      "move_offboarding",  "clear_stage"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  for (auto n : names)
    if (n == name) return true;
  return false;
}

// The wearer operation runs inside its span, declared with every field empty.
asio::awaitable<participants::OperationResult> run_wearer(const AppState& state,
                                                          documents::ControlCommandInput& body,
                                                          std::optional<std::string> request_id) {
  documents::AssignWearerInput in;
  in.device_id = body.device_id;
  in.participant_id = std::move(body.participant_id);
  in.wearer_id = std::move(body.wearer_id);
  in.wearer_name = std::move(body.wearer_name);
  in.profile_image_data_url = std::move(body.profile_image_data_url);
  in.profile_image_url = std::move(body.profile_image_url);
  in.picture_data_url = std::move(body.picture_data_url);
  in.queue_position = body.queue_position;
  in.electrode_distance_cm = body.electrode_distance_cm;
  in.study_id = std::move(body.study_id);
  in.study_info = std::move(body.study_info);
  in.source = body.source;
  in.client = body.client;
  in.idempotency_key = body.idempotency_key;
  in.metadata = body.metadata ? std::move(body.metadata) : body.value;
  base::log::Span span(base::log::Level::Info, kTarget, "wearer_assign",
                       {"device_id", "participant_id", "participant_uid", "phase_status"});
  co_return co_await operations(state).apply_wearer_assignment(std::move(in), state,
                                                               std::move(request_id));
}

asio::awaitable<std::optional<participants::OperationResult>> dispatch(
    const AppState& state, const std::string& command, documents::ControlCommandInput& body,
    std::optional<std::string> request_id) {
  const auto& ops = operations(state);
  if (command == "assign_wearer" || command == "clear_wearer" || command == "wearer")
    co_return co_await run_wearer(state, body, std::move(request_id));
  bool automated = one_of(kAutomated, command);
  bool main_group =
      command == "activate_main" || command == "start_main" || command == "activate_stage";
  if (automated || main_group) {
    if (!body.device_id)
      co_return participants::OperationResult(std::unexpected(ParticipantError{
          ParticipantErrc::invalid, std::string(kMissingDeviceId), "missing_device_id"}));
    participants::AutomatedStageCommand cmd{automated ? command : std::string("activate_main"),
                                            *body.device_id, identity_of(body.client, body.source),
                                            body.value};
    co_return co_await ops.apply_automated_stage_command(std::move(cmd), state,
                                                         std::move(request_id));
  }
  if (command == "confirm_main") {
    participants::MainConfirmationInput in{body.device_id, body.source, body.client, body.value};
    co_return co_await participants::apply_main_confirmation(std::move(in), state,
                                                             std::move(request_id));
  }
  if (command == "stage" || command == "switch_stage") {
    documents::SwitchStageInput in;
    in.device_id = body.device_id;
    in.stage = participants::stage_for_automated_command(body.stage, command);
    in.source = body.source;
    in.client = body.client;
    in.value = body.value;
    in.idempotency_key = body.idempotency_key;
    // Never through handle_switch_stage: its key lock may be the one this request holds.
    co_return co_await sanitize_stage(std::move(in), state, std::move(request_id));
  }
  if (command == "questionnaire" || command == "questionnaire_data") {
    documents::QuestionnaireInput in;
    in.device_id = body.device_id;
    in.questionnaire = std::move(body.questionnaire);
    in.value = body.value;
    in.source = body.source;
    in.client = body.client;
    in.questionnaire_id = std::move(body.questionnaire_id);
    in.status = std::move(body.status);
    in.idempotency_key = body.idempotency_key;
    in.answer_fields = std::move(body.answer_fields);
    co_return co_await ops.apply_questionnaire(std::move(in), state, std::move(request_id));
  }
  if (command == "note" || command == "participant_note") {
    documents::ParticipantNoteInput in;
    in.device_id = body.device_id;
    in.text = note_text_or_default(body.note, body.value);
    in.value = body.value;
    in.source = body.source;
    in.client = body.client;
    co_return co_await ops.apply_participant_note(std::move(in), state, std::move(request_id));
  }
  co_return std::nullopt;
}

}  // namespace

StudioOptions parse_studio_options(const Headers& headers) {
  StudioOptions options;
  for (const auto& [k, v] : headers) {
    if (k != "x-studio-opts") continue;
    if (!readable_header_value(v)) return options;
    std::string_view rest = v;
    while (true) {
      auto comma = rest.find(',');
      const std::string piece = base::lower_ascii(base::trim(rest.substr(0, comma)));
      if (piece == "no_cascade_warnings") options.no_cascade_warnings = true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return options;
  }
  return options;
}

json::Value apply_studio_options(json::Value answer, StudioOptions options) {
  if (options.no_cascade_warnings && answer.is_object()) answer["warnings"] = json::Value::array();
  return answer;
}

asio::awaitable<participants::OperationResult> sanitize_stage(
    documents::SwitchStageInput body, const AppState& state,
    std::optional<std::string> request_id) {
  if (!body.device_id)
    co_return std::unexpected(ParticipantError{ParticipantErrc::invalid,
                                               std::string(kMissingDeviceId), "missing_device_id"});
  auto stage = participants::normalize_token(body.stage);
  if (!stage)
    co_return std::unexpected(
        ParticipantError{ParticipantErrc::invalid, stage.error(), "unknown_stage"});
  auto identity = identity_of(body.client, body.source);
  // normalize_token yields only canonical stages, each of which has its command.
  std::string command(participants::command_for_stage(*stage).value_or("move_active"));
  // Named, not a temporary inside the co_await: the compiler destroys such aggregate
  // temporaries twice.
  participants::AutomatedStageCommand cmd{std::move(command), *body.device_id, std::move(identity),
                                          std::move(body.value)};
  co_return co_await operations(state).apply_automated_stage_command(std::move(cmd), state,
                                                                     std::move(request_id));
}

asio::awaitable<Response> handle_switch_stage(const AppState& state, const Headers& headers,
                                              documents::SwitchStageInput body) {
  auto request_id = request_id_of(headers);
  auto refuse = [&](const ApiError& e, ExtraMembers extra) {
    auto identity = identity_of(body.client, body.source);
    return control_error_body(e.status, "switch_stage", body.device_id, identity.source,
                              identity.client, e.code, e.message, std::move(extra));
  };
  if (body.idempotency_key && base::char_count(*body.idempotency_key) > kMaxKeyLength)
    co_return refuse(ApiError{400, key_too_long_message(), "idempotency_key_too_long"},
                     key_too_long_extras());
  std::optional<std::string> cache_key;
  if (body.idempotency_key) {
    auto trimmed = base::trim(*body.idempotency_key);
    if (!trimmed.empty())
      cache_key = "control-stage:" + std::to_string(body.device_id.value_or(0)) + ":" + body.stage +
                  ":" + std::string(trimmed);
  }
  base::FifoMutex::Guard guard;
  if (cache_key) {
    guard = co_await idempotency_lock_for(*cache_key).async_lock();
    if (auto hit = state.idempotency->lookup(*cache_key, base::now_ms()))
      co_return json_response(200, replayed(std::move(*hit)));
  }
  std::string sent_stage = body.stage;
  auto result = co_await sanitize_stage(body, state, request_id);
  if (!result) {
    ExtraMembers extra;
    if (result.error().reason == "unknown_stage")
      extra.emplace_back("rejected_stage", json::Value(sent_stage));
    co_return refuse(to_api_error(result.error()), std::move(extra));
  }
  if (cache_key)
    state.idempotency->remember(*cache_key, *result, base::now_ms() + kReplayWindowMs,
                                base::now_ms());
  co_return json_response(200, *result);
}

asio::awaitable<Response> handle_control_command(const AppState& state, const Headers& headers,
                                                 documents::ControlCommandInput body) {
  auto options = parse_studio_options(headers);
  const std::string command = resolve_command(body.command);
  auto refuse = [&](const ApiError& e, std::string_view as_command, ExtraMembers extra) {
    auto identity = identity_of(body.client, body.source);
    return control_error_body(e.status, as_command, body.device_id, identity.source,
                              identity.client, e.code, e.message, std::move(extra));
  };

  std::optional<std::string> guard_key;
  if (one_of(kGuarded, command) && body.idempotency_key) {
    if (body.idempotency_key->size() > kMaxKeyLength)
      co_return refuse(ApiError{400, key_too_long_message(), "idempotency_key_too_long"},
                       "control_command", key_too_long_extras());
    auto trimmed = base::trim(*body.idempotency_key);
    if (!trimmed.empty())
      guard_key = "control-stage:" + std::to_string(body.device_id.value_or(0)) + ":" + command +
                  ":" + body.stage.value_or("") + ":" + std::string(trimmed);
  }
  base::FifoMutex::Guard guard;
  if (guard_key) {
    guard = co_await idempotency_lock_for(*guard_key).async_lock();
    if (auto hit = state.idempotency->lookup(*guard_key, base::now_ms()))
      co_return json_response(200, apply_studio_options(replayed(std::move(*hit)), options));
  }

  auto request_id = request_id_of(headers);
  auto result = co_await dispatch(state, command, body, std::move(request_id));
  if (!result) {
    ExtraMembers extra{{"supported_commands", supported_commands_json()},
                       {"discover_endpoint", json::Value("/v1/control/discover")},
                       {"rejected_command", json::Value(body.command)}};
    co_return refuse(ApiError{400, "unsupported control command '" + body.command + "'",
                              "unsupported_control_command"},
                     command, std::move(extra));
  }
  if (!*result) {
    ExtraMembers extra;
    if (result->error().reason == "unknown_stage")
      extra.emplace_back("rejected_stage", body.stage ? json::Value(*body.stage) : json::Value());
    co_return refuse(to_api_error(result->error()), command, std::move(extra));
  }
  if (guard_key)
    state.idempotency->remember(*guard_key, **result, base::now_ms() + kReplayWindowMs,
                                base::now_ms());
  co_return json_response(200, apply_studio_options(std::move(**result), options));
}

asio::awaitable<Response> handle_participant_note_request(const AppState& state,
                                                          const Headers& headers,
                                                          documents::ParticipantNoteInput body) {
  auto request_id = request_id_of(headers);
  auto device_id = body.device_id;
  auto client = body.client;
  auto source = body.source;
  auto result =
      co_await operations(state).apply_participant_note(std::move(body), state, request_id);
  if (result) co_return json_response(200, *result);
  auto identity = identity_of(client, source);
  const ApiError e = to_api_error(result.error());
  co_return control_error_body(e.status, "participant_note", device_id, identity.source,
                               identity.client, e.code, e.message);
}

}  // namespace tzor::ops_runtime::api
