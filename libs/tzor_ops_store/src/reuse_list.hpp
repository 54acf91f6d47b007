#pragma once
// The idle connections reuse_store hands out again (src/reuse.cpp).

#include <optional>
#include <string>

#include "tzor/ops_store/sqlite.hpp"

struct sqlite3;

namespace tzor::ops_store::detail {

// The SQLite side of the list, in sqlite.cpp with the rest of the library's SQLite calls.
// No transaction open and no statement unfinalized: the handle is as a fresh open leaves it.
bool handle_is_idle(sqlite3* db) noexcept;
// The handle's database file has been deleted or replaced since it was opened: a fresh open
// would find another file (or none) under the name.
bool handle_file_moved(sqlite3* db) noexcept;
void close_handle(sqlite3* db) noexcept;

class ConnectionReuse {
 public:
  // Takes a dropped handle back when it can serve the next use as a fresh open would: no
  // transaction left open and no statement left unfinalized. False: the caller closes it.
  static bool keep(sqlite3* db, std::string path) noexcept;
  // The most recently kept handle of `path` whose database file is still the one at that name,
  // as a connection that goes back when dropped; none when there is no such handle.
  static std::optional<Connection> take(const std::string& path);
  // A connection that goes back under `path` when dropped.
  static void mark(Connection& conn, std::string path) { conn.reuse_path_ = std::move(path); }
  // Closes every kept handle (tests, and a process that wants its files released).
  static void close_all() noexcept;
};

}  // namespace tzor::ops_store::detail
