// Recording control and device and gateway time against the real server, with the fake gateway's
// command side on loopback as the gateway command port: the lines sent and their order, the
// acknowledgement outcomes by the gateway's datagrams and by the device's live state, replays,
// failing sends and the answers' exact bodies.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "api_server/datagram_send.hpp"
#include "api_test_support.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/fake_gateway/command_side.hpp"
#include "tzor/ops_runtime/activity_logger.hpp"
#include "tzor/ops_runtime/api_server_idempotency.hpp"

namespace tzor::ops_runtime::api {
namespace {
using namespace testing;
using namespace std::chrono_literals;
namespace fg = fake_gateway;

// Posts real HTTP requests to a server whose datagrams pass through a recording sender to a
// loopback gateway, then compares several views of one request: the answer body, the attempted
// sends, the lines the gateway received, and the server's runtime state and activity log. The
// fixture wires sender, gateway and log into the server before it starts, and a scenario callback
// supplies the gateway's replies. A successful recording dispatch makes three sends (command,
// repeat, status request) while a time command makes one per target device, and the line counts
// and failing call numbers rest on this. Tests with exact timestamps or replay windows install a
// fake clock first.
const std::vector<std::pair<std::string, std::string>> kJsonCt = {
    {"content-type", "application/json"}};
// The last field is the payload in hex, two digits a byte: 21 is '!', 0A is the closing newline,
// and the 17 bytes together read "!STATT_STATUS_V2\n". The scenario callbacks see the same payload
// in decoded form.
constexpr const char* kStatusRequest12 =
    "GWCORE1 SEND SINGLE 12 0 2153544154545F5354415455535F56320A";

// The real socket, with a record of every destination and a chosen call that fails.
class SeamSender final : public DatagramSender {
 public:
  // Notes the attempt first, then either fails it or hands it to the real socket sender. The
  // record therefore holds attempts, failed ones included, while the gateway's own list holds only
  // what reached it.
  boost::asio::awaitable<boost::system::error_code> send_to(
      boost::asio::ip::udp::socket& socket, std::string_view bytes,
      const boost::asio::ip::udp::endpoint& destination) override {
    // Numbering starts at 1 and runs on through the whole test, not per request, so a later
    // request's call numbers depend on how many sends came before it.
    int n = ++calls_;
    {
      // The inner block releases the mutex before the co_await below. Held across the suspension,
      // it could be unlocked on another thread, and sent() would have to wait for the network.
      std::lock_guard lk(m_);
      sent_.push_back(endpoint_text(destination) + " " + std::string(bytes));
    }
    // Equality makes exactly one call fail, and later calls go through without a reset. The
    // default 0 never matches because the first call is 1. The failing call returns before the
    // socket is touched, so the gateway sees nothing of it.
    if (n == fail_call)
      co_return boost::asio::error::make_error_code(boost::asio::error::host_unreachable);
    co_return co_await socket_datagram_sender()->send_to(socket, bytes, destination);
  }
  // Returns a copy made under the lock, so a test can index into it while further sends append to
  // the original.
  std::vector<std::string> sent() const {
    std::lock_guard lk(m_);
    return sent_;
  }
  // Set it before posting the request whose send is to fail. It is atomic because the test thread
  // writes it while the server's sending code reads it.
  std::atomic<int> fail_call{0};

 private:
  std::atomic<int> calls_{0};
  mutable std::mutex m_;
  std::vector<std::string> sent_;
};

std::string reply(fg::CommandStatusReply r) {
  return fg::encode_command_status(r);
}

// Member order matters here. The gateway's callback uses the scenario and its mutex, so both are
// declared first and destroyed after the gateway; the server is declared last, so it is gone
// before the gateway, log and sender it works with.
class DeviceControl : public ::testing::Test {
 protected:
  void SetUp() override {
    // The gateway member is already constructed when SetUp runs, so its port is known. Everything
    // is set before start(), so no request can meet the default destination or sender.
    server.state.gateway_send = {"127.0.0.1", gateway.port()};
    server.state.activity_logger = activity;
    server.state.datagram_sender = sender;
    // A zero return means the server did not start. A fatal failure in SetUp makes gtest skip the
    // test body, so no request is posted to a dead server.
    ASSERT_NE(server.start(), 0);
  }

  Reply post(const std::string& path, const std::string& body,
             std::vector<std::pair<std::string, std::string>> headers = {}) {
    // The headers come in by value, so the content type is added to this call's own list, after
    // whatever the test passed.
    headers.emplace_back("content-type", "application/json");
    return server.request("POST", path, body, headers);
  }
  // A device in the live state, healthy and heard `age_ms` ago.
  void seed_device(std::uint16_t id, bool acquiring, std::int64_t age_ms, std::uint8_t gw = 0) {
    auto g = server.runtime->write();
    // The age is subtracted from base::now_ms(), so under a fake clock it is relative to the fake
    // time. The reference is used only while the write guard is alive.
    auto& d = g->device_entry(id, base::now_ms() - age_ms);
    d.acquiring = acquiring;
    d.sd_ok = true;
    // The default 0 names a gateway that these tests do not register, so commands to such a device
    // go to the configured destination.
    d.gw_last = gw;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& l : gateway.lines()) out.push_back(l.line);
    return out;
  }

  // Each test sets the scenario before its first request; the gateway thread reads it after.
  std::mutex scenario_m;
  // Left empty, it makes the gateway record lines without replying, so only the device's live
  // state or the deadline can end a wait.
  std::function<std::vector<std::string>(const fg::ReceivedLine&)> scenario;
  fg::CommandGateway gateway{[this](const fg::ReceivedLine& l) {
    // The lock is held while the scenario runs, including any sleep inside it, so a test that
    // installs the next scenario waits until a reply in progress has been built.
    std::lock_guard lk(scenario_m);
    return scenario ? scenario(l) : std::vector<std::string>{};
  }};
  std::shared_ptr<RecordingActivityLogger> activity = std::make_shared<RecordingActivityLogger>();
  std::shared_ptr<SeamSender> sender = std::make_shared<SeamSender>();
  ServerFixture server;
};

// ---- Recording -------------------------------------------------------------------------------

TEST_F(DeviceControl, RecordingSendsCommandRepeatThenStatusRequestAndAnswersTheTimeout) {
  // Both lines must come before the request: every ts_ms in the answer and in the log then equals
  // this instant, which lets whole bodies be compared as text.
  base::FakeClock clock(1'700'000'000'000);
  base::ScopedClock scoped(clock);
  // The 1 ms limit covers only the wait for an acknowledgement: the repeat, sent after a much
  // longer pause, and the status request still go out. The padded request id comes back trimmed as
  // "abc".
  auto r = post("/v1/control/devices/12/recording", R"({"recording":true,"ack_timeout_ms":1})",
                {{"x-request-id", " abc "}});
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(
      r.body,
      R"({"client":null,"command":"start_recording","debug":[{"acquiring":true,"code":"recording_intent_recorded","device_state":"pending","status":"transport_timeout","ts_ms":1700000000000}],"device_id":12,"errors":[],"ok":true,"request_id":"abc","source":"coordinator","state":{"accepted":true,"command_text":"r","device_state":"pending","gateway_command":"GWCORE1 SEND SINGLE 12 0 72","message":"recording command transport timed out before Core confirmation","recording":true,"source":"gateway","status":"transport_timeout","timeout_ms":1,"transport":"gateway_command_bridge"},"warnings":[{"code":"transport_timeout","gateway_phase":null,"gateway_request_id":null,"gateway_result":null,"gateway_status":null,"message":"recording command transport timed out before Core confirmation"}]})");

  // The HTTP answer can arrive before the gateway's thread has stored the last datagram, so the
  // lines are awaited before they are read. The size check then rules out a fourth line.
  ASSERT_TRUE(gateway.wait_for_lines(3, 2s));
  auto got = gateway.lines();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].line, "GWCORE1 SEND SINGLE 12 0 72");
  EXPECT_EQ(got[1].line, "GWCORE1 SEND SINGLE 12 0 72");
  EXPECT_EQ(got[2].line, kStatusRequest12);
  // The gap is the sender's 250 ms pause read at the receiver: the first datagram's arrival can
  // lag its send by more than the second's, so the reading may fall short of the pause itself.
  EXPECT_GE(got[1].steady_ns - got[0].steady_ns, 200'000'000);
  // Only the order is checked here; no pause is promised between the repeat and the status
  // request, so equal times pass.
  EXPECT_LE(got[1].steady_ns, got[2].steady_ns);
  // An unknown device and no gateway 0: broadcast to the configured destination.
  EXPECT_EQ(sender->sent()[0],
            "127.0.0.1:" + std::to_string(gateway.port()) + " GWCORE1 SEND SINGLE 12 0 72");
  // Three datagrams give one gateway_cmd entry, logged ahead of the recording_toggle entry. Its
  // gw_id carries the general broadcast label although the datagrams went to the loopback
  // destination.
  EXPECT_EQ(
      activity->events(),
      (std::vector<std::string>{
          R"({"action":"gateway_cmd","command":"send_gateway_command:GWCORE1 SEND SINGLE 12 0 72","gw_id":"broadcast:255.255.255.255","ts_ms":1700000000000})",
          R"({"action":"recording_toggle","command":"start","device_id":12,"source":"coordinator","ts_ms":1700000000000})"}));
  // The audit's timeline entry names the coordinator.
  auto g = server.runtime->read();
  ASSERT_FALSE(g->timeline.empty());
  EXPECT_EQ(g->timeline.back().message,
            "control.recording 'Recording start requested' from coordinator");
}

TEST_F(DeviceControl, RecordingPublishesBeforeTheWaitAndNothingAfter) {
  // Heard just now but idle, so the live state does not already agree with the requested start.
  seed_device(12, false, 100);
  // Both subscriptions are taken before the request, so that what it publishes while running is
  // queued for this test.
  auto events = server.state.event_tx->subscribe();
  auto recordings = server.state.recording_tx->subscribe();
  auto r = post("/v1/control/devices/12/recording", R"({"recording":true,"ack_timeout_ms":200})");
  ASSERT_EQ(r.status, 200u);
  std::vector<std::string> kinds, texts;
  // try_recv does not block, and the answer is already back, so the loop collects everything
  // published up to then, the wait included. A surplus message would lengthen kinds and fail the
  // comparison.
  while (auto m = events.try_recv()) {
    auto doc = json::parse(*m);
    ASSERT_TRUE(doc) << *m;
    const json::Value* kind = doc->find("kind");
    // A missing or non-text kind becomes "?", which shows up as a mismatch in the list below
    // instead of ending the loop.
    kinds.push_back(kind && kind->is_string() ? kind->as_string() : "?");
    texts.push_back(*m);
  }
  // The audit's session event, the control event, then the control status.
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"session.event", "ingress.control", "ingress.status"}));
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_NE(texts[1].find(R"("command":"start_recording")"), std::string::npos) << texts[1];
  std::vector<std::string> statuses;
  while (auto m = recordings.try_recv()) statuses.push_back(*m);
  // A second status carrying the outcome of the wait would make this 2.
  ASSERT_EQ(statuses.size(), 1u);
  // Published with the new intent, before the wait decided anything.
  EXPECT_NE(statuses[0].find(R"("intent":"start")"), std::string::npos) << statuses[0];
}

TEST_F(DeviceControl, GatewayDatagramsDecideTheWait) {
  // Device 12 is not seeded in this test, so its live state cannot settle anything: the outcome
  // comes from the datagram or from the deadline. A row can therefore also show that a datagram
  // was merged without deciding, when it expects a timeout together with a gateway_* member.
  struct Case {
    const char* name;
    bool start;
    // False replies to the command and its repeat, so the datagram is already waiting when the
    // drain runs; true replies only to the status request, which is the last line sent.
    bool on_status_request;  // answer the status request, late (read in the loop); else the command
    fg::CommandStatusReply reply;
    const char* status;
    const char* message;
    const char* gateway_members;  // the gateway_* members of the answer's state, in order
  } cases[] = {
      // Queued during the repeat: the drain decides by the same rules as the loop.
      {"sent queued",
       true,
       false,
       {.request_id = 7, .status = "sent"},
       "pending",
       "gateway reported the command as sent; device confirmation is still pending",
       R"("gateway_request_id":7,"gateway_status":"sent")"},
      {"storage block queued",
       true,
       false,
       {.result = "ACQ_START_BLOCKED_STORAGE"},
       "blocked_storage",
       "Core explicitly blocked recording start because storage is unhealthy",
       R"("gateway_result":"ACQ_START_BLOCKED_STORAGE")"},
      {"timeout queued",
       true,
       false,
       {.phase = "timeout"},
       "transport_timeout",
       "recording command transport timed out before Core confirmation",
       R"("gateway_phase":"timeout")"},
      {"finalizing block in the loop",
       true,
       true,
       {.result = "ACQ_START_BLOCKED_FINALIZING and more"},
       "blocked_finalizing",
       "Core is still finalizing the previous recording and blocked a new start",
       R"("gateway_result":"ACQ_START_BLOCKED_FINALIZING and more")"},
      // "sent" in the loop only merges; the wait runs to its deadline.
      {"sent in the loop",
       true,
       true,
       {.status = "sent"},
       "transport_timeout",
       "recording command transport timed out before Core confirmation",
       R"("gateway_status":"sent")"},
      {"a stop is never blocked",
       false,
       false,
       {.result = "ACQ_START_BLOCKED_STORAGE"},
       "transport_timeout",
       "recording command transport timed out before Core confirmation",
       R"("gateway_result":"ACQ_START_BLOCKED_STORAGE")"},
      {"message read only without result",
       true,
       false,
       {.message = "ACQ_START_BLOCKED_STORAGE"},
       "blocked_storage",
       "Core explicitly blocked recording start because storage is unhealthy",
       R"("gateway_result":"ACQ_START_BLOCKED_STORAGE")"},
      {"another device is skipped",
       true,
       false,
       {.target_device_id = 13, .result = "ACQ_START_BLOCKED_STORAGE"},
       "transport_timeout",
       "recording command transport timed out before Core confirmation",
       ""},
      {"oversized is skipped",
       true,
       false,
       {.result = "ACQ_START_BLOCKED_STORAGE", .pad_to_bytes = 3000},
       "transport_timeout",
       "recording command transport timed out before Core confirmation",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lk(scenario_m);
      // A copy of the case: the gateway thread may still be answering after the table is gone.
      scenario = [c](const fg::ReceivedLine& l) -> std::vector<std::string> {
        // A received line that carries no parsed command gets no reply.
        if (!l.command) return {};
        bool status_request = l.command->payload == "!STATT_STATUS_V2\n";
        // Each row replies to one kind of line only, so that the drain and the loop are tested
        // apart.
        if (status_request != c.on_status_request) return {};
        // The payload is one letter, "r" for start and "s" for stop. The command and its repeat
        // both match, so such a row sends its reply twice.
        if (!status_request && l.command->payload != (c.start ? "r" : "s")) return {};
        // Held back well past the audit and the publication, so that it arrives inside the
        // receive loop, after the drain.
        if (status_request) std::this_thread::sleep_for(700ms);
        return {reply(c.reply)};
      };
    }
    auto r = post(
        "/v1/control/devices/12/recording",
        // A deadline well past the held-back answer (700 ms), so a loaded machine still sees it in
        // time.
        std::string(R"({"ack_timeout_ms":2500,"recording":)") + (c.start ? "true" : "false") + "}");
    ASSERT_EQ(r.status, 200u) << r.body;
    auto doc = json::parse(r.body);
    ASSERT_TRUE(doc) << r.body;
    const auto& st = (*doc)["state"];
    // A gateway "timeout" phase and a passed deadline give the same status and message; only the
    // gateway_phase member compared further down tells them apart.
    EXPECT_EQ(st.find("status")->as_string(), c.status) << r.body;
    EXPECT_EQ(st.find("message")->as_string(), c.message);
    std::string members;
    // Joins the members in the object's own order, for example
    // "gateway_request_id":7,"gateway_status":"sent". gateway_command is left out because it holds
    // the line that was sent, not something the gateway reported. A skipped datagram leaves the
    // text empty.
    for (const auto& [k, v] : st.as_object())
      if (k.starts_with("gateway_") && k != "gateway_command")
        members += (members.empty() ? "" : ",") + ("\"" + k + "\":" + json::to_string(v));
    EXPECT_EQ(members, c.gateway_members);
    const bool has_timeout = st.find("timeout_ms") != nullptr;
    // The string_view makes this a comparison of text; two const char* values would be compared as
    // pointers. timeout_ms belongs to outcomes that are still open, pending or transport_timeout,
    // and is absent once a block has decided.
    EXPECT_EQ(has_timeout, std::string_view(c.status) == "pending" ||
                               std::string_view(c.status) == "transport_timeout");
    // A pending answer carries no warning; a block or a timeout carries exactly one.
    const bool warns = std::string_view(c.status) != "pending";
    EXPECT_EQ((*doc)["warnings"].as_array().size(), warns ? 1u : 0u);
  }
}

// Raw status datagrams: which members name another device, and which texts are searched.
TEST_F(DeviceControl, GatewayMessageFilter) {
  // An expected blocked_storage means that the datagram was taken as ours and its text searched;
  // transport_timeout means that it was dropped or held no matching text. The string "13", the
  // real 13.0 and -1 are all ignored as device ids, while a plain 13 in the first member present
  // rules the datagram out.
  struct Case {
    const char* datagram;
    const char* status;
  } cases[] = {
      // Only a non-negative JSON integer other than ours names another device.
      {R"({"kind":"gateway_core_command_status","target_device_id":"13","result":"ACQ_START_BLOCKED_STORAGE"})",
       "blocked_storage"},
      {R"({"kind":"gateway_core_command_status","source_device_id":13.0,"result":"ACQ_START_BLOCKED_STORAGE"})",
       "blocked_storage"},
      {R"({"kind":"gateway_core_command_status","target_device_id":-1,"result":"ACQ_START_BLOCKED_STORAGE"})",
       "blocked_storage"},
      {R"({"kind":"gateway_core_command_status","device_id":12,"result":"ACQ_START_BLOCKED_STORAGE"})",
       "blocked_storage"},
      // The first member present decides, even when a later one is ours.
      {R"({"kind":"gateway_core_command_status","source_device_id":13,"device_id":12,"result":"ACQ_START_BLOCKED_STORAGE"})",
       "transport_timeout"},
      // The kind must match exactly; a null result searches nothing, not the message.
      {R"({"kind":"gateway_core_command_status ","result":"ACQ_START_BLOCKED_STORAGE"})",
       "transport_timeout"},
      {R"({"kind":"gateway_core_command_status","result":null,"message":"ACQ_START_BLOCKED_STORAGE"})",
       "transport_timeout"},
      {R"({"kind":"gateway_core_command_status","result":"acq_start_blocked_storage"})",
       "transport_timeout"},
      {R"(["gateway_core_command_status"])", "transport_timeout"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lk(scenario_m);
      // A copy of the case: the gateway thread may still be answering after the table is gone.
      scenario = [c](const fg::ReceivedLine& l) -> std::vector<std::string> {
        // Both the command and its repeat get the raw datagram. The first reply goes out during
        // the sender's pause, so it is normally queued before the wait begins.
        if (!l.command || l.command->payload != "r") return {};
        return {c.datagram};
      };
    }
    // Rows whose datagram is dropped run to this deadline, so it is kept short; the replies do not
    // depend on it because they are sent during the dispatch.
    auto r = post("/v1/control/devices/12/recording", R"({"recording":true,"ack_timeout_ms":100})");
    auto doc = json::parse(r.body);
    ASSERT_TRUE(doc) << r.body;
    EXPECT_EQ((*doc)["state"].find("status")->as_string(), c.status) << c.datagram;
  }
}

TEST_F(DeviceControl, TheDeviceLiveStateDecidesTheWait) {
  // Acquiring and heard 0.5 s ago (well inside the 2 s freshness, even on a loaded machine):
  // confirmed at the first look; acked at the intent time.
  seed_device(20, true, 500);
  // No ack_timeout_ms is given, so the server's default wait applies, but the live state settles
  // the request before that matters.
  auto fresh = post("/v1/control/devices/20/recording", R"({"recording":true})");
  auto doc = *json::parse(fresh.body);
  const auto& st = doc["state"];
  ASSERT_EQ(st.find("status")->as_string(), "confirmed") << fresh.body;
  ASSERT_FALSE(doc["debug"].as_array().empty()) << fresh.body;
  EXPECT_EQ(st.find("source")->as_string(), "device");
  EXPECT_EQ(st.find("agreement")->as_string(), "confirmed");
  EXPECT_EQ(st.find("acquiring_legacy")->as_bool(), true);
  EXPECT_EQ(st.find("acked_at_ms")->as_unsigned(), st.find("intent_at_ms")->as_unsigned());
  EXPECT_EQ(st.find("acked_at_ms")->as_unsigned(),
            doc["debug"].as_array()[0].find("ts_ms")->as_unsigned());
  EXPECT_EQ(st.find("timeout_ms"), nullptr);

  // Heard 2.5 s ago: not fresh; a newer summary during the wait confirms the stop.
  seed_device(21, false, 2500);
  // 400 ms falls after the sender's 250 ms pause and well within the 2000 ms wait. The device is
  // already idle, so only last_seen_ms has to move past the old value for the stop to be
  // confirmed.
  std::thread heard([this] {
    std::this_thread::sleep_for(400ms);
    auto g = server.runtime->write();
    g->devices[21].last_seen_ms = base::now_ms();
  });
  auto later =
      post("/v1/control/devices/21/recording", R"({"recording":false,"ack_timeout_ms":2000})");
  // The thread must be joined before it goes out of scope, since destroying a joinable std::thread
  // ends the process. Joining here also finishes its write before the checks below.
  heard.join();
  // This replaces the document that st refers into, so st must not be used from here on.
  doc = *json::parse(later.body);
  EXPECT_EQ(doc["state"].find("status")->as_string(), "confirmed") << later.body;
  EXPECT_EQ(doc["state"].find("device_actual")->as_string(), "idle");
  EXPECT_EQ(doc["state"].find("acquiring_legacy")->as_bool(), false);
  EXPECT_EQ(server.runtime->read()->devices.at(21).acquiring, false);

  // A start on unhealthy storage, or while finalizing: blocked, the device idle.
  seed_device(22, false, 3000);
  // The temporary write guard lives until the end of this statement, so it is released before the
  // next call asks for one.
  server.runtime->write()->devices[22].sd_ok = false;
  seed_device(23, false, 3000);
  server.runtime->write()->devices[23].flags = ops_protocol::kPacketFinalizing;
  // Both devices were last heard 3 s ago, beyond the 2 s freshness, and are still answered as
  // blocked: a block does not need a fresh summary, unlike a confirmation.
  for (auto [id, status] :
       {std::pair{22, "blocked_storage"}, std::pair{23, "blocked_finalizing"}}) {
    auto r =
        post("/v1/control/devices/" + std::to_string(id) + "/recording", R"({"recording":true})");
    doc = *json::parse(r.body);
    EXPECT_EQ(doc["state"].find("status")->as_string(), status);
    EXPECT_EQ(doc["state"].find("device_state")->as_string(), "idle");
    EXPECT_EQ(doc["state"].find("agreement")->as_string(), "pending");
    ASSERT_FALSE(doc["warnings"].as_array().empty()) << r.body;
    EXPECT_EQ(doc["warnings"].as_array()[0].find("code")->as_string(), status);
    // The guard belongs to the loop body, so it is released before the next round posts its
    // request.
    auto g = server.runtime->read();
    EXPECT_EQ(g->devices.at(static_cast<std::uint16_t>(id)).recording.device_actual,
              RecordingActual::Idle);
  }

  // A summary whose last_seen_ms only equals the baseline never confirms.
  seed_device(24, true, 2500);
  // The device already reports acquiring, which is what the start asks for, but no newer summary
  // arrives during the wait, so the agreement alone does not count.
  auto same =
      post("/v1/control/devices/24/recording", R"({"recording":true,"ack_timeout_ms":100})");
  EXPECT_EQ(json::parse(same.body)->find("state")->find("status")->as_string(),
            "transport_timeout");
}

TEST_F(DeviceControl, NoWaitAndPresenceRules) {
  seed_device(30, false, 100);
  // A zero timeout skips the wait: the answer is pending at once, carries timeout_ms 0 and has no
  // warning, unlike a wait that ran out.
  auto r = post("/v1/control/devices/30/recording", R"({"recording":true,"ack_timeout_ms":0})");
  auto doc = *json::parse(r.body);
  const auto& st = doc["state"];
  EXPECT_EQ(st.find("status")->as_string(), "pending");
  EXPECT_EQ(st.find("message")->as_string(),
            "intent recorded; client opted out of waiting for device ACK");
  EXPECT_EQ(st.find("timeout_ms")->as_unsigned(), 0);
  EXPECT_EQ(st.find("intent")->as_string(), "start");
  // For a known device the member is present but null, as no actual state has been settled yet.
  // The unknown device below lacks the member altogether.
  EXPECT_TRUE(st.find("device_actual")->is_null());
  EXPECT_EQ(st.find("agreement")->as_string(), "pending");
  EXPECT_NE(st.find("last_seen_ms"), nullptr);
  EXPECT_EQ(st.find("device_summary_at_ms"), nullptr);
  EXPECT_TRUE(doc["warnings"].as_array().empty());

  // An unknown device: no live-state members at all.
  auto unknown =
      post("/v1/control/devices/31/recording", R"({"recording":true,"ack_timeout_ms":0})");
  // Held by value, because the parsed document is a temporary that is gone at the end of this
  // statement; a reference into it would dangle.
  auto ust = (*json::parse(unknown.body))["state"];
  for (const char* k : {"last_seen_ms", "intent", "device_actual", "agreement", "intent_at_ms",
                        "device_summary_at_ms", "acquiring_legacy"})
    EXPECT_EQ(ust.find(k), nullptr) << k;
  // Commanding an unknown device does not create an entry for it, so the live state lists only
  // devices that were entered in some other way.
  EXPECT_EQ(server.runtime->read()->devices.count(31), 0u);
}

TEST_F(DeviceControl, RecordingReplayComesFromTheStoreAndSendsNothing) {
  // The fake clock starts at the real time and then stands still, so the edge of the replay window
  // can be hit to the millisecond.
  base::FakeClock clock(base::now_ms());
  base::ScopedClock scoped(clock);
  const std::string body = R"({"recording":true,"ack_timeout_ms":0,"idempotency_key":""})";
  auto first = post("/v1/control/devices/12/recording", body);
  // Waiting for the first three lines here makes the later counts unambiguous: a replay that did
  // send would show up as a surplus over 6.
  ASSERT_TRUE(gateway.wait_for_lines(3, 2s));
  auto again = post("/v1/control/devices/12/recording", body, {{"x-request-id", "other"}});
  EXPECT_EQ(again.body, first.body);  // byte-identical, the first request id kept
  // The opposite direction is another store key.
  post("/v1/control/devices/12/recording",
       R"({"recording":false,"ack_timeout_ms":0,"idempotency_key":""})");
  ASSERT_TRUE(gateway.wait_for_lines(6, 2s));
  EXPECT_EQ(lines().size(), 6u);
  // A dispatch logs two events. The start and the stop make 4, and the replay between them adds
  // none.
  EXPECT_EQ(activity->events().size(), 4u);

  // Just inside the 60 s window it still replays; at 60 s it runs again.
  clock.advance(59'999);
  // The stop sent in between has not displaced the stored start answer.
  EXPECT_EQ(post("/v1/control/devices/12/recording", body).body, first.body);
  clock.advance(1);
  auto fresh = post("/v1/control/devices/12/recording", body);
  // The new answer carries times taken 60 s later, so it cannot equal the stored one.
  EXPECT_NE(fresh.body, first.body);
  ASSERT_TRUE(gateway.wait_for_lines(9, 2s));
}

TEST_F(DeviceControl, FailingSends) {
  // The first send fails: 502, nothing recorded, nothing stored for replay.
  seed_device(12, false, 100);
  // Call 1 is the command itself. Its failure ends the dispatch, so neither the repeat nor the
  // status request is tried.
  sender->fail_call = 1;
  const std::string body = R"({"recording":true,"ack_timeout_ms":0,"idempotency_key":"k"})";
  auto failed = post("/v1/control/devices/12/recording", body);
  EXPECT_EQ(failed.status, 502u);
  EXPECT_EQ(
      failed.body,
      R"({"command_text":"r","device_id":12,"error":"recording_dispatch_failed","message":"send recording command UDP to 127.0.0.1:)" +
          std::to_string(gateway.port()) + R"(: No route to host","ok":false})");
  // The device was seeded at the top so that at() finds it. The intent is still unset, which shows
  // that it is recorded only after the first send has succeeded.
  EXPECT_FALSE(server.runtime->read()->devices.at(12).recording.intent.has_value());
  EXPECT_TRUE(activity->events().empty());

  // A failing repeat is only logged: the status request still goes out.
  sender->fail_call = 3;  // the second call of this dispatch
  // The key is the same as in the failed request, yet this one is dispatched. Call 1 was that
  // failure, so the command is call 2, the repeat is call 3 and fails, and the status request is
  // call 4, leaving two lines at the gateway.
  auto ok = post("/v1/control/devices/12/recording", body);
  EXPECT_EQ(ok.status, 200u);
  ASSERT_TRUE(gateway.wait_for_lines(2, 2s));
  EXPECT_EQ(lines(), (std::vector<std::string>{"GWCORE1 SEND SINGLE 12 0 72", kStatusRequest12}));
}

TEST_F(DeviceControl, RecordingDestination) {
  const std::string port = std::to_string(gateway.port());
  // Only the host is taken from the gateway's last source address; its port is replaced by the
  // configured command port. The second row shows the unbracketed IPv6 form, where the text after
  // the last colon is the port.
  struct Case {
    const char* source_addr;
    std::string destination;
  } cases[] = {
      {"127.0.0.1:14550", "127.0.0.1:" + port},
      // IPv6 gateways are reached from an IPv6 socket.
      {"::1:14550", "[::1]:" + port},
      {"[fe80::1]:14550", "127.0.0.1:" + port},  // no destination: broadcast
      {"nonsense", "127.0.0.1:" + port},
  };
  std::uint16_t id = 40;
  for (const auto& c : cases) {
    {
      auto g = server.runtime->write();
      g->gateways[3] = GatewayState::make(3, base::now_ms());
      g->gateways[3].last_source_addr = c.source_addr;
    }
    seed_device(id, false, 100, 3);
    // The record grows through all rows, so each row remembers where its own sends begin.
    auto before = sender->sent().size();
    auto r = post("/v1/control/devices/" + std::to_string(id) + "/recording",
                  R"({"recording":true,"ack_timeout_ms":0})");
    EXPECT_EQ(r.status, 200u) << c.source_addr << " " << r.body;
    auto sent = sender->sent();
    // Three sends per recording request, whichever destination was chosen.
    ASSERT_EQ(sent.size(), before + 3) << c.source_addr;
    // Including " GWCORE1" in the prefix ties the check to the full port number; without it a
    // longer port with the same first digits would pass. The sender's record is read because the
    // gateway's lines do not tell the destination.
    EXPECT_TRUE(sent[before].starts_with(c.destination + " GWCORE1")) << sent[before];
    // A new device for each row keeps the intent recorded by the previous row out of the next.
    ++id;
  }
}

// ---- Device time ------------------------------------------------------------------------------

TEST_F(DeviceControl, DeviceTimeRefusalsInOrder) {
  // The order of checks is conflict, epoch, time zone, confirmation, key length, and several rows
  // carry a later fault to prove it. In the second row -1 ms and -1 s agree, because the
  // millisecond value is rounded down to second -1; cutting towards zero would give 0 and a
  // conflict, but the row is refused for its range.
  struct Case {
    // The epoch limits are tested one step outside: 4102444800 s becomes 4102444800000 ms, one
    // above the maximum, and 1577836799999 ms is one below the minimum. The largest 64-bit epoch
    // cannot be multiplied by 1000 at all, so it has its own message and the answer echoes epoch,
    // not epoch_ms.
    std::string body;
    // Messages that contain a closing parenthesis before a quote need the R"J(...)J" form, since
    // that pair would end a plain raw string early.
    const char* answer;
  } cases[] = {
      {R"({"epoch_ms":1700000000999,"epoch":1700000001})",
       R"({"device_id":5,"epoch":1700000001,"epoch_ms":1700000000999,"error":"conflicting_epoch_fields","message":"epoch_ms and epoch identify different UTC seconds","ok":false})"},
      {R"({"epoch_ms":-1,"epoch":-1,"tz_offset_minutes":0,"confirm":true})",
       R"J({"device_id":5,"epoch_ms":-1,"error":"epoch_out_of_range","message":"epoch_ms -1 outside allowed range [1577836800000, 4102444799999] (2020-01-01 .. 2099-12-31)","ok":false})J"},
      {R"({"tz_offset_minutes":1000})",
       R"J({"device_id":5,"error":"missing_epoch","message":"epoch_ms or epoch is required (Unix UTC time, 2020-01-01 .. 2099-12-31)","ok":false})J"},
      {R"({"epoch":9223372036854775807})",
       R"({"device_id":5,"epoch":9223372036854775807,"error":"epoch_out_of_range","message":"epoch cannot be represented as Unix milliseconds","ok":false})"},
      {R"({"epoch":4102444800})",
       R"J({"device_id":5,"epoch_ms":4102444800000,"error":"epoch_out_of_range","message":"epoch_ms 4102444800000 outside allowed range [1577836800000, 4102444799999] (2020-01-01 .. 2099-12-31)","ok":false})J"},
      {R"({"epoch_ms":1577836799999})",
       R"J({"device_id":5,"epoch_ms":1577836799999,"error":"epoch_out_of_range","message":"epoch_ms 1577836799999 outside allowed range [1577836800000, 4102444799999] (2020-01-01 .. 2099-12-31)","ok":false})J"},
      {R"({"epochMs":1700000000000,"confirm":true})",
       R"J({"device_id":5,"error":"missing_tz_offset_minutes","message":"tz_offset_minutes is required (range -840..+840, multiple of 15)","ok":false})J"},
      {R"({"epoch":1700000000,"tz_offset_minutes":841})",
       R"({"device_id":5,"error":"invalid_tz_offset_minutes","message":"tz_offset_minutes 841 outside allowed range [-840, 840]","ok":false,"tz_offset_minutes":841})"},
      {R"({"epoch":1700000000,"tz_offset_minutes":10})",
       R"({"device_id":5,"error":"invalid_tz_offset_minutes","message":"tz_offset_minutes 10 must be a multiple of 15","ok":false,"tz_offset_minutes":10})"},
      // A missing confirmation is refused before the over-long key.
      {R"({"epoch":1700000000,"tz_offset_minutes":0,"idempotency_key":")" + std::string(129, 'k') +
           "\"}",
       R"({"device_id":5,"error":"confirm_required","message":"Set confirm: true to override trust check; gateway clock trust validation will activate when P4 lands.","ok":false,"trust_tier":"unknown"})"},
  };
  for (const auto& c : cases) {
    auto r = post("/v1/devices/5/time", c.body);
    EXPECT_EQ(r.status, 400u) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
  }
  // Each sign takes three bytes in UTF-8, so 43 of them make 129 bytes. The refusal shows that the
  // limit of 128 counts bytes, not characters.
  std::string k129;
  for (int i = 0; i < 43; ++i) k129 += "\xe2\x82\xac";
  auto long_key =
      post("/v1/devices/5/time",
           R"({"epoch":1700000000,"tz_offset_minutes":0,"confirm":true,"idempotency_key":")" +
               k129 + "\"}");
  EXPECT_EQ(
      long_key.body,
      R"({"device_id":5,"error":"idempotency_key_too_long","message":"idempotency_key length 129 exceeds max 128","ok":false})");
  // None of the refusals reached the sender, so validation is finished before anything is sent.
  EXPECT_TRUE(sender->sent().empty());
}

TEST_F(DeviceControl, DeviceTimeSendsOneLineAndReplaysPerDevice) {
  // Fixes ts_ms in the answer and lets the replay window be stepped over exactly.
  base::FakeClock clock(1'700'000'000'000);
  base::ScopedClock scoped(clock);
  // Both values are the lowest allowed ones, so this also tests the accepting side of the limits.
  // The key keeps its spaces in the answer.
  const std::string body =
      R"({"epoch_ms":1577836800000,"tz_offset_minutes":-840,"confirm":true,"idempotency_key":" k "})";
  auto r = post("/v1/devices/12/time", body);
  EXPECT_EQ(r.status, 200u);
  // The payload is "1577836800000U" in hex: 13 digits and a 'U' (55) make the 14 bytes given as
  // payload_len_bytes. In the answer, tz_offset_15min is -840 / 15 = -56.
  const std::string line = "GWCORE1 SEND SINGLE 12 0 3135373738333638303030303055";
  const std::string answer =
      R"({"bridge_mode":"gateway_command_bridge","client":null,"command":")" + line +
      R"(","command_text":"1577836800000U","confirm":true,"device_id":12,"epoch":1577836800,"epoch_ms":1577836800000,"idempotency_key":" k ","idempotent_replay":false,"ok":true,"payload_len_bytes":14,"source":"external","transport":"gateway_command_bridge","trust_tier":"unknown","ts_ms":1700000000000,"tz_offset_15min":-56,"tz_offset_minutes":-840,"warnings":[{"code":"trust_check_bypassed","message":"confirm=true bypassed the (currently-stubbed) trust check; the trust_tier field on this response is 'unknown' until P4 lands.","trust_tier":"unknown"},{"code":"bridge_mode_gateway_command","message":"Studio time-syncs a single device through the authenticated GWCORE1 command bridge using '<epoch_ms>U'. Core compensates its receive/command queue delay and preserves RTC hundredths; the dedicated TS frame remains deferred pending measured two-way timing."}]})";
  EXPECT_EQ(r.body, answer);
  ASSERT_TRUE(gateway.wait_for_lines(1, 2s));
  EXPECT_EQ(lines(), std::vector<std::string>{line});  // broadcast: no gateway address is known

  // The same key for the same device replays, even with another time; nothing is sent.
  auto replay =
      post("/v1/devices/12/time",
           R"({"epoch":1700000000,"tz_offset_minutes":0,"confirm":true,"idempotency_key":" k "})");
  std::string replayed = answer;
  // 25 is the length of "idempotent_replay":false with its quotes. Only this flag may differ from
  // the first answer, so the stored epoch and ts_ms come back as well, not those of the new
  // request.
  replayed.replace(replayed.find(R"("idempotent_replay":false)"), 25,
                   R"("idempotent_replay":true)");
  EXPECT_EQ(replay.body, replayed);
  // Another device with the same key is dispatched anew.
  auto other = post("/v1/devices/13/time", body);
  EXPECT_NE(other.body.find(R"("device_id":13)"), std::string::npos);
  EXPECT_NE(other.body.find(R"("idempotent_replay":false)"), std::string::npos);
  // A key that equals another route's cache key does not meet that route's answer.
  server.state.idempotency->remember("control-stage:12:move_active::k1",
                                     json::Value::object({{"stage", json::Value(true)}}),
                                     clock.now_ms() + 30'000, clock.now_ms());
  // The key is spelled exactly like the entry stored above. A lookup by the bare client key would
  // find that entry and answer with its body; here the request is dispatched.
  auto foreign = post(
      "/v1/devices/12/time",
      R"({"epoch":1700000000,"tz_offset_minutes":0,"confirm":true,"idempotency_key":"control-stage:12:move_active::k1"})");
  EXPECT_NE(foreign.body.find(R"("idempotent_replay":false)"), std::string::npos) << foreign.body;
  ASSERT_TRUE(gateway.wait_for_lines(3, 2s));
  EXPECT_EQ(lines().size(), 3u);

  // After the window the request is dispatched again.
  clock.advance(30'000);
  // At exactly 30 s the stored answer no longer counts. This window is half as long as the one for
  // recording commands.
  post("/v1/devices/12/time", body);
  ASSERT_TRUE(gateway.wait_for_lines(4, 2s));

  auto g = server.runtime->read();
  EXPECT_EQ(g->timeline.back().message, "control.time_sync 'Time sync dispatched' from external");
}

TEST_F(DeviceControl, DeviceTimeSendFailureIsAuditedAndNotRemembered) {
  // One line goes to one device without a repeat, so the failure of the first call is the failure
  // of the whole request.
  sender->fail_call = 1;
  const std::string body =
      R"({"epoch":1700000000,"tz_offset_minutes":60,"confirm":true,"idempotency_key":"k"})";
  auto failed = post("/v1/devices/7/time", body);
  EXPECT_EQ(failed.status, 502u);
  EXPECT_EQ(
      failed.body,
      R"({"command":"GWCORE1 SEND SINGLE 7 0 3137303030303030303030303055","device_id":7,"error":"gateway_unreachable","message":"send UDP to 127.0.0.1:)" +
          std::to_string(gateway.port()) + R"(: No route to host","ok":false})");
  // A failed dispatch still leaves a timeline entry, with its own wording. A recording command
  // whose first send fails logs no activity at all.
  EXPECT_EQ(server.runtime->read()->timeline.back().message,
            "control.time_sync 'Time sync dispatch failed' from external");
  // The same body and key are dispatched afresh, so a client can retry after a 502 without
  // choosing a new key. This is call 2, which no longer matches fail_call.
  auto again = post("/v1/devices/7/time", body);
  EXPECT_EQ(again.status, 200u);
  EXPECT_NE(again.body.find(R"("idempotent_replay":false)"), std::string::npos);
  ASSERT_TRUE(gateway.wait_for_lines(1, 2s));
}

// ---- Gateway time -----------------------------------------------------------------------------

TEST_F(DeviceControl, GatewayTimeRefusalsInOrder) {
  // The order is epoch, time zone, confirmation, gateway id, live devices, and a row usually
  // carries the next fault too. Gateway 256 without confirm is refused for the confirmation first,
  // and only with confirm for its id.
  struct Case {
    const char* path;
    // Here the epoch is in seconds, and 4102444799 and 1577836800 are the accepted ends. An offset
    // of 7 minutes passes, as this route does not ask for a multiple of 15, unlike the device
    // route.
    const char* body;
    unsigned status;
    // Only a gateway without live devices gives 409; the other refusals concern the request itself
    // and give 400.
    const char* answer;
  } cases[] = {
      {"/v1/gateways/2/time", R"({"epoch":1577836799,"tz_offset_minutes":9999})", 400,
       R"J({"epoch":1577836799,"error":"epoch_out_of_range","gateway_id":2,"message":"epoch 1577836799 outside allowed range [1577836800, 4102444799] (2020-01-01 .. 2099-12-31)","ok":false})J"},
      {"/v1/gateways/2/time", R"({"epoch":4102444799,"tz_offset_minutes":-841})", 400,
       R"J({"error":"tz_offset_out_of_range","gateway_id":2,"message":"tz_offset_minutes must be in [-840, 840] (±14h)","ok":false,"tz_offset_minutes":-841})J"},
      {"/v1/gateways/256/time", R"({"epoch":1577836800,"tz_offset_minutes":7})", 400,
       R"({"error":"confirm_required","gateway_id":256,"message":"gateway time-set requires confirm: true; this is an operator override of NTP with no trust bypass","ok":false})"},
      {"/v1/gateways/256/time", R"({"epoch":1577836800,"tz_offset_minutes":7,"confirm":true})", 400,
       R"({"error":"gateway_id_out_of_range","gateway_id":256,"message":"gateway_id 256 exceeds u8 range expected by runtime device state","ok":false})"},
      {"/v1/gateways/255/time", R"({"epoch":1577836800,"tz_offset_minutes":7,"confirm":true})", 409,
       R"({"error":"no_live_devices_for_gateway","gateway_id":255,"message":"no live devices currently mapped to gateway 255; nothing to time-sync","ok":false})"},
  };
  for (const auto& c : cases) {
    auto r = post(c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
  }
  EXPECT_TRUE(sender->sent().empty());
}

TEST_F(DeviceControl, GatewayTimeFansOutByBroadcast) {
  base::FakeClock clock(1'700'000'000'000);
  base::ScopedClock scoped(clock);
  {
    // The inner block ends the write guard before seed_device asks for its own.
    auto g = server.runtime->write();
    g->gateways[4] = GatewayState::make(4, base::now_ms());
    g->gateways[4].last_source_addr = "10.0.0.7:14550";  // never used: the fan-out broadcasts
  }
  seed_device(3, false, 0, 4);
  seed_device(9, false, 0, 4);
  seed_device(11, false, 0, 4);
  server.runtime->write()->devices[11].stale = true;  // not a target
  auto r =
      post("/v1/gateways/4/time", R"({"epoch":1700000000,"tz_offset_minutes":7,"confirm":true})");
  // The payload is "1700000000000U": the epoch in seconds is sent as milliseconds, and the offset
  // of 7 minutes is not part of the command.
  const std::string l3 = "GWCORE1 SEND SINGLE 3 0 3137303030303030303030303055";
  const std::string l9 = "GWCORE1 SEND SINGLE 9 0 3137303030303030303030303055";
  EXPECT_EQ(r.status, 200u);
  // The command member joins the lines with a newline, which JSON writes as backslash and n, hence
  // the doubled backslash here. Targets are listed in ascending id order.
  EXPECT_EQ(
      r.body,
      R"({"command":")" + l3 + "\\n" + l9 +
          R"(","device_count":2,"epoch":1700000000,"gateway_id":4,"ok":true,"source":"operator","target_device_ids":[3,9],"trust_tier":"operator_set","ts_ms":1700000000000,"tz_offset_minutes":7,"warnings":[{"code":"fanout_per_device_time_sync","device_count":2,"message":"Gateway time set fans out authenticated single-device '<epoch_ms>U' commands to live devices because a gateway-local GWCLOCK authority is not yet proven in this repo."}]})");
  // The lines arriving here prove the broadcast: sent to the gateway's stored source address, they
  // would not reach this loopback receiver.
  ASSERT_TRUE(gateway.wait_for_lines(2, 2s));
  EXPECT_EQ(lines(), (std::vector<std::string>{l3, l9}));
  EXPECT_EQ(server.runtime->read()->timeline.back().message,
            "control.gateway_time_set 'Gateway time set' from operator");

  // Three targets, the second send fails: the third is never sent, the answer lists all three.
  server.runtime->write()->devices[11].stale = false;
  sender->fail_call = 4;  // calls 1 and 2 were the first request's
  auto failed =
      post("/v1/gateways/4/time", R"({"epoch":1700000000,"tz_offset_minutes":7,"confirm":true})");
  const std::string l11 = "GWCORE1 SEND SINGLE 11 0 3137303030303030303030303055";
  EXPECT_EQ(failed.status, 502u);
  EXPECT_EQ(
      failed.body,
      R"({"command":")" + l3 + "\\n" + l9 + "\\n" + l11 +
          R"(","error":"gateway_unreachable","gateway_id":4,"message":"send UDP to 127.0.0.1:)" +
          std::to_string(gateway.port()) + R"(: No route to host","ok":false})");
  // The answer came after the last send: the sender saw every line that could go out, and the
  // failed fourth never reached the socket, so the gateway's three lines are all there will be.
  EXPECT_EQ(sender->sent().size(), 4u);
  ASSERT_TRUE(gateway.wait_for_lines(3, 2s));
  // The third line is device 3 of the second request. Device 9 had already been served by the
  // first request, so a failure part way through leaves some devices set and others not.
  EXPECT_EQ(lines(), (std::vector<std::string>{l3, l9, l3}));
  EXPECT_EQ(server.runtime->read()->timeline.back().message,
            "control.gateway_time_set 'Gateway-scoped device time sync failed' from operator");
}

}  // namespace
}  // namespace tzor::ops_runtime::api

namespace tzor::ops_runtime::api {
namespace {

// The audit runs after the command went out: its failure answers 500, keeps the intent and stores
// nothing for replay.
TEST(RecordingAudit, FailureAnswers500AfterTheCommandWentOut) {
  // Built without a callback, so it records lines and does not reply. It is declared before the
  // server and therefore outlives it.
  fake_gateway::CommandGateway gateway;
  ServerFixture server;
  server.state.gateway_send = {"127.0.0.1", gateway.port()};
  // The parent folder does not exist, so the store file cannot be created and the audit write
  // fails, while sending is unaffected.
  server.state.store_path = server.folder() / "missing" / "store.sqlite";
  ASSERT_NE(server.start(), 0);
  {
    auto g = server.runtime->write();
    // The entry is made in advance because a recording command does not add unknown devices, and
    // the intent check at the end reads it with at().
    g->device_entry(12, base::now_ms()).sd_ok = true;
  }
  const std::string body = R"({"recording":false,"ack_timeout_ms":0,"idempotency_key":"k"})";
  // The second round repeats the same key. A stored answer would be replayed without sending, and
  // the gateway would stop at three lines instead of six.
  for (int i = 0; i < 2; ++i) {
    auto r = server.request("POST", "/v1/control/devices/12/recording", body, kJsonCt);
    EXPECT_EQ(r.status, 500u);
    auto doc = json::parse(r.body);
    ASSERT_TRUE(doc) << r.body;
    EXPECT_EQ(doc->find("error")->as_string(), "audit_trail_write_failed");
    EXPECT_TRUE(doc->find("message")->as_string().starts_with("audit trail write failed: "));
    EXPECT_EQ(doc->find("device_id")->as_unsigned(), 12u);
    EXPECT_EQ(doc->find("ok")->as_bool(), false);
  }
  // Both requests ran: nothing was stored for replay.
  ASSERT_TRUE(gateway.wait_for_lines(6, std::chrono::seconds(2)));
  // The intent outlives the 500, so a client must not read this error as a command that was never
  // given.
  EXPECT_EQ(server.runtime->read()->devices.at(12).recording.intent, RecordingIntent::Stop);
}

}  // namespace
}  // namespace tzor::ops_runtime::api

namespace tzor::ops_runtime::api {
namespace {

// Address and port fall back separately: port 0 is replaced by 14630 while the address given
// beside it is kept. A port counts only if the whole text is a number from 1 to 65535, so 65535 is
// taken and 65536, -5 and "12ab" are not.
TEST(GatewaySendSettingsFromEnv, DestinationAndPort) {
  struct Case {
    const char* addr;  // nullptr: unset
    const char* port;
    std::string want_addr;
    std::uint16_t want_port;
  } cases[] = {
      {nullptr, nullptr, "255.255.255.255", 14630}, {"127.0.0.1", "15000", "127.0.0.1", 15000},
      {"", "65535", "255.255.255.255", 65535},      {"127.0.0.9", "0", "127.0.0.9", 14630},
      {nullptr, "65536", "255.255.255.255", 14630}, {nullptr, "-5", "255.255.255.255", 14630},
      {nullptr, "12ab", "255.255.255.255", 14630},
  };
  for (const auto& c : cases) {
    // The environment belongs to the whole process and keeps the previous row's values, so each
    // row either overwrites (the last argument 1) or removes both variables before reading them.
    if (c.addr)
      ::setenv("TZOR_GATEWAY_BROADCAST_ADDR", c.addr, 1);
    else
      ::unsetenv("TZOR_GATEWAY_BROADCAST_ADDR");
    if (c.port)
      ::setenv("TZOR_GATEWAY_COMMAND_PORT", c.port, 1);
    else
      ::unsetenv("TZOR_GATEWAY_COMMAND_PORT");
    auto s = gateway_send_settings_from_env();
    // The message prints "-" for an unset variable, because streaming a null char pointer is not
    // allowed.
    EXPECT_EQ(s.broadcast_address, c.want_addr) << (c.addr ? c.addr : "-");
    EXPECT_EQ(s.port, c.want_port) << (c.port ? c.port : "-");
  }
  ::unsetenv("TZOR_GATEWAY_BROADCAST_ADDR");
  ::unsetenv("TZOR_GATEWAY_COMMAND_PORT");
}

}  // namespace
}  // namespace tzor::ops_runtime::api
