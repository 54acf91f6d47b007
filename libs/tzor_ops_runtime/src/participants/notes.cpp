// Notes of a device's participant (stored with its row) and of the presenter (memory only).
#include "control/announce.hpp"
#include "participants/change.hpp"
#include "participants/rules.hpp"
#include "sessions/api_event.hpp"
#include "tzor/base/log.hpp"

namespace tzor::ops_runtime::participants {
namespace {

namespace asio = boost::asio;
using json::Value;

constexpr std::string_view kApiTarget = "tzor_ops_runtime::api_server";
// Applies to each list on its own: one per participant and one for the presenter.
constexpr std::size_t kNoteListCap = 100;

// Keeps the newest notes, dropping from the front. A full list of 100 grows to 101 and loses its
// oldest note; a list that arrived with 105 grows to 106 and loses six.
void append_capped(std::vector<IngressParticipantNote>& list, IngressParticipantNote note) {
  list.push_back(std::move(note));
  if (list.size() > kNoteListCap)
    list.erase(list.begin(),
               list.begin() + static_cast<std::ptrdiff_t>(list.size() - kNoteListCap));
}

// Gives the length of the text, not the text itself. The length is in bytes, so a two-byte UTF-8
// character such as é counts as 2.
Value debug_entry(std::string_view code, const IngressParticipantNote& note) {
  return Value::object({{"code", Value(code)},
                        {"note_id", Value(static_cast<long long>(note.note_id))},
                        {"text_length", Value(static_cast<unsigned long long>(note.text.size()))},
                        {"ts_ms", Value(static_cast<long long>(note.created_ms))}});
}

// Does nothing without an activity logger. An empty `device` marks a presenter note; the entry
// carries the text's length, not its words.
void record_note_activity(const api::AppState& state, std::optional<std::uint16_t> device,
                          const IngressParticipantNote& note) {
  if (!state.activity_logger) return;
  activity::NoteAdded entry;
  entry.device_id = device;
  entry.text_len = note.text.size();
  entry.source = note.source;
  entry.ts_ms = note.created_ms;
  state.activity_logger->record(ActivityEvent{std::move(entry)});
}

// Stores the note with the device's row, then publishes it in the live state, and audits and
// announces it after the lock is released. The reference parameters must outlive the whole
// coroutine; apply_participant_note ensures this by awaiting it while its own locals are alive.
asio::awaitable<OperationResult> participant_note(const api::AppState& state, std::uint16_t device,
                                                  const IngressParticipantNote& note,
                                                  const api::ClientIdentity& identity,
                                                  const std::optional<std::string>& rid) {
  IngressParticipantState entry;
  {
    // Held from the copy to the write-back, so no other participant change can slip in between and
    // be overwritten.
    auto lock = co_await participant_mutation_lock().async_lock();
    IngressControlState working;
    {
      // The read lock ends with this block. Readers and writers of the live state are then not
      // held up by the store write, and the write lock requested further down does not wait on
      // this task's own read.
      auto g = co_await state.runtime->async_read();
      working = g->ingress_control;
    }
    // Stays empty for a device without a participant, as there is no earlier revision to check
    // against.
    std::optional<std::int64_t> expected;
    auto found = working.participants.find(device);
    // A note may be the first thing heard of a device, so an unknown one gets a participant in
    // "preparation" instead of a refusal.
    if (found == working.participants.end()) {
      IngressParticipantState fresh;
      fresh.device_id = device;
      fresh.stage = "preparation";
      fresh.questionnaire = Value::object();
      fresh.questionnaire_progress = Value::object();
      fresh.updated_ms = note.created_ms;
      found = working.participants.emplace(device, std::move(fresh)).first;
    } else {
      expected = found->second.updated_ms;
    }
    append_capped(found->second.notes, note);
    // Moves the revision forward even when the clock has not: a note at 1000 on revision 1005
    // gives 1006. A fresh participant starts at the note's time, so its first revision is one past
    // it, 1001 for a note at 1000. At the largest value it stays put instead of wrapping.
    found->second.updated_ms =
        std::max(note.created_ms, saturating_add(found->second.updated_ms, 1));
    working.updated_ms = std::max(note.created_ms, saturating_add(working.updated_ms, 1));
    // Copied before the map is moved into the live state; the row, the audit document and the
    // answer all use this copy.
    entry = found->second;
    std::vector<ops_store::ParticipantRowWrite> rows{
        {participant_row_from_control_state(entry, false), expected}};
    auto stored =
        co_await persist_participant_table(std::move(rows), state, "apply_participant_note");
    // Returning here drops the working copy, so the live state never shows a note that was not
    // stored.
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    auto g = co_await state.runtime->async_write();
    // Only the participants and the revision go back, not the whole copy. Presenter notes change
    // without the participant lock, so one added since the copy was taken would be lost if
    // everything were replaced.
    g->ingress_control.participants = std::move(working.participants);
    g->ingress_control.updated_ms = working.updated_ms;
    push_timeline_entry(*g, "info", "ingress_control",
                        "external note for device " + std::to_string(device) + ": " + note.text);
  }
  Value doc = api::attach_client_identity(
      Value::object({{"note", to_value(note)}, {"participant", to_value(entry)}}), identity.client);
  std::vector<Value> warnings;
  auto audit = co_await sessions::record_api_session_event(
      state, "control.note", "Participant note", identity.source, device, doc);
  // The note is already stored and live, so a failed audit only adds a warning, and the activity
  // entry and announcement still follow.
  if (!audit) {
    base::log::warn(
        kApiTarget, "participant note audit failed after snapshot committed",
        {{"device_id", static_cast<std::uint64_t>(device)}, {"error", audit.error().message}});
    warnings.push_back(Value::object(
        {{"code", Value("audit_persistence_failed")},
         {"device_id", Value(static_cast<unsigned>(device))},
         {"message", Value("participant note committed, but its audit event could not be "
                           "persisted: " +
                           audit.error().message)}}));
  }
  record_note_activity(state, device, note);
  co_await control::publish_control_event(state, "participant_note", device, identity.source,
                                          identity.client, doc, rid);
  co_return api::control_ack_body("participant_note", device, identity.source, identity.client,
                                  {debug_entry("note_recorded", note)}, std::move(warnings), {},
                                  std::move(doc), rid);
}

// Touches no participant, so it needs only the state's write lock, not the participant lock, and
// writes no row. Unlike for a participant note, a failed audit is answered as a failure, and the
// activity entry and announcement are then skipped.
asio::awaitable<OperationResult> presenter_note(const api::AppState& state,
                                                const IngressParticipantNote& note,
                                                const api::ClientIdentity& identity,
                                                const std::optional<std::string>& rid) {
  Value doc;
  {
    auto g = co_await state.runtime->async_write();
    auto& control = g->ingress_control;
    append_capped(control.presenter_notes, note);
    control.presenter_notes_updated_ms = note.created_ms;
    control.updated_ms = note.created_ms;
    push_timeline_entry(*g, "info", "ingress_control", "presenter-level note: " + note.text);
    // Built under the write lock so that the count matches the list this note went into; it is
    // taken after trimming and so is at most 100.
    doc = api::attach_client_identity(
        Value::object({{"presenter_note", to_value(note)},
                       {"presenter_notes_count",
                        Value(static_cast<unsigned long long>(control.presenter_notes.size()))}}),
        identity.client);
  }
  auto audit = co_await sessions::record_api_session_event(
      state, "control.presenter_note", "Presenter note", identity.source, std::nullopt, doc);
  if (!audit)
    co_return std::unexpected(ParticipantError{ParticipantErrc::failed,
                                               "audit trail write failed: " + audit.error().message,
                                               "internal_error_audit_write"});
  record_note_activity(state, std::nullopt, note);
  co_await control::publish_control_event(state, "participant_note", std::nullopt, identity.source,
                                          identity.client, doc, rid);
  co_return api::control_ack_body_simple("participant_note", identity.source, identity.client,
                                         {debug_entry("presenter_note_recorded", note)},
                                         std::move(doc), rid);
}

}  // namespace

// Builds the note once, then hands it to the participant or the presenter path. Both get the same
// text, time and id rules.
asio::awaitable<OperationResult> apply_participant_note(api::documents::ParticipantNoteInput input,
                                                        const api::AppState& state,
                                                        std::optional<std::string> rid) {
  api::ClientIdentity identity = api::resolve_client_identity(
      api::documents::identity_fields(input.client), input.source, "external");
  IngressParticipantNote note;
  // Cut before the id is derived and the note is stored, so both work from the shortened text.
  note.text = api::truncate_chars(input.text, "note", 500);
  note.source = identity.source;
  note.created_ms = now_ms();
  note.note_id =
      api::derive_event_id(note.created_ms, {note.source, note.text, "participant_note"});
  // Without a value an empty object is used, giving the client identity something to attach to.
  note.value =
      api::attach_client_identity(input.value ? *input.value : Value::object(), identity.client);
  // Tests for presence, not for a non-zero value, so device 0 takes the participant path.
  if (input.device_id)
    co_return co_await participant_note(state, *input.device_id, note, identity, rid);
  co_return co_await presenter_note(state, note, identity, rid);
}

}  // namespace tzor::ops_runtime::participants
