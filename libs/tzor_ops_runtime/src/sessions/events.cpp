// Session events: decided on the state, stored off its lock, then entered in the timeline.
#include "tzor/ops_runtime/sessions.hpp"

#include "sessions/api_event.hpp"

#include "tzor/base/blocking_pool.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/json/write.hpp"
#include "tzor/ops_runtime/api_server.hpp"
#include "tzor/ops_store/events.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime {
namespace {

// Carries the outcome of decide past the release of the read lock, so that store works without
// touching the state again.
struct Decided {
  ops_store::SessionEvent event;
  std::optional<std::string> participant_uid;
};

// Under the read lock.
Decided decide(const RuntimeState& s, const SessionEventInput& in, std::int64_t created_ms) {
  Decided d;
  // The id comes from the time, kind, label and source alone; two events in the same millisecond
  // that differ only in device_id or value start from the same id. The id that counts is the one
  // the insert returns.
  d.event.event_id = api::derive_event_id(created_ms, {in.kind, in.label, in.source});
  d.event.session_id = s.session.id;
  d.event.created_ms = created_ms;
  d.event.kind = in.kind;
  d.event.source = in.source;
  d.event.device_id = in.device_id;
  d.event.label = in.label;
  d.event.value = in.value;
  // The range is tested before the cast to 16 bits: 65536 would otherwise wrap to 0 and pick the
  // participant of device 0. An id outside the range, or one with no participant, still goes into
  // the event; only participant_uid stays empty.
  if (in.with_participant && in.device_id && *in.device_id >= 0 && *in.device_id <= 65535) {
    auto it = s.ingress_control.participants.find(static_cast<std::uint16_t>(*in.device_id));
    if (it != s.ingress_control.participants.end()) d.participant_uid = it->second.participant_uid;
  }
  return d;
}

// With no lock of the state held.
std::expected<std::int64_t, SessionStoreError> store(const std::string& store_path,
                                                     const Decided& d) {
  auto conn = ops_store::reuse_store(store_path);
  if (!conn)
    return std::unexpected(SessionStoreError{SessionStoreError::Step::open, conn.error().message});
  // The returned id can differ from d.event.event_id, so callers must pass on this one.
  auto id = ops_store::insert_session_event_in_free_slot(*conn, d.event, d.participant_uid);
  if (!id)
    return std::unexpected(SessionStoreError{SessionStoreError::Step::write, id.error().message});
  return *id;
}

RecordedSessionEvent recorded(const Decided& d, std::int64_t id) {
  return RecordedSessionEvent{id, d.event.session_id, d.event.created_ms};
}

}  // namespace

// Blocking form. The guards are temporaries of their own statements: the read lock ends with the
// call to decide, the store runs unlocked, and the write lock is taken only for the timeline
// entry.
std::expected<RecordedSessionEvent, SessionStoreError> record_session_event(
    const SharedRuntimeState& runtime, const std::string& store_path, SessionEventInput input) {
  // Read once, so the derived id, the stored row and the returned record agree on the time.
  const std::int64_t created_ms = base::now_ms();
  const Decided d = decide(*runtime->read(), input, created_ms);
  auto id = store(store_path, d);
  // A failed store leaves before the timeline is touched, so the timeline shows no event that was
  // not stored.
  if (!id) return std::unexpected(std::move(id.error()));
  push_timeline_entry(*runtime->write(), "info", input.timeline_kind, input.timeline_message);
  return recorded(d, *id);
}

// The parameters are taken by value because the coroutine still uses them after it has suspended.
boost::asio::awaitable<std::expected<RecordedSessionEvent, SessionStoreError>>
record_session_event_async(SharedRuntimeState runtime, std::string store_path,
                           SessionEventInput input) {
  const std::int64_t created_ms = base::now_ms();
  Decided d;
  {
    auto g = co_await runtime->async_read();
    d = decide(*g, input, created_ms);
  }
  // A named job, not a temporary in the co_await operand: g++ 12 destroys such temporaries twice.
  auto write = [&store_path, &d] { return store(store_path, d); };
  // The job holds references to store_path and d in this coroutine's frame, so both must stay
  // alive until the job has ended.
  auto done = co_await base::default_blocking_pool().run(std::move(write));
  // Two layers of failure: the outer one is the pool's, reported as a write error, and the inner
  // one is what store returned.
  if (!done)
    co_return std::unexpected(
        SessionStoreError{SessionStoreError::Step::write, done.error().message});
  if (!*done) co_return std::unexpected(std::move(done->error()));
  {
    auto g = co_await runtime->async_write();
    push_timeline_entry(*g, "info", input.timeline_kind, input.timeline_message);
  }
  co_return recorded(d, **done);
}

}  // namespace tzor::ops_runtime

namespace tzor::ops_runtime::sessions {

// The views and st are used again after the co_await, so the caller must keep them valid until
// this coroutine completes.
boost::asio::awaitable<std::expected<std::int64_t, SessionStoreError>> record_api_session_event(
    const api::AppState& st, std::string_view kind, std::string_view label, std::string_view source,
    std::optional<std::int64_t> device_id, json::Value value) {
  SessionEventInput in;
  in.kind = std::string(kind);
  in.label = std::string(label);
  in.source = std::string(source);
  in.device_id = device_id;
  // Copied, not moved, because value is needed again for the broadcast message.
  in.value = value;
  in.with_participant = true;
  in.timeline_kind = "external_event";
  in.timeline_message = in.kind + " '" + in.label + "' from " + in.source;
  auto recorded =
      co_await record_session_event_async(st.runtime, st.store_path.string(), std::move(in));
  if (!recorded) co_return std::unexpected(std::move(recorded.error()));
  auto opt = [](const std::optional<std::int64_t>& v) {
    return v ? json::Value(static_cast<long long>(*v)) : json::Value();
  };
  // Sent only after a successful store. Here "kind" names the message type, so the event's own
  // kind goes under "event_kind".
  json::Value msg = json::Value::object(
      {{"created_ms", json::Value(static_cast<long long>(recorded->created_ms))},
       {"device_id", opt(device_id)},
       {"event_id", json::Value(static_cast<long long>(recorded->event_id))},
       {"event_kind", json::Value(kind)},
       {"kind", json::Value("session.event")},
       {"label", json::Value(label)},
       {"session_id", json::Value(static_cast<long long>(recorded->session_id))},
       {"source", json::Value(source)},
       {"value", std::move(value)}});
  st.event_tx->send(json::to_string(msg));
  co_return recorded->event_id;
}

}  // namespace tzor::ops_runtime::sessions
