#pragma once
// The one wrapper over the SQLite C API: every statement of the store goes through it.
// Statements are prepared, run and finalized within one call; nothing is cached.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/ops_store/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tzor::ops_store {

class Statement;
namespace detail {
class ConnectionReuse;
}

enum class ColumnType { Integer, Float, Text, Blob, Null };

// A test's plan of failures. Every call of the wrapper that reaches SQLite on a connection
// (exec, prepare, each bind, each step) is one step, counted in order; the plan may fail a step
// with an error of its choice before SQLite sees it, as SQLite's own failure would come back.
// A transaction's rollback after a failure is never a step.
class StepFaults {
 public:
  virtual ~StepFaults() = default;
  // `what` names the step: "exec BEGIN IMMEDIATE", "prepare INSERT INTO packets(...",
  // "bind ?3 of INSERT INTO ...", "step INSERT INTO ...".
  virtual std::optional<StoreError> before(std::string_view what) = 0;
};

// An open database connection (no internal mutex: one thread at a time). Closed when dropped.
class Connection {
 public:
  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Read-write, create, URI names, no mutex, extended result codes, 5000 ms busy timeout.
  static std::expected<Connection, StoreError> open(const std::string& path);

  bool is_open() const noexcept { return db_ != nullptr; }
  // Runs a script of statements without parameters.
  std::expected<void, StoreError> exec(std::string_view sql) const;
  std::expected<Statement, StoreError> prepare(std::string_view sql) const;
  std::int64_t changes() const noexcept;
  std::int64_t last_insert_rowid() const noexcept;
  // True while an explicit transaction is open.
  bool in_transaction() const noexcept;
  // The duplicate-wearer text of the open that made this connection, when the guard found some.
  const std::optional<std::string>& open_warning() const noexcept { return open_warning_; }
  void set_open_warning(std::optional<std::string> w) { open_warning_ = std::move(w); }

  sqlite3* handle() const noexcept { return db_; }

  // Statements prepared afterwards take the plan too; none: every step goes to SQLite.
  void set_step_faults(std::shared_ptr<StepFaults> faults) { faults_ = std::move(faults); }

 private:
  friend class detail::ConnectionReuse;
  friend class Transaction;
  // The plan's verdict on one step; none when it goes ahead.
  std::optional<StoreError> fault(std::string_view kind, std::string_view sql) const;
  // A rollback after a failure: outside the plan.
  void rollback_quietly() const noexcept;
  explicit Connection(sqlite3* db) noexcept : db_(db) {}
  // Closes the handle, or hands it back to the reuse list when it came from reuse_store.
  void release() noexcept;
  sqlite3* db_ = nullptr;
  std::optional<std::string> open_warning_;
  // The file name under which reuse_store keeps the handle when this connection is dropped;
  // empty for a connection that closes.
  std::string reuse_path_;
  std::shared_ptr<StepFaults> faults_;
};

// One prepared statement; parameters are numbered from 1, columns from 0.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  std::expected<void, StoreError> bind(int index, std::int64_t v);
  std::expected<void, StoreError> bind(int index, double v);
  std::expected<void, StoreError> bind(int index, std::string_view v);
  std::expected<void, StoreError> bind(int index, std::span<const std::byte> blob);
  std::expected<void, StoreError> bind_null(int index);
  std::expected<void, StoreError> bind(int index, const std::optional<std::int64_t>& v);
  std::expected<void, StoreError> bind(int index, const std::optional<std::string>& v);
  std::expected<void, StoreError> bind(int index, const std::optional<double>& v);
  // Unsigned values above 2^63 - 1 are refused instead of wrapping.
  std::expected<void, StoreError> bind_u64(int index, std::uint64_t v, std::string_view what);

  // One step: true when a row is ready, false when done.
  std::expected<bool, StoreError> step();
  // Steps until done (for writes).
  std::expected<void, StoreError> run();
  void reset() noexcept;

  int column_count() const noexcept;
  ColumnType column_type(int col) const noexcept;
  // Strict reads: a NULL or another storage class is a Conversion error.
  std::expected<std::int64_t, StoreError> column_i64(int col) const;
  std::expected<std::optional<std::int64_t>, StoreError> column_opt_i64(int col) const;
  // Accepts REAL or INTEGER.
  std::expected<double, StoreError> column_f64(int col) const;
  std::expected<std::optional<double>, StoreError> column_opt_f64(int col) const;
  std::expected<std::string, StoreError> column_text(int col) const;
  std::expected<std::optional<std::string>, StoreError> column_opt_text(int col) const;
  std::expected<std::vector<std::byte>, StoreError> column_blob(int col) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<StepFaults> faults) noexcept
      : db_(db), stmt_(stmt), faults_(std::move(faults)) {}
  StoreError type_error(int col, std::string_view expected) const;
  std::optional<StoreError> fault(std::string_view kind) const;
  std::optional<StoreError> bind_fault(int index) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::shared_ptr<StepFaults> faults_;
};

// The WAL size in pages at which the connection's commits checkpoint (`PRAGMA
// wal_autocheckpoint`; 0 when switched off).
std::expected<int, StoreError> auto_checkpoint_pages(const Connection& conn);

// While it lives, commits on its connection do not run the WAL checkpoint SQLite starts in the
// committing call once the log passes the connection's threshold (1000 pages unless set), with
// its disk syncs; finish() (or the destructor) then runs the checkpoint that came due, passive,
// and puts the automatic one back. For a write made while other work queues on a lock of ours:
// the syncs come after the lock instead of inside it. Failures of the checkpoint are ignored,
// as SQLite ignores them for its own.
class CheckpointAfter {
 public:
  explicit CheckpointAfter(const Connection& conn) noexcept;
  CheckpointAfter(const CheckpointAfter&) = delete;
  CheckpointAfter& operator=(const CheckpointAfter&) = delete;
  ~CheckpointAfter() { finish(); }
  void finish() noexcept;
  // Whether finish() will checkpoint: the writes so far reached SQLite's threshold.
  bool due() const noexcept { return db_ != nullptr && threshold_ > 0 && frames_ >= threshold_; }
  // Puts the automatic checkpoint back without the one that came due, for a caller that has a
  // checkpoint starting after these writes run elsewhere.
  void finish_without_checkpoint() noexcept;

 private:
  static int note_frames(void* self, sqlite3*, const char*, int frames) noexcept;
  sqlite3* db_ = nullptr;
  int threshold_ = 0;
  int frames_ = 0;
};

// BEGIN IMMEDIATE on construction through begin(); rolls back when dropped uncommitted
// (rollback errors are ignored: the first error is the one returned).
class Transaction {
 public:
  static std::expected<Transaction, StoreError> begin(const Connection& conn);
  Transaction(Transaction&& other) noexcept;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  std::expected<void, StoreError> commit();

 private:
  explicit Transaction(const Connection* conn) noexcept : conn_(conn) {}
  const Connection* conn_ = nullptr;
};

}  // namespace tzor::ops_store
