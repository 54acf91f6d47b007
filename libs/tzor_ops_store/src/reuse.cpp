#include <deque>
#include <mutex>
#include <utility>

#include "reuse_list.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_store {
namespace detail {
namespace {

// Enough for every blocking-pool thread of a burst to find one again, few enough that the
// handles a test suite leaves behind on deleted temporary files stay a few dozen descriptors.
constexpr std::size_t kMaxIdle = 32;

struct Idle {
  std::string path;
  sqlite3* db;
};

struct List {
  std::mutex m;
  std::deque<Idle> idle;  // oldest first
};

List& list() {
  // Never destroyed: handles may still come back from threads that outlive static destruction.
  static List* l = new List;
  return *l;
}

}  // namespace

bool ConnectionReuse::keep(sqlite3* db, std::string path) noexcept {
  if (!handle_is_idle(db)) return false;
  sqlite3* evicted = nullptr;
  try {
    auto& l = list();
    std::lock_guard lock(l.m);
    l.idle.push_back(Idle{std::move(path), db});
    if (l.idle.size() > kMaxIdle) {
      evicted = l.idle.front().db;
      l.idle.pop_front();
    }
  } catch (...) {
    return false;
  }
  if (evicted != nullptr) close_handle(evicted);
  return true;
}

std::optional<Connection> ConnectionReuse::take(const std::string& path) {
  auto& l = list();
  for (;;) {
    sqlite3* db = nullptr;
    {
      std::lock_guard lock(l.m);
      for (auto it = l.idle.rbegin(); it != l.idle.rend(); ++it) {
        if (it->path != path) continue;
        db = it->db;
        l.idle.erase(std::next(it).base());
        break;
      }
    }
    if (db == nullptr) return std::nullopt;
    if (handle_file_moved(db)) {
      close_handle(db);
      continue;
    }
    Connection conn(db);
    mark(conn, path);
    return conn;
  }
}

void ConnectionReuse::close_all() noexcept {
  std::deque<Idle> idle;
  {
    auto& l = list();
    std::lock_guard lock(l.m);
    idle.swap(l.idle);
  }
  for (auto& i : idle) close_handle(i.db);
}

}  // namespace detail

std::expected<Connection, StoreError> reuse_store(const std::string& path) {
  if (auto kept = detail::ConnectionReuse::take(path)) return std::move(*kept);
  auto conn = open_store(path);
  if (!conn) return std::unexpected(conn.error());
  // While duplicate wearers withhold the unique index, every use opens afresh, so the guard and
  // its ERROR line run each time as they do for open_store.
  if (!conn->open_warning()) detail::ConnectionReuse::mark(*conn, path);
  return conn;
}

void close_reused_stores() noexcept {
  detail::ConnectionReuse::close_all();
}

}  // namespace tzor::ops_store
