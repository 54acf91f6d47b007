// bench_gateway_link: (1) the speed-test receiver against a bare recvmmsg loop on an identical
// socket, both fed the same GWS2 stream at rising fixed rates; (2) the serial monitor's reader
// against a bare read-split-write loop on the same kind of pty. Prints one JSON object.
//   bench_gateway_link [--rates 20000,40000,...] [--seconds 2] [--serial-mib 64]
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <tzor/fake_gateway/speed_side.hpp>

#include "devices/link_speed.hpp"
#include "devices/serial_monitor.hpp"

namespace {

// Counts allocations from all threads of the process. Relaxed order is enough because the counter
// guards no other data.
std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// Replaces the global operator, and the default array form calls it too, so both are counted. A
// zero size becomes 1 because malloc(0) may return null, which would be taken for a failure here.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
// The sized form is replaced along with the plain one, so memory from malloc goes back through
// free whichever the compiler calls.
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Sockets are bound to port 0, so the kernel's choice has to be read back; the result is in host
// byte order.
std::uint16_t port_of(int fd) {
  sockaddr_in a{};
  socklen_t l = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  return ntohs(a.sin_port);
}

int udp_socket(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int room = 4 << 20;  // as the speed test asks for its own socket
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  auto a = loopback(port);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

// The gateway: waits for the request, then streams `rate` datagrams a second for `seconds` to
// the requester and to the bare socket, in 1 ms batches through sendmmsg.
struct StreamResult {
  // Counts datagrams per receiver, not the doubled number that leaves the socket. It stays 0 if no
  // request was read.
  std::uint64_t sent = 0;
  std::uint64_t send_ms = 0;  // how long the sender took for the whole stream
};

// Blocks until the request arrives, and takes its source address as the first destination; the
// second is the bare socket on loopback.
StreamResult stream(int gw, std::uint16_t bare_port, std::uint64_t rate, int seconds) {
  char buf[256];
  sockaddr_in from{};
  socklen_t fl = sizeof from;
  const ssize_t n = ::recvfrom(gw, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
  StreamResult r;
  if (n <= 0) return r;
  // The id is read as decimal text after the first 16 bytes, so a request must be at least that
  // long.
  std::istringstream in(std::string(buf, static_cast<std::size_t>(n)).substr(16));
  std::uint64_t id = 0;
  in >> id;
  const std::string data = tzor::fake_gateway::speed_data_datagram(id, 1472);
  sockaddr_in bare = loopback(bare_port);
  constexpr int kBatch = 256;
  std::vector<mmsghdr> msgs(2 * kBatch);
  // One payload serves every message, so nothing is built or copied per datagram in user space.
  // The const_cast is sound because sending only reads through the iovec.
  iovec iov{const_cast<char*>(data.data()), data.size()};
  for (int i = 0; i < 2 * kBatch; ++i) {
    msgs[i] = {};
    msgs[i].msg_hdr.msg_iov = &iov;
    msgs[i].msg_hdr.msg_iovlen = 1;
    // Even entries go to the requester and odd ones to the bare socket, so the two streams are
    // interleaved and meet the same pacing.
    msgs[i].msg_hdr.msg_name = i % 2 == 0 ? static_cast<void*>(&from) : static_cast<void*>(&bare);
    msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
  }
  const auto start = Clock::now();
  const std::uint64_t total = rate * static_cast<std::uint64_t>(seconds);
  for (std::uint64_t ms = 0; r.sent < total; ++ms) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
    // The quota follows from the elapsed tick, not from the previous batch: at 20000 a second, 20
    // are due in tick 0 and 40 by tick 1. After a late wake-up the next absolute deadlines have
    // already passed, so the loop catches up without sleeping.
    const std::uint64_t due = std::min(total, rate * (ms + 1) / 1000);
    while (r.sent < due) {
      const auto k = static_cast<unsigned>(std::min<std::uint64_t>(kBatch, due - r.sent));
      unsigned done = 0;
      // sendmmsg may take only part of the batch, so the next call resumes at the first message
      // not yet sent.
      while (done < 2 * k) {
        const int s = ::sendmmsg(gw, msgs.data() + done, 2 * k - done, 0);
        if (s <= 0) break;
        done += static_cast<unsigned>(s);
      }
      r.sent += k;
    }
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  r.send_ms = static_cast<std::uint64_t>(ms.count());
  const std::string end = tzor::fake_gateway::speed_end_datagram(
      id, static_cast<std::uint32_t>(r.sent), static_cast<std::uint32_t>(ms.count()),
      static_cast<std::uint32_t>(r.sent * data.size()));
  // The pause separates the end datagram from the last data burst, giving the receivers time to
  // empty their queues before it arrives.
  std::this_thread::sleep_for(5ms);
  ::sendto(gw, end.data(), end.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
  ::sendto(gw, end.data(), end.size(), 0, reinterpret_cast<sockaddr*>(&bare), sizeof bare);
  return r;
}

// The reference: recvmmsg in batches of 64 until the end datagram, 2 s of silence or the same
// hard stop as the speed test's (the stream time plus 2 s).
std::uint64_t bare_receiver(int fd, Clock::time_point deadline) {
  constexpr int kBatch = 64;
  // Static storage keeps 64 * 1600 = 102400 bytes off the thread's stack, but it means that two
  // calls must not overlap. The thread is joined before the next rate starts.
  static char bufs[kBatch][1600];
  mmsghdr msgs[kBatch];
  iovec iovs[kBatch];
  for (int i = 0; i < kBatch; ++i) {
    iovs[i] = {bufs[i], sizeof bufs[i]};
    msgs[i] = {};
    msgs[i].msg_hdr.msg_iov = &iovs[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
  }
  std::uint64_t got = 0;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // The 25 ms limit makes the deadline get checked even in silence. After a timeout the
    // non-blocking receive returns -1 and the loop over messages is skipped.
    if (::poll(&p, 1, 25) < 0) return got;
    const int n = ::recvmmsg(fd, msgs, kBatch, MSG_DONTWAIT, nullptr);
    for (int i = 0; i < n; ++i) {
      // Byte 4 tells the kinds apart: 2 ends the stream and 1 is data. Anything under 32 bytes is
      // ignored.
      if (msgs[i].msg_len >= 32 && bufs[i][4] == 2) return got;
      if (msgs[i].msg_len >= 32 && bufs[i][4] == 1) ++got;
    }
  }
  return got;
}

struct RateRow {
  std::uint64_t rate;
  std::uint64_t sent;
  std::uint64_t send_ms;
  std::uint64_t ours;
  std::uint64_t bare;
  double ours_allocs_per_packet;
};

// Runs one rate from start to finish. Both sockets are bound before any thread starts, so neither
// the request nor the stream can reach a port that is not open yet. The speed test itself runs on
// the calling thread inside io.run().
RateRow speed_at(std::uint64_t rate, int seconds) {
  const int gw = udp_socket(0);
  const int bare = udp_socket(0);
  RateRow row{rate, 0, 0, 0, 0, 0};
  std::thread gateway([&] {
    // The sender thread writes into row, and the caller reads those fields only after the join.
    const auto s = stream(gw, port_of(bare), rate, seconds);
    row.sent = s.sent;
    row.send_ms = s.send_ms;
  });
  std::uint64_t bare_got = 0;
  const auto hard_stop = Clock::now() + std::chrono::seconds(seconds) + 2s;
  std::thread reference([&] { bare_got = bare_receiver(bare, hard_stop); });
  boost::asio::io_context io;
  // The counter covers the whole process, so the sender's own setup allocations during the test
  // fall into the difference too, spread over all received packets.
  const auto before = g_allocations.load();
  auto fut = boost::asio::co_spawn(
      io,
      tzor::studio::run_gateway_speed_test("127.0.0.1", port_of(gw), 1472,
                                           static_cast<std::uint64_t>(seconds) * 1000, "bench"),
      boost::asio::use_future);
  // Returns once the coroutine has finished, so the future below is ready without waiting.
  io.run();
  const auto allocs = g_allocations.load() - before;
  auto trial = fut.get();
  gateway.join();
  reference.join();
  row.bare = bare_got;
  // A failed trial counts as zero packets, and the division below is then skipped.
  row.ours = trial ? trial->received_packets : 0;
  row.ours_allocs_per_packet =
      row.ours ? static_cast<double>(allocs) / static_cast<double>(row.ours) : 0;
  ::close(gw);
  ::close(bare);
  return row;
}

// ---- serial ----

struct SerialRow {
  double lines_per_s;
  std::uint64_t lines;
};

// Builds lines of exactly 80 bytes, newline included, and finishes the last one. For 64 MiB that
// is 67108864 / 80, rounded up to 838861 lines. The readers divide by 80 to know how many to
// expect, so the length here and there must change together.
std::string line_block(std::size_t bytes) {
  std::string out;
  out.reserve(bytes + 80);
  for (std::uint64_t i = 0; out.size() < bytes; ++i) {
    std::string l = "seq=" + std::to_string(i) + " hr=72 rr=833 q=98 ";
    l.resize(79, 'x');
    out += l + "\n";
  }
  return out;
}

// Writes the whole block to the pty master in pieces of up to 64 KiB. Partial writes are normal
// when the reader falls behind, so the offset advances by what was accepted.
void feed(int master, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::write(master, bytes.data() + done, std::min<std::size_t>(65536, bytes.size() - done));
    if (n <= 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

SerialRow monitor_reader(const std::string& bytes, const fs::path& dir) {
  int master = -1, slave = -1;
  char name[256];
  ::openpty(&master, &slave, name, nullptr, nullptr);
  tzor::studio::SerialMonitorShared m{std::make_shared<std::mutex>(),
                                      std::make_shared<tzor::studio::SerialMonitorState>()};
  // The monitor opens only listed ports: a sysfs tree of the bench's own names the pty, as the
  // kernel's uevent names a port's device node.
  const std::string node = std::string(name).substr(5);  // past "/dev/"
  std::string entry = node;
  for (char& c : entry)
    if (c == '/') c = '_';
  const fs::path sysfs = dir / "sys";
  fs::create_directories(sysfs / "class" / "tty" / entry / "device");
  std::FILE* uevent = std::fopen((sysfs / "class" / "tty" / entry / "uevent").c_str(), "w");
  if (uevent == nullptr) {
    std::perror("uevent");
    std::exit(1);
  }
  std::fprintf(uevent, "DEVNAME=%s\n", node.c_str());
  std::fclose(uevent);
  tzor::studio::SerialMonitorDeps deps;
  deps.ports = tzor::studio::serial::linux_port_layer(sysfs);
  // The monitor's data directory is the benchmark's own, so it is removed with the rest at the
  // end.
  deps.app_data_dir = [dir]() -> std::expected<fs::path, std::string> { return dir; };
  auto opened = tzor::studio::open_serial_monitor(m, deps, name, 115200);
  if (!opened) {
    std::fprintf(stderr, "open: %s\n", opened.error().c_str());
    std::exit(1);
  }
  const std::uint64_t want = bytes.size() / 80;
  const auto t0 = Clock::now();
  // A separate thread feeds the pty, because its small buffer would block a writer that had to
  // read as well.
  std::thread writer([&] { feed(master, bytes); });
  for (;;) {
    {
      std::lock_guard lk(*m.lock);
      // Progress is read under the monitor's own lock, with next_seq - 1 as the number of lines
      // taken in so far. Checking every millisecond limits the timing to about that precision.
      if (m.state->next_seq - 1 >= want) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  // The clock is read before the join and the close, so teardown is not part of the rate.
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  writer.join();
  (void)tzor::studio::close_serial_monitor(m);
  ::close(master);
  ::close(slave);
  return {static_cast<double>(want) / s, want};
}

SerialRow bare_reader(const std::string& bytes, const fs::path& dir) {
  int master = -1, slave = -1;
  char name[256];
  ::openpty(&master, &slave, name, nullptr, nullptr);
  // O_NOCTTY keeps the pty from becoming the process's controlling terminal. The slave from
  // openpty stays open as well until the end.
  const int port = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  termios t{};
  ::tcgetattr(port, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(port, TCSANOW, &t);
  const int log =
      ::open((dir / "bare.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  const std::uint64_t want = bytes.size() / 80;
  std::uint64_t lines = 0;
  // Holds an unfinished line between reads: a 512-byte read covers six lines of 80 bytes and 32
  // bytes of the next.
  std::string pending;
  char buf[512];
  const auto t0 = Clock::now();
  std::thread writer([&] { feed(master, bytes); });
  while (lines < want) {
    pollfd p{port, POLLIN, 0};
    // A second without data ends the loop, and the result then reports the lines actually read.
    if (::poll(&p, 1, 1000) <= 0) break;
    const ssize_t n = ::read(port, buf, sizeof buf);
    for (ssize_t i = 0; i < n; ++i) {
      // Each line goes to the log in a write of its own, newline included, while carriage returns
      // are dropped.
      if (buf[i] == '\n') {
        pending += '\n';
        (void)!::write(log, pending.data(), pending.size());
        pending.clear();
        ++lines;
      } else if (buf[i] != '\r') {
        pending += buf[i];
      }
    }
  }
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  writer.join();
  ::close(log);
  ::close(port);
  ::close(master);
  ::close(slave);
  return {static_cast<double>(lines) / s, lines};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::uint64_t> rates{20000, 40000, 80000, 120000, 160000, 200000};
  int seconds = 2;
  std::size_t serial_mib = 64;
  // Options come in name and value pairs; unknown names are skipped with their value, and a last
  // name without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--seconds") seconds = std::atoi(argv[i + 1]);
    if (a == "--serial-mib") serial_mib = static_cast<std::size_t>(std::atoi(argv[i + 1]));
    if (a == "--rates") {
      rates.clear();
      std::istringstream in(argv[i + 1]);
      for (std::string r; std::getline(in, r, ',');) rates.push_back(std::stoull(r));
    }
  }
  std::string out = "{\"speed_test\":[";
  std::uint64_t ours_best = 0, bare_best = 0;
  double max_allocs = 0;
  for (std::size_t i = 0; i < rates.size(); ++i) {
    const RateRow r = speed_at(rates[i], seconds);
    // A rate counts as lossless only if every datagram sent was received. The highest such rate
    // wins, even if a lower one lost some.
    if (r.ours == r.sent) ours_best = std::max(ours_best, r.rate);
    if (r.bare == r.sent) bare_best = std::max(bare_best, r.rate);
    max_allocs = std::max(max_allocs, r.ours_allocs_per_packet);
    char row[256];
    std::snprintf(row, sizeof row,
                  "%s{\"rate\":%llu,\"sent\":%llu,\"send_ms\":%llu,\"speed_test_received\":%llu,"
                  "\"bare_received\":%llu,"
                  "\"speed_test_allocations_per_packet\":%.4f}",
                  i ? "," : "", static_cast<unsigned long long>(r.rate),
                  static_cast<unsigned long long>(r.sent),
                  static_cast<unsigned long long>(r.send_ms),
                  static_cast<unsigned long long>(r.ours), static_cast<unsigned long long>(r.bare),
                  r.ours_allocs_per_packet);
    out += row;
  }
  char summary[256];
  std::snprintf(summary, sizeof summary,
                "],\"speed_test_lossless_rate\":%llu,\"bare_lossless_rate\":%llu,\"ratio\":%.3f,",
                static_cast<unsigned long long>(ours_best),
                static_cast<unsigned long long>(bare_best),
                bare_best ? static_cast<double>(ours_best) / static_cast<double>(bare_best) : 0.0);
  out += summary;

  // The process id in the name keeps two runs at the same time out of each other's files.
  const fs::path dir =
      fs::temp_directory_path() / ("bench_gateway_link_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // One block is built up front and fed to both readers, so its construction is not timed and the
  // input is identical.
  const std::string bytes = line_block(serial_mib << 20);
  const SerialRow bare = bare_reader(bytes, dir);
  const SerialRow ours = monitor_reader(bytes, dir);

  // lines_since on a full buffer: every line after seq 0, then the newest 50.
  tzor::studio::SerialMonitorShared full{std::make_shared<std::mutex>(),
                                         std::make_shared<tzor::studio::SerialMonitorState>()};
  for (std::uint64_t i = 1; i <= 5000; ++i)
    tzor::studio::push_serial_line(*full.state, std::string(79, 'x'), i);
  // Averages 200 calls, JSON conversion included. The summed sizes are returned so that the
  // results are used.
  const auto time_call = [&](std::uint64_t after, std::uint64_t max) {
    const int n = 200;
    const auto t0 = Clock::now();
    std::size_t sink = 0;
    for (int i = 0; i < n; ++i)
      sink += to_json(tzor::studio::serial_lines_since(full, after, max)).size();
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n;
    return std::make_pair(us, sink);
  };
  const auto all = time_call(0, 0);
  // Asking for lines after 4950 of 5000 leaves the newest 50.
  const auto tail = time_call(4950, 0);
  char serial[512];
  // The ratio is monitor over bare loop, so 1 means equal speed. The last brace closes the object
  // opened with the speed test rows.
  std::snprintf(
      serial, sizeof serial,
      "\"serial\":{\"mib\":%zu,\"monitor_lines_per_s\":%.0f,\"bare_lines_per_s\":%.0f,"
      "\"ratio\":%.3f,\"lines_since_full_buffer_us\":%.1f,\"lines_since_newest_50_us\":%.1f},"
      "\"speed_test_max_allocations_per_packet\":%.4f}",
      serial_mib, ours.lines_per_s, bare.lines_per_s, ours.lines_per_s / bare.lines_per_s,
      all.first, tail.first, max_allocs);
  out += serial;
  std::printf("%s\n", out.c_str());
  // The error code overload keeps a failed cleanup from throwing once the results are printed.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
