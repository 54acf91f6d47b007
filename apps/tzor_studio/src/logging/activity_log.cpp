/*
 * Writes each activity event to the log files it belongs to. record serializes the event once for
 * its category line, finds the wearer of the event's device, repeats the text in that wearer's
 * session log, and then writes the extra files for questionnaires and roster entries. The
 * device-to-wearer map, guarded by map_lock_, is built from the assign and clear events seen by
 * this logger, so a device's later events reach a session log only after an assignment.
 */
#include "logging/activity_log.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <tzor/base/clock.hpp>
#include <tzor/base/unicode.hpp>
#include <tzor/json/write.hpp>

#include "logging/participant_files.hpp"

namespace tzor::studio {
namespace {

namespace fs = std::filesystem;
namespace act = ops_runtime::activity;
using json::Value;

// Absent and blank both come back as nullopt, so callers test once; " p7 " gives "p7".
std::optional<std::string> trimmed(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  auto t = base::trim(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::int64_t now_or_zero() {
  return std::max<std::int64_t>(0, base::now_ms());
}

// An absent value still gets its key in the summary, with a default Value.
template <class T>
Value opt(const std::optional<T>& v) {
  return v ? Value(*v) : Value();
}

// {device_id, event, participant_id, participant_uid, ts_ms}: the keys in sorted order, the
// event as the category line already wrote it.
void write_session_line(const std::pair<std::string, std::string>& wearer, std::uint16_t device_id,
                        std::string_view event_json) {
  // The id becomes a folder name below, so one that is empty or not a single folder name gets no
  // session line. The uid goes only into the line's text and needs no such check.
  if (wearer.first.empty() || !is_single_folder_name(wearer.first)) return;
  auto store = log_store();
  if (!store) return;
  std::string line;
  line.reserve(event_json.size() + 128);
  {
    json::Writer w(line);
    w.begin_object();
    w.key("device_id").u64(device_id);
    // Inserted as JSON, not as a quoted string, so event_json must already be a valid value.
    w.key("event").raw(event_json);
    w.key("participant_id").string(wearer.first);
    w.key("participant_uid").string(wearer.second);
    // The clock is read anew here, so this time can differ slightly from the one in the category
    // line.
    w.key("ts_ms").i64(now_or_zero());
    w.end_object();
  }
  line += '\n';
  const fs::path folder = store->root() / "participants" / wearer.first;
  // Every session line comes here: one mkdir for the usual case of an existing folder.
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    // mkdir makes one level only; this also creates a missing "participants" folder or root.
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return;
  }
  (void)append_in_one_write(folder / "session.jsonl", line);
}

void write_roster(const LogStoreHandle& own, const act::ParticipantRostered& e) {
  const Value line = ops_runtime::ActivityEvent{e}.fields();
  const fs::path folder = own->root() / "participants";
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The participant category line follows only when roster.log took its line; the summaries below
  // are written either way.
  if (!ec && append_in_one_write(folder / "roster.log", json::to_string(line) + "\n"))
    (void)write_log_line(*own, LogCategory::Participant, line);

  Value summary = Value::object();
  summary["participant_id"] = e.participant_id;
  summary["participant_uid"] = opt(e.participant_uid);
  summary["display_name"] = opt(e.display_name);
  summary["assigned_device_id"] = opt(e.assigned_device_id);
  summary["status"] = opt(e.status);
  summary["last_kind"] = e.kind;
  summary["last_source"] = e.source;
  summary["last_ts_ms"] = e.ts_ms;
  if (!base::trim(e.participant_id).empty())
    (void)write_participant_file_by_participant_id(e.participant_id, "participant", summary);
  // Independent of the write by id: an entry with both an id and a device writes both.
  if (e.assigned_device_id)
    (void)write_participant_file(*e.assigned_device_id, "participant", summary);
}

}  // namespace

// Returns a copy, so nothing refers into the map once the lock is released. It takes map_lock_
// itself, and std::mutex is not recursive: calling it with the lock held would deadlock.
std::optional<FileActivityLogger::Wearer> FileActivityLogger::wearer_of(std::uint16_t device_id) {
  std::lock_guard lk(map_lock_);
  auto it = device_participants_.find(device_id);
  if (it == device_participants_.end()) return std::nullopt;
  return it->second;
}

void FileActivityLogger::record(ops_runtime::ActivityEvent event) {
  // Written once: the category line and the session line carry the same text.
  const std::string json_form = json::to_string(event.serialize());
  (void)write_log_line_json(*store_, event.category(), json_form);

  std::optional<Wearer> wearer;
  std::optional<std::uint16_t> device;
  std::visit(
      [&](auto& e) {
        using T = std::decay_t<decltype(e)>;
        // A blank wearer id removes the device's entry and leaves no session line. With id "p7"
        // and no uid, the entry is ("p7", "p7").
        if constexpr (std::is_same_v<T, act::WearerAssigned>) {
          device = e.device_id;
          auto id = trimmed(e.wearer_id);
          auto uid = trimmed(e.participant_uid);
          std::lock_guard lk(map_lock_);
          if (!id) {
            device_participants_.erase(e.device_id);
          } else {
            wearer = Wearer{*id, uid ? *uid : *id};
            device_participants_[e.device_id] = *wearer;
          }
        } else if constexpr (std::is_same_v<T, act::WearerCleared>) {
          // The wearer is looked up before the erase so that the clearing itself still lands in
          // their session log, and before the lock because wearer_of takes it too.
          device = e.device_id;
          wearer = wearer_of(e.device_id);
          std::lock_guard lk(map_lock_);
          device_participants_.erase(e.device_id);
        } else if constexpr (std::is_same_v<T, act::StageSwitch> ||
                             std::is_same_v<T, act::Questionnaire> ||
                             std::is_same_v<T, act::QuestionnaireStatus> ||
                             std::is_same_v<T, act::MarkerSent> ||
                             std::is_same_v<T, act::RecordingToggle>) {
          device = e.device_id;
          wearer = wearer_of(e.device_id);
        } else if constexpr (std::is_same_v<T, act::NoteAdded>) {
          // A note's device is optional; without one there is no wearer and only the category line
          // is written.
          device = e.device_id;
          if (e.device_id) wearer = wearer_of(*e.device_id);
        }
      },
      event.kind);

  if (wearer && device) write_session_line(*wearer, *device, json_form);

  // Submission 42 is stored as "questionnaire_42"; an id below 1 takes the current milliseconds
  // instead, so that such answers get differing names unless they share a millisecond.
  if (auto* q = std::get_if<act::Questionnaire>(&event.kind)) {
    const std::string kind = q->submission_id >= 1
                                 ? "questionnaire_" + std::to_string(q->submission_id)
                                 : "questionnaire_unpersisted_" + std::to_string(now_or_zero());
    std::string id;
    // Answers go under the wearer's id when the device has one, otherwise under the device id.
    if (auto w = wearer_of(q->device_id)) id = std::string(base::trim(w->first));
    if (!id.empty())
      (void)write_participant_file_by_participant_id(id, kind, q->answers);
    else
      (void)write_participant_file(q->device_id, kind, q->answers);
  } else if (auto* r = std::get_if<act::ParticipantRostered>(&event.kind)) {
    write_roster(store_, *r);
  }
}

void install_file_activity_logger_factory() {
  ops_runtime::install_activity_logger_factory(
      []() -> std::shared_ptr<ops_runtime::api::ActivityLogger> {
        // The logger shares ownership of this store, so after a folder change the old store stays
        // open until the logger is gone. The null check matters because record dereferences the
        // store unchecked.
        auto store = log_store();
        if (!store) return nullptr;
        return std::make_shared<FileActivityLogger>(std::move(store));
      });
}

}  // namespace tzor::studio
