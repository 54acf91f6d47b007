// Questionnaire answers: folded into the device's participant state, stored before the live
// state sees them, then kept as history, audited and announced; the route adds replay.
#include "control/announce.hpp"
#include "participants/change.hpp"
#include "participants/questionnaire_json.hpp"
#include "participants/rules.hpp"
#include "sessions/api_event.hpp"
#include "tzor/base/blocking_pool.hpp"
#include "tzor/base/log.hpp"
#include "tzor/base/unicode.hpp"
#include "tzor/ops_runtime/api_server_idempotency.hpp"
#include "tzor/ops_store/questionnaires.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime::participants {
namespace {

namespace asio = boost::asio;
using json::Value;

constexpr std::string_view kApiTarget = "tzor_ops_runtime::api_server";
constexpr std::size_t kMaxKeyBytes = 128;
constexpr std::int64_t kReplayWindowMs = 30'000;

// Everything the pool thread needs, owned by value, so writing the history reads no live state and
// needs no lock. `payload` is what this submission sent; `answers` and `progress` are the
// participant's merged state after it.
struct QuestionnaireSubmissionJob {
  std::string store_path;
  std::int64_t session_id = 0;
  std::uint16_t device_id = 0;
  std::int64_t created_ms = 0;
  std::string source;
  std::string status;
  std::optional<std::string> wearer_name;
  std::optional<std::int64_t> queue_position;
  std::optional<std::int64_t> assigned_ms;
  std::optional<std::string> participant_id;
  std::optional<std::string> participant_uid;
  std::optional<std::string> questionnaire_id;
  Value payload;
  Value answers;
  Value progress;
};

// The history row, then the participant's latest answers: two writes, each committed alone.
std::expected<std::int64_t, ops_store::StoreError> persist_questionnaire_submission_blocking(
    const QuestionnaireSubmissionJob& job) {
  auto conn = ops_store::reuse_store(job.store_path);
  if (!conn) return std::unexpected(conn.error());
  // Only a "completed" submission gets a completion time, and it equals the creation time.
  std::optional<std::int64_t> completed;
  if (job.status == "completed") completed = job.created_ms;
  std::optional<std::string> status = job.status;
  auto id = ops_store::insert_questionnaire_submission(
      *conn, job.session_id, job.device_id, job.created_ms, job.source, job.wearer_name,
      job.queue_position, job.assigned_ms, job.participant_id, job.participant_uid,
      job.questionnaire_id, status, completed, job.payload);
  // Stops before the latest answers are touched, so they are not updated for a submission without
  // a history row.
  if (!id) return std::unexpected(id.error());
  // The latest answers are keyed by participant id; without one, the history row is all that is
  // written.
  if (job.participant_id) {
    ops_store::ParticipantQuestionnaireState row;
    row.participant_id = *job.participant_id;
    row.participant_uid = job.participant_uid;
    row.answers = job.answers;
    row.progress = job.progress;
    row.updated_ms = job.created_ms;
    // A failure here leaves the history row above in place, although the caller receives an error
    // and no id.
    if (auto w = ops_store::upsert_participant_questionnaire_state(*conn, row); !w)
      return std::unexpected(w.error());
  }
  return *id;
}

// A payload that is not an object has no keys and gives an empty array.
Value key_list(const Value& payload) {
  Value keys = Value::array();
  if (payload.is_object())
    for (const auto& [k, v] : payload.as_object()) keys.push_back(Value(k));
  return keys;
}

}  // namespace

// Checks the input before taking any lock, merges it into the participant under the participant
// lock, and does the rest after releasing it. Up to the row write a failure refuses the request;
// after it, failed history or audit writes are reported as warnings in a normal acknowledgement.
asio::awaitable<OperationResult> apply_questionnaire(api::documents::QuestionnaireInput in,
                                                     const api::AppState& state,
                                                     std::optional<std::string> rid) {
  if (!in.device_id)
    co_return std::unexpected(ParticipantError{
        ParticipantErrc::invalid, "device_id is required and must be between 0 and 65535",
        "missing_device_id"});
  const std::uint16_t device = *in.device_id;
  api::ClientIdentity identity = api::resolve_client_identity(
      api::documents::identity_fields(in.client), in.source, "external");
  // `questionnaire` wins over `value`, and the two are not combined: if both are sent, `value` is
  // ignored. With neither, the answers may still come from `answer_fields`.
  Value payload = in.questionnaire ? std::move(*in.questionnaire)
                                   : (in.value ? std::move(*in.value) : Value::object());
  if (in.answer_fields) payload = merge_json_maps(std::move(payload), *in.answer_fields);
  // Comes after the merge, so it sees the complete payload. The result has two layers: the outer
  // one says whether the id is valid, the inner one whether there is an id at all, hence `*id` and
  // `**id` below.
  auto id = validate_questionnaire_id(in.questionnaire_id, payload);
  if (!id)
    co_return std::unexpected(
        ParticipantError{ParticipantErrc::invalid, id.error(), "invalid_questionnaire"});
  auto status = normalize_questionnaire_status(in.status);
  if (!status)
    co_return std::unexpected(
        ParticipantError{ParticipantErrc::invalid, status.error(), "invalid_questionnaire"});
  const std::int64_t t = now_ms();
  const std::optional<float> hint = electrode_distance_hint(payload);

  IngressParticipantState entry;
  std::int64_t session_id = 0;
  {
    // Held until the live state is updated, so the copy taken below cannot go stale in the
    // meantime.
    auto lock = co_await participant_mutation_lock().async_lock();
    std::map<std::uint16_t, IngressParticipantState> working;
    std::int64_t working_updated = 0;
    {
      auto g = co_await state.runtime->async_read();
      working = g->ingress_control.participants;
      working_updated = g->ingress_control.updated_ms;
      // Read together with the participants, so the history row names the session that was live
      // when these answers were merged, even if the session changes before the row is written.
      session_id = g->session.id;
    }
    // Stays empty when the device has no participant yet; the row is then written without an
    // earlier revision to expect.
    std::optional<std::int64_t> expected;
    auto found = working.find(device);
    if (found == working.end()) {
      IngressParticipantState fresh;
      fresh.device_id = device;
      fresh.stage = "preparation";
      fresh.questionnaire = Value::object();
      fresh.questionnaire_progress = Value::object();
      fresh.updated_ms = t;
      found = working.emplace(device, std::move(fresh)).first;
    } else {
      expected = found->second.updated_ms;
    }
    auto& p = found->second;
    // `payload` is passed on unmoved because the history row, the activity entry and the answer
    // still need exactly what was sent.
    p.questionnaire = merge_json_object(std::move(p.questionnaire), payload);
    // Progress is kept per questionnaire id, so a submission without an id changes the answers but
    // leaves the progress alone.
    if (*id)
      p.questionnaire_progress =
          questionnaire_progress_json(std::move(p.questionnaire_progress), **id, *status, t);
    // Fills a gap only: a distance the wearer already has is kept, and without a wearer the hint
    // is dropped.
    if (hint && p.wearer && !p.wearer->electrode_distance_cm)
      p.wearer->electrode_distance_cm = hint;
    // Two submissions in the same millisecond still get different revisions: with t = 5000 and a
    // stored 5000 this gives 5001.
    p.updated_ms = std::max(t, saturating_add(p.updated_ms, 1));
    working_updated = std::max(t, saturating_add(working_updated, 1));
    entry = p;
    // `true` includes the wearer columns, since the electrode distance may just have been filled
    // in.
    std::vector<ops_store::ParticipantRowWrite> rows{
        {participant_row_from_control_state(entry, true), expected}};
    auto stored = co_await persist_participant_table(std::move(rows), state, "apply_questionnaire");
    // Nothing has reached the live state yet, so a failed write leaves it as it was.
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    auto g = co_await state.runtime->async_write();
    // Replaces the whole map, which is sound only while the participant lock has been held since
    // the copy. `entry` was copied out earlier because `working` is emptied here.
    g->ingress_control.participants = std::move(working);
    g->ingress_control.updated_ms = working_updated;
    push_timeline_entry(*g, "info", "ingress_control",
                        "external questionnaire updated for device " + std::to_string(device));
  }

  std::vector<Value> warnings;
  // Filled from `entry`, not the live state, which another change may have moved on since the lock
  // was released.
  QuestionnaireSubmissionJob job;
  job.store_path = state.store_path.string();
  job.session_id = session_id;
  job.device_id = device;
  job.created_ms = t;
  job.source = identity.source;
  job.status = *status;
  // Without a wearer these columns stay absent; an empty name is likewise left absent instead of
  // being stored as an empty string.
  if (entry.wearer) {
    if (!entry.wearer->wearer_name.empty()) job.wearer_name = entry.wearer->wearer_name;
    job.queue_position = entry.wearer->queue_position;
    job.assigned_ms = entry.wearer->assigned_ms;
    job.participant_id = entry.wearer->wearer_id;
  }
  job.participant_uid = entry.participant_uid;
  job.questionnaire_id = *id;
  job.payload = payload;
  job.answers = entry.questionnaire;
  job.progress = entry.questionnaire_progress;
  auto run = [job = std::move(job)] { return persist_questionnaire_submission_blocking(job); };
  // Two layers again: the outer error means the task itself failed, the inner one that the store
  // refused a write.
  auto history = co_await base::default_blocking_pool().run(std::move(run));
  // Stands for "no submission id" and stays in the activity entry when either kind of failure
  // occurs.
  std::int64_t submission_id = -1;
  if (!history) {
    warnings.push_back(Value::object(
        {{"code", Value("questionnaire_persistence_failed")},
         {"message", Value("questionnaire snapshot committed, but its history task failed: " +
                           history.error().message)}}));
  } else if (!*history) {
    base::log::warn(kApiTarget, "failed to persist questionnaire submission for device " +
                                    std::to_string(device) + ": " + history->error().message);
    warnings.push_back(Value::object(
        {{"code", Value("questionnaire_persistence_failed")},
         {"message", Value("questionnaire snapshot committed, but its history row failed to "
                           "persist: " +
                           history->error().message)}}));
  } else {
    submission_id = **history;
    base::log::info(kApiTarget, "persisted questionnaire submission " +
                                    std::to_string(submission_id) + " for device " +
                                    std::to_string(device) + " session " +
                                    std::to_string(session_id));
  }

  // Keys of this submission only, not of all the answers merged so far.
  Value keys = key_list(payload);
  // Recorded even if the history write failed, so the activity log still holds the submitted
  // answers.
  if (state.activity_logger) {
    activity::Questionnaire e;
    e.device_id = device;
    e.submission_id = submission_id;
    for (const auto& k : keys.as_array()) e.keys.push_back(k.as_string());
    e.participant_uid = entry.participant_uid;
    e.source = identity.source;
    e.ts_ms = t;
    e.answers = payload;
    state.activity_logger->record(ActivityEvent{std::move(e)});
  }

  Value answer_state = Value::object();
  answer_state["participant"] = to_value(entry);
  answer_state["questionnaire"] = payload;
  // JSON null when the submission named no questionnaire, so the member is present either way.
  answer_state["questionnaire_id"] = *id ? Value(**id) : Value();
  answer_state["questionnaire_progress"] = entry.questionnaire_progress;
  answer_state["questionnaire_status"] = Value(*status);
  answer_state = api::attach_client_identity(std::move(answer_state), identity.client);

  auto audit = co_await sessions::record_api_session_event(
      state, "control.questionnaire", "Questionnaire", identity.source,
      static_cast<std::int64_t>(device), answer_state);
  // The answers are already committed, so a failed audit is logged and returned as a warning, and
  // the announcement still goes out.
  if (!audit) {
    base::log::warn(
        kApiTarget, "questionnaire audit failed after participant snapshot committed",
        {{"device_id", static_cast<std::uint64_t>(device)}, {"error", audit.error().message}});
    warnings.push_back(Value::object(
        {{"code", Value("audit_persistence_failed")},
         {"device_id", Value(static_cast<unsigned>(device))},
         {"message", Value("questionnaire snapshot committed, but its audit event could not be "
                           "persisted: " +
                           audit.error().message)}}));
  }
  co_await control::publish_control_event(state, "questionnaire", device, identity.source,
                                          identity.client, answer_state, rid);
  // Lists the key names but not the answers, which travel in `answer_state`.
  Value debug = Value::object({{"code", Value("questionnaire_recorded")},
                               {"questionnaire_keys", keys},
                               {"ts_ms", Value(static_cast<long long>(t))}});
  co_return api::control_ack_body("questionnaire", device, identity.source, identity.client,
                                  {debug}, std::move(warnings), {}, std::move(answer_state), rid);
}

}  // namespace tzor::ops_runtime::participants
