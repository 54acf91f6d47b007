/*
 * Opens a store by path, taking a shorter route when this process has already opened the same file
 * and its schema has not changed since. A process-wide map guarded by a mutex keeps the device,
 * inode and schema cookie per path. open_store_again compares that entry with the file as it
 * stands, falls back to open_store on a mismatch, and then records the new state or drops the
 * entry.
 */
#include "tzor/ops_store/store_again.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "tzor/ops_store/store.hpp"

namespace tzor::ops_store {
namespace {

struct Migrated {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t schema_cookie = 0;
};

std::mutex g_migrated_mutex;
std::unordered_map<std::string, Migrated>& migrated() {
  static std::unordered_map<std::string, Migrated> by_path;
  return by_path;
}

std::optional<std::pair<dev_t, ino_t>> file_identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

// Read from the file header: no schema parse.
std::optional<std::int64_t> schema_cookie(const Connection& conn) {
  auto st = conn.prepare("PRAGMA schema_version");
  if (!st) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  auto v = st->column_i64(0);
  if (!v) return std::nullopt;
  return *v;
}

// Returns a copy, so the lock is not held while files are being opened.
std::optional<Migrated> known(const std::string& path) {
  std::lock_guard lock(g_migrated_mutex);
  auto it = migrated().find(path);
  if (it == migrated().end()) return std::nullopt;
  return it->second;
}

void remember(const std::string& path, std::optional<Migrated> m) {
  std::lock_guard lock(g_migrated_mutex);
  if (m)
    migrated()[path] = *m;
  else
    migrated().erase(path);
}

}  // namespace

std::expected<Connection, StoreError> open_store_again(const std::string& path) {
  if (auto before = known(path)) {
    const auto id = file_identity(path);
    // A file replaced at the same path has another identity, so its remembered cookie must not
    // count.
    if (id && id->first == before->device && id->second == before->inode) {
      auto conn = open_store_without_schema(path);
      if (!conn) return conn;
      // A cookie that cannot be read is an empty optional, which equals no number, so it also
      // leads to the full open.
      if (schema_cookie(*conn) == before->schema_cookie) return conn;
    }
  }
  auto conn = open_store(path);
  std::optional<Migrated> now;
  // An open that failed or carries a warning leaves `now` empty, which erases the entry and makes
  // the next call run the full open again.
  if (conn && !conn->open_warning()) {
    const auto id = file_identity(path);
    const auto cookie = schema_cookie(*conn);
    if (id && cookie) now = Migrated{id->first, id->second, *cookie};
  }
  remember(path, now);
  return conn;
}

}  // namespace tzor::ops_store
