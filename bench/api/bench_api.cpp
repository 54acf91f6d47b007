// bench_api [seconds]: requests/s and p99 of GET /v1/devices and GET /health under 64
// keep-alive connections (wrk), and of GET /v1/devices again with a page's own Origin ("+O"),
// beside nginx serving the same bytes from files, then 200
// /v1/stream clients while 1,000 change notices/s are published. Everything stays on 127.0.0.1.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "tzor/base/event_sink.hpp"
#include "tzor/base/log.hpp"
#include "tzor/json/write.hpp"
#include "tzor/ops_runtime/api_server.hpp"
#include "tzor/ops_runtime/api_server_services.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace tzor;
using namespace tzor::ops_runtime;

namespace {

using namespace tzor::bench_api;

// Both ends of a delay are read from this one monotonic clock in this one process, so a receipt
// time minus a publish time needs no correction.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Publish times of the change notices, by sequence number; snapshots carry the count covered.
std::vector<std::int64_t> g_publish_ns;
// Number of notices published so far. The slot in g_publish_ns is written before this count grows,
// so a snapshot with seq n speaks of slots 0 to n-1, all filled.
std::atomic<std::int64_t> g_published{0};

// One per client and written only by that client's coroutine, so it needs no lock; main reads it
// after the client threads are joined.
struct ClientStats {
  std::vector<std::int64_t> delays_ns;
  std::size_t bytes = 0;
};

// Clients come from four loopback addresses: one address may hold 64 streams.
asio::awaitable<void> stream_client(std::uint16_t port, int index, ClientStats& stats,
                                    std::atomic<bool>& stop, std::atomic<int>& connected) {
  auto ex = co_await asio::this_coro::executor;
  beast::websocket::stream<tcp::socket> ws(ex);
  ws.next_layer().open(tcp::v4());
  ws.next_layer().bind(
      tcp::endpoint(asio::ip::make_address("127.0.0." + std::to_string(1 + index % 4)), 0));
  co_await ws.next_layer().async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                         asio::use_awaitable);
  co_await ws.async_handshake("127.0.0.1", "/v1/stream", asio::use_awaitable);
  // Counted only after the handshake. A connect or handshake that fails throws out of the
  // coroutine, which was spawned detached, so that client just stays out of the count.
  ++connected;
  // -1 means no snapshot yet; 0 can't serve, because it is a real seq before the first notice.
  std::int64_t covered = -1;
  beast::flat_buffer buf;
  while (!stop) {
    beast::error_code ec;
    co_await ws.async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    // Taken before the text is copied and searched, so parsing doesn't count as delay.
    auto t = now_ns();
    std::string text = beast::buffers_to_string(buf.data());
    buf.consume(buf.size());
    stats.bytes += text.size();
    // A message without a seq adds to the bytes but gives no delay. The key is 6 characters long,
    // and stoll stops at the first character after the digits.
    auto p = text.find("\"seq\":");
    if (p == std::string::npos) continue;
    std::int64_t seq = std::stoll(text.substr(p + 6));
    if (covered < 0) {
      covered = seq;  // the first snapshot only marks where this client starts
      continue;
    }
    // One snapshot can cover several notices: with covered 10 and seq 13, slots 10, 11 and 12 each
    // give a sample with the same receipt time. The size check keeps the index inside the array.
    for (std::int64_t i = covered; i < seq && i < static_cast<std::int64_t>(g_publish_ns.size());
         ++i)
      stats.delays_ns.push_back(t - g_publish_ns[i]);
    // Never moves back, so a repeated or older seq can't count a notice twice for this client.
    covered = std::max(covered, seq);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  fs::path work = fs::current_path() / "bench_api_work";
  fs::create_directories(work / "www/v1");
  fs::create_directories(work / "nginx");

  RuntimeConfig cfg;
  cfg.spa_dist_path = "";
  auto runtime = make_shared_runtime_state(cfg, (work / "ops.sqlite").string());
  add_bench_devices(runtime);
  // A copy, so replacing one function below leaves the object behind built_control_services() as
  // it was.
  auto services = std::make_shared<api::ControlServices>(*api::built_control_services());
  services->build_control_status = [runtime](const api::AppState&) -> asio::awaitable<json::Value> {
    // Read before the wait for the state. A notice published during that wait isn't claimed by
    // this snapshot, so a delay can come out longer but never too short.
    std::int64_t seq = g_published.load();
    json::Array devices;
    {
      auto g = co_await runtime->async_read();
      for (const auto& [id, d] : g->devices)
        devices.push_back(
            json::Value::object({{"device_id", json::Value(static_cast<unsigned>(id))},
                                 {"status", json::Value(d.status)}}));
    }
    co_return json::Value::object({{"devices", json::Value(std::move(devices))},
                                   {"kind", json::Value("ingress.status")},
                                   {"seq", json::Value(static_cast<long long>(seq))}});
  };
  auto state = api::AppState::create(runtime, work / "ops.sqlite", api::TextBroadcast(1024),
                                     api::TextBroadcast(64), nullptr /* headless */, false);
  // Must happen before Studio is built: it takes its AppState by value, so a later assignment
  // wouldn't reach its copy.
  state.control_services = std::move(services);
  Studio studio(state);
  std::uint16_t port = studio.port();

  // nginx serves the same bytes as files, with the same worker count.
  std::ofstream(work / "www/v1/devices", std::ios::binary) << fetch(port, "/v1/devices");
  // The files have no extension, so nginx sends them with the default_type from its config.
  std::ofstream(work / "www/health", std::ios::binary) << fetch(port, "/health");
  std::uint16_t nport = free_port();
  // "daemon off" keeps nginx in the forked process, so the pid from fork is the one to signal and
  // wait for. The temp paths lie in the work directory, so its system directories aren't needed,
  // and the high keepalive_requests keeps nginx from closing wrk's connections during a run.
  std::ofstream(work / "nginx/nginx.conf")
      << "worker_processes 4;\ndaemon off;\nerror_log " << (work / "nginx/error.log").string()
      << ";\npid " << (work / "nginx/nginx.pid").string()
      << ";\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n  default_type "
         "application/json;\n"
         "  client_body_temp_path "
      << (work / "nginx").string() << ";\n  proxy_temp_path " << (work / "nginx").string()
      << ";\n  fastcgi_temp_path " << (work / "nginx").string() << ";\n  uwsgi_temp_path "
      << (work / "nginx").string() << ";\n  scgi_temp_path " << (work / "nginx").string()
      << ";\n  keepalive_requests 1000000;\n"
      << "  server {\n    listen 127.0.0.1:" << nport << ";\n    root " << (work / "www").string()
      << ";\n  }\n}\n";
  pid_t nginx = ::fork();
  if (nginx == 0) {
    ::execlp("nginx", "nginx", "-p", (work / "nginx").c_str(), "-c",
             (work / "nginx/nginx.conf").c_str(), nullptr);
    ::_exit(127);
  }
  // fetch throws while nothing listens yet, which counts as one more try; the pauses add up to at
  // most 2 s. If nginx never answers the run goes on, its rate reads 0 and the ratio prints as
  // 0.00.
  for (int i = 0; i < 100; ++i) {
    try {
      if (!fetch(nport, "/health").empty()) break;
    } catch (...) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  std::printf("%-14s %12s %10s %12s %10s %8s\n", "route", "studio rps", "p99", "nginx rps", "p99",
              "ratio");
  for (const char* path : {"/v1/devices", "/health"}) {
    // The two servers are loaded one after the other, so they don't compete for the processors. A
    // ratio above 1 means the studio answered more requests.
    auto s = wrk(port, path, seconds);
    auto n = wrk(nport, path, seconds);
    std::printf("%-14s %12.0f %10s %12.0f %10s %8.2f\n", path, s.rps, s.p99.c_str(), n.rps,
                n.p99.c_str(), n.rps > 0 ? s.rps / n.rps : 0.0);
  }
  {
    // As a page of the studio's own asks: with its Origin, which the listener checks.
    const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(port);
    auto s = wrk(port, "/v1/devices", seconds, origin);
    auto n = wrk(nport, "/v1/devices", seconds, origin);
    std::printf("%-14s %12.0f %10s %12.0f %10s %8.2f\n", "/v1/devices+O", s.rps, s.p99.c_str(),
                n.rps, n.p99.c_str(), n.rps > 0 ? s.rps / n.rps : 0.0);
  }
  ::kill(nginx, SIGTERM);
  ::waitpid(nginx, nullptr, 0);

  // Fan-out: 200 stream clients, 1,000 change notices per second.
  constexpr int kClients = 200;
  constexpr int kRate = 1000;
  // Sized before any client starts, since the clients read it from other threads and it must not
  // move. Five seconds give 5,010 slots for 5,000 notices.
  g_publish_ns.assign(static_cast<std::size_t>(kRate * seconds + 10), 0);
  asio::io_context cio;
  // Each coroutine holds a reference to its element, so this vector must not be resized while they
  // run.
  std::vector<ClientStats> stats(kClients);
  std::atomic<bool> stop{false};
  std::atomic<int> connected{0};
  for (int i = 0; i < kClients; ++i)
    asio::co_spawn(cio, stream_client(port, i, stats[i], stop, connected), asio::detached);
  std::vector<std::thread> cthreads;
  // Started after the spawns, so run() finds work and doesn't return at once.
  for (int i = 0; i < 2; ++i) cthreads.emplace_back([&] { cio.run(); });
  auto end_wait = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (connected < kClients && std::chrono::steady_clock::now() < end_wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRate * seconds; ++i) {
    // Each notice is due at a fixed offset from the start, so a late one doesn't delay those after
    // it: i = 1500 is due at 1.5 s. The LL keeps the product out of int range trouble, as 5000 *
    // 1,000,000 wouldn't fit.
    std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000LL * i / kRate));
    // The order matters: time, then count, then notice. A snapshot built because of the notice
    // then already sees the count that includes it.
    g_publish_ns[static_cast<std::size_t>(i)] = now_ns();
    g_published.store(i + 1);
    state.event_tx->send("devices");
  }
  // Time for the snapshots of the last notices to arrive before the clients are told to stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Clients test this only between reads, so one more notice follows it.
  stop = true;
  state.event_tx->send(R"({"kind":"bench.end"})");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Makes run() return even while clients still wait in a read, so the joins can't hang on them.
  cio.stop();
  for (auto& t : cthreads) t.join();
  std::vector<std::int64_t> all;
  std::size_t bytes = 0;
  for (auto& s : stats) {
    all.insert(all.end(), s.delays_ns.begin(), s.delays_ns.end());
    bytes += s.bytes;
  }
  std::sort(all.begin(), all.end());
  // Takes the value at the rounded-down rank: of 101 samples p50 is index 50, and 1.0 is the last.
  // Needs the sorted list; gives 0 when there are no samples. Nanoseconds become milliseconds.
  auto pct = [&](double p) {
    return all.empty() ? 0.0 : all[static_cast<std::size_t>(p * (all.size() - 1))] / 1e6;
  };
  std::printf("stream fan-out: %d clients (%d connected), %d notices/s for %d s\n", kClients,
              connected.load(), kRate, seconds);
  // A sample is one notice seen by one client, so 200 clients and 5,000 notices give at most
  // 1,000,000.
  std::printf("  delay publish->receipt: p50 %.1f ms, p99 %.1f ms, max %.1f ms (%zu samples)\n",
              pct(0.5), pct(0.99), pct(1.0), all.size());
  std::printf("  bytes per client: %.0f (%.0f per second)\n", static_cast<double>(bytes) / kClients,
              static_cast<double>(bytes) / kClients / seconds);
  // _Exit doesn't flush stdio, so the output has to be flushed here.
  std::fflush(stdout);
  // Returning would destroy the studio while its threads are still joinable, and that terminates
  // the program.
  std::_Exit(0);  // the listener runs until the process ends
}
