// bench_api_idle [seconds] [idle] [slow]: GET /v1/devices under 64 keep-alive connections (wrk)
// alone, then again while `idle` connections (default 20,000) sit open without a byte and `slow`
// ones (default 500) drip a request head one byte a second. The held connections come from a
// child process on 127.0.0.2 and up, 250 per address (below the per-address cap), and are opened
// again when the studio's deadlines close them. Prints the rate ratio, p99, the studio's memory
// growth and the slowest /health answer under the load. Each of the two processes needs a
// descriptor per held connection: where the hard open-file limit is below idle + slow + 200,
// give smaller counts. Everything stays on 127.0.0.0/8.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "tzor/ops_runtime/api_server.hpp"
#include "tzor/ops_runtime/runtime_tasks.hpp"

namespace fs = std::filesystem;
using namespace tzor;
using namespace tzor::bench_api;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPerAddress = 250;

long rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

void raise_nofile(rlim_t want) {
  rlimit l{};
  ::getrlimit(RLIMIT_NOFILE, &l);
  if (l.rlim_max < want) l.rlim_max = want;  // root may raise the hard limit too
  l.rlim_cur = l.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &l) != 0) {
    ::getrlimit(RLIMIT_NOFILE, &l);
    l.rlim_cur = l.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &l);
  }
}

struct Held {
  int fd = -1;
  bool slow = false;
  bool connected = false;
  std::size_t sent = 0;
};

int open_held(std::uint16_t port, int index) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  std::uint32_t host = (127u << 24) + 2u + static_cast<std::uint32_t>(index / kPerAddress);
  from.sin_addr.s_addr = htonl(host);
  ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(0x7f000001);
  ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
  return fd;
}

// The child: holds the connections until the parent closes its end of `stop_fd`.
int hold_connections(std::uint16_t port, int idle, int slow, int ready_fd, int stop_fd) {
  const std::string head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  std::vector<Held> held(static_cast<std::size_t>(idle + slow));
  auto open_one = [&](std::size_t i) {
    held[i].fd = open_held(port, static_cast<int>(i));
    held[i].sent = 0;
    held[i].connected = false;
    if (held[i].fd < 0) return;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
    ev.data.u64 = i;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, held[i].fd, &ev);
  };
  for (std::size_t i = 0; i < held.size(); ++i) {
    held[i].slow = static_cast<int>(i) >= idle;
    open_one(i);
  }
  epoll_event stop{};
  stop.events = EPOLLIN;
  stop.data.u64 = ~0ull;
  ::epoll_ctl(ep, EPOLL_CTL_ADD, stop_fd, &stop);
  bool reported = false;
  long reopened = 0;
  std::size_t connected = 0;
  auto next_drip = Clock::now() + std::chrono::seconds(1);
  const auto give_up = Clock::now() + std::chrono::seconds(30);
  std::vector<epoll_event> events(1024);
  for (;;) {
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_drip - Clock::now());
    int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()),
                         static_cast<int>(std::max<long long>(0, wait.count())));
    for (int k = 0; k < n; ++k) {
      if (events[k].data.u64 == ~0ull) {
        std::printf("  held connections opened again after the studio closed them: %ld\n",
                    reopened);
        std::fflush(stdout);
        return 0;
      }
      auto i = static_cast<std::size_t>(events[k].data.u64);
      if ((events[k].events & EPOLLOUT) && !held[i].connected &&
          !(events[k].events & (EPOLLERR | EPOLLHUP))) {
        held[i].connected = true;
        ++connected;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.u64 = i;
        ::epoll_ctl(ep, EPOLL_CTL_MOD, held[i].fd, &ev);
        if (!(events[k].events & (EPOLLIN | EPOLLRDHUP))) continue;
      }
      char buf[4096];
      auto got = ::recv(held[i].fd, buf, sizeof buf, 0);
      if (got > 0) continue;  // an answer (a refusal): the close follows
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (held[i].connected) --connected;
      ::close(held[i].fd);
      ++reopened;
      open_one(i);
    }
    if (Clock::now() >= next_drip) {
      for (auto& h : held)
        if (h.slow && h.fd >= 0) {
          const char c = h.sent < head.size() ? head[h.sent] : 's';
          if (::send(h.fd, &c, 1, MSG_NOSIGNAL) == 1) ++h.sent;
        }
      next_drip += std::chrono::seconds(1);
    }
    // Ready once every connection is established, or after 30 s with what there is.
    if (!reported && (connected == held.size() || Clock::now() >= give_up)) {
      reported = true;
      char one = 1;
      (void)::write(ready_fd, &one, 1);
    }
  }
}

double health_worst_ms(std::uint16_t port, int tries) {
  double worst = 0;
  for (int i = 0; i < tries; ++i) {
    auto t = Clock::now();
    (void)fetch(port, "/health");
    worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - t).count());
  }
  return worst;
}

int open_descriptors() {
  int n = 0;
  for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  int idle = argc > 2 ? std::atoi(argv[2]) : 20'000;
  int slow = argc > 3 ? std::atoi(argv[3]) : 500;
  raise_nofile(static_cast<rlim_t>(idle + slow) * 2 + 4096);
  ops_runtime::raise_open_file_limit();

  // The holder is forked before any thread starts; it waits for the port on a pipe.
  int port_pipe[2], ready_pipe[2], stop_pipe[2];
  if (::pipe(port_pipe) || ::pipe(ready_pipe) || ::pipe(stop_pipe)) return 1;
  pid_t holder = ::fork();
  if (holder == 0) {
    ::close(port_pipe[1]);
    ::close(ready_pipe[0]);
    ::close(stop_pipe[1]);
    std::uint16_t port = 0;
    if (::read(port_pipe[0], &port, sizeof port) != sizeof port) ::_exit(1);
    ::_exit(hold_connections(port, idle, slow, ready_pipe[1], stop_pipe[0]));
  }

  fs::path work = fs::current_path() / "bench_api_idle_work";
  fs::create_directories(work);
  ops_runtime::RuntimeConfig cfg;
  cfg.spa_dist_path = "";
  auto runtime = ops_runtime::make_shared_runtime_state(cfg, (work / "ops.sqlite").string());
  add_bench_devices(runtime);
  auto state = ops_runtime::api::AppState::create(
      runtime, work / "ops.sqlite", ops_runtime::api::TextBroadcast(1024),
      ops_runtime::api::TextBroadcast(64), nullptr, false);
  Studio studio(state);
  std::uint16_t port = studio.port();
  (void)fetch(port, "/v1/devices");

  auto alone = wrk(port, "/v1/devices", seconds);
  // wrk's connections end shortly after it does; the count settles (bounded: 5 s).
  int fds_before = open_descriptors();
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int now = open_descriptors();
    if (now == fds_before) break;
    fds_before = now;
  }
  long rss_before = rss_kb();

  ::close(stop_pipe[0]);
  if (::write(port_pipe[1], &port, sizeof port) != sizeof port) return 1;
  char ready = 0;
  if (::read(ready_pipe[0], &ready, 1) != 1) return 1;
  // The holder has its connections; until the studio has taken them all (bounded: 5 s).
  auto until = Clock::now() + std::chrono::seconds(5);
  while (open_descriptors() < fds_before + idle + slow && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int held = open_descriptors() - fds_before;
  double health_ms = health_worst_ms(port, 20);
  auto loaded = wrk(port, "/v1/devices", seconds);
  long rss_after = rss_kb();
  double worst_after = health_worst_ms(port, 20);

  std::printf("GET /v1/devices, 64 connections, %d s each\n", seconds);
  std::printf("  alone:           %10.0f req/s  p99 %s\n", alone.rps, alone.p99.c_str());
  std::printf("  with %d idle + %d slow-header connections (%d held by the studio):\n", idle, slow,
              held);
  std::printf("                   %10.0f req/s  p99 %s  ratio %.2f\n", loaded.rps,
              loaded.p99.c_str(), alone.rps > 0 ? loaded.rps / alone.rps : 0.0);
  std::printf("  studio RSS: %.1f MB before, %.1f MB under the load (+%.1f MB)\n",
              rss_before / 1024.0, rss_after / 1024.0, (rss_after - rss_before) / 1024.0);
  std::printf("  slowest of 20 /health answers: %.1f ms before wrk, %.1f ms after\n", health_ms,
              worst_after);
  std::fflush(stdout);
  ::close(stop_pipe[1]);  // the holder ends when its end of the pipe reads the close
  ::waitpid(holder, nullptr, 0);
  std::_Exit(0);  // the listener runs until the process ends
}
