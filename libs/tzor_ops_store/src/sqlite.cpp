/*
 * Wraps SQLite connections, prepared statements, transactions and WAL checkpoints in owning
 * objects that report failures as StoreError values instead of exceptions. A connection is opened
 * in WAL mode with its own lock-wait handler; it then prepares statements that borrow its raw
 * handle. A statement is bound, stepped and read column by column, with the stored type checked
 * before each read. Connections and statements ask an optional fault hook first, and an error from
 * it takes the place of the SQLite call. A connection that goes away offers its handle for reuse
 * if it has a reuse path, and otherwise closes it.
 */
#include "tzor/ops_store/sqlite.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <thread>
#include <utility>

#include "reuse_list.hpp"

namespace tzor::ops_store {
namespace {

// Extended codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
// 0xff is 5, SQLITE_BUSY, so it still maps to Busy. The text is the handle's latest error, so call
// this before anything else runs on the same handle. Without a handle the generic text for the
// code is used.
StoreError error_from(sqlite3* db, int rc) {
  const int primary = rc & 0xff;
  const auto code =
      (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) ? StoreErrc::Busy : StoreErrc::Database;
  std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return StoreError{code, std::move(message)};
}

// Float is called "Real" so that the found type and the expected type in type_error use the same
// words.
std::string_view type_name(ColumnType t) {
  switch (t) {
    case ColumnType::Integer:
      return "Integer";
    case ColumnType::Float:
      return "Real";
    case ColumnType::Text:
      return "Text";
    case ColumnType::Blob:
      return "Blob";
    case ColumnType::Null:
      return "Null";
  }
  return "Null";
}

// SQLite's memory statistics take one process-wide mutex on every allocation. Each use opens a
// connection of its own and parses the whole schema, so with a few dozen threads opening at once
// that mutex alone made opens fifteen times slower than one after another. Nothing here reads the
// statistics. Switched off once, before the library initialises; if something else initialised it
// first the call is refused and everything works as before, only slower.
void configure_library_once() {
  // A function-local static is initialised by one thread while the others wait, so racing first
  // opens cannot enter sqlite3_config together, which SQLite does not allow.
  static const bool configured = [] {
    return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  }();
  (void)configured;
}

constexpr auto kBusyTimeout = std::chrono::seconds(5);

// Waits out another connection's lock for up to kBusyTimeout, as sqlite3_busy_timeout(5000) did,
// but in steps of at most a millisecond. SQLite's own handler sleeps 1, 2, 5, 10, ... up to 100 ms
// a try: behind writes that take a millisecond, a writer that lost three times slept for 18 ms
// and a few dozen concurrent writers waited far longer than all their writes took together.
int wait_for_lock(void*, int tries) noexcept {
  // SQLite calls the handler on the waiting thread and restarts tries at 0 for each new wait, so
  // one start time per thread is enough.
  thread_local std::chrono::steady_clock::time_point first_try;
  const auto now = std::chrono::steady_clock::now();
  if (tries == 0) first_try = now;
  // Returning 0 makes SQLite give up with SQLITE_BUSY, which error_from reports as Busy. The limit
  // is read from the clock, not summed from the sleeps, because a sleep may last longer than
  // asked.
  if (now - first_try >= kBusyTimeout) return 0;
  const auto step = tries < 4 ? std::chrono::microseconds(100 << tries)  // 0.1, 0.2, 0.4, 0.8 ms
                              : std::chrono::microseconds(1000);
  std::this_thread::sleep_for(step);
  return 1;
}

// "{kind} {the statement's first words}", white space runs as one space.
std::string step_name(std::string_view kind, std::string_view sql) {
  constexpr std::size_t kShown = 48;
  std::string out(kind);
  out += ' ';
  bool space = false;
  for (char c : sql) {
    // The check runs once per input character, and a pending space goes in together with the
    // character after it, so the shown part can reach 49.
    if (out.size() >= kind.size() + 1 + kShown) break;
    const bool white = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (white) {
      // Leading white space adds nothing because out already ends in the space after kind, and
      // trailing white space only sets the flag. Kind "exec" with "\n BEGIN   IMMEDIATE " gives
      // "exec BEGIN IMMEDIATE".
      space = out.back() != ' ';
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// A bind's result code as the wrapper's answer.
std::expected<void, StoreError> bound(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) return std::unexpected(error_from(db, rc));
  return {};
}

}  // namespace

namespace detail {

bool handle_is_idle(sqlite3* db) noexcept {
  // Autocommit is off while a transaction is open, and sqlite3_next_stmt finds any statement not
  // yet finalized. Either one makes the handle count as busy.
  return sqlite3_get_autocommit(db) != 0 && sqlite3_next_stmt(db, nullptr) == nullptr;
}

bool handle_file_moved(sqlite3* db) noexcept {
  int moved = 0;
  // If SQLite cannot answer, the file counts as moved.
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) return true;
  return moved != 0;
}

void close_handle(sqlite3* db) noexcept {
  // Unlike sqlite3_close, the v2 call does not refuse when statements are left: the handle lingers
  // until the last one is finalized.
  sqlite3_close_v2(db);
}

}  // namespace detail

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      open_warning_(std::move(other.open_warning_)),
      reuse_path_(std::move(other.reuse_path_)),
      faults_(std::move(other.faults_)) {
  // A moved-from string has an unspecified value, so it is emptied by hand to keep "empty path"
  // meaning "not offered for reuse".
  other.reuse_path_.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The handle held so far has to be closed or handed on before the pointer is overwritten, or
    // it would leak.
    release();
    db_ = std::exchange(other.db_, nullptr);
    open_warning_ = std::move(other.open_warning_);
    reuse_path_ = std::move(other.reuse_path_);
    faults_ = std::move(other.faults_);
    other.reuse_path_.clear();
  }
  return *this;
}

Connection::~Connection() {
  release();
}

void Connection::release() noexcept {
  faults_.reset();
  // Taking the pointer out first makes a second release, or one on a moved-from object, do
  // nothing.
  sqlite3* db = std::exchange(db_, nullptr);
  if (db == nullptr) return;
  std::string path = std::move(reuse_path_);
  reuse_path_.clear();
  // When keep returns true the handle belongs to the reuse list and must not be touched here. On
  // false it is still ours and is closed below.
  if (!path.empty() && detail::ConnectionReuse::keep(db, std::move(path))) return;
  sqlite3_close_v2(db);
}

std::expected<Connection, StoreError> Connection::open(const std::string& path) {
  // c_str() ends at the first NUL for SQLite, so "a\0b" would silently open the file "a".
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(
        StoreError{StoreErrc::Database, "path cannot be used as a database file name"});
  }
  configure_library_once();
  sqlite3* db = nullptr;
  // With URI on, a path starting with "file:" is parsed as a URI. NOMUTEX leaves out the
  // per-connection lock, so two threads must not use one connection at the same time.
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // SQLite usually returns a handle even when the open fails, and it must still be closed.
  // Wrapping it before rc is checked leaves that to the destructor on each early return.
  Connection conn(db);
  if (rc != SQLITE_OK) return std::unexpected(error_from(db, rc));
  sqlite3_extended_result_codes(db, 1);
  if (const int b = sqlite3_busy_handler(db, wait_for_lock, nullptr); b != SQLITE_OK) {
    return std::unexpected(error_from(db, b));
  }
  // With the default rollback journal every autocommit write waits for a disk sync (about a
  // thousand rows a second), and the live ingest path then drops datagrams from 20 devices on.
  // WAL with NORMAL sync never corrupts the file; a power loss may lose the last commits.
  //
  // Switching a new file to WAL needs a lock that SQLite asks for without the busy handler, so
  // opens racing on a fresh file got "database is locked" at once; retry within the same 5 s.
  const auto deadline = std::chrono::steady_clock::now() + kBusyTimeout;
  for (;;) {
    auto r = conn.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL");
    if (r) break;
    if (r.error().code != StoreErrc::Busy || std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(r.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return conn;
}

std::optional<StoreError> Connection::fault(std::string_view kind, std::string_view sql) const {
  // Without a hook this is one pointer test; the step name is not even built.
  if (!faults_) return std::nullopt;
  return faults_->before(step_name(kind, sql));
}

// Goes to SQLite directly, not through exec, so the fault hook cannot stop a rollback and no
// string is allocated that could throw out of a noexcept method.
void Connection::rollback_quietly() const noexcept {
  (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::expected<void, StoreError> Connection::exec(std::string_view sql) const {
  if (auto e = fault("exec", sql)) return std::unexpected(std::move(*e));
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise. The text may hold
  // several statements: they run in order up to the first failure, and outside a transaction the
  // earlier ones stay done. Rows are dropped.
  const std::string text(sql);
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error_from(db_, rc));
  return {};
}

std::expected<Statement, StoreError> Connection::prepare(std::string_view sql) const {
  if (auto e = fault("prepare", sql)) return std::unexpected(std::move(*e));
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so no terminated copy is needed. Only the first statement is compiled;
  // text after it is ignored because no tail pointer is given.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(error_from(db_, rc));
  }
  // Blank text or a lone comment compiles with SQLITE_OK but yields no statement. Refusing it here
  // means a Statement starts out with a real one.
  if (stmt == nullptr) {
    return std::unexpected(StoreError{StoreErrc::Database, "empty statement"});
  }
  return Statement(db_, stmt, faults_);
}

std::int64_t Connection::changes() const noexcept {
  // Counts the latest completed INSERT, UPDATE or DELETE on this connection, so read it before the
  // next write.
  return sqlite3_changes64(db_);
}

std::int64_t Connection::last_insert_rowid() const noexcept {
  return sqlite3_last_insert_rowid(db_);
}

bool Connection::in_transaction() const noexcept {
  // SQLite turns autocommit back on when it ends a transaction itself, as after some errors.
  // Transaction therefore asks here before it sends a ROLLBACK.
  return db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      faults_(std::move(other.faults_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // A statement that was overwritten without being finalized would stay on its connection and
    // keep handle_is_idle false.
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    faults_ = std::move(other.faults_);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

std::optional<StoreError> Statement::fault(std::string_view kind) const {
  if (!faults_) return std::nullopt;
  const char* sql = sqlite3_sql(stmt_);
  return faults_->before(step_name(kind, sql != nullptr ? sql : ""));
}

std::optional<StoreError> Statement::bind_fault(int index) const {
  if (!faults_) return std::nullopt;
  // The second parameter of a query is named like "bind ?2 of SELECT ...". The test above avoids
  // building this string when there is no hook.
  return fault("bind ?" + std::to_string(index) + " of");
}

// Parameter indexes start at 1, while column indexes start at 0. SQLite refuses to bind a
// statement that has been stepped and not reset.
std::expected<void, StoreError> Statement::bind(int index, std::int64_t v) {
  if (auto e = bind_fault(index)) return std::unexpected(std::move(*e));
  return bound(db_, sqlite3_bind_int64(stmt_, index, v));
}

std::expected<void, StoreError> Statement::bind(int index, double v) {
  if (auto e = bind_fault(index)) return std::unexpected(std::move(*e));
  return bound(db_, sqlite3_bind_double(stmt_, index, v));
}

std::expected<void, StoreError> Statement::bind(int index, std::string_view v) {
  if (auto e = bind_fault(index)) return std::unexpected(std::move(*e));
  // SQLITE_TRANSIENT has SQLite copy the bytes during the call, so the caller's buffer may go away
  // before step.
  return bound(
      db_, sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

std::expected<void, StoreError> Statement::bind(int index, std::span<const std::byte> blob) {
  if (auto e = bind_fault(index)) return std::unexpected(std::move(*e));
  // A zero-length blob must still be a blob, not NULL.
  static const std::byte kEmpty{};
  // An empty span may carry a null pointer, which SQLite would bind as NULL. The address of a
  // static byte with length 0 is not null, and nothing is read from it.
  const void* data = blob.empty() ? &kEmpty : blob.data();
  return bound(db_, sqlite3_bind_blob64(stmt_, index, data, blob.size(), SQLITE_TRANSIENT));
}

std::expected<void, StoreError> Statement::bind_null(int index) {
  if (auto e = bind_fault(index)) return std::unexpected(std::move(*e));
  return bound(db_, sqlite3_bind_null(stmt_, index));
}

std::expected<void, StoreError> Statement::bind(int index, const std::optional<std::int64_t>& v) {
  return v ? bind(index, *v) : bind_null(index);
}

std::expected<void, StoreError> Statement::bind(int index, const std::optional<std::string>& v) {
  // The cast picks the string_view overload; a plain std::string would convert equally well to the
  // optional one, and the call would be ambiguous.
  return v ? bind(index, std::string_view(*v)) : bind_null(index);
}

std::expected<void, StoreError> Statement::bind(int index, const std::optional<double>& v) {
  return v ? bind(index, *v) : bind_null(index);
}

std::expected<void, StoreError> Statement::bind_u64(int index, std::uint64_t v,
                                                    std::string_view what) {
  // 9223372036854775807 passes; one more is refused before SQLite is called, since the cast would
  // store it as a negative number.
  if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(
        StoreError{StoreErrc::Conversion,
                   fmt::format("{} value {} does not fit in a signed 64-bit integer", what, v)});
  }
  return bind(index, static_cast<std::int64_t>(v));
}

// True means a row is ready for the column methods, until the next step or reset; false means the
// statement has finished.
std::expected<bool, StoreError> Statement::step() {
  if (auto e = fault("step")) return std::unexpected(std::move(*e));
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_from(db_, rc));
}

// Steps to the end and discards rows, because a statement that returns rows is not complete after
// its first step. It does not reset, so call reset before binding again.
std::expected<void, StoreError> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

void Statement::reset() noexcept {
  sqlite3_reset(stmt_);
  // sqlite3_reset alone keeps the old parameters. Clearing them makes a parameter that is not
  // bound again NULL instead of a value from the previous run.
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const noexcept {
  return sqlite3_column_count(stmt_);
}

ColumnType Statement::column_type(int col) const noexcept {
  // Asked before the value is read, because a converting read may change what SQLite reports as
  // the type.
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER:
      return ColumnType::Integer;
    case SQLITE_FLOAT:
      return ColumnType::Float;
    case SQLITE_TEXT:
      return ColumnType::Text;
    case SQLITE_BLOB:
      return ColumnType::Blob;
    default:
      return ColumnType::Null;
  }
}

// Gives for example "invalid column type Text at index 1 (device_ids), expected Integer".
StoreError Statement::type_error(int col, std::string_view expected) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return StoreError{StoreErrc::Conversion,
                    fmt::format("invalid column type {} at index {} ({}), expected {}",
                                type_name(column_type(col)), col, name ? name : "?", expected)};
}

std::expected<std::int64_t, StoreError> Statement::column_i64(int col) const {
  // Without this check SQLite would convert silently: NULL would read as 0 and the text "12abc" as
  // 12.
  if (column_type(col) != ColumnType::Integer) return std::unexpected(type_error(col, "Integer"));
  return sqlite3_column_int64(stmt_, col);
}

std::expected<std::optional<std::int64_t>, StoreError> Statement::column_opt_i64(int col) const {
  const auto t = column_type(col);
  if (t == ColumnType::Null) return std::optional<std::int64_t>{};
  if (t != ColumnType::Integer) return std::unexpected(type_error(col, "Integer"));
  return std::optional<std::int64_t>{sqlite3_column_int64(stmt_, col)};
}

std::expected<double, StoreError> Statement::column_f64(int col) const {
  const auto t = column_type(col);
  // Integers are accepted because SQLite may hold a whole number as an integer; a stored 3 reads
  // as 3.0.
  if (t != ColumnType::Float && t != ColumnType::Integer) {
    return std::unexpected(type_error(col, "Real"));
  }
  return sqlite3_column_double(stmt_, col);
}

std::expected<std::optional<double>, StoreError> Statement::column_opt_f64(int col) const {
  if (column_type(col) == ColumnType::Null) return std::optional<double>{};
  auto v = column_f64(col);
  if (!v) return std::unexpected(v.error());
  return std::optional<double>{*v};
}

std::expected<std::string, StoreError> Statement::column_text(int col) const {
  if (column_type(col) != ColumnType::Text) return std::unexpected(type_error(col, "Text"));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  // The length is asked after the text, so it counts the bytes of the form just returned. Using it
  // keeps embedded NULs that a C string would lose.
  const int n = sqlite3_column_bytes(stmt_, col);
  return std::string(p != nullptr ? p : "", static_cast<std::size_t>(n));
}

std::expected<std::optional<std::string>, StoreError> Statement::column_opt_text(int col) const {
  if (column_type(col) == ColumnType::Null) return std::optional<std::string>{};
  auto v = column_text(col);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::string>{std::move(*v)};
}

std::expected<std::vector<std::byte>, StoreError> Statement::column_blob(int col) const {
  if (column_type(col) != ColumnType::Blob) return std::unexpected(type_error(col, "Blob"));
  const auto* p = static_cast<const std::byte*>(sqlite3_column_blob(stmt_, col));
  const int n = sqlite3_column_bytes(stmt_, col);
  // For an empty blob SQLite returns a null pointer and length 0, which makes an empty vector.
  return std::vector<std::byte>(p, p + n);
}

std::expected<int, StoreError> auto_checkpoint_pages(const Connection& conn) {
  auto st = conn.prepare("PRAGMA wal_autocheckpoint");
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return 0;
  auto pages = st->column_i64(0);
  if (!pages) return std::unexpected(pages.error());
  return static_cast<int>(*pages);
}

CheckpointAfter::CheckpointAfter(const Connection& conn) noexcept : db_(conn.handle()) {
  if (db_ == nullptr) return;
  try {
    threshold_ = auto_checkpoint_pages(conn).value_or(0);
  } catch (...) {  // an error text that could not be built: no checkpoint of ours comes due
  }
  // The automatic checkpoint is SQLite's own hook in this one slot: ours takes its place.
  sqlite3_wal_hook(db_, &CheckpointAfter::note_frames, this);
}

// Called after a commit in WAL mode with the total number of frames in the log, so the latest
// value replaces the earlier one and is not added to it. An error returned here would surface from
// the statement that committed.
int CheckpointAfter::note_frames(void* self, sqlite3*, const char*, int frames) noexcept {
  static_cast<CheckpointAfter*>(self)->frames_ = frames;
  return SQLITE_OK;
}

void CheckpointAfter::finish() noexcept {
  // Copied first because finish_without_checkpoint clears db_. A passive checkpoint does not wait
  // for readers or writers, and its result can be dropped because the commits are already in the
  // log.
  sqlite3* db = db_;
  const bool checkpoint = due();
  finish_without_checkpoint();
  if (checkpoint)
    (void)sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

void CheckpointAfter::finish_without_checkpoint() noexcept {
  sqlite3* db = std::exchange(db_, nullptr);
  // Puts SQLite's own hook back in the slot with the threshold read at the start; 0 leaves
  // automatic checkpoints off. A second call finds db_ null and does nothing.
  if (db != nullptr) sqlite3_wal_autocheckpoint(db, threshold_);
}

std::expected<Transaction, StoreError> Transaction::begin(const Connection& conn) {
  // IMMEDIATE takes the write lock now, so waiting for other writers happens here and not at the
  // first write, halfway through the work.
  if (auto r = conn.exec("BEGIN IMMEDIATE"); !r) return std::unexpected(r.error());
  // Only the address is kept, so the connection must neither move nor be destroyed while the
  // transaction lives.
  return Transaction(&conn);
}

Transaction::Transaction(Transaction&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)) {}

Transaction::~Transaction() {
  // Undoes a transaction that was not committed. conn_ is null after a commit or a move, so just
  // one object can roll back.
  if (conn_ != nullptr && conn_->in_transaction()) conn_->rollback_quietly();
}

std::expected<void, StoreError> Transaction::commit() {
  // Cleared before the COMMIT, so the destructor does nothing whatever the outcome. Call commit at
  // most once, and not on a moved-from object.
  const Connection* c = std::exchange(conn_, nullptr);
  if (auto r = c->exec("COMMIT"); !r) {
    // A COMMIT refused as busy leaves the transaction open, and the connection would stay inside
    // it. The error in r was built before the rollback and keeps its own text.
    if (c->in_transaction()) c->rollback_quietly();
    return std::unexpected(r.error());
  }
  return {};
}

}  // namespace tzor::ops_store
