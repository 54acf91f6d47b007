#pragma once
// The request documents of the control, participant, recording, time, event and marker
// routes. Each is declared once as a field table: object form with keys and aliases, array
// form in field order, and the members a short array may leave off. A route decodes its body
// with decode_request<Doc>(req) (below); the desktop's participants_action argument is
// json::read_value<ParticipantActionInput>(value).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_server/http.hpp"
#include "participants/inputs.hpp"
#include "tzor/json/body.hpp"
#include "tzor/json/typed.hpp"
#include "tzor/json/value.hpp"
#include "tzor/ops_runtime/api_participants.hpp"
#include "tzor/ops_runtime/api_server_ack.hpp"
#include "tzor/ops_runtime/types.hpp"

// Status names as request bodies give them; "upcoming" is a synonym of registered. The typed
// reader finds these by argument-dependent lookup, so they sit in the enums' namespace.
namespace tzor::ops_store {

inline const json::Words<ParticipantStatus>& json_words(ParticipantStatus) {
  static const json::Words<ParticipantStatus> w{{"registered", ParticipantStatus::Registered},
                                                {"upcoming", ParticipantStatus::Registered},
                                                {"active", ParticipantStatus::Active},
                                                {"done", ParticipantStatus::Done}};
  return w;
}
inline const json::Words<PhaseStatus>& json_words(PhaseStatus) {
  static const json::Words<PhaseStatus> w{{"starting", PhaseStatus::Starting},
                                          {"busy", PhaseStatus::Busy},
                                          {"done", PhaseStatus::Done}};
  return w;
}

}  // namespace tzor::ops_store

namespace tzor::ops_runtime::api::documents {

// The union of the keys the control commands read; only `command` is required.
struct ControlCommandInput {
  std::string command;
  std::optional<std::uint16_t> device_id;
  std::optional<std::string> source;
  std::optional<ClientIdentityInput> client;
  std::optional<std::string> participant_id;
  std::optional<std::string> wearer_id;
  std::optional<std::string> wearer_name;
  std::optional<std::string> profile_image_data_url;
  std::optional<std::string> profile_image_url;
  std::optional<std::string> picture_data_url;
  std::optional<std::int64_t> queue_position;
  std::optional<std::string> stage;
  std::optional<json::Value> questionnaire;
  std::optional<std::string> questionnaire_id;
  std::optional<std::string> status;
  std::optional<std::string> note;
  std::optional<json::Value> value;
  std::optional<json::Value> metadata;
  std::optional<float> electrode_distance_cm;
  std::optional<std::string> idempotency_key;
  std::optional<std::string> study_id;
  std::optional<StudyInfoInput> study_info;
  std::optional<json::Value> answer_fields;
  static const json::Doc<ControlCommandInput>& json_doc();
  friend bool operator==(const ControlCommandInput&, const ControlCommandInput&) = default;
};

struct RecordingInput {
  bool recording = false;
  std::optional<ClientIdentityInput> client;
  std::optional<std::string> idempotency_key;
  std::optional<std::uint64_t> ack_timeout_ms;
  static const json::Doc<RecordingInput>& json_doc();
  friend bool operator==(const RecordingInput&, const RecordingInput&) = default;
};

struct TimeSyncRequestInput {
  std::optional<std::int64_t> epoch;
  std::optional<std::int64_t> epoch_ms;
  std::optional<std::int32_t> tz_offset_minutes;
  std::optional<bool> confirm;
  std::optional<std::string> idempotency_key;
  static const json::Doc<TimeSyncRequestInput>& json_doc();
  friend bool operator==(const TimeSyncRequestInput&, const TimeSyncRequestInput&) = default;
};

struct GatewayTimeSetRequest {
  std::int64_t epoch = 0;
  std::int32_t tz_offset_minutes = 0;
  bool confirm = false;
  static const json::Doc<GatewayTimeSetRequest>& json_doc();
  friend bool operator==(const GatewayTimeSetRequest&, const GatewayTimeSetRequest&) = default;
};

struct ExternalMarkerInput {
  std::optional<std::int64_t> marker_code;
  std::string label;
  std::optional<std::string> source;
  std::optional<ClientIdentityInput> client;
  std::optional<std::int64_t> device_id;
  std::optional<std::string> phase;
  std::optional<std::string> participant;
  std::optional<json::Value> value;
  std::optional<std::string> rule_id;
  std::optional<std::int64_t> marker_id;
  static const json::Doc<ExternalMarkerInput>& json_doc();
  friend bool operator==(const ExternalMarkerInput&, const ExternalMarkerInput&) = default;
};

struct ExternalSessionEventInput {
  std::string kind;
  std::optional<std::string> label;
  std::optional<std::string> source;
  std::optional<ClientIdentityInput> client;
  std::optional<std::int64_t> device_id;
  std::optional<json::Value> value;
  static const json::Doc<ExternalSessionEventInput>& json_doc();
  friend bool operator==(const ExternalSessionEventInput&,
                         const ExternalSessionEventInput&) = default;
};

struct AudienceCountInput {
  std::int64_t count = 0;
  std::optional<double> confidence;
  std::optional<std::string> source;
  std::optional<ClientIdentityInput> client;
  static const json::Doc<AudienceCountInput>& json_doc();
  friend bool operator==(const AudienceCountInput&, const AudienceCountInput&) = default;
};

struct SpeechActivityInput {
  bool speaking = false;
  std::optional<double> confidence;
  std::optional<std::string> source;
  std::optional<ClientIdentityInput> client;
  std::optional<std::int64_t> device_id;
  std::optional<std::int64_t> start_ms;
  std::optional<std::int64_t> end_ms;
  static const json::Doc<SpeechActivityInput>& json_doc();
  friend bool operator==(const SpeechActivityInput&, const SpeechActivityInput&) = default;
};

// The body of the timer start route: {"duration_ms": n}, [n] or [] (no duration).
struct TimerStartInput {
  std::optional<std::uint64_t> duration_ms;

  static const json::Doc<TimerStartInput>& json_doc();
  // One JSON value and nothing after it but white space; no path in messages. The route
  // itself does not decode an empty body (that is the default duration).
  static std::expected<TimerStartInput, json::ReadError> deserialize(std::string_view body);

  friend bool operator==(const TimerStartInput&, const TimerStartInput&) = default;
};

// The timer start route: any content type; an empty body is the default duration.
inline constexpr std::uint64_t kDefaultTimerDurationMs = 120000;
struct TimerStartRejection {
  std::string error;    // "invalid_json" or "invalid_duration_ms"
  std::string message;  // for the API error body, answered with status 400
};
std::expected<std::uint64_t, TimerStartRejection> decode_timer_start(std::string_view body);

// The decoding step of a POST route: content type, length (a body the server did not read
// because it was too long), then the document; the plain-text refusal otherwise.
template <class T>
std::expected<T, Response> decode_request(const Request& req) {
  const std::string* ct = req.header("content-type");
  if (!ct || !json::is_json_content_type(*ct)) {
    auto r = json::unsupported_content_type();
    return std::unexpected(text_response(static_cast<std::uint16_t>(r.status), std::move(r.text)));
  }
  if (req.body_size == BodySize::too_large) {
    auto r = json::body_too_large();
    return std::unexpected(text_response(static_cast<std::uint16_t>(r.status), std::move(r.text)));
  }
  auto doc = json::decode_body<T>(std::string_view(*ct), req.body);
  if (!doc)
    return std::unexpected(
        text_response(static_cast<std::uint16_t>(doc.error().status), std::move(doc.error().text)));
  return std::move(*doc);
}

}  // namespace tzor::ops_runtime::api::documents
