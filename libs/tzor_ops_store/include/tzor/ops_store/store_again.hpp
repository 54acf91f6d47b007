#pragma once
// open_store for the commands that open the same store on every call.

#include <expected>
#include <string>

#include "tzor/ops_store/error.hpp"
#include "tzor/ops_store/sqlite.hpp"

namespace tzor::ops_store {

// The connection open_store gives. The schema steps are skipped when they could change nothing:
// this process brought this very file (same device and inode) to the schema with no
// duplicate-wearer warning, and the schema has not changed since (same schema cookie). Any other
// case (a new or replaced file, a table dropped or renamed, an interrupted or warned migration)
// runs open_store whole, as before. Skipping saves the hundred-odd schema statements of every
// open, most of the time of a command that reads a few rows and writes one.
std::expected<Connection, StoreError> open_store_again(const std::string& path);

}  // namespace tzor::ops_store
