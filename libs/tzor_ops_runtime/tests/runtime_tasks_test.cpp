/*
 * Starts the runtime's tasks on loopback ports with a fresh store, then checks from outside what
 * they do: through real datagrams and HTTP requests, the log lines they write and the ports they
 * hold. The fixture fills the inputs and hooks, a test may change the inputs, and only then are
 * the tasks spawned. The hooks report the bound ports, and broadcast reasons tell when a datagram
 * has been processed. Work happens on other threads, so a test waits for a port, reason or log
 * line before it checks results. The last test covers the API thread's handling of exceptions
 * without the fixture.
 */
#include "tzor/ops_runtime/runtime_tasks.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <tzor/fake_gateway/encode.hpp>
#include "api_thread.hpp"
#include "tzor/base/log.hpp"

namespace tzor::ops_runtime {
namespace {

namespace fs = std::filesystem;
namespace fg = fake_gateway;
using base::log::Level;

constexpr const char* kNullLoggerLine =
    "FileActivityLogger::new_arc() returned NullFileActivityLogger \xE2\x80\x94 every audit event "
    "is "
    "being dropped. The global store was not initialised at the time this logger was constructed.";

// Polls the predicate every 5 ms for up to 1000 rounds, about 5 seconds, and looks once more after
// the last sleep. It returns as soon as the predicate holds, so the limit costs time only when a
// test is failing.
template <class Pred>
bool wait_until(Pred pred) {
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// A socket of the given type bound to 127.0.0.1 on a free port (listening when TCP).
struct Occupied {
  // The port in the address stays 0, so the kernel picks a free one, and getsockname then reads
  // back which one it was.
  explicit Occupied(int type) : fd(::socket(AF_INET, type, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    if (type == SOCK_STREAM) ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Occupied() { release(); }
  // Gives the port back before the object dies. Setting fd to -1 keeps the destructor from closing
  // the same descriptor number again, which might by then belong to another socket.
  void release() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  std::string bind() const { return "127.0.0.1:" + std::to_string(port); }
  int fd;
  std::uint16_t port = 0;
};

void send_udp(std::uint16_t port, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::close(fd);
}

// Probes whether a loopback UDP port is free by binding it and closing it again. No address reuse
// option is set, so the bind fails while another socket holds the port.
bool can_bind_udp(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Holds the inputs, the hooks and what the hooks recorded. Tests call spawn_runtime_tasks
// themselves, so they can first edit in_, for example to break one task's address.
class RuntimeTasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The random number gives runs that overlap their own directory, so they don't share a store
    // file.
    dir_ = fs::temp_directory_path() / ("tzor_runtime_tasks_test_" + std::to_string(rd()));
    fs::create_directories(dir_);
    in_.store_path = (dir_ / "ops.sqlite").string();
    in_.runtime = make_shared_runtime_state(RuntimeConfig{}, in_.store_path);
    in_.app_handle = sink_;
    // Port 0 lets the kernel choose, so the real numbers are known only once the hooks below have
    // reported them.
    in_.udp_bind = in_.live_ecg_bind = in_.api_bind = in_.external_api_bind = "127.0.0.1:0";
    hooks_.on_udp_bound = [this](std::uint16_t p) { udp_port_ = p; };
    hooks_.on_live_ecg_bound = [this](std::uint16_t p) { ecg_port_ = p; };
    hooks_.on_api_listening = [this](bool external, std::uint16_t p) {
      (external ? external_port_ : internal_port_) = p;
    };
    hooks_.on_app_state = [this](const api::AppState& s) {
      std::lock_guard lk(m_);
      // The vectors need the lock because the hook can run on a task's thread while the test reads
      // them.
      external_flags_.push_back(s.external);
      // Kept only as an address to compare, and never dereferenced.
      caches_.push_back(s.idempotency.get());
    };
    // Subscribed before a test spawns the tasks, so the receiver is in place before the first
    // reason can be sent.
    reasons_.emplace(in_.status_tx.subscribe());
  }
  void TearDown() override {
    // The tasks stop before their directory is removed. A test that already called stop() gets a
    // second call here, so stop() has to bear being repeated.
    if (tasks_) tasks_->stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Takes up to 200 receives of 25 ms each, about 5 seconds when nothing arrives. Reasons with
  // another prefix are consumed and lost, so a test must ask for reasons in the order it causes
  // them.
  bool reason_arrives(std::string_view prefix) {
    for (int i = 0; i < 200; ++i) {
      auto r = reasons_->recv_for(std::chrono::milliseconds(25));
      if (r && r->rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  fs::path dir_;
  std::shared_ptr<base::RecordingEventSink> sink_ = std::make_shared<base::RecordingEventSink>();
  RuntimeTaskInputs in_;
  RuntimeTaskHooks hooks_;
  // Zero means not bound yet, which lets tests use the ports directly as conditions. They are
  // atomic because the hooks write them while the test thread polls.
  std::atomic<std::uint16_t> udp_port_{0}, ecg_port_{0}, internal_port_{0}, external_port_{0};
  std::mutex m_;
  std::vector<bool> external_flags_;
  std::vector<const void*> caches_;
  std::optional<base::BroadcastReceiver<std::string>> reasons_;
  // Declared last so that it is destroyed first, while the members that the hooks reach through
  // this still exist.
  std::unique_ptr<RuntimeTasks> tasks_;
};

// The four ports prove that both listeners and both API servers are up. The reasons prove the
// fifth task, the processor, because they arrive only after a datagram has been handled.
TEST_F(RuntimeTasksTest, AllFiveRunAndFramesFlowThroughBothPorts) {
  base::log::CaptureSink logs(Level::Info);
  tasks_ = spawn_runtime_tasks(in_, hooks_);
  ASSERT_TRUE(
      wait_until([&] { return udp_port_ && ecg_port_ && internal_port_ && external_port_; }));
  send_udp(udp_port_, fg::core_summary_v4({.device_id = 21}));
  ASSERT_TRUE(reason_arrives("packet"));
  send_udp(ecg_port_, fg::live_ecg_envelope(
                          fg::live_ecg_raw({.device_id = 21, .samples = {1, 2, 3}}), 5, -50, 9));
  ASSERT_TRUE(reason_arrives(R"({"kind":"live_ecg")"));
  {
    auto s = in_.runtime->read();
    EXPECT_EQ(s->devices.count(21), 1u);
    EXPECT_EQ(s->gateways.at(5).ecg_rx_total, 1u);
  }
  {
    std::lock_guard lk(m_);
    // The two API servers may report in either order, so a copy is sorted before it is compared.
    std::vector<bool> flags = external_flags_;
    std::sort(flags.begin(), flags.end());
    EXPECT_EQ(flags, (std::vector<bool>{false, true}));
    ASSERT_EQ(caches_.size(), 2u);
    // The internal and external servers must each have their own idempotency cache.
    EXPECT_NE(caches_[0], caches_[1]);
  }
  EXPECT_EQ(logs.count(Level::Error, kNullLoggerLine), 2u);
  tasks_->stop();
  // udp_port_ still holds the number after stop(), so binding it here shows that the listener's
  // socket is closed.
  EXPECT_TRUE(can_bind_udp(udp_port_)) << "the ingest socket outlived stop()";
  // Checked after stop(), so a task that reports its own shutdown as a failure is caught too.
  EXPECT_FALSE(logs.contains_text("failed: "));
}

// One whole HTTP/1.0 exchange on the loopback port; the answer's bytes, empty on failure.
std::string http_get(std::uint16_t port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // A silent server ends the read after 10 seconds instead of hanging the test.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string req = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, req.data(), req.size(), 0);
    char buf[4096];
    // Reads until the peer closes, which is how an HTTP/1.0 answer ends; an error or the timeout
    // ends the loop as well.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, std::size_t(n));
  }
  ::close(fd);
  return got;
}

// The API keeps its store connections open for reuse; stopping must still leave the store
// whole in its one file, as the last close of a connection always did.
TEST_F(RuntimeTasksTest, StopLeavesNoWriteAheadLogBehind) {
  tasks_ = spawn_runtime_tasks(in_, hooks_);
  ASSERT_TRUE(wait_until([&] { return udp_port_ && internal_port_; }));
  send_udp(udp_port_, fg::core_summary_v4({.device_id = 33}));
  ASSERT_TRUE(reason_arrives("packet"));
  // The request makes the API use the store, so that it has a connection open when stop() comes.
  const std::string answer = http_get(internal_port_, "/v1/control/status");
  ASSERT_EQ(answer.rfind("HTTP/1.0 200", 0), 0u) << answer;
  // Without this check the last expectation could pass simply because no log had ever been
  // written. SQLite removes the file when the last connection closes cleanly.
  ASSERT_TRUE(fs::exists(in_.store_path + "-wal"));
  tasks_->stop();
  EXPECT_FALSE(fs::exists(in_.store_path + "-wal"));
}

TEST_F(RuntimeTasksTest, DisabledLiveEcgBindsNothing) {
  // Binding and releasing finds a port that is free, so the bind check at the end can tell whether
  // the disabled listener took it.
  Occupied probe(SOCK_DGRAM);
  const std::uint16_t ecg = probe.port;
  probe.release();
  in_.live_ecg_enabled = false;
  in_.live_ecg_bind = "127.0.0.1:" + std::to_string(ecg);
  base::log::CaptureSink logs(Level::Info);
  tasks_ = spawn_runtime_tasks(in_, hooks_);
  ASSERT_TRUE(wait_until([&] { return udp_port_ && internal_port_ && external_port_; }));
  EXPECT_EQ(ecg_port_, 0);
  EXPECT_FALSE(logs.contains_text("live ecg udp listener"));
  EXPECT_TRUE(can_bind_udp(ecg));
}

TEST_F(RuntimeTasksTest, FailedTasksLogOnceAndTheOthersKeepRunning) {
  // Stays bound for the whole test, so the ingest listener cannot get its port.
  Occupied udp(SOCK_DGRAM);
  in_.udp_bind = udp.bind();
  // The API server falls back to a free loopback port when its port is taken; an address that
  // does not parse is what makes it fail.
  in_.external_api_bind = "not-an-address";
  base::log::CaptureSink logs(Level::Error);
  tasks_ = spawn_runtime_tasks(in_, hooks_);
  // Counts lines of the live ops target that begin with the prefix and have more text after it, so
  // a failure logged without its reason does not count.
  auto line_with = [&](std::string_view prefix) {
    std::size_t n = 0;
    for (const auto& r : logs.records())
      if (r.target == kLiveOpsLogTarget && r.message.rfind(prefix, 0) == 0 &&
          r.message.size() > prefix.size())
        ++n;
    return n;
  };
  ASSERT_TRUE(wait_until([&] {
    return line_with("udp listener failed: ") && line_with("external api server failed: ");
  }));
  ASSERT_TRUE(wait_until([&] { return ecg_port_ && internal_port_; }));
  send_udp(ecg_port_, fg::live_ecg_raw({.device_id = 4, .samples = {9}}));
  EXPECT_TRUE(reason_arrives(R"({"kind":"live_ecg")"));
  // Counted after another frame has passed through the processor, which gives a repeated line time
  // to show up.
  EXPECT_EQ(line_with("udp listener failed: "), 1u);
  EXPECT_EQ(line_with("external api server failed: "), 1u);
  EXPECT_EQ(line_with("internal api server failed: "), 0u);
  EXPECT_EQ(line_with("processor failed: "), 0u);
}

TEST_F(RuntimeTasksTest, ProcessorFailureIsLoggedAndListenersStopOnTheirNextDatagram) {
  // The directory "missing" is never created, so SQLite cannot create the store file in it. The
  // runtime state was already made in SetUp.
  in_.store_path = (dir_ / "missing" / "ops.sqlite").string();
  base::log::CaptureSink logs(Level::Error);
  tasks_ = spawn_runtime_tasks(in_, hooks_);
  // The processor must be gone before the datagrams are sent, because a listener notices its
  // absence only when it has something to hand over.
  ASSERT_TRUE(wait_until([&] { return logs.contains_text("processor failed: "); }));
  ASSERT_TRUE(wait_until([&] { return udp_port_ && ecg_port_; }));
  send_udp(udp_port_, fg::core_summary_v4({}));
  send_udp(ecg_port_, fg::core_summary_v4({}));
  EXPECT_TRUE(wait_until([&] {
    return logs.count(Level::Error, "udp listener stopped") == 1 &&
           logs.count(Level::Error, "live ecg udp listener stopped") == 1;
  }));
}

}  // namespace
}  // namespace tzor::ops_runtime

namespace tzor::ops_runtime {
namespace {

// An exception escaping a handler once reached the API thread's run() and ended the studio.
TEST(ApiThread, AnEscapedExceptionIsLoggedAndTheThreadRunsOn) {
  base::log::CaptureSink cap(Level::Error);
  boost::asio::io_context io;
  // The guard keeps run() from returning for lack of work. The third handler resets it, and
  // without that run_api_thread would never return.
  auto work = boost::asio::make_work_guard(io);
  bool ran_after = false;
  boost::asio::post(io, [] { throw std::length_error("field value too large"); });
  // An int is not a std::exception and has no message, so it has to be logged as "unknown".
  boost::asio::post(io, [] { throw 7; });
  boost::asio::post(io, [&] {
    ran_after = true;
    work.reset();
  });
  // Runs on the test's own thread and takes the handlers in the order they were posted, so
  // ran_after needs no synchronisation and becomes true only if both throws were survived.
  run_api_thread(io);
  EXPECT_TRUE(ran_after);
  EXPECT_TRUE(cap.contains(Level::Error, "api thread caught an exception: field value too large"));
  EXPECT_TRUE(cap.contains(Level::Error, "api thread caught an exception: unknown"));
}

}  // namespace
}  // namespace tzor::ops_runtime
