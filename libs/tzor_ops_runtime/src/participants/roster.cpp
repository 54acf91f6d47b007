/*
 * Carries out roster actions: creating, updating, deleting, assigning and setting the status of
 * participants. apply_participant_action parses the op, fixes the source and time in a Frame, and
 * hands it to one handler. A handler checks its input, changes the store and then the in-memory
 * roster under participant_mutation_lock, and lets that lock go before it records the session
 * event, the activity entry and the participants/updated notice. The store is written first, so a
 * refused write leaves the roster as it was. Later steps can still return an error after the
 * change has been made.
 */
#include "participants/roster.hpp"

#include <array>
#include <functional>

#include "control/study_info.hpp"
#include "participants/change.hpp"
#include "participants/inputs.hpp"
#include "participants/rules.hpp"
#include "sessions/api_event.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/base/event_sink.hpp"
#include "tzor/base/id.hpp"
#include "tzor/base/log.hpp"
#include "tzor/base/text.hpp"
#include "tzor/base/unicode.hpp"
#include "tzor/json/write.hpp"
#include "tzor/ops_runtime/activity_logger.hpp"
#include "tzor/ops_runtime/api_server_ack.hpp"
#include "tzor/ops_runtime/participant_hash.hpp"
#include "tzor/ops_runtime/state_load.hpp"
#include "tzor/ops_store/study.hpp"

namespace tzor::ops_runtime::participants {
namespace {

namespace asio = boost::asio;
using json::Value;
using ops_store::Connection;
using ops_store::ParticipantRecord;

// The position in this list is the numeric value of the ParticipantAction, because parsing and
// to_text both cast between them. The order must follow the enum: "delete" is at index 2, so
// delete_ must be 2.
constexpr std::array<std::string_view, 7> kActionNames = {
    "create", "update", "delete", "assign", "unassign", "reassign", "set_status"};

// Repeats the names of kActionNames by hand, so a new action has to be added in both places.
constexpr std::string_view kUnknownOpTail =
    "; expected one of create|update|delete|assign|unassign|reassign|set_status";

std::optional<ParticipantRecord> first_with_id(const std::vector<ParticipantRecord>& records,
                                               std::string_view id) {
  for (const auto& r : records)
    if (r.participant_id == id) return r;
  return std::nullopt;
}

// The capitalised word goes into the session event; the activity entries use ops_store::to_text
// instead. The last return covers a value outside the enum.
std::string_view status_label(ParticipantStatus s) noexcept {
  switch (s) {
    case ParticipantStatus::Registered:
      return "Registered";
    case ParticipantStatus::Active:
      return "Active";
    case ParticipantStatus::Done:
      return "Done";
  }
  return "Registered";
}

std::string not_found(std::string_view id) {
  return "participant " + std::string(id) + " not found";
}

// Reads the roster under the caller's lock and writes the changed record; shared by set_status
// and unassign, which change a stored record in place.
struct RecordChange {
  std::string participant_id;
  // Passed to roster_error, so that a failed write is reported under the action that asked for it.
  std::string action;
  // The lambdas given here hold references to their handler's locals. That works because the
  // handler awaits the job before those locals go out of scope.
  std::function<void(ParticipantRecord&)> change;
};

// The caller names its request: g++ 12 destroys temporaries of a co_await operand twice.
asio::awaitable<std::expected<ParticipantRecord, ParticipantError>> change_stored_record(
    const api::AppState& state, const RecordChange& change) {
  // The job reads the record fresh from the store, edits it and writes it back whole. It returns
  // the record as written, so the caller can mirror exactly that into memory. With an unknown id
  // the change function is not run.
  auto job = [request = change](
                 const Connection& conn) -> std::expected<ParticipantRecord, ParticipantError> {
    auto records = ops_store::list_participant_records(conn);
    if (!records)
      return std::unexpected(
          ParticipantError{ParticipantErrc::failed, "read roster: " + records.error().text()});
    auto record = first_with_id(*records, request.participant_id);
    if (!record)
      return std::unexpected(
          ParticipantError{ParticipantErrc::not_found, not_found(request.participant_id)});
    request.change(*record);
    if (auto w = ops_store::upsert_participant_record(conn, *record); !w)
      return std::unexpected(roster_error(request.action, w.error()));
    return *record;
  };
  co_return co_await run_store_job<ParticipantRecord>(state, std::move(job));
}

// Callers hold participant_mutation_lock when they come here, and the runtime write lock is taken
// second. Keep that order, and do not hold a runtime guard while awaiting this.
asio::awaitable<void> put_in_roster(const api::AppState& state, const ParticipantRecord& record) {
  auto g = co_await state.runtime->async_write();
  g->roster[record.participant_id] = participant_from_record(record);
}

template <class T>
std::expected<T, ParticipantError> required(const std::optional<T>& field,
                                            std::string_view message) {
  if (!field)
    return std::unexpected(ParticipantError{ParticipantErrc::invalid, std::string(message)});
  return *field;
}

// A participant id the action takes: present, and a valid participant id, before anything is
// read or stored.
std::expected<std::string, ParticipantError> required_id(const std::optional<std::string>& field,
                                                         std::string_view missing,
                                                         std::string_view name) {
  // Presence is checked before the id rules, so a missing id gets its own message and not a
  // complaint about its form.
  auto id = required(field, missing);
  if (!id) return id;
  if (auto refused = participant_id_refusal(name, *id)) return std::unexpected(std::move(*refused));
  return id;
}

struct Frame {
  // A reference, so a Frame must not outlive the state it was made from. The handlers are awaited
  // while apply_participant_action still holds the Frame.
  const api::AppState& state;
  ParticipantAction action;
  std::string source;
  // One time for the whole action: record stamps, revisions and activity entries use it, so they
  // agree with each other.
  std::int64_t now = 0;
};

// The session event, the read-back, the activity entry and participants/updated of every
// action but delete and unassign.
asio::awaitable<std::expected<ParticipantActionResult, ParticipantError>> common_tail(
    const Frame& f, const std::string& participant_id, std::string_view label,
    std::optional<std::int64_t> device_id, const Value& value, std::string_view activity_kind) {
  // The store has already changed when this runs. An error from here on reaches the caller, but
  // the change is not undone.
  auto event = co_await sessions::record_api_session_event(f.state, "control.participant", label,
                                                           f.source, device_id, value);
  if (!event)
    co_return std::unexpected(ParticipantError{ParticipantErrc::failed, event.error().message});
  // Reads the participant again instead of using the written record, so that the answer comes from
  // the same source as find_participant's. The activity entry and the notice are sent only if this
  // read succeeds.
  auto participant = co_await find_participant(f.state, participant_id);
  if (!participant) co_return std::unexpected(std::move(participant.error()));
  // The two notices word the action differently: a reassign is recorded as "reassigned" but
  // emitted with the op "reassign". Both need the participant before it is moved into the result.
  build_participant_audit_event(f.state, std::string(activity_kind), *participant, f.source, f.now);
  emit_participants_updated(f.state, *participant, to_text(f.action));
  co_return ParticipantActionResult{std::string(to_text(f.action)), participant_id,
                                    std::move(*participant)};
}

// The two actions share one path and differ mainly in what happens to omitted fields. An update
// keeps the stored status, phase and device; a create sets them to their defaults, even when the
// id already exists in the store.
asio::awaitable<std::expected<ParticipantActionResult, ParticipantError>> create_or_update(
    const Frame& f, const api::documents::ParticipantActionInput& in) {
  const bool update = f.action == ParticipantAction::update;
  const std::string_view name = update ? "update" : "create";
  auto id = required_id(in.participant_id, std::string(name) + " requires participant_id",
                        "participant_id");
  if (!id) co_return std::unexpected(id.error());
  auto raw_name = required(in.display_name, std::string(name) + " requires display_name");
  if (!raw_name) co_return std::unexpected(raw_name.error());
  // The trimmed name is the one stored, so a name made only of spaces is refused as empty.
  std::string display_name(base::trim(*raw_name));
  if (display_name.empty())
    co_return std::unexpected(ParticipantError{
        ParticipantErrc::invalid, std::string(name) + " display_name must not be empty"});

  std::optional<ParticipantStudyInfo> stored_info;
  if (update) {
    // The result has three outcomes: an error when the read fails, an empty optional when the
    // participant has no study info, and the info itself. Having none is normal and does not stop
    // the update.
    auto job = [pid = *id](const Connection& conn)
        -> std::expected<std::optional<ParticipantStudyInfo>, ParticipantError> {
      auto row = ops_store::load_participant_study_info(conn, pid);
      if (!row)
        return std::unexpected(ParticipantError{
            ParticipantErrc::failed, "participant study info read failed: " + row.error().message});
      if (!*row) return std::optional<ParticipantStudyInfo>{};
      return std::optional<ParticipantStudyInfo>(control::study_info_from_row(**row));
    };
    auto read = co_await run_store_job<std::optional<ParticipantStudyInfo>>(f.state, job);
    if (!read) co_return std::unexpected(std::move(read.error()));
    stored_info = std::move(*read);
  }
  RosterUpsert request;
  request.participant_id = *id;
  request.display_name = display_name;
  request.status = in.status;
  request.phase_status = in.phase_status;
  request.assigned_device_id = in.assigned_device_id;
  // This flag is what separates the two actions inside upsert_roster_participant. For example, an
  // update without a status leaves a stored Done alone, while a create sets Registered.
  request.keep_unset = update;
  // Only an update has stored info to merge with; for a create stored_info is still empty here.
  request.study_info = control::merge_participant_study_info(in.study_info, std::nullopt, f.now,
                                                             f.source, stored_info);
  request.now_ms = f.now;
  auto written = co_await upsert_roster_participant(f.state, request);
  if (!written) co_return std::unexpected(std::move(written.error()));

  Value value =
      Value::object({{"kind", Value(update ? "participant.updated" : "participant.created")},
                     {"participant_id", Value(*id)}});
  // The event gets only the form that participant_id_for_log gives, not the plain display name,
  // and null when it gives none.
  if (!update) {
    auto redacted = participant_id_for_log(display_name);
    value["display_name_redacted"] = redacted ? Value(*redacted) : Value();
  }
  co_return co_await common_tail(f, *id, update ? "Participant updated" : "Participant created",
                                 std::nullopt, value, update ? "updated" : "created");
}

// Does not end in common_tail, because the read-back there would answer not_found for a record
// that has just been removed.
asio::awaitable<std::expected<ParticipantActionResult, ParticipantError>> delete_participant(
    const Frame& f, const api::documents::ParticipantActionInput& in) {
  // Any id: a row stored under an id the rules now refuse must stay removable. An unknown id
  // answers 404 before anything is stored.
  auto id = required(in.participant_id, "delete requires participant_id");
  if (!id) co_return std::unexpected(id.error());
  const bool archive = in.archive.value_or(false);
  // Taken from the request's own source field with "ui" as the default, not from the resolved
  // f.source used in the events.
  std::string archived_by = in.source.value_or("ui");
  // Filled only when archiving. It is the last copy of the record that the later steps can use.
  std::optional<ParticipantRecord> archived;
  {
    // Under the lock, so an assignment's roster refresh cannot bring the record back.
    auto lock = co_await participant_mutation_lock().async_lock();
    // Both branches turn an unknown id into not_found inside the job, so the block ends before the
    // roster is touched.
    auto job = [pid = *id, archive, archived_by, now = f.now](const Connection& conn)
        -> std::expected<std::optional<ParticipantRecord>, ParticipantError> {
      if (archive) {
        auto r = ops_store::archive_participant_record(conn, pid, now, archived_by);
        if (!r) return std::unexpected(roster_error("delete", r.error()));
        if (!*r)
          return std::unexpected(ParticipantError{ParticipantErrc::not_found, not_found(pid)});
        return *r;
      }
      auto r = ops_store::delete_participant_record(conn, pid);
      if (!r) return std::unexpected(roster_error("delete", r.error()));
      if (!*r) return std::unexpected(ParticipantError{ParticipantErrc::not_found, not_found(pid)});
      return std::optional<ParticipantRecord>{};
    };
    auto done = co_await run_store_job<std::optional<ParticipantRecord>>(f.state, std::move(job));
    if (!done) co_return std::unexpected(std::move(done.error()));
    archived = std::move(*done);
    // The roster entry goes only after the store has confirmed the removal, and still under the
    // mutation lock.
    auto g = co_await f.state.runtime->async_write();
    g->roster.erase(*id);
  }
  Value value =
      Value::object({{"archived", Value(archive)},
                     {"kind", Value(archive ? "participant.archived" : "participant.deleted")},
                     {"participant_id", Value(*id)}});
  auto event = co_await sessions::record_api_session_event(
      f.state, "control.participant",
      archive ? "Participant archived and deleted" : "Participant deleted", f.source, std::nullopt,
      value);
  if (!event)
    co_return std::unexpected(ParticipantError{ParticipantErrc::failed, event.error().message});

  activity::ParticipantRostered entry;
  entry.kind = archive ? "archived" : "deleted";
  entry.participant_id = *id;
  entry.source = f.source;
  entry.ts_ms = f.now;
  // After a plain delete there is no record to read from, so the activity entry names only the id,
  // and its other participant fields keep their defaults.
  if (archived) {
    entry.participant_uid = archived->participant_uid;
    entry.display_name = archived->display_name;
    entry.assigned_device_id = archived->assigned_device_id;
    entry.status = std::string(ops_store::to_text(archived->status));
  }
  if (f.state.activity_logger) f.state.activity_logger->record(ActivityEvent{entry});

  if (f.state.app_handle) {
    // The payload carries the bare id here, whereas emit_participants_updated sends a whole
    // participant. A listener has to look at op first.
    Value payload = Value::object({{"op", Value("delete")}, {"participant_id", Value(*id)}});
    if (!f.state.app_handle->emit("participants/updated", json::to_string(payload)))
      warn_participants_event("event emission failed", "delete", *id);
  }
  // A plain delete answers with a default participant built from the id, an archive with the
  // record as it was archived.
  co_return ParticipantActionResult{
      "delete", *id,
      archived ? participant_from_record(*archived) : default_participant_for_id(*id)};
}

asio::awaitable<std::expected<ParticipantActionResult, ParticipantError>> set_status(
    const Frame& f, const api::documents::ParticipantActionInput& in) {
  auto id = required_id(in.participant_id, "set_status requires participant_id", "participant_id");
  if (!id) co_return std::unexpected(id.error());
  auto status = required(in.status, "set_status requires status");
  if (!status) co_return std::unexpected(status.error());
  // An omitted phase becomes Starting and is not kept from the record, so a change of status alone
  // also resets the phase.
  PhaseStatus phase = in.phase_status.value_or(PhaseStatus::Starting);
  {
    // The lock spans the store write and the roster copy, so no other change made under it can
    // come between the two.
    auto lock = co_await participant_mutation_lock().async_lock();
    RecordChange change{*id, "set_status", [&](ParticipantRecord& r) {
                          r.status = *status;
                          r.phase_status = phase;
                          r.updated_ms = f.now;
                        }};
    auto written = co_await change_stored_record(f.state, change);
    if (!written) co_return std::unexpected(std::move(written.error()));
    co_await put_in_roster(f.state, *written);
  }
  Value value = Value::object({{"kind", Value("participant.status_changed")},
                               {"participant_id", Value(*id)},
                               {"status", Value(status_label(*status))}});
  co_return co_await common_tail(f, *id, "Participant status changed", std::nullopt, value,
                                 "status_changed");
}

// The previous participant matters only for a reassign; an assign ignores prev_participant_id even
// if it was sent. The three fields are checked before the move, so an incomplete request changes
// nothing.
asio::awaitable<std::expected<ParticipantActionResult, ParticipantError>> assign_or_reassign(
    const Frame& f, const api::documents::ParticipantActionInput& in) {
  const bool reassign = f.action == ParticipantAction::reassign;
  std::optional<std::string> previous;
  if (reassign) {
    auto prev = required_id(in.prev_participant_id, "reassign requires prev_participant_id",
                            "prev_participant_id");
    if (!prev) co_return std::unexpected(prev.error());
    previous = *prev;
  }
  auto id = required_id(
      in.participant_id,
      reassign ? "reassign requires new participant_id" : "assign requires participant_id",
      "participant_id");
  if (!id) co_return std::unexpected(id.error());
  auto device = required(in.assigned_device_id, reassign ? "reassign requires assigned_device_id "
                                                           "(target device)"
                                                         : "assign requires assigned_device_id");
  if (!device) co_return std::unexpected(device.error());
  // This call makes the move itself, not just a check. The time comes before the device in its
  // arguments, and both are integers, so a swap would still compile.
  auto moved = co_await roster_mirror_preflight(f.state, previous, *id, f.now, *device);
  if (!moved) co_return std::unexpected(std::move(moved.error()));
  // The device is common to both kinds of event. The participant keys differ: a reassign names the
  // new and the previous id, an assign a single participant_id.
  Value value = Value::object({{"device_id", Value(static_cast<long long>(*device))}});
  if (reassign) {
    value["kind"] = Value("participant.reassigned");
    value["new_participant_id"] = Value(*id);
    value["prev_participant_id"] = Value(*previous);
  } else {
    value["kind"] = Value("participant.assigned");
    value["participant_id"] = Value(*id);
  }
  co_return co_await common_tail(
      f, *id, reassign ? "Participant reassigned" : "Participant assigned",
      static_cast<std::int64_t>(*device), value, reassign ? "reassigned" : "assigned");
}

// Releases the device and then reports from the record it wrote, without the read-back of
// common_tail. The event needs the device number, which the record no longer holds by then.
asio::awaitable<std::expected<ParticipantActionResult, ParticipantError>> unassign(
    const Frame& f, const api::documents::ParticipantActionInput& in) {
  auto id = required_id(in.participant_id, "unassign requires participant_id", "participant_id");
  if (!id) co_return std::unexpected(id.error());
  std::uint16_t released = 0;
  ParticipantRecord written;
  {
    // The check runs under the lock, so the device reported released is the one cleared.
    auto lock = co_await participant_mutation_lock().async_lock();
    {
      // The guard lives in its own block because put_in_roster later awaits the write lock, which
      // must not happen while this coroutine still holds the read lock.
      auto g = co_await f.state.runtime->async_read();
      auto it = g->roster.find(*id);
      // An id missing from the roster and a participant without a device get the same conflict
      // answer, not a not_found.
      if (it == g->roster.end() || !it->second.assigned_device_id)
        co_return std::unexpected(ParticipantError{
            ParticipantErrc::conflict, "participant " + *id + " is not assigned to any device"});
      released = *it->second.assigned_device_id;
    }
    RecordChange change{*id, "unassign", [&](ParticipantRecord& r) {
                          r.assigned_device_id.reset();
                          // The revision moves along with the device, as in
                          // upsert_roster_participant, so a release counts as a change of
                          // assignment.
                          r.assignment_revision = next_revision(r.assignment_revision, f.now);
                          r.updated_ms = f.now;
                        }};
    auto changed = co_await change_stored_record(f.state, change);
    if (!changed) co_return std::unexpected(std::move(changed.error()));
    // Moved out of the block so that the events below can use the record after the lock is
    // released.
    written = std::move(*changed);
    co_await put_in_roster(f.state, written);
  }
  Value value = Value::object({{"kind", Value("participant.unassigned")},
                               {"participant_id", Value(*id)},
                               {"released_device_id", Value(static_cast<long long>(released))}});
  auto event = co_await sessions::record_api_session_event(
      f.state, "control.participant", "Participant unassigned", f.source,
      static_cast<std::int64_t>(released), value);
  if (!event)
    co_return std::unexpected(ParticipantError{ParticipantErrc::failed, event.error().message});
  Participant participant = participant_from_record(written);
  build_participant_audit_event(f.state, "unassigned", participant, f.source, f.now);
  emit_participants_updated(f.state, participant, "unassign");
  co_return ParticipantActionResult{"unassign", *id, std::move(participant)};
}

}  // namespace

// Compares exactly, so "Delete" is unknown. A match at index 6 gives set_status, provided the enum
// follows the order of the names.
std::optional<ParticipantAction> parse_participant_action(std::string_view op) noexcept {
  for (std::size_t i = 0; i < kActionNames.size(); ++i)
    if (kActionNames[i] == op) return static_cast<ParticipantAction>(i);
  return std::nullopt;
}

// There is no bounds check: the value must be one of the enum's, numbered 0 to 6.
std::string_view to_text(ParticipantAction action) noexcept {
  return kActionNames[static_cast<std::size_t>(action)];
}

std::string to_json(const ParticipantActionResult& result) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("op").string(result.op);
  w.key("participant_id").string(result.participant_id);
  w.key("participant");
  write_json(w, result.participant);
  w.end_object();
  return out;
}

// Moves a device to a participant, in the store and then in the roster. The mutation lock is held
// from the stage check to the last roster write, so other changes made under it wait until both
// agree.
asio::awaitable<std::expected<void, ParticipantError>> roster_mirror_preflight(
    const api::AppState& state, const std::optional<std::string>& previous_participant_id,
    const std::string& participant_id, std::int64_t now_ms, std::uint16_t device_id) {
  auto lock = co_await participant_mutation_lock().async_lock();
  {
    auto g = co_await state.runtime->async_read();
    auto it = g->ingress_control.participants.find(device_id);
    // A device without an entry may be assigned, and so may one whose stage is empty,
    // "preparation" or "offboarding". Any other stage is a conflict, for instance "running". The
    // guard is released before the store job starts.
    if (it != g->ingress_control.participants.end()) {
      const std::string& stage = it->second.stage;
      if (!stage.empty() && stage != "offboarding" && stage != "preparation")
        co_return std::unexpected(
            ParticipantError{ParticipantErrc::conflict, "device " + std::to_string(device_id) +
                                                            " is in active stage " + stage +
                                                            "; pause before reassign"});
    }
  }
  // The move commits before the read-back: a failed read leaves the store ahead of the roster.
  auto job = [previous_participant_id, participant_id, now_ms, device_id](const Connection& conn)
      -> std::expected<std::expected<std::vector<ParticipantRecord>, ParticipantError>,
                       ParticipantError> {
    // The outer result tells whether the move was made, the inner one whether the roster could be
    // read afterwards. They are kept apart because the second can fail when the first has already
    // succeeded.
    auto moved = ops_store::set_participant_record_assignment(conn, previous_participant_id,
                                                              participant_id, device_id, now_ms);
    if (!moved) return std::unexpected(roster_error("assign", moved.error()));
    auto records = ops_store::list_participant_records(conn);
    if (!records)
      return std::expected<std::vector<ParticipantRecord>, ParticipantError>(std::unexpected(
          ParticipantError{ParticipantErrc::failed, "mirror read: " + records.error().text()}));
    return std::expected<std::vector<ParticipantRecord>, ParticipantError>(std::move(*records));
  };
  auto done =
      co_await run_store_job<std::expected<std::vector<ParticipantRecord>, ParticipantError>>(
          state, std::move(job));
  // The outer error has to be tested first, since reading the inner result needs an outer value.
  // Either error returns before the roster is changed.
  if (!done) co_return std::unexpected(std::move(done.error()));
  if (!*done) co_return std::unexpected(std::move(done->error()));
  // Two entries can need a refresh: the participant who gave up the device and the one who
  // received it. Without the first, the roster would go on showing the device for both.
  auto g = co_await state.runtime->async_write();
  for (const auto* id :
       {previous_participant_id ? &*previous_participant_id : nullptr, &participant_id}) {
    if (!id) continue;
    // An id that the store did not return is skipped, and its roster entry stays as it is.
    if (auto r = first_with_id(**done, *id)) g->roster[*id] = participant_from_record(*r);
  }
  co_return std::expected<void, ParticipantError>{};
}

// Writes a participant, and its study info if given, then mirrors the record into the roster. The
// mutation lock is taken here, so a caller must not already hold it.
asio::awaitable<std::expected<Participant, ParticipantError>> upsert_roster_participant(
    const api::AppState& state, const RosterUpsert& upsert) {
  auto lock = co_await participant_mutation_lock().async_lock();
  auto job = [request = upsert](
                 const Connection& conn) -> std::expected<ParticipantRecord, ParticipantError> {
    auto records = ops_store::list_participant_records(conn);
    if (!records)
      return std::unexpected(
          ParticipantError{ParticipantErrc::failed, "read roster: " + records.error().text()});
    auto stored = first_with_id(*records, request.participant_id);
    // The record is built anew and not copied from the stored one. A field that has to survive a
    // write must be carried over below, or it falls back to its default.
    ParticipantRecord r;
    r.participant_id = request.participant_id;
    r.display_name = request.display_name;
    // For a known participant the stored creation time replaces this one, so only updated_ms
    // moves.
    r.created_ms = request.now_ms;
    r.updated_ms = request.now_ms;
    std::int64_t previous_revision = 0;
    std::optional<std::uint16_t> previous_device;
    // Being stored is part of the condition, so the stored record is read below only when there is
    // one. An update of an unknown id therefore takes the defaults, like a create.
    const bool keep = stored && request.keep_unset;
    if (stored) {
      // The uid stays the same for the life of the record, even when a create reuses the id; only
      // a new participant gets a fresh one.
      r.participant_uid = stored->participant_uid;
      r.created_ms = stored->created_ms;
      r.started_ms = stored->started_ms;
      r.finished_ms = stored->finished_ms;
      previous_revision = stored->assignment_revision.value_or(0);
      previous_device = stored->assigned_device_id;
    } else {
      r.participant_uid = base::uuid_v4();
    }
    r.status = request.status.value_or(keep ? stored->status : ParticipantStatus::Registered);
    r.phase_status =
        request.phase_status.value_or(keep ? stored->phase_status : PhaseStatus::Starting);
    // An update cannot clear the device, since an omitted one means keep it; unassign is the way
    // to do that. A create without a device does drop a stored one.
    r.assigned_device_id = request.assigned_device_id
                               ? request.assigned_device_id
                               : (keep ? previous_device : std::optional<std::uint16_t>{});
    // The holder is looked up only when a device is newly taken. Keeping the same device, or
    // having none, cannot add a conflict.
    if (r.assigned_device_id && r.assigned_device_id != previous_device) {
      auto holder = ops_store::find_participant_record_by_device(conn, *r.assigned_device_id);
      if (!holder)
        return std::unexpected(
            ParticipantError{ParticipantErrc::failed, "device lookup: " + holder.error().text()});
      // The holder may be this same participant, which is no conflict.
      if (*holder && (*holder)->participant_id != r.participant_id)
        return std::unexpected(ParticipantError{ParticipantErrc::conflict,
                                                "device " + std::to_string(*r.assigned_device_id) +
                                                    " is already wearing participant " +
                                                    (*holder)->participant_id});
    }
    // The revision counts changes of device, not writes. With device 3 at revision 5, writing 3
    // again keeps 5, while writing 4 or no device calls next_revision with 5. A new participant
    // without a device starts at 0.
    r.assignment_revision = r.assigned_device_id != previous_device
                                ? next_revision(previous_revision, request.now_ms)
                                : previous_revision;
    if (auto w = ops_store::upsert_participant_record(conn, r); !w)
      return std::unexpected(roster_error("upsert", w.error()));
    // Without study info in the request no row is written, so an existing one is left alone.
    if (request.study_info) {
      const auto& s = *request.study_info;
      ops_store::ParticipantStudyInfoRow row{s.comment, s.electrode_distance, s.updated_ms,
                                             s.source, s.revision};
      if (auto w = ops_store::upsert_participant_study_info(conn, r.participant_id, row); !w)
        return std::unexpected(ParticipantError{
            ParticipantErrc::failed, "participant study info write failed: " + w.error().message});
    }
    return r;
  };
  auto written = co_await run_store_job<ParticipantRecord>(state, std::move(job));
  if (!written) co_return std::unexpected(std::move(written.error()));
  // Runs only after the job has succeeded and while the mutation lock is still held, so the roster
  // receives the record that was written.
  co_await put_in_roster(state, *written);
  co_return participant_from_record(*written);
}

// Reads all participants and searches the list, so the cost grows with the roster. An id that is
// not there gives not_found, which common_tail passes on as the action's error.
asio::awaitable<std::expected<Participant, ParticipantError>> find_participant(
    const api::AppState& state, const std::string& participant_id) {
  auto all = co_await api::read_participant_study_infos(state);
  if (!all) co_return std::unexpected(std::move(all.error()));
  for (auto& p : *all)
    if (p.participant_id == participant_id) co_return std::move(p);
  co_return std::unexpected(
      ParticipantError{ParticipantErrc::not_found, not_found(participant_id)});
}

// Builds the entry and also records it. Without an activity logger it does nothing.
void build_participant_audit_event(const api::AppState& state, std::string kind,
                                   const Participant& participant, std::string source,
                                   std::int64_t ts_ms) {
  if (!state.activity_logger) return;
  activity::ParticipantRostered entry;
  entry.kind = std::move(kind);
  entry.participant_id = participant.participant_id;
  entry.participant_uid = participant.participant_uid;
  entry.display_name = participant.display_name;
  entry.assigned_device_id = participant.assigned_device_id;
  entry.status = std::string(ops_store::to_text(participant.status));
  entry.source = std::move(source);
  entry.ts_ms = ts_ms;
  state.activity_logger->record(ActivityEvent{std::move(entry)});
}

// A failed emit is only logged, since the change it announces is already in place. Without an app
// handle nothing is sent.
void emit_participants_updated(const api::AppState& state, const Participant& participant,
                               std::string_view op) {
  if (!state.app_handle) return;
  Value payload = Value::object({{"op", Value(op)}, {"participant", to_value(participant)}});
  if (!state.app_handle->emit("participants/updated", json::to_string(payload)))
    warn_participants_event("event emission failed", op, participant.participant_id);
}

// Shared by the delete handler, which builds its own payload, and by emit_participants_updated, so
// that both log a failed emit in the same form.
void warn_participants_event(std::string_view error, std::string_view op,
                             std::string_view participant_id) {
  base::log::warn(kParticipantsTarget, "emit participants/updated failed",
                  {{"error", error}, {"op", op}, {"participant_id", participant_id}});
}

// The input is taken by value and lives in this coroutine, so the handlers may hold references to
// it for as long as they are awaited here.
asio::awaitable<std::expected<ParticipantActionResult, ParticipantError>> apply_participant_action(
    const api::AppState& state, api::documents::ParticipantActionInput input) {
  auto action = parse_participant_action(input.op);
  if (!action)
    co_return std::unexpected(ParticipantError{
        ParticipantErrc::invalid,
        "unknown op " + base::debug_quoted(input.op) + std::string(kUnknownOpTail)});
  api::ClientIdentity identity = api::resolve_client_identity(
      api::documents::identity_fields(input.client), input.source, "external");
  // The request may bring its own time, which then stamps the records as well; otherwise the clock
  // is read once here.
  Frame f{state, *action, identity.source, input.now_ms ? *input.now_ms : base::now_ms()};
  // Runs for any action before the switch, so even a delete is refused when its study info does
  // not pass.
  if (auto refused = control::validate_study_info(input.study_info))
    co_return std::unexpected(ParticipantError{ParticipantErrc::invalid, *refused});
  switch (*action) {
    case ParticipantAction::create:
    case ParticipantAction::update:
      co_return co_await create_or_update(f, input);
    case ParticipantAction::delete_:
      co_return co_await delete_participant(f, input);
    case ParticipantAction::assign:
    case ParticipantAction::reassign:
      co_return co_await assign_or_reassign(f, input);
    case ParticipantAction::unassign:
      co_return co_await unassign(f, input);
    case ParticipantAction::set_status:
      co_return co_await set_status(f, input);
  }
  // Each enumerator returns inside the switch; this answers only for a value outside the enum.
  co_return std::unexpected(ParticipantError{ParticipantErrc::failed, "unreachable roster action"});
}

}  // namespace tzor::ops_runtime::participants
