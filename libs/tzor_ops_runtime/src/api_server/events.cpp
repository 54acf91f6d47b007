/*
 * Serves the POST routes for session events, speech activity, audience counts and markers, and the
 * route that lists the current session's events. Each POST handler decodes its document, resolves
 * the sender's identity, builds a JSON value, attaches the client to it and records it through
 * sessions::record_api_session_event, then echoes the result with the new event id. The marker
 * handler also writes a marker row before its event and may add an activity record after it. A
 * refusal or store failure ends the handler at once, so a later step runs only when the earlier
 * ones succeeded.
 */
#include "sessions/api_event.hpp"

#include "sessions/api_event.hpp"

#include <algorithm>

#include "api_server/documents.hpp"
#include "api_server/router.hpp"
#include "api_server/store_access.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/base/unicode.hpp"
#include "tzor/json/write.hpp"
#include "tzor/ops_runtime/api_server_ack.hpp"

namespace tzor::ops_runtime::api {
namespace asio = boost::asio;

namespace {

// An absent number becomes a default json::Value, so the key stays in the stored object whether or
// not the client sent it.
json::Value opt_i64(const std::optional<std::int64_t>& v) {
  return v ? json::Value(static_cast<long long>(*v)) : json::Value();
}
json::Value opt_f64(const std::optional<double>& v) {
  return v ? json::Value(*v) : json::Value();
}

constexpr StoreFailureAnswer kEventInsertFailed = words_then_store_text("event insert failed");

// An event the store refused, answered as the routes' other store failures are.
Response event_failure_response(const SessionStoreError& e) {
  // Only a failure to open the store keeps its own step; any other step of the session store is
  // answered as a write failure.
  const StoreStep step =
      e.step == SessionStoreError::Step::open ? StoreStep::open : StoreStep::write;
  return store_failure_response(StoreFailure{step, e.message}, kEventInsertFailed);
}

// Absent text and text that is empty after trimming both give the fallback, so callers get an
// empty string only if the fallback is empty. With fallback "external", "  " gives "external" and
// " r1 " gives "r1".
std::string base_trim_or(const std::optional<std::string>& v, std::string_view fallback) {
  if (!v) return std::string(fallback);
  auto t = base::trim(*v);
  return t.empty() ? std::string(fallback) : std::string(t);
}

}  // namespace

asio::awaitable<Response> handle_post_events(const AppState& st, Request& req, const PathParams&) {
  auto doc = documents::decode_request<documents::ExternalSessionEventInput>(req);
  if (!doc) co_return std::move(doc.error());
  auto& d = *doc;
  std::string kind = truncate_chars(d.kind, "external_event", 48);
  // The label falls back to the kind as already processed above, not to the raw d.kind, so kind
  // must be computed first.
  std::string label = truncate_chars(d.label.value_or(kind), kind, 64);
  auto identity =
      resolve_client_identity(documents::identity_fields(d.client), d.source, "external");
  auto device_id = d.device_id;
  // A missing value starts as an empty object here, not as the default json::Value the marker
  // route uses for its source_value, so an event without a value still has an object to carry the
  // client.
  json::Value value =
      attach_client_identity(std::move(d.value).value_or(json::Value::object()), identity.client);
  // kind, label and identity are locals of this coroutine, so they stay alive in its frame until
  // the awaited call has finished. value is moved away and must not be read afterwards.
  auto id = co_await sessions::record_api_session_event(st, kind, label, identity.source, device_id,
                                                        std::move(value));
  if (!id) co_return event_failure_response(id.error());
  co_return json_response(
      200, json::Value::object({{"client", identity.client.value_or(json::Value())},
                                {"event_id", json::Value(static_cast<long long>(*id))},
                                {"ok", json::Value(true)},
                                {"source", json::Value(identity.source)}}));
}

asio::awaitable<Response> handle_post_speech(const AppState& st, Request& req, const PathParams&) {
  auto doc = documents::decode_request<documents::SpeechActivityInput>(req);
  if (!doc) co_return std::move(doc.error());
  auto& d = *doc;
  bool speaking = d.speaking;
  auto identity =
      resolve_client_identity(documents::identity_fields(d.client), d.source, "speech_detector");
  // Confidence and the two times are optional and keep their keys when absent; speaking is the one
  // entry that always comes from the document itself.
  json::Value value = json::Value::object({{"confidence", opt_f64(d.confidence)},
                                           {"end_ms", opt_i64(d.end_ms)},
                                           {"speaking", json::Value(speaking)},
                                           {"start_ms", opt_i64(d.start_ms)}});
  value = attach_client_identity(std::move(value), identity.client);
  // The label is derived from the flag, so a client cannot supply its own text for this kind of
  // event.
  auto id = co_await sessions::record_api_session_event(
      st, "speech_activity", speaking ? "Speaking" : "Not speaking", identity.source, d.device_id,
      std::move(value));
  if (!id) co_return event_failure_response(id.error());
  co_return json_response(
      200, json::Value::object({{"client", identity.client.value_or(json::Value())},
                                {"event_id", json::Value(static_cast<long long>(*id))},
                                {"ok", json::Value(true)},
                                {"source", json::Value(identity.source)},
                                {"speaking", json::Value(speaking)}}));
}

asio::awaitable<Response> handle_post_audience(const AppState& st, Request& req,
                                               const PathParams&) {
  auto doc = documents::decode_request<documents::AudienceCountInput>(req);
  if (!doc) co_return std::move(doc.error());
  auto& d = *doc;
  // A negative count is raised to zero, so -3 is stored and echoed as 0. Both the stored value and
  // the response use this local, not d.count, which keeps them in agreement.
  std::int64_t count = std::max<std::int64_t>(0, d.count);
  auto identity =
      resolve_client_identity(documents::identity_fields(d.client), d.source, "audience_counter");
  json::Value value = json::Value::object({{"confidence", opt_f64(d.confidence)},
                                           {"count", json::Value(static_cast<long long>(count))}});
  value = attach_client_identity(std::move(value), identity.client);
  // The audience document has no device_id field, hence the nullopt.
  auto id = co_await sessions::record_api_session_event(
      st, "audience_count", "Audience count", identity.source, std::nullopt, std::move(value));
  if (!id) co_return event_failure_response(id.error());
  co_return json_response(
      200, json::Value::object({{"client", identity.client.value_or(json::Value())},
                                {"count", json::Value(static_cast<long long>(count))},
                                {"event_id", json::Value(static_cast<long long>(*id))},
                                {"ok", json::Value(true)},
                                {"source", json::Value(identity.source)}}));
}

asio::awaitable<Response> handle_session_events_list(const AppState& st, Request&,
                                                     const PathParams&) {
  std::int64_t session_id = 0;
  {
    // The guard lives only in this block. The id is copied out so that the runtime state is no
    // longer held while the store read below is awaited.
    auto g = co_await st.runtime->async_read();
    session_id = g->session.id;
  }
  // The path and session id are captured by value, so the work handed to the store pool does not
  // refer back to st or to the runtime state.
  auto read = [path = st.store_path, session_id] {
    return list_session_events_at(path, session_id);
  };
  auto list = co_await on_store_pool<std::string>(StoreStep::read, std::move(read));
  if (!list)
    co_return store_failure_response(list.error(), words_then_store_text("failed reading events"));
  // The pool returns the list as finished JSON text, which goes out as it is, without being parsed
  // and written again.
  co_return raw_json_response(200, std::move(*list));
}

asio::awaitable<Response> handle_post_markers(const AppState& st, Request& req, const PathParams&) {
  auto doc = documents::decode_request<documents::ExternalMarkerInput>(req);
  if (!doc) co_return std::move(doc.error());
  auto& d = *doc;
  std::string label = truncate_chars(d.label, "external_marker", 64);
  auto identity =
      resolve_client_identity(documents::identity_fields(d.client), d.source, "external");
  // An absent code becomes 1, and a given one is forced into 0 to 65535: -5 becomes 0 and 70000
  // becomes 65535. The narrowing to 16 bits for the activity record further down relies on this
  // range.
  std::int64_t code = std::clamp<std::int64_t>(d.marker_code.value_or(1), 0, 65535);
  std::string rule_id(base_trim_or(d.rule_id, "external"));
  auto device_id = d.device_id;
  // device_id is stored here as the client gave it, even when it lies outside the 16-bit range
  // needed for the activity record. The client's own value is nested under source_value, so its
  // keys cannot collide with the ones set here.
  json::Value value =
      json::Value::object({{"device_id", opt_i64(device_id)},
                           {"marker_code", json::Value(static_cast<long long>(code))},
                           {"participant", text_or_null(d.participant)},
                           {"phase", text_or_null(d.phase)},
                           {"rule_id", json::Value(rule_id)},
                           {"source_value", std::move(d.value).value_or(json::Value())}});
  value = attach_client_identity(std::move(value), identity.client);
  // One clock reading serves both the marker row and the derived id, so the two agree on the time.
  std::int64_t ts = base::now_ms();
  std::int64_t session_id = 0;
  {
    auto g = co_await st.runtime->async_read();
    session_id = g->session.id;
  }
  auto given_id = d.marker_id;
  // A given id counts only when it is positive; 0 and negative ids are treated like an absent one.
  // The derived id depends on the timestamp, label and source.
  std::int64_t marker_id = (given_id && *given_id > 0)
                               ? *given_id
                               : derive_event_id(ts, {label, identity.source, "marker"});
  MarkerRow row{marker_id, session_id,      ts,        ts, "external", device_id ? 1 : 0, code,
                label,     identity.source, "recorded"};
  auto write = [path = st.store_path, row] { return insert_marker_at(path, row); };
  auto ins = co_await on_store_pool<void>(StoreStep::write, std::move(write));
  // Two texts are passed because opening the store and inserting the row can fail separately.
  if (!ins)
    co_return store_failure_response(ins.error(), words_then_store_text(kDbOpenFailed),
                                     words_then_store_text("marker insert failed"));
  // The event comes after the marker insert, so no event is recorded for a marker the store
  // refused.
  auto event_id = co_await sessions::record_api_session_event(st, "marker", label, identity.source,
                                                              device_id, std::move(value));
  if (!event_id) co_return event_failure_response(event_id.error());
  // The activity record holds a 16-bit device id. Without this range check 65536 would wrap to 0
  // and name another device; such a marker is still stored and answered, only not logged.
  if (device_id && *device_id >= 0 && *device_id <= 65535) {
    activity::MarkerSent sent{static_cast<std::uint16_t>(*device_id),
                              static_cast<std::uint16_t>(code), std::to_string(marker_id),
                              base::now_ms()};
    // The logger is optional; without one the marker is answered in the same way.
    if (st.activity_logger) st.activity_logger->record(ActivityEvent{std::move(sent)});
  }
  co_return json_response(
      200, json::Value::object({{"client", identity.client.value_or(json::Value())},
                                {"event_id", json::Value(static_cast<long long>(*event_id))},
                                {"label", json::Value(label)},
                                {"marker_id", json::Value(static_cast<long long>(marker_id))},
                                {"ok", json::Value(true)},
                                {"source", json::Value(identity.source)}}));
}

}  // namespace tzor::ops_runtime::api
