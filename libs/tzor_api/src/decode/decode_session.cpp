#include "tzor/api/decode/decode_session.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "page_warmer.hpp"
#include "source_reader.hpp"
#include "tzor/adapter_core/decode.hpp"
#include "tzor/api/decode/decode_core.hpp"
#include "tzor/api/progress.hpp"
#include "tzor/format_kvd/framer_scan.hpp"
#include "tzor/format_kvd/sidecar.hpp"

namespace tzor::api::decode {

using detail::advise_huge_pages;
using detail::PageWarmer;
using detail::ReadAheadSource;
using detail::SourceReader;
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

// What a final sidecar with a valid wall clock says the recording spans; none otherwise (an
// unfinished recording's sidecar may be older than its last samples).
std::optional<std::uint64_t> recording_span_ms(const format_kvd::SessionSidecar* sc) {
  if (!sc || sc->final_flag != true || sc->wall_clock_valid == false) return std::nullopt;
  if (!sc->start_timestamp_us || !sc->end_timestamp_us) return std::nullopt;
  if (*sc->end_timestamp_us <= *sc->start_timestamp_us) return std::nullopt;
  return static_cast<std::uint64_t>(*sc->end_timestamp_us - *sc->start_timestamp_us) / 1000;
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

// Bytes each ADS list is kept faulted in ahead of the decode: a few huge pages, enough that the
// decode seldom finds one missing, and little enough that a list's unused reserve costs no more.
constexpr std::size_t kWarmAhead = std::size_t{4} << 20;
// Recordings from which the lists are warmed: below, a thread of its own costs more than the
// few pages it would fault in (a batch decodes many short recordings at once).
constexpr std::uint64_t kWarmFrom = std::uint64_t{64} << 20;

// The six ADS lists, which hold most of a core recording's samples and fill in step.
std::array<adapter_core::Series*, 6> ads_lists(adapter_core::CoreDecodeState& s) {
  return {&s.TicksA, &s.ECG, &s.V2ecg, &s.Z0, &s.SCL, &s.Visrc};
}

std::vector<PageWarmer::Region> ads_regions(adapter_core::CoreDecodeState& s) {
  std::vector<PageWarmer::Region> regions;
  for (adapter_core::Series* v : ads_lists(s))
    regions.push_back({v->data(), v->capacity() * sizeof(std::int32_t), sizeof(std::int32_t)});
  return regions;
}

// The warmer follows the lists while they stay where they were reserved; once one has grown
// past its reserve (and moved) there is nothing left for it to do.
void report_filled(PageWarmer& warmer, adapter_core::CoreDecodeState& s,
                   const std::vector<PageWarmer::Region>& regions) {
  const auto lists = ads_lists(s);
  for (std::size_t k = 0; k < lists.size(); ++k)
    if (lists[k]->data() != regions[k].data) {
      warmer.stop();
      return;
    }
  warmer.filled(s.TicksA.size());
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
  const std::vector<PageWarmer::Region> warm_regions = ads_regions(out.channels);
  PageWarmer warmer(total >= kWarmFrom ? warm_regions : std::vector<PageWarmer::Region>{},
                    kWarmAhead);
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
        report_filled(warmer, out.channels, warm_regions);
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
    warmer.stop();
    stats = std::move(framer).finish();
    settle_damaged_ads_ticks(out.channels);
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
  out.recording_span_ms = recording_span_ms(sc);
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

}  // namespace tzor::api::decode
