// Line rate of write_log_line and the cost of one audit event, each beside a floor made of the
// same work done the plainest way: pre-built bytes through one mutex into a 1024-byte buffer
// drained by write(2); and the audit event's own system calls issued raw.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tzor/json/value.hpp>
#include <tzor/json/write.hpp>

#include "logging/activity_log.hpp"
#include "logging/central_log_store.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tzor::json::Value;
namespace studio = tzor::studio;
namespace act = tzor::ops_runtime::activity;

namespace {

struct Figures {
  double lines_per_s = 0;
  double p99_us = 0;
};

// Runs `calls` calls of `body(thread, i)` spread over `threads` threads; per-call latencies
// are sampled every 16th call.
template <class Body>
Figures measure(int threads, int calls, Body body) {
  std::vector<std::vector<double>> samples(threads);
  const int per = calls / threads;
  const auto start = Clock::now();
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t)
    ts.emplace_back([&, t] {
      samples[t].reserve(per / 16 + 1);
      for (int i = 0; i < per; ++i) {
        if (i % 16 == 0) {
          const auto a = Clock::now();
          body(t, i);
          samples[t].push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
        } else {
          body(t, i);
        }
      }
    });
  for (auto& t : ts) t.join();
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& s : samples) all.insert(all.end(), s.begin(), s.end());
  std::sort(all.begin(), all.end());
  return {per * threads / secs, all.empty() ? 0 : all[all.size() * 99 / 100]};
}

// The floor of the line rate: one mutex, one 1024-byte buffer, write(2) when it fills.
struct RawBufferedFile {
  int fd;
  std::mutex m;
  std::string buf;
  explicit RawBufferedFile(const fs::path& p)
      : fd(::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)) {
    buf.reserve(1024);
  }
  ~RawBufferedFile() {
    flush();
    ::close(fd);
  }
  void append(std::string_view s) {
    std::lock_guard lk(m);
    if (buf.size() + s.size() > 1024) flush();
    buf.append(s);
  }
  void flush() {
    if (!buf.empty()) (void)!::write(fd, buf.data(), buf.size());
    buf.clear();
  }
};

Value line_event(int t, int i) {
  // About 150 bytes once wrapped with category and time stamps.
  return Value::object(
      {{"kind", "bench.line"}, {"thread", t}, {"seq", i}, {"note", "stage rest to task"}});
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Five rounds at each thread count, ours and the floor in turn, so both see the same machine
// load; the figures are medians, the ratio the median of the rounds' own ratios.
void line_rate(const fs::path& dir, const std::vector<int>& thread_counts) {
  constexpr int kCalls = 200000;
  constexpr int kRounds = 5;
  const std::string sample =
      studio::log_line_text(studio::LogCategory::Api, line_event(3, 123456), 1766899200000) + "\n";
  std::printf("{\"bench\":\"line_rate\",\"line_bytes\":%zu}\n", sample.size());
  double one_thread = 0;
  for (int threads : thread_counts) {
    const fs::path root = dir / ("lines-" + std::to_string(threads));
    (void)studio::init_log_store(root);
    auto store = studio::log_store();
    // The callers' events exist already, as they do for the floor's bytes.
    std::vector<Value> events;
    for (int t = 0; t < threads; ++t) events.push_back(line_event(t, 123456));
    RawBufferedFile raw(root / "floor.jsonl");
    std::vector<std::string> lines;
    for (int t = 0; t < threads; ++t)
      lines.push_back(
          studio::log_line_text(studio::LogCategory::Api, line_event(t, 123456), 1766899200000) +
          "\n");
    std::vector<double> rate, p99, floor_rate, floor_p99, ratio;
    for (int round = 0; round < kRounds; ++round) {
      const Figures ours = measure(threads, kCalls, [&](int t, int) {
        (void)studio::write_log_line(*store, studio::LogCategory::Api, events[t]);
      });
      const Figures floor = measure(threads, kCalls, [&](int t, int) { raw.append(lines[t]); });
      rate.push_back(ours.lines_per_s);
      p99.push_back(ours.p99_us);
      floor_rate.push_back(floor.lines_per_s);
      floor_p99.push_back(floor.p99_us);
      ratio.push_back(ours.lines_per_s / floor.lines_per_s);
    }
    const double r = median(rate);
    if (threads == 1) one_thread = r;
    std::printf(
        "{\"bench\":\"line_rate\",\"threads\":%d,\"lines_per_s\":%.0f,\"p99_us\":%.2f,"
        "\"floor_lines_per_s\":%.0f,\"floor_p99_us\":%.2f,\"ratio\":%.3f",
        threads, r, median(p99), median(floor_rate), median(floor_p99), median(ratio));
    if (one_thread > 0 && threads > 1) std::printf(",\"vs_one_thread\":%.3f", r / one_thread);
    std::printf("}\n");
  }
}

void audit_event(const fs::path& dir) {
  constexpr int kCalls = 20000;
  const fs::path root = dir / "audit";
  (void)studio::init_log_store(root);
  studio::FileActivityLogger logger(studio::log_store());
  for (std::uint16_t d = 0; d < 16; ++d)
    logger.record(
        {act::WearerAssigned{d, "uid-" + std::to_string(d), "P" + std::to_string(d), "Wearer",
                             std::nullopt, std::nullopt, std::nullopt, std::nullopt, "bench", 1}});
  for (int threads : {1, 8}) {
    const Figures ours = measure(threads, kCalls, [&](int t, int i) {
      logger.record({act::MarkerSent{static_cast<std::uint16_t>(t), 4901, "m-" + std::to_string(i),
                                     1766899200000}});
    });
    // The same system calls with pre-built bytes: the category line through the buffered file,
    // then the session line's mkdir, open, write and close.
    Figures floor;
    {
      RawBufferedFile category(root / "floor-api.jsonl");
      std::vector<std::string> cat_lines, session_lines;
      std::vector<fs::path> folders;
      for (int t = 0; t < threads; ++t) {
        cat_lines.push_back(std::string(190, 'c') + "\n");
        session_lines.push_back(std::string(260, 's') + "\n");
        folders.push_back(root / "participants" / ("floor-P" + std::to_string(t)));
      }
      floor = measure(threads, kCalls, [&](int t, int) {
        category.append(cat_lines[t]);
        (void)::mkdir(folders[t].c_str(), 0755);
        const int fd = ::open((folders[t] / "session.jsonl").c_str(),
                              O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        (void)!::write(fd, session_lines[t].data(), session_lines[t].size());
        ::close(fd);
      });
    }
    std::printf(
        "{\"bench\":\"audit_event\",\"threads\":%d,\"events_per_s\":%.0f,\"p99_us\":%.2f,"
        "\"floor_events_per_s\":%.0f,\"floor_p99_us\":%.2f,\"ratio\":%.3f}\n",
        threads, ours.lines_per_s, ours.p99_us, floor.lines_per_s, floor.p99_us,
        ours.lines_per_s / floor.lines_per_s);
  }
}

}  // namespace

// logging_bench [folder [threads ...]]: thread counts after the folder run the line rate alone
// at those counts, so two builds can be timed against each other as whole processes.
int main(int argc, char** argv) {
  // On the real disk: the working folder unless one is given.
  const fs::path dir = fs::absolute(argc > 1 ? fs::path(argv[1]) : fs::path("logging-bench"));
  std::vector<int> thread_counts;
  for (int i = 2; i < argc; ++i) thread_counts.push_back(std::max(1, std::atoi(argv[i])));
  fs::remove_all(dir);
  fs::create_directories(dir);
  if (thread_counts.empty()) {
    line_rate(dir, {1, 4, 16});
    audit_event(dir);
  } else {
    line_rate(dir, thread_counts);
  }
  studio::flush_all_log_stores();
  studio::stop_log_threads();
  fs::remove_all(dir);
  return 0;
}
