/*
 * Turns activity events into JSON, hands out loggers from a factory installed at run time, and
 * builds the text of live ECG frames. An event's variant index picks its action name and category
 * from one table, while std::visit picks the write_fields overload that lists its payload. The
 * factory is shared state under a mutex, and it must be installed before a logger is requested or
 * the caller gets the null logger. The ECG path builds no JSON value tree and writes into one
 * buffer sized beforehand.
 */
#include "tzor/ops_runtime/activity_logger.hpp"

#include <charconv>
#include <cstring>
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
  // Reached only by a value that no case names; it is filed as activity rather than returned
  // without a name.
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
// Catches a missing or extra row at compile time, but not two swapped rows, which would silently
// mislabel events. A new alternative needs its row at the same index and its own write_fields
// overload.
static_assert(std::size(kKinds) == std::variant_size_v<decltype(ActivityEvent::kind)>);

// An absent optional becomes an explicit null, so the key is still present in the payload.
template <typename T>
Value opt(const std::optional<T>& v) {
  return v ? Value(*v) : Value();
}

// An empty list gives an empty array, not null.
Value text_list(const std::vector<std::string>& items) {
  json::Array a;
  a.reserve(items.size());
  for (const auto& s : items) a.emplace_back(s);
  return Value(std::move(a));
}

void write_fields(Value& o, const activity::WearerAssigned& e) {
  o["device_id"] = e.device_id;
  o["participant_uid"] = opt(e.participant_uid);
  o["wearer_id"] = opt(e.wearer_id);
  o["wearer_name"] = e.wearer_name;
  o["profile_image_url"] = opt(e.profile_image_url);
  o["queue_position"] = opt(e.queue_position);
  // Left out when absent, unlike the optional fields around it, which are written as null. A
  // reader must expect the key to be missing.
  if (e.electrode_distance_cm) o["electrode_distance_cm"] = *e.electrode_distance_cm;
  o["metadata"] = opt(e.metadata);
  o["source"] = e.source;
  o["ts_ms"] = e.ts_ms;
}
void write_fields(Value& o, const activity::WearerCleared& e) {
  o["device_id"] = e.device_id;
  o["participant_uid"] = opt(e.participant_uid);
  o["wearer_name"] = opt(e.wearer_name);
  o["wearer_id"] = opt(e.wearer_id);
  o["source"] = e.source;
  o["ts_ms"] = e.ts_ms;
}
void write_fields(Value& o, const activity::StageSwitch& e) {
  o["device_id"] = e.device_id;
  o["from"] = e.from;
  o["to"] = e.to;
  o["source"] = e.source;
  o["ts_ms"] = e.ts_ms;
}
void write_fields(Value& o, const activity::ParticipantStageAdvanced& e) {
  o["device_id"] = e.device_id;
  o["participant_uid"] = opt(e.participant_uid);
  o["from"] = e.from;
  o["to"] = e.to;
  o["source"] = e.source;
  o["ts_ms"] = e.ts_ms;
}
void write_fields(Value& o, const activity::Questionnaire& e) {
  o["device_id"] = e.device_id;
  o["submission_id"] = e.submission_id;
  o["keys"] = text_list(e.keys);
  // Omitted when absent, whereas most other payloads write a null participant_uid.
  if (e.participant_uid) o["participant_uid"] = *e.participant_uid;
  o["source"] = e.source;
  o["ts_ms"] = e.ts_ms;
}
void write_fields(Value& o, const activity::NoteAdded& e) {
  o["device_id"] = opt(e.device_id);
  // Only the length of the note goes into the event, not its text.
  o["text_len"] = e.text_len;
  o["source"] = e.source;
  o["ts_ms"] = e.ts_ms;
}
void write_fields(Value& o, const activity::QuestionnaireStatus& e) {
  o["device_id"] = e.device_id;
  o["slot"] = e.slot;
  o["state"] = e.state;
  o["answered_count"] = e.answered_count;
  o["last_question_id"] = opt(e.last_question_id);
  o["source"] = e.source;
  o["ts_ms"] = e.ts_ms;
}
void write_fields(Value& o, const activity::MarkerSent& e) {
  o["device_id"] = e.device_id;
  o["code"] = e.code;
  o["marker_id"] = e.marker_id;
  o["ts_ms"] = e.ts_ms;
}
void write_fields(Value& o, const activity::GatewayCmd& e) {
  o["gw_id"] = e.gw_id;
  o["command"] = e.command;
  o["ts_ms"] = e.ts_ms;
}
void write_fields(Value& o, const activity::SessionStart& e) {
  o["session_id"] = e.session_id;
  o["ts_ms"] = e.ts_ms;
}
void write_fields(Value& o, const activity::SessionStop& e) {
  o["session_id"] = e.session_id;
  o["ts_ms"] = e.ts_ms;
}
void write_fields(Value& o, const activity::RecordingToggle& e) {
  o["device_id"] = e.device_id;
  o["command"] = e.command;
  o["source"] = e.source;
  o["ts_ms"] = e.ts_ms;
}
void write_fields(Value& o, const activity::ParticipantRostered& e) {
  // This is the payload's own "kind"; the name of the event itself goes under "action", so the two
  // do not collide.
  o["kind"] = e.kind;
  o["participant_id"] = e.participant_id;
  o["participant_uid"] = opt(e.participant_uid);
  o["display_name"] = opt(e.display_name);
  o["assigned_device_id"] = opt(e.assigned_device_id);
  o["status"] = opt(e.status);
  o["source"] = e.source;
  o["ts_ms"] = e.ts_ms;
}
void write_fields(Value& o, const activity::Error& e) {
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
  Value o = fields();
  // Set after the payload, so it would replace a payload field of the same name. No write_fields
  // overload uses "action", and a new one must not either.
  o["action"] = action();
  return o;
}

json::Value ActivityEvent::fields() const {
  Value o = Value::object();
  // The overload is chosen at compile time for each alternative, so an event type without a
  // write_fields does not build.
  std::visit([&](const auto& e) { write_fields(o, e); }, kind);
  return o;
}

namespace {
// Guards g_factory for both the writer and the reader below.
std::mutex g_factory_lock;
ActivityLoggerFactory g_factory;
}  // namespace

// Replaces any earlier factory for later new_arc calls; loggers already handed out are not
// touched. Installing an empty factory brings back the null logger.
void install_activity_logger_factory(ActivityLoggerFactory factory) {
  std::lock_guard lk(g_factory_lock);
  g_factory = std::move(factory);
}

std::shared_ptr<api::ActivityLogger> FileActivityLogger::new_arc() {
  ActivityLoggerFactory factory;
  {
    // Only the copy is made under the lock. The factory runs after the inner block ends, so a slow
    // factory holds up nobody and one that calls install_activity_logger_factory does not
    // deadlock.
    std::lock_guard lk(g_factory_lock);
    factory = g_factory;
  }
  if (factory) {
    // A factory that returns null is treated like no factory: control falls through to the error
    // log and the null logger.
    if (auto logger = factory()) return logger;
  }
  base::log::error("tzor_studio::activity_log",
                   "FileActivityLogger::new_arc() returned NullFileActivityLogger \xE2\x80\x94 "
                   "every audit event is being dropped. The global store was not initialised at "
                   "the time this logger was constructed.");
  return std::make_shared<NullFileActivityLogger>();
}

namespace {

// One frame goes out for every live ECG datagram (16 a second per device), so the text is
// written straight into a buffer sized for the worst case: fixed keys, integers by to_chars.
class FrameText {
 public:
  // The bound is a promise by the caller: the writing methods do not check for the end of the
  // buffer. p_ points into out_, so an instance must not be copied or moved while in use.
  explicit FrameText(std::size_t bound) : out_(bound, '\0'), p_(out_.data()) {}

  // Text already in JSON form: a key with its quotes and colon, punctuation, a literal.
  void put(std::string_view text) {
    std::memcpy(p_, text.data(), text.size());
    p_ += text.size();
  }
  template <class Int>
  void number(Int v) {
    // The longest signed 64-bit value, "-9223372036854775808", takes 20 characters, so 24 is
    // enough for any integer used here and the error code needs no look. to_chars adds no
    // terminator.
    p_ = std::to_chars(p_, p_ + 24, v).ptr;
  }
  void samples(const std::vector<std::int16_t>& v) {
    *p_++ = '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      // The comma goes before every sample but the first: 1 and -2 give [1,-2], and an empty
      // vector gives [].
      if (i != 0) *p_++ = ',';
      number(v[i]);
    }
    *p_++ = ']';
  }
  // Cuts the buffer down to the bytes written and moves it out, which ends the use of the writer;
  // hence the rvalue qualifier.
  std::string take() && {
    out_.resize(static_cast<std::size_t>(p_ - out_.data()));
    return std::move(out_);
  }

 private:
  std::string out_;
  char* p_;
};

// Per sample at most "-32768," (7 bytes).
constexpr std::size_t kSampleBound = 7;
// Keys and punctuation (about 260 bytes) plus 12 integers of at most 24 digits each.
constexpr std::size_t kFixedBound = 600;

}  // namespace

std::string serialize_live_ecg_frame(const LiveEcgFrameEvent& e) {
  std::string kind;
  // Escaped first because escaping can lengthen the text, and the buffer size must count the
  // escaped length.
  json::append_escaped(kind, e.kind);
  const std::size_t alt = e.alt_samples ? e.alt_samples->size() : 0;
  // With 50 samples, no alternate samples and a 10-byte kind this gives 600 + 10 + 7 * 50 = 960
  // bytes. A new key or integer in the frame must still fit within kFixedBound.
  FrameText w(kFixedBound + kind.size() + kSampleBound * (e.samples.size() + alt));
  w.put("{\"kind\":");
  w.put(kind);
  w.put(",\"ts_ms\":");
  w.number(e.ts_ms);
  w.put(",\"gw_id\":");
  w.number(e.gw_id);
  w.put(",\"rssi\":");
  w.number(e.rssi);
  w.put(",\"gateway_rx_ms\":");
  w.number(e.gateway_rx_ms);
  w.put(",\"device_id\":");
  w.number(e.device_id);
  w.put(",\"stream_id\":");
  w.number(e.stream_id);
  w.put(",\"flags\":");
  w.number(e.flags);
  w.put(",\"sample_rate_hz\":");
  w.number(e.sample_rate_hz);
  w.put(",\"frame_seq\":");
  w.number(e.frame_seq);
  w.put(",\"tick_ms\":");
  w.number(e.tick_ms);
  w.put(",\"first_sample_index\":");
  w.number(e.first_sample_index);
  w.put(",\"sample_count\":");
  w.number(e.sample_count);
  w.put(",\"samples\":");
  w.samples(e.samples);
  w.put(",\"alt_samples\":");
  // Absent alternate samples are written as null, while a present but empty vector is written as
  // [].
  if (e.alt_samples)
    w.samples(*e.alt_samples);
  else
    w.put("null");
  w.put(",\"sequence_gap\":");
  w.number(e.sequence_gap);
  w.put(",\"sample_gap\":");
  w.number(e.sample_gap);
  w.put(",\"reordered\":");
  w.put(e.reordered ? "true" : "false");
  w.put("}");
  return std::move(w).take();
}

}  // namespace tzor::ops_runtime
