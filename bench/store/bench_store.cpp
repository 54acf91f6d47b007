// Rows per second of the four live-path writes in three regimes:
//   processor  - as the processor issues them: one autocommit statement per row, prepared and
//                finalized each time, SQLite's default rollback journal and synchronous mode;
//   limit      - the same rows in one transaction through one reused prepared statement;
//   wal_normal - as processor, with journal_mode=WAL and synchronous=NORMAL.
// And the latency of open_store on an already migrated file and on a first migration.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tzor/ops_protocol/frames.hpp"
#include "tzor/ops_store/live.hpp"
#include "tzor/ops_store/store.hpp"

namespace {

using namespace tzor::ops_store;

// Measures live-row writes and store opening with Google Benchmark against real SQLite files.
// Small builders turn a running index into a row, write_row sends it down one of two paths, and
// bm_write times that loop under the chosen mode. The two open benchmarks start from a hand-made
// old-schema file instead. Each benchmark function begins by clearing its database file, so what
// an earlier call wrote never carries over.
enum class LiveWrite { Packet, DeviceState, GatewayState, LiveEcgFrame };
enum class Mode { Processor, Limit, WalNormal };

// An unset or empty TZOR_BENCH_DIR falls back to the directory compiled in. The choice matters for
// the numbers, since the writes are timed on whatever disk holds it.
std::filesystem::path bench_dir() {
  const char* env = std::getenv("TZOR_BENCH_DIR");
  std::filesystem::path dir = env != nullptr && *env != '\0' ? env : TZOR_BENCH_STORE_DIR;
  std::filesystem::create_directories(dir);
  return dir;
}

std::string fresh_file(const std::string& name) {
  const auto path = bench_dir() / name;
  // The side files must go with the database: SQLite would take a leftover journal or log of the
  // same name as belonging to the new file and try to recover from it. Removing a file that does
  // not exist is no error.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    std::filesystem::remove(path.string() + suffix);
  }
  return path.string();
}

PacketRow packet(std::int64_t i) {
  PacketRow p;
  p.ts_ms = 1'700'000'000'000 + i * 20;
  p.gw_id = 1;
  // Ids cycle through 1 to 16: i = 15 gives 16 and i = 16 gives 1 again. The sequence number below
  // wraps to 0 at i = 65536.
  p.device_id = static_cast<std::uint16_t>(1 + i % 16);
  p.seq = static_cast<std::uint16_t>(i);
  p.rssi = -60;
  p.protocol_version = 3;
  p.hr_bpm = 70;
  p.rr_ms = 850;
  p.hr_confidence = 90;
  p.contact_quality = 3;
  p.score = 50;
  p.quality = 97;
  p.motion = 4;
  p.motion_activity = 1;
  p.motion_cadence = 80;
  p.anomaly_pct = 0;
  p.flags = 8;
  p.battery = 90;
  p.tag = static_cast<std::uint32_t>(i);
  return p;
}

DeviceStateRow device_state(std::int64_t i) {
  DeviceStateRow d;
  // Just 16 distinct ids occur, so from i = 16 on the upsert is handed devices it has already
  // seen.
  d.device_id = static_cast<std::uint16_t>(1 + i % 16);
  d.last_seen_ms = 1'700'000'000'000 + i * 20;
  d.last_seq = static_cast<std::uint16_t>(i);
  d.status = "online";
  d.hr_bpm = 70;
  d.hr_source = tzor::ops_protocol::kSummaryHrSource;
  d.protocol_version = 3;
  return d;
}

GatewayStateRow gateway_state(std::int64_t i) {
  GatewayStateRow g;
  g.gw_id = static_cast<std::uint8_t>(1 + i % 2);
  g.last_seen_ms = 1'700'000'000'000 + i * 20;
  g.packets_rx = static_cast<std::uint64_t>(i);
  g.packets_ok = static_cast<std::uint64_t>(i);
  g.heartbeat_ms = 1000;
  return g;
}

LiveEcgFrameRow ecg_frame(std::int64_t i) {
  LiveEcgFrameRow f;
  // Frames are 100 ms apart because 25 samples at 250 Hz last 100 ms; the sample index advances by
  // 25 per frame to match. Change these values together.
  f.host_rx_ms = 1'700'000'000'000 + i * 100;
  f.gw_id = 1;
  f.device_id = static_cast<std::uint16_t>(1 + i % 16);
  f.stream_id = 0;
  f.sample_rate_hz = 250;
  f.frame_seq = static_cast<std::uint32_t>(i);
  f.first_sample_index = static_cast<std::uint32_t>(i * 25);
  f.sample_count = 25;
  f.gateway_rx_ms = static_cast<std::uint32_t>(i * 100);
  f.samples.assign(25, 0);
  for (std::size_t k = 0; k < f.samples.size(); ++k)
    f.samples[k] = static_cast<std::int16_t>(k * 37 - 400);
  return f;
}

// Through the writer's reused statements when there is one, else as the processor writes.
std::expected<void, StoreError> write_row(const Connection& conn, LiveWriter* writer, LiveWrite w,
                                          std::int64_t i) {
  switch (w) {
    case LiveWrite::Packet:
      return writer ? writer->insert_packet(1, packet(i), 27)
                    : insert_packet(conn, 1, packet(i), 27);
    case LiveWrite::DeviceState:
      return writer ? writer->upsert_device_state(1, device_state(i))
                    : upsert_device_state(conn, 1, device_state(i));
    case LiveWrite::GatewayState:
      return writer ? writer->upsert_gateway_state(1, gateway_state(i))
                    : upsert_gateway_state(conn, 1, gateway_state(i));
    case LiveWrite::LiveEcgFrame:
      return writer ? writer->insert_live_ecg_frame(1, ecg_frame(i), 64, 0)
                    : insert_live_ecg_frame(conn, 1, ecg_frame(i), 64, 0);
  }
  // Reached just for a value outside the enumerators, which then counts as a successful write.
  return {};
}

void bm_write(benchmark::State& state, LiveWrite w, Mode mode) {
  // The library may call this function several times while it settles on an iteration count, so
  // each call starts from an empty store.
  const std::string path = fresh_file("bench_write.sqlite");
  auto opened = open_store(path);
  if (!opened) {
    state.SkipWithError(opened.error().message.c_str());
    return;
  }
  Connection conn = std::move(*opened);
  if (mode == Mode::WalNormal) {
    if (!conn.exec("PRAGMA journal_mode=WAL") || !conn.exec("PRAGMA synchronous=NORMAL")) {
      state.SkipWithError("pragma failed");
      return;
    }
  }
  // Declared after conn so that it is destroyed first on every return path; its statements belong
  // to that connection.
  std::optional<LiveWriter> writer;
  if (mode == Mode::Limit) {
    auto prepared = LiveWriter::prepare(conn);
    if (!prepared || !conn.exec("BEGIN")) {
      state.SkipWithError("prepare failed");
      return;
    }
    writer.emplace(std::move(*prepared));
  }
  std::int64_t i = 0;
  for (auto _ : state) {
    // A null writer selects the one-statement-per-row path, so the mode is decided by whether the
    // optional was filled above.
    auto r = write_row(conn, writer ? &*writer : nullptr, w, i++);
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
  }
  if (mode == Mode::Limit) {
    // Releases the prepared statements before the transaction ends. The commit follows the timed
    // loop, so its cost is not in the reported rate.
    writer.reset();
    if (!conn.exec("COMMIT")) state.SkipWithError("commit failed");
  }
  // Turns the loop count into rows per second.
  state.SetItemsProcessed(i);
}

// Builds a file with an older packets table, one row to carry over and user_version 4, so that
// open_store finds a schema to upgrade. The raw connection closes on return, before the store is
// opened.
void write_old_file(const std::string& path) {
  auto raw = Connection::open(path);
  if (!raw) return;
  (void)raw->exec(
      "CREATE TABLE packets (session_id INTEGER, ts_ms INTEGER, gw_id INTEGER, device_id INTEGER, "
      "seq INTEGER, rssi INTEGER, score INTEGER, quality INTEGER, motion INTEGER, flags INTEGER, "
      "battery INTEGER, tag INTEGER, raw_len INTEGER);"
      "INSERT INTO packets VALUES (1, 1000, 2, 7, 11, -60, 80, 90, 3, 8, 77, 0, 13);"
      "PRAGMA user_version = 4;");
}

void bm_open_migrated(benchmark::State& state) {
  const std::string path = fresh_file("bench_open.sqlite");
  write_old_file(path);
  // This untimed open does the migration; its temporary result is destroyed at once, so the loop
  // meets an upgraded file with no connection left over from here.
  if (!open_store(path)) {
    state.SkipWithError("first open failed");
    return;
  }
  for (auto _ : state) {
    // The connection is closed at the end of each pass, so the time covers closing as well as
    // opening.
    auto c = open_store(path);
    if (!c) {
      state.SkipWithError(c.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(c->handle());
  }
}

void bm_open_first_migration(benchmark::State& state) {
  for (auto _ : state) {
    // Rebuilding the old file is kept off the clock. The previous pass's connection has already
    // gone out of scope, so the file is not deleted under an open handle.
    state.PauseTiming();
    const std::string path = fresh_file("bench_migrate.sqlite");
    write_old_file(path);
    state.ResumeTiming();
    auto c = open_store(path);
    if (!c) {
      state.SkipWithError(c.error().message.c_str());
      break;
    }
  }
}

// Registers one write under all three modes, pasting the mode onto the name, as in
// insert_packet_limit. The last line has no semicolon because the place of use supplies it. Wall
// time is used since waiting for the disk is not CPU time.
#define TZOR_WRITE_BENCH(name, write)                                                   \
  BENCHMARK_CAPTURE(bm_write, name##_processor, write, Mode::Processor)->UseRealTime(); \
  BENCHMARK_CAPTURE(bm_write, name##_limit, write, Mode::Limit)->UseRealTime();         \
  BENCHMARK_CAPTURE(bm_write, name##_wal_normal, write, Mode::WalNormal)->UseRealTime()

TZOR_WRITE_BENCH(insert_packet, LiveWrite::Packet);
TZOR_WRITE_BENCH(upsert_device_state, LiveWrite::DeviceState);
TZOR_WRITE_BENCH(upsert_gateway_state, LiveWrite::GatewayState);
TZOR_WRITE_BENCH(insert_live_ecg_frame, LiveWrite::LiveEcgFrame);

BENCHMARK(bm_open_migrated)->UseRealTime()->Unit(benchmark::kMicrosecond);
// The count is fixed because the paused rebuild does not add to measured time; left to itself, the
// library could repeat that slow setup many more times.
BENCHMARK(bm_open_first_migration)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
