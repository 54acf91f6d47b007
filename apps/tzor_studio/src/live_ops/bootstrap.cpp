#include "live_ops/bootstrap.hpp"

#include <memory>
#include <mutex>
#include <system_error>

#include <tzor/base/clock.hpp>
#include <tzor/base/log.hpp>
#include <tzor/ops_runtime/config.hpp>
#include <tzor/ops_runtime/runtime_tasks.hpp>
#include <tzor/ops_runtime/state.hpp>
#include <tzor/ops_runtime/types.hpp>
#include <tzor/ops_store/live.hpp>
#include <tzor/ops_store/participants.hpp>
#include <tzor/ops_store/roster.hpp>
#include <tzor/ops_store/store.hpp>

#include "studio_log.hpp"

namespace tzor::studio {

namespace {

constexpr const char* kTarget = "tzor_studio::live_ops";

// The one running runtime of the process. Destroyed at exit before the log facade (it is
// created after it), which stops the tasks if nobody did.
struct LiveOps {
  std::mutex m;
  std::unique_ptr<ops_runtime::RuntimeTasks> tasks;
  ~LiveOps() {
    if (tasks) tasks->stop();
  }
};

LiveOps& live_ops() {
  static LiveOps instance;
  return instance;
}

// Opening also creates and migrates the schema. Out of line: g++ 12 misreads the inlined
// destructors of the store's expected values as freeing a non-heap object.
[[gnu::noinline]] std::string open_and_read_aliases(
    const std::string& store_path, std::unordered_map<std::uint16_t, std::string>& aliases) {
  auto conn = ops_store::open_store(store_path);
  if (!conn) return conn.error().message;
  auto listed = ops_store::list_device_aliases(*conn);
  if (!listed) return listed.error().message;
  aliases = std::move(*listed);
  return {};
}

ops_runtime::IngressParticipantState participant_state(ops_store::ParticipantRow& row,
                                                       std::int64_t now) {
  ops_runtime::IngressParticipantState p;
  p.device_id = row.device_id;
  p.stage = row.stage;
  p.main_confirmed_ms = row.main_confirmed_ms;
  p.updated_ms = row.updated_ms;
  p.participant_uid = row.participant_uid;
  p.phase_status = ops_runtime::phase_status_for_stage(row.stage);
  p.questionnaire = row.questionnaire ? std::move(*row.questionnaire) : json::Value::object();
  p.questionnaire_progress =
      row.questionnaire_progress ? std::move(*row.questionnaire_progress) : json::Value::object();
  for (const auto& n : row.notes)
    if (auto note = ops_runtime::note_from_value(n)) p.notes.push_back(std::move(*note));
  if (row.wearer_name) {
    ops_runtime::IngressWearerAssignment w;
    w.wearer_name = *row.wearer_name;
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

ops_runtime::Participant roster_entry(const ops_store::ParticipantRecord& r) {
  ops_runtime::Participant p;
  p.participant_id = r.participant_id;
  p.participant_uid = r.participant_uid;
  p.display_name = r.display_name;
  p.status = static_cast<ops_runtime::ParticipantStatus>(r.status);
  p.assigned_device_id = r.assigned_device_id;
  p.phase_status = static_cast<ops_runtime::PhaseStatus>(r.phase_status);
  p.created_ms = r.created_ms;
  p.updated_ms = r.updated_ms;
  p.started_ms = r.started_ms;
  p.finished_ms = r.finished_ms;
  p.assignment_revision = r.assignment_revision;
  return p;
}

// Participants and roster from the store, on a second connection; failures only degrade.
[[gnu::noinline]] void hydrate_participants(const std::string& store_path,
                                            ops_runtime::RuntimeState& state) {
  auto conn = ops_store::open_store(store_path);
  std::expected<std::vector<ops_store::ParticipantRow>, ops_store::StoreError> rows =
      conn ? ops_store::load_participants(*conn)
           : std::expected<std::vector<ops_store::ParticipantRow>, ops_store::StoreError>(
                 std::unexpected(conn.error()));
  if (!rows) {
    base::log::warn(
        kTarget, "failed to hydrate participants from " + store_path + ": " + rows.error().message);
    return;
  }
  const std::int64_t now = std::max<std::int64_t>(0, base::now_ms());
  for (auto& row : *rows)
    state.ingress_control.participants[row.device_id] = participant_state(row, now);
  if (!rows->empty()) {
    state.ingress_control.updated_ms = now;
    base::log::info(kTarget,
                    "hydrated " + std::to_string(rows->size()) + " participants from SQLite",
                    {{"count", rows->size()}});
  }
  auto records = ops_store::list_participant_records(*conn);
  if (!records) {
    base::log::warn(kTarget, "participant_record roster unavailable; skipping roster hydrate",
                    {{"error", records.error().text()}});
    return;
  }
  for (const auto& r : *records) state.roster[r.participant_id] = roster_entry(r);
  if (!records->empty())
    base::log::info(
        kTarget,
        "hydrated " + std::to_string(records->size()) + " participant_record rows from SQLite",
        {{"count", records->size()}});
}

}  // namespace

std::expected<void, std::string> bootstrap_live_ops(const LiveOpsBootstrapInput& input) {
  auto& lo = live_ops();
  std::lock_guard lk(lo.m);
  if (lo.tasks) return std::unexpected(std::string("live operations already started"));

  ops_runtime::RuntimeConfig config = ops_runtime::runtime_config_from_env();

  std::error_code ec;
  std::filesystem::create_directories(input.app_data_dir, ec);
  if (ec)
    return std::unexpected("cannot create the application data folder " +
                           input.app_data_dir.string() + ": " + ec.message());
  const std::string store_path = (input.app_data_dir / ops_store::kStoreFileName).string();

  std::unordered_map<std::uint16_t, std::string> aliases;
  if (auto text = open_and_read_aliases(store_path, aliases); !text.empty())
    return std::unexpected(std::move(text));

  ops_runtime::RuntimeTaskInputs in;
  in.udp_bind = config.udp_bind;
  in.live_ecg_bind = config.live_ecg_bind;
  in.live_ecg_enabled = config.live_ecg_enabled;
  in.api_bind = config.api_bind;
  in.external_api_bind = config.external_api_bind;
  in.store_path = store_path;
  in.runtime = ops_runtime::make_shared_runtime_state(std::move(config), store_path);
  {
    auto state = in.runtime->write();
    for (auto& [id, alias] : aliases) state->device_aliases[id] = std::move(alias);
    hydrate_participants(store_path, *state);
  }
  if (input.headless || input.events == nullptr) {
    in.app_handle = std::make_shared<base::NullEventSink>();
  } else {
    // The shell outlives the tasks: stop_live_ops runs before it is torn down.
    in.app_handle = std::shared_ptr<base::EventSink>(input.events, [](base::EventSink*) {});
  }

  log_info(kTarget, "live ops store at " + store_path);
  lo.tasks = ops_runtime::spawn_runtime_tasks(std::move(in));
  return {};
}

void stop_live_ops() {
  auto& lo = live_ops();
  std::unique_ptr<ops_runtime::RuntimeTasks> tasks;
  {
    std::lock_guard lk(lo.m);
    tasks = std::move(lo.tasks);
  }
  if (tasks) tasks->stop();
}

}  // namespace tzor::studio
