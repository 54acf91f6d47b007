// Throughput of the worker's source digest against the system's sha256sum over the same files.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tzor/api/pipeline/hashing.hpp"

namespace fs = std::filesystem;

namespace {

// Runs f three times and returns the shortest time, so a first pass slowed by a cold file cache
// doesn't set the figure. f must be repeatable; both callers overwrite their digest on each pass.
double seconds_of(const std::function<void()>& f) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "bench_worker_hash";
  fs::create_directories(dir);
  const std::uint64_t total = 1ull << 30;
  // The last size takes what integer division leaves: 536870912 + 357913941 + 178956971 =
  // 1073741824 bytes.
  const std::uint64_t sizes[3] = {total / 2, total / 3, total - total / 2 - total / 3};
  std::vector<fs::path> files;
  std::string block(1 << 20, '\0');
  std::uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 3; ++i) {
    files.push_back(dir / ("part" + std::to_string(i) + ".kvd"));
    // A file of the right size is reused without a look at its content. The generator doesn't
    // advance for it, which doesn't affect the comparison, since both sides hash the same files.
    if (fs::exists(files.back()) && fs::file_size(files.back()) == sizes[i]) continue;
    std::ofstream out(files.back(), std::ios::binary);
    for (std::uint64_t left = sizes[i]; left > 0;) {
      for (char& c : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
      }
      // The last write is cut to what is left: the second file takes 341 full blocks and then
      // 349525 bytes.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
  std::string ours, theirs;
  const double t_ours =
      seconds_of([&] { ours = tzor::api::pipeline::sha256_files_hex(files).value(); });
  std::string cmd = "cat";
  for (const auto& f : files) cmd += " '" + f.string() + "'";
  cmd += " | sha256sum";
  const double t_sys = seconds_of([&] {
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[128] = {};
    // sha256sum prints 64 hex digits before the input name, so only those are kept. No output
    // leaves an empty string, which counts as a mismatch.
    theirs = std::fgets(buf, sizeof buf, p) ? std::string(buf, 64) : "";
    ::pclose(p);
  });
  const double gib = static_cast<double>(total) / (1 << 30);
  std::printf("sha256_files_hex: %.3f s (%.0f MiB/s)\n", t_ours, gib * 1024 / t_ours);
  std::printf("cat | sha256sum:  %.3f s (%.0f MiB/s)\n", t_sys, gib * 1024 / t_sys);
  // Times are inverted to compare speeds: 0.60 s for the system against 0.50 s here gives 1.20.
  std::printf("throughput ratio (ours / sha256sum): %.2f (goal >= 0.95)\n", t_sys / t_ours);
  std::printf("digests %s\n", ours == theirs ? "equal" : "DIFFER");
  return ours == theirs ? 0 : 1;
}
