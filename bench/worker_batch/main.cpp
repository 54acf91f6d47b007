// Batch speed-up against the one-thread run, and whole progress lines under concurrency.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// User and system time of the finished children, in seconds.
double children_cpu_seconds() {
  struct rusage ru {};
  ::getrusage(RUSAGE_CHILDREN, &ru);
  const auto secs = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
  return secs(ru.ru_utime) + secs(ru.ru_stime);
}

double load_average() {
  double load = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path root =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "bench_worker_batch";
  fs::remove_all(root);
  fs::create_directories(root / "rec");
  const std::string gen = std::string(TZOR_KVDSYNTH) + " --out '" + (root / "gen").string() +
                          "' --scenario core-5min > /dev/null";
  if (std::system(gen.c_str()) != 0) return 1;
  const fs::path src = root / "gen" / "core-5min";
  for (int i = 0; i < 16; ++i) {
    const std::string name = "S" + std::to_string(100 + i);
    fs::copy_file(src / "core-5min.kvd", root / "rec" / (name + ".kvd"));
    fs::copy_file(src / "core-5min.json", root / "rec" / (name + ".json"));
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  double one = 0;
  bool whole_lines = true;
  for (unsigned t : {1u, 2u, 4u, 8u}) {
    const fs::path err = root / ("stderr_" + std::to_string(t) + ".txt");
    const std::string cmd = std::string(TZOR_WORKER) + " --store-root '" +
                            (root / "store").string() +
                            "' hybrid-batch-run --out '' --directory '" + (root / "rec").string() +
                            "' --force --concurrency " + std::to_string(t) +
                            " --verbose-progress > /dev/null 2> '" + err.string() + "'";
    const double load = load_average();
    const double cpu0 = children_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return 1;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = children_cpu_seconds() - cpu0;
    if (t == 1) one = s;
    std::ifstream in(err);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line); ++lines)
      if (!line.starts_with("[tzor-progress] stage=")) whole_lines = false;
    const double speedup = one / s;
    const double goal = 0.8 * std::min<double>(t, cores);
    // On a shared machine the wall time says as much about the others as about the worker:
    // the processor time it took, and the load it ran beside, tell the two apart.
    std::printf(
        "T=%u: %.3f s, speed-up %.2f (goal >= %.2f), %zu progress lines; %.1f s of processor "
        "time (%.1f processors busy), load average %.1f before\n",
        t, s, speedup, goal, lines, cpu, cpu / s, load);
  }
  std::printf("every standard-error line a whole progress line: %s\n", whole_lines ? "yes" : "NO");
  fs::remove_all(root);
  return whole_lines ? 0 : 1;
}
