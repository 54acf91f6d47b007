// The headless studio as a user starts it, fed by the fake gateway over loopback, stopped with
// SIGTERM; what was sent must be what was stored.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "tzor/json/read.hpp"
#include "tzor/ops_store/sqlite.hpp"
#include "tzor/test_support/loopback.hpp"

namespace {

namespace fs = std::filesystem;

using tzor::test_support::free_port;
using tzor::test_support::loopback_addr;

// The studio as a user starts it, with its data, logs and display probe kept on this machine.
class HeadlessStudio : public tzor::fake_gateway::testing::ChildProcess {
 public:
  // LOCALAPPDATA is removed from the child's environment, so a value set for the test run itself
  // cannot reach the studio.
  HeadlessStudio(const fs::path& data_home, const std::vector<std::string>& env)
      : ChildProcess({TZOR_STUDIO_APP, "--headless"}, with_defaults(data_home, env),
                     {"LOCALAPPDATA"}) {}

 private:
  static std::vector<std::string> with_defaults(const fs::path& data_home,
                                                const std::vector<std::string>& env) {
    std::vector<std::string> all = {"XDG_DATA_HOME=" + data_home.string(),
                                    "HOME=" + data_home.string(),  // the central log folder
                                    "TZOR_DISPLAY_PROBE_TARGET=127.0.0.1:9", "NO_COLOR=1"};
    // The caller's entries come after the defaults. The child sets them in this order, so for a
    // repeated name the caller's value wins.
    all.insert(all.end(), env.begin(), env.end());
    return all;
  }
};

// Opens a new connection for each count, so it can be called while the studio is still writing. A
// failure at any stage gives -1, which is below any count sent, so the polling loop in the ingest
// test goes on waiting when the store cannot be read yet.
std::int64_t count_rows(const std::string& db, const std::string& table) {
  auto conn = tzor::ops_store::Connection::open(db);
  if (!conn) return -1;
  auto st = conn->prepare("SELECT COUNT(*) FROM " + table);
  if (!st) return -1;
  auto row = st->step();
  if (!row || !*row) return -1;
  auto v = st->column_i64(0);
  return v ? *v : -1;
}

// Runs the whole path once: start the studio, send, wait for the rows, stop, then compare the
// store with the sender's own report.
TEST(HeadlessStudio, IngestsTheFakeGatewayAndStopsCleanlyOnSigterm) {
  std::random_device rd;
  const fs::path home = fs::temp_directory_path() / ("tzor_headless_test_" + std::to_string(rd()));
  fs::create_directories(home);
  const std::uint16_t udp = free_port(SOCK_DGRAM), ecg = free_port(SOCK_DGRAM);
  const std::vector<std::string> env = {
      "TZOR_UDP_BIND=" + loopback_addr(udp),
      "TZOR_LIVE_ECG_BIND=" + loopback_addr(ecg),
      "TZOR_API_BIND=" + loopback_addr(free_port(SOCK_STREAM)),
      "TZOR_EXTERNAL_API_BIND=" + loopback_addr(free_port(SOCK_STREAM)),
      "TZOR_DISCOVERY_BONJOUR=0",
      "TZOR_DISCOVERY_UDP_PROBE=0"};
  HeadlessStudio studio(home, env);
  // Both listeners must be bound before the gateway sends, since a UDP datagram to an unbound port
  // is lost and the counts could then never match.
  ASSERT_TRUE(studio.wait_for_output({"udp listener bound on " + loopback_addr(udp),
                                      "live ecg udp listener bound on " + loopback_addr(ecg)},
                                     std::chrono::seconds(20)))
      << studio.output();

  const std::string cmd = std::string(TZOR_FAKE_GATEWAY) + " --target " + loopback_addr(udp) +
                          " --ecg-target " + loopback_addr(ecg) + " --devices 3 --duration-ms 2500";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string report;
  char buf[1024];
  while (std::fgets(buf, sizeof buf, p) != nullptr) report += buf;
  // pclose waits for the gateway and returns its status, so after this line nothing more is being
  // sent and the report is complete.
  ASSERT_EQ(::pclose(p), 0) << report;
  while (!report.empty() && (report.back() == '\n' || report.back() == '\r')) report.pop_back();
  auto r = tzor::json::parse(report);
  ASSERT_TRUE(r.has_value()) << report;
  const auto& sent = *r->find("sent");
  const auto summaries = static_cast<std::int64_t>(sent.find("summary")->as_unsigned());
  const auto frames = static_cast<std::int64_t>(sent.find("live_ecg")->as_unsigned());
  // Without these checks a gateway that sent nothing would match an empty store and the test would
  // prove nothing.
  ASSERT_GT(summaries, 0);
  ASSERT_GT(frames, 0);

  std::string db;
  for (const auto& e : fs::recursive_directory_iterator(home))
    if (e.path().filename() == "tzor_studio_ops.sqlite") db = e.path().string();
  ASSERT_FALSE(db.empty());
  // The processor may still be draining its queue: wait, bounded, for the rows.
  for (int i = 0; i < 500 && (count_rows(db, "packets") < summaries ||
                              count_rows(db, "live_ecg_frames") < frames);
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // The wait above gives up after 500 rounds of 10 ms without failing. A shortfall shows in the
  // exact counts below, which are taken after the studio has ended.
  EXPECT_EQ(studio.terminate(std::chrono::seconds(10)), 0) << studio.output();
  EXPECT_NE(studio.output().find("stopping on SIGTERM"), std::string::npos);
  // The trailing space keeps the text from matching a longer number such as count=10.
  EXPECT_NE(studio.output().find("udp diag packet count=1 "), std::string::npos);
  // Equality rules out both lost and doubled rows. The three rows in device_state match the three
  // devices the gateway was told to play.
  EXPECT_EQ(count_rows(db, "packets"), summaries);
  EXPECT_EQ(count_rows(db, "live_ecg_frames"), frames);
  EXPECT_EQ(count_rows(db, "device_state"), 3);
  std::error_code ec;
  fs::remove_all(home, ec);
}

}  // namespace

namespace {

// Checks the switch from two sides: another socket can take the port while the studio runs, and
// the studio's output never mentions the listener.
TEST(HeadlessStudio, LiveEcgSwitchedOffLeavesItsPortFree) {
  std::random_device rd;
  const fs::path home = fs::temp_directory_path() / ("tzor_headless_test_" + std::to_string(rd()));
  fs::create_directories(home);
  const std::uint16_t udp = free_port(SOCK_DGRAM), ecg = free_port(SOCK_DGRAM);
  HeadlessStudio studio(
      home, {"TZOR_UDP_BIND=" + loopback_addr(udp), "TZOR_LIVE_ECG_BIND=" + loopback_addr(ecg),
             "TZOR_LIVE_ECG_ENABLE=0", "TZOR_API_BIND=" + loopback_addr(free_port(SOCK_STREAM)),
             "TZOR_EXTERNAL_API_BIND=" + loopback_addr(free_port(SOCK_STREAM)),
             "TZOR_DISCOVERY_BONJOUR=0", "TZOR_DISCOVERY_UDP_PROBE=0"});
  // The API line is awaited as well as the UDP one, so the port is tried on a studio that has got
  // that far in its start.
  ASSERT_TRUE(studio.wait_for_output(
      {"udp listener bound on " + loopback_addr(udp), "api server listening"},
      std::chrono::seconds(20)))
      << studio.output();
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(ecg);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // No address reuse is asked for, so this bind would fail if the studio held the port.
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
  EXPECT_EQ(studio.terminate(std::chrono::seconds(10)), 0) << studio.output();
  // Looked for after the stop, when the output read by the wait covers the whole run and not just
  // the start.
  EXPECT_EQ(studio.output().find("live ecg udp listener"), std::string::npos);
  std::error_code ec;
  fs::remove_all(home, ec);
}

}  // namespace

#include "tzor/ops_store/participants.hpp"
#include "tzor/ops_store/store.hpp"

namespace {

// Picks new free ports on each call, so the second studio of the restart test does not depend on
// the first one's ports being released.
std::vector<std::string> loopback_env() {
  return {"TZOR_UDP_BIND=" + loopback_addr(free_port(SOCK_DGRAM)),
          "TZOR_LIVE_ECG_BIND=" + loopback_addr(free_port(SOCK_DGRAM)),
          "TZOR_API_BIND=" + loopback_addr(free_port(SOCK_STREAM)),
          "TZOR_EXTERNAL_API_BIND=" + loopback_addr(free_port(SOCK_STREAM)),
          "TZOR_DISCOVERY_BONJOUR=0",
          "TZOR_DISCOVERY_UDP_PROBE=0"};
}

// The first run creates the store, the test writes one participant into it, and the second run
// must report that row when it starts.
TEST(HeadlessStudio, RestartHydratesStoredParticipants) {
  std::random_device rd;
  const fs::path home = fs::temp_directory_path() / ("tzor_headless_test_" + std::to_string(rd()));
  fs::create_directories(home);
  {
    HeadlessStudio first(home, loopback_env());
    ASSERT_TRUE(first.wait_for_output({"udp listener bound on"}, std::chrono::seconds(20)))
        << first.output();
    // A new store has no participants, so the line must be missing here. That ties its appearance
    // in the second run to the row added in between.
    EXPECT_EQ(first.output().find("hydrated"), std::string::npos);
    ASSERT_EQ(first.terminate(std::chrono::seconds(10)), 0) << first.output();
  }
  std::string db;
  for (const auto& e : fs::recursive_directory_iterator(home))
    if (e.path().filename() == tzor::ops_store::kStoreFileName) db = e.path().string();
  ASSERT_FALSE(db.empty());
  {
    // The store is opened between the two runs and closed at the end of this scope, so the test
    // and a studio do not hold it at the same time.
    auto conn = tzor::ops_store::open_store(db);
    ASSERT_TRUE(conn.has_value());
    tzor::ops_store::ParticipantRowPatch row;
    row.device_id = 12;
    row.stage = "preparation";
    row.wearer_name = "P-12";
    row.updated_ms = 1000;
    ASSERT_TRUE(tzor::ops_store::upsert_participant_row(*conn, row).has_value());
  }
  // The same data folder as before but new ports, so the stored participant is what carries over
  // from the first run.
  HeadlessStudio second(home, loopback_env());
  EXPECT_TRUE(second.wait_for_output(
      {"hydrated 1 participants from SQLite", "udp listener bound on"}, std::chrono::seconds(20)))
      << second.output();
  EXPECT_EQ(second.terminate(std::chrono::seconds(10)), 0);
  std::error_code ec;
  fs::remove_all(home, ec);
}

}  // namespace
