// Wearer assignment: a participant put on a device (or the device cleared), stored with the
// participant's study information before the live state sees it, then mirrored into the roster,
// audited, announced and remembered for replay.
#include <algorithm>
#include <cmath>
#include <limits>

#include "control/announce.hpp"
#include "control/study_info.hpp"
#include "participants/change.hpp"
#include "participants/roster.hpp"
#include "participants/rules.hpp"
#include "sessions/api_event.hpp"
#include "tzor/base/blocking_pool.hpp"
#include "tzor/base/id.hpp"
#include "tzor/base/log.hpp"
#include "tzor/base/text.hpp"
#include "tzor/base/unicode.hpp"
#include "tzor/ops_runtime/api_server_idempotency.hpp"
#include "tzor/ops_runtime/state_load.hpp"
#include "tzor/ops_store/questionnaires.hpp"
#include "tzor/ops_store/roster.hpp"
#include "tzor/ops_store/store.hpp"
#include "tzor/ops_store/study.hpp"

namespace tzor::ops_runtime::participants {
namespace {

namespace asio = boost::asio;
using json::Value;
using ops_store::Connection;
using ops_store::ParticipantRecord;

constexpr std::string_view kApiTarget = "tzor_ops_runtime::api_server";
constexpr std::size_t kMaxKeyBytes = 128;
// Counted in characters for the refusal of long names, while the participant id limit below is in
// bytes.
constexpr std::size_t kMaxNameChars = 96;
constexpr std::size_t kMaxParticipantIdBytes = 96;
constexpr std::size_t kMaxWearerIdChars = 96;
constexpr std::size_t kMaxDataUrlBytes = 120'000;
constexpr std::string_view kDataUrlPrefix = "data:image/";
constexpr std::int64_t kReplayWindowMs = 30'000;

// Takes the reason before the message, the reverse of the order in ParticipantError, so the two
// strings must not be swapped when the struct is filled.
ParticipantError failure(ParticipantErrc code, std::string_view reason, std::string message) {
  return ParticipantError{code, std::move(message), std::string(reason)};
}

// Clean(n): printable ASCII only, at most n of it, trimmed; empty counts as absent.
std::optional<std::string> clean(const std::optional<std::string>& text, std::size_t n) {
  if (!text) return std::nullopt;
  std::string out = api::truncate_chars(*text, "", n);
  if (out.empty()) return std::nullopt;
  return out;
}

// What the first stage settles from the body.
struct WearerRequest {
  std::uint16_t device_id = 0;
  api::ClientIdentity identity;
  // Every later step tells a clear from an assignment by this field alone.
  std::string wearer_name;  // empty: a clear
  std::optional<std::string> requested_wearer_id;
  std::optional<std::string> profile_image_data_url;
  std::optional<std::string> profile_image_url;
  // Set only for values of 1 or more.
  std::optional<std::int64_t> queue_position;
  std::optional<std::string> study_id;
  // Set only for a finite value above 0 and up to 300, which also keeps the later cast to an
  // integer in range.
  std::optional<float> electrode_distance_cm;
  // An object in every case, whatever type the body carried.
  Value metadata;
  std::optional<api::documents::StudyInfoInput> study_info;
  // One clock reading shared by the state, the store rows, the roster and the audit, so that all
  // records of a request carry the same base time.
  std::int64_t now_ms = 0;
};

// Turns the body into checked values without refusing anything: an optional value that fails its
// check is dropped and the request goes on. The device id is dereferenced unchecked, so the caller
// must have refused a body without one.
WearerRequest normalise(const api::documents::AssignWearerInput& in, api::ClientIdentity identity) {
  WearerRequest r;
  r.device_id = *in.device_id;
  r.identity = std::move(identity);
  r.wearer_name = clean(in.wearer_name, kMaxNameChars).value_or("");
  // Controllers pad and space their ids: the first of the three that cleans to something is
  // the wearer id. What it cleans to may still be no valid participant id ("P 7"): it stays the
  // wearer id, gets no participant uid and is kept out of the roster.
  r.requested_wearer_id = clean(in.participant_id, kMaxWearerIdChars);
  if (!r.requested_wearer_id) r.requested_wearer_id = clean(in.wearer_id, kMaxWearerIdChars);
  if (!r.requested_wearer_id) r.requested_wearer_id = clean(in.study_id, kMaxWearerIdChars);
  // The first field wins by being present, not by being usable: if profile_image_data_url is sent
  // but rejected below, picture_data_url is not tried.
  const auto& data_url =
      in.profile_image_data_url ? in.profile_image_data_url : in.picture_data_url;
  if (data_url) {
    std::string trimmed(base::trim(*data_url));
    // An image that is too large or has another prefix is left out whole, because a shortened data
    // URL would no longer decode to the picture.
    if (trimmed.size() >= kDataUrlPrefix.size() && trimmed.size() <= kMaxDataUrlBytes &&
        trimmed.starts_with(kDataUrlPrefix))
      r.profile_image_data_url = std::move(trimmed);
  }
  r.profile_image_url = clean(in.profile_image_url, 2048);
  // A position of 0 or below counts as not given, and the answer then carries the
  // queue_position_not_set warning.
  if (in.queue_position && *in.queue_position >= 1) r.queue_position = in.queue_position;
  r.study_id = clean(in.study_id, kMaxNameChars);
  if (in.electrode_distance_cm && std::isfinite(*in.electrode_distance_cm) &&
      *in.electrode_distance_cm > 0.0f && *in.electrode_distance_cm <= 300.0f)
    r.electrode_distance_cm = in.electrode_distance_cm;
  Value url = r.profile_image_url ? Value(*r.profile_image_url) : Value();
  // Three shapes end as one object. No metadata gives just the image URL, or null for it; an
  // object is kept and its URL replaced only when the request has one; any other value, say 5,
  // becomes {"profile_image_url": null, "value": 5} when there is no URL.
  if (!in.metadata) {
    r.metadata = Value::object({{"profile_image_url", url}});
  } else if (in.metadata->is_object()) {
    r.metadata = *in.metadata;
    if (r.profile_image_url) r.metadata["profile_image_url"] = url;
  } else {
    r.metadata = Value::object({{"profile_image_url", url}, {"value", *in.metadata}});
  }
  r.study_info = in.study_info;
  r.now_ms = now_ms();
  return r;
}

// Runs blocking work off the coroutine's thread. The outer error means that the pool could not
// deliver a result; a failure inside the work travels in T, so callers whose T can hold an error
// must check both layers.
template <class T, class F>
asio::awaitable<std::expected<T, std::string>> on_pool(F work) {
  auto done = co_await base::default_blocking_pool().run(std::move(work));
  if (!done) co_return std::unexpected(done.error().message);
  co_return std::move(*done);
}

// The participant's stored study information and questionnaire state, read on one connection;
// each counts as none on any failure.
struct StoredViews {
  std::optional<ParticipantStudyInfo> study_info;
  std::optional<ops_store::ParticipantQuestionnaireState> questionnaire;
};

asio::awaitable<StoredViews> stored_views(const api::AppState& state, const std::string& id) {
  // The job owns copies of the path and the id and so does not depend on the caller's references.
  auto job = [path = state.store_path.string(), id]() -> StoredViews {
    StoredViews v;
    auto conn = ops_store::reuse_store(path);
    if (!conn) return v;
    // The outer check covers a failed read and the inner one a participant without a row; both
    // leave the field empty.
    if (auto row = ops_store::load_participant_study_info(*conn, id); row && *row)
      v.study_info = control::study_info_from_row(**row);
    if (auto q = ops_store::load_participant_questionnaire_state(*conn, id); q)
      v.questionnaire = std::move(*q);
    return v;
  };
  auto done = co_await on_pool<StoredViews>(std::move(job));
  co_return done ? std::move(*done) : StoredViews{};
}

// The uid the participant already has (live map, device rows, roster record), else a new one.
// A failed lookup is an error: a busy store must not mint a second identity.
asio::awaitable<std::expected<std::string, ParticipantError>> allocate_or_reuse_participant_uid(
    const api::AppState& state, const std::string& id) {
  {
    // The live map is asked first and avoids the store. The read lock ends with this block, so it
    // is not held while the store job runs.
    auto g = co_await state.runtime->async_read();
    if (auto it = g->participant_uids.find(id); it != g->participant_uids.end())
      co_return it->second.to_string();
  }
  // Opening and querying fail with different reasons in the answer, so the job keeps the two
  // errors apart.
  struct Found {
    std::optional<std::string> open_error;
    std::optional<std::string> query_error;
    std::vector<std::optional<std::string>> texts;
  };
  auto job = [path = state.store_path.string(), id]() -> Found {
    Found f;
    auto conn = ops_store::open_store_without_schema(path);
    if (!conn) {
      f.open_error = conn.error().message;
      return f;
    }
    auto texts = ops_store::find_participant_uid_texts(*conn, id);
    if (!texts)
      f.query_error = texts.error().message;
    else
      f.texts = std::move(*texts);
    return f;
  };
  auto done = co_await on_pool<Found>(std::move(job));
  if (!done)
    co_return std::unexpected(failure(ParticipantErrc::failed, "internal_error_db_open",
                                      "open ops store for uid allocation: " + done.error()));
  if (done->open_error)
    co_return std::unexpected(failure(ParticipantErrc::failed, "internal_error_db_open",
                                      "open ops store for uid allocation: " + *done->open_error));
  if (done->query_error)
    co_return std::unexpected(
        failure(ParticipantErrc::failed, "internal_error_participant_uid_alloc",
                "allocate_or_reuse_participant_uid failed for " + id + ": " + *done->query_error));
  // The first text that parses as a UUID wins; missing and malformed ones are skipped. Only when
  // none is usable does the participant get a new uid, which is not stored here: the caller
  // persists it with the device row.
  for (const auto& text : done->texts)
    if (text)
      if (auto uid = base::parse_uuid(*text)) co_return uid->to_string();
  co_return base::uuid_v4();
}

// The participant_id key is added only when an id is passed, so device-wide warnings lack the key
// instead of carrying null.
Value warning(std::string_view code, std::string message, std::uint16_t device,
              const std::optional<std::string>& participant_id = std::nullopt) {
  Value w = Value::object({{"code", Value(code)},
                           {"device_id", Value(static_cast<unsigned>(device))},
                           {"message", Value(std::move(message))}});
  if (participant_id) w["participant_id"] = Value(*participant_id);
  return w;
}

// The pair of roster columns that is derived from one device stage.
struct RosterStatus {
  ParticipantStatus status;
  PhaseStatus phase;
};

// Both "main" and "active" are accepted for the active stage. Preparation, anticipation and any
// unknown text fall through to Registered and Starting.
RosterStatus roster_status_for_stage(std::string_view stage) {
  if (stage == "main" || stage == "active" || stage == "cooldown")
    return {ParticipantStatus::Active, PhaseStatus::Busy};
  if (stage == "recovery") return {ParticipantStatus::Registered, PhaseStatus::Busy};
  if (stage == "offboarding") return {ParticipantStatus::Done, PhaseStatus::Done};
  return {ParticipantStatus::Registered, PhaseStatus::Starting};
}

}  // namespace

// Writes the assignment into the roster store, then into the live roster, then announces it. It
// takes the participant mutation lock itself, so the wearer path calls it only after
// change_and_commit has returned and released that lock.
asio::awaitable<std::expected<void, ParticipantError>> roster_sync_mirror(
    const api::AppState& state, const SyncMirror& m) {
  auto lock = co_await participant_mutation_lock().async_lock();
  // The mirror data is captured by value because the job runs elsewhere while this coroutine
  // waits.
  auto job = [m](const Connection& conn) -> std::expected<ParticipantRecord, ParticipantError> {
    auto records = ops_store::list_participant_records(conn);
    if (!records)
      return std::unexpected(
          ParticipantError{ParticipantErrc::failed, "read roster: " + records.error().text()});
    std::optional<ParticipantRecord> existing;
    for (auto& r : *records)
      if (r.participant_id == m.participant_id) {
        existing = std::move(r);
        break;
      }
    // A device belongs to at most one roster record. Another participant on it is a conflict,
    // found before anything is written; the same participant passes, so repeating a sync is
    // allowed.
    auto holder = ops_store::find_participant_record_by_device(conn, m.device_id);
    if (!holder)
      return std::unexpected(ParticipantError{
          ParticipantErrc::failed, "conflict pre-check failed: " + holder.error().text()});
    if (*holder && (*holder)->participant_id != m.participant_id)
      return std::unexpected(
          ParticipantError{ParticipantErrc::conflict, "device " + std::to_string(m.device_id) +
                                                          " is already rostered to participant " +
                                                          (*holder)->participant_id});
    auto [status, phase] = roster_status_for_stage(m.stage);
    ParticipantRecord r;
    r.participant_id = m.participant_id;
    r.display_name = m.wearer_name;
    r.assigned_device_id = m.device_id;
    r.status = status;
    r.phase_status = phase;
    r.updated_ms = m.now;
    // A record without a device counts as a new assignment: it takes the uid from the request and
    // a new creation time. Its revision still continues from the old one, while a participant with
    // no record starts at the current time.
    if (!existing || !existing->assigned_device_id) {
      r.participant_uid = m.participant_uid;
      r.created_ms = m.now;
      r.assignment_revision =
          existing ? next_revision(existing->assignment_revision.value_or(0), m.now) : m.now;
    } else {
      // A participant who already has a device keeps the stored uid and times, even if the request
      // carries another uid.
      r.participant_uid = existing->participant_uid;
      r.created_ms = existing->created_ms;
      r.started_ms = existing->started_ms;
      r.finished_ms = existing->finished_ms;
      // The revision moves only with the device. A record on device 3 synced to device 3 keeps its
      // revision; synced to device 4 it gets the next one.
      r.assignment_revision = existing->assigned_device_id == m.device_id
                                  ? existing->assignment_revision.value_or(0)
                                  : next_revision(existing->assignment_revision.value_or(0), m.now);
    }
    if (auto w = ops_store::replace_participant_record(conn, r); !w)
      return std::unexpected(roster_error("wearer_assign", w.error()));
    return r;
  };
  // The live roster is touched only after this write succeeds, so a failed store job leaves it as
  // it was.
  auto written = co_await run_store_job<ParticipantRecord>(state, std::move(job));
  if (!written) co_return std::unexpected(std::move(written.error()));
  Participant p = participant_from_record(*written);
  {
    auto g = co_await state.runtime->async_write();
    g->roster[p.participant_id] = p;
  }
  // A creation time equal to this request's time marks a record that was started just now, which
  // is how the audit tells "created" from "updated" without a flag from the job.
  build_participant_audit_event(state, written->created_ms == m.now ? "created" : "updated", p,
                                m.source, m.now);
  emit_participants_updated(state, p, "update");
  co_return std::expected<void, ParticipantError>{};
}

namespace {

// Carries no device: the roster record is found by participant id alone.
struct ClearMirror {
  std::string participant_id;
  std::string source;
  std::int64_t now = 0;
};

// Takes the participant off the device but keeps the record, marked Done, so the history stays in
// the roster. An empty result from the job means there was nothing to clear, and then no audit
// entry or update goes out.
asio::awaitable<std::expected<void, ParticipantError>> roster_clear_mirror(
    const api::AppState& state, const ClearMirror& m) {
  auto lock = co_await participant_mutation_lock().async_lock();
  auto job = [m](const Connection& conn)
      -> std::expected<std::optional<ParticipantRecord>, ParticipantError> {
    auto records = ops_store::list_participant_records(conn);
    if (!records)
      return std::unexpected(
          ParticipantError{ParticipantErrc::failed, "read roster: " + records.error().text()});
    for (auto& r : *records) {
      if (r.participant_id != m.participant_id) continue;
      // Already without a device, so a repeated clear neither raises the revision nor changes the
      // status.
      if (!r.assigned_device_id) return std::optional<ParticipantRecord>{};
      r.assigned_device_id.reset();
      // Losing the device is a change of assignment and therefore moves the revision, as a change
      // of device does in the sync.
      r.assignment_revision = next_revision(r.assignment_revision.value_or(0), m.now);
      r.status = ParticipantStatus::Done;
      r.phase_status = PhaseStatus::Done;
      r.updated_ms = m.now;
      if (auto w = ops_store::upsert_participant_record(conn, r); !w)
        return std::unexpected(roster_error("wearer_clear", w.error()));
      return std::optional<ParticipantRecord>(std::move(r));
    }
    // A participant with no roster record is no error for a clear.
    return std::optional<ParticipantRecord>{};
  };
  auto written = co_await run_store_job<std::optional<ParticipantRecord>>(state, std::move(job));
  if (!written) co_return std::unexpected(std::move(written.error()));
  // Nothing was written, so the live roster needs no change either.
  if (!*written) co_return std::expected<void, ParticipantError>{};
  Participant p = participant_from_record(**written);
  {
    auto g = co_await state.runtime->async_write();
    g->roster[p.participant_id] = p;
  }
  build_participant_audit_event(state, "updated", p, m.source, m.now);
  emit_participants_updated(state, p, "update");
  co_return std::expected<void, ParticipantError>{};
}

// What the commit hands to the tail.
struct Committed {
  IngressParticipantState state;
  // Set only by a clear of a device that had a wearer; the tail takes the id for the roster clear
  // from here.
  std::optional<IngressWearerAssignment> previous_wearer;
  std::optional<std::string> wearer_id;
  // Present only when the wearer id is a valid participant id, so the tail can use its presence as
  // that check.
  std::optional<std::string> participant_uid;
  bool unchanged = false;  // the request repeated the wearer as it stands: nothing was written
};

// Admission, state change, persistence and commit, under the participant mutation lock.
asio::awaitable<std::expected<Committed, ParticipantError>> change_and_commit(
    const api::AppState& state, const WearerRequest& req) {
  // Held until the function returns, across every store call. The snapshot below is changed and
  // later put back whole, and a participant change made in between under the same lock would
  // otherwise be overwritten.
  auto lock = co_await participant_mutation_lock().async_lock();
  IngressControlState snapshot;
  {
    auto g = co_await state.runtime->async_read();
    // Copied so that the runtime's read lock is released before the slow store work.
    snapshot = g->ingress_control;
  }
  const std::uint16_t device = req.device_id;
  const bool clear = req.wearer_name.empty();
  auto current = snapshot.participants.find(device);
  const bool had_state = current != snapshot.participants.end();

  // Ignores ASCII case and outer blanks: "Rider A" on the device matches a request for "rider a".
  const bool name_matches = had_state && current->second.wearer &&
                            base::iequals_ascii(base::trim(current->second.wearer->wearer_name),
                                                base::trim(req.wearer_name));
  std::optional<std::string> wearer_id = req.requested_wearer_id;
  // A request with a matching name but no id takes over the id the device already holds. With
  // "Rider A" stored under "P7", sending only the name still resolves to "P7".
  if (!wearer_id && name_matches) wearer_id = current->second.wearer->wearer_id;

  StoredViews views;
  if (wearer_id) views = co_await stored_views(state, *wearer_id);
  const std::optional<ParticipantStudyInfo>& stored_info = views.study_info;
  std::optional<std::string> distance_text;
  // Only whole distances get a text form for the study information: 12.0 gives "12", while 12.5
  // gives none and is kept just in the numeric field.
  if (req.electrode_distance_cm &&
      std::trunc(*req.electrode_distance_cm) == *req.electrode_distance_cm)
    distance_text = std::to_string(static_cast<long long>(*req.electrode_distance_cm));
  std::optional<std::string> source = req.identity.source;
  // Combines the request's study information with what is stored, so the stored part has to be
  // loaded before this call.
  std::optional<ParticipantStudyInfo> merged = control::merge_participant_study_info(
      req.study_info, distance_text, req.now_ms, source, stored_info);

  // An id such as "P 7" fails here and then skips the duplicate check, the uid and the roster, yet
  // the assignment itself goes on.
  const bool valid_id = wearer_id && is_valid_participant_id(*wearer_id);
  // One participant may not be on two devices at once. A device in offboarding no longer counts as
  // holding its wearer, so the participant can move on to the next device. The check comes before
  // the uid lookup and the writes, so a refusal changes nothing.
  if (!clear && valid_id)
    for (const auto& [other, p] : snapshot.participants) {
      if (other == device || p.stage == "offboarding" || !p.wearer) continue;
      if (p.wearer->wearer_id == *wearer_id)
        co_return std::unexpected(
            failure(ParticipantErrc::conflict, "wearer_participant_id_duplicate",
                    "participant_id " + *wearer_id + " is already held by device " +
                        std::to_string(other) + " in stage " + p.stage));
    }

  std::optional<std::string> uid;
  if (valid_id) {
    auto got = co_await allocate_or_reuse_participant_uid(state, *wearer_id);
    // Without a certain uid the whole request fails, still before any write.
    if (!got) co_return std::unexpected(std::move(got.error()));
    uid = std::move(*got);
  }

  const auto& stored_answers = views.questionnaire;

  // All changes go into this copy; the live map is replaced only once the store has accepted them.
  auto working = snapshot.participants;
  std::int64_t working_updated = snapshot.updated_ms;
  std::optional<IngressWearerAssignment> previous_wearer;
  // A blank state in preparation with no wearer. The caller chooses the stamp because a clear and
  // a first assignment derive it differently.
  auto fresh = [&](std::int64_t updated) {
    IngressParticipantState p;
    p.device_id = device;
    p.stage = "preparation";
    p.questionnaire = Value::object();
    p.questionnaire_progress = Value::object();
    p.updated_ms = updated;
    return p;
  };
  IngressParticipantState next;
  if (clear) {
    if (had_state) {
      // The old wearer is saved before the state is replaced, since the roster clear and the
      // activity record still need its id and name.
      previous_wearer = current->second.wearer;
      // The stamp rises even if the clock has stepped back: with 1000 stored and a clock at 990
      // the new value is 1001.
      next = fresh(std::max(req.now_ms, saturating_add(current->second.updated_ms, 1)));
    } else {
      next = fresh(std::max<std::int64_t>(req.now_ms, 1));
    }
  } else {
    next = had_state ? current->second : fresh(req.now_ms);
    const auto& old = next.wearer;
    // A wearer known by name only stays the same participant when the name comes again: the
    // board re-sends its wearer before every stage move, and that must not undo the move.
    const bool same = old && (old->wearer_id ? wearer_id && *old->wearer_id == *wearer_id
                                             : !wearer_id && name_matches);
    IngressWearerAssignment w;
    w.queue_position = req.queue_position;
    w.study_info = merged;
    w.wearer_name = req.wearer_name;
    w.wearer_id = wearer_id;
    w.profile_image_data_url = req.profile_image_data_url;
    w.participant_uid = uid;
    w.study_id = req.study_id ? req.study_id : (old ? old->study_id : std::nullopt);
    w.electrode_distance_cm = req.electrode_distance_cm
                                  ? req.electrode_distance_cm
                                  : (old ? old->electrode_distance_cm : std::nullopt);
    w.metadata = req.metadata;
    w.assigned_ms = req.now_ms;
    next.participant_uid = uid;
    // A different participant restarts the device at preparation and must not inherit the
    // confirmation, notes or answers of the one before. The participant's own stored answers are
    // put back, or an empty object if there are none or they are not an object.
    if (!same) {
      next.stage = "preparation";
      next.main_confirmed_ms.reset();
      next.notes.clear();
      next.questionnaire = stored_answers && stored_answers->answers.is_object()
                               ? stored_answers->answers
                               : Value::object();
      next.questionnaire_progress = stored_answers && stored_answers->progress.is_object()
                                        ? stored_answers->progress
                                        : Value::object();
    }
    if (same) {
      // Re-sending the wearer as it stands changes nothing: no new revision, no audit entry.
      IngressWearerAssignment probe = w;
      // These three fields differ on every repeat or are not set by the request, so they are taken
      // from the old wearer before comparing; otherwise no repeat would ever count as equal.
      probe.assigned_ms = old->assigned_ms;
      probe.effective_study_info = old->effective_study_info;
      probe.study_info_readiness = old->study_info_readiness;
      // The uid is compared too, so a repeat that would attach or change a uid is still written.
      // The early return hands back the state as it stood, with its old stamp.
      if (probe == *old && uid == current->second.participant_uid)
        co_return Committed{current->second, std::nullopt, std::move(wearer_id), std::move(uid),
                            true};
    }
    // The reference old points into next.wearer, so every read of the old wearer has to come
    // before this assignment.
    next.wearer = std::move(w);
    // Always past the previous stamp. A first assignment at 5000 starts with 5000 from the blank
    // state and ends with 5001.
    next.updated_ms = std::max(req.now_ms, saturating_add(next.updated_ms, 1));
  }
  working[device] = next;
  // The stamp of the whole control state follows the same rising rule as the device's own.
  working_updated = std::max(req.now_ms, saturating_add(working_updated, 1));

  std::optional<std::int64_t> expected;
  // The stamp read with the snapshot travels with the row writes; a device with no state yet has
  // none.
  if (had_state) expected = current->second.updated_ms;
  // The reset comes first and the row with the new wearer after it, so the order in this list
  // matters. A clear consists of the reset alone.
  std::vector<ops_store::ParticipantRowWrite> rows{
      {ops_store::ParticipantRowReset{device, next.updated_ms}, expected}};
  if (!clear) rows.push_back({participant_row_from_control_state(next, true), expected});
  std::optional<ops_store::ParticipantStudyInfoRow> info_row;
  // Without a wearer id there is no participant to store the information under, so the row stays
  // empty and the job below gets an empty id.
  if (wearer_id && merged)
    info_row =
        ops_store::ParticipantStudyInfoRow{merged->comment, merged->electrode_distance,
                                           merged->updated_ms, merged->source, merged->revision};
  // Here an empty result means success and a value is the error to return. The device rows and the
  // study information go down in one call.
  auto persist = [path = state.store_path.string(), rows = std::move(rows),
                  id = wearer_id.value_or(""), info_row]() -> std::optional<ParticipantError> {
    auto conn = ops_store::reuse_store(path);
    if (!conn)
      return failure(
          ParticipantErrc::failed, "internal_error_persist_participants",
          "apply_wearer_assignment participant persistence failed: " + conn.error().message);
    auto w = ops_store::persist_participants_with_study_info(*conn, rows, id, info_row);
    if (w) return std::nullopt;
    // The failed step only changes the message; the reason code is the same for both.
    if (w.error().step == ops_store::ParticipantWriteStep::StudyInfo)
      return failure(ParticipantErrc::failed, "internal_error_persist_participants",
                     "persist participant study info failed: " + w.error().error.message);
    return failure(
        ParticipantErrc::failed, "internal_error_persist_participants",
        "apply_wearer_assignment participant persistence failed: " + w.error().error.message);
  };
  auto stored = co_await on_pool<std::optional<ParticipantError>>(std::move(persist));
  // First the pool's own failure, then the error reported by the job. Both leave before the live
  // state is touched, so memory never shows an assignment that the store refused.
  if (!stored)
    co_return std::unexpected(
        failure(ParticipantErrc::failed, "internal_error_persist_participants",
                "apply_wearer_assignment participant persistence task failed: " + stored.error()));
  if (*stored) co_return std::unexpected(std::move(**stored));

  {
    // From here on nothing can refuse the request. The participants, their stamp, the uid map and
    // the timeline change under one write lock, so readers see all of it or none.
    auto g = co_await state.runtime->async_write();
    g->ingress_control.participants = std::move(working);
    g->ingress_control.updated_ms = working_updated;
    if (previous_wearer) {
      // The uid leaves only the live map. If the participant returns,
      // allocate_or_reuse_participant_uid looks it up in the store again.
      if (previous_wearer->wearer_id && is_valid_participant_id(*previous_wearer->wearer_id))
        g->participant_uids.erase(*previous_wearer->wearer_id);
    } else if (valid_id && uid) {
      if (auto parsed = base::parse_uuid(*uid)) g->participant_uids[*wearer_id] = *parsed;
    }
    push_timeline_entry(*g, "info", "ingress_control",
                        clear ? "external cleared wearer for device " + std::to_string(device)
                              : "external assigned wearer '" + req.wearer_name + "' to device " +
                                    std::to_string(device));
  }
  // The last field is left at its default, so this result counts as a change.
  co_return Committed{std::move(next), std::move(previous_wearer), std::move(wearer_id),
                      std::move(uid)};
}

// Shared by the mirror and enrichment failures, which are logged and added to the answer as
// warnings because the assignment is already committed.
void warn_mirror(std::string_view message, std::uint16_t device, const std::string& id,
                 const ParticipantError& e) {
  base::log::warn(kApiTarget, message,
                  {{"device_id", static_cast<std::uint64_t>(device)},
                   {"participant_id", id},
                   {"status", static_cast<std::uint64_t>(api::participant_error_status(e.code))},
                   {"message", e.message}});
}

// Everything after the commit: none of it can fail the request.
asio::awaitable<Value> answer_and_audit(const api::AppState& state, const WearerRequest& req,
                                        const Committed& done,
                                        const std::optional<std::string>& rid) {
  const std::uint16_t device = req.device_id;
  const bool clear = req.wearer_name.empty();
  const std::string& source = req.identity.source;
  // Collects the failures of the later steps as well as plain hints, in the order in which they
  // arise.
  std::vector<Value> warnings;

  // The roster follows the device's stage at each mirror, so an unchanged wearer still mirrors.
  if (!clear && done.wearer_id && done.participant_uid) {
    // Passes the stage after the commit: a wearer sent again during "active" is mirrored as Active
    // and Busy, not put back to Registered.
    SyncMirror m{*done.wearer_id, req.wearer_name, *done.participant_uid, device, done.state.stage,
                 source,          req.now_ms};
    auto mirrored = co_await roster_sync_mirror(state, m);
    if (!mirrored) {
      warn_mirror("roster sync mirror failed after wearer mutation committed", device,
                  *done.wearer_id, mirrored.error());
      warnings.push_back(
          warning("roster_sync_mirror_failed",
                  "wearer assigned, but the roster mirror failed: " + mirrored.error().message,
                  device, done.wearer_id));
    }
  } else if (clear && done.previous_wearer && done.previous_wearer->wearer_id) {
    // The id comes from the wearer that was removed; an id sent along with the clear is not used
    // for the roster.
    const std::string& previous = *done.previous_wearer->wearer_id;
    // Such an id was never mirrored on assignment, so there is no roster record to clear; the
    // caller is told with a warning.
    if (!is_valid_participant_id(previous)) {
      base::log::warn(
          kApiTarget, "skipping roster clear mirror: wearer_id failed participant_id validation",
          {{"device_id", static_cast<std::uint64_t>(device)}, {"participant_id", previous}});
      warnings.push_back(warning("roster_clear_mirror_skipped_invalid_id",
                                 "wearer cleared on device " + std::to_string(device) +
                                     ", but the wearer_id " + previous +
                                     " is not a valid participant_id and was skipped from the "
                                     "roster mirror",
                                 device, previous));
    } else {
      ClearMirror m{previous, source, req.now_ms};
      auto mirrored = co_await roster_clear_mirror(state, m);
      if (!mirrored) {
        warn_mirror("roster clear mirror failed after wearer mutation committed", device, previous,
                    mirrored.error());
        warnings.push_back(
            warning("roster_clear_mirror_failed",
                    "wearer cleared, but the roster mirror failed: " + mirrored.error().message,
                    device, previous));
      }
    }
  }

  std::optional<Participant> canonical;
  if (!clear && done.wearer_id) {
    // Read after the mirror, so that the answer can include the roster change just made. If the
    // participant is not in the list, canonical stays empty and no warning is added.
    auto all = co_await api::read_participant_study_infos(state);
    if (!all) {
      warn_mirror("canonical participant response enrichment failed", device, *done.wearer_id,
                  all.error());
      warnings.push_back(warning("participant_response_enrichment_failed",
                                 "Assignment succeeded, but current Study Info readiness could "
                                 "not be attached to this response.",
                                 device, done.wearer_id));
    } else {
      for (auto& p : *all)
        if (p.participant_id == *done.wearer_id) {
          canonical = std::move(p);
          break;
        }
    }
  }

  // A copy for the answer only; the study information laid over it does not go back into the live
  // state.
  IngressParticipantState shown = done.state;
  if (shown.wearer && canonical) {
    shown.wearer->study_info = canonical->study_info;
    shown.wearer->effective_study_info = canonical->effective_study_info;
    shown.wearer->study_info_readiness = canonical->study_info_readiness;
  }
  // Absent values become null, so the answer has the same keys for each request.
  auto text = [](const std::optional<std::string>& t) { return t ? Value(*t) : Value(); };
  Value answer_state = Value::object();
  answer_state["canonical_participant"] = canonical ? to_value(*canonical) : Value();
  answer_state["metadata"] = req.metadata;
  answer_state["participant"] = to_value(shown);
  answer_state["profile_image_data_url"] = text(req.profile_image_data_url);
  answer_state["profile_image_url"] = text(req.profile_image_url);
  answer_state["queue_position"] =
      req.queue_position ? Value(static_cast<long long>(*req.queue_position)) : Value();
  answer_state["wearer_name"] = Value(req.wearer_name);
  answer_state = api::attach_client_identity(std::move(answer_state), req.identity.client);

  // A named result, not a co_await inside a conditional expression: g++ 12 miscompiles those.
  std::expected<std::int64_t, SessionStoreError> audit(0);
  // The result starts out as a success, so an unchanged wearer skips the audit without setting off
  // the warning below.
  if (!done.unchanged)
    audit = co_await sessions::record_api_session_event(
        state, "control.wearer", "Wearer assignment", source, static_cast<std::int64_t>(device),
        answer_state);
  if (!audit) {
    base::log::warn(
        kApiTarget, "audit write failed after wearer mutation committed",
        {{"device_id", static_cast<std::uint64_t>(device)}, {"error", audit.error().message}});
    warnings.push_back(warning("audit_persistence_failed",
                               "wearer assignment committed, but its audit event could not be "
                               "persisted: " +
                                   audit.error().message,
                               device));
  }

  // The logger is optional, and a repeat that changed nothing is not recorded as an activity.
  if (state.activity_logger && !done.unchanged) {
    if (clear) {
      activity::WearerCleared e;
      e.device_id = device;
      // A clear is recorded with the wearer it removed. On a device that had none, the event is
      // still written, without a name or ids.
      if (done.previous_wearer) {
        e.participant_uid = done.previous_wearer->participant_uid;
        e.wearer_name = done.previous_wearer->wearer_name;
        e.wearer_id = done.previous_wearer->wearer_id;
      }
      e.source = source;
      e.ts_ms = req.now_ms;
      state.activity_logger->record(ActivityEvent{std::move(e)});
    } else {
      activity::WearerAssigned e;
      e.device_id = device;
      e.participant_uid = done.participant_uid;
      e.wearer_id = done.wearer_id;
      e.wearer_name = req.wearer_name;
      e.profile_image_url = req.profile_image_url;
      // The event holds 32 bits, so a larger position is capped instead of wrapping: 5000000000 is
      // recorded as 4294967295. The lower end needs no check, since normalise keeps only values
      // from 1.
      if (req.queue_position)
        e.queue_position = static_cast<std::uint32_t>(
            std::min<std::int64_t>(*req.queue_position, std::numeric_limits<std::uint32_t>::max()));
      e.electrode_distance_cm = req.electrode_distance_cm;
      // Only an empty object is left out, which happens when the body sent one without an image
      // URL. If the body had no metadata, the object still holds its null URL and is recorded.
      if (req.metadata.is_object() && !req.metadata.as_object().empty()) e.metadata = req.metadata;
      e.source = source;
      e.ts_ms = req.now_ms;
      state.activity_logger->record(ActivityEvent{std::move(e)});
    }
  }

  // Subscribers hear only of real changes, and they get the same state object that the caller
  // receives.
  if (!done.unchanged)
    co_await control::publish_control_event(state, "assign_wearer", device, source,
                                            req.identity.client, answer_state, rid);
  // Sent for every clear, including one on a device that had no wearer.
  if (clear)
    warnings.push_back(warning("wearer_cleared",
                               "device " + std::to_string(device) +
                                   " was moved back to preparation because the wearer name was "
                                   "empty",
                               device));
  if (!req.queue_position)
    warnings.push_back(warning("queue_position_not_set",
                               "no queue position provided; device " + std::to_string(device) +
                                   " will be appended in arrival order",
                               device));
  Value debug = Value::object(
      {{"code", Value("wearer_assignment_processed")},
       {"queue_position",
        req.queue_position ? Value(static_cast<long long>(*req.queue_position)) : Value()},
       {"stage", Value("preparation")},
       {"ts_ms", Value(static_cast<long long>(req.now_ms))},
       {"wearer_id", text(done.wearer_id)}});
  // The state is moved out here, so the audit and the control event, which also use it, have to
  // come earlier.
  co_return api::control_ack_body("assign_wearer", device, source, req.identity.client, {debug},
                                  std::move(warnings), {}, std::move(answer_state), rid);
}

}  // namespace

// Accepts 1 to 96 bytes from 0x21 to 0x7e. "P7" passes; "P 7" fails on the space, and any
// non-ASCII letter fails because its UTF-8 bytes are above 0x7e.
bool is_valid_participant_id(std::string_view id) noexcept {
  if (id.empty() || id.size() > kMaxParticipantIdBytes) return false;
  for (unsigned char c : id)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

std::optional<ParticipantError> participant_id_refusal(std::string_view field,
                                                       std::string_view id) {
  if (is_valid_participant_id(id)) return std::nullopt;
  // Length is reported before content, so 97 bytes with a space among them give the length
  // message.
  if (id.empty() || id.size() > kMaxParticipantIdBytes)
    return failure(ParticipantErrc::invalid, "invalid_participant_id",
                   std::string(field) + " must be 1..=96 bytes of printable ASCII");
  return failure(ParticipantErrc::invalid, "invalid_participant_id",
                 std::string(field) + " must be printable ASCII (no whitespace/control)");
}

// Checks the body, replays a known answer if there is one, commits, and then builds the answer.
// Refusals come only from the checks and the commit; once committed, the request succeeds and
// later trouble shows up as warnings.
asio::awaitable<OperationResult> apply_wearer_assignment(api::documents::AssignWearerInput in,
                                                         const api::AppState& state,
                                                         std::optional<std::string> rid) {
  if (!in.device_id)
    co_return std::unexpected(failure(ParticipantErrc::invalid, "missing_device_id",
                                      "device_id is required and must be between 0 and 65535"));
  if (auto refused = control::validate_study_info(in.study_info))
    co_return std::unexpected(failure(ParticipantErrc::invalid, "invalid_study_info", *refused));
  // Measured in bytes on the key as sent, before the blanks around it are trimmed.
  if (in.idempotency_key && in.idempotency_key->size() > kMaxKeyBytes)
    co_return std::unexpected(failure(ParticipantErrc::invalid, "idempotency_key_too_long",
                                      "idempotency_key exceeds 128 characters"));

  std::optional<std::string> lock_key;
  if (in.idempotency_key) {
    std::string_view trimmed = base::trim(*in.idempotency_key);
    // The device is part of the key, so the same client key on devices 7 and 8 names two separate
    // requests: "abc" on device 7 becomes "control-wearer:7:abc". A blank key counts as none, and
    // the request runs without replay.
    if (!trimmed.empty())
      lock_key = "control-wearer:" + std::to_string(*in.device_id) + ":" + std::string(trimmed);
  }
  // Declared outside the block below so that the lock lasts until the answer is remembered. A
  // second request with the same key waits, then finds that answer in the lookup and does not
  // assign again.
  std::optional<base::FifoMutex::Guard> key_guard;
  if (lock_key) {
    key_guard.emplace(co_await api::idempotency_lock_for(*lock_key).async_lock());
    if (state.idempotency)
      if (auto replay = state.idempotency->lookup(*lock_key, now_ms())) {
        // The mark is the one difference from the first answer and lets the caller see that
        // nothing was done this time.
        if (replay->is_object()) (*replay)["idempotent_replay"] = Value(true);
        co_return std::move(*replay);
      }
  }

  api::ClientIdentity identity = api::resolve_client_identity(
      api::documents::identity_fields(in.client), in.source, "external");
  // A missing or blank name passes through and becomes a clear in normalise.
  if (in.wearer_name) {
    std::string_view trimmed = base::trim(*in.wearer_name);
    if (!trimmed.empty()) {
      std::size_t n = base::char_count(trimmed);
      // Refused instead of shortened: 96 characters pass, 97 do not, so the limit in normalise
      // does not silently cut a name.
      if (n > kMaxNameChars)
        co_return std::unexpected(failure(ParticipantErrc::invalid, "wearer_name_too_long",
                                          "wearer_name is " + std::to_string(n) +
                                              " characters, exceeds the 96-character limit "
                                              "(field 'wearer_name', max 96)"));
      // A name of only unprintable characters would otherwise clear the device.
      if (api::truncate_chars(*in.wearer_name, "", kMaxNameChars).empty())
        co_return std::unexpected(failure(ParticipantErrc::invalid, "invalid_wearer_name",
                                          "wearer_name has no printable ASCII characters"));
    }
  }
  const WearerRequest req = normalise(in, std::move(identity));
  auto committed = co_await change_and_commit(state, req);
  // A failed commit returns without being remembered, so a retry with the same key runs the
  // assignment again.
  if (!committed) co_return std::unexpected(std::move(committed.error()));
  Value answer = co_await answer_and_audit(state, req, *committed, rid);
  if (lock_key && state.idempotency) {
    // The clock is read again, so the replay window runs from the finished answer and not from the
    // start of the request. An answer finished at 100000 is kept until 130000.
    std::int64_t t = now_ms();
    state.idempotency->remember(*lock_key, answer, saturating_add(t, kReplayWindowMs), t);
  }
  co_return answer;
}

}  // namespace tzor::ops_runtime::participants
