// kill -9 of the headless studio in the middle of ingest: the store must come back whole, with
// every row whose change notice a client had already received.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "tzor/json/read.hpp"
#include "tzor/ops_store/sqlite.hpp"
#include "tzor/ops_store/store.hpp"
#include "tzor/test_support/loopback.hpp"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using tzor::fake_gateway::testing::ChildProcess;
using tzor::test_support::free_port;
using tzor::test_support::loopback_addr;

// Reads the first column of the first row. A failed prepare, a missing row or an unreadable value
// gives -1, which no real count can be, so the lower bounds in the test fail on it.
std::int64_t scalar(const tzor::ops_store::Connection& conn, const std::string& sql) {
  auto st = conn.prepare(sql);
  if (!st || !st->step().value_or(false)) return -1;
  return st->column_i64(0).value_or(-1);
}

TEST(StudioCrash, KillDuringIngestLeavesAWholeStoreWithEveryNotifiedRow) {
  std::random_device rd;
  const fs::path home = fs::temp_directory_path() / ("tzor_crash_test_" + std::to_string(rd()));
  fs::create_directories(home);
  const std::uint16_t udp = free_port(SOCK_DGRAM), ecg = free_port(SOCK_DGRAM);
  const std::uint16_t api = free_port(SOCK_STREAM);
  ChildProcess studio(
      {TZOR_STUDIO_APP, "--headless"},
      {"XDG_DATA_HOME=" + home.string(), "NO_COLOR=1", "TZOR_UDP_BIND=" + loopback_addr(udp),
       "TZOR_LIVE_ECG_BIND=" + loopback_addr(ecg), "TZOR_API_BIND=" + loopback_addr(api),
       "TZOR_EXTERNAL_API_BIND=" + loopback_addr(free_port(SOCK_STREAM)),
       "TZOR_DISCOVERY_BONJOUR=0", "TZOR_DISCOVERY_UDP_PROBE=0"});
  ASSERT_TRUE(studio.wait_for_output({"api server listening on " + loopback_addr(api)},
                                     std::chrono::seconds(20)))
      << studio.output();
  ASSERT_TRUE(studio.wait_for_output({"live ecg udp listener bound on"}, std::chrono::seconds(20)))
      << studio.output();

  // The client joins the stream before the gateway starts, so that no notice of the run goes out
  // before someone is there to count it.
  asio::io_context io;
  beast::websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), api));
  ws.handshake("127.0.0.1", "/v1/stream");

  ChildProcess gateway({TZOR_FAKE_GATEWAY, "--target", loopback_addr(udp), "--ecg-target",
                        loopback_addr(ecg), "--devices", "200", "--duration-ms", "4000"},
                       {});
  // The stream forwards each live ECG frame's change reason whole (plain notices such as
  // "packet" become throttled snapshots), and a reason goes out only after its row is committed.
  std::int64_t notified_frames = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  // Three limits end the loop: 2000 notices seen, 200000 messages read, or 20 seconds gone. The
  // assertion after the loop tells the first from the other two.
  for (int i = 0; i < 200000 && notified_frames < 2000 && Clock::now() < deadline; ++i) {
    beast::flat_buffer buf;
    // A blocking read would wait forever once the stream goes quiet (the socket's receive
    // time-out does not reach Asio's blocking read), so each read runs against the deadline.
    std::optional<beast::error_code> ec;
    ws.async_read(buf, [&](beast::error_code e, std::size_t) { ec = e; });
    // A context that ran out of work stays stopped, and running it again would return at once. The
    // restart lets it serve the read just queued.
    io.restart();
    io.run_until(deadline);
    if (!ec) {
      // The pending handler refers to buf and ec, which die with this iteration. Cancelling and
      // then running the context makes the handler finish while both still exist.
      ws.next_layer().cancel();
      io.restart();
      io.run();
      break;
    }
    ASSERT_FALSE(*ec) << ec->message();
    const std::string text = beast::buffers_to_string(buf.data());
    // The prefix is matched at position 0, so a message that merely contains this text further in
    // is not counted.
    if (text.rfind(R"({"kind":"live_ecg",)", 0) == 0) ++notified_frames;
  }
  ASSERT_GE(notified_frames, 2000);
  // SIGKILL cannot be caught, so the studio gets no chance to flush or close its store.
  studio.kill_now();

  // The gateway runs on to its normal end without the studio, because its report of what it sent
  // supplies the upper bounds used below.
  ASSERT_EQ(gateway.wait(std::chrono::seconds(30)), 0) << gateway.output();
  std::string report = gateway.output();
  report = report.substr(report.find('{'));
  while (!report.empty() && (report.back() == '\n' || report.back() == '\r')) report.pop_back();
  auto r = tzor::json::parse(report);
  ASSERT_TRUE(r.has_value()) << report;
  const auto& sent = *r->find("sent");
  const auto frames_sent = static_cast<std::int64_t>(sent.find("live_ecg")->as_unsigned());
  const auto summaries_sent = static_cast<std::int64_t>(sent.find("summary")->as_unsigned());

  std::string db;
  for (const auto& e : fs::recursive_directory_iterator(home))
    if (e.path().filename() == tzor::ops_store::kStoreFileName) db = e.path().string();
  ASSERT_FALSE(db.empty());
  {
    // The check runs on a plain connection in its own scope, closed before open_store touches the
    // file. SQLite answers a sound database with the single row "ok".
    auto conn = tzor::ops_store::Connection::open(db);
    ASSERT_TRUE(conn.has_value());
    auto st = conn->prepare("PRAGMA integrity_check");
    ASSERT_TRUE(st.has_value());
    ASSERT_TRUE(st->step().value_or(false));
    EXPECT_EQ(st->column_text(0).value_or(""), "ok");
  }
  auto reopened = tzor::ops_store::open_store(db);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message;
  const std::int64_t frames = scalar(*reopened, "SELECT COUNT(*) FROM live_ecg_frames");
  const std::int64_t packets = scalar(*reopened, "SELECT COUNT(*) FROM packets");
  // Stored frames must lie between those notified and those sent: fewer would mean a notice went
  // out for a lost row, more would mean duplicates. Packets have no notice count here, so their
  // lower bound is just above zero.
  EXPECT_GE(frames, notified_frames);
  EXPECT_LE(frames, frames_sent);
  EXPECT_GT(packets, 0);
  EXPECT_LE(packets, summaries_sent);
  // With an error code, a failed removal of the folder does not throw and so cannot fail the test.
  std::error_code ec;
  fs::remove_all(home, ec);
}

}  // namespace
