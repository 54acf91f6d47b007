/*
 * Builds the first runtime state from what the store holds, in two steps. read_stored_start_state
 * does the reading and keeps each result or error in a StoredStartState; runtime_state_from_store
 * then fills a new shared state from it, and load_runtime_state runs both. An error while opening
 * the store or listing aliases stops the load, whereas a later error with participants or roster
 * is logged and leaves that part empty. participant_state and participant_from_record convert
 * single rows.
 */
#include "tzor/ops_runtime/state_load.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tzor/base/clock.hpp"
#include "tzor/base/log.hpp"
#include "tzor/ops_store/live.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime {

namespace {

// These lines have always been the desktop's live-operations start-up lines.
constexpr std::string_view kTarget = "tzor_studio::live_ops";

// Opening also creates and migrates the schema. Out of line: g++ 12 misreads the inlined
// destructors of the store's expected values as freeing a non-heap object.
[[gnu::noinline]] std::string open_and_read_aliases(
    const std::string& store_path, std::unordered_map<std::uint16_t, std::string>& aliases) {
  // The result is an error message, and an empty one means success. aliases is replaced only when
  // the listing succeeded.
  auto conn = ops_store::open_store(store_path);
  if (!conn) return conn.error().message;
  auto listed = ops_store::list_device_aliases(*conn);
  if (!listed) return listed.error().message;
  aliases = std::move(*listed);
  return {};
}

// Participants and roster on a second connection; the roster only after the participants.
[[gnu::noinline]] void read_participants(const std::string& store_path, StoredStartState& out) {
  auto conn = ops_store::open_store(store_path);
  if (!conn) {
    // The open error is stored as the participants' result, so hydrate_participants reports it in
    // the same way as a failed read.
    out.participants = std::unexpected(conn.error());
    return;
  }
  out.participants = ops_store::load_participants(*conn);
  // records is filled only when participants succeeded; hydrate_participants relies on this.
  if (out.participants) out.records = ops_store::list_participant_records(*conn);
}

// What was read into the live state; failures only degrade.
[[gnu::noinline]] void hydrate_participants(const std::string& store_path, StoredStartState& stored,
                                            RuntimeState& state) {
  auto& rows = stored.participants;
  if (!rows) {
    base::log::warn(
        kTarget, "failed to hydrate participants from " + store_path + ": " + rows.error().message);
    return;
  }
  // A clock before the epoch is clamped to 0, so the times set here are not negative.
  const std::int64_t now = std::max<std::int64_t>(0, base::now_ms());
  const std::size_t count = rows->size();
  for (auto& row : *rows) {
    // Copied first because the assignment evaluates its right side, which moves from row, before
    // the subscript. If two rows share a device, the later one wins.
    const std::uint16_t device_id = row.device_id;
    state.ingress_control.participants[device_id] = participant_state(std::move(row), now);
  }
  if (count > 0) {
    // Left alone when there were no rows, so an empty store does not look like an update.
    state.ingress_control.updated_ms = now;
    base::log::info(kTarget, "hydrated " + std::to_string(count) + " participants from SQLite",
                    {{"count", count}});
  }
  // Can be dereferenced here because the check of rows above has already returned in the case
  // where records was not filled.
  auto& records = *stored.records;
  if (!records) {
    // The participants entered above stay; only the roster remains empty.
    base::log::warn(kTarget, "participant_record roster unavailable; skipping roster hydrate",
                    {{"error", records.error().text()}});
    return;
  }
  for (const auto& r : *records) state.roster[r.participant_id] = participant_from_record(r);
  if (!records->empty())
    base::log::info(
        kTarget,
        "hydrated " + std::to_string(records->size()) + " participant_record rows from SQLite",
        {{"count", records->size()}});
}

}  // namespace

std::string store_path_in(const std::filesystem::path& app_data_dir) {
  return (app_data_dir / ops_store::kStoreFileName).string();
}

StoredStartState read_stored_start_state(const std::string& store_path) {
  StoredStartState stored;
  stored.open_error = open_and_read_aliases(store_path, stored.aliases);
  // After an open error the participants are not read. runtime_state_from_store returns on that
  // error before it looks at them.
  if (stored.open_error.empty()) read_participants(store_path, stored);
  return stored;
}

// Takes stored by value and uses it up: aliases and participant rows are moved into the state.
std::expected<SharedRuntimeState, std::string> runtime_state_from_store(
    StoredStartState stored, const std::string& store_path, RuntimeConfig config) {
  if (!stored.open_error.empty()) return std::unexpected(std::move(stored.open_error));
  SharedRuntimeState shared = make_shared_runtime_state(std::move(config), store_path);
  {
    // The block ends the write guard before the state is handed to the caller.
    auto state = shared->write();
    for (auto& [id, alias] : stored.aliases) state->device_aliases[id] = std::move(alias);
    hydrate_participants(store_path, stored, *state);
  }
  return shared;
}

std::expected<SharedRuntimeState, std::string> load_runtime_state(const std::string& store_path,
                                                                  RuntimeConfig config) {
  return runtime_state_from_store(read_stored_start_state(store_path), store_path,
                                  std::move(config));
}

// row is taken by value so that its JSON values can be moved out. now only fills in a missing
// assignment time.
IngressParticipantState participant_state(ops_store::ParticipantRow row, std::int64_t now) {
  IngressParticipantState p;
  p.device_id = row.device_id;
  p.stage = row.stage;
  p.main_confirmed_ms = row.main_confirmed_ms;
  p.updated_ms = row.updated_ms;
  p.participant_uid = row.participant_uid;
  // Derived from the stage, whereas participant_from_record takes the phase status as stored.
  p.phase_status = phase_status_for_stage(row.stage);
  // Missing JSON becomes an empty object, so readers always find a value here; the progress and
  // the wearer's metadata follow the same rule.
  p.questionnaire = row.questionnaire ? std::move(*row.questionnaire) : json::Value::object();
  p.questionnaire_progress =
      row.questionnaire_progress ? std::move(*row.questionnaire_progress) : json::Value::object();
  // A note that note_from_value cannot convert is dropped without a log line; the others keep
  // their order.
  for (const auto& n : row.notes)
    if (auto note = note_from_value(n)) p.notes.push_back(std::move(*note));
  // The name decides whether there is a wearer at all: without it, a stored wearer id, queue
  // position or study id is not carried over.
  if (row.wearer_name) {
    IngressWearerAssignment w;
    w.wearer_name = *row.wearer_name;
    // An empty id is treated like a missing one, so wearer_id is either unset or has text.
    if (row.wearer_id && !row.wearer_id->empty()) w.wearer_id = row.wearer_id;
    w.profile_image_data_url = row.profile_image_data_url;
    w.queue_position = row.queue_position;
    w.participant_uid = row.participant_uid;
    w.study_id = row.study_id;
    w.electrode_distance_cm = row.electrode_distance_cm;
    w.metadata = row.metadata ? std::move(*row.metadata) : json::Value::object();
    w.assigned_ms = row.assigned_ms.value_or(now);
    p.wearer = std::move(w);
  }
  return p;
}

// A plain copy that leaves the record intact, since the roster loop reads its records as const.
Participant participant_from_record(const ops_store::ParticipantRecord& record) {
  Participant p;
  p.participant_id = record.participant_id;
  p.participant_uid = record.participant_uid;
  p.display_name = record.display_name;
  p.status = record.status;
  p.assigned_device_id = record.assigned_device_id;
  p.phase_status = record.phase_status;
  p.created_ms = record.created_ms;
  p.updated_ms = record.updated_ms;
  p.started_ms = record.started_ms;
  p.finished_ms = record.finished_ms;
  p.assignment_revision = record.assignment_revision;
  return p;
}

}  // namespace tzor::ops_runtime
