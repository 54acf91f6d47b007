#pragma once
// g++ 12 wrongly reports Asio's coroutine frame allocator as a new/delete mismatch at -O2.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// What every change of participant state shares: the one lock that serialises them, the write
// of changed per-device participant rows, their revisions and their stored form.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/base/blocking_pool.hpp"
#include "tzor/base/fifo_mutex.hpp"
#include "tzor/ops_runtime/api_server.hpp"
#include "tzor/ops_runtime/participant_error.hpp"
#include "tzor/ops_runtime/types.hpp"
#include "tzor/ops_store/participants.hpp"
#include "tzor/ops_store/roster.hpp"
#include "tzor/ops_store/sqlite.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime::participants {

// PARTICIPANT_MUTATION_LOCK: one per process, shared by both listeners and the desktop's
// participant commands. Not re-entrant: a holder never calls an operation that takes it.
// Lock order: idempotency key lock, this lock, the RuntimeState lock.
base::FifoMutex& participant_mutation_lock();

// Writes the changed rows on the blocking pool, each checked against the revision its writer
// expects stored; `context` names the calling operation and starts the error messages.
boost::asio::awaitable<std::expected<void, ParticipantError>> persist_participant_table(
    std::vector<ops_store::ParticipantRowWrite> rows, const api::AppState& state,
    std::string_view context);

// What a change of participant state decides with the participant lock held: the rows to write
// (each checked against the revision its writer expects stored) and the change of the live state
// that follows their write.
struct ParticipantChange {
  std::vector<ops_store::ParticipantRowWrite> rows;
  std::move_only_function<void(RuntimeState&)> commit;
};
using ParticipantDecision =
    std::move_only_function<std::expected<ParticipantChange, ParticipantError>(
        const RuntimeState&)>;

// Takes the participant lock, in arrival order with its other users, and then, all on the blocking
// pool: `decide` on the live state (under the state's read lock, released before the write); when
// it refuses, that refusal is the answer and nothing is written. Otherwise the rows are written on
// a store connection taken there, `commit` runs under the state's write lock only when the write
// succeeded, and the lock is released; a WAL checkpoint that came due in the write runs after
// that on another pool thread (one queued per store file at a time). Every change of participant
// state queues on this lock: when the next waiter is such a change too, the releasing pool thread
// runs it straight away, so between two changes no thread is woken, neither the request's task nor
// another pool thread, and none waits for a checkpoint's disk syncs.
boost::asio::awaitable<std::expected<void, ParticipantError>> change_participants(
    const api::AppState& state, std::string_view context, ParticipantDecision decide);

// previous + 1 (saturating; 1 without a previous revision), at least `floor`.
std::int64_t next_revision(std::optional<std::int64_t> previous, std::int64_t floor) noexcept;
std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept;

// A roster store refusal as the refusal of `action` ("assign", "upsert", ...).
ParticipantError roster_error(std::string_view action, const ops_store::ParticipantRecordError& e);

// The next revision of a participant state: the change time, or one past the old revision when
// the clock has gone back; it never wraps.
inline std::int64_t next_updated_ms(std::int64_t now_ms, std::int64_t old_ms) {
  std::int64_t bumped = old_ms == std::numeric_limits<std::int64_t>::max() ? old_ms : old_ms + 1;
  return now_ms > bumped ? now_ms : bumped;
}

// The stored row of one device's participant state; the wearer columns only when asked for and
// a wearer is assigned (absent columns keep their stored values).
ops_store::ParticipantRowPatch participant_row_from_control_state(
    const IngressParticipantState& state, bool include_wearer);

// What a plain delete answers: the id, nothing else known, done.
Participant default_participant_for_id(std::string_view participant_id);

// Opens the store and runs `work` on its connection, both on the blocking pool. A store that
// cannot be opened and a job that throws answer as open_ops_store does.
template <class T, class F>
boost::asio::awaitable<std::expected<T, ParticipantError>> run_store_job(const api::AppState& state,
                                                                         F work) {
  std::string path = state.store_path.string();
  auto job = [path, work = std::move(work)]() mutable -> std::expected<T, ParticipantError> {
    auto conn = ops_store::reuse_store(path);
    if (!conn)
      return std::unexpected(
          ParticipantError{ParticipantErrc::failed, "db open failed: " + conn.error().message});
    return work(*conn);
  };
  auto done = co_await base::default_blocking_pool().run(std::move(job));
  if (!done)
    co_return std::unexpected(
        ParticipantError{ParticipantErrc::failed, "db task failed: " + done.error().message});
  co_return std::move(*done);
}

}  // namespace tzor::ops_runtime::participants
