/*
 * Drives the UDP ingest path at two levels: direct calls to the datagram decoder, and real
 * listeners that run on their own thread and are fed through loopback sockets. A typical listener
 * test makes a channel, starts a listener with a copy of the sender, drops its own sender, sends
 * datagrams and reads the decoded messages back with a bounded wait. Captured log lines are
 * checked as part of the behaviour. The diagnostic counters outlive a single test, so their checks
 * accept whatever count the process had already reached.
 */
#include "tzor/ops_runtime/ingest.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <tzor/fake_gateway/encode.hpp>
#include "tzor/base/log.hpp"

namespace tzor::ops_runtime {
namespace {

namespace asio = boost::asio;
namespace fg = fake_gateway;
namespace msg = ops_protocol::ingest;
using base::log::Level;
using Bytes = std::vector<std::uint8_t>;

// Fixed time passed to the decoder, so direct decode calls do not depend on the clock.
constexpr std::int64_t kNow = 1'700'000'000'123;

Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

IngestMessage decode(const Bytes& b) {
  return decode_ingest_datagram(b, "127.0.0.1:5555", kNow);
}

// The diagnostic counters are process-wide: find the start that explains the logged counts.
bool explained_by_rule(const std::vector<std::uint32_t>& counts, std::uint32_t calls,
                       std::uint32_t every) {
  // No logged line can never match, and front() below needs at least one element.
  if (counts.empty()) return false;
  // Here i is the guessed position, within this run, of the first logged call, so front - i is the
  // counter before the run. The second condition keeps the unsigned subtraction from wrapping.
  for (std::uint32_t i = 1; i <= calls && counts.front() >= i; ++i) {
    const std::uint32_t start = counts.front() - i;
    std::vector<std::uint32_t> want;
    // Counts 1 to 12 are logged, then only multiples of every. From start 0 with 260 calls and
    // every 50 that gives 1 to 12, then 50, 100, 150, 200 and 250: 17 lines.
    for (std::uint32_t c = start + 1; c <= start + calls; ++c)
      if (c < 13 || c % every == 0) want.push_back(c);
    // The whole list has to match, so a missing, extra or reordered line rules this start out.
    if (want == counts) return true;
  }
  return false;
}

std::vector<std::uint32_t> logged_counts(const base::log::CaptureSink& logs,
                                         std::string_view prefix) {
  std::vector<std::uint32_t> out;
  for (const auto& r : logs.records()) {
    // Searching from position 0 makes this a starts-with test; a prefix found later in the message
    // does not count.
    if (r.message.rfind(prefix, 0) != 0) continue;
    // stoul stops at the first non-digit, so the fields that follow the count are ignored.
    out.push_back(static_cast<std::uint32_t>(std::stoul(r.message.substr(prefix.size()))));
  }
  return out;
}

// The call numbers are large enough that periodic lines appear wherever the counters start: 260
// calls in a row cross at least five multiples of 50, and 210 cross at least two multiples of 100.
TEST(UdpListener, DiagnosticLinesAreThinned) {
  base::log::CaptureSink logs(Level::Info);
  for (int i = 0; i < 260; ++i) (void)decode(Bytes{0x4d, 0x49, 0x01});
  fg::Summary s;
  s.device_id = 300;
  s.seq = 9;
  s.flags = 0x2d;
  // JSON telemetry also becomes a Packet, but the packet line is for binary summaries only.
  const Bytes telemetry = text(R"({"kind":"gateway_telemetry","device_id":4})");
  // If telemetry also advanced the packet counter, 420 counts would cross at least four multiples
  // of 100. A run of 210 can cross at most three, so the packet check below would fail.
  for (int i = 0; i < 210; ++i) {
    (void)decode(fg::envelope_v3(s, 4, -40, 1, std::uint8_t{50}));
    (void)decode(telemetry);
  }
  EXPECT_TRUE(explained_by_rule(logged_counts(logs, "udp diag parse_err count="), 260, 50));
  EXPECT_TRUE(explained_by_rule(logged_counts(logs, "udp diag packet count="), 210, 100));
  bool saw_parse = false, saw_packet = false;
  for (const auto& r : logs.records()) {
    EXPECT_EQ(r.target, kIngestLogTarget);
    // Cuts the message after the count, because that number depends on what ran earlier in the
    // process.
    auto tail = [&](std::string_view m) { return m.substr(m.find(' ', m.find("count=")) + 1); };
    if (r.message.rfind("udp diag parse_err", 0) == 0) {
      saw_parse = true;
      EXPECT_EQ(tail(r.message), "src=127.0.0.1:5555 len=3 first_bytes=[4d, 49, 01]");
    } else if (r.message.rfind("udp diag packet", 0) == 0) {
      saw_packet = true;
      // The gw value is the envelope's second argument, while device, seq and flags come from the
      // summary filled in above.
      EXPECT_EQ(tail(r.message),
                "src=127.0.0.1:5555 len=36 gw=4 device=300 seq=9 proto=3 hr=Some(70) rr=Some(857) "
                "motion=0 "
                "motion_activity=0 battery=80 flags=0x2d");
    }
  }
  // The checks in the loop pass trivially if a kind of line never appears, so both kinds must have
  // been seen.
  EXPECT_TRUE(saw_parse && saw_packet);
  logs.clear();
  (void)decode({});
  const auto recs = logs.records();
  // The empty datagram is counted like any other parse error and may be thinned out. With a
  // counter that began at zero it is call 261, which is not logged, so the format is checked only
  // if a line exists.
  if (!recs.empty()) {
    EXPECT_NE(recs.back().message.find("len=0 first_bytes=[]"), std::string::npos);
  }
}

// A plain client socket on loopback.
class Client {
 public:
  Client() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {}
  ~Client() { ::close(fd_); }
  void send(std::uint16_t port, const Bytes& b) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A gtest ASSERT leaves only this function, so the calling test carries on after a failed
    // send. An empty datagram is valid here: sendto returns 0, which equals its size.
    ASSERT_EQ(::sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
              static_cast<ssize_t>(b.size()));
  }
  // The socket is never bound explicitly; the system gives it a port at the first send. Call this
  // after send, since before that the port reads as 0.
  std::uint16_t port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }

 private:
  int fd_;
};

using Runner = asio::awaitable<std::expected<void, ListenerError>> (*)(std::string, IngestSender,
                                                                       ListenerOptions);

// One listener on its own thread, bound to 127.0.0.1 port 0.
struct Running {
  explicit Running(Runner run, IngestSender tx, std::string bind = "127.0.0.1:0") {
    std::promise<std::uint16_t> bound;
    auto bound_f = bound.get_future();
    ListenerOptions o;
    // The listener asks for port 0, so the port really chosen is known only through this callback,
    // which runs on the thread that drives io.
    o.on_bound = [&bound](std::uint16_t p) { bound.set_value(p); };
    done = asio::co_spawn(io, run(std::move(bind), std::move(tx), std::move(o)), asio::use_future);
    // The coroutine is queued before run() starts; with no work pending, run() would return at
    // once.
    thread = std::thread([this] { io.run(); });
    // Bound, or ended (a bind failure), within a bounded wait.
    for (int i = 0; i < 500; ++i) {
      if (bound_f.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) {
        port = bound_f.get();
        break;
      }
      // A zero wait only polls. If the coroutine has already ended without binding, port stays 0
      // and the result is left in done for the test to read.
      if (done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
    }
  }
  // A listener waiting for datagrams keeps run() busy, so stop() must come before join(). The join
  // itself is required because destroying a joinable thread terminates the program.
  ~Running() {
    io.stop();
    thread.join();
  }
  asio::io_context io;
  std::future<std::expected<void, ListenerError>> done;
  std::thread thread;
  // Stays 0 when nothing was bound, which is why tests check it before sending.
  std::uint16_t port = 0;
};

TEST(UdpListener, OneMessagePerDatagramInOrderWithTheSenderAddress) {
  base::log::CaptureSink logs(Level::Info);
  auto ch = make_ingest_channel();
  Running l(&run_udp_listener, ch.sender);
  ch.sender.reset();
  ASSERT_NE(l.port, 0);
  // The log line repeats the requested address, port 0 included, not the port that was assigned.
  EXPECT_TRUE(logs.contains(Level::Info, "udp listener bound on 127.0.0.1:0"));
  Client c;
  const std::vector<Bytes> datagrams = {fg::core_summary_v4({}), {},
                                        fg::beat_event({}),      Bytes(3000, 0x41),
                                        fg::gateway_status({}),  text(R"({"kind":"nope"})")};
  for (const auto& d : datagrams) c.send(l.port, d);
  // Expected variant index per datagram: 0 is a Packet and 11 a ParseError. The empty, the
  // oversized and the unknown-kind datagrams all give 11, so bad input still yields one message
  // and keeps its place in the order.
  const std::size_t want[] = {0, 11, 6, 11, 1, 11};
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    SCOPED_TRACE(i);
    auto m = ch.receiver.recv_for(std::chrono::seconds(5));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->index(), want[i]);
    if (i == 3) {
      // The reported length is that of the cut datagram, not the 3000 bytes sent.
      EXPECT_EQ(std::get<msg::ParseError>(*m).raw_len, kDatagramBufferSize);
    }
    if (i == 0) {
      EXPECT_EQ(std::get<msg::Packet>(*m).packet.source, "127.0.0.1:" + std::to_string(c.port()));
    }
  }
  // Six datagrams gave six messages; anything left over would be a duplicate.
  EXPECT_FALSE(ch.receiver.try_recv().has_value());
}

TEST(UdpListener, ClosedChannelEndsBothListenersNormally) {
  struct Case {
    Runner run;
    const char* stopped;
  };
  const Case cases[] = {{&run_udp_listener, "udp listener stopped"},
                        {&run_live_ecg_listener, "live ecg udp listener stopped"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stopped);
    base::log::CaptureSink logs(Level::Info);
    auto ch = make_ingest_channel();
    Running l(c.run, ch.sender);
    ch.sender.reset();
    ch.receiver.close();
    Client client;
    // The datagram gives the listener a message to deliver to a channel that is already closed.
    client.send(l.port, fg::core_summary_v4({}));
    ASSERT_EQ(l.done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // A closed channel counts as a normal end, so the result holds a value even though the stop
    // line is logged once at Error level.
    EXPECT_TRUE(l.done.get().has_value());
    EXPECT_EQ(logs.count(Level::Error, c.stopped), 1u);
  }
}

TEST(UdpListener, BindFailuresEndWithTheSocketError) {
  const int blocker = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 reserves a free port, and the socket stays open through the loop so that
  // this port remains in use.
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(blocker, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string busy = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  // Port 99999 once bound silently to port 34463 (the resolver wrapped it).
  for (const std::string& bind :
       {busy, std::string("not an address"), std::string("127.0.0.1:99999")}) {
    SCOPED_TRACE(bind);
    base::log::CaptureSink logs(Level::Info);
    auto ch = make_ingest_channel();
    Running l(&run_udp_listener, ch.sender, bind);
    ASSERT_EQ(l.done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // A future gives its result only once, so it is kept for the checks that follow.
    auto r = l.done.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().message.empty());
    EXPECT_FALSE(logs.contains_text("bound on"));
    EXPECT_EQ(ch.receiver.size(), 0u);
  }
  ::close(blocker);
}

TEST(LiveEcgListener, DecodesEveryDatagramAsEcgWithoutLogging) {
  // Trace level captures everything, which gives the final check for an empty log its meaning.
  base::log::CaptureSink logs(Level::Trace);
  auto ch = make_ingest_channel();
  Running l(&run_live_ecg_listener, ch.sender);
  ch.sender.reset();
  EXPECT_TRUE(logs.contains(Level::Info, "live ecg udp listener bound on 127.0.0.1:0"));
  // Removes the bind line, so that later records can come only from handling datagrams.
  logs.clear();
  Client c;
  const Bytes core = fg::live_ecg_delta({.device_id = 2, .samples = {0, 128, 256, 128}});
  c.send(l.port, fg::live_ecg_envelope(core, 7, -70, 55));
  c.send(l.port, text(R"({"kind":"gateway_status","gw_id":1})"));
  c.send(l.port, fg::core_summary_v4({}));
  auto first = ch.receiver.recv_for(std::chrono::seconds(5));
  ASSERT_TRUE(first.has_value());
  const auto& f = std::get<msg::LiveEcg>(*first).frame;
  EXPECT_EQ(f.samples, (std::vector<std::int16_t>{0, 128, 256, 128}));
  EXPECT_EQ(f.gw_id, 7);
  for (int i = 0; i < 2; ++i) {
    auto m = ch.receiver.recv_for(std::chrono::seconds(5));
    ASSERT_TRUE(m.has_value());
    // The core summary is index 0 on the other listener but 13 here, as is the JSON status. This
    // listener does not fall back to the general decoder, and still gives one message per
    // datagram.
    EXPECT_EQ(m->index(), 13u);
  }
  EXPECT_TRUE(logs.records().empty());
}

}  // namespace
}  // namespace tzor::ops_runtime

namespace tzor::ops_runtime {
namespace {

TEST(UdpListener, Ipv6SourcesAreBracketed) {
  const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  // The socket test comes first, so bind is never called with a negative descriptor.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) ::close(fd);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  auto ch = make_ingest_channel();
  Running l(&run_udp_listener, ch.sender, "[::1]:0");
  ch.sender.reset();
  ASSERT_NE(l.port, 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  // The client's own port must be read before the next line reuses the same address as the
  // destination. Both ends are on ::1, so only the port changes.
  const std::uint16_t client_port = ntohs(a.sin6_port);
  a.sin6_port = htons(l.port);
  const Bytes b = fg::core_summary_v4({});
  ASSERT_EQ(::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
            static_cast<ssize_t>(b.size()));
  auto m = ch.receiver.recv_for(std::chrono::seconds(5));
  ::close(fd);
  // The socket is closed before this check, because a failing ASSERT returns from the test at
  // once.
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(std::get<msg::Packet>(*m).packet.source, "[::1]:" + std::to_string(client_port));
}

}  // namespace
}  // namespace tzor::ops_runtime

namespace tzor::ops_runtime {
namespace {

TEST(UdpListener, BurstsReadInBatchesKeepOrderSourcesAndTheCutToTheBuffer) {
  base::log::CaptureSink logs(Level::Info);
  // Room for one message: the listener blocks on its second send while the burst waits in the
  // socket buffer, so later reads take many datagrams per call.
  auto ch = base::make_channel<IngestMessage>(1);
  Running l(&run_udp_listener, ch.sender);
  ch.sender.reset();
  ASSERT_NE(l.port, 0);
  bool granted_line = false;
  for (const auto& r : logs.records())
    if (r.message.rfind("udp receive buffer ", 0) == 0) {
      granted_line = true;
      EXPECT_EQ(r.level, Level::Info);
      EXPECT_NE(r.message.find(" bytes on 127.0.0.1:0"), std::string::npos) << r.message;
      // The prefix "udp receive buffer " is 19 characters long, so the number starts at that
      // offset.
      EXPECT_GT(std::stoul(r.message.substr(19)), 0u);
    }
  EXPECT_TRUE(granted_line);

  Client a, b;
  constexpr int kBurst = 150;
  // Even numbers go out through a and odd ones through b, and device ids run from 1 to 150. Each
  // message thus shows its place and its sender; number 70 is the oversized one in the middle of
  // the burst.
  for (int i = 0; i < kBurst; ++i) {
    fg::Summary s;
    s.device_id = static_cast<std::uint16_t>(i + 1);
    (i % 2 == 0 ? a : b).send(l.port, i == 70 ? Bytes(3000, 0x41) : fg::core_summary_v4(s));
  }
  for (int i = 0; i < kBurst; ++i) {
    SCOPED_TRACE(i);
    auto m = ch.receiver.recv_for(std::chrono::seconds(5));
    ASSERT_TRUE(m.has_value());
    // Neighbouring datagrams have different senders, so a batch read that paired a payload with
    // the wrong address would fail here.
    const std::string from = "127.0.0.1:" + std::to_string((i % 2 == 0 ? a : b).port());
    if (i == 70) {
      ASSERT_EQ(m->index(), 11u);
      EXPECT_EQ(std::get<msg::ParseError>(*m).raw_len, kDatagramBufferSize);
      EXPECT_EQ(std::get<msg::ParseError>(*m).source, from);
      continue;
    }
    ASSERT_EQ(m->index(), 0u);
    const auto& p = std::get<msg::Packet>(*m);
    EXPECT_EQ(p.packet.device_id, i + 1);
    EXPECT_EQ(p.packet.source, from);
    EXPECT_EQ(p.raw_len, 27u);
  }
}

}  // namespace
}  // namespace tzor::ops_runtime
