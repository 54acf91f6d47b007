// Session churn beside live ingest. The runtime tasks the studio runs (both UDP listeners, the
// processor, both API servers) take the fake gateway's realistic mix for N devices; meanwhile a
// thread calls the desktop's own commands start_session, record_session_event and stop_session
// through the dispatcher once per period. Each pair of runs is one with the churn and one
// without, in alternating order; the figures are the summary-to-notice latency (the processor's
// "packets/ingested" event matched to the k-th summary sent) and the datagrams lost. Prints one
// JSON object per run and one per pair. Never run as a test.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <tzor/base/event_sink.hpp>
#include <tzor/base/log.hpp>
#include <tzor/fake_gateway/mix.hpp>
#include <tzor/json/read.hpp>
#include <tzor/json/value.hpp>
#include <tzor/json/write.hpp>
#include <tzor/ops_runtime/processor.hpp>
#include <tzor/ops_runtime/runtime_tasks.hpp>
#include <tzor/ops_store/store.hpp>

#include "dispatch/dispatcher.hpp"
#include "dispatch/live_command_env.hpp"
#include "live_ops/live_session_commands.hpp"
#include "live_ops/session_event_commands.hpp"
#include "logging/activity_log.hpp"
#include "logging/central_log_store.hpp"

namespace {

namespace fs = std::filesystem;
namespace fg = tzor::fake_gateway;
namespace rt = tzor::ops_runtime;
namespace studio = tzor::studio;
using Clock = std::chrono::steady_clock;
using tzor::json::Value;

void print(const Value& v) {
  std::printf("%s\n", tzor::json::to_string(v).c_str());
  std::fflush(stdout);
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_live_sessions: %s\n", what.c_str());
  std::exit(1);
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Times each "packets/ingested" event, which the processor sends right after a summary's
// change reason, from its own thread.
class NoticeClock final : public tzor::base::EventSink {
 public:
  explicit NoticeClock(std::size_t expected) { at.reserve(expected); }
  bool emit(std::string_view name, const std::string&) override {
    if (name == "packets/ingested") at.push_back(now_ns());
    return true;
  }
  std::vector<std::int64_t> at;  // read once the runtime tasks are stopped
};

// One command through the dispatcher; its run is inline, so the answer is in when it returns.
bool call(studio::Dispatcher& d, const std::string& name, const std::string& args) {
  bool ok = false;
  studio::CommandMessage m;
  m.name = name;
  m.args = *tzor::json::parse(args);
  m.answer = std::make_unique<studio::Answer>([&ok](bool k, std::string) { ok = k; });
  return d.invoke_handler(m) && ok;
}

struct Churn {
  std::uint64_t cycles = 0;
  std::uint64_t failed = 0;
  std::vector<double> cycle_ms;  // start, event and stop together
};

struct Run {
  double p50_ms = 0, p99_ms = 0;
  long long lost = 0;
  Churn churn;
};

Run run_once(int devices, std::int64_t duration_ms, std::chrono::milliseconds period, bool churn,
             const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string db = (dir / tzor::ops_store::kStoreFileName).string();
  if (auto conn = tzor::ops_store::open_store(db); !conn)
    fail("open_store: " + conn.error().message);

  rt::RuntimeTaskInputs in;
  in.store_path = db;
  in.runtime = rt::make_shared_runtime_state(rt::RuntimeConfig{}, db);
  const auto expected =
      static_cast<std::size_t>(devices) * static_cast<std::size_t>(duration_ms / 1000 + 2);
  auto notices = std::make_shared<NoticeClock>(expected);
  in.app_handle = notices;
  in.udp_bind = in.live_ecg_bind = in.api_bind = in.external_api_bind = "127.0.0.1:0";
  in.gateway_send.broadcast_address = "127.0.0.1";  // nothing here sends one; never off the host
  in.gateway_send.direct_gateway_ipv4 = "127.0.0.1";
  rt::RuntimeTaskHooks hooks;
  std::atomic<std::uint16_t> udp{0}, ecg{0};
  hooks.on_udp_bound = [&](std::uint16_t p) { udp = p; };
  hooks.on_live_ecg_bound = [&](std::uint16_t p) { ecg = p; };
  hooks.processor_stats = std::make_shared<rt::ProcessorStats>();
  const rt::ProcessorStats& stats = *hooks.processor_stats;
  auto tasks = rt::spawn_runtime_tasks(in, hooks);
  for (int i = 0; i < 1000 && !(udp && ecg); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!udp || !ecg) fail("listeners did not bind");

  // The desktop's commands on the same state, as the setup hands it to them.
  studio::LiveOpsState ops;
  ops.store_path = db;
  ops.runtime = in.runtime;
  ops.status_tx = in.status_tx;
  ops.recording_tx = in.recording_tx;
  ops.gateway_send = in.gateway_send;
  studio::LiveCommandEnv env;
  env.state = [ops] { return std::optional<studio::LiveOpsState>(ops); };
  studio::Dispatcher dispatcher([](std::function<void()> job) { job(); });
  studio::register_live_session_commands(dispatcher, env);
  studio::register_session_event_commands(dispatcher, env);

  Run out;
  std::atomic<bool> sending{true};
  std::thread churner;
  if (churn)
    churner = std::thread([&] {
      auto next = Clock::now();
      while (sending.load()) {
        next += period;
        const auto t0 = Clock::now();
        const std::string n = std::to_string(out.churn.cycles);
        bool ok = call(dispatcher, "start_session", R"({"name":"churn )" + n + R"("})");
        ok &= call(dispatcher, "record_session_event",
                   R"({"kind":"operator_event","label":"churn )" + n + R"("})");
        ok &= call(dispatcher, "stop_session", "{}");
        out.churn.cycle_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        ++out.churn.cycles;
        if (!ok) ++out.churn.failed;
        std::this_thread::sleep_until(next);
      }
    });

  std::vector<std::int64_t> sent_ns;
  sent_ns.reserve(expected);
  fg::MixOptions o;
  o.target = "127.0.0.1:" + std::to_string(udp.load());
  o.ecg_target = "127.0.0.1:" + std::to_string(ecg.load());
  o.devices = devices;
  o.duration_ms = duration_ms;
  auto rep =
      fg::run_mix(o, [&](std::uint16_t, std::uint16_t, std::int64_t ns) { sent_ns.push_back(ns); });
  sending = false;
  if (churner.joinable()) churner.join();
  if (!rep) fail("mix: " + rep.error());
  // Drain: all processed, or nothing moved for a second; bounded at 60 s.
  std::uint64_t last = 0;
  int still = 0;
  for (int i = 0; i < 600 && still < 10; ++i) {
    const auto now = stats.processed.load();
    if (now >= rep->total()) break;
    still = now == last ? still + 1 : 0;
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last notices
  tasks->stop();

  std::vector<double> ms;
  const std::size_t n = std::min(sent_ns.size(), notices->at.size());
  for (std::size_t k = 0; k < n; ++k)
    ms.push_back(static_cast<double>(notices->at[k] - sent_ns[k]) / 1e6);
  out.p50_ms = percentile(ms, 0.50);
  out.p99_ms = percentile(ms, 0.99);
  out.lost = static_cast<long long>(rep->total()) - static_cast<long long>(stats.processed.load());

  Value v = Value::object();
  v["kind"] = "run";
  v["churn"] = churn;
  v["devices"] = devices;
  v["duration_ms"] = static_cast<long long>(duration_ms);
  v["datagrams_sent"] = static_cast<unsigned long long>(rep->total());
  v["lost"] = out.lost;
  v["rows_not_stored"] = static_cast<unsigned long long>(stats.rows_not_stored.load());
  v["latency_p50_ms"] = out.p50_ms;
  v["latency_p99_ms"] = out.p99_ms;
  v["latency_samples"] = static_cast<unsigned long long>(ms.size());
  if (churn) {
    v["churn_cycles"] = static_cast<unsigned long long>(out.churn.cycles);
    v["churn_failed"] = static_cast<unsigned long long>(out.churn.failed);
    v["churn_cycle_p50_ms"] = percentile(out.churn.cycle_ms, 0.50);
    v["churn_cycle_p99_ms"] = percentile(out.churn.cycle_ms, 0.99);
  }
  print(v);
  fs::remove_all(dir);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int devices = 200, pairs = 3;
  std::int64_t seconds = 10, period_ms = 100;
  fs::path dir = fs::path(TZOR_BENCH_LIVE_SESSIONS_DIR) / ("run-" + std::to_string(::getpid()));
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) fail("missing value after " + a);
      return argv[++i];
    };
    if (a == "--devices")
      devices = std::clamp(std::atoi(next()), 1, 5000);
    else if (a == "--pairs")
      pairs = std::clamp(std::atoi(next()), 1, 50);
    else if (a == "--seconds")
      seconds = std::clamp<std::int64_t>(std::atoll(next()), 1, 600);
    else if (a == "--period-ms")
      period_ms = std::clamp<std::int64_t>(std::atoll(next()), 10, 10000);
    else if (a == "--dir")
      dir = next();
    else
      fail(
          "usage: bench_live_sessions [--devices N] [--seconds S] [--pairs P] [--period-ms MS] "
          "[--dir PATH]");
  }
  tzor::base::log::InitOptions lo;
  lo.filter = *tzor::base::log::parse_filter("error");
  lo.output = tzor::base::log::Output::Stderr;
  tzor::base::log::init(lo);
  // The activity lines go to the central log store as the studio's set-up has them go.
  fs::create_directories(dir / "logs");
  if (auto r = studio::init_log_store(dir / "logs"); !r) fail("init_log_store: " + r.error());
  studio::install_file_activity_logger_factory();
  std::vector<double> ratios;
  long long lost = 0;
  for (int p = 0; p < pairs; ++p) {
    // Alternate which run goes first, so a machine that warms up or slows down favours neither.
    const bool churn_first = p % 2 == 1;
    Run a = run_once(devices, seconds * 1000, std::chrono::milliseconds(period_ms), churn_first,
                     dir / "a");
    Run b = run_once(devices, seconds * 1000, std::chrono::milliseconds(period_ms), !churn_first,
                     dir / "b");
    const Run& churn = churn_first ? a : b;
    const Run& quiet = churn_first ? b : a;
    const double ratio = quiet.p99_ms > 0 ? churn.p99_ms / quiet.p99_ms : 0.0;
    ratios.push_back(ratio);
    lost += churn.lost + quiet.lost;
    Value v = Value::object();
    v["kind"] = "pair";
    v["p99_churn_over_quiet"] = ratio;
    v["p50_churn_over_quiet"] = quiet.p50_ms > 0 ? churn.p50_ms / quiet.p50_ms : 0.0;
    v["lost_churn"] = churn.lost;
    v["lost_quiet"] = quiet.lost;
    print(v);
  }
  std::sort(ratios.begin(), ratios.end());
  Value v = Value::object();
  v["kind"] = "summary";
  v["pairs"] = pairs;
  v["p99_ratio_min"] = ratios.front();
  v["p99_ratio_median"] = ratios[ratios.size() / 2];
  v["p99_ratio_max"] = ratios.back();
  v["lost_total"] = lost;
  print(v);
  studio::flush_all_log_stores();
  studio::stop_log_threads();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
