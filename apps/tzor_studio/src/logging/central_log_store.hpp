#pragma once
// The process-wide writer of the JSON-lines category files under the operator's log folder: one
// current store, replaced as a whole when the folder changes, plus the two background threads
// that flush the buffers and append a health snapshot.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tzor/json/value.hpp>
#include <tzor/ops_runtime/activity_logger.hpp>

namespace tzor::studio {

using ops_runtime::LogCategory;

inline constexpr std::size_t kLogWriterBufferSize = 1024;
inline constexpr std::size_t kLogWriterCount = 8;  // the seven categories, then debug.jsonl

struct LastWriteError {
  std::int64_t ts_ms = 0;
  std::string category;
  std::string error;
  friend bool operator==(const LastWriteError&, const LastWriteError&) = default;
};
// Written whole: {"ts_ms":..,"category":..,"error":..} in that order.
std::string last_write_error_json(const LastWriteError& e);
// Inside an assembled document (sorted keys).
json::Value last_write_error_value(const LastWriteError& e);

using CategoryCounters = std::map<std::string, std::uint64_t, std::less<>>;

// The writers lock is held for a batch of buffered appends: waiters spin briefly, reading the
// lock rather than writing it so the holder keeps its cache line, before they sleep.
class SpinThenWaitMutex {
 public:
  void lock();
  // Reads the lock before trying it: even a failing attempt would pull the lock's cache line
  // away from its holder.
  bool try_lock() {
    int c = 0;
    return state_.load(std::memory_order_relaxed) == 0 &&
           state_.compare_exchange_strong(c, 1, std::memory_order_acquire);
  }
  void unlock();

 private:
  // 0 free, 1 held, 2 held with sleepers.
  std::atomic<int> state_{0};
};

// An appending file with a 1024-byte buffer. Not locked: the store's writers lock guards it.
class BufferedLogFile {
 public:
  static std::expected<BufferedLogFile, std::string> open_append(const std::filesystem::path& p);
  BufferedLogFile(BufferedLogFile&& other) noexcept;
  BufferedLogFile& operator=(BufferedLogFile&&) = delete;
  ~BufferedLogFile();

  std::expected<void, std::string> append(std::string_view bytes);
  std::expected<void, std::string> flush();
  std::size_t buffered() const { return buf_.size(); }

 private:
  explicit BufferedLogFile(int fd) : fd_(fd) { buf_.reserve(kLogWriterBufferSize); }
  int fd_ = -1;
  std::string buf_;
};

// A line waiting for the writers lock (see append_log_line).
struct PendingLogLine;

class CentralLogStore {
 public:
  // Writes out what the buffers still hold (errors ignored) and closes the files.
  ~CentralLogStore();
  CentralLogStore(const CentralLogStore&) = delete;
  CentralLogStore& operator=(const CentralLogStore&) = delete;

  // Exactly as given to init_log_store.
  const std::filesystem::path& root() const { return root_; }

 private:
  friend std::expected<std::shared_ptr<CentralLogStore>, std::string> open_central_log_store(
      const std::filesystem::path& root);
  friend std::expected<void, std::string> append_log_line(CentralLogStore&, LogCategory,
                                                          std::string_view);
  friend std::expected<void, std::string> flush_log_store(CentralLogStore&);
  friend struct CentralLogStoreWriter;
  friend CategoryCounters category_bytes(const CentralLogStore&);
  friend CategoryCounters category_line_counts(const CentralLogStore&);
  friend std::optional<LastWriteError> last_write_error(const CentralLogStore&);

  CentralLogStore(std::filesystem::path root, std::vector<BufferedLogFile> writers);

  std::filesystem::path root_;
  // The lock, the holder's data and the queue on cache lines of their own: waiting callers
  // read the lock and push onto the queue while the holder appends and counts.
  alignas(64) SpinThenWaitMutex writers_lock_;
  alignas(64) std::vector<BufferedLogFile> writers_;
  // Read without the writers lock; a category never written has no member in the copies.
  std::array<std::atomic<std::uint64_t>, kLogWriterCount> bytes_{};
  std::array<std::atomic<std::uint64_t>, kLogWriterCount> lines_{};
  mutable std::mutex error_lock_;
  std::optional<LastWriteError> last_error_;
  // Lines not yet appended, the newest first; whoever holds the writers lock appends them all.
  alignas(64) std::atomic<PendingLogLine*> pending_{nullptr};
};

using LogStoreHandle = std::shared_ptr<CentralLogStore>;

// Exact, case-sensitive; "debug" is not a category.
std::optional<LogCategory> parse_log_category(std::string_view name);

// "YYYY-MM-DDTHH:MM:SS.mmmZ"; "1970-01-01T00:00:00.000Z" for ms <= 0.
std::string log_timestamp_iso(std::int64_t unix_ms);
// The line without its line feed: {"category","event","ts_iso","ts_unix_ms"}, event sorted.
std::string log_line_text(LogCategory category, const json::Value& event, std::int64_t unix_ms);
// The same line around an event already in its written form (compact, keys sorted).
std::string log_line_text_json(LogCategory category, std::string_view event_json,
                               std::int64_t unix_ms);

// Creates the folders, opens the eight files and makes the new store current; flushes the
// previous one, starts the background threads that are not running yet and writes the start-up
// banner. On failure ("init central log store: ...") nothing changes.
std::expected<void, std::string> init_log_store(const std::filesystem::path& root);
// The current store, or none before the first successful init_log_store.
LogStoreHandle log_store();

// Appends one line; the I/O error's text on failure (kept as the store's last write error).
std::expected<void, std::string> write_log_line(CentralLogStore& store, LogCategory category,
                                                const json::Value& event);
// write_log_line for an event already written (compact, keys sorted): a caller that also puts
// the event elsewhere writes it once.
std::expected<void, std::string> write_log_line_json(CentralLogStore& store, LogCategory category,
                                                     std::string_view event_json);
// The buffered append of a finished line, given with its line feed, and its counters.
std::expected<void, std::string> append_log_line(CentralLogStore& store, LogCategory category,
                                                 std::string_view line);
// Hands the eight buffers to the system in order, stopping at the first failing one.
std::expected<void, std::string> flush_log_store(CentralLogStore& store);
CategoryCounters category_bytes(const CentralLogStore& store);
CategoryCounters category_line_counts(const CentralLogStore& store);
std::optional<LastWriteError> last_write_error(const CentralLogStore& store);

// The current store and every retired store some logger still holds: a retired store's buffers
// would otherwise reach its files only when they fill.
std::vector<LogStoreHandle> live_log_stores();
// Flushes every live store; each failure is a WARN line. Run at shut-down.
void flush_all_log_stores();

struct LogThreadSettings {
  std::chrono::milliseconds flush_period{1000};
  std::chrono::milliseconds health_period{60000};
};
// Periods of the threads started after this call (tests shorten them).
void configure_log_threads(LogThreadSettings settings);
// How many of the two background threads run (0, 1 or 2).
int running_log_threads();
// Stops and joins the background threads; a later init_log_store starts them again.
void stop_log_threads();

}  // namespace tzor::studio
