// bench_api_streams [seconds] [studio-app ...]: the headless studio (this build's program, or each
// program given, in turn) with 500 live devices from the fake gateway, and /v1/stream clients
// that read everything: 20 of them, then 200, for `seconds` each. Prints the studio's resident
// memory with each (median and peak of samples taken every 200 ms once all are connected), the
// messages and bytes a client receives per second, and RSS(200) / RSS(20). The studio runs as a
// program of its own, so its memory is not the clients'. Everything stays on 127.0.0.0/8.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <tzor/test_support/loopback.hpp>
#include <tzor/test_support/spawn_to_file.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

using tzor::test_support::free_port;
using tzor::test_support::loopback_addr;
using tzor::test_support::spawn_to_file;

// Resident memory of another process in kB: a line "VmRSS: 51200 kB" gives 51200, as stol skips
// the blanks and stops before the unit. Gives 0 when the process or the line is gone.
long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Reads the whole log again on each call. A log that doesn't exist yet reads as empty, so polling
// may begin before the program has written anything.
bool log_has(const std::string& log, const std::string& text) {
  std::ifstream in(log);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  return all.find(text) != std::string::npos;
}

// Shared by all clients of a phase, which run on four threads, hence the atomics.
struct Count {
  std::atomic<std::uint64_t> messages{0}, bytes{0};
};

// From eight loopback addresses: one address may hold 64 streams.
asio::awaitable<void> client(std::uint16_t port, int index, Count& count, std::atomic<bool>& stop,
                             std::atomic<int>& connected) {
  beast::websocket::stream<tcp::socket> ws(co_await asio::this_coro::executor);
  beast::error_code ec;
  ws.next_layer().open(tcp::v4(), ec);
  // With eight addresses, 200 clients come to 25 on each.
  ws.next_layer().bind(
      tcp::endpoint(asio::ip::make_address("127.0.0." + std::to_string(1 + index % 8)), 0), ec);
  co_await ws.next_layer().async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                         asio::redirect_error(asio::use_awaitable, ec));
  // A client that can't connect or shake hands ends here without being counted; the phase goes on
  // with the others.
  if (ec) co_return;
  co_await ws.async_handshake("127.0.0.1", "/v1/stream",
                              asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  ++connected;
  beast::flat_buffer buf;
  while (!stop) {
    co_await ws.async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    ++count.messages;
    // One read gives one whole message, so this is the message's size without the WebSocket
    // framing. Consuming it afterwards keeps the buffer from growing with each message.
    count.bytes += buf.size();
    buf.consume(buf.size());
  }
  // Closes the TCP connection directly, without a WebSocket close handshake to wait for.
  ws.next_layer().close(ec);
}

// Memory is the studio's, in kB; the two rates are for one client.
struct Phase {
  long median_kb = 0, peak_kb = 0;
  double messages_per_s = 0, bytes_per_s = 0;
  int connected = 0;
};

// Runs one set of clients against the studio, which keeps running, and measures over a window of
// `seconds`. The clients live on threads of this process, while this thread only sleeps and
// samples.
Phase run_phase(pid_t studio, std::uint16_t port, int clients, int seconds) {
  asio::io_context io;
  Count count;
  std::atomic<bool> stop{false};
  std::atomic<int> connected{0};
  for (int i = 0; i < clients; ++i)
    asio::co_spawn(io, client(port, i, count, stop, connected), asio::detached);
  std::vector<std::thread> threads;
  // The clients are spawned before these threads start, so run() has work from the beginning.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  const auto wait_end = std::chrono::steady_clock::now() + 20s;
  // Waits at most 20 s, then measures with the clients that made it; Phase::connected tells how
  // many.
  while (connected < clients && std::chrono::steady_clock::now() < wait_end)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(1s);  // past the first snapshots
  // Starting values to subtract, so that messages from the connecting time don't count towards the
  // rates.
  const auto m0 = count.messages.load(), b0 = count.bytes.load();
  std::vector<long> samples;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // A 10 s window gives about 50 samples.
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(200ms);
    samples.push_back(rss_kb(studio));
  }
  Phase p;
  p.connected = connected;
  // Read before the clients are stopped, so the totals still belong to the window just timed.
  p.messages_per_s = double(count.messages - m0) / clients / seconds;
  p.bytes_per_s = double(count.bytes - b0) / clients / seconds;
  stop = true;
  // Ends run() even for clients waiting in a read, which would not look at `stop` until a message
  // came. Their sockets close when `io` is destroyed on return.
  io.stop();
  for (auto& t : threads) t.join();
  std::sort(samples.begin(), samples.end());
  // Sorting puts the peak last and the median in the middle; of 50 samples the median is index 25.
  p.median_kb = samples.empty() ? 0 : samples[samples.size() / 2];
  p.peak_kb = samples.empty() ? 0 : samples.back();
  return p;
}

// Starts one studio and one gateway, runs both phases against them, prints, then ends both
// processes. The studio's home and data directory is a temporary one named after this process,
// removed at the end, so the next program starts with an empty one.
void measure(const std::string& app, const std::string& gateway, int seconds) {
  const fs::path home =
      fs::temp_directory_path() / ("bench_api_streams_" + std::to_string(::getpid()));
  fs::create_directories(home);
  // Picked beforehand, because the studio and the gateway must both be told the same UDP ports on
  // their command lines or in their environment.
  const auto api = free_port(SOCK_STREAM), udp = free_port(SOCK_DGRAM), ecg = free_port(SOCK_DGRAM);
  const std::string log = (home / "studio.log").string();
  const pid_t studio = spawn_to_file(
      {app, "--headless"},
      {"XDG_DATA_HOME=" + home.string(), "HOME=" + home.string(),
       "TZOR_DISPLAY_PROBE_TARGET=127.0.0.1:9", "NO_COLOR=1", "TZOR_API_BIND=" + loopback_addr(api),
       "TZOR_EXTERNAL_API_BIND=" + loopback_addr(free_port(SOCK_STREAM)),
       "TZOR_UDP_BIND=" + loopback_addr(udp), "TZOR_LIVE_ECG_BIND=" + loopback_addr(ecg),
       "TZOR_DISCOVERY_BONJOUR=0", "TZOR_DISCOVERY_UDP_PROBE=0"},
      log);
  // Waits for the studio's own log line, for at most 200 * 50 ms = 10 s, then goes on either way.
  for (int i = 0; i < 200 && !log_has(log, "api server listening on " + loopback_addr(api)); ++i)
    std::this_thread::sleep_for(50ms);
  // The feed has to outlast both phases. At 10 s it runs for 80 s, against 3 s of warm-up and two
  // phases of at most about 31 s each.
  const pid_t feed = spawn_to_file(
      {gateway, "--target", loopback_addr(udp), "--ecg-target", loopback_addr(ecg), "--devices",
       "500", "--duration-ms", std::to_string((4 * seconds + 40) * 1000)},
      {}, (home / "gateway.log").string());
  std::this_thread::sleep_for(3s);  // every device heard
  const long idle_kb = rss_kb(studio);
  // The same process serves both phases, so the figure for 200 clients includes any memory still
  // held from the 20.
  const Phase few = run_phase(studio, api, 20, seconds);
  const Phase many = run_phase(studio, api, 200, seconds);
  std::printf("%s\n", app.c_str());
  std::printf("  no clients: RSS %.1f MB\n", idle_kb / 1024.0);
  for (const auto* p : {&few, &many})
    std::printf(
        "  %3d clients: RSS median %.1f MB, peak %.1f MB; %.1f messages/s and %.0f KB/s a client\n",
        p->connected, p->median_kb / 1024.0, p->peak_kb / 1024.0, p->messages_per_s,
        p->bytes_per_s / 1024);
  // A value near 1 means memory hardly grows with the number of clients.
  std::printf("  RSS 200 / 20: median %.2f, peak %.2f\n", double(many.median_kb) / few.median_kb,
              double(many.peak_kb) / few.peak_kb);
  std::fflush(stdout);
  ::kill(feed, SIGKILL);
  ::waitpid(feed, nullptr, 0);
  ::kill(studio, SIGTERM);
  ::waitpid(studio, nullptr, 0);
  // With an error code, a directory that can't be removed doesn't throw and end the run before the
  // remaining programs.
  std::error_code ec;
  fs::remove_all(home, ec);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  std::vector<std::string> apps;
  // Programs are read from the second argument on, so the seconds must be given before any of
  // them.
  for (int i = 2; i < argc; ++i) apps.emplace_back(argv[i]);
  if (apps.empty()) apps.emplace_back(TZOR_STUDIO_APP);
  for (const auto& app : apps) measure(app, TZOR_FAKE_GATEWAY, seconds);
}
