// bench_live_ops [--keep] [--audit-only]: two live-operations commands through the desktop's
// dispatcher, each beside its floor, run once on the real disk; prints the figures and their
// ratios.
//  - session export: export_current_session on a session of 200,000 packets, 500 markers and
//    1,000 session events, vs one prepared SELECT of the 23 packet columns ordered by ts_ms,
//    stepped twice (once per export), plus writing the same number of bytes to the same folder;
//  - marker audit: audit_marker_storage on a kvdsynth core-1h recording with 500 acknowledged
//    markers in the store, vs reading the same file from the page cache in 1 MiB pieces.
// Time is the median of five runs; memory is the growth of the peak resident set over the
// resident set just before the run (the peak is reset between runs).
#include <fcntl.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <tzor/json/read.hpp>
#include <tzor/ops_store/events.hpp>
#include <tzor/ops_store/live.hpp>
#include <tzor/ops_store/markers.hpp>
#include <tzor/ops_store/store.hpp>

#include "dispatch/dispatcher.hpp"
#include "live_ops/audit_commands.hpp"
#include "live_ops/export_commands.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tzor;

constexpr int kPackets = 200'000;
constexpr int kMarkers = 500;
constexpr int kEvents = 1'000;
constexpr int kRuns = 5;
constexpr std::int64_t kT0 = 1'700'000'000'000;
constexpr std::uint16_t kAuditDevice = 7;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_live_ops: %s\n", what.c_str());
  std::exit(1);
}

// kB from /proc/self/status.
long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

// Hands freed heap back to the system, then resets the peak resident set to the current one, so
// the next peak counts only what the next run holds.
void reset_peak() {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct Measure {
  double seconds = 0;
  double peak_growth_mb = 0;
};

// Ours and its reference run alternately, so a busy machine slows both alike; each median.
std::pair<Measure, Measure> measure_pair(const std::function<void()>& ours,
                                         const std::function<void()>& reference) {
  std::vector<double> t[2];
  double growth[2] = {0, 0};
  const std::function<void()>* runs[2] = {&ours, &reference};
  for (int i = 0; i < kRuns; ++i)
    for (int k = 0; k < 2; ++k) {
      const int which = (i % 2 == 0) ? k : 1 - k;
      reset_peak();
      const long before = status_kb("VmRSS:");
      const auto start = Clock::now();
      (*runs[which])();
      t[which].push_back(std::chrono::duration<double>(Clock::now() - start).count());
      growth[which] = std::max(growth[which], (status_kb("VmHWM:") - before) / 1024.0);
    }
  for (auto& v : t) std::sort(v.begin(), v.end());
  return {{t[0][t[0].size() / 2], growth[0]}, {t[1][t[1].size() / 2], growth[1]}};
}

void fill_store(const std::string& path, bool markers_only) {
  auto conn = ops_store::open_store(path);
  if (!conn) die(conn.error().message);
  // Filling only: the marker and event writes each commit on their own.
  if (auto r = conn->exec("PRAGMA synchronous=OFF"); !r) die(r.error().message);
  if (auto r = ops_store::upsert_session(*conn, {1, "bench", kT0, std::nullopt, "running", ""}); !r)
    die(r.error().message);
  auto tx = ops_store::Transaction::begin(*conn);
  if (!tx) die(tx.error().message);
  auto writer = ops_store::LiveWriter::prepare(*conn);
  if (!writer) die(writer.error().message);
  for (int i = 0; i < (markers_only ? 0 : kPackets); ++i) {
    ops_store::PacketRow p;
    p.ts_ms = kT0 + i * 5;
    p.gw_id = 1;
    p.device_id = static_cast<std::uint16_t>(1 + i % 20);
    p.seq = static_cast<std::uint16_t>(i / 20);
    p.protocol_version = 3;
    p.hr_bpm = static_cast<std::uint8_t>(60 + i % 40);
    p.rr_ms = static_cast<std::uint16_t>(800 + i % 200);
    p.hr_confidence = 90;
    p.contact_quality = 80;
    p.score = 70;
    p.quality = 88;
    p.motion = static_cast<std::uint8_t>(i % 30);
    p.flags = 0x0d;
    p.battery = 80;
    if (i % 400 == 0) {
      p.marker_ack_id = static_cast<std::uint32_t>(1 + i / 400);
      p.marker_ack_status = 1;
    }
    if (auto r = writer->insert_packet(1, p, 36); !r) die(r.error().message);
  }
  if (auto r = tx->commit(); !r) die(r.error().message);
  for (std::uint16_t d = 1; d <= 20; d += 4)
    if (auto r = ops_store::upsert_device_alias(*conn, d, "Lab " + std::to_string(d), kT0); !r)
      die(r.error().message);
  for (int i = 1; i <= kMarkers; ++i) {
    const std::int64_t t = kT0 + i * 1000;
    ops_store::MarkerEvent m{i,
                             1,
                             t,
                             t,
                             "single",
                             1,
                             static_cast<std::int64_t>(i % 9),
                             "label " + std::to_string(i),
                             "desktop",
                             "pending"};
    if (auto r = ops_store::insert_marker_event(*conn, m); !r) die(r.error().message);
    if (auto r = ops_store::record_marker_delivery_sent(*conn, i, kAuditDevice, 0, t); !r)
      die(r.error().message);
    if (auto r = ops_store::note_marker_delivery_ack(*conn, i, kAuditDevice, 1, t + 40, 1); !r)
      die(r.error().message);
  }
  for (int i = 0; i < (markers_only ? 0 : kEvents); ++i) {
    json::Value value = json::Value::object();
    value["n"] = json::Value(static_cast<std::int64_t>(i));
    if (auto r = ops_store::upsert_session_event(*conn, 10'000 + i, 1, kT0 + i * 100,
                                                 "operator_event", "desktop", std::nullopt,
                                                 "event " + std::to_string(i), value, std::nullopt);
        !r)
      die(r.error().message);
  }
}

// The floor of one export: the packet rows stepped once per export file, every column read.
std::uint64_t step_packets(sqlite3* db) {
  static const char* sql =
      "SELECT p.ts_ms,p.gw_id,p.device_id,da.alias,p.seq,p.protocol_version,p.hr_bpm,p.rr_ms,"
      "p.hr_confidence,p.contact_quality,p.hr_valid,p.hr_held,p.hr_age_ms,p.hr_source,p.score,"
      "p.quality,p.motion,p.motion_activity,p.motion_cadence,p.anomaly_pct,p.marker_ack_id,"
      "p.marker_ack_status,p.battery FROM packets p LEFT JOIN device_alias da ON "
      "da.device_id=p.device_id WHERE p.session_id=?1 ORDER BY p.ts_ms";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
  std::uint64_t sum = 0;
  for (int pass = 0; pass < 2; ++pass) {
    sqlite3_reset(st);
    sqlite3_bind_int64(st, 1, 1);
    while (sqlite3_step(st) == SQLITE_ROW)
      for (int c = 0; c < 23; ++c) {
        if (sqlite3_column_type(st, c) == SQLITE_TEXT)
          sum += static_cast<std::uint64_t>(sqlite3_column_bytes(st, c));
        else
          sum += static_cast<std::uint64_t>(sqlite3_column_int64(st, c));
      }
  }
  sqlite3_finalize(st);
  return sum;
}

void write_bytes(const fs::path& path, std::uint64_t bytes) {
  static const std::string block(1 << 20, 'x');
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("open " + path.string());
  for (std::uint64_t left = bytes; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) die("write " + path.string());
    left -= n;
  }
  ::close(fd);
}

// The piece is page-aligned: the kernel's copy out of the page cache into a reused buffer that
// sits 16 bytes past a cache line (where a plain vector's heap block lands) ran 1.5-2.5x slower
// here, and the floor would have been that much too easy.
std::uint64_t read_in_pieces(const fs::path& path) {
  static std::vector<char> piece_storage((1 << 20) + 4096);
  static const std::span<char> piece(
      reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(piece_storage.data()) + 4095) &
                              ~std::uintptr_t{4095}),
      1 << 20);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("open " + path.string());
  std::uint64_t sum = 0;
  for (ssize_t n; (n = ::read(fd, piece.data(), piece.size())) > 0;)
    sum += static_cast<unsigned char>(piece[static_cast<std::size_t>(n) - 1]) + n;
  ::close(fd);
  return sum;
}

std::string call(studio::Dispatcher& d, const std::string& name, const std::string& args) {
  std::string out;
  bool ok = false;
  studio::CommandMessage m;
  m.name = name;
  m.args = *json::parse(args);
  m.answer = std::make_unique<studio::Answer>([&](bool k, std::string p) {
    ok = k;
    out = std::move(p);
  });
  if (!d.invoke_handler(m) || !ok) die(name + " failed: " + out);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bool keep = false, audit_only = false;
  for (int i = 1; i < argc; ++i) {
    keep |= std::string(argv[i]) == "--keep";
    audit_only |= std::string(argv[i]) == "--audit-only";  // the second part alone
  }
  const char* override_dir = std::getenv("TZOR_BENCH_DIR");
  const fs::path root = fs::path(override_dir ? override_dir : TZOR_BENCH_LIVE_OPS_DIR) /
                        ("run-" + std::to_string(::getpid()));
  fs::create_directories(root / "downloads");
  const std::string store = (root / "tzor_studio_ops.sqlite").string();
  std::printf("bench_live_ops: folder %s\n", root.c_str());
  fill_store(store, audit_only);

  studio::LiveOpsState ops;
  ops.store_path = store;
  ops.runtime = ops_runtime::make_shared_runtime_state({}, store);
  studio::LiveCommandEnv env;
  env.state = [ops] { return std::optional<studio::LiveOpsState>(ops); };
  env.known_folder = [&root](studio::KnownFolder f) -> std::optional<fs::path> {
    if (f == studio::KnownFolder::Downloads) return root / "downloads";
    return std::nullopt;
  };
  studio::Dispatcher dispatcher([](std::function<void()> job) { job(); });
  studio::register_export_commands(dispatcher, env);
  studio::register_audit_commands(dispatcher, env);

  std::uint64_t sink = 0;
  // 1. Session export.
  if (!audit_only) {
    std::uint64_t file_bytes = 0, text_bytes = 0;
    const fs::path export_dir = root / "downloads" / "quenfold_ops_exports";
    std::string answer_text = call(dispatcher, "export_current_session", "{}");  // the sizes
    {
      auto answer = json::parse(answer_text);
      if (!answer) die("export answer does not read");
      text_bytes =
          answer->find("csv")->as_string().size() + answer->find("json")->as_string().size();
      for (const char* k : {"csv_path", "json_path", "meta_path"})
        file_bytes += fs::file_size(answer->find(k)->as_string());
    }
    answer_text.clear();
    answer_text.shrink_to_fit();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      die("open the store");
    const auto [ours, floor] = measure_pair(
        [&] {
          fs::remove_all(export_dir);
          std::string answer = call(dispatcher, "export_current_session", "{}");
          sink += answer.size();
        },
        [&] {
          sink += step_packets(db);
          write_bytes(root / "downloads" / "floor.bin", file_bytes);
          fs::remove(root / "downloads" / "floor.bin");
        });
    sqlite3_close(db);
    const double texts_mb = static_cast<double>(text_bytes) / (1024.0 * 1024.0);
    std::printf(
        "session export (%d packets, %d markers, %d events; files %.1f MB, texts %.1f MB)\n"
        "  ours  %.3f s, peak RSS growth %.1f MB\n"
        "  floor %.3f s, peak RSS growth %.1f MB\n"
        "  time ratio %.2fx (goal <= 2x); peak RSS growth / texts %.2fx (goal <= 3x)\n",
        kPackets, kMarkers, kEvents, static_cast<double>(file_bytes) / (1024.0 * 1024.0), texts_mb,
        ours.seconds, ours.peak_growth_mb, floor.seconds, floor.peak_growth_mb,
        ours.seconds / floor.seconds, ours.peak_growth_mb / texts_mb);
  }

  // 2. Marker audit.
#ifdef TZOR_KVDSYNTH
  const fs::path rec = root / "recordings";
  const std::string gen =
      std::string(TZOR_KVDSYNTH) + " --out " + rec.string() + " --scenario core-1h >/dev/null";
  if (std::system(gen.c_str()) != 0) die("kvdsynth core-1h");
  const fs::path file = rec / "core-1h" / "core-1h.kvd";
  sink += read_in_pieces(file);  // into the page cache
  // The audit writes one session event durably; without this its first commit would also wait
  // for the export files still being written back.
  ::sync();
  const std::string args = R"({"deviceId":7,"filePath":")" + file.string() + "\"}";
  const std::string audit_answer = call(dispatcher, "audit_marker_storage", args);
  const auto [audit, read] =
      measure_pair([&] { sink += call(dispatcher, "audit_marker_storage", args).size(); },
                   [&] { sink += read_in_pieces(file); });
  const auto [framing, framing_read] = measure_pair(
      [&] {
        auto r = studio::read_recording_markers(file);
        if (!r) die(r.error());
        sink += r->records;
      },
      [&] { sink += read_in_pieces(file); });
  auto doc = json::parse(audit_answer);
  const std::size_t expected = doc ? doc->find("expected")->as_array().size() : 0;
  const std::size_t actual = doc ? doc->find("actual")->as_array().size() : 0;
  std::printf(
      "marker audit (core-1h, %.1f MB; %zu expected, %zu found)\n"
      "  ours  %.3f s, peak RSS growth %.1f MB\n"
      "  read  %.3f s, peak RSS growth %.1f MB (1 MiB pieces, page cache)\n"
      "  of ours, the framing alone %.3f s (%.2fx the read, %.3f s, beside it)\n"
      "  time ratio %.2fx (goal <= 1.5x); memory bound: the piece (1 MiB) plus the lists\n",
      static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0), expected, actual, audit.seconds,
      audit.peak_growth_mb, read.seconds, read.peak_growth_mb, framing.seconds,
      framing.seconds / framing_read.seconds, framing_read.seconds, audit.seconds / read.seconds);
#else
  std::printf("marker audit skipped: this build has no kvdsynth\n");
#endif
  std::fprintf(stderr, "(checksum %llu)\n", static_cast<unsigned long long>(sink));
  if (!keep) fs::remove_all(root);
  return 0;
}
