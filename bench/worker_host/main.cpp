// bench_worker_host [--keep]: prints two ratios to their references, side by side.
//  - session scan: hybrid_resolve_session_input on a generated tree vs GNU find (median of 5);
//  - worker run: run_worker with a run id, an event name, a counting sink and the batch reader,
//    vs the same child with stdout to a file and stderr to /dev/null, then the same reader.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <tzor/base/event_sink.hpp>
#include <tzor/base/process.hpp>
#include <tzor/format_kvd/preprocess_result.hpp>

#include "hybrid/session_input.hpp"
#include "hybrid/worker_host.hpp"

// Handed to posix_spawnp, so the reference child sees the same TZOR_FAKE_WORKER_SCRIPT that main
// sets for the host's runs.
extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tzor::studio::hybrid::WorkerHostEnv;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Sorts its own copy, so the caller's order stays. The list must not be empty; five values give
// index 2, and an even count gives the upper of the two middle ones.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The temporary stream closes at the end of the statement, so the one byte is on file before the
// next step. The parent directory must already exist.
void touch(const fs::path& p) {
  std::ofstream(p) << "x";
}

// Starts argv with stdout and stderr sent to the given files and waits.
int run_redirected(const std::vector<std::string>& argv, const char* out, const char* err) {
  posix_spawn_file_actions_t a;
  posix_spawn_file_actions_init(&a);
  posix_spawn_file_actions_addopen(&a, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&a, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&a, 2, err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The pointers refer to the strings in argv, which outlive the spawn call. The list has to end
  // in a null pointer.
  std::vector<char*> args;
  for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &a, nullptr, args.data(), environ) != 0) return -1;
  posix_spawn_file_actions_destroy(&a);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, like a failed spawn. Both callers drop this result; the
  // worker reference is checked by parsing its output.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Builds 40 x 50 x 3 = 6000 real session files among 30000 near misses and 10000 files in a hidden
// directory, so a scan must filter much more than it keeps.
void make_tree(const fs::path& root) {
  for (int a = 0; a < 40; ++a)
    for (int b = 0; b < 50; ++b) {
      const fs::path f = root / ("site" + std::to_string(a)) / ("p" + std::to_string(b));
      fs::create_directories(f);
      // Part 2 becomes rec_20240301_120000_02.kvd: the part number sets both the hour and the
      // suffix.
      for (int part = 1; part <= 3; ++part)
        touch(f /
              ("rec_20240301_1" + std::to_string(part) + "0000_0" + std::to_string(part) + ".kvd"));
    }
  // The pair i % 40 and i % 50 repeats every 200 steps, so these files fill 200 directories with
  // 150 each. n41.txt lands in site1/notes41; even numbers get .kvd2, which a match on the exact
  // extension must reject.
  for (int i = 0; i < 30000; ++i) {
    const fs::path f =
        root / ("site" + std::to_string(i % 40)) / ("notes" + std::to_string(i % 50));
    fs::create_directories(f);
    touch(f / ("n" + std::to_string(i) + (i % 2 ? ".txt" : ".kvd2")));
  }
  // These names do end in .kvd, so only skipping the dot directory keeps them out, as the find
  // reference does with its prune.
  fs::create_directories(root / ".trash");
  for (int i = 0; i < 10000; ++i) touch(root / ".trash" / ("old" + std::to_string(i) + ".kvd"));
}

// Serializes twice: once to measure the bare document, then again after sharing the shortfall
// evenly among the 1200 entries. The result is close to target, not exact, and a bare document
// already past target gets no warnings.
std::string big_batch_document(std::size_t target) {
  tzor::format_kvd::HybridBatchRunResult r;
  const std::string pad(200, 'w');
  for (int i = 0; i < 1200; ++i) {
    tzor::format_kvd::HybridBatchRunEntry e;
    e.session_path = "/media/card/s" + std::to_string(i) + ".kvd";
    e.status = "ok";
    e.stage_durations_ms = {{"decode", 12}, {"hash", 3}};
    e.pelxon_cache_state = tzor::format_kvd::HybridPelxonCacheState{};
    r.results.push_back(std::move(e));
  }
  r.total = r.completed = 1200;
  std::string text = r.serialize();
  // Grow the warnings until the pretty document reaches its size.
  const std::size_t per_entry = (target > text.size() ? target - text.size() : 0) / 1200;
  // Each warning is counted as 208 bytes, its text plus 8. With per_entry at 1000, n goes 0, 208,
  // 416, 624 and stops at 832, since 1040 is not below 1000: four warnings.
  for (auto& e : r.results)
    for (std::size_t n = 0; n + pad.size() + 8 < per_entry; n += pad.size() + 8)
      e.warnings.push_back(pad);
  return r.serialize();
}

// Counts events and drops their content. The counter is atomic, so emit may run on a different
// thread from the code that reads n.
struct CountingSink final : tzor::base::EventSink {
  std::atomic<std::uint64_t> n{0};
  bool emit(std::string_view, const std::string&) override {
    ++n;
    return true;
  }
};

}  // namespace

// One host run in a process of its own, so its peak RSS is the host's alone.
int host_rss(const char* work_dir) {
  // The directory must already hold script.json and the document it names; main writes both before
  // it starts this mode.
  const fs::path work(work_dir);
  ::setenv("TZOR_FAKE_WORKER_SCRIPT", (work / "script.json").c_str(), 1);
  tzor::studio::hybrid::WorkerProgressRuns progress;
  CountingSink sink;
  // The environment keeps pointers to progress and sink, so both must outlive the run.
  WorkerHostEnv env{&progress, &sink, work, std::chrono::milliseconds(700)};
  tzor::studio::hybrid::WorkerRun run{TZOR_FAKE_WORKER,
                                      (work / "store").string(),
                                      tzor::studio::hybrid::WorkerKind::Lean,
                                      {"hybrid-batch-run"},
                                      "bench",
                                      "hybrid-batch-progress"};
  auto r = tzor::studio::hybrid::run_worker(
      env, run, [](const std::string& text) -> std::expected<void, std::string> {
        auto d = tzor::format_kvd::HybridBatchRunResult::deserialize(text);
        if (!d) return std::unexpected(d.error().text());
        return {};
      });
  // VmHWM, not ru_maxrss: a child started by a vfork-style spawn inherits its parent's peak in
  // ru_maxrss, while the high-water mark belongs to the address space made at exec.
  std::ifstream status("/proc/self/status");
  // The -1 stays if the status file has no VmHWM line, and is then what gets printed.
  std::string line, hwm = "-1";
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) hwm = line.substr(6);
  // atol skips the leading blanks and stops at the unit, so "  52340 kB" prints 52340. The parent
  // parses this number from stdout, so nothing else should be printed there.
  std::printf("%ld\n", std::atol(hwm.c_str()));
  return r ? 0 : 1;
}

int main(int argc, char** argv) {
  // Must come before the setup below: this mode works in the parent's directory and makes none of
  // its own.
  if (argc > 2 && std::string(argv[1]) == "--host-rss") return host_rss(argv[2]);
  const bool keep = argc > 1 && std::string(argv[1]) == "--keep";
  std::random_device rd;
  const fs::path work =
      fs::temp_directory_path() / ("tzor-bench-worker-host-" + std::to_string(rd()));
  fs::create_directories(work);

  // Worker run.
  const std::string doc = big_batch_document(32u << 20);
  // The unnamed stream is closed at the end of the statement, so the worker finds a complete file.
  std::ofstream(work / "doc.json", std::ios::binary) << doc;
  // The worker is told to write 20000 progress lines to stderr and then the document to stdout. In
  // the raw string the backslashes are JSON escapes, and the path is inserted as is, so it must
  // need no escaping.
  const std::string script =
      R"({"steps":[{"stderr_repeat":"[tzor-progress] stage=decode status=progress elapsed_ms=5 detail={\"i\":1}\n","count":20000},{"stdout_file":")" +
      (work / "doc.json").string() + R"("}]})";
  std::ofstream(work / "script.json") << script;
  ::setenv("TZOR_FAKE_WORKER_SCRIPT", (work / "script.json").c_str(), 1);
  tzor::studio::hybrid::WorkerProgressRuns progress;
  CountingSink sink;
  WorkerHostEnv env{&progress, &sink, work, std::chrono::milliseconds(700)};
  std::vector<double> host_s, ref_s;
  std::uint64_t events = 0;
  // Host and reference take turns within each round, so a slow spell of the machine tends to fall
  // on both.
  for (int i = 0; i < 5; ++i) {
    tzor::studio::hybrid::WorkerRun run{TZOR_FAKE_WORKER,
                                        (work / "store").string(),
                                        tzor::studio::hybrid::WorkerKind::Lean,
                                        {"hybrid-batch-run"},
                                        "bench",
                                        "hybrid-batch-progress"};
    // Reset for each round, so events ends up as the count of one run, not the sum of five.
    sink.n = 0;
    const auto t = Clock::now();
    auto r = tzor::studio::hybrid::run_worker(
        env, run, [](const std::string& text) -> std::expected<void, std::string> {
          auto d = tzor::format_kvd::HybridBatchRunResult::deserialize(text);
          if (!d) return std::unexpected(d.error().text());
          return {};
        });
    // Taken before the result is checked; the time covers the child, the event handling and the
    // parse in the reader.
    host_s.push_back(seconds_since(t));
    events = sink.n;
    if (!r) {
      std::fprintf(stderr, "worker run failed: %s\n", r.error().c_str());
      return 1;
    }
    // The reference time covers the same child, reading its output file back and the same parse,
    // which leaves the host's own work as the difference.
    const auto t2 = Clock::now();
    run_redirected(
        {TZOR_FAKE_WORKER, "--store-root", (work / "store").string(), "hybrid-batch-run"},
        (work / "out.json").c_str(), "/dev/null");
    std::ifstream in(work / "out.json", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    if (!tzor::format_kvd::HybridBatchRunResult::deserialize(s.str())) return 1;
    ref_s.push_back(seconds_since(t2));
  }
  const double host = median(host_s), ref = median(ref_s);
  // Starts this program again for one extra run. Here the peak would also include the generated
  // document and the reference's buffers.
  auto rss = tzor::base::run_program({"/proc/self/exe", "--host-rss", work.string()},
                                     std::chrono::seconds(120));
  // The child reports KiB, so dividing by 1024 gives MiB: 52340 becomes 51.1. A failed run shows
  // as -1.
  const double rss_mib = rss && rss->exit_code == 0 ? std::atof(rss->out.c_str()) / 1024.0 : -1;

  // Session scan.
  const fs::path tree = work / "tree";
  make_tree(tree);
  std::vector<double> scan_s, find_s;
  std::size_t candidates = 0;
  (void)tzor::studio::hybrid::resolve_session_input(tree.string());  // warm
  for (int i = 0; i < 5; ++i) {
    auto t = Clock::now();
    auto r = tzor::studio::hybrid::resolve_session_input(tree.string());
    scan_s.push_back(seconds_since(t));
    // A failed scan leaves 0, which then shows up in the printed candidate count.
    candidates = r ? r->candidates.size() : 0;
    t = Clock::now();
    // find prunes paths with a dot name, then matches regular files by extension in any case. Its
    // time includes starting the process, which the in-process scan doesn't pay.
    run_redirected({"find", tree.string(), "-path", "*/.*", "-prune", "-o", "-type", "f", "-iname",
                    "*.kvd", "-print"},
                   "/dev/null", "/dev/null");
    find_s.push_back(seconds_since(t));
  }
  const double scan = median(scan_s), find = median(find_s);

  std::printf("%-14s %12s %12s %8s %s\n", "case", "measured_s", "reference_s", "ratio", "goal");
  std::printf("%-14s %12.4f %12.4f %8.2f <= 1.50 (%zu candidates)\n", "session_scan", scan, find,
              scan / find, candidates);
  // Ratios are measured over reference, so lower is better: 0.50 s against 0.40 s is 1.25, just
  // within the goal.
  std::printf("%-14s %12.4f %12.4f %8.2f <= 1.25\n", "worker_run", host, ref, host / ref);
  std::printf(
      "worker_run: %llu events, %.0f events/s, document %.1f MiB, peak RSS %.1f MiB "
      "(goal <= %.1f MiB)\n",
      static_cast<unsigned long long>(events), static_cast<double>(events) / host,
      static_cast<double>(doc.size()) / 1048576.0, rss_mib,
      2.0 * static_cast<double>(doc.size()) / 1048576.0 + 32.0);
  // Removes the document, the script, the outputs and the tree together, as they all lie under
  // work.
  if (!keep) fs::remove_all(work);
  return 0;
}
