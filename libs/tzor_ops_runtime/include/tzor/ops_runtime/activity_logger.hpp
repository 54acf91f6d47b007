#pragma once
// The audit trail of every change to wearers, stages, questionnaires, notes, markers, gateway
// commands, sessions, recordings and the roster: the events, their JSON form and the logger
// interface the API servers and desktop commands report them to.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tzor/json/value.hpp"

namespace tzor::ops_runtime {

// The central log's category files; the number is the category's index.
enum class LogCategory : std::uint8_t {
  Activity,
  Command,
  Error,
  Participant,
  Questionnaire,
  Api,
  Diagnostics
};
std::string_view to_text(LogCategory c) noexcept;

namespace activity {

struct WearerAssigned {
  std::uint16_t device_id = 0;
  std::optional<std::string> participant_uid;
  std::optional<std::string> wearer_id;
  std::string wearer_name;
  std::optional<std::string> profile_image_url;
  std::optional<std::uint32_t> queue_position;
  std::optional<float> electrode_distance_cm;  // left out of the JSON form when absent
  std::optional<json::Value> metadata;
  std::string source;
  std::int64_t ts_ms = 0;
};
struct WearerCleared {
  std::uint16_t device_id = 0;
  std::optional<std::string> participant_uid;
  std::optional<std::string> wearer_name;
  std::optional<std::string> wearer_id;
  std::string source;
  std::int64_t ts_ms = 0;
};
struct StageSwitch {
  std::uint16_t device_id = 0;
  std::string from;
  std::string to;
  std::string source;
  std::int64_t ts_ms = 0;
};
struct ParticipantStageAdvanced {
  std::uint16_t device_id = 0;
  std::optional<std::string> participant_uid;
  std::string from;
  std::string to;
  std::string source;
  std::int64_t ts_ms = 0;
};
struct Questionnaire {
  std::uint16_t device_id = 0;
  std::int64_t submission_id = 0;  // 0 or less: the submission was not stored
  std::vector<std::string> keys;
  std::optional<std::string> participant_uid;  // left out of the JSON form when absent
  std::string source;
  std::int64_t ts_ms = 0;
  json::Value answers;  // never part of the JSON form; the file logger writes it as a file
};
struct NoteAdded {
  std::optional<std::uint16_t> device_id;
  std::uint64_t text_len = 0;
  std::string source;
  std::int64_t ts_ms = 0;
};
struct QuestionnaireStatus {
  std::uint16_t device_id = 0;
  std::string slot;
  std::string state;
  std::uint64_t answered_count = 0;
  std::optional<std::string> last_question_id;
  std::string source;
  std::int64_t ts_ms = 0;
};
struct MarkerSent {
  std::uint16_t device_id = 0;
  std::uint16_t code = 0;
  std::string marker_id;
  std::int64_t ts_ms = 0;
};
struct GatewayCmd {
  std::string gw_id;
  std::string command;
  std::int64_t ts_ms = 0;
};
struct SessionStart {
  std::string session_id;
  std::int64_t ts_ms = 0;
};
struct SessionStop {
  std::string session_id;
  std::int64_t ts_ms = 0;
};
struct RecordingToggle {
  std::uint16_t device_id = 0;
  std::string command;
  std::string source;
  std::int64_t ts_ms = 0;
};
struct ParticipantRostered {
  std::string kind;  // "created", "deleted", "archived", ...
  std::string participant_id;
  std::optional<std::string> participant_uid;
  std::optional<std::string> display_name;
  std::optional<std::uint16_t> assigned_device_id;
  std::optional<std::string> status;
  std::string source;
  std::int64_t ts_ms = 0;
};
struct Error {
  std::string code;
  std::string message;
  std::int64_t ts_ms = 0;
};

}  // namespace activity

// One audit event; the alternatives stand in the kinds' fixed order.
struct ActivityEvent {
  std::variant<activity::WearerAssigned, activity::WearerCleared, activity::StageSwitch,
               activity::ParticipantStageAdvanced, activity::Questionnaire, activity::NoteAdded,
               activity::QuestionnaireStatus, activity::MarkerSent, activity::GatewayCmd,
               activity::SessionStart, activity::SessionStop, activity::RecordingToggle,
               activity::ParticipantRostered, activity::Error>
      kind;

  // The `action` text ("wearer_assigned", ...).
  std::string_view action() const noexcept;
  LogCategory category() const noexcept;
  // {"action": ..., fields...}: an assembled tree, so the keys come out sorted with `action`
  // first; absent optional fields are null except the two left out.
  json::Value serialize() const;
  // The event's own members without its action: the form a roster line keeps.
  json::Value fields() const;
};

namespace api {

// Receives the activity entries of the handlers and commands; never fails towards the caller.
class ActivityLogger {
 public:
  virtual ~ActivityLogger() = default;
  virtual void record(ActivityEvent event) = 0;
};

class NoopActivityLogger final : public ActivityLogger {
 public:
  void record(ActivityEvent) override {}
};

}  // namespace api

class NullFileActivityLogger final : public api::ActivityLogger {
 public:
  void record(ActivityEvent) override {}
};

// Makes the logger new_arc hands out; the desktop installs one bound to its central log store.
// It answers nullptr when it has nothing to bind to (no store runs yet).
using ActivityLoggerFactory = std::function<std::shared_ptr<api::ActivityLogger>()>;

// Replaces the installed factory (an empty one uninstalls it). Install it before anything calls
// new_arc: loggers already made keep what they were.
void install_activity_logger_factory(ActivityLoggerFactory factory);

struct FileActivityLogger {
  // What the installed factory makes. With none installed (library tests, tools), or when it
  // answers nullptr: the ERROR line about dropped audit events and the null logger, which stays
  // null for good. Never fails.
  static std::shared_ptr<api::ActivityLogger> new_arc();
};

}  // namespace tzor::ops_runtime
