/*
 * Writes one synthetic recording per scenario and, next to it, a JSON document saying what a
 * decoder should report for it. A scenario name becomes a Spec, and one of three builders then
 * pushes records into an Emitter in stream order. The Emitter writes the bytes, hashes them and
 * hands each record to the expectation models with its offset, so the file and the expected
 * answers grow in step. Once the stream is closed, generate() cuts it into parts, writes the
 * sidecar and label files, and assembles the document from the models, the signals and the
 * hand-worked plans for labels and sidecars. Those plans state text and expected result side by
 * side, so a change to one needs the same change in the other.
 */
#include "generator.hpp"

#include <cmath>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>

#include "model.hpp"
#include "record.hpp"
#include "signals.hpp"
#include "tar.hpp"

namespace kvdsynth {

namespace fs = std::filesystem;

namespace {

// In microseconds, and the moment given to the first tick by both builders. stamp() divides it
// down to seconds, so label files and anchors share one origin. The "hidden" label variant spells
// this same moment out as text and has to follow any change here.
constexpr std::int64_t kT0 = 1714554000000000;  // 2024-05-01 09:00:00 UTC
constexpr std::uint64_t kChunk = 8388608;
constexpr const char* kHeader =
    R"({"SUBJECT_ID":"P03","S/N":"SYN-0001","App version":"synthetic-1","SENSORNAME":"TZOR-CORE-SYN","scl_hardware_present":true})";
// The formulas count channels from 1 while the code indexes from 0. ECG on ch4 is therefore ch[3]
// in build_core, and V2ecg on ch2 is ch[1]; lead-off and flat leads zero exactly those slots.
constexpr const char* kAdsInfo =
    R"({"calc":[{"name":"ECG","formula":"ch4"},{"name":"V2ecg","formula":"ch2"},{"name":"Z0","formula":"ch3"},{"name":"SCL","formula":"ch1"}]})";

// The plan for one scenario. The defaults describe a ten-second core recording in one piece with a
// final sidecar and no faults; spec_for() changes just what a scenario needs, and the builders and
// generate() then read it without altering it.
struct Spec {
  std::string name;
  std::string rec;     // recording base name
  std::string subdir;  // folder of the recording inside the scenario folder
  Framing family = Framing::Core;
  double duration_s = 10;
  // Milliseconds between battery, pressure, magnetometer and motion records, in that order. Zero
  // or less turns a kind off, and build_core tests for that before it takes the remainder, which
  // would otherwise divide by zero. A period of 40 gives 25 records a second, the first at
  // millisecond 0.
  int b_ms = 1000, d_ms = 1000, g_ms = 1000, m_ms = 1000;
  bool header = true;
  std::vector<std::string> ads_infos;  // flagged 'A' texts, in order
  std::vector<std::pair<double, std::string>> markers;
  // Zero means no periodic anchors. Both builders test for it first: the core loop would divide by
  // zero, and the wrist loop would add zero to its next anchor tick and never leave its while.
  int anchor_every_ms = 10000;
  bool faults = false;
  // How many extra files the finished stream is also cut into. With 1 there is just the whole
  // recording, which is written in either case.
  int parts = 1;
  // Variant name understood by make_sidecar(); "missing" leads to no sidecar file.
  std::string sidecar = "final";
  // Variant name understood by label_plan() and write_labels(). Empty means that the scenario has
  // no label files.
  std::string quillmark;
  bool wrist16 = false;
  bool seq_faults = false;
  std::string fixture;  // hand fixtures: a short stream built by name
  // When set, takes the place of the drift in GenOptions for the anchors of a core recording.
  std::optional<double> drift_ppm;
  bool chunk_faults = false;
  // "tickfaults": one ADS tick 500 ms back and the last at 2^31 - 1; "tickjump": one ADS tick
  // 2^28 ms ahead.
  std::string tick_fault;
  bool flat_leads = false;   // ECG and V2ecg at 0 throughout
  bool motion_only = false;  // no ADS, battery, pressure or magnetometer records
};

// The dense grid the ticks make when each is laid onto itself: a step back, or a step more than
// a minute (60000 ticks) ahead, is skipped and the next step is measured from the last tick
// placed; the last tick is never placed, and the first slot is dropped. The grid holds at most
// 8 slots per tick plus a minute, and at most twice the final sidecar's span plus a minute
// (never more than 48 hours). Returns {length, back_steps, long_gaps}, or the step that would
// pass that bound.
struct GridOracle {
  std::uint64_t length = 0, back_steps = 0, long_gaps = 0;
  bool jump = false;
  std::int64_t from_tick = 0, to_tick = 0;
  // Index into the tick list given to grid_oracle(), so it counts ADS ticks and not records of the
  // stream.
  std::uint64_t record = 0;
};

// With one ADS record a millisecond for 300 s there are 300000 ticks. One slot is there at the
// start and the steps up to tick 299998 add 299998 more; dropping the first leaves a length of
// 299998. The "tickfaults" stream gives the same length with one back step, because its huge last
// tick is never looked at, and "tickjump" gives it with one long gap.
GridOracle grid_oracle(const std::vector<std::int32_t>& ticks,
                       std::optional<std::uint64_t> sidecar_span_ms) {
  GridOracle g;
  const std::size_t n = ticks.size();
  if (n == 0) return g;
  std::uint64_t limit = std::min<std::uint64_t>(172800000u, 8u * n + 60000u);
  // For a final 300 s sidecar and 300000 ticks the tick rule allows 8 * 300000 + 60000 = 2460000
  // slots, but the span rule allows 2 * 300000 + 60000 = 660000, and the smaller one counts.
  if (sidecar_span_ms) limit = std::min<std::uint64_t>(limit, 2u * *sidecar_span_ms + 60000u);
  std::uint64_t slots = 1;
  std::int64_t last = ticks[0];
  for (std::size_t j = 1; j + 1 < n; ++j) {
    const std::int64_t d = static_cast<std::int64_t>(ticks[j]) - last;
    // The last placed tick stays where it is on a skip. If it followed the bad tick back, the
    // return to normal ticks would be laid out a second time and the grid would come out too long.
    if (d < 0) {
      ++g.back_steps;
      continue;
    }
    // Here too the last placed tick must not move. One tick 2^28 ahead then costs a single long
    // gap; had it been taken over, each normal tick after it would count as a back step.
    if (d > 60000) {
      ++g.long_gaps;
      continue;
    }
    // Tested before the slots are added, so the ticks reported are the last one placed and the one
    // that would have crossed the limit. The length stays 0 in that case, and generate() writes a
    // grid error in place of a grid.
    if (slots + static_cast<std::uint64_t>(d) > limit) {
      g.jump = true;
      g.from_tick = last;
      g.to_tick = ticks[j];
      g.record = j;
      return g;
    }
    slots += static_cast<std::uint64_t>(d);
    last = ticks[j];
  }
  // A lone slot is kept, so one or two ticks both give a length of 1. Only an empty tick list
  // gives 0.
  g.length = slots >= 2 ? slots - 1 : slots;
  return g;
}

// Makes the parent folders first, since an output stream creates none. The single test after the
// write also catches a failed open, because a stream that could not open stays in its failed
// state. A size of 0 still leaves an empty file behind.
void write_file(const fs::path& p, const void* data, std::size_t n) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
  if (!f) throw std::runtime_error("writing " + p.string());
}
void write_text(const fs::path& p, const std::string& s) {
  write_file(p, s.data(), s.size());
}

std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string sha_of(std::span<const std::uint8_t> b) {
  Sha256 s;
  s.update(b);
  return s.hex();
}
std::string sha_of(const std::string& s) {
  return sha_of(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// Writes the stream, keeps its facts and feeds the expected decode of every road.
class Emitter {
 public:
  // Builds models for both readings of the stream: those of its own family and one that takes the
  // same bytes for the other family. A core stream has two of its own, with and without the
  // magnetometer. The pointers that stay null are how the other methods tell which family is being
  // written.
  Emitter(const fs::path& file, Framing family, const std::string& session)
      : out_(file, std::ios::binary | std::ios::trunc), family_(family) {
    if (!out_) throw std::runtime_error("writing " + file.string());
    if (family == Framing::Core) {
      core_ = std::make_unique<CoreModel>(session, true);
      core_nomag_ = std::make_unique<CoreModel>(session, false);
      wrist_alt_ = std::make_unique<WristModel>();
    } else {
      wrist_ = std::make_unique<WristModel>();
      core_alt_ = std::make_unique<CoreModel>(session, true);
    }
  }

  // Everything noted here uses offset_ as the start of the record, so put(), which moves it on,
  // has to come last. A record whose framing is not that of the stream is still written and listed
  // but reaches no model.
  void rec(const Rec& r) {
    const auto b = encode(r);
    if (r.framing == Framing::Core) {
      if (core_) {
        core_->record(r, b, offset_), core_nomag_->record(r, b, offset_);
        wrist_alt_->record(r, b, offset_);
      }
    } else if (wrist_) {
      wrist_->record(r, b, offset_);
      core_alt_->record(r, b, offset_);
    }
    if (r.core_field != 0) core_field_used_ = true;
    // Without a hint the family is core once the first chunk holds a record with a good
    // checksum whose tag only the core family has.
    if (crc_ok(r) && offset_ + b.size() <= kChunk &&
        (r.tag == 'A' || r.tag == 'B' || r.tag == 'G' || r.tag == 'M'))
      core_tag_seen_ = true;
    tags_[std::string(1, static_cast<char>(r.tag))] += 1;
    ++records_;
    if (!crc_ok(r)) ++crc_bad_;
    {
      // One line of text per record goes into a running hash, so long streams can be compared in
      // full without being listed. An unflagged 20-byte 'B' record at offset 40 with a good
      // checksum gives "40,20,66,0,1", the tag being written as its decimal byte value.
      const std::string line = std::to_string(offset_) + "," + std::to_string(b.size()) + "," +
                               std::to_string(r.tag) + "," + (r.flag ? "1" : "0") + "," +
                               (crc_ok(r) ? "1" : "0") + "\n";
      list_sha_.update(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
    }
    // The counter has already gone up, so the 200th record is still kept. One more and walk()
    // reports null in place of a list, never a list that stops short.
    if (records_ <= 200)
      list_.push_back({{"offset", offset_},
                       {"length", b.size()},
                       {"tag", std::string(1, static_cast<char>(r.tag))},
                       {"flag", r.flag},
                       {"crc_ok", crc_ok(r)}});
    // Keeps the first record start in each 4096-byte page, which is enough to choose cut points
    // and stays small for long streams. With starts at 0, 4090 and 4110, the ones at 0 and 4110
    // are kept.
    if (offset_ / 4096 != last_sparse_ / 4096 || starts_.empty()) {
      starts_.push_back(offset_);
      last_sparse_ = offset_;
    }
    // A record that ends exactly on the 8 MiB mark does not count, as nothing of it lies beyond.
    // Offsets only grow, so at most one record can match; if none does, the value stays null.
    if (offset_ < kChunk && offset_ + b.size() > kChunk)
      straddle_ = json{{"offset", offset_}, {"length", b.size()}};
    put(b);
  }
  // Counts each byte as one invalid position under both framings. That holds for bytes from
  // high_garbage(); bytes that could start a record have to go through counted() with figures
  // worked out by hand.
  void garbage(const std::vector<std::uint8_t>& g) { counted(g, g.size(), g.size(), false); }
  // For the cut-off start of a record at the very end. It adds no invalid positions, and nothing
  // may be written after it, since later bytes would be taken as the rest of that record.
  void tail(const std::vector<std::uint8_t>& g) { counted(g, 0, 0, true); }
  // Bytes whose framing was worked out by hand: invalid positions per framing, and whether
  // an unfinished tail remains at the end of the stream.
  void counted(const std::vector<std::uint8_t>& b, std::size_t core_invalid,
               std::size_t wrist_invalid, bool tail) {
    // Both readings are told about the bytes, each with its own number, because the same bytes can
    // be invalid in one framing and an unfinished record in the other.
    for (CoreModel* m : {core_.get(), core_nomag_.get(), core_alt_.get()})
      if (m) m->garbage(core_invalid), m->tail(tail ? 1 : 0);
    for (WristModel* m : {wrist_.get(), wrist_alt_.get()})
      if (m) m->garbage(wrist_invalid), m->tail(tail ? 1 : 0);
    // The total follows the family of the stream itself. The "fx-auto-tail" bytes count 1 for core
    // and 0 for wrist, so that core stream reports 1.
    garbage_ += family_ == Framing::Core ? core_invalid : wrist_invalid;
    put(b);
  }
  std::uint64_t size() const { return offset_; }
  std::uint64_t records() const { return records_; }
  // Closing flushes what is still buffered, so this has to run after the last record and before
  // generate() reads the recording back to cut it. The hash is taken from the bytes as they were
  // handed to the file.
  std::string finish_sha() {
    out_.close();
    return sha_.hex();
  }
  // core(), core_nomag() and wrist_alt() are null for a wrist stream; wrist() and core_alt() are
  // null for a core one. Callers have to branch on the family before using the result, as
  // generate() does.
  CoreModel* core() { return core_.get(); }
  CoreModel* core_nomag() { return core_nomag_.get(); }
  WristModel* wrist() { return wrist_.get(); }
  WristModel* wrist_alt() { return wrist_alt_.get(); }
  CoreModel* core_alt() { return core_alt_.get(); }
  // The other family's framing cuts the same records only while no core_field bit is set.
  bool same_cuts_both_framings() const { return !core_field_used_; }
  // A core stream that automatic detection takes for wrist.
  bool detected_wrist() const { return records_ > 0 && !core_tag_seen_; }
  const std::vector<std::uint64_t>& starts() const { return starts_; }
  json walk() {
    return json{{"family", family_ == Framing::Core ? "core" : "wrist"},
                {"records", records_},
                {"crc_bad", crc_bad_},
                {"garbage_bytes", garbage_},
                {"tag_counts", tags_},
                {"record_list", records_ <= 200 ? list_ : json(nullptr)},
                {"record_list_sha256", list_sha_.hex()}};
  }
  json straddle() const { return straddle_; }

 private:
  // The one place that writes to the file. Keeping the hash and offset_ here as well means that
  // the three cannot drift apart, whichever method supplied the bytes.
  void put(const std::vector<std::uint8_t>& b) {
    out_.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    if (!out_) throw std::runtime_error("write failed");
    sha_.update(b);
    offset_ += b.size();
  }

  std::ofstream out_;
  Framing family_;
  std::unique_ptr<CoreModel> core_, core_nomag_;
  std::unique_ptr<WristModel> wrist_, wrist_alt_;
  bool core_tag_seen_ = false, core_field_used_ = false;
  std::unique_ptr<CoreModel> core_alt_;
  Sha256 sha_, list_sha_;
  std::uint64_t offset_ = 0, records_ = 0, crc_bad_ = 0, garbage_ = 0, last_sparse_ = 0;
  std::map<std::string, std::uint64_t> tags_;
  json list_ = json::array();
  std::vector<std::uint64_t> starts_;
  json straddle_ = nullptr;
};

// Setting the top bit puts each byte between 0x80 and 0xFF, so none can equal an ASCII tag letter.
// A draw of 0x41, which is 'A', comes out as 0xC1.
std::vector<std::uint8_t> high_garbage(Rng& rng, std::size_t n) {
  std::vector<std::uint8_t> g;
  for (std::size_t i = 0; i < n; ++i)
    g.push_back(static_cast<std::uint8_t>(0x80 | (rng.next() & 0x7F)));
  return g;
}

// The subtraction is unsigned and so stays right when ticks wrap past 2^32 during a recording. At
// 50 ppm a tick 4000 ms after the first lies 4000200 microseconds after kT0, not 4000000.
std::int64_t wall_us(std::uint32_t tick, std::uint32_t tick0, double drift_ppm) {
  const double us = static_cast<double>(tick - tick0) * 1000.0 * (1.0 + drift_ppm * 1e-6);
  return kT0 + static_cast<std::int64_t>(std::llround(us));
}

constexpr std::uint32_t kCoreTick0 = 5000;  // the default first tick of a core recording
// Fixed, unlike the core one: the first_tick option has no effect on wrist recordings.
constexpr std::uint32_t kWristTick0 = 7000;

// Faults of the core-faults scenario, placed at fixed ticks so their effect is plain.
void core_faults_at(Emitter& em, std::uint32_t k, Rng& rng, std::uint32_t tick0) {
  const std::uint32_t t = tick0 + k;
  if (k == 1200) em.garbage(high_garbage(rng, 7));
  if (k == 4500) em.rec(battery(4294967295u, 4100));  // clamped in its tick list, then regression
  // The tick is 2^31, the first value that no longer fits a signed 32-bit integer.
  if (k == 5500) {
    const std::int16_t v[7] = {1, 2, 3, 4, 5, 6, 7};
    em.rec(motion(2147483648u, v));
  }
  if (k == 6500) {
    for (auto [tag, size] : std::initializer_list<std::pair<char, std::size_t>>{{'A', 27},
                                                                                {'B', 9},
                                                                                {'D', 11},
                                                                                {'M', 16},
                                                                                {'M', 18},
                                                                                {'M', 21},
                                                                                {'M', 3},
                                                                                {'G', 13},
                                                                                {'G', 10}})
      em.rec(sized(Framing::Core, static_cast<std::uint8_t>(tag), t, size));
  }
  // Ordinary records with nothing but the flag set. The loop goes through pointers, so the flag is
  // in place before rec() encodes the record. An 'E' record with the same tick closes the group.
  if (k == 6600) {
    Rec b = battery(t, 4000), d = pressure(t, 101300, 3200);
    const std::int16_t v[7] = {0, 0, 1000, 0, 0, 0, 3100};
    Rec m = motion(t, v), g = magneto(t, 1, 2, 3);
    for (Rec* r : {&b, &d, &m, &g}) {
      r->flag = true;
      em.rec(*r);
    }
    em.rec(sized(Framing::Core, 'E', t, 8));
  }
  if (k == 7000) em.rec(marker(Framing::Core, t, "MK:9:nonul", false));
  if (k == 9000) {
    // a 16-byte anchor: the checksum byte is the top byte of time_us
    Rec a = anchor(Framing::Core, t, kT0 + 4000000);
    a.body.pop_back();
    em.rec(a);
  }
  // The tests depend on k alone, so their order in the source is not the order in the stream: this
  // record comes before the short anchor at 9000.
  if (k == 7100)
    em.rec(text_record(Framing::Core, 'H', false, R"({"SUBJECT_ID":"broken"})", false));
}

bool lead_off_at(const GenOptions& opt, double s) {
  for (const auto& [from, to] : opt.lead_off)
    if (s >= from && (!to || s < *to)) return true;
  return false;
}

// Walks the recording one millisecond at a time. Within a millisecond the order is anchor,
// markers, ADS, battery, pressure, magnetometer, motion, then faults, and that is also the order
// in the file. Regular ADS ticks are collected in ads_ticks for grid_oracle().
void build_core(const Spec& sp, const GenOptions& opt, Emitter& em, SessionSignals& sig,
                std::vector<std::int32_t>& ads_ticks) {
  // Faults draw from their own generator, so the signals, which are seeded separately, do not
  // shift when a fault is added. It still depends on the seed, which makes the garbage bytes
  // repeatable.
  Rng frng(opt.seed ^ 0xFA17);
  const std::uint32_t tick0 = opt.first_tick.value_or(kCoreTick0);
  if (sp.header) em.rec(text_record(Framing::Core, 'H', false, kHeader));
  for (const auto& a : sp.ads_infos) em.rec(text_record(Framing::Core, 'A', true, a));
  const auto total = static_cast<std::uint32_t>(std::llround(sp.duration_s * 1000));
  std::size_t next_marker = 0;
  std::uint32_t counter = 0;
  bool skip_next_ads = false, chunk_fault_done = false;
  for (std::uint32_t k = 0; k < total; ++k) {
    // Wraps modulo 2^32 when first_tick is set near the top of the range; k itself keeps counting
    // from 0.
    const std::uint32_t t = tick0 + k;
    const double s = k / 1000.0;
    // Millisecond 0 is a multiple of any period, so the first tick gets an anchor. Ten seconds
    // with a period of 10000 have just that one; a period of 2000 gives five, at 0, 2, 4, 6 and 8
    // s.
    if (sp.anchor_every_ms > 0 && k % static_cast<std::uint32_t>(sp.anchor_every_ms) == 0) {
      Rec a = anchor(Framing::Core, t, wall_us(t, tick0, sp.drift_ppm.value_or(opt.drift_ppm)));
      em.rec(a);
      if (sp.faults && k == 0) {
        a.crc_xor = 0x21;  // duplicated anchor with a bad checksum: still an anchor
        em.rec(a);
      }
    }
    // Looks at the next marker alone, so the list has to be sorted by time. The while lets several
    // markers share a millisecond. A marker that lies past the end of the recording is never
    // written.
    while (next_marker < sp.markers.size() &&
           std::llround(sp.markers[next_marker].first * 1000) <= static_cast<long long>(k)) {
      em.rec(marker(Framing::Core, t, sp.markers[next_marker].second));
      ++next_marker;
    }
    // The ADS period must be at least 1, as it is used as a divisor unless the scenario has motion
    // only.
    const bool ads_due = !sp.motion_only && k % static_cast<std::uint32_t>(opt.ads_ms) == 0;
    std::int32_t ch[5] = {};
    if (ads_due) {
      sig.ads(s, ch);
      if (lead_off_at(opt, s)) ch[3] = 0;
      if (sp.flat_leads) ch[1] = ch[3] = 0;
    }
    if (!ads_due) {
      // no ADS record in this millisecond at the slower rates
    } else if (!sp.tick_fault.empty() && (k == 150000 || k + 1 == total)) {
      // Only the tick in the record is changed; the counter and the samples go on as usual. With
      // the default first tick, the record at 150 s carries 154500 instead of 155000 under
      // "tickfaults", and 268590456 under "tickjump". The last record is altered for "tickfaults"
      // alone.
      std::uint32_t tick = t;
      if (k + 1 == total && sp.tick_fault == "tickfaults") tick = 2147483647u;
      if (k == 150000) tick = sp.tick_fault == "tickfaults" ? t - 500 : t + (1u << 28);
      em.rec(ads(tick, counter++, ch));
      ads_ticks.push_back(static_cast<std::int32_t>(tick));
    } else if (sp.faults && k == 3500) {
      // out of order: the next ADS record goes first
      std::int32_t ch2[5];
      // The sample for the next millisecond is worked out now and sent first, with counter + 1,
      // and the current one follows. The counter then moves by 2, and skip_next_ads stops the next
      // turn of the loop from sending that sample again. Neither tick goes into ads_ticks, which
      // is read only for the tick fault scenarios.
      sig.ads(s + 0.001, ch2);
      em.rec(ads(t + 1, counter + 1, ch2));
      em.rec(ads(t, counter, ch));
      counter += 2;
      skip_next_ads = true;
    } else if (skip_next_ads) {
      skip_next_ads = false;
    } else {
      Rec a = ads(t, counter++, ch);
      if (sp.faults && k == 2500) a.flip_body = 12;
      // Setting these bits makes same_cuts_both_framings() false, so the document for this
      // scenario has no section for the other family.
      if (sp.faults && k == 8000) a.core_field = 3;
      // Waits until an ADS record is due less than 64 bytes before the 8 MiB mark. From 30 bytes
      // short it writes 32 bytes of garbage, ending 2 past the mark, where the record with the bad
      // checksum starts. No record spans the mark then, so chunk_boundary_record is null. The flag
      // keeps it to one time per stream.
      if (sp.chunk_faults && !chunk_fault_done && em.size() < kChunk && em.size() + 64 > kChunk) {
        // garbage across the 8 MiB read boundary, then a bad checksum right after it
        em.garbage(high_garbage(frng, kChunk - em.size() + 2));
        a.crc_xor = 0x30;
        chunk_fault_done = true;
      }
      em.rec(a);
      ads_ticks.push_back(static_cast<std::int32_t>(t));
    }
    if (sp.b_ms > 0 && k % static_cast<std::uint32_t>(sp.b_ms) == 0) {
      Rec b = battery(t, sig.battery_mv(s));
      if (sp.faults && k == 2000) b.crc_xor = 0x5A;
      em.rec(b);
    }
    if (sp.d_ms > 0 && k % static_cast<std::uint32_t>(sp.d_ms) == 0) {
      std::int32_t p, tc;
      sig.pressure(s, p, tc);
      em.rec(pressure(t, p, tc));
    }
    if (sp.g_ms > 0 && k % static_cast<std::uint32_t>(sp.g_ms) == 0) {
      std::int16_t v[3];
      sig.magneto(s, v);
      em.rec(magneto(t, v[0], v[1], v[2]));
    }
    if (sp.m_ms > 0 && k % static_cast<std::uint32_t>(sp.m_ms) == 0) {
      std::int16_t v[7];
      sig.motion(s, v);
      em.rec(motion(t, v));
    }
    if (sp.faults) core_faults_at(em, k, frng, tick0);
  }
  if (sp.faults) {
    // Ends the stream with the first 10 bytes of an ADS record that would have been next. It has
    // to be the last thing written, or the following bytes would complete it.
    std::int32_t ch[5] = {1, 2, 3, 4, 0};
    auto b = encode(ads(tick0 + total, counter, ch));
    b.resize(10);
    em.tail(b);
  }
}

// Writes two text records and then one sample pair every 31.25 ms, which is 32 a second. Anchors
// and markers that have come due go in ahead of the pair. The first anchor is due at the first
// tick, so it comes before the first pair.
void build_wrist(const Spec& sp, const GenOptions& opt, Emitter& em, SessionSignals& sig) {
  Rng rng(opt.seed ^ 0x5EC);
  em.rec(text_record(Framing::Wrist, 'D', true, R"({"device":"wrist","fw":"synthetic-1"})"));
  em.rec(text_record(Framing::Wrist, 'H', true, R"({"bootstrap":"h"})"));
  const auto total_ms = static_cast<std::uint64_t>(std::llround(sp.duration_s * 1000));
  std::uint32_t next_anchor = kWristTick0;
  std::size_t next_marker = 0;
  std::int32_t seq = 0;
  for (std::uint64_t k = 0;; ++k) {
    // Worked out from k each time instead of by adding up, so rounding does not pile up. The
    // offsets run 0, 31, 62, 93, 125 and repeat that pattern.
    const auto rel = static_cast<std::uint32_t>(std::floor(static_cast<double>(k) * 31.25));
    if (rel >= total_ms) break;
    const std::uint32_t t = kWristTick0 + rel;
    // An anchor carries the tick at which it was due, not the tick of the pair it precedes, and
    // its wall time is computed from that same tick. The markers below follow the same rule.
    while (sp.anchor_every_ms > 0 && next_anchor <= t) {
      em.rec(anchor(Framing::Wrist, next_anchor, wall_us(next_anchor, kWristTick0, opt.drift_ppm)));
      next_anchor += static_cast<std::uint32_t>(sp.anchor_every_ms);
    }
    while (next_marker < sp.markers.size() &&
           kWristTick0 + std::llround(sp.markers[next_marker].first * 1000) <= t) {
      em.rec(marker(Framing::Wrist,
                    static_cast<std::uint32_t>(kWristTick0 +
                                               std::llround(sp.markers[next_marker].first * 1000)),
                    sp.markers[next_marker].second));
      ++next_marker;
    }
    const double s = rel / 1000.0;
    const auto eda = static_cast<std::int32_t>(std::lround(sig.eda_us(s) * opt.scl_counts_per_us));
    const std::int32_t ref = sig.wrist_ref_kohm(s);
    // This form takes no sequence number, so the pair is sent and the sequence faults below are
    // passed over.
    if (sp.wrist16) {
      em.rec(wrist_pair16(static_cast<std::int32_t>(t), eda, ref));
      continue;
    }
    if (sp.seq_faults) {
      // Pairs are numbered from 0. Pair 1000 gets 1003 after 999. At pair 2000 the next number
      // would be 2003 and becomes 2002, which pair 1999 already had. At pair 3000 it would be 3002
      // and becomes 2999, two below the 3001 just sent. A 300 s recording has 9600 pairs, so each
      // of the faults below is reached.
      if (k == 1000) seq += 3;  // gap
      if (k == 2000) seq -= 1;  // repeat
      if (k == 3000) seq -= 3;  // steps back
      if (k == 4000) {
        Rec bad = sized(Framing::Wrist, 'D', t, 16);
        em.rec(bad);
      }
      if (k == 5000) {
        Rec c = wrist_pair(static_cast<std::int32_t>(t), eda, ref, seq);
        c.crc_xor = 0x11;
        em.rec(c);
        // The damaged pair uses up its number, so a reader that drops it sees one number missing
        // before the next pair.
        ++seq;
        continue;
      }
      if (k == 6000) em.garbage(high_garbage(rng, 5));
    }
    em.rec(wrist_pair(static_cast<std::int32_t>(t), eda, ref, seq++));
  }
}

// Hand fixtures: a few records each, one edge case per stream.
void build_fixture(const Spec& sp, Emitter& em) {
  const Framing c = Framing::Core;
  // Each channel holds ten times its number, so a decoded value shows which channel it came from:
  // 20 can only be ch2.
  const std::int32_t ch[5] = {10, 20, 30, 40, 50};
  // Puts one ADS record before the map texts and one after them with the same samples. Any
  // difference between the two decoded records is then due to the map.
  auto map_case = [&](const std::vector<std::string>& infos) {
    em.rec(ads(100, 0, ch));
    for (const auto& i : infos) em.rec(text_record(c, 'A', true, i));
    em.rec(ads(101, 1, ch));
  };
  const std::string& f = sp.fixture;
  if (f == "fx-ads-default") {
    em.rec(ads(100, 7, ch));
  } else if (f == "fx-ads-map-ecg-ch2") {
    map_case({R"({"calc":[{"name":"ECG","formula":"ch2"}]})"});
  } else if (f == "fx-ads-map-visrc") {
    map_case({R"({"calc":[{"name":"Visrc","formula":"=ch1*2"}]})"});
  } else if (f == "fx-ads-map-aliases") {
    map_case(
        {R"({"calc":[{"name":"Vecg","formula":"ch3"},{"name":"Vicg","formula":"ch1"},{"name":"V2ecg","formula":"ch5"}]})"});
  } else if (f == "fx-ads-map-ch9") {
    map_case({R"({"calc":[{"name":"ECG","formula":"ch9"},{"name":"Visrc","formula":"ch9"}]})"});
  } else if (f == "fx-ads-map-z0-twice") {
    map_case({R"({"calc":[{"name":"Z0","formula":"ch3"},{"name":"Z0","formula":"none"}]})"});
  } else if (f == "fx-ads-map-cleared") {
    // a map, then an element without a name: the defaults apply again
    map_case({R"({"calc":[{"name":"ECG","formula":"ch1"}]})", R"({"calc":[{"formula":"ch1"}]})"});
  } else if (f == "fx-ads-map-no-calc") {
    map_case({R"({"calc":[{"name":"ECG","formula":"ch1"}]})", R"({"other":1})"});
  } else if (f == "fx-ads-map-not-json") {
    em.rec(ads(100, 0, ch));
    em.rec(text_record(c, 'A', true, R"({"calc":[{"name":"ECG","formula":"ch1"}]})"));
    em.rec(text_record(c, 'A', true, R"({"calc":[]})", false));
    em.rec(ads(101, 1, ch));
  } else if (f == "fx-ads-raw") {
    // raw mode: ch5's top byte is whatever the checksum happens to be
    Rec a = ads(100, 0, ch);
    a.clean = false;
    em.rec(a);
  } else if (f == "fx-crc") {
    Rec b = battery(100, 3900);
    b.crc_xor = 0x40;
    em.rec(b);
    Rec a = anchor(c, 101, kT0);
    a.crc_xor = 1;
    em.rec(a);
  } else if (f == "fx-garbage") {
    // A fixed seed, so the garbage in this fixture does not change with the seed option.
    Rng r(3);
    em.rec(battery(100, 3900));
    em.garbage(high_garbage(r, 1));
    em.rec(battery(101, 3901));
    em.garbage(high_garbage(r, 40));
    em.rec(battery(102, 3902));
  } else if (f == "fx-tail3") {
    em.rec(battery(100, 3900));
    // Three bytes are one less than a header, so there is not even a full length field to judge
    // and the bytes count as an unfinished tail.
    em.tail({'B', 12, 0});
  } else if (f == "fx-sizes") {
    for (auto [tag, size] : std::initializer_list<std::pair<char, std::size_t>>{{'A', 27},
                                                                                {'A', 29},
                                                                                {'B', 9},
                                                                                {'B', 7},
                                                                                {'D', 11},
                                                                                {'M', 20},
                                                                                {'M', 18},
                                                                                {'M', 16},
                                                                                {'M', 21},
                                                                                {'M', 3},
                                                                                {'G', 12},
                                                                                {'G', 16},
                                                                                {'G', 10},
                                                                                {'C', 11},
                                                                                {'C', 13},
                                                                                {'I', 3},
                                                                                {'I', 4}})
      em.rec(sized(c, static_cast<std::uint8_t>(tag), 200, size));
  } else if (f == "fx-ticks") {
    em.rec(ads(10, 0, ch));
    em.rec(battery(9, 3900));
    em.rec(battery(4294967295u, 3900));
    // The ticks of this kind run 100, 200, 150, 160. Against the tick just before, one of them is
    // a step back; against the highest seen so far, two are. The fixture therefore tells the two
    // ways of counting apart.
    em.rec(pressure(100, 101325, 3100));
    em.rec(pressure(200, 101325, 3100));
    em.rec(pressure(150, 101325, 3100));
    em.rec(pressure(160, 101325, 3100));
  } else if (f == "fx-text") {
    em.rec(text_record(c, 'H', false, R"({"a":1})"));
    em.rec(text_record(c, 'H', false, R"({"b":2})"));
    em.rec(text_record(c, 'H', true, R"([1,2])"));
    em.rec(text_record(c, 'H', false, "not json"));
    em.rec(text_record(c, 'H', false, R"({"c":3})", false));
    em.rec(marker(c, 300, ""));
    em.rec(marker(c, 301, "  MK:1:spaced  "));
    em.rec(marker(c, 302, "MK:2:nonul", false));
  } else if (f == "fx-flagged") {
    Rec b = battery(100, 3900), d = pressure(100, 1, 2), g = magneto(100, 1, 2, 3);
    const std::int16_t v[7] = {1, 2, 3, 4, 5, 6, 7};
    Rec m = motion(100, v);
    for (Rec* r : {&b, &d, &g, &m}) {
      r->flag = true;
      em.rec(*r);
    }
    em.rec(sized(c, 'E', 100, 8));
    Rec i = marker(c, 101, "MK:1:flagged");
    i.flag = true;
    em.rec(i);
  } else if (f == "fx-utf8") {
    // lossy UTF-8 and Unicode white space at both ends
    em.rec(marker(c, 400, "\xC2\xA0MK:4:caf\xC3\xA9\xE3\x80\x80"));
    // The text is split in two because a hex escape takes in as many hex digits as follow, and the
    // "ba" of "bad" would become part of it.
    em.rec(marker(c, 401,
                  "MK:5:\xFF"
                  "bad"));
    // 0xC3 opens a two-byte sequence, but the bracket after it is not a continuation byte.
    em.rec(marker(c, 402, "MK:6:\xC3("));
    em.rec(marker(c, 403, "\xC2\x85MK:7:nel\xC2\x85"));
    // Two broken sequences: 0xE0 0x80 is not a permitted start of a three-byte character, and the
    // last three bytes begin a four-byte one that never gets its end.
    em.rec(marker(c, 404, "MK:8:\xE0\x80x\xF0\x9F\x98"));
    em.rec(text_record(c, 'H', false, "\t{\"SUBJECT_ID\":\"Zo\xC3\xAB\"}\xE2\x80\x83"));
    em.rec(battery(405, 3900));
  } else if (f == "fx-len4") {
    for (char tag : {'E', 'I', 'C', 'A', 'B', 'D', 'M', 'G', 'H'}) {
      Rec r;
      r.tag = static_cast<std::uint8_t>(tag);
      r.bare = true;
      em.rec(r);
    }
  } else if (f.starts_with("fx-lenfield")) {
    // a header whose length field is below 4 at the very end: one invalid position, then
    // three bytes that never complete
    em.rec(battery(100, 3900));
    // The last character of the scenario name is the length itself, so "fx-lenfield2" writes a
    // length of 2.
    const auto len = static_cast<std::uint8_t>(f.back() - '0');
    em.counted({'B', len, 0x00, 0x00}, 1, 1, true);
  } else if (f == "fx-auto-tail") {
    // core reading: length 2 (invalid); wrist reading: length 4098 (would wait for more)
    em.rec(battery(100, 3900));
    // Taken as a little-endian number, 02 10 is 0x1002, which is 4098. The core reading leaves out
    // the upper bits and is left with 2, below the 4 bytes of a header. Hence one invalid position
    // for core and none for wrist.
    em.counted({'B', 0x02, 0x10, 0x00}, 1, 0, true);
  } else if (f == "fx-empty") {
  } else if (f == "fx-wrist-edges") {
    const Framing w = Framing::Wrist;
    em.rec(wrist_pair16(-5, 7, 8));
    // The sequence numbers run -1, 7, 8, 10, 10, 9, 11: a negative one, a jump, a regular step, a
    // skipped number, a repeat, a step back, and on past the highest.
    em.rec(wrist_pair(10, 1, 2, -1));
    em.rec(wrist_pair(11, 1, 2, 7));
    em.rec(wrist_pair(12, 1, 2, 8));
    em.rec(wrist_pair(13, 1, 2, 10));
    em.rec(wrist_pair(14, 1, 2, 10));
    em.rec(wrist_pair(15, 1, 2, 9));
    em.rec(wrist_pair(16, 1, 2, 11));
    em.rec(sized(w, 'D', 17, 16));
    em.rec(text_record(w, 'H', false, R"({"ignored":true})"));
    em.rec(text_record(w, 'D', true, "[1,2,3]"));
    // Read as a signed 32-bit value this tick is -16, and the anchor after it has -1. The last
    // pair then returns to tick 5, behind the earlier pairs.
    Rec neg = marker(w, 0xFFFFFFF0u, "MK:1:negative");
    em.rec(neg);
    em.rec(anchor(w, 0xFFFFFFFFu, kT0));
    em.rec(wrist_pair(5, 1, 2, 12));
  } else {
    throw std::runtime_error("unknown fixture " + f);
  }
}

// Gives UTC as day-month-year/time with whole seconds, whatever the time zone of the machine: 0
// becomes "01-05-24/09:00:00" and -2 becomes "01-05-24/08:59:58". Fractions are rounded down, also
// before the start, so -0.5 counts as -1.
std::string stamp(double rel_s) {
  const std::time_t t =
      static_cast<std::time_t>(kT0 / 1000000 + static_cast<long long>(std::floor(rel_s)));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%d-%m-%y/%H:%M:%S", &tm);
  return buf;
}

// One line of a label file, in seconds from the start of the recording. The number refers to a
// label of a set, and extra is text put after it on the line.
struct Interval {
  double start_s, stop_s;
  int number;
  std::string extra;
};

// The two file texts together with what should come out of them. The sets map a set name to its
// numbered labels as they read after import, so they have to be kept in line with cfg by hand.
// With expect_import false, the expected result has no labels and no sets.
struct LabelPlan {
  std::map<std::string, std::map<int, std::string>> sets;
  std::string cfg, lbl;
  std::vector<Interval> intervals;
  bool expect_import = true;
};

LabelPlan label_plan(bool five_min, const std::string& variant) {
  LabelPlan p;
  if (five_min) {
    p.sets["Phase"] = {{1, "baseline"}, {2, "stress"}, {3, "walking"}, {4, "recovery"}};
    p.cfg = "# session phases\n#Phase\n1 baseline\n2 stress\n3 walking\n4 recovery\n";
    p.intervals = {{0, 60, 1, ""}, {60, 180, 2, ""}, {180, 240, 3, ""}, {240, 310, 4, ""}};
  } else {
    p.sets["Phase"] = {{1, "rest"}, {2, "task with spaces"}, {3, "after"}};
    p.sets["Zone"] = {{1, "left"}, {2, "right"}};
    // The noise here is deliberate and has no counterpart in the sets above: runs of blanks shrink
    // to one space, and a number without a label, a label without a number, an empty set name and
    // a repeated line add nothing.
    p.cfg =
        "# Quillmark configuration\r\n#Phase\r\n1 rest\r\n2   task \t with   spaces\r\n3 after\r\n"
        "42\r\nnotanumber label\r\n#   \r\n#Zone\r\n1 left\r\n2 right\r\n2 right\r\n";
    // In a ten-second recording three of these six survive. The first is clipped at the start and
    // 6 to 20 at the end. The one from 6 to 6 has no length, number 9 is not in the Phase set, and
    // 30 to 40 lies past the end.
    p.intervals = {{-2, 3, 1, ""}, {3, 6, 2, "extra tokens"},
                   {6, 6, 3, ""},  {6, 20, 3, ""},
                   {7, 8, 9, ""},  {30, 40, 1, ""}};
  }
  std::string lbl = "# Quillmark label file\n";
  // interval lines before the start line are imported all the same
  const std::size_t before = five_min ? 0 : 1;
  auto line = [](const Interval& i) {
    std::string l = stamp(i.start_s) + " " + stamp(i.stop_s) + " " + std::to_string(i.number);
    if (!i.extra.empty()) l += " " + i.extra;
    return l + "\n";
  };
  for (std::size_t i = 0; i < before; ++i) lbl += line(p.intervals[i]);
  if (variant != "no-start") lbl += "X session " + stamp(0) + " Start\n";
  lbl += "\n";
  for (std::size_t i = before; i < p.intervals.size(); ++i) lbl += line(p.intervals[i]);
  if (variant == "bad-timestamp") {
    lbl += "not-a-time " + stamp(5) + " 1\n";
    p.expect_import = false;
  }
  if (variant == "no-start" || variant == "digits-mismatch" || variant == "bad-utf8")
    p.expect_import = false;
  // write_labels() puts an invalid byte into the cfg of this variant; the expected name has the
  // Unicode replacement character in its place.
  if (variant == "tar-lossy") p.sets["Zone"][3] = "caf\xEF\xBF\xBD";
  if (variant == "cfg-no-labels") {
    p.cfg = "# nothing here\n#Phase\n\n";
    p.sets.clear();
    p.expect_import = false;
  }
  p.lbl = lbl;
  return p;
}

// Turns the plan into the labels an import should give, in microseconds. Passing zeros, as
// generate() does for a wrist reading, leaves no room between the bounds: every interval is
// dropped while the label sets are still listed.
json expected_labels(const LabelPlan& p, double offset, double min_us, double max_us) {
  json out = {{"labels", json::array()}, {"label_sets", json::object()}};
  if (!p.expect_import || p.sets.empty()) return out;
  for (const auto& [set, labels] : p.sets) {
    json s = json::object();
    for (const auto& [n, name] : labels) s[std::to_string(n)] = name;
    out["label_sets"][set] = s;
  }
  // The map is sorted by name, so "Phase" comes before "Zone" and supplies the names for the
  // intervals. The other sets are listed, but no label is taken from them.
  const auto& first = p.sets.begin()->second;
  const std::string first_name = p.sets.begin()->first;
  int number = 0;
  for (const Interval& i : p.intervals) {
    auto it = first.find(i.number);
    if (it == first.end() || i.start_s >= i.stop_s) continue;
    // With offset and lower bound both 5000000, an interval from -2 to 3 s would start at 3000000
    // and is raised to 5000000; it ends at 8000000. What is empty after clipping is dropped below.
    const double left = std::max(min_us, i.start_s * 1e6 + offset);
    const double right = std::min(max_us, i.stop_s * 1e6 + offset);
    if (!(left < right)) continue;
    // The label number counts the intervals that were kept, from 1, and is not the number written
    // in the label file.
    out["labels"].push_back({{"leftTime", left},
                             {"rightTime", right},
                             {"attributes", {{first_name, it->second}}},
                             {"isTimeLabel", false},
                             {"labelnumber", ++number},
                             {"labeltimewidth", 0.0}});
  }
  return out;
}

// Lays out the label files of a variant; returns the tar listings for the walker.
json write_labels(const fs::path& dir, const fs::path& rec_dir, const std::string& digits,
                  const std::string& variant, const LabelPlan& p) {
  json tars = json::array();
  // For "session17" this is S17, a name labels_warning() partly has written out. "core-5min" gives
  // S5.
  const std::string base = "S" + digits;
  // Writes one archive and notes it for the walker. A cut of 0 keeps the whole archive, any other
  // value is the number of bytes to keep. The list names each member that was meant to be there,
  // including one the cut goes through, so complete has to say whether the archive is whole.
  auto tar_entry = [&](const fs::path& path, const std::vector<TarMember>& members, bool complete,
                       std::size_t cut) {
    bool standard = true;
    for (const auto& m : members) standard = standard && !m.plus_size;
    auto bytes = write_tar(members);
    if (cut > 0) bytes.resize(cut);
    write_file(path, bytes.data(), bytes.size());
    json names = json::array();
    for (const auto& m : members) names.push_back(m.name);
    tars.push_back({{"path", fs::relative(path, dir).string()},
                    {"members", names},
                    {"complete", complete},
                    {"standard_size_fields", standard}});
  };
  if (variant == "loose" || variant == "no-start" || variant == "bad-timestamp" ||
      variant == "cfg-no-labels" || variant == "five-min") {
    write_text(rec_dir / (base + ".cfg"), p.cfg);
    // The capital ending matters: labels_warning() expects .LBL in the messages for "no-start" and
    // "bad-timestamp", which are both laid out here.
    write_text(rec_dir / (base + ".LBL"), p.lbl);
  } else if (variant == "two-cfg-loose") {
    // Sorts ahead of the real cfg but has no label file of the same name.
    write_text(rec_dir / "A01.cfg", "#Other\n1 wrong\n");
    write_text(rec_dir / (base + ".cfg"), p.cfg);
    write_text(rec_dir / (base + ".lbl"), p.lbl);
  } else if (variant == "nodigits" || variant == "digits-mismatch") {
    write_text(rec_dir / "labels.cfg", p.cfg);
    write_text(rec_dir / "labels.lbl", p.lbl);
  } else if (variant == "order-parent" || variant == "order-local") {
    // the candidate folder that sorts first wins
    const fs::path win = variant == "order-parent" ? rec_dir.parent_path() / "Quillmark" : rec_dir;
    // Capitals sort before small letters, so "Quillmark" comes before "session", and "Alpha" comes
    // before "Quillmark". spec_for() picks these folder names, and the winner depends on them.
    // Both folders get the same label file; the loser is known by its "Wrong" set.
    const fs::path lose = variant == "order-parent" ? rec_dir : rec_dir.parent_path() / "Quillmark";
    write_text(win / (base + ".cfg"), p.cfg);
    write_text(win / (base + ".lbl"), p.lbl);
    write_text(lose / (base + ".cfg"), "#Wrong\n1 wrong\n");
    write_text(lose / (base + ".lbl"), p.lbl);
  } else if (variant == "bad-utf8") {
    write_text(rec_dir / (base + ".cfg"), p.cfg);
    write_text(rec_dir / (base + ".lbl"), p.lbl + "# caf\xFF\n");
  } else if (variant == "tar-lossy") {
    // Names the Zone set a second time at the end, so the label joins the two already in that set.
    std::string cfg = p.cfg + "#Zone\n3 caf\xFF\n";
    tar_entry(rec_dir / "Quillmark.tar", {{base + ".cfg", cfg}, {base + ".lbl", p.lbl}}, true, 0);
  } else if (variant == "subfolder") {
    write_text(rec_dir / "Quillmark" / (base + ".cfg"), p.cfg);
    write_text(rec_dir / "Quillmark" / (base + ".lbl"), p.lbl);
  } else if (variant == "parent") {
    write_text(rec_dir.parent_path() / "Quillmark" / (base + ".cfg"), p.cfg);
    write_text(rec_dir.parent_path() / "Quillmark" / (base + ".lbl"), p.lbl);
  } else if (variant == "tar") {
    tar_entry(rec_dir / "Quillmark.tar", {{base + ".cfg", p.cfg}, {base + ".lbl", p.lbl}}, true, 0);
  } else if (variant == "tar-prefix") {
    tar_entry(rec_dir / "Quillmark.tar",
              {{"Quillmark/notes.txt", "phases of the session\n"},
               {"Quillmark/" + base + ".cfg", p.cfg},
               {"Quillmark/" + base + ".lbl", p.lbl}},
              true, 0);
  } else if (variant == "two-cfg") {
    tar_entry(rec_dir / "Quillmark.tar",
              {{"other.cfg", "#Other\n1 wrong\n"}, {base + ".cfg", p.cfg}, {base + ".lbl", p.lbl}},
              true, 0);
  } else if (variant == "hidden") {
    // Dot files lie both in the folder and in the archive. The one pair without a leading dot is
    // in the archive, its cfg with a capital ending.
    write_text(rec_dir / ("." + base + ".cfg"), "#Hidden\n1 wrong\n");
    write_text(rec_dir / ("." + base + ".lbl"), "X 01-05-24/09:00:00 Start\n");
    tar_entry(rec_dir / "Quillmark.tar",
              {{"Quillmark/." + base + ".cfg", "#Hidden\n1 wrong\n"},
               {base + ".CFG", p.cfg},
               {"sub/." + base + ".lbl", "garbage"},
               {base + ".lbl", p.lbl}},
              true, 0);
  } else if (variant == "plus-size") {
    tar_entry(rec_dir / "Quillmark.tar", {{base + ".cfg", p.cfg, true}, {base + ".lbl", p.lbl}},
              true, 0);
  } else if (variant == "truncated-tar") {
    std::vector<TarMember> m = {
        {base + ".cfg", p.cfg}, {base + ".lbl", p.lbl}, {"trailer.txt", std::string(3000, 'z')}};
    // Takes the size of an archive with just the first two members, removes the 1024 bytes that
    // mark its end, and adds the 512-byte header and 700 bytes of the third. The cut thus falls
    // inside the 3000 bytes of the trailer, and the label pair before it stays whole.
    const std::size_t cut = write_tar({m[0], m[1]}).size() - 1024 + 512 + 700;
    tar_entry(rec_dir / "Quillmark.tar", m, false, cut);
  } else if (variant == "folder-wins") {
    write_text(rec_dir / (base + ".cfg"), p.cfg);
    write_text(rec_dir / (base + ".lbl"), p.lbl);
    tar_entry(rec_dir / "Quillmark.tar",
              {{base + ".cfg", "#Wrong\n1 wrong\n"}, {base + ".lbl", p.lbl}}, true, 0);
  } else {
    throw std::runtime_error("unknown label variant " + variant);
  }
  return tars;
}

// Returns the first run of digits and ignores later ones: "core-5min-16" would give "5", and a
// name without digits gives an empty string.
std::string first_digits(const std::string& s) {
  std::string d;
  for (char ch : s) {
    if (ch >= '0' && ch <= '9') {
      d.push_back(ch);
    } else if (!d.empty()) {
      break;
    }
  }
  return d;
}

// The warning the import sends to the (uninstalled) log facade; {session_path} is the label
// root given to the import, {folder} the candidate folder holding the pair, as the import
// spells them.
json labels_warning(const Spec& sp) {
  const std::string head = "managed Quillmark import skipped: ";
  const std::string digits = first_digits(sp.rec);
  const std::string source = "{folder}/S" + digits + ".cfg + {folder}/S" + digits + ".LBL";
  if (sp.quillmark.empty())
    return {{"text",
             head + "no Quillmark cfg/lbl pair found near {session_path} for session " + sp.rec}};
  if (sp.quillmark == "no-start")
    return {
        {"text", head + "importing " + source +
                     ": Quillmark label file does not contain an X ... Start session timestamp"}};
  // The files exist in this variant but carry no digits while the session name does, so the
  // message is the same as when there are no files.
  if (sp.quillmark == "digits-mismatch")
    return {{"text",
             head + "no Quillmark cfg/lbl pair found near {session_path} for session " + sp.rec}};
  if (sp.quillmark == "bad-utf8") return {{"prefix", head + "reading {folder}/S17.lbl: "}};
  if (sp.quillmark == "bad-timestamp")
    return {{"prefix", head + "importing " + source +
                           ": parsing Quillmark label start 'not-a-time': invalid Quillmark "
                           "timestamp 'not-a-time': "}};
  // For the other variants the document holds null, meaning that it states no warning text.
  return nullptr;
}

// The worker's session summary for a decode whose inspection document is `ins`.
json summary_of(const json& ins) {
  // Copies the framing counters under the names the summary uses, so invalid becomes parse_errors
  // and skipped_bytes becomes resync_steps. The session id stays a placeholder in braces. The
  // inspection document has to hold framing, quality and warnings already.
  const json& f = ins["framing"];
  return json{{"session_id", "{session_id}"},
              {"source", "hybrid_preprocess"},
              {"qc_report", ins["quality"]},
              {"parser_stats",
               {{"packets_ok", f["packets"]},
                {"crc_errors", f["crc_errors"]},
                {"parse_errors", f["invalid"]},
                {"resync_steps", f["skipped_bytes"]},
                {"bytes_consumed", f["end_offset"]}}},
              {"warnings", ins["warnings"]}};
}

// What to write and what the models are told about it. Without a text no file is written, and
// generate() adds an error run for a missing sidecar.
struct SidecarOut {
  std::optional<std::string> text;
  SidecarFacts facts;
};

// The facts are set by hand beside each text and are not read back from it. Marking a text as one
// that does not decode makes generate() expect an error in place of an inspection document. n
// fills the queued and written counts; generate() passes 0.
SidecarOut make_sidecar(const std::string& variant, std::int64_t end_us, std::uint64_t n) {
  SidecarOut s;
  s.facts.given = true;
  const std::string ns = std::to_string(n);
  auto base = [&](const std::string& final_part, const std::string& stats) {
    return "{\n  \"format\": \"kvd\",\n  \"sidecar_schema_version\": 1,\n  \"format_version\": 1,\n"
           "  \"version\": 1,\n" +
           final_part +
           "  \"nominal_sps\": 1000,\n  \"start_timestamp_us\": " + std::to_string(kT0) +
           ",\n  \"end_timestamp_us\": " + std::to_string(end_us) +
           ",\n  \"wall_clock_valid\": true,\n  \"stats\": " + stats + "\n}\n";
  };
  const std::string stats_obj =
      "{\"queued\": " + ns + ", \"written\": " + ns + ", \"dropped\": 0, \"write_errors\": 0}";
  if (variant == "final") {
    s.text = base("  \"final\": true,\n", stats_obj);
    s.facts.final_flag = true;
  } else if (variant == "not-final") {
    s.text = base("  \"final\": false,\n", stats_obj);
    s.facts.final_flag = false;
  } else if (variant == "no-flag") {
    s.text = base("", stats_obj);
  } else if (variant == "final-flag-key") {
    s.text = base("  \"final_flag\": true,\n", stats_obj);
    s.facts.final_flag = true;
  } else if (variant == "both-keys") {
    // The two keys disagree, and the expected fact is that "final" wins over "final_flag".
    s.text = base("  \"final\": true,\n  \"final_flag\": false,\n", stats_obj);
    s.facts.final_flag = true;
  } else if (variant == "stats-array") {
    // The same four statistics in the same order, as a list without names.
    s.text = base("  \"final\": true,\n", "[" + ns + ", " + ns + ", 0, null]");
    s.facts.final_flag = true;
  } else if (variant == "unknown-keys") {
    s.text =
        R"({"device":{"serial":"SYN-0001"},"format":"kvd","final":true,"stats":null,"version":4294967295})";
    s.facts.final_flag = true;
  } else if (variant == "null-final") {
    s.text = R"({"final":null,"nominal_sps":250})";
  } else if (variant == "empty-object") {
    s.text = "{}";
  } else if (variant == "missing") {
    s.facts.given = false;
  } else if (variant == "version-negative") {
    s.text = R"({"final":true,"version":-1})";
    s.facts.decodes = false;
  } else if (variant == "version-too-big") {
    // 2^32, one more than the 4294967295 in "unknown-keys", which is the largest unsigned 32-bit
    // value and is expected to decode.
    s.text = R"({"final":true,"version":4294967296})";
    s.facts.decodes = false;
  } else if (variant == "version-string") {
    s.text = R"({"final":true,"version":"1"})";
    s.facts.decodes = false;
  } else if (variant == "stats-short") {
    // One value short of the four in "stats-array".
    s.text = R"({"final":true,"stats":[1,2,3]})";
    s.facts.decodes = false;
  } else if (variant == "zero-byte") {
    s.text = "";
    s.facts.decodes = false;
  } else if (variant == "array") {
    s.text = "[]";
    s.facts.decodes = false;
  } else {
    throw std::runtime_error("unknown sidecar variant " + variant);
  }
  return s;
}

// Sets up the scenario first and applies the command options last, so an option wins over the
// scenario. Names with a prefix carry their variant in the rest of the name, which is checked only
// later by the function that uses it.
Spec spec_for(const std::string& name, const GenOptions& opt) {
  Spec sp;
  sp.name = name;
  sp.rec = name;
  auto core_min = [&] {
    sp.duration_s = 10;
    sp.markers = {{5, "MK:1:baseline"}};
  };
  auto core_real = [&](double dur) {
    sp.duration_s = dur;
    // Battery once a second, pressure 25, magnetometer 50 and motion 100 times a second.
    sp.b_ms = 1000, sp.d_ms = 40, sp.g_ms = 20, sp.m_ms = 10;
    sp.ads_infos = {kAdsInfo};
    sp.markers = {{1, "MK:1:baseline"}, {60, "MK:2:stress"}, {240, "MK:3:recovery"}};
  };
  auto wrist = [&](double dur) {
    sp.family = Framing::Wrist;
    sp.parts = 2;
    sp.duration_s = dur;
    sp.markers = {{1, "MK:1:baseline"}, {60, "MK:2:stress"}, {240, "MK:3:recovery"}};
  };
  if (name == "core-min") {
    core_min();
  } else if (name == "core-flatleads") {
    core_min();
    sp.duration_s = 60;
    sp.flat_leads = true;
  } else if (name == "core-motion-only") {
    core_min();
    sp.motion_only = true;
    sp.markers.clear();
    // motion_only holds back the ADS records, but the other kinds stop only when their periods are
    // 0. The motion period keeps its default of one a second.
    sp.b_ms = sp.d_ms = sp.g_ms = 0;
  } else if (name == "core-5min") {
    core_real(300);
    sp.quillmark = "five-min";
    sp.parts = 3;
  } else if (name == "core-5min-tickfaults" || name == "core-5min-tickjump") {
    core_real(300);
    // "core-5min-" is ten characters long, which leaves "tickfaults" or "tickjump".
    sp.tick_fault = name.substr(10);
  } else if (name == "core-5min-motion250") {
    core_real(300);
    sp.m_ms = 4;
  } else if (name == "core-5min-chunkfault") {
    core_real(300);
    sp.chunk_faults = true;
  } else if (name == "core-1h" || name == "core-24h") {
    core_real(name == "core-1h" ? 3600 : 86400);
  } else if (name == "core-min-drift") {
    core_min();
    sp.anchor_every_ms = 2000;
    sp.drift_ppm = 50;  // interpolation between anchors, with rounding
  } else if (name == "core-faults") {
    core_min();
    sp.faults = true;
    sp.parts = 3;
  } else if (name == "wrist-5min") {
    wrist(300);
  } else if (name == "wrist-5min-16") {
    wrist(300);
    sp.wrist16 = true;
  } else if (name == "wrist-5min-seqgap") {
    wrist(300);
    sp.seq_faults = true;
  } else if (name.starts_with("sc-")) {
    core_min();
    // The marker from core_min() sits at 5 s, past this end, so these streams contain no marker
    // record.
    sp.duration_s = 2;
    sp.sidecar = name.substr(3);
  } else if (name.starts_with("qm-")) {
    core_min();
    sp.rec = "session17";
    sp.quillmark = name.substr(3);
    // These variants put files in the folder above the recording. The extra level keeps that place
    // inside the scenario folder, which generate() empties on each run.
    if (sp.quillmark == "parent" || sp.quillmark == "order-parent") sp.subdir = "session";
    if (sp.quillmark == "order-local") sp.subdir = "Alpha";
    if (sp.quillmark == "nodigits") sp.rec = "session";
  } else if (name.starts_with("fx-")) {
    sp.fixture = name;
    sp.header = false;
    sp.anchor_every_ms = 0;
    sp.markers.clear();
    if (name.starts_with("fx-wrist")) sp.family = Framing::Wrist;
    sp.sidecar = "final";
  } else {
    throw std::runtime_error("unknown scenario " + name);
  }
  // Faults and markers stay at their fixed times, so a shorter duration can leave some of them
  // out. The tick fault at 150 s, for one, needs a recording longer than that.
  if (opt.duration_s) sp.duration_s = *opt.duration_s;
  // Applies only where motion is already on, and switching it off wins over a period given with
  // it.
  if (sp.family == Framing::Core && sp.m_ms > 0) {
    if (opt.no_motion)
      sp.m_ms = 0;
    else if (opt.motion_ms)
      sp.m_ms = *opt.motion_ms;
  }
  return sp;
}

}  // namespace

// Each name has to be known to spec_for(), and each variant after a prefix to the function that
// builds it, or generate() throws.
std::vector<std::string> default_scenarios() {
  std::vector<std::string> v = {"core-min",
                                "core-min-drift",
                                "core-5min",
                                "core-5min-chunkfault",
                                "core-5min-motion250",
                                "core-5min-tickfaults",
                                "core-5min-tickjump",
                                "core-faults",
                                "core-flatleads",
                                "core-motion-only",
                                "wrist-5min",
                                "wrist-5min-16",
                                "wrist-5min-seqgap"};
  for (const char* s :
       {"final", "not-final", "no-flag", "final-flag-key", "both-keys", "stats-array",
        "unknown-keys", "null-final", "empty-object", "missing", "version-negative",
        "version-too-big", "version-string", "stats-short", "zero-byte", "array"})
    v.push_back(std::string("sc-") + s);
  for (const char* q :
       {"loose",           "subfolder",     "parent",      "tar",           "tar-prefix",
        "two-cfg",         "hidden",        "plus-size",   "truncated-tar", "bad-timestamp",
        "no-start",        "cfg-no-labels", "folder-wins", "two-cfg-loose", "nodigits",
        "digits-mismatch", "order-parent",  "order-local", "bad-utf8",      "tar-lossy"})
    v.push_back(std::string("qm-") + q);
  for (const char* f : {"fx-ads-default",
                        "fx-ads-map-ecg-ch2",
                        "fx-ads-map-visrc",
                        "fx-ads-map-aliases",
                        "fx-ads-map-ch9",
                        "fx-ads-map-z0-twice",
                        "fx-ads-map-cleared",
                        "fx-ads-map-no-calc",
                        "fx-ads-map-not-json",
                        "fx-ads-raw",
                        "fx-crc",
                        "fx-garbage",
                        "fx-tail3",
                        "fx-sizes",
                        "fx-ticks",
                        "fx-text",
                        "fx-flagged",
                        "fx-empty",
                        "fx-wrist-edges",
                        "fx-len4",
                        "fx-utf8",
                        "fx-lenfield0",
                        "fx-lenfield1",
                        "fx-lenfield2",
                        "fx-lenfield3",
                        "fx-auto-tail"})
    v.push_back(f);
  return v;
}

// Adds the two long recordings of 3600 and 86400 seconds, which the default list leaves out.
std::vector<std::string> all_scenarios() {
  auto v = default_scenarios();
  v.push_back("core-1h");
  v.push_back("core-24h");
  return v;
}

// Builds one scenario from start to end and returns the path of its expected document. The
// scenario folder is deleted first, so nothing else can be kept in it; an unknown scenario name
// throws before that happens.
fs::path generate(const std::string& name, const fs::path& out, const GenOptions& opt) {
  const Spec sp = spec_for(name, opt);
  const fs::path dir = out / sp.name;
  fs::remove_all(dir);
  const fs::path rec_dir = sp.subdir.empty() ? dir : dir / sp.subdir;
  // Has to exist before the Emitter is made, because its constructor opens the recording at once
  // and creates no folders.
  fs::create_directories(rec_dir);
  const fs::path kvd = rec_dir / (sp.rec + ".kvd");

  std::vector<double> marker_times;
  for (const auto& m : sp.markers) marker_times.push_back(m.first);
  SignalOptions so;
  so.scl_counts_per_us = opt.scl_counts_per_us;
  so.mg_per_count = 1.0;
  so.ectopy = opt.ectopy;
  so.lead_noise_mv = opt.lead_noise_mv;
  so.ads_ms = opt.ads_ms;
  so.breath_swing_ohm = opt.breath_swing_ohm;
  so.breath_jitter = opt.breath_jitter;
  so.exercise = opt.exercise;
  so.irregular_rr = opt.irregular_rr;
  so.breath_irregular = opt.breath_irregular;
  so.apnea = opt.apnea;
  so.z_flat = opt.z_flat;
  so.rr_sines = opt.rr_sines;
  so.rr_jitter = opt.rr_jitter;
  so.icg_fixed = opt.icg_fixed;
  so.walks = opt.walks;
  so.climbs = opt.climbs;
  SessionSignals sig(opt.seed, sp.duration_s, so, marker_times);
  std::vector<std::int32_t> ads_ticks;

  Emitter em(kvd, sp.family, sp.rec);
  if (!sp.fixture.empty()) {
    build_fixture(sp, em);
  } else if (sp.family == Framing::Core) {
    build_core(sp, opt, em, sig, ads_ticks);
  } else {
    build_wrist(sp, opt, em, sig);
  }
  const std::uint64_t size = em.size();
  // This closes the recording. The size was read from the counter, but cutting it into parts below
  // reads the file back and needs each byte to be on disk.
  const std::string source_sha = em.finish_sha();

  json files = json::array();
  files.push_back(
      {{"path", fs::relative(kvd, dir).string()}, {"size", size}, {"sha256", source_sha}});
  json parts = json::array();
  // The parts are cut from the finished recording, so joined in order they give it back byte for
  // byte. An empty recording has nothing to cut.
  if (sp.parts > 1 && size > 0) {
    const std::string all = read_all(kvd);
    std::vector<std::uint64_t> cuts;
    for (int i = 1; i < sp.parts; ++i) {
      // Aims at equal shares, 300 and 600 for 900 bytes in three parts, then moves to the first
      // noted record start at or after that point. A start at 4100 gives 4105 for the first cut,
      // just past the 4-byte header, or 4102 for the second. With no start left, the plain share
      // is used.
      const std::uint64_t target =
          size * static_cast<std::uint64_t>(i) / static_cast<std::uint64_t>(sp.parts);
      std::uint64_t cut = target;
      for (std::uint64_t st : em.starts())
        if (st >= target) {
          // inside a payload, inside a header: a record straddles the two files either way
          cut = st + (i % 2 == 1 ? 5 : 2);
          break;
        }
      cuts.push_back(std::min(cut, size));
    }
    // The end of the recording closes the last part, so the loop needs no special case for it.
    cuts.push_back(size);
    std::uint64_t from = 0;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
      const fs::path part = rec_dir / (sp.rec + ".part" + static_cast<char>('a' + i) + ".kvd");
      write_file(part, all.data() + from, cuts[i] - from);
      const std::string piece = all.substr(from, cuts[i] - from);
      parts.push_back({{"path", fs::relative(part, dir).string()},
                       {"size", piece.size()},
                       {"sha256", sha_of(piece)}});
      from = cuts[i];
    }
  }

  const std::int64_t end_us = kT0 + static_cast<std::int64_t>(std::llround(sp.duration_s * 1e6));
  SidecarOut side = make_sidecar(sp.sidecar, end_us, 0);
  json sidecar = nullptr;
  if (side.text) {
    const fs::path sc = rec_dir / (sp.rec + ".json");
    write_text(sc, *side.text);
    sidecar = {{"path", fs::relative(sc, dir).string()},
               {"sha256", sha_of(*side.text)},
               {"variant", sp.sidecar}};
  }

  json tars = json::array();
  std::optional<LabelPlan> plan;
  if (!sp.quillmark.empty()) {
    plan = label_plan(sp.quillmark == "five-min", sp.quillmark);
    tars = write_labels(dir, rec_dir, first_digits(sp.rec), sp.quillmark, *plan);
  }

  json doc;
  doc["scenario"] = sp.name;
  doc["seed"] = opt.seed;
  doc["session_name"] = sp.rec;
  doc["recording"] = files[0]["path"];
  doc["parts"] = parts;
  doc["files"] = files;
  doc["file_size_bytes"] = size;
  doc["source_sha256"] = source_sha;
  doc["sidecar"] = sidecar;
  doc["tars"] = tars;
  doc["walk"] = em.walk();
  doc["chunk_boundary_record"] = em.straddle();
  doc["t0_us"] = kT0;
  doc["drift_ppm"] = sp.drift_ppm.value_or(opt.drift_ppm);
  doc["labels_warning"] = labels_warning(sp);
  if (!sp.fixture.empty()) {
    doc["truth"] = nullptr;
  } else {
    json truth = sig.truth();
    truth["first_tick"] =
        sp.family == Framing::Core ? opt.first_tick.value_or(kCoreTick0) : kWristTick0;
    truth["ads_ms"] = opt.ads_ms;
    json off = json::array();
    for (const auto& [from, to] : opt.lead_off)
      off.push_back({{"start_s", from}, {"end_s", to ? json(*to) : json(nullptr)}});
    truth["lead_off"] = off;
    // One altitude per pressure record: the loop steps through the same milliseconds as
    // build_core, so the two lists match by index.
    if (!opt.climbs.empty() && sp.d_ms > 0) {
      json alt = json::array();
      const auto total = static_cast<std::uint32_t>(std::llround(sp.duration_s * 1000));
      for (std::uint32_t k = 0; k < total; k += static_cast<std::uint32_t>(sp.d_ms))
        alt.push_back(sig.altitude_m(k / 1000.0));
      truth["altitude_m"] = alt;
    }
    truth["motion_ms"] = sp.m_ms;
    doc["truth"] = truth;
    if (!sp.tick_fault.empty()) {
      // The sidecar's span counts only when it says the recording is final.
      std::optional<std::uint64_t> span;
      if (sp.sidecar == "final")
        span = static_cast<std::uint64_t>(std::llround(sp.duration_s * 1e6)) / 1000;
      // Only the tick fault scenarios get a grid in the document. For 300 s the span passed in is
      // 300000 ms.
      const GridOracle g = grid_oracle(ads_ticks, span);
      if (g.jump)
        doc["grid_error"] = {
            {"from_tick", g.from_tick}, {"to_tick", g.to_tick}, {"record", g.record}};
      else
        doc["grid"] = {
            {"length", g.length}, {"back_steps", g.back_steps}, {"long_gaps", g.long_gaps}};
    }
  }

  // Files that cannot be read end the run with their error.
  doc["error_runs"] = json::array();
  // The file named here is never created, so the run is sure to fail on it.
  doc["error_runs"].push_back({{"what", "missing data file"},
                               {"files", {fs::relative(rec_dir / "absent.kvd", dir).string()}},
                               {"prefix", "Error: reading data file "}});
  if (!side.text)
    doc["error_runs"].push_back({{"what", "missing sidecar file"},
                                 {"sidecar", fs::relative(rec_dir / "absent.json", dir).string()},
                                 {"prefix", "Error: sidecar read failed: "}});
  // With a sidecar that does not decode there is no inspection to expect. The summary further down
  // becomes null for the same reason.
  if (!side.facts.decodes) {
    doc["inspect"] = nullptr;
    doc["expected_error_prefix"] = "Error: sidecar decode failed: ";
  } else if (sp.family == Framing::Core) {
    json ins = em.core()->inspect(side.facts);
    const auto [lo, hi] = em.core()->tick_bounds();
    // Ticks are milliseconds and labels use microseconds. Second 0 of a label falls on the lowest
    // tick of the recording, so offset and lower bound are the same value.
    const double off = static_cast<double>(lo) * 1000.0, max_us = static_cast<double>(hi) * 1000.0;
    ins["labels"] = plan ? expected_labels(*plan, off, off, max_us)
                         : json{{"labels", json::array()}, {"label_sets", json::object()}};
    doc["inspect"] = ins;
    doc["core"] = em.core()->extra();
    doc["record_road"] = em.core()->record_road(side.facts);
    json nomag = em.core_nomag()->inspect(side.facts);
    // The magnetometer has no bearing on labels, so the result is reused and not worked out again.
    nomag["labels"] = ins["labels"];
    doc["inspect_no_magneto"] = nomag;
    doc["label_bounds"] = {{"time_offset_us", off}, {"min_time_us", off}, {"max_time_us", max_us}};
    if (em.detected_wrist()) {
      json alt = em.wrist_alt()->inspect(side.facts);
      alt["labels"] = plan ? expected_labels(*plan, 0, 0, 0)
                           : json{{"labels", json::array()}, {"label_sets", json::object()}};
      doc["inspect_nohint"] = alt;
    }
    if (em.records() == 0) {
      // nothing framed: an empty core session whatever the hint
      doc["inspect_as_other_family"] = ins;
    } else if (em.same_cuts_both_framings()) {
      json alt = em.wrist_alt()->inspect(side.facts);
      alt["labels"] = plan ? expected_labels(*plan, 0, 0, 0)
                           : json{{"labels", json::array()}, {"label_sets", json::object()}};
      doc["inspect_as_other_family"] = alt;
    }
  } else {
    json ins = em.wrist()->inspect(side.facts);
    ins["labels"] = plan ? expected_labels(*plan, 0, 0, 0)
                         : json{{"labels", json::array()}, {"label_sets", json::object()}};
    doc["inspect"] = ins;
    doc["record_road"] = em.wrist()->extra();
    json as_core = em.core_alt()->inspect(side.facts);
    const auto [lo, hi] = em.core_alt()->tick_bounds();
    // The bounds come from the model that reads this wrist stream as core, because label times
    // depend on the reading and not on how the stream was made.
    const double off = static_cast<double>(lo) * 1000.0, max_us = static_cast<double>(hi) * 1000.0;
    as_core["labels"] = plan ? expected_labels(*plan, off, off, max_us)
                             : json{{"labels", json::array()}, {"label_sets", json::object()}};
    doc["inspect_as_other_family"] = as_core;
  }
  // open_ready decodes with the magnetometer off; the record road (research_bundle, full, and
  // every wrist session) always decodes it, with the same texts and counters as the channel
  // road on core records.
  if (!doc["inspect"].is_null()) {
    const json& ins = doc["inspect"];
    const json& open_ready = sp.family == Framing::Core ? doc["inspect_no_magneto"] : ins;
    doc["summary_json"] = {{"open_ready", summary_of(open_ready)},
                           {"legacy_parity", summary_of(ins)},
                           {"research_bundle", summary_of(ins)},
                           {"full", summary_of(ins)}};
  } else {
    doc["summary_json"] = nullptr;
  }
  const fs::path oracle = rec_dir / (sp.rec + ".expected.json");
  write_text(oracle, doc.dump(1) + "\n");
  // Also at a fixed place, so a test finds every scenario's oracle by its name.
  if (rec_dir != dir) write_text(dir / (sp.rec + ".expected.json"), doc.dump(1) + "\n");
  return oracle;
}

}  // namespace kvdsynth
