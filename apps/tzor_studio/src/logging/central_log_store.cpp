#include "logging/central_log_store.hpp"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <tzor/base/calendar.hpp>
#include <tzor/base/clock.hpp>
#include <tzor/base/log.hpp>
#include <tzor/json/write.hpp>

#include "logging/diagnostics.hpp"

namespace tzor::studio {
namespace {

namespace fs = std::filesystem;
namespace blog = base::log;

constexpr std::string_view kTarget = "tzor_studio::log_writer";

constexpr std::array<std::string_view, kLogWriterCount> kFileStems = {
    "activity", "command", "error", "participant", "questionnaire", "api", "diagnostics", "debug"};

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// `done` counts what reached the file, also when a later part fails.
std::expected<void, std::string> write_all(int fd, std::string_view bytes, std::size_t& done) {
  done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) return std::unexpected(errno_text(EIO));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::string last_write_error_json(const LastWriteError& e) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("ts_ms").i64(e.ts_ms);
  w.key("category").string(e.category);
  w.key("error").string(e.error);
  w.end_object();
  return out;
}

json::Value last_write_error_value(const LastWriteError& e) {
  return json::Value::object({{"category", e.category}, {"error", e.error}, {"ts_ms", e.ts_ms}});
}

void SpinThenWaitMutex::lock() {
  int c = 0;
  if (state_.compare_exchange_strong(c, 1, std::memory_order_acquire)) return;
  for (int i = 0; i < 100; ++i) {
#if defined(__x86_64__)
    __builtin_ia32_pause();
#endif
    if (state_.load(std::memory_order_relaxed) == 0) {
      c = 0;
      if (state_.compare_exchange_weak(c, 1, std::memory_order_acquire)) return;
    }
  }
  // Marked as waited for (2) before sleeping, so the unlock knows to wake someone.
  if (c != 2) c = state_.exchange(2, std::memory_order_acquire);
  while (c != 0) {
    ::syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr,
              0);
    c = state_.exchange(2, std::memory_order_acquire);
  }
}

void SpinThenWaitMutex::unlock() {
  if (state_.exchange(0, std::memory_order_release) == 2)
    ::syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
              0);
}

std::expected<BufferedLogFile, std::string> BufferedLogFile::open_append(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno_text(errno));
  return BufferedLogFile(fd);
}

BufferedLogFile::BufferedLogFile(BufferedLogFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buf_(std::move(other.buf_)) {}

BufferedLogFile::~BufferedLogFile() {
  if (fd_ < 0) return;
  (void)flush();
  ::close(fd_);
}

std::expected<void, std::string> BufferedLogFile::append(std::string_view bytes) {
  if (buf_.size() + bytes.size() > kLogWriterBufferSize) {
    if (auto r = flush(); !r) return r;
  }
  if (bytes.size() >= kLogWriterBufferSize) {
    std::size_t done = 0;
    return write_all(fd_, bytes, done);
  }
  buf_.append(bytes);
  return {};
}

std::expected<void, std::string> BufferedLogFile::flush() {
  if (buf_.empty()) return {};
  std::size_t done = 0;
  auto r = write_all(fd_, buf_, done);
  // A failed write keeps what did not reach the file so the next flush tries it again.
  buf_.erase(0, done);
  return r;
}

CentralLogStore::CentralLogStore(fs::path root, std::vector<BufferedLogFile> writers)
    : root_(std::move(root)), writers_(std::move(writers)) {}

CentralLogStore::~CentralLogStore() = default;

std::optional<LogCategory> parse_log_category(std::string_view name) {
  for (std::size_t i = 0; i + 1 < kFileStems.size(); ++i)
    if (kFileStems[i] == name) return static_cast<LogCategory>(i);
  return std::nullopt;
}

namespace {

constexpr std::size_t kTimestampSize = 24;

// Writes the 24 characters at `p`; false for a year past 9999, which takes the plain way.
bool put_timestamp_iso(char* p, std::int64_t ms) {
  if (ms <= 0) {
    std::memcpy(p, "1970-01-01T00:00:00.000Z", kTimestampSize);
    return true;
  }
  const auto [y, m, d] = base::civil_from_days(ms / 86'400'000);
  const std::int64_t secs = (ms / 1000) % 86400;
  // Written by hand: this runs for every line, and a format call costs more than the rest.
  if (y > 9999) return false;
  auto put = [&p](std::int64_t v, int width) {
    for (int k = width - 1; k >= 0; --k) {
      p[k] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    p += width;
  };
  put(y, 4);
  *p++ = '-';
  put(m, 2);
  *p++ = '-';
  put(d, 2);
  *p++ = 'T';
  put(secs / 3600, 2);
  *p++ = ':';
  put(secs % 3600 / 60, 2);
  *p++ = ':';
  put(secs % 60, 2);
  *p++ = '.';
  put(ms % 1000, 3);
  *p++ = 'Z';
  return true;
}

// Far beyond any clock this program meets.
std::string wide_timestamp_iso(std::int64_t ms) {
  const auto [y, m, d] = base::civil_from_days(ms / 86'400'000);
  const std::int64_t secs = (ms / 1000) % 86400;
  char wide[96];
  std::snprintf(wide, sizeof wide, "%lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
                static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                static_cast<long long>(secs / 3600), static_cast<long long>(secs % 3600 / 60),
                static_cast<long long>(secs % 60), static_cast<long long>(ms % 1000));
  return wide;
}

void append_timestamp_iso(std::string& out, std::int64_t ms) {
  char buf[kTimestampSize];
  if (put_timestamp_iso(buf, ms))
    out.append(buf, kTimestampSize);
  else
    out += wide_timestamp_iso(ms);
}

}  // namespace

std::string log_timestamp_iso(std::int64_t ms) {
  std::string out;
  append_timestamp_iso(out, ms);
  return out;
}

namespace {

// Appends the line to `out`, `put_event` writing the event in its place.
template <class PutEvent>
void put_line_text(std::string& out, LogCategory category, std::int64_t unix_ms,
                   PutEvent put_event) {
  out += "{\"category\":";
  json::append_escaped(out, to_text(category));
  out += ",\"event\":";
  put_event(out);
  out += ",\"ts_iso\":\"";
  append_timestamp_iso(out, unix_ms);
  out += "\",\"ts_unix_ms\":";
  json::append_i64(out, unix_ms < 0 ? 0 : unix_ms);
  out += '}';
}

template <class PutEvent>
std::string line_text(LogCategory category, std::int64_t unix_ms, PutEvent put_event) {
  std::string out;
  out.reserve(256);
  put_line_text(out, category, unix_ms, put_event);
  return out;
}

// Each thread builds its lines in a buffer of its own that keeps its room from line to line.
template <class PutEvent>
std::expected<void, std::string> write_line(CentralLogStore& store, LogCategory category,
                                            PutEvent put_event) {
  // The time is read before the lock: lines may go back in time, the lock stays short.
  const std::int64_t ms = std::max<std::int64_t>(0, base::now_ms());
  thread_local std::string line;
  line.clear();
  put_line_text(line, category, ms, put_event);
  line += '\n';
  auto r = append_log_line(store, category, line);
  if (line.capacity() > 64 * 1024) std::string().swap(line);  // a rare huge line
  return r;
}

}  // namespace

std::string log_line_text(LogCategory category, const json::Value& event, std::int64_t unix_ms) {
  return line_text(category, unix_ms, [&](std::string& out) { json::Writer(out).value(event); });
}

std::string log_line_text_json(LogCategory category, std::string_view event_json,
                               std::int64_t unix_ms) {
  return line_text(category, unix_ms, [&](std::string& out) { out += event_json; });
}

std::expected<std::shared_ptr<CentralLogStore>, std::string> open_central_log_store(
    const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec || !fs::is_directory(root))
    return std::unexpected("create root " + root.string() + ": " +
                           (ec ? ec.message() : errno_text(ENOTDIR)));
  for (std::string_view sub : {"participants", "sessions"}) {
    fs::create_directories(root / sub, ec);
    if (ec || !fs::is_directory(root / sub))
      return std::unexpected("create " + std::string(sub) + ": " +
                             (ec ? ec.message() : errno_text(ENOTDIR)));
  }
  std::vector<BufferedLogFile> writers;
  writers.reserve(kLogWriterCount);
  for (std::string_view stem : kFileStems) {
    auto f = BufferedLogFile::open_append(root / (std::string(stem) + ".jsonl"));
    if (!f) return std::unexpected(std::move(f.error()));
    writers.push_back(std::move(*f));
  }
  return std::shared_ptr<CentralLogStore>(new CentralLogStore(root, std::move(writers)));
}

namespace {

struct Slot {
  std::shared_mutex current_lock;
  LogStoreHandle current;
  std::mutex registry_lock;
  std::vector<std::weak_ptr<CentralLogStore>> registry;
};

Slot& slot() {
  static Slot s;
  return s;
}

class LogThreads {
 public:
  void configure(LogThreadSettings s) {
    std::lock_guard lk(m_);
    settings_ = s;
  }

  // Starts `body` on `slot` unless it runs already. Named here rather than by the thread, so it
  // carries its name once started; Linux names are at most 15 bytes, logs keep the full name.
  template <class Body>
  void start_once(std::thread& slot, const char* name, Body body, const char* failure) {
    std::lock_guard lk(m_);
    stopping_ = false;
    if (slot.joinable()) return;
    try {
      slot = std::thread(std::move(body));
      pthread_setname_np(slot.native_handle(), name);
    } catch (const std::system_error& e) {
      blog::error(kTarget, failure, {{"error", std::string(e.what())}});
    }
  }

  // Each thread starts only when it is not running, so folder changes add none.
  void ensure_running() {
    start_once(
        flush_, "log-writer-flus", [this, p = settings_.flush_period] { flush_loop(p); },
        "failed to spawn log-writer-flush background thread; buffered lines will only "
        "flush on shutdown");
  }

  void ensure_health_running() {
    start_once(
        health_, "log-diag-health", [this, p = settings_.health_period] { health_loop(p); },
        "failed to spawn log-diagnostics-health background thread; health snapshots will "
        "be missing");
  }

  int running() {
    std::lock_guard lk(m_);
    return (flush_.joinable() ? 1 : 0) + (health_.joinable() ? 1 : 0);
  }

  void stop() {
    std::thread f, h;
    {
      std::lock_guard lk(m_);
      stopping_ = true;
      f = std::move(flush_);
      h = std::move(health_);
    }
    cv_.notify_all();
    if (f.joinable()) f.join();
    if (h.joinable()) h.join();
  }

  ~LogThreads() { stop(); }

 private:
  // False once stopping.
  bool wait(std::chrono::milliseconds period) {
    std::unique_lock lk(m_);
    return !cv_.wait_for(lk, period, [this] { return stopping_; });
  }

  void flush_loop(std::chrono::milliseconds period) {
    while (wait(period)) {
      for (const auto& s : live_log_stores()) (void)flush_log_store(*s);
    }
  }

  void health_loop(std::chrono::milliseconds period) {
    while (wait(period)) {
      if (auto s = log_store())
        (void)write_log_line(*s, LogCategory::Diagnostics, diagnostics_health_snapshot());
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  bool stopping_ = false;
  LogThreadSettings settings_;
  std::thread flush_;
  std::thread health_;
};

LogThreads& log_threads() {
  static LogThreads t;
  return t;
}

}  // namespace

std::expected<void, std::string> init_log_store(const fs::path& root) {
  auto opened = open_central_log_store(root);
  if (!opened) return std::unexpected("init central log store: " + opened.error());

  LogStoreHandle previous;
  {
    std::unique_lock w(slot().current_lock);
    previous = std::exchange(slot().current, *opened);
  }
  {
    std::lock_guard lk(slot().registry_lock);
    auto& reg = slot().registry;
    std::erase_if(reg, [](const auto& w) { return w.expired(); });
    reg.push_back(*opened);
  }
  opened->reset();
  if (previous) {
    if (auto r = flush_log_store(*previous); !r)
      blog::warn(kTarget, "failed to flush previous central log store during swap",
                 {{"error", r.error()}});
    previous.reset();
  }
  log_threads().ensure_running();
  if (auto current = log_store()) {
    auto banner = diagnostics_startup_banner(current->root());
    if (auto r = write_log_line(*current, LogCategory::Diagnostics, banner); !r)
      blog::error(kTarget, "failed to write diagnostics startup banner", {{"error", r.error()}});
  }
  log_threads().ensure_health_running();
  return {};
}

LogStoreHandle log_store() {
  std::shared_lock r(slot().current_lock);
  return slot().current;
}

std::expected<void, std::string> write_log_line(CentralLogStore& store, LogCategory category,
                                                const json::Value& event) {
  return write_line(store, category, [&](std::string& out) { json::Writer(out).value(event); });
}

std::expected<void, std::string> write_log_line_json(CentralLogStore& store, LogCategory category,
                                                     std::string_view event_json) {
  return write_line(store, category, [&](std::string& out) { out += event_json; });
}

// On its caller's stack, on cache lines of its own: the caller watches `done` while the holder
// reads the line and writes `done`, so nothing else of that stack moves between processors.
struct alignas(64) PendingLogLine {
  LogCategory category = LogCategory::Activity;
  std::string_view line;
  PendingLogLine* next = nullptr;
  std::optional<std::string> error;
  std::atomic<bool> done{false};
};

struct CentralLogStoreWriter {
  // Under the writers lock: the two buffered appends and the counters.
  static std::expected<void, std::string> append(CentralLogStore& store, LogCategory category,
                                                 std::string_view line) {
    const auto i = static_cast<std::size_t>(category);
    auto& w = store.writers_[i];
    const std::size_t text_size = line.size() - 1;
    // The text and its line feed go in as one append unless the text alone fills a buffer, in
    // which case it is written straight and only the line feed waits.
    const bool whole = text_size < kLogWriterBufferSize;
    auto r = w.append(whole ? line : line.substr(0, text_size));
    if (r && !whole) r = w.append("\n");
    if (!r) {
      const std::int64_t now = std::max<std::int64_t>(0, base::now_ms());
      std::lock_guard e(store.error_lock_);
      store.last_error_ = LastWriteError{now, std::string(to_text(category)), r.error()};
      return r;
    }
    // Only the writers lock changes the counters: plain stores, read atomically elsewhere.
    store.bytes_[i].store(store.bytes_[i].load(std::memory_order_relaxed) + text_size + 1,
                          std::memory_order_relaxed);
    store.lines_[i].store(store.lines_[i].load(std::memory_order_relaxed) + 1,
                          std::memory_order_relaxed);
    return {};
  }

  // Under the writers lock: appends every waiting line, oldest first, until none waits.
  static void drain(CentralLogStore& store) {
    while (PendingLogLine* newest = store.pending_.exchange(nullptr, std::memory_order_acquire)) {
      PendingLogLine* oldest = nullptr;
      while (newest != nullptr) {
        // The lines sit in their callers' caches: ask for all of them before the first append,
        // so their transfers overlap instead of stalling one append after another.
        const char* text = newest->line.data();
        for (std::size_t o = 0; o < newest->line.size(); o += 64) __builtin_prefetch(text + o);
        PendingLogLine* next = newest->next;
        newest->next = oldest;
        oldest = newest;
        newest = next;
      }
      while (oldest != nullptr) {
        // Read before `done`: its writer may return the moment it sees it.
        PendingLogLine* next = oldest->next;
        if (auto r = append(store, oldest->category, oldest->line); !r)
          oldest->error = std::move(r.error());
        oldest->done.store(true, std::memory_order_release);
        oldest = next;
      }
    }
  }

  static std::atomic<PendingLogLine*>& pending(CentralLogStore& store) { return store.pending_; }
  static SpinThenWaitMutex& lock(CentralLogStore& store) { return store.writers_lock_; }
};

// Every line joins the store's queue; whichever writer gets the writers lock appends all the
// queued lines in the order they joined, while the others only wait for their own to be done.
// Under contention one lock hand-over and one warm buffer serve many lines, instead of the
// lock and the buffer moving between processors for every line. The order of the lines in the
// files is the order they joined the queue.
std::expected<void, std::string> append_log_line(CentralLogStore& store, LogCategory category,
                                                 std::string_view line) {
  PendingLogLine me;
  me.category = category;
  me.line = line;
  auto& pending = CentralLogStoreWriter::pending(store);
  PendingLogLine* head = pending.load(std::memory_order_relaxed);
  do {
    me.next = head;
  } while (!pending.compare_exchange_weak(head, &me, std::memory_order_release,
                                          std::memory_order_relaxed));
  auto& lock = CentralLogStoreWriter::lock(store);
  for (int spins = 0; !me.done.load(std::memory_order_acquire); ++spins) {
    if (lock.try_lock()) {
      // Our line joined before the lock was taken: it is appended by the time this returns.
      CentralLogStoreWriter::drain(store);
      lock.unlock();
    } else if (spins < 128) {
#if defined(__x86_64__)
      __builtin_ia32_pause();
#endif
    } else if (spins < 192) {
      std::this_thread::yield();  // the lock holder may be waiting for a processor
    } else {
      // A long hold (a slow disk): sleep until the holder is done rather than spin.
      lock.lock();
      CentralLogStoreWriter::drain(store);
      lock.unlock();
    }
  }
  if (me.error) return std::unexpected(std::move(*me.error));
  return {};
}

std::expected<void, std::string> flush_log_store(CentralLogStore& store) {
  std::lock_guard lk(store.writers_lock_);
  // Lines that joined before the flush go out with it.
  CentralLogStoreWriter::drain(store);
  for (auto& w : store.writers_) {
    if (auto r = w.flush(); !r) return r;
  }
  return {};
}

namespace {

// A line count of zero means the category was never written (both counters move together).
CategoryCounters counters_of(const CentralLogStore& store,
                             const std::array<std::atomic<std::uint64_t>, kLogWriterCount>& c,
                             const std::array<std::atomic<std::uint64_t>, kLogWriterCount>& lines) {
  CategoryCounters out;
  for (std::size_t i = 0; i + 1 < kLogWriterCount; ++i)
    if (lines[i].load(std::memory_order_relaxed) > 0)
      out.emplace(to_text(static_cast<LogCategory>(i)), c[i].load(std::memory_order_relaxed));
  (void)store;
  return out;
}

}  // namespace

CategoryCounters category_bytes(const CentralLogStore& store) {
  return counters_of(store, store.bytes_, store.lines_);
}

CategoryCounters category_line_counts(const CentralLogStore& store) {
  return counters_of(store, store.lines_, store.lines_);
}

std::optional<LastWriteError> last_write_error(const CentralLogStore& store) {
  std::lock_guard lk(store.error_lock_);
  return store.last_error_;
}

std::vector<LogStoreHandle> live_log_stores() {
  std::vector<LogStoreHandle> out;
  std::lock_guard lk(slot().registry_lock);
  for (const auto& w : slot().registry)
    if (auto s = w.lock()) out.push_back(std::move(s));
  return out;
}

void flush_all_log_stores() {
  for (const auto& s : live_log_stores()) {
    if (auto r = flush_log_store(*s); !r)
      blog::warn(kTarget, "failed to flush central log store at " + s->root().string(),
                 {{"error", r.error()}});
  }
}

void configure_log_threads(LogThreadSettings settings) {
  log_threads().configure(settings);
}

int running_log_threads() {
  return log_threads().running();
}

void stop_log_threads() {
  log_threads().stop();
}

}  // namespace tzor::studio
