/*
 * Runs the API's store work and turns its errors into HTTP answers. Each of the *_at functions
 * takes a connection, makes its store calls and tags an error with the step that failed; the
 * response functions then word that failure for the client. These functions block, so a coroutine
 * should reach them through on_store_pool. open_ops_store makes the trip to the pool itself and
 * hands the connection to its caller.
 */
#include "api_server/store_access.hpp"

#include "tzor/json/write.hpp"
#include "tzor/ops_store/events.hpp"
#include "tzor/ops_store/exports.hpp"
#include "tzor/ops_store/markers.hpp"
#include "tzor/ops_store/sqlite.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime::api {
namespace {

// Failures here carry StoreStep::open, which is what the response overload with two answers tests
// to word them apart.
std::expected<ops_store::Connection, StoreFailure> open_at(const std::filesystem::path& store) {
  auto conn = ops_store::reuse_store(store.string());
  if (!conn) return std::unexpected(StoreFailure{StoreStep::open, conn.error().message});
  return std::move(*conn);
}

StoreFailure failure(StoreStep step, const ops_store::StoreError& e) {
  return StoreFailure{step, e.message};
}

}  // namespace

// "db open failed" with the store text "locked" gives "db open failed: locked".
std::string store_failure_text(std::string_view words, std::string_view store_text) {
  std::string out(words);
  out += ": ";
  out += store_text;
  return out;
}

Response store_failure_response(const StoreFailure& failure, StoreFailureAnswer answer) {
  switch (answer.form) {
    case StoreFailureAnswer::Form::words_then_store_text:
      return text_response(kStoreFailureStatus, store_failure_text(answer.words, failure.message));
    case StoreFailureAnswer::Form::words_only:
      // The store's own text is dropped in this form, so the client sees only the route's words.
      return text_response(kStoreFailureStatus, std::string(answer.words));
    case StoreFailureAnswer::Form::api_error:
      return api_error_body(kStoreFailureStatus, answer.words, failure.message);
  }
  // Reached only if form holds a value outside the enum; each named form returns above.
  return text_response(kStoreFailureStatus, failure.message);
}

Response store_failure_response(const StoreFailure& failure, StoreFailureAnswer on_open,
                                StoreFailureAnswer otherwise) {
  return store_failure_response(failure, failure.code == StoreStep::open ? on_open : otherwise);
}

std::expected<std::uint64_t, StoreFailure> expire_recording_idempotency_at(
    const std::filesystem::path& store, std::int64_t cutoff_ms) {
  auto conn = open_at(store);
  if (!conn) return std::unexpected(conn.error());
  auto n = ops_store::expire_recording_idempotency(*conn, cutoff_ms);
  if (!n) return std::unexpected(failure(StoreStep::delete_rows, n.error()));
  return static_cast<std::uint64_t>(*n);
}

std::expected<std::string, StoreFailure> list_session_events_at(const std::filesystem::path& store,
                                                                std::int64_t session_id) {
  auto conn = open_at(store);
  if (!conn) return std::unexpected(conn.error());
  auto list = ops_store::list_session_events(*conn, session_id);
  if (!list) return std::unexpected(failure(StoreStep::read, list.error()));
  // The list is joined by hand from records that are already JSON. No events give "[]", and two
  // give "[a,b]", as the comma goes before each record but the first.
  std::string out = "[";
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (i) out += ',';
    out += ops_store::to_json((*list)[i]);
  }
  out += ']';
  return out;
}

std::expected<void, StoreFailure> insert_marker_at(const std::filesystem::path& store,
                                                   const MarkerRow& row) {
  auto conn = open_at(store);
  if (!conn) return std::unexpected(conn.error());
  // Filled by position, so the order must follow MarkerEvent's fields. Swapping two values of the
  // same type, such as created_ms and issued_ms, could still compile and store them wrongly.
  ops_store::MarkerEvent m{row.marker_id,   row.session_id,   row.created_ms,  row.issued_ms,
                           row.target_mode, row.target_count, row.marker_code, row.label,
                           row.sent_by,     row.status};
  auto r = ops_store::insert_marker_event(*conn, m);
  if (!r) return std::unexpected(failure(StoreStep::write, r.error()));
  return {};
}

// Both exports use the same connection, one after the other. If the CSV fails, the finished JSON
// is discarded, so a caller gets both texts or an error.
std::expected<SessionExport, StoreFailure> export_session_at(const std::filesystem::path& store,
                                                             std::int64_t session_id) {
  auto conn = open_at(store);
  if (!conn) return std::unexpected(conn.error());
  auto j = ops_store::export_session_json(*conn, session_id);
  if (!j) return std::unexpected(failure(StoreStep::export_data, j.error()));
  auto c = ops_store::export_session_packets_csv(*conn, session_id);
  if (!c) return std::unexpected(failure(StoreStep::export_data, c.error()));
  return SessionExport{std::move(*j), std::move(*c)};
}

}  // namespace tzor::ops_runtime::api

#include "tzor/base/blocking_pool.hpp"
#include "tzor/ops_runtime/api_server_store.hpp"

namespace tzor::ops_runtime::api {

boost::asio::awaitable<std::expected<ops_store::Connection, ApiError>> open_ops_store(
    const AppState& state) {
  // Copied so that the job on the pool thread owns its path and does not refer to state.
  std::string path = state.store_path.string();
  // A named job, not a temporary in the co_await operand: g++ 12 destroys such temporaries twice.
  auto open = [path] { return ops_store::reuse_store(path); };
  // The result has two layers: the outer one fails when the pool could not run the job, the inner
  // one when the store could not be opened. Each gets its own words, and both must be tested
  // before the double dereference below.
  auto job = co_await base::default_blocking_pool().run(std::move(open));
  if (!job)
    co_return std::unexpected(
        ApiError{kStoreFailureStatus, store_failure_text("db task failed", job.error().message)});
  if (!*job)
    co_return std::unexpected(
        ApiError{kStoreFailureStatus, store_failure_text(kDbOpenFailed, job->error().message)});
  co_return std::move(**job);
}

}  // namespace tzor::ops_runtime::api
