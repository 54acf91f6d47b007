#pragma once
// Session events and the answers of recording requests kept by idempotency key.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tzor/json/value.hpp"
#include "tzor/ops_store/error.hpp"
#include "tzor/ops_store/sqlite.hpp"

namespace tzor::ops_store {

struct SessionEvent {
  std::int64_t event_id = 0;
  std::int64_t session_id = 0;
  std::int64_t created_ms = 0;
  std::string kind;
  std::string source;
  std::optional<std::int64_t> device_id;
  std::string label;
  json::Value value;
  friend bool operator==(const SessionEvent&, const SessionEvent&) = default;
};

inline constexpr std::int64_t kSessionEventListLimit = 1000;
inline constexpr std::int64_t kRecordingIdempotencyTtlMs = 60000;
inline constexpr std::int64_t kRecordingIdempotencyRetentionMs = 86400000;

// A second write of the same event id replaces everything but the session it was first
// written for.
std::expected<void, StoreError> upsert_session_event(
    const Connection& conn, std::int64_t event_id, std::int64_t session_id, std::int64_t created_ms,
    std::string_view kind, std::string_view source, std::optional<std::int64_t> device_id,
    std::string_view label, const json::Value& value,
    const std::optional<std::string>& participant_uid);
// Writes the event under its derived id, or, when that id already holds an event that differs in
// kind, label, source, device id or value, under the next free id of the same millisecond block
// (...000 to ...999): two different events of one millisecond never replace each other, while an
// identical repeat keeps one row. The check and the write run in one immediate transaction.
// Returns the id written.
std::expected<std::int64_t, StoreError> insert_session_event_in_free_slot(
    const Connection& conn, const SessionEvent& event,
    const std::optional<std::string>& participant_uid);

// Newest 1000 first; a stored value that does not parse lists as null.
std::expected<std::vector<SessionEvent>, StoreError> list_session_events(
    const Connection& conn, std::optional<std::int64_t> session_id);

// Times come from the installed clock.
std::expected<std::optional<std::string>, StoreError> get_recording_idempotency(
    const Connection& conn, std::string_view key, std::int64_t ttl_ms);
std::expected<void, StoreError> put_recording_idempotency(const Connection& conn,
                                                          std::string_view key,
                                                          std::string_view response);
// Deletes entries stored strictly before the cut-off; returns how many.
std::expected<std::int64_t, StoreError> expire_recording_idempotency(const Connection& conn,
                                                                     std::int64_t cutoff_ms);

json::Value to_json_value(const SessionEvent& e);
std::string to_json(const SessionEvent& e);

}  // namespace tzor::ops_store
