// Export time and peak memory of a cache-hit run against zip and cp over the same bundle.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tzor/api/pipeline/file_stat.hpp"
#include "tzor/api/pipeline/session_folder.hpp"
#include "tzor/format_kvd/cache_state.hpp"

namespace fs = std::filesystem;

namespace {

// Outcome of one child process. The status stays -1 unless the child exited by itself, so a child
// killed by a signal can't pass for a success.
struct Timed {
  double seconds = 0;
  long max_rss_kib = 0;
  int status = -1;
};

// Runs a shell command as a child and reads its peak resident size from the kernel.
Timed timed(const std::string& cmd) {
  // The clock starts before the fork, so each contender's time includes starting its shell.
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  // The child must never return into the benchmark. If exec fails, it leaves with 127, the shell's
  // own code for a command it can't find, and _exit skips flushing the stdio buffers copied from
  // the parent.
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int st = 0;
  // wait4 reports this child together with the descendants it waited for, so the worker counts
  // even if the shell forks it. The peak is that of the largest single process, in KiB on Linux,
  // not a sum.
  struct rusage ru {};
  ::wait4(pid, &st, 0, &ru);
  Timed t;
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  t.max_rss_kib = ru.ru_maxrss;
  t.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return t;
}

// Writes exactly `size` bytes of xorshift output, which hardly compresses and is the same on every
// run for a given seed.
void fill(const fs::path& p, std::uint64_t size, std::uint64_t seed) {
  std::ofstream out(p, std::ios::binary);
  std::string block(1 << 20, '\0');
  // Xorshift never leaves zero, so the added 1 keeps the state nonzero for small seeds, zero
  // included.
  std::uint64_t x = seed * 2654435761u + 1;
  for (std::uint64_t left = size; left > 0;) {
    for (std::size_t i = 0; i < block.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(&block[i], &x, 8);
    }
    // The last block is cut to what is left: the 4096-byte recording takes the first 4096 bytes of
    // one 1 MiB block.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path root =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "bench_worker_archive";
  // Everything under the root is deleted first, so an argument must name a directory that may be
  // lost.
  fs::remove_all(root);
  const fs::path rec_dir = root / "rec", store = root / "store";
  const fs::path session = store / "S01", bundle = session / "pelxon_open";
  fs::create_directories(rec_dir);
  fs::create_directories(bundle);
  const fs::path rec = rec_dir / "S01.kvd";
  fill(rec, 4096, 1);

  // About 40 channel files, 0.5 GB, as a one-hour bundle holds.
  std::uint64_t bundle_bytes = 0;
  for (int i = 0; i < 40; ++i) {
    // Ten files of 26 MiB and thirty of 10 MiB make 560 MiB. Seeds 2 to 41 give each file its own
    // content, apart from the recording's seed 1.
    const std::uint64_t size = (i % 4 == 0 ? 26u : 10u) << 20;
    fill(bundle / ("channel_" + std::to_string(i) + (i % 3 == 0 ? ".dbin" : ".bin")), size, i + 2);
    bundle_bytes += size;
  }
  // These three files and the cache state below bring the 40 channels to the 44 files that the
  // report prints as a fixed number.
  for (const char* name : {"header.json", "channels.json", "starts.json"})
    std::ofstream(bundle / name) << "{}";
  tzor::format_kvd::HybridPelxonCacheState state;
  state.session_id = "S01";
  state.handoff_status = "ready";
  std::ofstream(bundle / "tzor_hybrid_cache_state.json") << state.serialize_compact();
  std::ofstream(session / "summary.json") << "{}";

  // The manifest carries the size and modification time read here, so the recording has to be
  // complete by now and stay untouched afterwards.
  const auto stat = tzor::api::pipeline::read_file_stat(rec).value();
  tzor::format_kvd::HybridSessionManifest m;
  m.session_id = "S01";
  m.source_raw_path = rec.string();
  m.resolved_source_paths = {rec.string()};
  m.source_raw_size_bytes = stat.size;
  m.source_raw_modified_unix_s = stat.modified;
  m.source_raw_sha256 = std::string(64, '0');
  m.pipeline_version = "v1_hybrid_results_v5";
  m.processing_mode = tzor::format_kvd::HybridProcessingMode::open_ready;
  m.pelxon_open_ready = true;
  m.pelxon_open_dir = bundle.string();
  m.artifacts = {{"summary.json", (session / "summary.json").string()},
                 {"pelxon_open_dir", bundle.string()}};
  m.pelxon_cache_state = state;
  m.cache_status = "miss";
  if (!tzor::api::pipeline::write_manifest_json(session / "hybrid_manifest.json", m)) return 1;

  // Warm the page cache once, as the three contenders then read the same cached files.
  timed("cat '" + bundle.string() + "'/* > /dev/null");
  const std::string worker = std::string(TZOR_WORKER) + " --store-root '" + store.string() +
                             "' hybrid-preprocess --session '" + rec.string() +
                             "' --out '' --mode open_ready > '" + (root / "result.json").string() +
                             "'";
  // Each contender replaces its previous output inside its timed command, as the worker
  // replaces the archive of its previous run; the runs alternate so that drift in the shared
  // machine's speed falls on all three alike.
  const std::string zip = "cd '" + bundle.string() + "' && rm -f '" +
                          (root / "bundle.zip").string() + "' && zip -0 -r -q '" +
                          (root / "bundle.zip").string() + "' .";
  // The old copy has to go first, because cp -r into an existing directory would nest the bundle
  // inside it.
  const std::string cp = "rm -rf '" + (root / "copy").string() + "' && cp -r '" + bundle.string() +
                         "' '" + (root / "copy").string() + "'";
  std::vector<Timed> worker_runs, zip_runs, cp_runs;
  std::vector<double> to_zip, to_cp;
  for (int i = 0; i < 7; ++i) {
    const Timed w = timed(worker);
    // Returning here leaves the root in place, with whatever the worker wrote to result.json.
    if (w.status != 0) {
      std::fprintf(stderr, "worker failed with %d\n", w.status);
      return 1;
    }
    const Timed z = timed(zip), c = timed(cp);
    worker_runs.push_back(w);
    zip_runs.push_back(z);
    cp_runs.push_back(c);
    to_zip.push_back(w.seconds / z.seconds);
    to_cp.push_back(w.seconds / c.seconds);
  }
  // Takes a copy, so sorting leaves the caller's run order alone. The list must not be empty;
  // seven runs give the fourth smallest.
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const auto seconds = [&](const std::vector<Timed>& runs) {
    std::vector<double> v;
    for (const auto& t : runs) v.push_back(t.seconds);
    return median(v);
  };
  // Memory is judged by the worst run, not the median.
  long worker_rss = 0;
  for (const auto& t : worker_runs) worker_rss = std::max(worker_rss, t.max_rss_kib);
  double load = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  const double mib = static_cast<double>(bundle_bytes) / (1 << 20);
  std::printf("bundle: %.0f MiB in 44 files; load average %.1f on %u processors\n", mib, load,
              std::thread::hardware_concurrency());
  std::printf("medians of 7 alternating runs:\n");
  std::printf("worker hit + export: %.3f s, peak RSS %.0f MiB\n", seconds(worker_runs),
              worker_rss / 1024.0);
  std::printf("zip -0 -r -q:        %.3f s\n", seconds(zip_runs));
  std::printf("cp -r:               %.3f s\n", seconds(cp_runs));
  // These are medians of the per-round ratios, which can differ from the ratio of the medians
  // above: worker times 2, 3, 4 against 1, 3, 2 give 2.0 here, but 1.5 from the medians. The goals
  // are only printed and don't affect the exit code.
  std::printf("worker / zip: %.2f (goal <= 1.0), worker / cp: %.2f (goal <= 1.5), pair by pair\n",
              median(to_zip), median(to_cp));
  std::printf("peak RSS: %.0f MiB for a %.0f MiB bundle (goal <= bundle + 64 MiB)\n",
              worker_rss / 1024.0, mib);
  // Setting BENCH_KEEP to any value, even an empty one, keeps the files.
  if (std::getenv("BENCH_KEEP") == nullptr) fs::remove_all(root);
  return 0;
}
