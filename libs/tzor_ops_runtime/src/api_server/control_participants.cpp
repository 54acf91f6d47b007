// The participant routes' own part: the request read, the idempotent replay of its answer, the
// operation called through the listener's table, and its refusal answered as a control error.
#include "api_server/control_answers.hpp"
#include "api_server/control_routes.hpp"
#include "participants/change.hpp"
#include "participants/operations.hpp"
#include "tzor/base/unicode.hpp"
#include "tzor/ops_runtime/api_server_idempotency.hpp"
#include "tzor/ops_runtime/state_load.hpp"

namespace tzor::ops_runtime::api {
namespace {

using json::Value;

constexpr std::size_t kMaxKeyBytes = 128;
constexpr std::int64_t kReplayWindowMs = 30'000;

std::optional<std::string> request_id_of(const Headers& headers) {
  std::vector<std::string_view> values;
  for (const auto& [k, v] : headers)
    if (k == "x-request-id") values.push_back(v);
  return request_id_from_values(values);
}

}  // namespace

asio::awaitable<Response> handle_assign_wearer(documents::AssignWearerInput body,
                                               const AppState& state, WearerContext context) {
  auto ops = state.participant_operations;
  auto result = co_await ops->apply_wearer_assignment(std::move(body), state, context.request_id);
  if (result) {
    // The uid and phase the device ended with, as the answer shows them.
    const Value* participant = result->find("state");
    if (participant) participant = participant->find("participant");
    if (participant) {
      const Value* uid = participant->find("participant_uid");
      context.span.record("participant_uid", uid && uid->is_string() ? uid->as_string() : "");
      if (const Value* stage = participant->find("stage"); stage && stage->is_string())
        context.span.record(
            "phase_status",
            std::string(ops_store::to_text(phase_status_for_stage(stage->as_string()))));
    }
    co_return json_response(200, *result);
  }
  const ApiError e = to_api_error(result.error());
  ClientIdentity identity = resolve_client_identity(documents::identity_fields(context.client),
                                                    context.source, "external");
  ExtraMembers details;
  if (e.code == "wearer_name_too_long") {
    details = {{"field", Value("wearer_name")}, {"max_length", Value(96)}};
  } else if (e.code == "idempotency_key_too_long") {
    details = {{"field", Value("idempotency_key")}, {"max_length", Value(128)}};
  } else if (e.code == "wearer_participant_id_duplicate") {
    details = {{"field", Value("wearer_id (participant_id)")}};
  } else if (e.code == "invalid_wearer_name") {
    details = {{"field", Value("wearer_name")}};
  }
  co_return control_error_body(e.status, "assign_wearer", context.device_id, identity.source,
                               identity.client, e.code, e.message, std::move(details));
}

asio::awaitable<Response> handle_questionnaire_request(const AppState& state,
                                                       const Headers& headers,
                                                       documents::QuestionnaireInput body) {
  const std::optional<std::string> source = body.source;
  const std::optional<documents::ClientIdentityInput> client = body.client;
  const std::optional<std::uint16_t> device = body.device_id;
  const std::optional<std::string> rid = request_id_of(headers);
  auto refuse = [&](const ApiError& e, ExtraMembers details = {}) {
    ClientIdentity identity =
        resolve_client_identity(documents::identity_fields(client), source, "external");
    return control_error_body(e.status, "questionnaire", device, identity.source, identity.client,
                              e.code, e.message, std::move(details));
  };
  std::string label = "unknown";
  if (body.questionnaire_id)
    label = *body.questionnaire_id;
  else if (body.questionnaire && body.questionnaire->is_object() &&
           !body.questionnaire->as_object().empty())
    label = body.questionnaire->as_object().begin()->first;

  std::optional<std::string> cache_key;
  if (body.idempotency_key) {
    if (body.idempotency_key->size() > kMaxKeyBytes)
      co_return refuse(
          ApiError{400, "idempotency_key exceeds 128 characters", "idempotency_key_too_long"},
          {{"field", Value("idempotency_key")}, {"max_length", Value(128)}});
    std::string_view trimmed = base::trim(*body.idempotency_key);
    if (!trimmed.empty())
      cache_key = "control-questionnaire:" + std::to_string(device.value_or(0)) + ":" + label +
                  ":" + std::string(trimmed);
  }
  std::optional<base::FifoMutex::Guard> key_guard;
  if (cache_key) {
    key_guard.emplace(co_await idempotency_lock_for(*cache_key).async_lock());
    if (state.idempotency)
      if (auto replay = state.idempotency->lookup(*cache_key, now_ms())) {
        if (replay->is_object()) (*replay)["idempotent_replay"] = Value(true);
        co_return json_response(200, *replay);
      }
  }
  auto ops = state.participant_operations;
  auto result = co_await ops->apply_questionnaire(std::move(body), state, rid);
  if (!result) co_return refuse(to_api_error(result.error()));
  if (cache_key && state.idempotency) {
    std::int64_t t = now_ms();
    state.idempotency->remember(*cache_key, *result,
                                participants::saturating_add(t, kReplayWindowMs), t);
  }
  co_return json_response(200, *result);
}

}  // namespace tzor::ops_runtime::api
