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

// As open_store, but hands out again a connection an earlier reuse_store of the same file name
// opened and migrated, once that use dropped it with no transaction or statement left open; the
// connection goes back when dropped. A file deleted or replaced since is never reached through
// an old connection: the name is opened afresh. For the request paths that open the store for
// every short use: the open and its schema step cost more than most of those uses.
std::expected<Connection, StoreError> reuse_store(const std::string& path);

// Closes the connections reuse_store keeps idle (their files are released).
void close_reused_stores() noexcept;

// The connection settings of open_store without any schema step.
std::expected<Connection, StoreError> open_store_without_schema(const std::string& path);

// The duplicate-wearer text of the latest open_store in this process that met duplicates, or
// none when the latest open passed the guard.
std::optional<std::string> last_open_warning();

}  // namespace tzor::ops_store
