#include "api_server/store_access.hpp"

#include "tzor/json/write.hpp"
#include "tzor/ops_store/events.hpp"
#include "tzor/ops_store/exports.hpp"
#include "tzor/ops_store/markers.hpp"
#include "tzor/ops_store/sqlite.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime::api {
namespace {

std::expected<ops_store::Connection, StoreFailure> open_at(const std::filesystem::path& store) {
  auto conn = ops_store::open_store(store.string());
  if (!conn) return std::unexpected(StoreFailure{StoreStep::open, conn.error().message});
  return std::move(*conn);
}

StoreFailure failure(StoreStep step, const ops_store::StoreError& e) {
  return StoreFailure{step, e.message};
}

enum class Slot { free, same, other };

std::expected<Slot, ops_store::StoreError> slot_at(const ops_store::Connection& conn,
                                                   std::int64_t id, const SessionEventRow& row,
                                                   const std::string& value_json) {
  auto st =
      conn.prepare("SELECT kind, label, source, value_json FROM session_event WHERE event_id = ?1");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, id); !b) return std::unexpected(b.error());
  auto has = st->step();
  if (!has) return std::unexpected(has.error());
  if (!*has) return Slot::free;
  auto kind = st->column_opt_text(0);
  auto label = st->column_opt_text(1);
  auto source = st->column_opt_text(2);
  auto value = st->column_opt_text(3);
  if (!kind || !label || !source || !value) return Slot::other;
  bool same = kind->value_or("") == row.kind && label->value_or("") == row.label &&
              source->value_or("") == row.source && value->value_or("") == value_json;
  return same ? Slot::same : Slot::other;
}

}  // namespace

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
      return text_response(kStoreFailureStatus, std::string(answer.words));
    case StoreFailureAnswer::Form::api_error:
      return api_error_body(kStoreFailureStatus, answer.words, failure.message);
  }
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

std::expected<std::int64_t, StoreFailure> store_session_event_at(const std::filesystem::path& store,
                                                                 SessionEventRow row) {
  auto conn = open_at(store);
  if (!conn) return std::unexpected(conn.error());
  // The check and the write happen in one write transaction, so two posts of the same
  // millisecond cannot both take the same free id.
  auto tx = ops_store::Transaction::begin(*conn);
  if (!tx) return std::unexpected(failure(StoreStep::write, tx.error()));
  const std::string value_json = json::to_string(row.value);
  const std::int64_t first = row.event_id;
  const std::int64_t block = first - ((first % 1000) + 1000) % 1000;
  std::int64_t chosen = first;
  for (std::int64_t k = 0; k < 1000; ++k) {
    std::int64_t off = ((first - block) + k) % 1000;
    if (block > INT64_MAX - off) continue;
    std::int64_t id = block + off;
    auto slot = slot_at(*conn, id, row, value_json);
    if (!slot) return std::unexpected(failure(StoreStep::write, slot.error()));
    if (*slot != Slot::other) {
      chosen = id;
      break;
    }
  }
  auto up = ops_store::upsert_session_event(*conn, chosen, row.session_id, row.created_ms, row.kind,
                                            row.source, row.device_id, row.label, row.value,
                                            row.participant_uid);
  if (!up) return std::unexpected(failure(StoreStep::write, up.error()));
  if (auto c = tx->commit(); !c) return std::unexpected(failure(StoreStep::write, c.error()));
  return chosen;
}

std::expected<std::string, StoreFailure> list_session_events_at(const std::filesystem::path& store,
                                                                std::int64_t session_id) {
  auto conn = open_at(store);
  if (!conn) return std::unexpected(conn.error());
  auto list = ops_store::list_session_events(*conn, session_id);
  if (!list) return std::unexpected(failure(StoreStep::read, list.error()));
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
  ops_store::MarkerEvent m{row.marker_id,   row.session_id,   row.created_ms,  row.issued_ms,
                           row.target_mode, row.target_count, row.marker_code, row.label,
                           row.sent_by,     row.status};
  auto r = ops_store::insert_marker_event(*conn, m);
  if (!r) return std::unexpected(failure(StoreStep::write, r.error()));
  return {};
}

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
  std::string path = state.store_path.string();
  // A named job, not a temporary in the co_await operand: g++ 12 destroys such temporaries twice.
  auto open = [path] { return ops_store::open_store(path); };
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
