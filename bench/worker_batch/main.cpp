// Batch speed-up against the one-thread run, and whole progress lines under concurrency.
//
//   bench_worker_batch [--rounds N] [--reference WORKER] [ROOT]
//
// With --reference, another build of the worker (an older one, say) runs the same batches in the
// same rounds, the two taking turns which goes first; each keeps its own store, and their
// summaries must come out byte for byte the same.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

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

// Busy processor time of the whole machine so far, in seconds (every processor's user, nice,
// system, interrupt time), from /proc/stat.
double machine_busy_seconds() {
  double busy = 0;
  if (std::FILE* f = std::fopen("/proc/stat", "r")) {
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
    if (std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu", &user, &nice, &system, &idle,
                    &iowait, &irq, &softirq) == 7)
      busy = static_cast<double>(user + nice + system + irq + softirq) /
             static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::fclose(f);
  }
  return busy;
}

struct Run {
  double seconds = 0;
  double cpu = 0;  // processor seconds of the worker
  double load = 0;
  double others = 0;  // processors the rest of the machine kept busy meanwhile, on average
  bool whole_lines = true;
  std::size_t lines = 0;
};

Run run_batch(const std::string& worker, const fs::path& store, const fs::path& rec, unsigned t,
              const fs::path& err) {
  const std::string cmd = "'" + worker + "' --store-root '" + store.string() +
                          "' hybrid-batch-run --out '' --directory '" + rec.string() +
                          "' --force --concurrency " + std::to_string(t) +
                          " --verbose-progress > /dev/null 2> '" + err.string() + "'";
  Run r;
  r.load = load_average();
  const double cpu0 = children_cpu_seconds();
  const double machine0 = machine_busy_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "batch run failed: %s\n", cmd.c_str());
    std::exit(1);
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.cpu = children_cpu_seconds() - cpu0;
  r.others = std::max(0.0, machine_busy_seconds() - machine0 - r.cpu) / r.seconds;
  std::ifstream in(err);
  for (std::string line; std::getline(in, line); ++r.lines)
    if (!line.starts_with("[tzor-progress] stage=")) r.whole_lines = false;
  return r;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file under `a` has a byte-identical twin under `b`, and the other way round.
bool same_tree(const fs::path& a, const fs::path& b) {
  std::size_t count = 0;
  for (const auto& e : fs::recursive_directory_iterator(a)) {
    if (!e.is_regular_file()) continue;
    ++count;
    const fs::path twin = b / fs::relative(e.path(), a);
    if (!fs::is_regular_file(twin) || read_file(e.path()) != read_file(twin)) return false;
  }
  std::size_t other = 0;
  for (const auto& e : fs::recursive_directory_iterator(b))
    if (e.is_regular_file()) ++other;
  return count == other && count > 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string spread(const std::vector<double>& v) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.2f/%.2f/%.2f", *std::min_element(v.begin(), v.end()), median(v),
                *std::max_element(v.begin(), v.end()));
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 1;
  std::string reference;
  fs::path root = fs::temp_directory_path() / "bench_worker_batch";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--reference" && i + 1 < argc) {
      reference = argv[++i];
    } else {
      root = a;
    }
  }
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
  struct Build {
    std::string name, worker;
    std::map<unsigned, std::vector<Run>> runs;
  };
  std::vector<Build> builds{{"this", TZOR_WORKER, {}}};
  if (!reference.empty()) builds.push_back({"reference", reference, {}});
  const unsigned threads[] = {1u, 2u, 4u, 8u};
  bool whole_lines = true, same_summaries = true;
  std::printf("%u processors; %d round(s)\n", cores, rounds);
  for (int round = 0; round < rounds; ++round) {
    for (unsigned t : threads) {
      // The builds take turns going first, so that neither always meets the same neighbours.
      for (std::size_t k = 0; k < builds.size(); ++k) {
        Build& b = builds[(k + static_cast<std::size_t>(round)) % builds.size()];
        const fs::path store = root / ("store_" + b.name);
        const Run r = run_batch(b.worker, store, root / "rec", t,
                                root / ("stderr_" + b.name + "_" + std::to_string(t) + ".txt"));
        whole_lines = whole_lines && r.whole_lines;
        const double one = t == 1 ? r.seconds : b.runs[1].back().seconds;
        // On a shared machine the wall time says as much about the others as about the worker:
        // the processor time it took, the processors the rest of the machine kept busy meanwhile
        // and the load it ran beside tell the two apart.
        std::printf(
            "round %d %-9s T=%u: %.3f s, speed-up %.2f (goal >= %.2f), %zu progress lines; %.1f s "
            "of processor time (%.1f processors busy), the others kept %.1f busy, load average "
            "%.1f before\n",
            round + 1, b.name.c_str(), t, r.seconds, one / r.seconds,
            0.8 * std::min<double>(t, cores), r.lines, r.cpu, r.cpu / r.seconds, r.others, r.load);
        std::fflush(stdout);
        b.runs[t].push_back(r);
      }
      if (builds.size() > 1)
        same_summaries = same_summaries && same_tree(root / "store_this", root / "store_reference");
    }
  }
  std::printf("min/median/max over the rounds (speed-up against the same round's T=1):\n");
  for (const Build& b : builds) {
    for (unsigned t : threads) {
      std::vector<double> secs, speedup, busy, others;
      const auto& one = b.runs.at(1);
      const auto& runs = b.runs.at(t);
      for (std::size_t i = 0; i < runs.size(); ++i) {
        secs.push_back(runs[i].seconds);
        speedup.push_back(one[i].seconds / runs[i].seconds);
        busy.push_back(runs[i].cpu / runs[i].seconds);
        others.push_back(runs[i].others);
      }
      std::printf("  %-9s T=%u: %s s, speed-up %s, processors busy %s, the others kept %s busy\n",
                  b.name.c_str(), t, spread(secs).c_str(), spread(speedup).c_str(),
                  spread(busy).c_str(), spread(others).c_str());
    }
  }
  if (builds.size() > 1) {
    for (unsigned t : threads) {
      std::vector<double> ratio;
      const auto& mine = builds[0].runs.at(t);
      const auto& ref = builds[1].runs.at(t);
      for (std::size_t i = 0; i < mine.size(); ++i)
        ratio.push_back(mine[i].seconds / ref[i].seconds);
      std::printf("  this build's time / the reference's, T=%u: %s\n", t, spread(ratio).c_str());
    }
    std::printf("summaries byte-identical to the reference's: %s\n", same_summaries ? "yes" : "NO");
  }
  std::printf("every standard-error line a whole progress line: %s\n", whole_lines ? "yes" : "NO");
  fs::remove_all(root);
  return whole_lines && same_summaries ? 0 : 1;
}
