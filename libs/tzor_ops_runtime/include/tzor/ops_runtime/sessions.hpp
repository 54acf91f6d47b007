#pragma once
// The live session's changes that also write the store: starting it, stopping it, and recording
// one of its events. Each decides on what the state holds (read lock), writes the store with no
// lock of the state held, then applies under the write lock, as the processor does: ingest and
// every reader carry on while the row is written. The desktop's commands and the API's routes
// both change the session through these.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "tzor/json/value.hpp"
#include "tzor/ops_runtime/state.hpp"

namespace tzor::ops_runtime {

// A change the store refused. The text is the store's own.
struct SessionStoreError {
  enum class Step {
    open,   // the store could not be opened
    write,  // the row could not be written
  } step;
  std::string message;
};

// "running" under `name`, started now, not ended; then "stopped", ended now. The session row is
// written first, then the live session takes the change, even when the store refused the row
// (the operator's session goes on; the refusal is answered). Starts and stops run one at a
// time, so a stored row and the live session end up the same.
std::expected<SessionState, SessionStoreError> start_session(const SharedRuntimeState& runtime,
                                                             const std::string& store_path,
                                                             std::string name);
std::expected<SessionState, SessionStoreError> stop_session(const SharedRuntimeState& runtime,
                                                            const std::string& store_path);

struct SessionEventInput {
  std::string kind;
  std::string label;
  std::string source;
  std::optional<std::int64_t> device_id;
  json::Value value;
  // Store the uid of the participant the device carries (the API's events do; the desktop's
  // operator events are stored without one).
  bool with_participant = false;
  // The timeline entry ("info") added once the event is stored.
  std::string timeline_kind;
  std::string timeline_message;
};

struct RecordedSessionEvent {
  // The id written: derived from the time and the texts, or the next free one of its
  // millisecond block when that holds another event.
  std::int64_t event_id = 0;
  std::int64_t session_id = 0;
  std::int64_t created_ms = 0;
};

// Stores the event in the current session, then adds its timeline entry. Blocking: for a caller
// on a thread of its own.
std::expected<RecordedSessionEvent, SessionStoreError> record_session_event(
    const SharedRuntimeState& runtime, const std::string& store_path, SessionEventInput input);
// The same from a coroutine: the locks are awaited and the write runs on the blocking pool (a
// pool that cannot take it fails the write with the pool's text).
boost::asio::awaitable<std::expected<RecordedSessionEvent, SessionStoreError>>
record_session_event_async(SharedRuntimeState runtime, std::string store_path,
                           SessionEventInput input);

}  // namespace tzor::ops_runtime
