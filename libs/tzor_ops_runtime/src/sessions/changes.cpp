// Start and stop: the session row before the live session.
#include "tzor/ops_runtime/sessions.hpp"

#include <mutex>
#include <optional>

#include "tzor/ops_store/live.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime {
namespace {

// Applies change to a copy of the session, stores the copy as a row, then publishes it as the live
// session.
template <class Change>
std::expected<SessionState, SessionStoreError> change_session(const SharedRuntimeState& runtime,
                                                              const std::string& store_path,
                                                              Change change) {
  // The temporary from read() ends with this statement, so the wait for the mutex and the store
  // write do not hold it.
  const auto serial = runtime->read()->session_changes;
  // Taken before the session is copied. Otherwise two changes could start from the same copy, and
  // the later one would overwrite the earlier.
  std::lock_guard one_at_a_time(*serial);
  SessionState next = runtime->read()->session;
  change(next);
  std::optional<SessionStoreError> refused;
  if (auto conn = ops_store::reuse_store(store_path); !conn) {
    refused = SessionStoreError{SessionStoreError::Step::open, conn.error().message};
  } else {
    const ops_store::SessionRow row{next.id,          next.name,   next.started_at_ms,
                                    next.ended_at_ms, next.status, next.notes};
    if (auto w = ops_store::upsert_session(*conn, row); !w)
      refused = SessionStoreError{SessionStoreError::Step::write, w.error().message};
  }
  // The live session follows the operator even when the row could not be written; the caller
  // answers the store's refusal.
  runtime->write()->session = next;
  // An error here does not mean that the session is unchanged.
  if (refused) return std::unexpected(std::move(*refused));
  return next;
}

}  // namespace

std::expected<SessionState, SessionStoreError> start_session(const SharedRuntimeState& runtime,
                                                             const std::string& store_path,
                                                             std::string name) {
  // Moving name out is fine because change runs once. The id and notes stay as they were, so a
  // restart updates the same session.
  return change_session(runtime, store_path, [&name](SessionState& s) {
    s.name = std::move(name);
    s.status = "running";
    s.started_at_ms = now_ms();
    // Clears the end time left by an earlier stop.
    s.ended_at_ms.reset();
  });
}

std::expected<SessionState, SessionStoreError> stop_session(const SharedRuntimeState& runtime,
                                                            const std::string& store_path) {
  return change_session(runtime, store_path, [](SessionState& s) {
    s.status = "stopped";
    // Stopping a session that is already stopped moves its end time to now.
    s.ended_at_ms = now_ms();
  });
}

}  // namespace tzor::ops_runtime
