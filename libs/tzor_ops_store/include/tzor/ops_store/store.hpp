#pragma once
// Opening the operations database and bringing it to the current schema.

#include <expected>
#include <optional>
#include <string>

#include "tzor/ops_store/error.hpp"
#include "tzor/ops_store/sqlite.hpp"

namespace tzor::ops_store {

inline constexpr const char* kStoreFileName = "tzor_studio_ops.sqlite";
inline constexpr std::int64_t kSchemaVersion = 6;

// Opens (creating the file, never its folder) and migrates. Every call runs the whole
// sequence, so an interrupted migration is completed by the next open.
//
// When participant rows hold the same active wearer on several devices, the open still
// succeeds but the unique index on active wearers is not created: the text is logged at ERROR,
// kept on the connection (open_warning()) and in last_open_warning() for the start-up to show.
std::expected<Connection, StoreError> open_store(const std::string& path);

// The connection settings of open_store without any schema step.
std::expected<Connection, StoreError> open_store_without_schema(const std::string& path);

// The duplicate-wearer text of the latest open_store in this process that met duplicates, or
// none when the latest open passed the guard.
std::optional<std::string> last_open_warning();

}  // namespace tzor::ops_store
