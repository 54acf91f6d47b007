// Discovery on loopback: the probe responder on a port of its own, the publisher's steps on the
// scripted publisher, the switches. (The namespace check runs the real daemon.)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <tzor/base/log.hpp>

#include "devices/link_support.hpp"
#include "live_ops/discovery.hpp"
#include "platform/mdns_publisher_fake.hpp"

namespace tzor::studio {
namespace {

using base::log::CaptureSink;
using base::log::Level;

// Session 1 and port 18080 return in the expected reply "TZOR-STUDIO 18080 1" and in the
// publisher's log lines, so a change here has to be carried through to those texts.
StudioDiscoveryConfig config() {
  return {"", "1", "v1.1", 18080, true, true};
}

// A client socket on loopback. The bound port is left at 0, which lets the kernel pick a free one,
// so several can be open side by side. The object owns its descriptor and closes it at the end of
// its scope; keep it in place and do not copy it.
struct Udp {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  Udp() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~Udp() { ::close(fd); }
  // Asks the kernel for the port it picked at bind time and turns it from network to host byte
  // order.
  std::uint16_t port() const {
    sockaddr_in a{};
    socklen_t l = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    return ntohs(a.sin_port);
  }
  void send(std::uint16_t port, const std::string& bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // Gives nullopt when no datagram arrives within ms milliseconds or a call fails; an empty
  // datagram would give an empty string instead. A datagram over 512 bytes would be cut, which is
  // far above the 20 bytes of a reply such as "TZOR-STUDIO 18080 1" with its line feed.
  std::optional<std::string> receive(int ms) const {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return std::nullopt;
    char buf[512];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
  }
};

// The socket is closed on return, which frees the port for the responder. Ask for the port right
// before it is bound.
std::uint16_t free_udp_port() {
  Udp u;
  return u.port();
}

// The responder on 127.0.0.1:port on an io_context of the test's own.
struct Responder {
  boost::asio::io_context io;
  std::thread thread;
  explicit Responder(const StudioDiscoveryConfig& c, std::uint16_t port) {
    // The coroutine is queued before the thread starts, because run() returns at once when the
    // context has no work. The configuration is copied into a shared pointer, so the caller's
    // object need not outlive this constructor.
    boost::asio::co_spawn(io,
                          studio_probe_responder(std::make_shared<const StudioDiscoveryConfig>(c),
                                                 "127.0.0.1:" + std::to_string(port)),
                          boost::asio::detached);
    thread = std::thread([this] { io.run(); });
  }
  ~Responder() {
    // stop() makes run() return although the responder is still waiting for a datagram. The join
    // has to follow, since destroying a joinable std::thread ends the program, and the context may
    // go away only after the thread has left it.
    io.stop();
    thread.join();
  }
};

TEST(DiscoveryProbe, OnlyTheExactProbeIsAnswered) {
  CaptureSink logs(Level::Debug);
  const std::uint16_t port = free_udp_port();
  Responder r(config(), port);
  // A datagram sent before the socket is bound is lost and nobody sends it again, so the test
  // waits for the log line first.
  ASSERT_TRUE(testing::wait_for([&] {
    return logs.contains(Level::Info, "studio.discovery: udp probe listener up on 127.0.0.1:" +
                                          std::to_string(port));
  }));
  struct Case {
    const char* name;
    std::string probe;
    std::optional<std::string> reply;
  };
  // The accepted probe is exactly 17 bytes, 16 characters and a line feed. The others miss it by
  // one byte either way, by case, by what follows the line feed, or by being longer than the
  // receive buffer.
  const std::vector<Case> cases = {
      {"the probe", "MDF1STUDIO_PROBE\n", "TZOR-STUDIO 18080 1\n"},
      {"CR LF, 18 bytes", "MDF1STUDIO_PROBE\r\n", std::nullopt},
      {"no line feed, 16 bytes", "MDF1STUDIO_PROBE", std::nullopt},
      {"lower case", "mdf1studio_probe\n", std::nullopt},
      {"trailing bytes", "MDF1STUDIO_PROBE\nX", std::nullopt},
      {"longer than the buffer", "MDF1STUDIO_PROBE\n" + std::string(300, 'x'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new socket for each case, so a late reply to one probe cannot be taken for the answer to
    // the next.
    Udp client;
    client.send(port, c.probe);
    // An expected reply ends the wait as soon as it arrives, so 2000 ms is just an upper limit.
    // Silence costs the full 150 ms, and is therefore kept short.
    EXPECT_EQ(client.receive(c.reply ? 2000 : 150), c.reply);
  }
  Udp a, b;
  a.send(port, "MDF1STUDIO_PROBE\n");
  b.send(port, "MDF1STUDIO_PROBE\n");
  EXPECT_EQ(a.receive(2000), "TZOR-STUDIO 18080 1\n") << "each client at its own port";
  EXPECT_EQ(b.receive(2000), "TZOR-STUDIO 18080 1\n");
  EXPECT_EQ(a.receive(100), std::nullopt) << "one reply per probe";
  std::size_t lines = 0;
  for (const auto& rec : logs.records())
    if (rec.target == "studio.discovery") ++lines;
  // The one line is the listener's start message; the sink records from Debug upwards, so even a
  // debug line for a bad probe would be counted.
  EXPECT_EQ(lines, 1u) << "bad probes log nothing";
}

TEST(DiscoveryProbe, ReplyAndRecordTexts) {
  StudioDiscoveryConfig c{"lab-pc", "-42", "v1.1", 8787, true, true};
  EXPECT_EQ(render_probe_reply(c), "TZOR-STUDIO 8787 -42\n");
  EXPECT_EQ(discovery_instance_name(c), "lab-pc");
  EXPECT_EQ(discovery_instance_name(config()), "tzo-studio");
  using P = std::vector<std::pair<std::string, std::string>>;
  // The vectors are compared in order, so the sequence of the TXT entries is checked as well as
  // their contents.
  EXPECT_EQ(discovery_txt_properties(c),
            (P{{"display_name", "lab-pc"}, {"session_id", "-42"}, {"api_version", "v1.1"}}));
  // A session id that looks like the port placeholder must come through unchanged. Filling in the
  // session id first would let the port replace it too and give "TZOR-STUDIO 8787 8787".
  c.session_id = "{port}";
  EXPECT_EQ(render_probe_reply(c), "TZOR-STUDIO 8787 {port}\n")
      << "the port is put in first, then the session id";
}

TEST(DiscoveryProbe, ATakenPortEndsOnlyTheResponder) {
  CaptureSink logs(Level::Debug);
  // Holds the port until the end of the test, so the responder's bind has to fail.
  Udp taken;
  auto script = std::make_shared<FakeMdnsScript>();
  DiscoveryDeps deps;
  deps.probe_bind = "127.0.0.1:" + std::to_string(taken.port());
  // The publisher is handed over as a factory; what it builds shares the script held here.
  deps.publisher = [script] { return std::make_unique<FakeMdnsPublisher>(script); };
  auto discovery = start_studio_discovery(config(), deps);
  ASSERT_TRUE(testing::wait_for([&] {
    return logs.contains(Level::Warn,
                         "studio.discovery: udp probe listener exited: Address already in use");
  }));
  EXPECT_TRUE(testing::wait_for([&] {
    return logs.contains(
        Level::Info,
        "studio.discovery: mDNS publisher up (_tzor-studio._tcp port=18080 name=tzo-studio)");
  })) << "the publisher is not affected";
  discovery.stop();
}

TEST(DiscoveryProbe, ShutDownEndsTheResponderQuietly) {
  CaptureSink logs(Level::Debug);
  const std::uint16_t port = free_udp_port();
  DiscoveryDeps deps;
  deps.probe_bind = "127.0.0.1:" + std::to_string(port);
  auto c = config();
  // With the publisher off, the log and the shut-down concern the probe responder alone, and no
  // publisher factory has to be supplied.
  c.mdns_enabled = false;
  auto discovery = start_studio_discovery(c, deps);
  ASSERT_TRUE(testing::wait_for([&] { return logs.contains_text("udp probe listener up"); }));
  Udp client;
  client.send(port, "MDF1STUDIO_PROBE\n");
  EXPECT_EQ(client.receive(2000), "TZOR-STUDIO 18080 1\n");
  discovery.stop();
  // Stopping interrupts a receive that is still pending, and that must not be logged as a receive
  // failure.
  EXPECT_FALSE(logs.contains_text("recv_from failed"));
  client.send(port, "MDF1STUDIO_PROBE\n");
  EXPECT_EQ(client.receive(150), std::nullopt) << "nothing listens after the shut-down";
}

TEST(DiscoverySwitches, EachDisabledLineOnce) {
  CaptureSink logs(Level::Debug);
  auto c = config();
  c.mdns_enabled = false;
  c.udp_probe_enabled = false;
  // The log is read right after this call without waiting, so both lines have to be written before
  // it returns. With both switches off, default dependencies are enough.
  auto discovery = start_studio_discovery(c, DiscoveryDeps{});
  EXPECT_EQ(logs.count(Level::Info, "studio.discovery: mDNS publisher disabled by config"), 1u);
  EXPECT_EQ(logs.count(Level::Info, "studio.discovery: udp probe listener disabled by config"), 1u);
  std::size_t lines = 0;
  for (const auto& rec : logs.records())
    if (rec.target == "studio.discovery") ++lines;
  // Together with the two counts above, this shows that nothing else was logged, such as a
  // listener or publisher coming up.
  EXPECT_EQ(lines, 2u);
}

TEST(DiscoveryPublisher, StepsAndTheirLines) {
  struct Case {
    const char* name;
    std::function<void(FakeMdnsScript&)> script;
    std::string line;
    Level level;
    bool ran;
  };
  // The first four cases make one step fail, and expect a warning with the daemon's own text and a
  // publisher that never ran. An error reported while the publisher is up is different: it is
  // logged as a warning, but ran stays true.
  const std::vector<Case> cases = {
      {"daemon", [](FakeMdnsScript& s) { s.init_error = "Daemon not running"; },
       "studio.discovery: mDNS daemon init failed: Daemon not running", Level::Warn, false},
      {"record", [](FakeMdnsScript& s) { s.build_error = "invalid service name: x"; },
       "studio.discovery: building the mDNS service record failed: invalid service name: x",
       Level::Warn, false},
      {"subscribe", [](FakeMdnsScript& s) { s.subscribe_error = "Bad state"; },
       "studio.discovery: mDNS monitor subscribe failed: Bad state", Level::Warn, false},
      {"register", [](FakeMdnsScript& s) { s.register_error = "Local name collision"; },
       "studio.discovery: mDNS register failed: Local name collision", Level::Warn, false},
      {"up", [](FakeMdnsScript&) {},
       "studio.discovery: mDNS publisher up (_tzor-studio._tcp port=18080 name=tzo-studio)",
       Level::Info, true},
      {"a daemon error while up",
       [](FakeMdnsScript& s) { s.daemon_errors = {"Daemon connection failed"}; },
       "studio.discovery: mDNS daemon error: Daemon connection failed", Level::Warn, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sink and script are made anew for each case, so a line or an error from an earlier one
    // cannot satisfy the checks. The publisher runs on the test's own thread, so its lines are
    // complete when the call returns.
    CaptureSink logs(Level::Debug);
    auto script = std::make_shared<FakeMdnsScript>();
    c.script(*script);
    FakeMdnsPublisher p(script);
    run_mdns_publisher(std::make_shared<const StudioDiscoveryConfig>(config()), p);
    EXPECT_TRUE(logs.contains(c.level, c.line));
    EXPECT_EQ(script->ran, c.ran);
  }
  auto script = std::make_shared<FakeMdnsScript>();
  FakeMdnsPublisher p(script);
  // Name, session and port differ from config(), which shows that the record is built from the
  // configuration passed in and not from fixed values.
  StudioDiscoveryConfig named{"lab-pc", "7", "v1.1", 18090, true, true};
  run_mdns_publisher(std::make_shared<const StudioDiscoveryConfig>(named), p);
  // built is dereferenced below, so the test has to stop here when no record was made.
  ASSERT_TRUE(script->built);
  EXPECT_EQ(script->built->instance, "lab-pc");
  EXPECT_EQ(script->built->type, "_tzor-studio._tcp");
  EXPECT_EQ(script->built->port, 18090);
  using P = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(script->built->txt,
            (P{{"display_name", "lab-pc"}, {"session_id", "7"}, {"api_version", "v1.1"}}));
}

// The result of init() is dropped on purpose, as it depends on the machine; a crash or a hang
// while creating, starting or destroying the publisher would still show.
TEST(DiscoveryPublisher, TheRealLayerRunsAgainstWhateverDaemonIsHere) {
  // No check on what it finds: without a daemon the init step fails and the body ends.
  auto p = make_linux_mdns_publisher();
  (void)p->init();
  SUCCEED();
}

}  // namespace
}  // namespace tzor::studio
