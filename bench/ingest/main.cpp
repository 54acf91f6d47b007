// Load driver for the live ingest path: the fake gateway's realistic mix at several device
// counts against the runtime tasks the headless studio runs (same spawn function, same store on
// the real disk), then the processor's sustained rate against SQLite's bulk rate for the same
// rows. Optionally keeps the machine busy meanwhile, as a lab PC running the worker beside the
// studio is. Prints one JSON object per line. Never run as a test.
#include <fcntl.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "tzor/base/log.hpp"
#include "tzor/fake_gateway/encode.hpp"
#include "tzor/fake_gateway/mix.hpp"
#include "tzor/json/value.hpp"
#include "tzor/json/write.hpp"
#include "tzor/ops_protocol/datagram.hpp"
#include "tzor/ops_runtime/ingest.hpp"
#include "tzor/ops_runtime/processor.hpp"
#include "tzor/ops_runtime/runtime_tasks.hpp"
#include "tzor/ops_store/checkpointer.hpp"
#include "tzor/ops_store/live.hpp"
#include "tzor/ops_store/sqlite.hpp"
#include "tzor/ops_store/store.hpp"

namespace {

namespace fs = std::filesystem;
namespace fg = tzor::fake_gateway;
namespace rt = tzor::ops_runtime;
namespace store = tzor::ops_store;
namespace proto = tzor::ops_protocol;
using Clock = std::chrono::steady_clock;

void print(const tzor::json::Value& v) {
  std::printf("%s\n", tzor::json::to_string(v).c_str());
  std::fflush(stdout);
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "ingest_bench: %s\n", what.c_str());
  std::exit(1);
}

// N threads in a tight arithmetic loop and one writer that keeps the disk of the store busy
// (8 MiB writes, fsync every 64 MiB, the file rewound at 256 MiB so it stays bounded).
class Load {
 public:
  Load(int busy_threads, bool disk, const fs::path& dir) : busy_(busy_threads), disk_(disk) {
    if (busy_threads <= 0) return;
    for (int i = 0; i < busy_threads; ++i)
      threads_.emplace_back([this] {
        volatile double sink = 0;
        double x = 1.0;
        while (!stop_.load(std::memory_order_relaxed)) {
          for (int k = 0; k < 100000; ++k) x = x * 1.0000001 + 1e-9;
          sink = x;
        }
        (void)sink;
      });
    file_ = dir / "disk-load.tmp";
    if (disk_) threads_.emplace_back([this] { write_disk(); });
    started_ = Clock::now();
  }
  ~Load() { stop(); }
  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;

  void stop() {
    if (threads_.empty()) return;
    stop_ = true;
    for (auto& t : threads_) t.join();
    threads_.clear();
    seconds_ = std::chrono::duration<double>(Clock::now() - started_).count();
    std::error_code ec;
    fs::remove(file_, ec);
  }

  int busy_threads() const { return busy_; }

  tzor::json::Value describe() const {
    tzor::json::Value v = tzor::json::Value::object();
    v["busy_threads"] = busy_;
    v["disk_writer"] = busy_ > 0 && disk_;
    if (busy_ <= 0 || !disk_) return v;
    const double s =
        seconds_ > 0 ? seconds_ : std::chrono::duration<double>(Clock::now() - started_).count();
    v["disk_mib_written"] = static_cast<unsigned long long>(written_.load() >> 20);
    v["disk_mib_per_s"] = static_cast<double>(written_.load() >> 20) / std::max(s, 1e-3);
    return v;
  }

 private:
  void write_disk() {
    constexpr std::size_t kChunk = 8u << 20, kSyncEvery = 64u << 20, kWrap = 256u << 20;
    const int fd = ::open(file_.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) fail("cannot open the disk load file " + file_.string());
    std::vector<char> chunk(kChunk);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + 7);
    std::size_t offset = 0, since_sync = 0;
    while (!stop_.load(std::memory_order_relaxed)) {
      const ssize_t n = ::pwrite(fd, chunk.data(), chunk.size(), static_cast<off_t>(offset));
      if (n <= 0) break;
      written_ += static_cast<std::uint64_t>(n);
      offset = (offset + static_cast<std::size_t>(n)) % kWrap;
      since_sync += static_cast<std::size_t>(n);
      if (since_sync >= kSyncEvery) {
        ::fsync(fd);
        since_sync = 0;
      }
    }
    ::close(fd);
  }

  int busy_;
  bool disk_;
  fs::path file_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> written_{0};
  std::vector<std::thread> threads_;
  Clock::time_point started_;
  double seconds_ = 0;
};

void prepare_db(const std::string& path) {
  auto conn = store::open_store(path);
  if (!conn) fail("open_store: " + conn.error().message);
}

std::int64_t rows(const std::string& db, const char* table) {
  auto conn = store::Connection::open(db);
  if (!conn) return -1;
  auto st = conn->prepare(std::string("SELECT COUNT(*) FROM ") + table);
  if (!st || !st->step().value_or(false)) return -1;
  return st->column_i64(0).value_or(-1);
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// The batch size below which the share p of all batches lies (0 when none was counted).
std::size_t batch_percentile(const rt::ProcessorStats& s, double p) {
  std::uint64_t total = 0;
  for (const auto& n : s.batch_sizes) total += n.load();
  if (total == 0) return 0;
  const auto want = static_cast<std::uint64_t>(p * static_cast<double>(total - 1)) + 1;
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < s.batch_sizes.size(); ++i) {
    seen += s.batch_sizes[i].load();
    if (seen >= want) return i;
  }
  return s.batch_sizes.size() - 1;
}

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

double cpu_seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Times each "packets/ingested" event. The processor sends it right after the summary's
// "packet" change reason, from the same thread, so none is lost the way a subscriber that falls
// more than the broadcast's room behind loses reasons.
class NoticeClock final : public tzor::base::EventSink {
 public:
  explicit NoticeClock(std::size_t expected) { at.reserve(expected); }
  bool emit(std::string_view name, const std::string&) override {
    if (name == "packets/ingested") at.push_back(now_ns());
    return true;
  }
  std::vector<std::int64_t> at;  // read once the runtime tasks are stopped
};

void run_load(int devices, std::int64_t duration_ms, const fs::path& dir, const Load& load) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string db = (dir / store::kStoreFileName).string();
  prepare_db(db);

  rt::RuntimeTaskInputs in;
  in.store_path = db;
  in.runtime = rt::make_shared_runtime_state(rt::RuntimeConfig{}, db);
  const auto expected_summaries =
      static_cast<std::size_t>(devices) * static_cast<std::size_t>(duration_ms / 1000 + 2);
  auto notices = std::make_shared<NoticeClock>(expected_summaries);
  in.app_handle = notices;
  in.udp_bind = in.live_ecg_bind = in.api_bind = in.external_api_bind = "127.0.0.1:0";
  rt::RuntimeTaskHooks hooks;
  std::atomic<std::uint16_t> udp{0}, ecg{0};
  hooks.on_udp_bound = [&](std::uint16_t p) { udp = p; };
  hooks.on_live_ecg_bound = [&](std::uint16_t p) { ecg = p; };
  hooks.processor_stats = std::make_shared<rt::ProcessorStats>();
  const rt::ProcessorStats& stats = *hooks.processor_stats;
  auto reasons = in.status_tx.subscribe();
  auto tasks = rt::spawn_runtime_tasks(in, hooks);
  if (!wait_until([&] { return udp && ecg; }, std::chrono::seconds(10)))
    fail("listeners did not bind");

  // The k-th "packet" change reason belongs to the k-th summary sent (one sender, in order).
  std::vector<std::int64_t> sent_ns, seen_ns;
  sent_ns.reserve(expected_summaries);
  seen_ns.reserve(sent_ns.capacity());
  std::atomic<bool> reading{true};
  std::uint64_t lagged = 0;
  std::thread reader([&] {
    auto take = [&](const auto& r) {
      if (!r) {
        if (r.error().code == tzor::base::BroadcastErrc::Lagged) lagged += r.error().skipped;
        return;
      }
      if (*r == "packet") seen_ns.push_back(now_ns());
    };
    while (reading) take(reasons.recv_for(std::chrono::milliseconds(20)));
    for (int i = 0; i < 1000000; ++i) {
      auto r = reasons.try_recv();
      if (!r && r.error().code != tzor::base::BroadcastErrc::Lagged) break;
      take(r);
    }
  });

  fg::MixOptions o;
  o.target = "127.0.0.1:" + std::to_string(udp.load());
  o.ecg_target = "127.0.0.1:" + std::to_string(ecg.load());
  o.devices = devices;
  o.duration_ms = duration_ms;
  const auto started = Clock::now();
  auto rep =
      fg::run_mix(o, [&](std::uint16_t, std::uint16_t, std::int64_t ns) { sent_ns.push_back(ns); });
  if (!rep) fail("mix: " + rep.error());
  // Drain: everything sent was processed, or nothing moved for a second (the rest was dropped
  // by the kernel); bounded at 120 s.
  std::uint64_t last = 0;
  int still = 0;
  for (int i = 0; i < 1200 && still < 10; ++i) {
    const auto now = stats.processed.load();
    if (now >= rep->total()) break;
    still = now == last ? still + 1 : 0;
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double wall_s = std::chrono::duration<double>(Clock::now() - started).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last notices
  reading = false;
  reader.join();
  tasks->stop();

  const auto latencies = [&](const std::vector<std::int64_t>& seen) {
    std::vector<double> ms;
    const std::size_t n = std::min(sent_ns.size(), seen.size());
    ms.reserve(n);
    for (std::size_t k = 0; k < n; ++k)
      ms.push_back(static_cast<double>(seen[k] - sent_ns[k]) / 1e6);
    return ms;
  };
  const std::vector<double> lat_ms = latencies(notices->at);
  const std::vector<double> reader_ms = latencies(seen_ns);
  const std::int64_t packets = rows(db, "packets");
  const std::int64_t frames = rows(db, "live_ecg_frames");
  const auto processed = stats.processed.load();

  tzor::json::Value v = tzor::json::Value::object();
  v["kind"] = "load";
  v["devices"] = devices;
  v["duration_ms"] = static_cast<long long>(duration_ms);
  v["sender_elapsed_ms"] = static_cast<long long>(rep->elapsed_ms);
  v["datagrams_sent"] = static_cast<unsigned long long>(rep->total());
  v["datagrams_per_s"] = static_cast<double>(rep->total()) * 1000.0 /
                         static_cast<double>(std::max<std::int64_t>(1, rep->elapsed_ms));
  v["send_errors"] = static_cast<unsigned long long>(rep->send_errors);
  v["applied"] = static_cast<unsigned long long>(processed);
  v["lost"] = static_cast<long long>(rep->total()) - static_cast<long long>(processed);
  v["summary_sent"] = static_cast<unsigned long long>(rep->summary);
  v["packet_rows"] = static_cast<long long>(packets);
  v["ecg_sent"] = static_cast<unsigned long long>(rep->live_ecg);
  v["ecg_rows"] = static_cast<long long>(frames);
  v["rows_not_stored"] = static_cast<unsigned long long>(stats.rows_not_stored.load());
  v["peak_channel_depth"] = static_cast<unsigned long long>(stats.peak_queue_depth.load());
  v["batch_p50"] = static_cast<unsigned long long>(batch_percentile(stats, 0.50));
  v["batch_p99"] = static_cast<unsigned long long>(batch_percentile(stats, 0.99));
  // The WAL checkpoints the processor's connection left to its thread (tzor/ops_store/
  // checkpointer.hpp): how far the WAL grew, and how often it started over.
  tzor::json::Value wal = tzor::json::Value::object();
  wal["peak_pages"] = static_cast<long long>(stats.checkpoint.peak_wal_pages.load());
  wal["thread_checkpoints"] = static_cast<unsigned long long>(stats.checkpoint.passes.load());
  wal["catch_up_waits"] = static_cast<unsigned long long>(stats.checkpoint.catch_up_waits.load());
  wal["catch_up_missed"] = static_cast<unsigned long long>(stats.checkpoint.catch_up_missed.load());
  wal["inline_checkpoints"] = static_cast<unsigned long long>(stats.checkpoint.inline_runs.load());
  wal["restarts"] = static_cast<unsigned long long>(stats.checkpoint.restarts.load());
  wal["failures"] = static_cast<unsigned long long>(stats.checkpoint.failures.load());
  wal["longest_commit_wait_ms"] =
      static_cast<double>(stats.checkpoint.longest_hold_us.load()) / 1000.0;
  v["wal"] = std::move(wal);
  v["longest_batch_write_ms"] = static_cast<double>(stats.longest_write_us.load()) / 1000.0;
  v["latency_p50_ms"] = percentile(lat_ms, 0.50);
  v["latency_p99_ms"] = percentile(lat_ms, 0.99);
  v["latency_samples"] = static_cast<unsigned long long>(lat_ms.size());
  // As seen by a subscriber thread of the change reasons: it means something only while that
  // reader never fell behind (status_lagged 0), since a skipped reason shifts the matching.
  v["reader_latency_p50_ms"] = percentile(reader_ms, 0.50);
  v["reader_latency_p99_ms"] = percentile(reader_ms, 0.99);
  v["status_lagged"] = static_cast<unsigned long long>(lagged);
  v["wall_s"] = wall_s;
  v["load"] = load.describe();
  print(v);
}

// The realistic mix in time order, decoded as the listeners would, for a pre-filled channel.
std::vector<rt::IngestMessage> mix_messages(int devices, int seconds) {
  std::vector<std::pair<std::int64_t, rt::IngestMessage>> timed;
  const std::int64_t t0 = 1'700'000'000'000;
  for (int s = 0; s < seconds; ++s) {
    for (int d = 1; d <= devices; ++d) {
      // Each device's streams spread over the second, as the fake gateway spreads them.
      const std::int64_t t = t0 + s * 1000 + (d - 1) * 1000 / devices;
      fg::Summary sum;
      sum.device_id = static_cast<std::uint16_t>(d);
      sum.seq = static_cast<std::uint16_t>(s + 1);
      const auto gw = static_cast<std::uint8_t>(1 + (d - 1) / 10);
      timed.emplace_back(
          t, rt::decode_ingest_datagram(fg::envelope_v3(sum, gw, -50, 0, std::uint8_t{90}),
                                        "127.0.0.1:1", t));
      fg::Beat b;
      b.device_id = sum.device_id;
      timed.emplace_back(t + 500,
                         rt::decode_ingest_datagram(fg::beat_event(b), "127.0.0.1:1", t + 500));
      for (int f = 0; f < 16; ++f) {
        fg::EcgBlock e;
        e.device_id = sum.device_id;
        e.frame_seq = static_cast<std::uint32_t>(s * 16 + f);
        e.first_sample_index = e.frame_seq * 32;
        e.samples.assign(32, 0);
        const std::int64_t at = t0 + s * 1000 + f * 64 + (d - 1) * 64 / devices;
        timed.emplace_back(
            at, proto::decode_live_ecg_datagram(
                    fg::live_ecg_envelope(fg::live_ecg_delta(e), gw, -50, 0), "127.0.0.1:2", at));
      }
    }
  }
  std::stable_sort(timed.begin(), timed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<rt::IngestMessage> out;
  out.reserve(timed.size());
  for (auto& [t, m] : timed) out.push_back(std::move(m));
  return out;
}

// The rows the processor writes for the mix, in its order: per summary its packet, device and
// gateway rows, per live ECG frame its frame row and the gateway row at most every 250 ms.
struct PacketRows {
  store::PacketRow packet;
  store::DeviceStateRow device;
  store::GatewayStateRow gateway;
};
struct FrameRows {
  store::LiveEcgFrameRow frame;
  std::int64_t host_rx_ms = 0;
  std::optional<store::GatewayStateRow> gateway;
};
using Rows = std::variant<PacketRows, FrameRows>;

std::vector<Rows> rows_of(const std::vector<rt::IngestMessage>& messages) {
  std::vector<Rows> out;
  std::map<std::uint8_t, std::int64_t> gw_written;
  for (const auto& m : messages) {
    if (const auto* p = std::get_if<proto::ingest::Packet>(&m)) {
      const proto::DevicePacket& k = p->packet;
      PacketRows r;
      r.packet.ts_ms = k.ts_ms;
      r.packet.gw_id = k.gw_id;
      r.packet.device_id = k.device_id;
      r.packet.seq = k.seq;
      r.packet.rssi = k.rssi;
      r.packet.protocol_version = k.protocol_version;
      r.packet.hr_bpm = k.hr_bpm;
      r.packet.rr_ms = k.rr_ms;
      r.packet.score = k.score;
      r.packet.quality = k.quality;
      r.packet.motion = k.motion;
      r.packet.flags = k.flags;
      r.packet.battery = k.battery;
      r.device.device_id = k.device_id;
      r.device.last_seen_ms = k.ts_ms;
      r.device.last_seq = k.seq;
      r.device.status = "online_acquiring";
      r.device.hr_source = proto::kSummaryHrSource;
      r.gateway.gw_id = k.gw_id;
      r.gateway.last_seen_ms = k.ts_ms;
      out.emplace_back(std::move(r));
    } else if (const auto* e = std::get_if<proto::ingest::LiveEcg>(&m)) {
      const auto& f = e->frame;
      FrameRows r;
      r.frame.host_rx_ms = f.host_rx_ms;
      r.frame.gw_id = f.gw_id;
      r.frame.device_id = f.device_id;
      r.frame.stream_id = f.stream_id;
      r.frame.sample_rate_hz = f.sample_rate_hz;
      r.frame.frame_seq = f.frame_seq;
      r.frame.first_sample_index = f.first_sample_index;
      r.frame.sample_count = f.sample_count;
      r.frame.gateway_rx_ms = f.gateway_rx_ms;
      r.frame.samples = f.samples;
      r.host_rx_ms = f.host_rx_ms;
      auto it = gw_written.find(f.gw_id);
      const bool throttled = it != gw_written.end() && f.host_rx_ms - it->second >= 0 &&
                             f.host_rx_ms - it->second < 250;
      if (!throttled) {
        gw_written[f.gw_id] = f.host_rx_ms;
        store::GatewayStateRow g;
        g.gw_id = f.gw_id;
        g.last_seen_ms = f.host_rx_ms;
        r.gateway = g;
      }
      out.emplace_back(std::move(r));
    }
  }
  return out;
}

// Messages per second of the processor draining the mix from a channel a feeder keeps full.
double processor_rate(const fs::path& dir, std::vector<rt::IngestMessage> messages,
                      rt::ProcessorStats& stats_out, double& cpu_per_message) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string db = (dir / store::kStoreFileName).string();
  prepare_db(db);
  const std::size_t count = messages.size();
  auto runtime = rt::make_shared_runtime_state(rt::RuntimeConfig{}, db);
  tzor::ops_runtime::api::TextBroadcast status(1024);
  auto ch = rt::make_ingest_channel();
  std::thread feeder([&] {
    for (auto& m : messages) ch.sender.send(std::move(m));
    ch.sender.reset();
  });
  // A head start so the processor never finds the channel empty.
  wait_until([&] { return ch.receiver.size() >= rt::kIngestChannelCapacity; },
             std::chrono::seconds(5));
  auto stats = std::make_shared<rt::ProcessorStats>();
  // Timed from the first batch notified to the last, as the bulk writer is timed from its first
  // row to its last commit: opening the store (its migrations) and closing it (the last
  // connection's checkpoint of the whole WAL) are not part of a sustained rate.
  std::atomic<bool> done{false};
  std::uint64_t first_count = 0;
  Clock::time_point first_at, last_at;
  double cpu_first = 0, cpu_last = 0;
  std::thread watch([&] {
    while (!done && (first_count = stats->processed.load()) == 0)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    first_at = Clock::now();
    cpu_first = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    while (!done && stats->processed.load() < count)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    last_at = Clock::now();
    cpu_last = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  });
  auto r = rt::run_processor(rt::ProcessorArgs{std::make_shared<tzor::base::NullEventSink>(),
                                               runtime, std::move(ch.receiver), db, status, stats});
  done = true;
  watch.join();
  feeder.join();
  if (!r) fail("processor: " + r.error().message);
  for (std::size_t i = 0; i < stats->batch_sizes.size(); ++i)
    stats_out.batch_sizes[i] += stats->batch_sizes[i].load();
  const double s = std::chrono::duration<double>(last_at - first_at).count();
  cpu_per_message = (cpu_last - cpu_first) / static_cast<double>(count - first_count);
  return static_cast<double>(count - first_count) / std::max(s, 1e-6);
}

// Messages per second of SQLite alone writing the same rows through the same reused
// statements, one transaction per 512 rows, on a fresh store. With checkpoint_thread, its WAL
// checkpoints run on a thread of their own as the processor's do; else in its commits.
double bulk_rate(const fs::path& dir, const std::vector<Rows>& bulk, std::size_t messages,
                 std::size_t& row_count, double& cpu_per_message, bool checkpoint_thread) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string db = (dir / store::kStoreFileName).string();
  prepare_db(db);
  auto conn = store::open_store(db);
  if (!conn) fail("open_store: " + conn.error().message);
  auto writer = store::LiveWriter::prepare(*conn);
  if (!writer) fail("prepare: " + writer.error().message);
  std::unique_ptr<store::WalCheckpointer> checkpointer;
  if (checkpoint_thread) {
    auto c = store::WalCheckpointer::start(*conn);
    if (!c) fail("checkpointer: " + c.error().message);
    checkpointer = std::move(*c);
  }
  constexpr std::size_t kRowsPerTransaction = 512;
  row_count = 0;
  std::size_t in_tx = 0;
  std::optional<store::Transaction> tx;
  auto counted = [&](std::size_t n) {
    row_count += n;
    in_tx += n;
    if (in_tx >= kRowsPerTransaction) {
      if (!tx->commit()) fail("commit failed");
      tx.reset();
      in_tx = 0;
    }
  };
  const auto t = Clock::now();
  const double cpu_start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  for (const auto& r : bulk) {
    if (!tx) {
      auto b = store::Transaction::begin(*conn);
      if (!b) fail("begin: " + b.error().message);
      tx.emplace(std::move(*b));
    }
    if (const auto* p = std::get_if<PacketRows>(&r)) {
      (void)writer->insert_packet(1, p->packet, 36);
      (void)writer->upsert_device_state(1, p->device);
      (void)writer->upsert_gateway_state(1, p->gateway);
      counted(3);
    } else if (const auto* f = std::get_if<FrameRows>(&r)) {
      (void)writer->insert_live_ecg_frame(1, f->frame, 65, f->host_rx_ms);
      if (f->gateway) (void)writer->upsert_gateway_state(1, *f->gateway);
      counted(f->gateway ? 2 : 1);
    }
  }
  if (tx && !tx->commit()) fail("commit failed");
  const double s = std::chrono::duration<double>(Clock::now() - t).count();
  cpu_per_message =
      (cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_start) / static_cast<double>(messages);
  return static_cast<double>(messages) / s;
}

// Both in turn, several rounds, so a drift of the machine touches both alike; medians reported.
void run_throughput(const fs::path& dir, int devices, int seconds, int rounds, const Load& load) {
  const auto messages = mix_messages(devices, seconds);
  const std::vector<Rows> bulk = rows_of(messages);
  rt::ProcessorStats stats;
  std::vector<double> proc, sql, ratio, cpu_ratio, sql_thread, ratio_thread;
  std::size_t row_count = 0;
  for (int r = 0; r < rounds; ++r) {
    double proc_cpu = 0, sql_cpu = 0, sql_thread_cpu = 0;
    proc.push_back(processor_rate(dir, mix_messages(devices, seconds), stats, proc_cpu));
    sql.push_back(bulk_rate(dir, bulk, messages.size(), row_count, sql_cpu, false));
    sql_thread.push_back(bulk_rate(dir, bulk, messages.size(), row_count, sql_thread_cpu, true));
    ratio.push_back(proc.back() / sql.back());
    ratio_thread.push_back(proc.back() / sql_thread.back());
    cpu_ratio.push_back(proc_cpu > 0 ? sql_cpu / proc_cpu : 0.0);
  }
  tzor::json::Value v = tzor::json::Value::object();
  v["kind"] = "throughput";
  v["devices"] = devices;
  v["messages"] = static_cast<unsigned long long>(messages.size());
  v["rows"] = static_cast<unsigned long long>(row_count);
  v["rounds"] = rounds;
  v["processor_msgs_per_s"] = percentile(proc, 0.5);
  v["processor_batch_p50"] = static_cast<unsigned long long>(batch_percentile(stats, 0.50));
  v["sqlite_bulk_msgs_per_s"] = percentile(sql, 0.5);
  v["ratio"] = percentile(ratio, 0.5);
  v["ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
  v["ratio_max"] = *std::max_element(ratio.begin(), ratio.end());
  // The same bulk writer with its checkpoints on a thread, as the processor's now are: the
  // like-for-like limit (the line above keeps SQLite's checkpoint inside the bulk commits).
  v["sqlite_bulk_checkpoint_thread_msgs_per_s"] = percentile(sql_thread, 0.5);
  v["ratio_checkpoint_thread"] = percentile(ratio_thread, 0.5);
  v["ratio_checkpoint_thread_min"] = *std::min_element(ratio_thread.begin(), ratio_thread.end());
  v["ratio_checkpoint_thread_max"] = *std::max_element(ratio_thread.begin(), ratio_thread.end());
  // The bulk writer's CPU time per message over the processor's (all its threads: applying,
  // writing, notifying; and the feeder's moves into the channel), whole process, so only
  // without --load, whose busy threads would count on both sides.
  if (load.busy_threads() == 0) v["cpu_ratio"] = percentile(cpu_ratio, 0.5);
  v["load"] = load.describe();
  print(v);
}

int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts = {200, 500, 1000, 2000};
  std::int64_t seconds = 10;
  fs::path dir = fs::current_path() / "ingest-bench-data";
  bool throughput = true;
  int load = 0;
  bool disk_load = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::max<std::int64_t>(1, std::min<std::int64_t>(600, std::atoll(argv[++i])));
    } else if (a == "--devices" && i + 1 < argc) {
      counts.clear();
      if (std::strcmp(argv[i + 1], "none") == 0) {
        ++i;
        continue;
      }
      for (const char* p = argv[++i]; *p != '\0';) {
        counts.push_back(std::max(1, std::min(4096, std::atoi(p))));
        while (*p != '\0' && *p != ',') ++p;
        if (*p == ',') ++p;
      }
    } else if (a == "--load" && i + 1 < argc) {
      const std::string n = argv[++i];
      load = n == "auto" ? std::max(0, usable_cores() - 2) : std::max(0, std::atoi(n.c_str()));
    } else if (a == "--no-disk-load") {
      disk_load = false;
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--no-throughput") {
      throughput = false;
    } else {
      std::fprintf(stderr,
                   "usage: ingest_bench [--devices 200,500,1000,2000|none] [--seconds 10] "
                   "[--load N|auto] [--no-disk-load] [--dir PATH] [--no-throughput]\n");
      return 2;
    }
  }
  tzor::base::log::InitOptions lo;
  lo.filter = *tzor::base::log::parse_filter("error");
  lo.output = tzor::base::log::Output::Stderr;
  tzor::base::log::init(lo);
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    tzor::json::Value v = tzor::json::Value::object();
    v["kind"] = "machine";
    v["usable_cores"] = usable_cores();
    v["load_threads"] = load;
    print(v);
  }
  Load busy(load, disk_load, dir);
  for (int n : counts) run_load(n, seconds * 1000, dir / ("n" + std::to_string(n)), busy);
  if (throughput) run_throughput(dir / "throughput", 200, 10, 9, busy);
  busy.stop();
  fs::remove_all(dir);
  return 0;
}
