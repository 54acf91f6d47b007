#pragma once
// The store work of the API routes, each use on a connection of its own (taken with
// ops_store::reuse_store and dropped here, so it serves a later use). Errors carry the step that
// failed and the store's own text.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api_server/http.hpp"
#include "tzor/base/blocking_pool.hpp"
#include "tzor/json/value.hpp"

namespace tzor::ops_runtime::api {

enum class StoreStep {
  open,         // the store could not be opened
  write,        // a row could not be written
  read,         // rows could not be read
  delete_rows,  // the clean-up delete failed
  export_data,  // an export query failed
};

struct StoreFailure {
  StoreStep code;
  std::string message;
};

// A store failure always answers 500; each route keeps its own words and one of these forms.
inline constexpr std::uint16_t kStoreFailureStatus = 500;
inline constexpr std::string_view kDbOpenFailed = "db open failed";

struct StoreFailureAnswer {
  enum class Form {
    words_then_store_text,  // plain text "{words}: {store text}"
    words_only,             // plain text "{words}"
    api_error,              // {"error": words, "message": store text, "ok": false}
  };
  Form form;
  std::string_view words;
};
constexpr StoreFailureAnswer words_then_store_text(std::string_view words) {
  return {StoreFailureAnswer::Form::words_then_store_text, words};
}
constexpr StoreFailureAnswer words_only(std::string_view words) {
  return {StoreFailureAnswer::Form::words_only, words};
}
constexpr StoreFailureAnswer api_error_with_store_text(std::string_view code) {
  return {StoreFailureAnswer::Form::api_error, code};
}

// "{words}: {store text}"
std::string store_failure_text(std::string_view words, std::string_view store_text);

Response store_failure_response(const StoreFailure& failure, StoreFailureAnswer answer);
// For routes that word a store that cannot be opened apart from the other steps.
Response store_failure_response(const StoreFailure& failure, StoreFailureAnswer on_open,
                                StoreFailureAnswer otherwise);

// Runs one of the store calls below on the blocking pool and resumes the caller on its own
// executor, so a slow disk or a held write lock never stalls the API's I/O threads (the wait
// loops of other requests run there). The caller's order is kept: it resumes only once the work
// is done. A job the pool could not run fails at `step` with the pool's text.
template <class T, class F>
boost::asio::awaitable<std::expected<T, StoreFailure>> on_store_pool(StoreStep step, F work) {
  auto done = co_await base::default_blocking_pool().run(std::move(work));
  if (!done) co_return std::unexpected(StoreFailure{step, done.error().message});
  co_return std::move(*done);
}

std::expected<std::uint64_t, StoreFailure> expire_recording_idempotency_at(
    const std::filesystem::path& store, std::int64_t cutoff_ms);

// The session's events, newest first, at most 1000, as a JSON list of declared-order records.
std::expected<std::string, StoreFailure> list_session_events_at(const std::filesystem::path& store,
                                                                std::int64_t session_id);

struct MarkerRow {
  std::int64_t marker_id = 0;
  std::int64_t session_id = 0;
  std::int64_t created_ms = 0;
  std::int64_t issued_ms = 0;
  std::string target_mode;
  std::int64_t target_count = 0;
  std::int64_t marker_code = 0;
  std::string label;
  std::string sent_by;
  std::string status;
};

std::expected<void, StoreFailure> insert_marker_at(const std::filesystem::path& store,
                                                   const MarkerRow& row);

struct SessionExport {
  std::string json;
  std::string csv;
};
std::expected<SessionExport, StoreFailure> export_session_at(const std::filesystem::path& store,
                                                             std::int64_t session_id);

}  // namespace tzor::ops_runtime::api
