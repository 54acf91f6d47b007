#pragma once
// How a short-lived connection of a command leaves the store when it closes.

#include "tzor/ops_store/sqlite.hpp"

namespace tzor::ops_store {

// The connection's close leaves the write-ahead log to the next checkpoint instead of running
// one itself. In the running program the ingest processor keeps the store open, so a command's
// connection is never the last one and its close never checkpoints anyway. Alone (tests, tools,
// the benchmarks) the last close checkpointed, synced the log and the file, and deleted the log,
// and the next command's open created and synced a new one: four disk syncs and two file
// creations for a command that writes one row. Committed rows are in the log either way (WAL
// with NORMAL sync: a power loss may lose the last commits, nothing more); the next open reads
// the log back, and a later checkpoint moves it into the file.
void leave_checkpoint_to_others(const Connection& conn);

}  // namespace tzor::ops_store
