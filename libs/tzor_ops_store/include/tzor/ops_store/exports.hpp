#pragma once
// A session's packets as CSV, and its packets, markers and events as one pretty JSON text.

#include <cstdint>
#include <expected>
#include <string>

#include "tzor/ops_store/error.hpp"
#include "tzor/ops_store/sqlite.hpp"

namespace tzor::ops_store {

// Header line first, one LF-terminated record per packet ordered by ts_ms.
std::expected<std::string, StoreError> export_session_packets_csv(const Connection& conn,
                                                                  std::int64_t session_id);
// Runs the marker timeout sweep as a listing does. No line feed after the closing brace.
std::expected<std::string, StoreError> export_session_json(const Connection& conn,
                                                           std::int64_t session_id);

// Both texts above from one pass over the packets (the one snapshot of a read): the same bytes
// as export_session_json followed by export_session_packets_csv, and their first failure.
struct SessionExportTexts {
  std::string json;
  std::string csv;
};
std::expected<SessionExportTexts, StoreError> export_session_texts(const Connection& conn,
                                                                   std::int64_t session_id);

}  // namespace tzor::ops_store
