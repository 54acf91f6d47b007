#pragma once
// Markers sent into recordings, their ledger and their per-device deliveries.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tzor/json/value.hpp"
#include "tzor/ops_store/error.hpp"
#include "tzor/ops_store/sqlite.hpp"

namespace tzor::ops_store {

struct MarkerEvent {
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
  friend bool operator==(const MarkerEvent&, const MarkerEvent&) = default;
};

struct MarkerDelivery {
  std::int64_t marker_id = 0;
  std::int64_t device_id = 0;
  std::int64_t gw_id = 0;
  std::int64_t first_sent_ms = 0;
  std::int64_t last_sent_ms = 0;
  std::int64_t retry_count = 0;
  std::optional<std::int64_t> ack_ms;
  std::optional<std::int64_t> ack_status;
  friend bool operator==(const MarkerDelivery&, const MarkerDelivery&) = default;
};

// Markers older than this with an open delivery are timed out by a listing.
inline constexpr std::int64_t kMarkerTimeoutMs = 10000;
inline constexpr std::int64_t kMarkerListLimit = 500;

// Both tables are written in one transaction: a refused or failed write leaves neither row.
std::expected<void, StoreError> insert_marker_event(const Connection& conn, const MarkerEvent& m);
std::expected<void, StoreError> record_marker_delivery_sent(const Connection& conn,
                                                            std::int64_t marker_id,
                                                            std::int64_t device_id,
                                                            std::int64_t gw_id,
                                                            std::int64_t sent_ms);
std::expected<void, StoreError> note_marker_delivery_ack(const Connection& conn,
                                                         std::int64_t marker_id,
                                                         std::int64_t device_id, std::int64_t gw_id,
                                                         std::int64_t ack_ms,
                                                         std::int64_t ack_status);
// Runs the timeout sweep over every session (with the installed clock), then lists the newest
// 500 markers.
std::expected<std::vector<MarkerEvent>, StoreError> list_marker_events(
    const Connection& conn, std::optional<std::int64_t> session_id);
std::expected<std::vector<MarkerDelivery>, StoreError> list_marker_deliveries(
    const Connection& conn, std::int64_t marker_id);

// The deliveries of every marker of a session, each marker's rows in device order, read by one
// query where a listing per marker runs one each (an audit asks for up to 500): for each marker
// of the session the rows its own listing gives, or, when one of its rows does not read, the
// error its own listing stops at. A marker without deliveries has no entry.
using SessionMarkerDeliveries =
    std::unordered_map<std::int64_t, std::expected<std::vector<MarkerDelivery>, StoreError>>;
std::expected<SessionMarkerDeliveries, StoreError> list_session_marker_deliveries(
    const Connection& conn, std::int64_t session_id);

// The status the acknowledgement rule picks from the target count and the delivered, failed
// and open delivery counts.
std::string_view marker_status_for(std::int64_t target, std::int64_t delivered, std::int64_t failed,
                                   std::int64_t open);

// A JSON tree of the record (keys sorted as every tree is).
json::Value to_json_value(const MarkerEvent& m);
json::Value to_json_value(const MarkerDelivery& d);
// The record written directly, keys in field order.
std::string to_json(const MarkerEvent& m);
std::string to_json(const MarkerDelivery& d);

}  // namespace tzor::ops_store
