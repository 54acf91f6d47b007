#pragma once
// Writing the rows of applied messages on the processor's own connection, outside the state lock.

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "processor/apply.hpp"
#include "tzor/ops_runtime/processor.hpp"
#include "tzor/ops_store/error.hpp"
#include "tzor/ops_store/live.hpp"
#include "tzor/ops_store/sqlite.hpp"

namespace tzor::ops_runtime::detail {

// At most this many messages share one transaction, or as many as arrive within the time:
// a batch stays a few hundred rows, so the WAL file stays small and notices stay prompt.
inline constexpr std::size_t kBatchCap = kProcessorBatchCap;
inline constexpr auto kBatchTimeCap = std::chrono::milliseconds(20);
// Messages taken from the channel at once while a batch fills.
inline constexpr std::size_t kTakeRun = 64;

struct WriteFailure {
  std::string_view name;
  ops_store::StoreError error;
};

// What became of one message's rows.
struct WriteReport {
  std::vector<WriteFailure> failures;  // each a row that is not stored
  bool marker_ack_stored = false;
};

// Writes the outcome's rows in order; a failed write is noted and the next one still runs,
// since SQLite undoes only the failed statement. With in_transaction, a failure after which the
// connection has left its transaction (SQLite rolled the whole of it back: full disk, I/O error)
// stops the writes and is returned.
std::optional<ops_store::StoreError> persist(const ops_store::Connection& conn,
                                             ops_store::LiveWriter& writer, const Outcome& outcome,
                                             WriteReport& report, bool in_transaction);

// The rows of every outcome in message order: one outcome in autocommit, several in one
// transaction. When the transaction cannot be begun, is rolled back by SQLite or fails to
// commit, logs that once and writes the outcomes again one message at a time. Every write that
// finally failed is logged as "{name} failed: {error}", in order.
std::vector<WriteReport> write_batch(const ops_store::Connection& conn,
                                     ops_store::LiveWriter& writer,
                                     const std::vector<Outcome>& outcomes);

}  // namespace tzor::ops_runtime::detail
