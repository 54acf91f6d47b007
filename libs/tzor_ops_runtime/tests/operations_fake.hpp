/*
 * table() builds four coroutine callbacks that share this object. Each one flattens its typed
 * input into a JSON object and hands it to note(), which appends one line under a mutex and
 * returns the configured answer. A test sets answer, gives the table to the code it exercises and
 * then compares calls(). Optional fields that are absent leave no key, so the recorded text also
 * shows what was not supplied.
 */
#pragma once
// Participant operations that record which one ran with exactly which fields, and answer as the
// test says.

#include <mutex>
#include <string>
#include <vector>

#include "participants/operations.hpp"
#include "tzor/base/log.hpp"
#include "tzor/json/write.hpp"

namespace tzor::ops_runtime::api::testing {

class RecordingOperations {
 public:
  // What the next calls answer: a JSON success or an ApiError.
  participants::OperationResult answer = json::Value::object(
      {{"ok", json::Value(true)}, {"warnings", json::Value(json::Array{json::Value("w")})}});

  // The callbacks capture a plain this pointer, so the recorder must outlive every table it hands
  // out; the shared pointer keeps only the table alive. Each call builds a new table, and all of
  // them record into the same list.
  std::shared_ptr<const participants::ParticipantOperations> table() {
    auto ops = std::make_shared<participants::ParticipantOperations>();
    ops->apply_wearer_assignment = [this](documents::AssignWearerInput in, const AppState&,
                                          participants::ParticipantOperations::RequestId rid)
        -> boost::asio::awaitable<participants::OperationResult> {
      json::Value v = json::Value::object();
      put(v, "device_id", in.device_id);
      put(v, "participant_id", in.participant_id);
      put(v, "wearer_id", in.wearer_id);
      put(v, "wearer_name", in.wearer_name);
      put(v, "profile_image_data_url", in.profile_image_data_url);
      put(v, "profile_image_url", in.profile_image_url);
      put(v, "picture_data_url", in.picture_data_url);
      put(v, "queue_position", in.queue_position);
      put(v, "study_id", in.study_id);
      put(v, "source", in.source);
      put(v, "idempotency_key", in.idempotency_key);
      if (in.metadata) v["metadata"] = *in.metadata;
      if (in.electrode_distance_cm)
        v["electrode_distance_cm"] = json::Value(*in.electrode_distance_cm);
      // Only client_id is taken from the client, and only the comment from study_info. A client
      // without an id leaves no key, so it looks the same as no client at all.
      if (in.client) put(v, "client_id", in.client->client_id);
      if (in.study_info) put(v, "study_info_comment", in.study_info->comment);
      // Logged so a test can see the spans the operation runs inside.
      base::log::info("tzor_ops_runtime::api_server", "fake wearer operation");
      co_return note("wearer", std::move(v), rid);
    };
    ops->apply_automated_stage_command = [this](participants::AutomatedStageCommand c,
                                                const AppState&,
                                                participants::ParticipantOperations::RequestId rid)
        -> boost::asio::awaitable<participants::OperationResult> {
      // Command, device_id and source are written on every call, while client and value appear
      // only when they were given.
      json::Value v = json::Value::object({{"command", json::Value(c.command)},
                                           {"device_id", json::Value(c.device_id)},
                                           {"source", json::Value(c.identity.source)}});
      if (c.identity.client) v["client"] = *c.identity.client;
      if (c.value) v["value"] = *c.value;
      co_return note("stage_command", std::move(v), rid);
    };
    ops->apply_participant_note = [this](documents::ParticipantNoteInput in, const AppState&,
                                         participants::ParticipantOperations::RequestId rid)
        -> boost::asio::awaitable<participants::OperationResult> {
      // The text is recorded even when empty; the other fields are left out when absent.
      json::Value v = json::Value::object({{"text", json::Value(in.text)}});
      put(v, "device_id", in.device_id);
      put(v, "source", in.source);
      if (in.value) v["value"] = *in.value;
      co_return note("note", std::move(v), rid);
    };
    ops->apply_questionnaire = [this](documents::QuestionnaireInput in, const AppState&,
                                      participants::ParticipantOperations::RequestId rid)
        -> boost::asio::awaitable<participants::OperationResult> {
      // Every questionnaire field is optional, so a request that carries none of them is recorded
      // as an empty object.
      json::Value v = json::Value::object();
      put(v, "device_id", in.device_id);
      put(v, "questionnaire_id", in.questionnaire_id);
      put(v, "status", in.status);
      put(v, "idempotency_key", in.idempotency_key);
      put(v, "source", in.source);
      if (in.questionnaire) v["questionnaire"] = *in.questionnaire;
      if (in.value) v["value"] = *in.value;
      if (in.answer_fields) v["answer_fields"] = *in.answer_fields;
      co_return note("questionnaire", std::move(v), rid);
    };
    return ops;
  }

  // "operation {fields} request_id" per call, in order.
  std::vector<std::string> calls() const {
    // Returns a copy made under the lock, so a test can read it while other threads go on
    // recording.
    std::lock_guard lk(m_);
    return calls_;
  }

 private:
  template <class T>
  static void put(json::Value& v, const char* key, const std::optional<T>& x) {
    // An absent value writes nothing, which keeps it distinct from an empty string or zero, both
    // of which are recorded.
    if (x) v[key] = json::Value(*x);
  }
  participants::OperationResult note(std::string op, json::Value fields,
                                     const std::optional<std::string>& rid) {
    // The lock keeps lines whole and in order when operations run on several threads. It does not
    // cover a test's writes to answer, so set that before the calls start.
    std::lock_guard lk(m_);
    // A note with text hi, no other field and no request id is recorded as: note {"text":"hi"} -
    calls_.push_back(op + " " + json::to_string(fields) + " " + rid.value_or("-"));
    return answer;
  }
  // Mutable because the const calls() has to lock it.
  mutable std::mutex m_;
  std::vector<std::string> calls_;
};

}  // namespace tzor::ops_runtime::api::testing
