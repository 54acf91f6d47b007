// The live-operations commands end to end: the command harness runs the program's setup (store,
// runtime, ingest listener, log store) as a child process with --events; the test plays the
// direct-link gateway on a loopback address of its own (admission replies on the marker port,
// the device's acknowledgement as a summary datagram to the studio's ingest port) and reads the
// rows, files and log lines the commands leave.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <tzor/fake_gateway/encode.hpp>
#include <tzor/fake_gateway/marker_side.hpp>
#include <tzor/json/read.hpp>

#include "test_support.hpp"

// POSIX leaves it to the program to declare this; the child's environment is built from it.
extern char** environ;

namespace tzor::studio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;

// Binding to port 0 makes the system choose a port, which getsockname reads back. The socket is
// closed again because the child has to bind that port itself. Returns 0 on failure.
std::uint16_t free_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return 0;
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

// The socket is bound to from_ip before sending, so the datagram arrives with the gateway's
// address as its source. Send errors are not reported; the caller watches for the effect and sends
// again.
void send_udp(const std::vector<std::uint8_t>& bytes, const char* from_ip, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, from_ip, &from.sin_addr);
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
}

// One answer line and the event lines printed before it.
struct Answer {
  std::vector<std::string> events;
  std::string line;
};

// The harness as a child with its standard input and output on pipes.
class Harness {
 public:
  // Builds the child's environment, connects its input and output to pipes and starts it. When a
  // pipe or the spawn fails, pid_ is -1 and started() is false.
  Harness(const std::vector<std::pair<std::string, std::string>>& env, const fs::path& err) {
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string v(*e);
      bool replaced = false;
      // An inherited variable that env sets is dropped, since a name present twice could be read
      // either way. The "=" keeps HOME from also matching HOMEDIR=/x.
      for (const auto& [k, _] : env) replaced |= v.rfind(k + "=", 0) == 0;
      if (!replaced) vars.push_back(v);
    }
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    std::vector<char*> envp;
    // These pointers lead into the strings of vars, so vars must be complete before this loop and
    // stay unchanged until the spawn.
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // Error output goes to a file of its own so that it cannot mix with the answer lines on the
    // pipe.
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child must not keep the parent's ends: holding the write end of its own input, it would
    // never see that input end, and finish() would wait forever.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string prog = TZOR_COMMAND_HARNESS, flag = "--events";
    char* argv[] = {prog.data(), flag.data(), nullptr};
    // posix_spawn returns its error instead of setting errno, and the pid is not to be relied on
    // after a failure, so it is reset.
    if (::posix_spawn(&pid_, prog.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends were closed just above; with its output end still open here, read_line()
    // would not notice that the child had died.
    to_ = in[1];
    from_ = out[0];
  }
  // Still has a pid only when the test left before finish(), for instance through a failed ASSERT.
  // Killing first keeps the wait short, and finish() then reaps the child and closes the pipes.
  ~Harness() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)finish();
    }
  }
  bool started() const { return pid_ > 0; }

  // One command at a time: lines starting with {"event": are gathered until the first other line,
  // which is taken as the answer. An event printed after its answer is therefore counted with the
  // next call. Failures come back as "<write>" or "<no answer>", so a failed comparison shows
  // them.
  Answer call(const std::string& line) {
    const std::string l = line + "\n";
    if (::write(to_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return {{}, "<write>"};
    Answer a;
    for (;;) {
      auto next = read_line();
      if (!next) return {a.events, "<no answer>"};
      if (next->rfind(R"({"event":)", 0) == 0)
        a.events.push_back(*next);
      else {
        a.line = *next;
        return a;
      }
    }
  }
  // Ends the input, as the windowed program's close; the exit code.
  int finish() {
    // Has to come before the wait, because the end of its input is what makes the child leave.
    if (to_ >= 0) ::close(to_);
    to_ = -1;
    int status = 0;
    const pid_t p = pid_;
    // Cleared before waiting, so a second call returns -1 and the destructor does not signal a pid
    // that has been reaped.
    pid_ = -1;
    if (p <= 0 || ::waitpid(p, &status, 0) != p) return -1;
    // Closed only once the child has gone, so anything it prints while shutting down still has an
    // open pipe.
    if (from_ >= 0) ::close(from_);
    from_ = -1;
    // Death by signal is returned as a negative number, so a child ended by SIGKILL gives -9.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

 private:
  // Returns one line without its newline, or nothing at the deadline, at end of stream or on a
  // read error. One read may bring several lines, such as an event and its answer; the rest waits
  // in buf_ for the next call.
  std::optional<std::string> read_line() {
    // One deadline for the whole line, however many reads it takes. It has to outlast the slowest
    // command, or that command's own timeout answer would be reported as "<no answer>".
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      // A timeout or an interrupted poll goes round again, and the deadline check above decides
      // whether to stop.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buf_;
};

// Cuts the result out of a successful answer by dropping the prefix and the closing brace:
// {"ok":true,"result":null} has 25 characters, less 20 and 1, which leaves "null". Anything else
// is returned whole behind "<failed>", so the error shows in the test output.
std::string answer_text(const Answer& a) {
  const std::string prefix = R"({"ok":true,"result":)";
  if (a.line.rfind(prefix, 0) != 0) return "<failed> " + a.line;
  return a.line.substr(prefix.size(), a.line.size() - prefix.size() - 1);
}

// Reads the store directly, one string per row with columns joined by '|'. A store that does not
// open or a query that does not prepare gives no rows, so compare with rows that are expected to
// exist.
std::vector<std::string> rows(const fs::path& store, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
          const auto* t = sqlite3_column_text(st, c);
          row += (c ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
        }
        out.push_back(row);
      }
    sqlite3_finalize(st);
  }
  // Outside the if because SQLite may hand out a handle even when opening fails, and it has to be
  // closed too.
  sqlite3_close(db);
  return out;
}

// The exact line the child prints for an event, compared as text, so member order and spacing
// count.
std::string event(const char* name, const char* payload = "null") {
  return std::string(R"({"event":")") + name + R"(","payload":)" + payload + "}";
}

// Each test plays its gateway on an address of its own, so tests run side by side.
struct LiveHarness : ::testing::Test {
  explicit LiveHarness(const char* gateway_ip) : kGatewayIp(gateway_ip) {}
  const char* kGatewayIp;
  // Order matters from here on: home and recordings are built from this folder, and downloads from
  // home.
  testing::TempDir dir;
  fs::path home = dir.path / "home";
  fs::path downloads = home / "Downloads";
  fs::path recordings = dir.path / "recordings";
  // Picked during construction, so that SetUp can write it into the child's environment.
  std::uint16_t ingest_port = free_udp_port();
  std::vector<std::pair<std::string, std::string>> env;

  void SetUp() override {
    fs::create_directories(downloads);
    fs::create_directories(home / ".config");
    // Gives the export a Downloads folder inside the temporary home; the run expects its files
    // there.
    std::ofstream(home / ".config" / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DOCUMENTS_DIR=\"$HOME\"\n";
    // The two API binds use port 0, so the system picks them and parallel runs do not collide. The
    // ingest port is a fixed number instead, because the test sends datagrams to it.
    env = {{"HOME", home.string()},
           {"XDG_CONFIG_HOME", (home / ".config").string()},
           {"LOCALAPPDATA", (dir.path / "appdata").string()},
           {"NO_COLOR", "1"},
           {"TZOR_API_BIND", "127.0.0.1:0"},
           {"TZOR_EXTERNAL_API_BIND", "127.0.0.1:0"},
           {"TZOR_UDP_BIND", "127.0.0.1:" + std::to_string(ingest_port)},
           {"TZOR_LIVE_ECG_ENABLE", "0"},
           {"TZOR_DISCOVERY_BONJOUR", "0"},
           {"TZOR_DISCOVERY_UDP_PROBE", "0"},
           {"TZOR_DISPLAY_PROBE_TARGET", "127.0.0.1:9"},
           {"TZOR_GATEWAY_DIRECT_ADDR", kGatewayIp}};
  }
};

// Start, a marker admitted by the gateway and acknowledged by the device through the ingest
// road, its history and delivery, the audit of two recordings against it, the export, stop; then
// the rows, the files and the activity entries.
struct LiveHarnessRun : LiveHarness {
  // Both tests use marker port 14620, so the differing loopback address is what keeps their
  // gateways apart.
  LiveHarnessRun() : LiveHarness("127.0.0.41") {}
};
struct LiveHarnessSilent : LiveHarness {
  LiveHarnessSilent() : LiveHarness("127.0.0.42") {}
};

TEST_F(LiveHarnessRun, MarkerExportAndAuditEndToEnd) {
  // Zero means that no port was found, and the acknowledgement below would have nowhere to go.
  ASSERT_NE(ingest_port, 0);
#ifndef TZOR_KVDSYNTH
  // Skips the whole test, the marker and export steps included.
  GTEST_SKIP() << "this build has no recording generator";
#else
  std::string kvdsynth = TZOR_KVDSYNTH;
  ASSERT_EQ(std::system((kvdsynth + " --out " + recordings.string() +
                         " --scenario core-min --scenario core-faults >/dev/null")
                            .c_str()),
            0);
  // Listening before the child starts, and destroyed after it, since locals are destroyed in
  // reverse order.
  fake_gateway::MarkerGateway gateway(kGatewayIp);
  ASSERT_TRUE(gateway.ok());
  Harness h(env, dir.path / "stderr.txt");
  ASSERT_TRUE(h.started());

  // Comes before the marker so that the marker is stored under session 1, which the history, the
  // audits and the export rely on.
  auto start = h.call(R"({"cmd":"start_session_with_event","args":{"name":"e2e"}})");
  EXPECT_EQ(start.line, R"({"ok":true,"result":null})");
  EXPECT_EQ(start.events, std::vector<std::string>{event("session/updated")});

  const std::string dest = std::string(kGatewayIp) + ":14620";
  // The test picks marker id 42 itself, so that the acknowledgement further down can name it.
  auto sent =
      h.call(R"({"cmd":"send_marker","args":{"targetMode":"single","deviceIds":[7],"markerCode":1,)"
             R"("label":"baseline","markerId":42}})");
  EXPECT_EQ(answer_text(sent), R"({"gateway_addr":")" + dest + R"(","gateway_target":")" + dest +
                                   R"(","id_source":"logical-stable","label":"baseline",)"
                                   R"("marker_id":42,"status":"sent","target_count":1})");
  EXPECT_EQ(sent.events,
            (std::vector<std::string>{event("alerts/raised"), event("devices/updated")}));
  // The whole list is compared, so this also shows that the marker was requested once, with no
  // repeat.
  EXPECT_EQ(gateway.requests(),
            std::vector<std::string>{
                R"({"device_id":7,"group_id":0,"label":"baseline","marker_code":1,"marker_id":42,)"
                R"("sent_by":"desktop","target":{"device_id":7,"group_id":0,"mode":"single"},)"
                R"("target_mode":"single"})"});
  // The gateway's admission does not complete a marker; it stays pending until the device
  // acknowledges it.
  EXPECT_NE(answer_text(h.call(R"({"cmd":"get_marker_history"})")).find(R"("status":"pending")"),
            std::string::npos);

  // The device's acknowledgement, relayed by gateway 2 to the ingest port.
  fake_gateway::Summary s;
  // Device 7 and acknowledged id 42 tie this summary to the marker sent above.
  s.device_id = 7;
  s.seq = 1;
  s.marker_ack_id = 42;
  s.marker_ack_status = 1;
  const auto frame = fake_gateway::envelope_v3(s, 2, -40, 1000, 90);
  std::string history;
  // Polls until the marker is complete, at most 50 times with 100 ms pauses, so about 5 seconds
  // plus the calls. The same frame goes out on rounds 0, 10, 20, 30 and 40, five times at most.
  for (int i = 0; i < 50 && history.find(R"("status":"complete")") == std::string::npos; ++i) {
    if (i % 10 == 0) send_udp(frame, kGatewayIp, ingest_port);  // again, should the first be lost
    std::this_thread::sleep_for(100ms);
    history = answer_text(h.call(R"({"cmd":"get_marker_history"})"));
  }
  EXPECT_NE(history.find(R"("marker_id":42,"session_id":1,)"), std::string::npos) << history;
  EXPECT_NE(history.find(R"("status":"complete")"), std::string::npos) << history;
  const std::string delivery =
      answer_text(h.call(R"({"cmd":"get_marker_delivery","args":{"markerId":42}})"));
  // Only fixed parts of the delivery are checked: how it starts, the retry count and how it ends.
  EXPECT_EQ(delivery.rfind(R"([{"marker_id":42,"device_id":7,"gw_id":2,)", 0), 0u) << delivery;
  EXPECT_NE(delivery.find(R"("retry_count":0,)"), std::string::npos) << delivery;
  EXPECT_NE(delivery.find(R"("ack_status":1}])"), std::string::npos) << delivery;

  // The recordings: core-min holds the one marker; core-faults adds a record without its NUL.
  const std::string min_file = (recordings / "core-min" / "core-min.kvd").string();
  // The expected list comes from the session's own marker, code 1 with label baseline, giving
  // MK:1:baseline; the actual list comes from the recording.
  auto passed = h.call(R"({"cmd":"audit_marker_storage","args":{"deviceId":7,"filePath":")" +
                       min_file + "\"}}");
  EXPECT_EQ(answer_text(passed),
            R"({"ok":true,"file_path":")" + min_file +
                R"(","device_id":7,"session_id":1,"expected":["MK:1:baseline"],)"
                R"("actual":["MK:1:baseline"],"first_mismatch_index":null,)"
                R"("duplicate_actual_markers":[]})");
  EXPECT_TRUE(passed.events.empty());
  const std::string faults_file = (recordings / "core-faults" / "core-faults.kvd").string();
  const std::string failed = answer_text(h.call(
      R"({"cmd":"audit_marker_storage","args":{"deviceId":7,"filePath":")" + faults_file + "\"}}"));
  // Position 0 matches in both lists, and the recording then has an entry where the session has
  // none, so the first mismatch is at index 1, counted from zero.
  EXPECT_EQ(failed.rfind(R"({"ok":false,)", 0), 0u) << failed;
  EXPECT_NE(failed.find(R"("expected":["MK:1:baseline"],"actual":["MK:1:baseline",)"),
            std::string::npos)
      << failed;
  EXPECT_NE(failed.find(R"("first_mismatch_index":1,)"), std::string::npos) << failed;

  auto exported = h.call(R"({"cmd":"export_current_session"})");
  EXPECT_EQ(exported.events, std::vector<std::string>{event("alerts/raised")});
  auto doc = json::parse(answer_text(exported));
  ASSERT_TRUE(doc.has_value()) << exported.line;
  EXPECT_EQ(doc->as_object().size(), 7u);
  const fs::path export_dir = doc->find("export_dir")->as_string();
  EXPECT_EQ(export_dir, downloads / "quenfold_ops_exports");
  // The reply carries the file texts as well as their paths, and the two must agree.
  EXPECT_EQ(read_file(doc->find("csv_path")->as_string()), doc->find("csv")->as_string());
  EXPECT_EQ(read_file(doc->find("json_path")->as_string()), doc->find("json")->as_string());
  const std::string meta = read_file(doc->find("meta_path")->as_string());
  EXPECT_NE(meta.find(R"(  "app_version": "0.1.0",)"), std::string::npos) << meta;
  EXPECT_NE(doc->find("json")->as_string().find(R"("label": "baseline",)"), std::string::npos);
  EXPECT_EQ(doc->find("csv")->as_string().rfind("ts_ms,gw_id,device_id,alias,seq,", 0), 0u);
  EXPECT_NE(doc->find("csv")->as_string().find("\n"), std::string::npos);

  const std::string snapshot = answer_text(h.call(R"({"cmd":"get_snapshot"})"));
  auto snap = json::parse(snapshot);
  ASSERT_TRUE(snap.has_value()) << snapshot;
  // The snapshot's "version" member holds the store's path; it is asked for while the child still
  // runs and used once it has ended.
  const fs::path store = snap->find("version")->as_string();
  auto stop = h.call(R"({"cmd":"stop_session_with_event"})");
  EXPECT_EQ(stop.line, R"({"ok":true,"result":null})");
  EXPECT_EQ(stop.events, std::vector<std::string>{event("session/updated")});
  EXPECT_EQ(h.finish(), 0);

  // Read after the child has exited, so the rows are final. The times differ from run to run, so
  // the query only asks whether they are set, which prints as 1.
  auto session = rows(store,
                      "SELECT id, name, status, started_at IS NOT NULL, ended_at IS NOT "
                      "NULL FROM sessions");
  EXPECT_EQ(session, std::vector<std::string>{"1|e2e|stopped|1|1"});
  // Sorting by kind puts the failed audit before the passed one, although it ran second.
  EXPECT_EQ(rows(store, "SELECT kind, source, label FROM session_event ORDER BY kind"),
            (std::vector<std::string>{
                "marker_storage_audit_failed|tzor_studio|Finalized .kvd marker audit",
                "marker_storage_audit_passed|tzor_studio|Finalized .kvd marker audit"}));
  const fs::path logs = home / "TZORStudioPresenterLogs";
  // Fragments rather than whole lines; the session and marker ids are strings in these logs, while
  // the code and device id are numbers.
  const std::pair<const char*, const char*> entries[] = {
      {"activity.jsonl", R"("action":"session_start","session_id":"1")"},
      {"api.jsonl", R"("action":"marker_sent","code":1,"device_id":7,"marker_id":"42",)"},
      {"activity.jsonl", R"("action":"session_stop","session_id":"1")"}};
  for (const auto& [file, entry] : entries) {
    const std::string lines = read_file(logs / file);
    EXPECT_NE(lines.find(entry), std::string::npos) << file << ": " << entry << "\n" << lines;
  }
#endif
}

// A gateway that never answers: the command's own wait ends it, and the next command of the
// same harness still answers.
TEST_F(LiveHarnessSilent, ASilentGatewayTimesTheMarkerOut) {
  // An empty answer means no reply is sent, yet the gateway still records the request, which is
  // counted below.
  fake_gateway::MarkerGateway gateway(
      kGatewayIp, [](const std::string&) { return fake_gateway::MarkerAnswer{}; });
  ASSERT_TRUE(gateway.ok());
  Harness h(env, dir.path / "stderr.txt");
  ASSERT_TRUE(h.started());
  auto sent =
      h.call(R"({"cmd":"send_marker","args":{"targetMode":"single","deviceIds":[7],"markerCode":1,)"
             R"("label":"x","markerId":5}})");
  // The last piece uses the raw-string delimiter x because its text contains a parenthesis
  // followed by a quote, which would end a plain raw string early.
  EXPECT_EQ(sent.line, std::string(R"({"ok":false,"error":"gateway marker request timed out )"
                                   R"(waiting for admission reply ()") +
                           kGatewayIp + R"x(:14620: timed out waiting for marker_id)"})x");
  // A marker that was not admitted raises no alert and no device update, and the single request
  // shows that it was not sent again.
  EXPECT_TRUE(sent.events.empty());
  EXPECT_EQ(gateway.requests().size(), 1u);
  EXPECT_EQ(h.call(R"({"cmd":"get_ingress_control_state"})").line.rfind(R"({"ok":true,)", 0), 0u);
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace
}  // namespace tzor::studio
