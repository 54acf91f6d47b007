// The managed bundle writer's own time against the physical limit of writing the bundle's bytes,
// and the whole managed run against the recording's read and the plain road.
//
//   bench_managed_bundle [--reference WORKER] [WORK_DIR]
//
// With --reference, another build of the worker (an older one, say) takes its turn in every pair,
// the two alternating which goes first, each right after its own read of the recording.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tzor/json/read.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

#if defined(TZOR_WORKER)
// One buffer of this size, 8 x 2^20 = 8,388,608 bytes, serves both read_file and write_loop, so
// the two floors move data in blocks of equal size.
constexpr std::size_t kChunk = 8u << 20;

// The status stays -1 unless the child exits by itself, so a test for a nonzero status catches a
// child killed by a signal as well as one that reports failure.
struct Timed {
  double wall_s = 0;
  long max_rss_kib = 0;
  int status = -1;
};

// Runs the program with its output sent to `out` (or discarded), measuring wall time and the
// child's peak resident memory.
Timed run(const std::vector<std::string>& argv, const fs::path& out = "/dev/null") {
  Timed t;
  // The clock starts before fork, so wall_s includes starting the process and tearing it down, not
  // just the program's own work.
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(fd, 1);
    ::dup2(null, 2);
    // execv takes mutable pointers ended by a null one. They point into the strings of argv, which
    // stay alive in the child's copy of memory until the program is replaced.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  // wait4 fills in the usage of this one child. Usage asked for all children together would report
  // the largest peak so far and hide a smaller later run.
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  t.wall_s = std::chrono::duration<double>(Clock::now() - t0).count();
  // Linux gives ru_maxrss in KiB, which is why the reports divide it by 1024.
  t.max_rss_kib = ru.ru_maxrss;
  t.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return t;
}

// Sorts its own copy, so callers keep their run order. An even count averages the middle two: {3,
// 1, 10, 2} gives (2 + 3) / 2 = 2.5. The vector must not be empty; the series that can stop early
// are tested before they come here.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Returns the seconds from open to close, or 0 when the file can't be opened. The data stays
// behind in buf, so write_loop later writes bytes of the recording rather than the initial fill.
double read_file(const fs::path& p, std::vector<char>& buf) {
  const auto t0 = Clock::now();
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return 0;
  // A short read ends the loop: a 20 MiB file takes reads of 8, 8 and 4 MiB. A file that is an
  // exact multiple of the buffer needs one more read, which returns 0.
  while (std::fread(buf.data(), 1, buf.size(), f) == buf.size()) {
  }
  std::fclose(f);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double write_loop(const fs::path& p, std::uintmax_t bytes, const std::vector<char>& buf) {
  const auto t0 = Clock::now();
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (std::uintmax_t left = bytes; left > 0;) {
    // The last block is cut to what is left, so the file gets the exact byte count: 20 MiB goes
    // out as 8, 8 and 4 MiB.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uintmax_t>(left, buf.size()));
    if (::write(fd, buf.data(), n) != static_cast<ssize_t>(n)) break;
    left -= n;
  }
  ::close(fd);
  // The time is taken before the file is removed, so deletion isn't charged to the loop. Nothing
  // is synced here, so it measures writes into the page cache.
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  fs::remove(p);
  return s;
}

// Reads name, number and unit as three words per line, which fits the lines at the top of
// /proc/meminfo, where MemAvailable stands. A result of 0 means it was not found, and the caller
// then skips the plain road.
std::uint64_t mem_available_kib() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t v = 0;
  std::string unit;
  while (in >> key >> v >> unit)
    if (key == "MemAvailable:") return v;
  return 0;
}

double load_average() {
  double load = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
#endif

}  // namespace

int main(int argc, char** argv) {
#if !defined(TZOR_WORKER)
  (void)argc;
  (void)argv;
  std::puts("bench_managed_bundle: the worker, kvdsynth or kvd_bundle is not built");
  return 1;
#else
  std::string reference;
  fs::path root = fs::temp_directory_path() / "bench_managed_bundle";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--reference" && i + 1 < argc)
      reference = argv[++i];
    else
      root = a;
  }
  // The work folder is wiped here and removed again at the end, so a WORK_DIR given by the caller
  // must hold nothing worth keeping.
  fs::remove_all(root);
  fs::create_directories(root);
  if (run({TZOR_KVDSYNTH, "--out", (root / "gen").string(), "--scenario", "core-1h"}).status != 0)
    return 1;
  const fs::path rec = root / "gen" / "core-1h" / "core-1h.kvd";
  const fs::path side = root / "gen" / "core-1h" / "core-1h.json";
  std::vector<char> buf(kChunk, 'x');

  // The archive lies beside the recording and not in the store, so a fresh store alone doesn't
  // give a fresh start; it has to be removed separately before a timed run.
  const fs::path archive = rec.parent_path() / "core-1h.tzodatai";
  // Both workers get the same arguments apart from the store, so a difference in time comes from
  // the program.
  auto worker_of = [&](const std::string& program, const fs::path& store) {
    return run({program, "--store-root", store.string(), "hybrid-preprocess", "--session",
                rec.string(), "--sidecar", side.string(), "--out", "", "--mode", "open_ready",
                "--force"});
  };
  auto worker = [&](const fs::path& store) { return worker_of(TZOR_WORKER, store); };
  read_file(rec, buf);  // warm-up
  // This run is checked but not timed. It lets the first pair start with the programs and the
  // recording already used once.
  if (worker(root / "warm").status != 0) {
    std::puts("managed run failed");
    return 1;
  }
  fs::remove_all(root / "warm");
  const double load_before = load_average();

  // Each run right after a read of the recording, pair by pair, so that a slower moment of the
  // machine lands on both; each on a fresh store, with the last run's archive removed and its
  // bytes on disk before the pair starts.
  constexpr int kPairs = 7;
  std::vector<double> reads, wall, ratios, total, leads, own;
  std::vector<double> ref_wall, ref_ratios, paired;
  long rss = 0, ref_rss = 0;
  std::uintmax_t bundle_bytes = 0;
  for (int i = 0; i < kPairs; ++i) {
    const fs::path store = root / ("store" + std::to_string(i));
    fs::remove(archive);
    // The previous store goes before the sync and outside the timed part. The current one must
    // outlive its pair, because its report is read below; the last is removed after the loop.
    if (i > 0) fs::remove_all(root / ("store" + std::to_string(i - 1)));
    ::sync();
    // The reference's turn in this pair: first in even pairs, second in odd ones.
    auto reference_turn = [&]() -> bool {
      const fs::path ref_store = root / "reference";
      fs::remove(archive);
      fs::remove_all(ref_store);
      ::sync();
      const double ref_read = read_file(rec, buf);
      const Timed r = worker_of(reference, ref_store);
      fs::remove_all(ref_store);
      fs::remove(archive);
      ::sync();
      // Nothing is recorded for a failed run, so after a successful turn ref_wall.back() belongs
      // to the current pair.
      if (r.status != 0) return false;
      ref_wall.push_back(r.wall_s);
      ref_ratios.push_back(r.wall_s / ref_read);
      ref_rss = std::max(ref_rss, r.max_rss_kib);
      return true;
    };
    if (!reference.empty() && i % 2 == 0 && !reference_turn()) {
      std::puts("reference run failed");
      return 1;
    }
    const double read_s = read_file(rec, buf);
    const Timed t = worker(store);
    if (t.status != 0) {
      std::puts("managed run failed");
      return 1;
    }
    if (!reference.empty() && i % 2 == 1 && !reference_turn()) {
      std::puts("reference run failed");
      return 1;
    }
    // Holds for either order, since the reference has had its turn by now. With 4.0 s here and 5.0
    // s for the reference the entry is 0.8; below 1 means this build was faster.
    if (!reference.empty()) paired.push_back(t.wall_s / ref_wall.back());
    reads.push_back(read_s);
    wall.push_back(t.wall_s);
    ratios.push_back(t.wall_s / read_s);
    rss = std::max(rss, t.max_rss_kib);
    const fs::path live = store / "core-1h" / "pelxon_open";
    const auto report = tzor::json::parse(slurp(live / "raw_parity_timing.json"));
    if (!report) return 1;
    const double total_ms = static_cast<double>(report->find("total_elapsed_ms")->as_unsigned());
    // Stays 0 if the report has no such stage, and the writer's own time is then the whole total.
    double lead_ms = 0;
    for (const auto& s : report->find("stages")->as_array())
      if (s.find("stage")->as_string() == "managed.ecg_leads.prepare_and_detect")
        lead_ms = static_cast<double>(s.find("elapsed_ms")->as_unsigned());
    total.push_back(total_ms / 1000);
    leads.push_back(lead_ms / 1000);
    // A total of 5200 ms with 3100 ms of lead work leaves 2.1 s, the figure held against the write
    // loop.
    own.push_back((total_ms - lead_ms) / 1000);
    // The bundle is measured once, from the first run. The iterator doesn't descend, so the size
    // covers files directly in the folder, the timing report among them.
    if (i == 0) {
      for (const auto& e : fs::directory_iterator(live))
        if (e.is_regular_file()) bundle_bytes += e.file_size();
      std::printf("stage times of the first run (ms):");
      for (const auto& s : report->find("stages")->as_array())
        std::printf(" %s=%llu", s.find("stage")->as_string().c_str(),
                    static_cast<unsigned long long>(s.find("elapsed_ms")->as_unsigned()));
      std::printf("\n");
    }
  }
  fs::remove_all(root / ("store" + std::to_string(kPairs - 1)));
  const double load_after = load_average();
  const double read_s = median(reads);

  std::vector<double> loops;
  for (int i = 0; i < 5; ++i) loops.push_back(write_loop(root / "loop.bin", bundle_bytes, buf));
  const double loop_s = median(loops);

  const double writer_own = median(own);
  std::printf("recording %.1f MB, bundle %.1f MB\n", static_cast<double>(fs::file_size(rec)) / 1e6,
              static_cast<double>(bundle_bytes) / 1e6);
  std::printf("read (page cache, 8 MiB): %.3f s, median of the pairs\n", read_s);
  std::printf("managed run: wall %.3f s, peak RSS %.1f MB; writer total %.3f s, ECG leads %.3f s\n",
              median(wall), static_cast<double>(rss) / 1024, median(total), median(leads));
  std::printf("write loop of the bundle's bytes: %.3f s\n", loop_s);
  std::printf(
      "writer without the ECG leads: %.3f s = %.2fx the write loop (goal <= 2x), "
      "%.2fx the read\n",
      writer_own, writer_own / loop_s, writer_own / read_s);
  std::printf(
      "end to end: %.2fx the read, median of %d pairs (%.2f-%.2fx; goal <= 8x); load average "
      "%.1f before, %.1f after\n",
      median(ratios), kPairs, *std::min_element(ratios.begin(), ratios.end()),
      *std::max_element(ratios.begin(), ratios.end()), load_before, load_after);
  if (!reference.empty())
    std::printf(
        "reference worker: wall %.3f s, peak RSS %.1f MB, end to end %.2fx the read (%.2f-%.2fx); "
        "this build's wall / the reference's, pair by pair: median %.3f (%.3f-%.3f)\n",
        median(ref_wall), static_cast<double>(ref_rss) / 1024, median(ref_ratios),
        *std::min_element(ref_ratios.begin(), ref_ratios.end()),
        *std::max_element(ref_ratios.begin(), ref_ratios.end()), median(paired),
        *std::min_element(paired.begin(), paired.end()),
        *std::max_element(paired.begin(), paired.end()));
  {
    // The decode alone, for its own peak memory: the inspection tool decodes the same way.
    std::vector<double> decode;
    long decode_rss = 0;
    for (int i = 0; i < 5; ++i) {
      const Timed t =
          run({TZOR_KVD_INSPECT, "--family", "core", "--sidecar", side.string(), rec.string()});
      if (t.status != 0) break;
      decode.push_back(t.wall_s);
      decode_rss = std::max(decode_rss, t.max_rss_kib);
    }
    if (!decode.empty())
      std::printf(
          "decode alone (kvd_inspect): wall %.3f s, peak RSS %.1f MB; managed peak %.2fx it\n",
          median(decode), static_cast<double>(decode_rss) / 1024,
          static_cast<double>(rss) / static_cast<double>(decode_rss));
  }

  // The figure is in KiB, so 8 x 1024 x 1024 is 8 GiB.
  if (mem_available_kib() < 8ull * 1024 * 1024) {
    std::puts("plain road skipped: less than 8 GiB of memory available");
  } else {
    std::vector<double> plain;
    long plain_rss = 0;
    // A failed run ends the series and the median covers those that succeeded. The store is
    // removed after each timing, so the next run starts without it.
    for (int i = 0; i < 5; ++i) {
      const fs::path store = root / "plain";
      const Timed t = run({TZOR_KVD_BUNDLE, "--store-root", store.string(), rec.string()});
      if (t.status != 0) break;
      plain.push_back(t.wall_s);
      plain_rss = std::max(plain_rss, t.max_rss_kib);
      fs::remove_all(store);
    }
    if (!plain.empty())
      std::printf("plain road: wall %.3f s, peak RSS %.1f MB; managed run %s it (%.2fx)\n",
                  median(plain), static_cast<double>(plain_rss) / 1024,
                  median(wall) < median(plain) ? "under" : "NOT under",
                  median(wall) / median(plain));
  }
  fs::remove_all(root);
  return 0;
#endif
}
