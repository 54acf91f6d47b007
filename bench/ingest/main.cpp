// Load driver for the live ingest path: the fake gateway's realistic mix at several device
// counts against the runtime tasks the headless studio runs (same spawn function, same store on
// the real disk), then the processor's sustained rate against SQLite's own rate for the same
// writes. Prints one JSON object per line. Never run as a test.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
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
#include "tzor/ops_store/live.hpp"
#include "tzor/ops_store/sqlite.hpp"
#include "tzor/ops_store/store.hpp"

namespace {

namespace fs = std::filesystem;
namespace fg = tzor::fake_gateway;
namespace rt = tzor::ops_runtime;
namespace store = tzor::ops_store;
using Clock = std::chrono::steady_clock;

// Bench-only: every connection of the process gets synchronous=NORMAL (the store is not edited).
int sync_normal_on_open(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  return SQLITE_OK;
}

struct Mode {
  bool wal = false;
};

void prepare_db(const std::string& path, const Mode& mode) {
  auto conn = store::open_store(path);
  if (!conn) {
    std::fprintf(stderr, "open_store: %s\n", conn.error().message.c_str());
    std::exit(1);
  }
  if (mode.wal) (void)conn->exec("PRAGMA journal_mode=WAL");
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

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

void run_load(int devices, std::int64_t duration_ms, const fs::path& dir, const Mode& mode) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string db = (dir / store::kStoreFileName).string();
  prepare_db(db, mode);

  rt::RuntimeTaskInputs in;
  in.store_path = db;
  in.runtime = rt::make_shared_runtime_state(rt::RuntimeConfig{}, db);
  in.app_handle = std::make_shared<tzor::base::NullEventSink>();
  in.udp_bind = in.live_ecg_bind = in.api_bind = in.external_api_bind = "127.0.0.1:0";
  rt::RuntimeTaskHooks hooks;
  std::atomic<std::uint16_t> udp{0}, ecg{0};
  hooks.on_udp_bound = [&](std::uint16_t p) { udp = p; };
  hooks.on_live_ecg_bound = [&](std::uint16_t p) { ecg = p; };
  hooks.processor_stats = std::make_shared<rt::ProcessorStats>();
  auto reasons = in.status_tx.subscribe();
  auto tasks = rt::spawn_runtime_tasks(in, hooks);
  if (!wait_until([&] { return udp && ecg; }, std::chrono::seconds(10))) {
    std::fprintf(stderr, "listeners did not bind\n");
    std::exit(1);
  }

  // The k-th "packet" change reason belongs to the k-th summary sent (one sender, in order).
  std::vector<std::int64_t> sent_ns, seen_ns;
  sent_ns.reserve(static_cast<std::size_t>(devices) *
                  static_cast<std::size_t>(duration_ms / 1000 + 2));
  seen_ns.reserve(sent_ns.capacity());
  std::atomic<bool> reading{true};
  std::uint64_t lagged = 0;
  std::thread reader([&] {
    while (reading) {
      auto r = reasons.recv_for(std::chrono::milliseconds(20));
      if (!r) {
        if (r.error().code == tzor::base::BroadcastErrc::Lagged) lagged += r.error().skipped;
        continue;
      }
      if (*r == "packet")
        seen_ns.push_back(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
                .count());
    }
    for (int i = 0; i < 100000; ++i) {
      auto r = reasons.try_recv();
      if (!r) break;
      if (*r == "packet")
        seen_ns.push_back(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
                .count());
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
  if (!rep) {
    std::fprintf(stderr, "mix: %s\n", rep.error().c_str());
    std::exit(1);
  }
  // Drain: everything sent was processed, or nothing moved for a second (the rest was dropped
  // by the kernel); bounded at 120 s.
  std::uint64_t last = 0;
  int still = 0;
  for (int i = 0; i < 1200 && still < 10; ++i) {
    const auto now = hooks.processor_stats->processed.load();
    if (now >= rep->total()) break;
    still = now == last ? still + 1 : 0;
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double wall_s = std::chrono::duration<double>(Clock::now() - started).count();
  reading = false;
  reader.join();
  tasks->stop();

  std::vector<double> lat_ms;
  const std::size_t n = std::min(sent_ns.size(), seen_ns.size());
  for (std::size_t k = 0; k < n; ++k)
    lat_ms.push_back(static_cast<double>(seen_ns[k] - sent_ns[k]) / 1e6);
  const std::int64_t packets = rows(db, "packets");
  const std::int64_t frames = rows(db, "live_ecg_frames");
  const auto processed = hooks.processor_stats->processed.load();

  tzor::json::Value v = tzor::json::Value::object();
  v["kind"] = "load";
  v["journal"] = mode.wal ? "wal+synchronous=normal" : "default";
  v["devices"] = devices;
  v["duration_ms"] = static_cast<long long>(duration_ms);
  v["datagrams_sent"] = static_cast<unsigned long long>(rep->total());
  v["messages_processed"] = static_cast<unsigned long long>(processed);
  v["lost_datagrams"] = static_cast<long long>(rep->total()) - static_cast<long long>(processed);
  v["summary_sent"] = static_cast<unsigned long long>(rep->summary);
  v["packet_rows"] = static_cast<long long>(packets);
  v["ecg_sent"] = static_cast<unsigned long long>(rep->live_ecg);
  v["ecg_rows"] = static_cast<long long>(frames);
  v["peak_channel_depth"] =
      static_cast<unsigned long long>(hooks.processor_stats->peak_queue_depth.load());
  v["latency_p50_ms"] = percentile(lat_ms, 0.50);
  v["latency_p99_ms"] = percentile(lat_ms, 0.99);
  v["latency_samples"] = static_cast<unsigned long long>(lat_ms.size());
  v["status_lagged"] = static_cast<unsigned long long>(lagged);
  v["wall_s"] = wall_s;
  std::printf("%s\n", tzor::json::to_string(v).c_str());
  std::fflush(stdout);
}

// The realistic mix, decoded as the listeners would, for a pre-filled channel.
std::vector<rt::IngestMessage> mix_messages(int devices, int seconds) {
  std::vector<rt::IngestMessage> out;
  const std::int64_t t0 = 1'700'000'000'000;
  for (int s = 0; s < seconds; ++s) {
    for (int d = 1; d <= devices; ++d) {
      const std::int64_t t = t0 + s * 1000 + d;
      fg::Summary sum;
      sum.device_id = static_cast<std::uint16_t>(d);
      sum.seq = static_cast<std::uint16_t>(s + 1);
      out.push_back(rt::decode_ingest_datagram(
          fg::envelope_v3(sum, static_cast<std::uint8_t>(1 + (d - 1) / 10), -50, 0,
                          std::uint8_t{90}),
          "127.0.0.1:1", t));
      fg::Beat b;
      b.device_id = sum.device_id;
      out.push_back(rt::decode_ingest_datagram(fg::beat_event(b), "127.0.0.1:1", t + 500));
      for (int f = 0; f < 16; ++f) {
        fg::EcgBlock e;
        e.device_id = sum.device_id;
        e.frame_seq = static_cast<std::uint32_t>(s * 16 + f);
        e.first_sample_index = e.frame_seq * 32;
        e.samples.assign(32, 0);
        out.push_back(tzor::ops_protocol::decode_live_ecg_datagram(
            fg::live_ecg_envelope(fg::live_ecg_delta(e), sum.device_id <= 10 ? 1 : 2, -50, 0),
            "127.0.0.1:2", t + f * 64));
      }
    }
  }
  return out;
}

void run_throughput(const fs::path& dir, const Mode& mode) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string db = (dir / store::kStoreFileName).string();
  prepare_db(db, mode);
  auto messages = mix_messages(20, 10);
  const std::size_t count = messages.size();

  // The processor on a pre-filled channel (the channel's room is the only limit on the batch).
  double processor_rate = 0.0;
  {
    auto runtime = rt::make_shared_runtime_state(rt::RuntimeConfig{}, db);
    tzor::ops_runtime::api::TextBroadcast status(1024);
    auto ch = rt::make_ingest_channel();
    std::thread feeder([&] {
      for (auto& m : messages) ch.sender.send(std::move(m));
      ch.sender.reset();
    });
    const auto t = Clock::now();
    auto r =
        rt::run_processor(rt::ProcessorArgs{std::make_shared<tzor::base::NullEventSink>(), runtime,
                                            std::move(ch.receiver), db, status, nullptr});
    const double s = std::chrono::duration<double>(Clock::now() - t).count();
    feeder.join();
    if (!r) std::exit(1);
    processor_rate = static_cast<double>(count) / s;
  }

  // SQLite alone: the same rows written straight through the store on one connection.
  fs::remove_all(dir);
  fs::create_directories(dir);
  prepare_db(db, mode);
  double sqlite_rate = 0.0;
  {
    auto conn = store::open_store(db);
    auto remade = mix_messages(20, 10);
    std::map<std::uint8_t, std::int64_t> gw_written;
    const auto t = Clock::now();
    for (const auto& m : remade) {
      if (auto* p = std::get_if<tzor::ops_protocol::ingest::Packet>(&m)) {
        store::PacketRow row;
        row.ts_ms = p->packet.ts_ms;
        row.device_id = p->packet.device_id;
        row.seq = p->packet.seq;
        row.gw_id = p->packet.gw_id;
        (void)store::insert_packet(*conn, 1, row, 36);
        store::DeviceStateRow d;
        d.device_id = p->packet.device_id;
        d.status = "online_acquiring";
        d.hr_source = tzor::ops_protocol::kSummaryHrSource;
        (void)store::upsert_device_state(*conn, 1, d);
        store::GatewayStateRow g;
        g.gw_id = p->packet.gw_id;
        (void)store::upsert_gateway_state(*conn, 1, g);
      } else if (auto* e = std::get_if<tzor::ops_protocol::ingest::LiveEcg>(&m)) {
        store::LiveEcgFrameRow row;
        row.device_id = e->frame.device_id;
        row.frame_seq = e->frame.frame_seq;
        row.samples = e->frame.samples;
        (void)store::insert_live_ecg_frame(*conn, 1, row, 65, e->frame.host_rx_ms);
        auto& last = gw_written[e->frame.gw_id];
        if (e->frame.host_rx_ms - last >= 250) {
          last = e->frame.host_rx_ms;
          store::GatewayStateRow g;
          g.gw_id = e->frame.gw_id;
          (void)store::upsert_gateway_state(*conn, 1, g);
        }
      }
    }
    const double s = std::chrono::duration<double>(Clock::now() - t).count();
    sqlite_rate = static_cast<double>(remade.size()) / s;
  }
  tzor::json::Value v = tzor::json::Value::object();
  v["kind"] = "throughput";
  v["journal"] = mode.wal ? "wal+synchronous=normal" : "default";
  v["messages"] = static_cast<unsigned long long>(count);
  v["processor_msgs_per_s"] = processor_rate;
  v["sqlite_msgs_per_s"] = sqlite_rate;
  v["ratio"] = processor_rate / sqlite_rate;
  std::printf("%s\n", tzor::json::to_string(v).c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts = {5, 10, 20, 50, 100, 200};
  std::int64_t seconds = 30;
  fs::path dir = fs::current_path() / "ingest-bench-data";
  Mode mode;
  bool throughput = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::max<std::int64_t>(1, std::min<std::int64_t>(600, std::atoll(argv[++i])));
    } else if (a == "--devices" && i + 1 < argc) {
      counts.clear();
      for (const char* p = argv[++i]; *p != '\0';) {
        counts.push_back(std::max(1, std::min(4096, std::atoi(p))));
        while (*p != '\0' && *p != ',') ++p;
        if (*p == ',') ++p;
      }
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--wal") {
      mode.wal = true;
    } else if (a == "--no-throughput") {
      throughput = false;
    } else {
      std::fprintf(stderr,
                   "usage: ingest_bench [--devices 5,10,20] [--seconds 30] [--dir PATH] [--wal] "
                   "[--no-throughput]\n");
      return 2;
    }
  }
  if (mode.wal) sqlite3_auto_extension(reinterpret_cast<void (*)()>(&sync_normal_on_open));
  tzor::base::log::InitOptions lo;
  lo.filter = *tzor::base::log::parse_filter("error");
  lo.output = tzor::base::log::Output::Stderr;
  tzor::base::log::init(lo);
  for (int n : counts) run_load(n, seconds * 1000, dir / ("n" + std::to_string(n)), mode);
  if (throughput) run_throughput(dir / "throughput", mode);
  fs::remove_all(dir);
  return 0;
}
