#include "tzor/api/decode/decode_session.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "tzor/adapter_core/decode.hpp"
#include "tzor/api/decode/decode_core.hpp"
#include "tzor/api/progress.hpp"
#include "tzor/base/hash.hpp"
#include "tzor/format_kvd/sidecar.hpp"

namespace tzor::api {

using adapter_core::ClockAnchor;
using adapter_core::Marker;
using adapter_core::Sample;
using format_kvd::PacketFramer;

double progress_ratio(std::uint64_t bytes_read, std::uint64_t total) {
  return total == 0 ? 1.0 : static_cast<double>(bytes_read) / static_cast<double>(total);
}

std::uint64_t total_file_size(const std::vector<std::filesystem::path>& paths) {
  std::uint64_t total = 0;
  for (const auto& p : paths) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(p, ec);
    if (!ec) total += n;
  }
  return total;
}

namespace {

// Asks for huge pages under the 2 MiB-aligned part of [data, data + bytes): the channel lists are
// filled once, front to back, and faulting them in 4 KiB at a time costs more than the decoding.
// Advice only: where the system has none to give, nothing changes.
void advise_huge_pages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto from = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void advise_channel_pages(adapter_core::CoreDecodeState& s) {
  for (const auto& n : adapter_core::named_series(s))
    advise_huge_pages(n.values->data(), n.values->capacity() * sizeof(std::int32_t));
}

// The list recycle_event_list last kept on this thread, empty, for the next record-road decode.
thread_local std::vector<adapter_core::DecodedEvent> t_spare_events;

// Room for a session's records before the first one, with its pages asked for as huge pages. Grown
// by doubling, the list of a five-minute recording is copied into fresh memory at every step,
// and each thread of a batch faulting those pages in one by one at once was what kept the batch
// from scaling. A stream's records are nearly all samples of 16 bytes or more in either framing
// (a core recording averages about 30), so this is room enough; pages never written cost nothing,
// and a stream that needs more (or passes the cap) grows its list as before. A list handed back by
// recycle_event_list on this thread is taken instead when it has the room.
void reserve_event_list(std::vector<adapter_core::DecodedEvent>& events, std::uint64_t bytes) {
  constexpr std::uint64_t kBytesPerRecord = 16;
  constexpr std::uint64_t kMostRecords = std::uint64_t{16} << 20;
  const auto want =
      static_cast<std::size_t>(std::min(bytes / kBytesPerRecord + 1024, kMostRecords));
  std::vector<adapter_core::DecodedEvent> spare = std::move(t_spare_events);
  t_spare_events = {};
  if (spare.capacity() >= want) {
    events = std::move(spare);
    return;
  }
  spare = {};
  events.reserve(want);
  advise_huge_pages(events.data(), events.capacity() * sizeof(adapter_core::DecodedEvent));
}

// Bytes the record road reads and frames at a time: the piece and, when the records are only
// checked, its records (about 30 bytes of recording each) stay in the core's own cache until they
// are checked, and no thread writes a read buffer of a whole window into fresh memory.
constexpr std::size_t kRecordPiece = 64u * 1024u;

// Room for the records of one piece, checked and dropped: the list this thread handed back last
// when it has the room, so that a batch worker reuses one list instead of mapping a fresh one
// per session.
void reserve_checked_list(std::vector<adapter_core::DecodedEvent>& events) {
  constexpr std::size_t kWant = kRecordPiece / 16;
  if (t_spare_events.capacity() >= kWant) {
    events = std::move(t_spare_events);
    t_spare_events = {};
    return;
  }
  events.reserve(kWant);
}

// Records checked and dropped as they are decoded: the quality walk over them and their count.
struct CheckedRecords {
  QualityAccumulator acc;
  std::uint64_t count = 0;

  // The name validate_decoded_events gives the record road's walk.
  CheckedRecords() { acc.source = "session"; }
  void check(std::vector<adapter_core::DecodedEvent>& records) {
    for (const adapter_core::DecodedEvent& e : records) walk_record(acc, e);
    count += records.size();
    records.clear();
  }
};

// Bytes handed to the session decode at a time: small enough that the copy out of the page
// cache, the hash and the framing all find them in the core's own cache.
constexpr std::size_t kDecodePiece = 128u * 1024u;

struct SourcePiece {
  std::span<const std::uint8_t> bytes;
  // Ends a read window: the bytes one read of at most kReadChunk would have returned. The
  // family decision is taken at window ends only, so the piece size never changes it.
  bool window_end = false;
  bool done = false;  // every source is read to its end
};

// Reads the sources in order as one stream, in pieces of at most `piece` bytes grouped into
// windows of at most kReadChunk, into a ring of `slots` buffers: piece n goes into slot
// n % slots, so a piece's bytes stay put until `slots` more pieces have been read.
class SourceReader {
 public:
  SourceReader(const std::vector<std::filesystem::path>& sources, std::size_t piece,
               std::size_t slots = 1)
      : sources_(sources), piece_(piece), slots_(slots), buffer_(new std::uint8_t[piece * slots]) {
    advise_huge_pages(buffer_.get(), piece * slots);
  }
  ~SourceReader() { close(); }
  SourceReader(const SourceReader&) = delete;
  SourceReader& operator=(const SourceReader&) = delete;

  std::expected<SourcePiece, DecodeError> next() {
    for (;;) {
      if (fd_ < 0) {
        if (index_ >= sources_.size()) return SourcePiece{{}, false, true};
        const auto& path = sources_[index_++];
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0)
          return std::unexpected(DecodeError{
              DecodeErrc::source_open, "reading data file " + path.string(), std::strerror(errno)});
      }
      const std::size_t want = std::min(piece_, kReadChunk - window_fill_);
      std::uint8_t* const slot = buffer_.get() + (pieces_ % slots_) * piece_;
      const ssize_t n = ::read(fd_, slot, want);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        close();
        return std::unexpected(DecodeError{DecodeErrc::source_read, std::strerror(err), {}});
      }
      if (n == 0) {
        close();
        if (window_fill_ == 0) continue;
        window_fill_ = 0;
        return SourcePiece{{}, true, false};
      }
      const auto got = static_cast<std::size_t>(n);
      bytes_read_ += got;
      window_fill_ += got;
      // A short read is where one large read would have stopped too.
      const bool window_end = got < want || window_fill_ == kReadChunk;
      if (window_end) window_fill_ = 0;
      ++pieces_;
      return SourcePiece{std::span<const std::uint8_t>(slot, got), window_end, false};
    }
  }

  std::uint64_t bytes_read() const { return bytes_read_; }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  const std::vector<std::filesystem::path>& sources_;
  std::size_t piece_;
  std::size_t slots_;
  // Left uninitialised: read() fills what is used.
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint64_t pieces_ = 0;  // pieces returned so far
  std::size_t index_ = 0;
  int fd_ = -1;
  std::uint64_t bytes_read_ = 0;
  std::size_t window_fill_ = 0;
};

// Pieces in flight between the reader, the hasher and the decode: enough that none of them
// waits on another's short stalls.
constexpr std::size_t kAheadSlots = 32;

// The channel road's source: the reading and the source SHA-256 each on a thread of their own,
// over the very pieces the decode frames, so that the copy out of the page cache, the hash and
// the decode overlap. On their own the hash and the copy each take about as long as the decode;
// in line they added up. The reader runs at most kAheadSlots pieces ahead of the slower of the
// other two; a piece is hashed in stream order and its bytes stay put until both are past it.
// Where the threads cannot be started everything runs in line, with the same pieces and digest.
class ReadAheadSource {
 public:
  explicit ReadAheadSource(const std::vector<std::filesystem::path>& sources)
      : reader_(sources, kDecodePiece, kAheadSlots), items_(kAheadSlots) {
    // The hasher first: until the reader runs it only waits, so where the reader cannot be
    // started nothing has been read yet and the in-line road starts from the beginning.
    try {
      hasher_thread_ = std::thread([this] { hash_loop(); });
      reader_thread_ = std::thread([this] { read_loop(); });
    } catch (const std::system_error&) {
      stop();
    }
    threaded_ = reader_thread_.joinable() && hasher_thread_.joinable();
  }
  ~ReadAheadSource() { stop(); }
  ReadAheadSource(const ReadAheadSource&) = delete;
  ReadAheadSource& operator=(const ReadAheadSource&) = delete;

  // The next piece in stream order; the one returned before may be reused from now on.
  std::expected<SourcePiece, DecodeError> next() {
    if (!threaded_) {
      auto piece = reader_.next();
      if (piece && !piece->bytes.empty()) sha_.update(piece->bytes);
      bytes_read_ = reader_.bytes_read();
      return piece;
    }
    std::unique_lock lk(m_);
    if (holding_) {
      holding_ = false;
      ++decoded_;
      space_cv_.notify_one();
    }
    item_cv_.wait(lk, [&] { return produced_ > decoded_; });
    const Item& item = items_[decoded_ % items_.size()];
    holding_ = true;
    if (item.thrown) std::rethrow_exception(item.thrown);
    bytes_read_ = item.bytes_read;
    return item.piece;
  }

  // Bytes up to the end of the piece last returned.
  std::uint64_t bytes_read() const { return bytes_read_; }

  // The digest of every byte of the sources; called once next() has said done.
  std::string finish_hex() {
    if (hasher_thread_.joinable()) hasher_thread_.join();
    stop();
    return sha_.finish_hex();
  }

 private:
  struct Item {
    std::expected<SourcePiece, DecodeError> piece = SourcePiece{};
    std::uint64_t bytes_read = 0;
    std::exception_ptr thrown;  // what reading threw, thrown again on the decode's thread
  };

  // The end of the stream or its first error: nothing follows.
  static bool last(const Item& item) { return item.thrown || !item.piece || item.piece->done; }

  void read_loop() {
    std::unique_lock lk(m_);
    for (;;) {
      space_cv_.wait(
          lk, [&] { return stopping_ || std::min(decoded_, hashed_) + items_.size() > produced_; });
      if (stopping_) return;
      lk.unlock();
      Item item;
      try {
        item.piece = reader_.next();
        item.bytes_read = reader_.bytes_read();
      } catch (...) {
        item.thrown = std::current_exception();
      }
      const bool end = last(item);
      lk.lock();
      items_[produced_ % items_.size()] = std::move(item);
      ++produced_;
      item_cv_.notify_all();
      if (end) return;
    }
  }

  void hash_loop() {
    std::unique_lock lk(m_);
    for (;;) {
      item_cv_.wait(lk, [&] { return stopping_ || produced_ > hashed_; });
      if (stopping_) return;
      const Item& item = items_[hashed_ % items_.size()];
      if (last(item)) return;
      const std::span<const std::uint8_t> bytes = item.piece->bytes;
      lk.unlock();
      if (!bytes.empty()) sha_.update(bytes);
      lk.lock();
      ++hashed_;
      space_cv_.notify_one();
    }
  }

  // Ends both threads at their next piece boundary; the pieces may go away after.
  void stop() {
    {
      std::lock_guard lk(m_);
      stopping_ = true;
    }
    space_cv_.notify_all();
    item_cv_.notify_all();
    if (reader_thread_.joinable()) reader_thread_.join();
    if (hasher_thread_.joinable()) hasher_thread_.join();
  }

  SourceReader reader_;  // used by the reader thread only, once it runs
  base::Sha256Stream sha_;
  std::mutex m_;
  std::condition_variable space_cv_, item_cv_;
  std::vector<Item> items_;  // item n in items_[n % size]
  std::uint64_t produced_ = 0, decoded_ = 0, hashed_ = 0;
  bool holding_ = false;  // the decode still reads the item it was given last
  bool stopping_ = false;
  bool threaded_ = false;
  std::uint64_t bytes_read_ = 0;
  // Last: started once everything they use is in place.
  std::thread reader_thread_, hasher_thread_;
};

struct ProgressTimer {
  MonoTime last = std::chrono::steady_clock::now();
  std::optional<MonoTime> decode_started;
  std::uint64_t total = 0;

  void check(std::uint64_t bytes_read, std::uint64_t packet_count, std::uint64_t events_emitted) {
    if (!verbose_progress_enabled()) return;
    const auto now = std::chrono::steady_clock::now();
    if (std::chrono::duration_cast<std::chrono::seconds>(now - last).count() < 3) return;
    last = now;
    const double ratio = progress_ratio(bytes_read, total);
    emit_progress("packet_decode", "progress",
                  json::Value::object({{"message", "decode still running"},
                                       {"packet_count", packet_count},
                                       {"packets_processed", packet_count},
                                       {"events_emitted", events_emitted},
                                       {"progress_ratio", ratio}}),
                  decode_started);
  }
};

json::Value family_value(std::optional<DeviceFamily> f) {
  if (!f) return nullptr;
  return std::string(format_kvd::device_family_name(*f));
}

void emit_start_events(const std::string& session_path, std::uint64_t size,
                       json::Value device_family) {
  emit_progress("file_read", "start",
                json::Value::object({{"session_path", session_path}, {"file_size_bytes", size}}));
  emit_progress("packet_parse", "start", json::Value::object({{"session_path", session_path}}));
  emit_progress("packet_decode", "start",
                json::Value::object(
                    {{"session_path", session_path}, {"device_family", std::move(device_family)}}));
}

void emit_finish_events(std::uint64_t bytes_read, std::uint64_t packet_count, const FramerStats& st,
                        std::uint64_t event_count, std::optional<MonoTime> decode_started) {
  emit_progress("file_read", "finish", json::Value::object({{"bytes_read", bytes_read}}));
  emit_progress("packet_parse", "finish",
                json::Value::object({{"packet_count", packet_count},
                                     {"packets_ok", st.packets},
                                     {"crc_errors", st.crc_errors},
                                     {"parse_errors", st.invalid},
                                     {"bytes_consumed", st.end_offset}}));
  emit_progress("packet_decode", "finish", json::Value::object({{"event_count", event_count}}),
                decode_started);
}

std::expected<std::optional<format_kvd::SessionSidecar>, DecodeError> load_sidecar(
    const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  auto sc = format_kvd::read_sidecar(*path);
  if (!sc) return std::unexpected(DecodeError{DecodeErrc::sidecar, sc.error().message(), {}});
  return std::optional<format_kvd::SessionSidecar>(std::move(*sc));
}

// One fixed framing of the event road's stream (resynchronising, as the record framer does), its
// records decoded as they are framed onto the lists it writes: the session's own, or lists of its
// own while the family is open.
class FamilyReading {
 public:
  FamilyReading(DeviceFamily family, std::vector<adapter_core::DecodedEvent>& events,
                std::vector<std::string>& warnings)
      : family_(family), events_(&events), warnings_(&warnings) {
    c_.resync = true;
  }
  explicit FamilyReading(DeviceFamily family) : FamilyReading(family, own_events, own_warnings) {}
  FamilyReading(const FamilyReading&) = delete;
  FamilyReading& operator=(const FamilyReading&) = delete;

  void use(std::vector<adapter_core::DecodedEvent>& events, std::vector<std::string>& warnings) {
    events_ = &events;
    warnings_ = &warnings;
  }

  // Frames and decodes `chunk` as the continuation of the stream; `core_tag_seen`, when given, is
  // set once a record with a good checksum carries a core-only tag.
  void push(std::span<const std::uint8_t> chunk, bool* core_tag_seen) {
    const DeviceFamily f = family_;
    format_kvd::framer_push(
        c_, chunk,
        [f](std::span<const std::uint8_t> b, std::size_t i) {
          return format_kvd::probe_packet(b, i, f);
        },
        [&](const format_kvd::PacketView& v) {
          ++records;
          if (core_tag_seen && v.crc_ok && is_core_only_tag(v.tag)) *core_tag_seen = true;
          if (f == DeviceFamily::core)
            adapter_core::append_core_record("session", v, *events_, *warnings_);
          else
            adapter_core::append_wrist_record("session", v, *events_, *warnings_);
        });
  }
  FramerStats finish() && { return c_.finish(); }

  std::uint64_t records = 0;  // framed so far
  std::vector<adapter_core::DecodedEvent> own_events;
  std::vector<std::string> own_warnings;

 private:
  format_kvd::FramerCounters c_;
  DeviceFamily family_;
  std::vector<adapter_core::DecodedEvent>* events_;
  std::vector<std::string>* warnings_;
};

// The family decision of an unhinted decode.
struct FamilyDecision {
  std::optional<DeviceFamily> family;
  bool core_tag_seen = false;
  bool any_record = false;

  explicit FamilyDecision(std::optional<DeviceFamily> hint) : family(hint) {}
  bool decided() const { return family.has_value(); }

  void after_chunk(std::uint64_t bytes_read, bool records_so_far) {
    any_record = any_record || records_so_far;
    if (family || !any_record) return;
    if (core_tag_seen)
      family = DeviceFamily::core;
    else if (bytes_read >= kReadChunk)
      family = DeviceFamily::wrist;
  }
  // The stream ended undecided: records without a core-only tag mean wrist; no record at all
  // leaves the family open.
  std::optional<DeviceFamily> at_end() {
    if (!family && any_record) family = core_tag_seen ? DeviceFamily::core : DeviceFamily::wrist;
    return family;
  }
};

std::uint64_t events_in(const adapter_core::CoreDecodeState& s) {
  return s.sample_count + s.marker_records.size() + s.clock_anchors.size();
}

}  // namespace

std::expected<SourcesOutcome, DecodeError> decode_session_sources(
    const std::string& session_name, const std::vector<std::filesystem::path>& sources,
    const std::string& session_path, const std::optional<std::filesystem::path>& sidecar_path,
    std::optional<DeviceFamily> family_hint, bool magnetometer) {
  const std::uint64_t total = total_file_size(sources);
  ProgressTimer progress;
  progress.total = total;
  progress.decode_started = progress_stage_start();
  emit_start_events(session_path, total, family_value(family_hint));

  DecodedSession out;
  out.channels.magneto_enabled = magnetometer;
  out.channels.motion_enabled = true;
  adapter_core::reserve_channel_capacity(
      out.channels, static_cast<std::size_t>(std::max<std::uint64_t>(1024, total / 32)));
  advise_channel_pages(out.channels);
  QualityAccumulator qc;
  qc.source = session_name;
  std::uint64_t packet_count = 0;
  ReadAheadSource reader(sources);
  progress.last = std::chrono::steady_clock::now();
  FramerStats stats;

  if (family_hint == DeviceFamily::wrist) {
    PacketFramer framer(DeviceFamily::wrist, true);
    bool framed = false;
    for (;;) {
      auto piece = reader.next();
      if (!piece) return std::unexpected(piece.error());
      if (piece->done) break;
      auto batch = framer.push(piece->bytes);
      packet_count += batch.size();
      framed = framed || !batch.empty();
      if (piece->window_end && framed) return FallBack{};
    }
    stats = std::move(framer).finish();
  } else {
    // Without a hint the family is decided by tags over the first read window (8 MiB of the
    // stream, or until the first window that frames a record): core once a record with a good
    // checksum carries a core-only tag, else wrist. The core reading of the stream is the same
    // with and without the hint, so both give the same session, however the files are cut.
    FamilyDecision decision(family_hint);
    // Only whether the wrist reading frames anything matters here: count, keep nothing.
    format_kvd::FramerCounters wrist_probe;
    bool wrist_framed = false;
    CoreStreamFramer framer(true);
    CoreDecodeContext ctx{packet_count, out.channels, qc, out.warnings,
                          decision.decided() ? nullptr : &decision.core_tag_seen};
    for (;;) {
      auto piece = reader.next();
      if (!piece) return std::unexpected(piece.error());
      if (piece->done) break;
      if (!piece->bytes.empty()) {
        framer.push_and_decode(piece->bytes, ctx);
        if (!decision.decided())
          format_kvd::framer_push(
              wrist_probe, piece->bytes,
              [](std::span<const std::uint8_t> b, std::size_t i) {
                return format_kvd::probe_packet(b, i, DeviceFamily::wrist);
              },
              [&](const format_kvd::PacketView&) { wrist_framed = true; });
      }
      if (!piece->window_end) continue;
      if (!decision.decided()) {
        decision.after_chunk(reader.bytes_read(), packet_count > 0 || wrist_framed);
        wrist_framed = false;
        if (decision.family == DeviceFamily::wrist) return FallBack{};
        if (decision.decided()) {
          ctx.core_tag_seen = nullptr;
          wrist_probe = {};
        }
      }
      progress.check(reader.bytes_read(), packet_count, events_in(out.channels));
    }
    if (decision.at_end() == DeviceFamily::wrist) return FallBack{};
    stats = std::move(framer).finish();
  }

  const std::uint64_t events_emitted = events_in(out.channels);
  emit_finish_events(reader.bytes_read(), packet_count, stats, events_emitted,
                     progress.decode_started);
  auto sidecar = load_sidecar(sidecar_path);
  if (!sidecar) return std::unexpected(sidecar.error());
  const format_kvd::SessionSidecar* sc = *sidecar ? &**sidecar : nullptr;
  QcOutcome q = run_qc_stage(
      json::Value::object({{"event_count", events_emitted}, {"sidecar_present", sc != nullptr}}),
      [&] { return finalize_qc_report(std::move(qc), sc, stats.crc_errors, stats.invalid); });
  out.qc_events = std::move(q.events);
  out.validation = std::move(q.report);
  out.source_sha256 = reader.finish_hex();
  out.parser_stats = stats;
  out.sample_count = out.channels.sample_count;
  out.marker_count = out.channels.marker_count;
  return out;
}

std::expected<DecodedEventSession, DecodeError> decode_session_files(
    const std::vector<std::filesystem::path>& sources, const std::string& session_path,
    const std::optional<std::filesystem::path>& sidecar_path,
    std::optional<DeviceFamily> family_hint, RecordUse use) {
  const std::uint64_t total = total_file_size(sources);
  ProgressTimer progress;
  progress.total = total;
  progress.decode_started = progress_stage_start();
  emit_start_events(session_path, total, family_value(family_hint));

  DecodedEventSession out;
  const bool keep = use == RecordUse::keep;
  // Without keeping: the records of each piece are checked and dropped, the list reused.
  CheckedRecords walk;
  auto check_records = [&] {
    if (!keep) walk.check(out.events);
  };
  // The same for the list of an undecided wrist reading, apart, taken over if the family turns
  // out wrist: a core recording read as wrist records still yields a few thousand of them.
  CheckedRecords wrist_walk;
  if (keep)
    reserve_event_list(out.events, total);
  else
    reserve_checked_list(out.events);
  std::uint64_t packet_count = 0, events_emitted = 0;
  SourceReader reader(sources, kRecordPiece);
  progress.last = std::chrono::steady_clock::now();

  // Undecided: both fixed framings read the stream, each decoding its records onto lists of its
  // own, until the family is known (at most the first read window); then the other reading is
  // dropped. The core reading writes the session's lists, the wrist reading its own unless the
  // hint names it. Records are decoded where they lie in the stream, never copied out first.
  FamilyDecision decision(family_hint);
  std::optional<FamilyReading> core, wrist;
  if (family_hint != DeviceFamily::wrist)
    core.emplace(DeviceFamily::core, out.events, out.warnings);
  if (family_hint == DeviceFamily::wrist) {
    wrist.emplace(DeviceFamily::wrist, out.events, out.warnings);
  } else if (!family_hint) {
    wrist.emplace(DeviceFamily::wrist);
  }

  auto after_records = [&](std::uint64_t framed) {
    packet_count += framed;
    if (framed == 0) return;
    events_emitted = walk.count + out.events.size();
    progress.check(reader.bytes_read(), packet_count, events_emitted);
  };
  auto settle = [&] {
    if (decision.family == DeviceFamily::core) {
      wrist.reset();
      after_records(core->records);
    } else {
      // What was checked came from the core reading, dropped now.
      walk = std::move(wrist_walk);
      core.reset();
      out.events = std::move(wrist->own_events);
      out.warnings = std::move(wrist->own_warnings);
      wrist->use(out.events, out.warnings);
      after_records(wrist->records);
    }
  };

  for (;;) {
    auto piece = reader.next();
    if (!piece) return std::unexpected(piece.error());
    if (piece->done) break;
    const std::span<const std::uint8_t> bytes = piece->bytes;
    if (decision.decided()) {
      auto& reading = decision.family == DeviceFamily::core ? *core : *wrist;
      const std::uint64_t before = reading.records;
      reading.push(bytes, nullptr);
      check_records();
      after_records(reading.records - before);
      continue;
    }
    core->push(bytes, &decision.core_tag_seen);
    wrist->push(bytes, nullptr);
    check_records();  // undecided, the core reading writes the session's list
    if (!keep) wrist_walk.check(wrist->own_events);
    // The framing carries records across pieces and the family is decided at window ends
    // alone, so the piece size changes no record.
    if (!piece->window_end) continue;
    decision.after_chunk(reader.bytes_read(), core->records > 0 || wrist->records > 0);
    if (decision.decided()) {
      settle();
      check_records();
    }
  }
  if (!decision.decided() && decision.at_end()) settle();
  check_records();
  const std::uint64_t event_count = walk.count + out.events.size();
  // Undecided at the end: nothing was framed; the core framer's counters stand.
  FramerStats stats = decision.family == DeviceFamily::wrist ? std::move(*wrist).finish()
                                                             : std::move(*core).finish();

  emit_finish_events(reader.bytes_read(), packet_count, stats, event_count,
                     progress.decode_started);
  const auto utc_started = progress_stage_start();
  emit_progress("utc_attach", "start", json::Value::object({{"event_count", event_count}}));
  attach_wall_clock(out.events);
  emit_progress("utc_attach", "finish", json::Value::object({{"status", "attached"}}), utc_started);

  auto sidecar = load_sidecar(sidecar_path);
  if (!sidecar) return std::unexpected(sidecar.error());
  const format_kvd::SessionSidecar* sc = *sidecar ? &**sidecar : nullptr;
  QcOutcome q = run_qc_stage(
      json::Value::object({{"event_count", event_count}, {"sidecar_present", sc != nullptr}}), [&] {
        if (!keep)
          return finish_record_walk(std::move(walk.acc), sc, stats.crc_errors, stats.invalid);
        return validate_decoded_events("session", out.events, sc, stats.crc_errors, stats.invalid);
      });
  out.qc_events = std::move(q.events);
  out.validation = std::move(q.report);
  out.parser_stats = stats;
  return out;
}

void recycle_event_list(std::vector<DecodedEvent>&& events) {
  std::vector<DecodedEvent> list = std::move(events);
  list.clear();
  if (list.capacity() > t_spare_events.capacity()) t_spare_events = std::move(list);
}

std::expected<DecodedEventSession, DecodeError> decode_session_file(
    const std::filesystem::path& session_path,
    const std::optional<std::filesystem::path>& sidecar_path,
    std::optional<DeviceFamily> family_hint, RecordUse use) {
  return decode_session_files({session_path}, session_path.string(), sidecar_path, family_hint,
                              use);
}

std::vector<AnchorPoint> collect_clock_anchors(const std::vector<DecodedEvent>& events) {
  std::vector<AnchorPoint> out;
  for (const auto& e : events)
    if (const auto* a = std::get_if<ClockAnchor>(&e)) out.push_back({a->tick, a->time_us});
  std::stable_sort(out.begin(), out.end(),
                   [](const AnchorPoint& a, const AnchorPoint& b) { return a.tick < b.tick; });
  return out;
}

namespace {

std::int64_t linear(std::uint64_t t, const AnchorPoint& a) {
  // Wrapping signed 64-bit arithmetic, done on the unsigned bit patterns.
  const std::uint64_t d = t - a.tick;
  return static_cast<std::int64_t>(d * 1000u + static_cast<std::uint64_t>(a.time_us));
}

std::int64_t saturate(double v) {
  if (std::isnan(v)) return 0;
  constexpr double kTop = 9223372036854775808.0;  // 2^63
  if (v >= kTop) return std::numeric_limits<std::int64_t>::max();
  if (v < -kTop) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace

std::optional<std::int64_t> tick_to_unix_us(std::uint64_t t, std::span<const AnchorPoint> a) {
  if (a.empty()) return std::nullopt;
  if (a.size() == 1 || t <= a[0].tick) return linear(t, a[0]);
  for (std::size_t i = 0; i + 1 < a.size(); ++i) {
    if (a[i].tick <= t && t <= a[i + 1].tick) {
      if (a[i].tick == a[i + 1].tick) return a[i].time_us;
      const double ratio =
          static_cast<double>(t - a[i].tick) / static_cast<double>(a[i + 1].tick - a[i].tick);
      const auto dt = static_cast<std::int64_t>(static_cast<std::uint64_t>(a[i + 1].time_us) -
                                                static_cast<std::uint64_t>(a[i].time_us));
      const double v = static_cast<double>(a[i].time_us) + ratio * static_cast<double>(dt);
      return saturate(std::round(v));
    }
  }
  return linear(t, a.back());
}

void attach_wall_clock(std::vector<DecodedEvent>& events) {
  const std::vector<AnchorPoint> anchors = collect_clock_anchors(events);
  if (anchors.empty()) return;
  for (auto& e : events) {
    if (auto* s = std::get_if<Sample>(&e)) {
      if (!s->time_us) s->time_us = tick_to_unix_us(s->tick, anchors);
    } else if (auto* m = std::get_if<Marker>(&e)) {
      if (!m->time_us) m->time_us = tick_to_unix_us(m->tick, anchors);
    }
  }
}

}  // namespace tzor::api
