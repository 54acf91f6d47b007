#include "tzor/ops_runtime/activity_logger.hpp"

#include <mutex>

#include "tzor/base/log.hpp"
#include "tzor/json/write.hpp"
#include "tzor/ops_runtime/live_ecg_event.hpp"

namespace tzor::ops_runtime {

std::string_view to_text(LogCategory c) noexcept {
  switch (c) {
    case LogCategory::Activity:
      return "activity";
    case LogCategory::Command:
      return "command";
    case LogCategory::Error:
      return "error";
    case LogCategory::Participant:
      return "participant";
    case LogCategory::Questionnaire:
      return "questionnaire";
    case LogCategory::Api:
      return "api";
    case LogCategory::Diagnostics:
      return "diagnostics";
  }
  return "activity";
}

namespace {

using json::Value;

struct KindInfo {
  std::string_view action;
  LogCategory category;
};

// Indexed by the variant's alternative, which follows the kinds' fixed order.
constexpr KindInfo kKinds[] = {
    {"wearer_assigned", LogCategory::Participant},
    {"wearer_cleared", LogCategory::Participant},
    {"stage_switch", LogCategory::Participant},
    {"participant_stage_advanced", LogCategory::Participant},
    {"questionnaire", LogCategory::Questionnaire},
    {"note_added", LogCategory::Activity},
    {"questionnaire_status", LogCategory::Activity},
    {"marker_sent", LogCategory::Api},
    {"gateway_cmd", LogCategory::Command},
    {"session_start", LogCategory::Activity},
    {"session_stop", LogCategory::Activity},
    {"recording_toggle", LogCategory::Participant},
    {"participant_rostered", LogCategory::Participant},
    {"error", LogCategory::Error},
};
static_assert(std::size(kKinds) == std::variant_size_v<decltype(ActivityEvent::kind)>);

template <typename T>
Value opt(const std::optional<T>& v) {
  return v ? Value(*v) : Value();
}

Value text_list(const std::vector<std::string>& items) {
  json::Array a;
  a.reserve(items.size());
  for (const auto& s : items) a.emplace_back(s);
  return Value(std::move(a));
}

void fields(Value& o, const activity::WearerAssigned& e) {
  o["device_id"] = e.device_id;
  o["participant_uid"] = opt(e.participant_uid);
  o["wearer_id"] = opt(e.wearer_id);
  o["wearer_name"] = e.wearer_name;
  o["profile_image_url"] = opt(e.profile_image_url);
  o["queue_position"] = opt(e.queue_position);
  if (e.electrode_distance_cm) o["electrode_distance_cm"] = *e.electrode_distance_cm;
  o["metadata"] = opt(e.metadata);
  o["source"] = e.source;
  o["ts_ms"] = e.ts_ms;
}
void fields(Value& o, const activity::WearerCleared& e) {
  o["device_id"] = e.device_id;
  o["participant_uid"] = opt(e.participant_uid);
  o["wearer_name"] = opt(e.wearer_name);
  o["wearer_id"] = opt(e.wearer_id);
  o["source"] = e.source;
  o["ts_ms"] = e.ts_ms;
}
void fields(Value& o, const activity::StageSwitch& e) {
  o["device_id"] = e.device_id;
  o["from"] = e.from;
  o["to"] = e.to;
  o["source"] = e.source;
  o["ts_ms"] = e.ts_ms;
}
void fields(Value& o, const activity::ParticipantStageAdvanced& e) {
  o["device_id"] = e.device_id;
  o["participant_uid"] = opt(e.participant_uid);
  o["from"] = e.from;
  o["to"] = e.to;
  o["source"] = e.source;
  o["ts_ms"] = e.ts_ms;
}
void fields(Value& o, const activity::Questionnaire& e) {
  o["device_id"] = e.device_id;
  o["submission_id"] = e.submission_id;
  o["keys"] = text_list(e.keys);
  if (e.participant_uid) o["participant_uid"] = *e.participant_uid;
  o["source"] = e.source;
  o["ts_ms"] = e.ts_ms;
}
void fields(Value& o, const activity::NoteAdded& e) {
  o["device_id"] = opt(e.device_id);
  o["text_len"] = e.text_len;
  o["source"] = e.source;
  o["ts_ms"] = e.ts_ms;
}
void fields(Value& o, const activity::QuestionnaireStatus& e) {
  o["device_id"] = e.device_id;
  o["slot"] = e.slot;
  o["state"] = e.state;
  o["answered_count"] = e.answered_count;
  o["last_question_id"] = opt(e.last_question_id);
  o["source"] = e.source;
  o["ts_ms"] = e.ts_ms;
}
void fields(Value& o, const activity::MarkerSent& e) {
  o["device_id"] = e.device_id;
  o["code"] = e.code;
  o["marker_id"] = e.marker_id;
  o["ts_ms"] = e.ts_ms;
}
void fields(Value& o, const activity::GatewayCmd& e) {
  o["gw_id"] = e.gw_id;
  o["command"] = e.command;
  o["ts_ms"] = e.ts_ms;
}
void fields(Value& o, const activity::SessionStart& e) {
  o["session_id"] = e.session_id;
  o["ts_ms"] = e.ts_ms;
}
void fields(Value& o, const activity::SessionStop& e) {
  o["session_id"] = e.session_id;
  o["ts_ms"] = e.ts_ms;
}
void fields(Value& o, const activity::RecordingToggle& e) {
  o["device_id"] = e.device_id;
  o["command"] = e.command;
  o["source"] = e.source;
  o["ts_ms"] = e.ts_ms;
}
void fields(Value& o, const activity::ParticipantRostered& e) {
  o["kind"] = e.kind;
  o["participant_id"] = e.participant_id;
  o["participant_uid"] = opt(e.participant_uid);
  o["display_name"] = opt(e.display_name);
  o["assigned_device_id"] = opt(e.assigned_device_id);
  o["status"] = opt(e.status);
  o["source"] = e.source;
  o["ts_ms"] = e.ts_ms;
}
void fields(Value& o, const activity::Error& e) {
  o["code"] = e.code;
  o["message"] = e.message;
  o["ts_ms"] = e.ts_ms;
}

}  // namespace

std::string_view ActivityEvent::action() const noexcept {
  return kKinds[kind.index()].action;
}

LogCategory ActivityEvent::category() const noexcept {
  return kKinds[kind.index()].category;
}

json::Value ActivityEvent::serialize() const {
  Value o = Value::object();
  o["action"] = action();
  std::visit([&](const auto& e) { fields(o, e); }, kind);
  return o;
}

namespace {
std::mutex g_factory_lock;
ActivityLoggerFactory g_factory;
}  // namespace

void install_activity_logger_factory(ActivityLoggerFactory factory) {
  std::lock_guard lk(g_factory_lock);
  g_factory = std::move(factory);
}

std::shared_ptr<api::ActivityLogger> FileActivityLogger::new_arc() {
  ActivityLoggerFactory factory;
  {
    std::lock_guard lk(g_factory_lock);
    factory = g_factory;
  }
  if (factory) {
    if (auto logger = factory()) return logger;
  }
  base::log::error("tzor_studio::activity_log",
                   "FileActivityLogger::new_arc() returned NullFileActivityLogger \xE2\x80\x94 "
                   "every audit event is being dropped. The global store was not initialised at "
                   "the time this logger was constructed.");
  return std::make_shared<NullFileActivityLogger>();
}

namespace {
void write_samples(json::Writer& w, const std::vector<std::int16_t>& samples) {
  w.begin_array();
  for (auto s : samples) w.i64(s);
  w.end_array();
}
}  // namespace

std::string serialize_live_ecg_frame(const LiveEcgFrameEvent& e) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("kind").string(e.kind);
  w.key("ts_ms").i64(e.ts_ms);
  w.key("gw_id").u64(e.gw_id);
  w.key("rssi").i64(e.rssi);
  w.key("gateway_rx_ms").u64(e.gateway_rx_ms);
  w.key("device_id").u64(e.device_id);
  w.key("stream_id").u64(e.stream_id);
  w.key("flags").u64(e.flags);
  w.key("sample_rate_hz").u64(e.sample_rate_hz);
  w.key("frame_seq").u64(e.frame_seq);
  w.key("tick_ms").u64(e.tick_ms);
  w.key("first_sample_index").u64(e.first_sample_index);
  w.key("sample_count").u64(e.sample_count);
  w.key("samples");
  write_samples(w, e.samples);
  w.key("alt_samples");
  if (e.alt_samples)
    write_samples(w, *e.alt_samples);
  else
    w.null();
  w.key("sequence_gap").u64(e.sequence_gap);
  w.key("sample_gap").u64(e.sample_gap);
  w.key("reordered").boolean(e.reordered);
  w.end_object();
  return out;
}

}  // namespace tzor::ops_runtime
