/*
 * Applies a questionnaire status reported for a device. The request is checked first, then a
 * decision closure builds the new participant entry and change_participants persists and commits
 * it. Only after that come the history row, the activity entry, the control event and the
 * acknowledgement. A failed change ends the request with its error, while a failed history row
 * only adds a warning, because the projection is committed by then. The closure and this coroutine
 * share one Decided object, which carries the entry, the wearer name and the session id to the
 * later steps.
 */
#include <string>

#include "control/announce.hpp"
#include "participants/change.hpp"
#include "participants/rules.hpp"
#include "tzor/base/blocking_pool.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/base/log.hpp"
#include "tzor/base/unicode.hpp"
#include "tzor/ops_store/questionnaires.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime::participants {
namespace asio = boost::asio;

namespace {
constexpr std::string_view kApiTarget = "tzor_ops_runtime::api_server";
}  // namespace

namespace {

struct StateWord {
  std::string_view body;
  QuestionnaireStatusState state;
  std::string_view timeline_name;
};
// Several request words share one state: "shown" is stored as InProgress and "abandoned" as
// Failed. The match is exact, without trimming or case folding.
constexpr StateWord kStates[] = {
    {"in_progress", QuestionnaireStatusState::InProgress, "InProgress"},
    {"shown", QuestionnaireStatusState::InProgress, "InProgress"},
    {"submitted", QuestionnaireStatusState::Submitted, "Submitted"},
    {"failed", QuestionnaireStatusState::Failed, "Failed"},
    {"abandoned", QuestionnaireStatusState::Failed, "Failed"},
};

// The entry for a device that has none yet. Both JSON members start as empty objects, and the
// caller then sets the status on it.
IngressParticipantState fresh_entry(std::uint16_t device_id, std::int64_t now) {
  IngressParticipantState e;
  e.device_id = device_id;
  e.stage = "preparation";
  e.questionnaire = json::Value::object();
  e.questionnaire_progress = json::Value::object();
  e.updated_ms = now;
  return e;
}

std::unexpected<ParticipantError> refused(std::string message) {
  return std::unexpected(ParticipantError{ParticipantErrc::invalid, std::move(message)});
}

// Reports success with a "disabled" mark, so a client that sends statuses gets no error while the
// feature is off.
json::Value disabled_answer(std::uint16_t device_id, const std::optional<std::string>& request_id) {
  return api::control_ack_body(
      "questionnaire_status", device_id, "external", std::nullopt,
      {json::Value::object({{"code", json::Value("questionnaire_status_disabled")}})}, {}, {},
      json::Value::object({{"disabled", json::Value(true)}, {"ok", json::Value(true)}}),
      request_id);
}

}  // namespace

asio::awaitable<OperationResult> apply_questionnaire_status(
    const api::AppState& state, api::documents::QuestionnaireStatusInput body,
    std::optional<std::string> request_id) {
  bool enabled = true;
  {
    // The block ends the read guard before the rest of the request runs, so it is not held across
    // the later awaits.
    auto g = co_await state.runtime->async_read();
    enabled = g->config.questionnaire_status_enabled;
  }
  // This comes before the checks, so even a request without a device_id gets the disabled answer,
  // with device 0 in it.
  if (!enabled) co_return disabled_answer(body.device_id.value_or(0), request_id);
  if (!body.device_id) co_return refused("device_id is required and must be between 0 and 65535");
  const std::uint16_t device_id = *body.device_id;
  auto identity = api::resolve_client_identity(api::documents::identity_fields(body.client),
                                               body.source, "external");
  std::string slot(base::trim(body.slot));
  // The slots are q0 to q4. The size test must come first, since the others index into the text.
  if (slot.size() != 2 || slot[0] != 'q' || slot[1] < '0' || slot[1] > '4')
    co_return refused("unsupported questionnaire slot: " + slot);
  const StateWord* word = nullptr;
  for (const auto& w : kStates)
    if (w.body == body.state) word = &w;
  if (!word) co_return refused("unsupported questionnaire status: " + body.state);
  if (body.idempotency_key.empty() || body.idempotency_key.size() > 128)
    co_return refused("idempotency_key must be 1..=128 chars");
  // One clock reading serves the projection, the history row, the activity entry and the debug
  // block, so their times agree.
  const std::int64_t now = base::now_ms();

  QuestionnaireStatusProjection projection;
  projection.state = word->state;
  projection.slot = slot;
  projection.answered_question_ids = body.answered_question_ids;
  projection.last_question_id = body.last_question_id;
  // Error details enter the projection only for a failed state. If just one of the two is given,
  // the other becomes an empty text.
  if (word->state == QuestionnaireStatusState::Failed && (body.error_code || body.error_message))
    projection.error =
        QuestionnaireStatusError{body.error_code.value_or(""), body.error_message.value_or("")};
  projection.ts_ms = now;

  // Filled by the decision, on the pool thread, before this task resumes.
  struct Decided {
    IngressParticipantState entry;
    std::optional<std::string> wearer_name;
    std::int64_t session_id = 0;
  };
  auto decided = std::make_shared<Decided>();
  // Works on a copy of the participants map and changes nothing in the state it is given. What it
  // returns is the row to persist, the stamp expected for it, and a commit that installs the copy.
  // Values are captured by copy because the closure runs on another thread.
  auto decide = [device_id, now, projection, decided,
                 line = "external questionnaire status (" + std::string(word->timeline_name) +
                        ") for device " + std::to_string(device_id) + " slot " + slot](
                    const RuntimeState& s) -> std::expected<ParticipantChange, ParticipantError> {
    auto participants = s.ingress_control.participants;
    decided->session_id = s.session.id;
    std::optional<std::int64_t> expected;
    auto it = participants.find(device_id);
    if (it != participants.end()) {
      // The stamp as it was before this change; it has to be taken before updated_ms is raised
      // below. For a new entry it stays empty.
      expected = it->second.updated_ms;
      if (it->second.wearer && !it->second.wearer->wearer_name.empty())
        decided->wearer_name = it->second.wearer->wearer_name;
    } else {
      it = participants.emplace(device_id, fresh_entry(device_id, now)).first;
    }
    it->second.questionnaire_status = projection;
    it->second.updated_ms = next_updated_ms(now, it->second.updated_ms);
    // The map as a whole has a stamp of its own, worked out from its own last value and not from
    // the entry's.
    const std::int64_t updated_ms = next_updated_ms(now, s.ingress_control.updated_ms);
    // This copy must be made before the map moves into the commit, as the row and the later steps
    // read it.
    decided->entry = it->second;

    ParticipantChange change;
    change.rows.push_back({participant_row_from_control_state(decided->entry, false), expected});
    // Replaces the whole map, not one entry. The lambda is mutable so that it can move the map
    // out, which makes it good for one call.
    change.commit = [participants = std::move(participants), updated_ms,
                     line](RuntimeState& s) mutable {
      s.ingress_control.participants = std::move(participants);
      s.ingress_control.updated_ms = updated_ms;
      push_timeline_entry(s, "info", "ingress_control", line);
    };
    return change;
  };
  auto persisted =
      co_await change_participants(state, "apply_questionnaire_status", std::move(decide));
  if (!persisted) co_return std::unexpected(std::move(persisted.error()));
  const IngressParticipantState& entry = decided->entry;
  const std::optional<std::string>& wearer_name = decided->wearer_name;
  const std::int64_t session_id = decided->session_id;

  std::string state_text(to_text(word->state));
  std::vector<json::Value> warnings;
  auto warn_entry = [&](std::string message) {
    warnings.push_back(
        json::Value::object({{"code", json::Value("questionnaire_status_persistence_failed")},
                             {"device_id", json::Value(static_cast<unsigned>(device_id))},
                             {"message", json::Value(std::move(message))}}));
  };
  // Carries copies, since it runs on a pool thread. The error code and message go into the row for
  // any state, unlike in the projection.
  auto insert = [path = state.store_path.string(), session_id, device_id, slot, state_text,
                 ids = body.answered_question_ids, last = body.last_question_id,
                 code = body.error_code, msg = body.error_message, now, key = body.idempotency_key,
                 source = identity.source, wearer_name]() -> std::expected<void, std::string> {
    auto conn = ops_store::reuse_store(path);
    if (!conn) return std::unexpected(conn.error().message);
    auto row = ops_store::insert_questionnaire_status_event(*conn, session_id, device_id, slot,
                                                            state_text, ids, last, code, msg, now,
                                                            key, source, wearer_name);
    if (!row) return std::unexpected(row.error().message);
    return {};
  };
  // There are two layers of failure: the outer one means that the task itself failed, the inner
  // one that opening the store or inserting the row did.
  auto history = co_await base::default_blocking_pool().run(std::move(insert));
  if (!history) {
    warn_entry("projection committed, but its history task failed: " + history.error().message);
  } else if (!*history) {
    base::log::warn(kApiTarget, "questionnaire_status_event history insert failed",
                    {{"device_id", device_id}, {"error", history->error()}});
    warn_entry("projection committed, but its history row failed to persist: " + history->error());
  }

  // Recorded whether or not the history row was written. It takes the number of answered
  // questions, not their ids.
  if (state.activity_logger)
    state.activity_logger->record(ActivityEvent{activity::QuestionnaireStatus{
        device_id, slot, state_text, body.answered_question_ids.size(), body.last_question_id,
        identity.source, now}});

  // The same value goes to the control event and the acknowledgement, so it may be moved only in
  // the last call.
  json::Value value = json::Value::object({{"idempotency_key", json::Value(body.idempotency_key)},
                                           {"participant", to_value(entry)},
                                           {"questionnaire_status", to_value(projection)}});
  value = api::attach_client_identity(std::move(value), identity.client);
  co_await control::publish_control_event(state, "questionnaire_status", device_id, identity.source,
                                          identity.client, value, request_id);
  json::Value debug = json::Value::object({{"code", json::Value("questionnaire_status_recorded")},
                                           {"slot", json::Value(slot)},
                                           {"state", json::Value(state_text)},
                                           {"ts_ms", json::Value(static_cast<long long>(now))}});
  co_return api::control_ack_body("questionnaire_status", device_id, identity.source,
                                  identity.client, {std::move(debug)}, std::move(warnings), {},
                                  std::move(value), request_id);
}

}  // namespace tzor::ops_runtime::participants
