#include "participants/change.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <set>

#include "tzor/base/async_wait.hpp"
#include "tzor/base/blocking_pool.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime::participants {
namespace {

constexpr const char* kPersistCode = "internal_error_persist_participants";

}  // namespace

base::FifoMutex& participant_mutation_lock() {
  static base::FifoMutex lock;
  return lock;
}

namespace {

ParticipantError persistence_task_failed(std::string_view context, std::string_view what) {
  return ParticipantError{
      ParticipantErrc::failed,
      std::string(context) + " participant persistence task failed: " + std::string(what),
      kPersistCode};
}

ParticipantError persistence_failed(std::string_view context, std::string_view store_message) {
  return ParticipantError{
      ParticipantErrc::failed,
      std::string(context) + " participant persistence failed: " + std::string(store_message),
      kPersistCode};
}

}  // namespace

boost::asio::awaitable<std::expected<void, ParticipantError>> persist_participant_table(
    std::vector<ops_store::ParticipantRowWrite> rows, const api::AppState& state,
    std::string_view context) {
  // A named job, not a temporary in the co_await operand: g++ 12 destroys such temporaries twice.
  auto write = [path = state.store_path.string(),
                rows = std::move(rows)]() -> std::expected<void, ops_store::StoreError> {
    auto conn = ops_store::reuse_store(path);
    if (!conn) return std::unexpected(conn.error());
    return ops_store::persist_participants(*conn, rows);
  };
  auto job = co_await base::default_blocking_pool().run(std::move(write));
  if (!job) co_return std::unexpected(persistence_task_failed(context, job.error().message));
  if (!*job) co_return std::unexpected(persistence_failed(context, job->error().message));
  co_return std::expected<void, ParticipantError>{};
}

namespace {

// One change_participants call, shared by its task and the pool thread that runs it.
struct LockedChange {
  std::string path;
  SharedRuntimeState runtime;
  std::string context;
  ParticipantDecision decide;
  std::optional<std::expected<void, ParticipantError>> result;
  base::Wakeup wake;

  void answer(std::expected<void, ParticipantError> r) {
    result = std::move(r);
    auto w = std::move(wake);
    w();
  }
};

// The pool thread that is running changes: the lock a change releases there goes to the next
// waiting change through this slot, and that change runs next on the same thread.
struct ChangeRunner {
  std::shared_ptr<LockedChange> next;
  base::FifoMutex::Guard held;
};
thread_local ChangeRunner* running_changes = nullptr;

// A checkpoint that came due in a write, run on its connection once the lock is released.
struct DeferredCheckpoint {
  ops_store::Connection conn;
  std::unique_ptr<ops_store::CheckpointAfter> later;
  void run() noexcept { later.reset(); }
  ~DeferredCheckpoint() { run(); }
};

// The store files with a deferred checkpoint queued that has not started yet: it covers every
// write committed before it starts, so a write that comes due meanwhile needs none of its own.
std::mutex checkpoints_m;
std::set<std::string> checkpoints_queued;

// On another pool thread: the one that made the write goes on with the next change.
void defer_checkpoint(const std::string& path, ops_store::Connection conn,
                      std::unique_ptr<ops_store::CheckpointAfter> later) noexcept {
  try {
    {
      std::lock_guard lk(checkpoints_m);
      if (!checkpoints_queued.insert(path).second) {
        later->finish_without_checkpoint();
        return;
      }
    }
    auto job = std::make_shared<DeferredCheckpoint>(std::move(conn), std::move(later));
    auto run = [job, path] {
      {
        std::lock_guard lk(checkpoints_m);
        checkpoints_queued.erase(path);
      }
      job->run();
    };
    if (base::default_blocking_pool().post(std::move(run))) return;
    std::lock_guard lk(checkpoints_m);
    checkpoints_queued.erase(path);
  } catch (...) {
  }
  // A job the pool does not take is dropped here, with its checkpoint run.
}

// Decides, writes and commits one change with the lock held, then releases it (to `runner` when
// the next waiter is a change) and answers its task.
void run_change(LockedChange& change, base::FifoMutex::Guard held) noexcept {
  std::expected<void, ParticipantError> out;
  std::optional<ops_store::Connection> conn;
  std::unique_ptr<ops_store::CheckpointAfter> later;
  try {
    auto decided = [&] {
      auto g = change.runtime->read();
      return change.decide(*g);
    }();
    if (!decided) {
      out = std::unexpected(std::move(decided.error()));
    } else {
      std::expected<void, ops_store::StoreError> written;
      if (auto opened = ops_store::reuse_store(change.path)) {
        conn.emplace(std::move(*opened));
        // A checkpoint that comes due in this commit syncs the disk after the lock is released:
        // every other change of participant state would wait for those syncs.
        later = std::make_unique<ops_store::CheckpointAfter>(*conn);
        written = ops_store::persist_participants(*conn, decided->rows);
      } else {
        written = std::unexpected(opened.error());
      }
      if (written) {
        auto g = change.runtime->write();
        decided->commit(*g);
      } else {
        out = std::unexpected(persistence_failed(change.context, written.error().message));
      }
    }
  } catch (const std::exception& e) {
    out = std::unexpected(persistence_task_failed(change.context, e.what()));
  } catch (...) {
    out = std::unexpected(persistence_task_failed(change.context, "unknown exception"));
  }
  held.unlock();
  change.answer(std::move(out));
  if (later && later->due()) defer_checkpoint(change.path, std::move(*conn), std::move(later));
}

void run_changes(std::shared_ptr<LockedChange> first, base::FifoMutex::Guard held) noexcept {
  ChangeRunner runner{std::move(first), std::move(held)};
  ChangeRunner* outer = std::exchange(running_changes, &runner);
  while (runner.next) {
    auto change = std::move(runner.next);
    run_change(*change, std::move(runner.held));
  }
  running_changes = outer;
}

// Where the participant lock reaches a waiting change: inside a release on a thread that runs
// changes, that thread takes it next; anywhere else a pool thread is started for it.
void hand_over(std::shared_ptr<LockedChange> change, base::FifoMutex::Guard held) noexcept {
  if (running_changes != nullptr && !running_changes->next) {
    running_changes->next = std::move(change);
    running_changes->held = std::move(held);
    return;
  }
  bool queued = false;
  try {
    queued = base::default_blocking_pool().post(
        [change, held = std::make_shared<base::FifoMutex::Guard>(std::move(held))]() mutable {
          run_changes(std::move(change), std::move(*held));
        });
  } catch (...) {
  }
  if (queued) return;
  held.unlock();
  change->answer(
      std::unexpected(persistence_task_failed(change->context, base::BlockingPool::kShutDown)));
}

}  // namespace

boost::asio::awaitable<std::expected<void, ParticipantError>> change_participants(
    const api::AppState& state, std::string_view context, ParticipantDecision decide) {
  auto change = std::make_shared<LockedChange>();
  change->path = state.store_path.string();
  change->runtime = state.runtime;
  change->context = std::string(context);
  change->decide = std::move(decide);
  co_await base::async_suspend([&](base::Wakeup w) {
    change->wake = std::move(w);
    participant_mutation_lock().lock_then(
        [change](base::FifoMutex::Guard held) noexcept { hand_over(change, std::move(held)); });
  });
  co_return std::move(*change->result);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  return out;
}

std::int64_t next_revision(std::optional<std::int64_t> previous, std::int64_t floor) noexcept {
  std::int64_t candidate = previous ? saturating_add(*previous, 1) : 1;
  return std::max(candidate, floor);
}

ParticipantError roster_error(std::string_view action, const ops_store::ParticipantRecordError& e) {
  using C = ops_store::ParticipantRecordErrc;
  using P = ParticipantErrc;
  std::string prefix = std::string(action) + ": ";
  switch (e.code) {
    case C::EmptyDisplayName:
    case C::DisplayNameTooLong:
    case C::NonPrintableDisplayName:
      return ParticipantError{P::invalid, prefix + e.text()};
    case C::Storage:
      return ParticipantError{P::failed, prefix + "storage failure: " + e.text()};
    case C::NotFound:
      return ParticipantError{P::not_found, prefix + e.text() + " (uid=" + e.text_arg + ")"};
    case C::TerminalState:
      return ParticipantError{
          P::conflict, prefix + "participant " + e.text_arg + " is Done \u2014 unassign first"};
    case C::DeviceOccupied:
      return ParticipantError{P::conflict, prefix + "device " + std::to_string(e.device_id) +
                                               " is already wearing " + e.text_arg};
    case C::StatusNotAllowed:
      return ParticipantError{P::conflict, prefix + e.text()};
  }
  return ParticipantError{P::failed, prefix + e.text()};
}

Participant default_participant_for_id(std::string_view participant_id) {
  Participant p;
  p.participant_id = std::string(participant_id);
  p.status = ParticipantStatus::Done;
  p.phase_status = PhaseStatus::Done;
  p.assignment_revision = 0;
  return p;
}

ops_store::ParticipantRowPatch participant_row_from_control_state(
    const IngressParticipantState& state, bool include_wearer) {
  ops_store::ParticipantRowPatch row;
  row.device_id = state.device_id;
  row.stage = state.stage;
  // Always written: an absent time clears the stored one.
  row.main_confirmed_ms = std::optional<std::optional<std::int64_t>>(state.main_confirmed_ms);
  row.updated_ms = state.updated_ms;
  std::vector<json::Value> notes;
  notes.reserve(state.notes.size());
  for (const auto& n : state.notes) notes.push_back(to_value(n));
  row.notes = std::move(notes);
  row.questionnaire = state.questionnaire;
  row.questionnaire_progress = state.questionnaire_progress;
  row.participant_uid = state.participant_uid;
  if (include_wearer && state.wearer) {
    const auto& w = *state.wearer;
    row.wearer_id = w.wearer_id;
    row.wearer_name = w.wearer_name;
    row.profile_image_data_url = w.profile_image_data_url;
    if (const json::Value* url = w.metadata.find("profile_image_url"); url && url->is_string())
      row.profile_image_url = url->as_string();
    row.metadata = w.metadata;
    row.queue_position = w.queue_position;
    row.assigned_ms = w.assigned_ms;
    row.study_id = w.study_id;
    row.electrode_distance_cm = w.electrode_distance_cm;
  }
  return row;
}

}  // namespace tzor::ops_runtime::participants
