// The headless studio as outside clients load it: streams and connections past what its
// descriptors allow, and streams that never read with 500 devices live. The studio must go on
// answering, and give back what the clients took.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <tzor/test_support/loopback.hpp>
#include <tzor/test_support/spawn_to_file.hpp>

namespace {

using tzor::test_support::free_port;
using tzor::test_support::loopback_addr;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A program started with its output into a file (a pipe nobody reads would stop it once full).
class Program {
 public:
  Program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const fs::path& output)
      : pid_(tzor::test_support::spawn_to_file(argv, env, output)) {}
  ~Program() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  pid_t pid() const { return pid_; }
  // SIGTERM, then its exit status within `limit` (128 + signal; -1 when it did not end).
  int terminate(std::chrono::milliseconds limit) {
    ::kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

// The studio as a user starts it (loopback ports, no discovery), with at most `descriptors`
// open files when given.
class Studio {
 public:
  // `measured`: the test reads the studio's resident memory, so a sanitizer's allocator keeps
  // no freed memory aside and gives it back at once (AddressSanitizer's quarantine holds up to
  // 256 MB of freed blocks, which would read as memory never given back).
  explicit Studio(unsigned descriptors = 0, bool measured = false)
      : measured_(measured),
        home_(fs::temp_directory_path() /
              ("tzor_api_limits_" + std::to_string(std::random_device{}()))),
        api_(free_port(SOCK_STREAM)),
        udp_(free_port(SOCK_DGRAM)),
        ecg_(free_port(SOCK_DGRAM)),
        made_(fs::create_directories(home_)),
        program_(argv(descriptors), env(), home_ / "studio.log") {}
  ~Studio() {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  bool started() const {
    for (int i = 0; i < 400; ++i) {
      if (output().find("api server listening on " + loopback_addr(api_)) != std::string::npos)
        return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  std::string output() const {
    std::ifstream in(home_ / "studio.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::uint16_t api() const { return api_; }
  std::uint16_t udp() const { return udp_; }
  std::uint16_t ecg() const { return ecg_; }
  int terminate(std::chrono::milliseconds limit) { return program_.terminate(limit); }
  // Resident memory of the studio, in bytes (0 once it is gone).
  std::size_t rss() const {
    std::ifstream status("/proc/" + std::to_string(program_.pid()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
    return 0;
  }
  bool running() const { return ::kill(program_.pid(), 0) == 0 && rss() > 0; }

 private:
  static std::vector<std::string> argv(unsigned descriptors) {
    if (descriptors == 0) return {TZOR_STUDIO_APP, "--headless"};
    const std::string n = std::to_string(descriptors);
    return {"/usr/bin/prlimit", "--nofile=" + n + ":" + n, "--", TZOR_STUDIO_APP, "--headless"};
  }
  std::vector<std::string> env() const {
    std::vector<std::string> out = base_env();
    if (measured_) {
      const char* asan = std::getenv("ASAN_OPTIONS");
      const std::string inherited = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "";
      out.push_back("ASAN_OPTIONS=" + inherited +
                    "quarantine_size_mb=0:allocator_release_to_os_interval_ms=0");
    }
    return out;
  }
  std::vector<std::string> base_env() const {
    return {"XDG_DATA_HOME=" + home_.string(),
            "HOME=" + home_.string(),
            "TZOR_DISPLAY_PROBE_TARGET=127.0.0.1:9",
            "NO_COLOR=1",
            "TZOR_API_BIND=" + loopback_addr(api_),
            "TZOR_EXTERNAL_API_BIND=" + loopback_addr(free_port(SOCK_STREAM)),
            "TZOR_UDP_BIND=" + loopback_addr(udp_),
            "TZOR_LIVE_ECG_BIND=" + loopback_addr(ecg_),
            "TZOR_DISCOVERY_BONJOUR=0",
            "TZOR_DISCOVERY_UDP_PROBE=0"};
  }

  bool measured_;
  fs::path home_;
  std::uint16_t api_, udp_, ecg_;
  bool made_;
  Program program_;
};

// A client socket from `source` to the studio, connected; -1 when it could not connect.
int connect_from(const char* source, std::uint16_t port, int rcvbuf = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string loopback(int n) {
  return "127.0.0." + std::to_string(n);
}

// One request on a connection of its own from 127.0.0.1, answered within `limit`: the whole
// answer (the request closes the connection), or what came of it.
std::string exchange(std::uint16_t port, const std::string& request,
                     std::chrono::milliseconds limit) {
  const int fd = connect_from("127.0.0.1", port);
  if (fd < 0) return "";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  const auto end = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return got;
}

// The status line of that answer, or empty.
std::string ask(std::uint16_t port, const std::string& request, std::chrono::milliseconds limit) {
  const auto got = exchange(port, request, limit);
  return got.find("\r\n") == std::string::npos ? std::string() : got.substr(0, got.find("\r\n"));
}

const std::string kHealth = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
const std::string kStream =
    "GET /v1/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";

// Streams that ask for the upgrade and then never read.
// A user's session starts with 1,024 descriptors (root's here with more): the test process raises
// its own limit to the hard one before it opens more streams than that.
void raise_descriptor_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

std::vector<int> open_streams(std::uint16_t port, int addresses, int per_address, int first = 2) {
  raise_descriptor_limit();
  std::vector<int> fds;
  for (int a = 0; a < addresses; ++a)
    for (int i = 0; i < per_address; ++i) {
      const int fd = connect_from(loopback(first + a).c_str(), port, 4096);
      if (fd < 0) continue;
      (void)::send(fd, kStream.data(), kStream.size(), MSG_NOSIGNAL);
      fds.push_back(fd);
    }
  return fds;
}

// Waits (bounded) until the studio has answered every stream, with its upgrade or a refusal.
void wait_answered(const std::vector<int>& fds, std::chrono::milliseconds limit) {
  std::vector<pollfd> ps;
  for (int fd : fds) ps.push_back({fd, POLLIN, 0});
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    ::poll(ps.data(), ps.size(), 100);
    if (std::all_of(ps.begin(), ps.end(), [](const pollfd& p) { return p.revents != 0; })) return;
  }
}

// Holds `per_address` idle connections from each of `addresses` loopback addresses in a
// process of its own (a process here may hold 20,000 descriptors at most), until released.
class IdleHolder {
 public:
  IdleHolder(std::uint16_t port, int first, int addresses, int per_address) {
    int ready[2], release[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(release), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      raise_descriptor_limit();
      int held = 0;
      for (int a = 0; a < addresses; ++a)
        for (int i = 0; i < per_address; ++i)
          if (connect_from(loopback(first + a).c_str(), port) >= 0) ++held;
      (void)::write(ready[1], &held, sizeof held);
      char c;
      (void)::read(release[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    ready_ = ready[0];
    release_ = release[1];
  }
  // The connections it made, once all were tried (0 when it did not finish in time).
  int wait_connected(std::chrono::milliseconds limit) {
    pollfd p{ready_, POLLIN, 0};
    int held = 0;
    if (::poll(&p, 1, static_cast<int>(limit.count())) == 1 &&
        ::read(ready_, &held, sizeof held) != sizeof held)
      held = 0;
    return held;
  }
  ~IdleHolder() {
    ::close(release_);
    ::close(ready_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int ready_ = -1, release_ = -1;
};

// Out of descriptors, the first participant made ended the studio ("fatal: libcrypto.so.3 could
// not be loaded: ... Too many open files", then SIGABRT): libcrypto was opened by that request.
TEST(HeadlessApiLimits, StreamsPastItsDescriptorsLeaveTheStudioAnsweringAndRunning) {
  Studio studio(1024);
  ASSERT_TRUE(studio.started()) << studio.output();
  auto streams = open_streams(studio.api(), 20, 60);
  wait_answered(streams, 15s);
  const std::string body = R"({"op":"create","participant_id":"P1","display_name":"Ada"})";
  const std::string create =
      "POST /v1/participants HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Connection: close\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  const auto answer = ask(studio.api(), create, 10s);
  EXPECT_TRUE(answer == "HTTP/1.1 200 OK" || answer == "HTTP/1.1 500 Internal Server Error" ||
              answer == "HTTP/1.1 503 Service Unavailable")
      << "[" << answer << "]";
  EXPECT_EQ(ask(studio.api(), kHealth, 5s), "HTTP/1.1 200 OK");
  for (int fd : streams) ::close(fd);
  EXPECT_TRUE(studio.running());
  EXPECT_EQ(studio.terminate(20s), 0) << studio.output();
  EXPECT_EQ(studio.output().find("fatal:"), std::string::npos);
}

// 20,000 idle connections from 100 addresses, each under its address's cap, took every
// descriptor the studio had: /health then answered 24 of 99 probes.
TEST(HeadlessApiLimits, TwentyThousandIdleConnectionsFromAHundredAddressesLeaveItAnswering) {
  Studio studio(16384);
  ASSERT_TRUE(studio.started()) << studio.output();
  {
    IdleHolder first(studio.api(), 2, 50, 200);
    IdleHolder second(studio.api(), 52, 50, 200);
    EXPECT_EQ(first.wait_connected(120s) + second.wait_connected(120s), 20'000);
    int answered = 0;
    for (int i = 0; i < 99; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      const auto status = ask(studio.api(), kHealth, 1s);
      const auto took = std::chrono::steady_clock::now() - t0;
      if (status == "HTTP/1.1 200 OK" && took < 1s) ++answered;
    }
    EXPECT_EQ(answered, 99);
  }
  EXPECT_EQ(studio.terminate(30s), 0) << studio.output();
}

// Every stream built and held a snapshot of its own (727 KB with 500 devices): 2,000 streams
// that never read took the studio from 163 MB to 6.2 GB, and 5.7 GB stayed after they closed.
TEST(HeadlessApiLimits, FiveHundredStreamsThatNeverReadCostLittleAndGiveItBack) {
  Studio studio(0, true);
  ASSERT_TRUE(studio.started()) << studio.output();
  Program gateway({TZOR_FAKE_GATEWAY, "--target", loopback_addr(studio.udp()), "--ecg-target",
                   loopback_addr(studio.ecg()), "--devices", "500", "--duration-ms", "120000"},
                  {}, "/dev/null");
  // Live: every device listed.
  const std::string devices =
      "GET /v1/devices HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  auto listed = [&] {
    const auto got = exchange(studio.api(), devices, 5s);
    std::size_t n = 0;
    for (auto at = got.find("\"device_id\":"); at != std::string::npos;
         at = got.find("\"device_id\":", at + 1))
      ++n;
    return n;
  };
  for (int i = 0; i < 300 && listed() < 500; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_GE(listed(), 500u);
  const std::size_t start = studio.rss();
  ASSERT_GT(start, 0u);

  auto streams = open_streams(studio.api(), 10, 50);
  ASSERT_EQ(streams.size(), 500u);
  wait_answered(streams, 30s);
  // Sampled while the streams stall on their unread sockets and the snapshots go on.
  std::size_t peak = start;
  for (int i = 0; i < 25; ++i) {
    std::this_thread::sleep_for(200ms);
    peak = std::max(peak, studio.rss());
  }
  EXPECT_LT(peak - start, std::size_t{300} << 20)
      << "peak " << (peak >> 20) << " MB, start " << (start >> 20) << " MB";
  for (int fd : streams) ::close(fd);
  std::size_t kept = std::size_t{50} << 20;
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps the shadow of the memory the streams used, an eighth of it, resident.
  kept += (peak - start) / 8;
#endif
  std::size_t after = 0;
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(200ms);
    after = studio.rss();
    if (after < start + kept) break;
  }
  EXPECT_LT(after, start + kept) << "after " << (after >> 20) << " MB, start " << (start >> 20)
                                 << " MB";
  EXPECT_EQ(ask(studio.api(), kHealth, 5s), "HTTP/1.1 200 OK");
  EXPECT_EQ(studio.terminate(20s), 0) << studio.output();
}

}  // namespace
