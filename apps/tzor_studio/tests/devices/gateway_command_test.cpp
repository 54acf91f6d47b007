/*
 * Drives send_gateway_command against fake gateways on loopback addresses and checks the reply,
 * the time taken and what is written to the timeline, events and activity log. A test builds a
 * DeviceCommands, points its broadcast setting at a gateway with gateway_at, and calls the command
 * with JSON made by args. The gateway's script decides the replies, which return to the sending
 * socket or go to the ingest listener that fills the runtime's shared status list. The fixture
 * near the end runs that listener for real. Many checks are time bounds around the wait and the
 * 250 ms quiet read.
 */
#include <gtest/gtest.h>

#include <tzor/base/log.hpp>
#include <tzor/fake_gateway/listen_side.hpp>

#include "devices/devices_support.hpp"

namespace tzor::studio {
namespace {

using namespace std::chrono_literals;
using namespace testing;
namespace fg = fake_gateway;
using ops_runtime::api::GatewaySendSettings;

// The payload's 28 hex digits make 14 bytes, the command_len expected in the statuses; 12 is the
// target device.
constexpr const char* kSubjectLine = "GWCORE1 SEND SINGLE 12 0 215355424A4543545F49443D3431";
// The form in which the reply and the activity log show the line; the gateway itself receives the
// full one.
constexpr const char* kSubjectRedacted = "GWCORE1 SEND SINGLE 12 0 <SUBJECT_ID_REDACTED>";

// A gateway on its own address that the commands' broadcast setting points at.
std::unique_ptr<fg::ListeningGateway> gateway_at(DeviceCommands& c, int n,
                                                 fg::ListeningGateway::Script script,
                                                 std::optional<std::string> ingest = {}) {
  fg::ListeningGateway::Options o;
  o.address = gateway_address(n);
  o.power_port = 0;
  o.ingest_target = std::move(ingest);
  auto g = std::make_unique<fg::ListeningGateway>(o, std::move(script));
  // All send settings go back to their defaults and then the broadcast address is set, so a test
  // that wants another value must assign it after this call. The caller owns the gateway and must
  // hold it for as long as replies are needed.
  c.ops.gateway_send = GatewaySendSettings{};
  c.ops.gateway_send.broadcast_address = o.address;
  return g;
}

fg::ListeningGateway::Script replies(std::vector<fg::Outgoing> out) {
  // The list is captured by value, so the script can outlive the caller's vector, and it gives the
  // same replies to every datagram.
  return [out](const fg::Datagram&) { return out; };
}

fg::Outgoing status(std::optional<std::string> phase, std::optional<std::string> st,
                    std::optional<long long> source, std::optional<long long> target,
                    std::chrono::milliseconds delay = 0ms) {
  // An empty optional leaves its field unset, which lets a case tell a missing phase or device
  // from a zero one.
  fg::ReplyFields f;
  f.phase = std::move(phase);
  f.status = std::move(st);
  f.source_device_id = source;
  f.target_device_id = target;
  return {fg::encode_reply(f), fg::Outgoing::To::Sender, std::nullopt, delay};
}

fg::Outgoing config(std::string kind, std::optional<std::string> setting,
                    std::chrono::milliseconds delay = 0ms) {
  // The status is "ok" throughout, so what ends a wait in these cases is the kind and the setting,
  // not an error.
  fg::ReplyFields f;
  f.kind = std::move(kind);
  f.status = "ok";
  f.setting = std::move(setting);
  return {fg::encode_reply(f), fg::Outgoing::To::Sender, std::nullopt, delay};
}

std::string args(const std::string& line, const std::string& more = "") {
  // The line is encoded as a JSON string, so tabs and line ends survive the trip. more is raw JSON
  // and must begin with its own comma.
  return R"({"line":)" + json::to_string(json::Value(line)) + more + "}";
}

// The three statuses a gateway sends for a command it relayed to the device (its first request),
// as the studio passes them on with the controller it heard them from.
std::string gateway_statuses(const std::string& label, unsigned device, unsigned len,
                             const std::string& reply) {
  // request_id is fixed at 1, so the expected text holds just for the first command a gateway
  // receives. A test that compares it needs a fresh gateway.
  const std::string d = std::to_string(device);
  // source says whether source_device_id appears. It is left out of the submitted status, where
  // the gateway speaks for itself and the device has not answered yet.
  auto one = [&](const char* status, const char* phase, const std::string& message, bool source) {
    return R"({"command_len":)" + std::to_string(len) + R"(,"controller_id":")" + label +
           R"(","kind":"gateway_core_command_status","message":")" + message + R"(","phase":")" +
           phase + R"(","request_id":1,)" +
           (source ? R"("source_device_id":)" + d + "," : std::string()) + R"("status":")" +
           status + R"(","target_device_id":)" + d +
           R"(,"target_group_id":0,"target_mode":"single"})";
  };
  return one("sent", "submitted", "gateway 1 accepted command for device " + d, false) + "," +
         one("accepted", "ack", "core transport ACK from device " + d + ": accepted", true) + "," +
         one("ok", "result", "core command result from device " + d + ": ok (" + reply + ")", true);
}

json::Value parsed(const Reply& r) {
  auto v = json::parse(r.payload);
  // Text that is not JSON becomes a default value, which count_of then treats as having no such
  // key.
  return v ? *v : json::Value();
}

std::uint64_t count_of(const Reply& r, const char* key) {
  const json::Value v = parsed(r);
  const json::Value* n = v.is_object() ? v.find(key) : nullptr;
  // 9999 matches no count expected in these tests, so a missing key or a value of another kind
  // fails the comparison instead of passing as 0.
  return n != nullptr && n->kind() == json::Kind::Unsigned ? n->as_unsigned() : 9999;
}

TEST(GatewayCommandLine, SentTrimmedOnceAndAnsweredExactly) {
  DeviceCommands c;
  auto gw = gateway_at(c, 10, *fg::named_script("status", gateway_address(10)));
  ASSERT_TRUE(gw->ok());
  // The sink has to exist before the call, or the records checked at the end would not be
  // captured.
  base::log::CaptureSink logs;
  // Both the line and the address carry surrounding blanks, and the exact comparisons below prove
  // that both are trimmed.
  const auto r = c.call("send_gateway_command",
                        args(std::string(" \t") + kSubjectLine + " \r\n",
                             R"(,"gatewayIpv4":" 127.22.1.10 ","waitTimeoutMs":5000)"));
  ASSERT_TRUE(r.ok) << r.payload;
  const std::string label = "network:127.22.1.10";
  const std::string statuses = gateway_statuses(label, 12, 14, "OK !SUBJECT_ID=41");
  // Here every reply is a status, so responses and statuses hold the same three entries. The two
  // lists differ once a config reply arrives, which counts as a response alone.
  EXPECT_EQ(r.payload, R"({"controller_id":")" + label + R"(","line":")" + kSubjectRedacted +
                           R"(","response_count":3,"responses":[)" + statuses +
                           R"(],"status_count":3,"statuses":[)" + statuses +
                           R"(],"transport":"network_udp"})");
  EXPECT_LT(r.elapsed, 1000ms) << "the final status ends the wait";
  const auto sent = gw->command_datagrams();
  // One datagram for one call: the command is not repeated while the replies are awaited.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, kSubjectLine) << "trimmed, no line ending";
  EXPECT_EQ(c.timeline(),
            std::vector<std::string>{
                "info|control|gateway command sent over network_udp responses=3 statuses=3"});
  EXPECT_EQ(c.event_names(), std::vector<std::string>{"alerts/raised"});
  EXPECT_EQ(
      c.activity_without_time(),
      std::vector<std::string>{R"({"action":"gateway_cmd","command":"send_gateway_command:)" +
                               std::string(kSubjectRedacted) + R"(","gw_id":")" + label + R"("})"});
  // Only the gateway saw the payload: no log line carries it, in hex or decoded.
  for (const auto& rec : logs.records()) {
    EXPECT_EQ(rec.message.find("215355424A4543545F49443D3431"), std::string::npos) << rec.message;
    EXPECT_EQ(rec.message.find("!SUBJECT_ID=41"), std::string::npos) << rec.message;
  }
}

TEST(GatewayCommandLine, RefusalsSendAndWriteNothing) {
  struct Case {
    const char* name;
    std::string args;
    std::string error;
  };
  const Case cases[] = {
      {"blank line", args(" \t "), "gateway command line is empty"},
      {"family word without its space", args("GWCORE1"),
       "gateway command line must start with GWCORE1 or GWCFG1"},
      {"lower-case family", args("gwcore1 SEND ALL 0 0 00"),
       "gateway command line must start with GWCORE1 or GWCFG1"},
      {"another family", args("GWSPEED2 STREAM 1 2 3"),
       "gateway command line must start with GWCORE1 or GWCFG1"},
      {"not an address", args("GWCFG1 GET x", R"(,"gatewayIpv4":"192.168.7")"),
       "gateway controller must be an IPv4 address, received 192.168.7"},
      {"multicast", args("GWCFG1 GET x", R"(,"gatewayIpv4":" 239.1.1.1")"),
       "gateway controller must be a unicast IPv4 address, received 239.1.1.1"},
      {"unspecified", args("GWCFG1 GET x", R"(,"gatewayIpv4":"0.0.0.0")"),
       "gateway controller must be a unicast IPv4 address, received 0.0.0.0"},
      {"limited broadcast", args("GWCFG1 GET x", R"(,"gatewayIpv4":"255.255.255.255")"),
       "gateway controller must be a unicast IPv4 address, received 255.255.255.255"},
      {"missing line", "{}",
       "invalid args `line` for command `send_gateway_command`: command send_gateway_command "
       "missing required key line"},
  };
  DeviceCommands c;
  // The gateway listens where a broadcast would go, so a refused line that was sent after all
  // would be recorded.
  auto gw = gateway_at(c, 11, *fg::named_script("status", gateway_address(11)));
  for (const auto& k : cases) {
    const auto r = c.call("send_gateway_command", k.args);
    EXPECT_FALSE(r.ok) << k.name;
    EXPECT_EQ(r.payload, k.error) << k.name;
  }
  // Gives a wrongly sent datagram time to arrive; without the pause the emptiness check could pass
  // too early.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(gw->command_datagrams().empty());
  EXPECT_TRUE(c.timeline().empty());
  EXPECT_TRUE(c.event_names().empty());
  EXPECT_TRUE(c.activity->lines().empty());
}

TEST(GatewayCommandLine, ReplyThatIsNotJsonEndsTheCallWithNothingWritten) {
  DeviceCommands c;
  auto gw = gateway_at(c, 12, *fg::named_script("not-json", gateway_address(12)));
  const auto r = c.call("send_gateway_command", args("GWCORE1 SEND ALL 0 0 72"));
  EXPECT_FALSE(r.ok);
  // rfind with position 0 tests for a prefix, as the parser's own words follow it.
  EXPECT_EQ(r.payload.rfind("gateway status parse failed: ", 0), 0u) << r.payload;
  // The command had already gone out when the reply failed to parse, yet no record of it is left
  // in the timeline, the events or the activity log.
  EXPECT_TRUE(c.timeline().empty());
  EXPECT_TRUE(c.event_names().empty());
  EXPECT_TRUE(c.activity->lines().empty());
}

TEST(GatewayCommandLine, OversizedReplyIsCutAtTheBufferAndFailsToParse) {
  DeviceCommands c;
  auto gw = gateway_at(c, 13, *fg::named_script("oversized", gateway_address(13)));
  const auto r = c.call("send_gateway_command", args("GWCORE1 SEND ALL 0 0 72"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.payload.rfind("gateway status parse failed: ", 0), 0u) << r.payload;
}

TEST(GatewayCommandLine, BlankRepliesAreSkipped) {
  DeviceCommands c;
  auto gw = gateway_at(c, 14, *fg::named_script("blank", gateway_address(14)));
  const auto r = c.call("send_gateway_command", args("GWCORE1 SEND SINGLE 4 0 72"));
  ASSERT_TRUE(r.ok) << r.payload;
  // The blank datagrams are neither counted nor parsed; parsing one would have failed the call as
  // in the not-json test.
  EXPECT_EQ(count_of(r, "status_count"), 3u);
}

TEST(GatewayCommandLine, WaitClamps) {
  // An absent wait means 2500 ms, and a given one is held between 250 and 30000 ms.
  EXPECT_EQ(gateway_command_wait(std::nullopt), 2500ms);
  EXPECT_EQ(gateway_command_wait(0), 250ms);
  EXPECT_EQ(gateway_command_wait(100000), 30000ms);
  EXPECT_EQ(gateway_command_wait(1234), 1234ms);

  // A silent gateway: the call lasts the clamped wait, plus at most one read time-out.
  struct Case {
    const char* name;
    std::string more;
    std::chrono::milliseconds at_least, below;
  };
  // The upper bounds leave room for one 250 ms read beyond the wait: 250 + 250 = 500 is below 750,
  // and 2500 + 250 = 2750 is below 3100.
  const Case cases[] = {
      {"0 waits 250 ms", R"(,"waitTimeoutMs":0)", 250ms, 750ms},
      {"absent waits 2500 ms", "", 2500ms, 3100ms},
  };
  DeviceCommands c;
  auto gw = gateway_at(c, 15, *fg::named_script("silent", gateway_address(15)));
  for (const auto& k : cases) {
    const auto r = c.call("send_gateway_command", args("GWCFG1 GET espnow_rate_ms", k.more));
    // Silence is not an error; the call succeeds with empty lists.
    ASSERT_TRUE(r.ok) << r.payload;
    EXPECT_GE(r.elapsed, k.at_least) << k.name;
    EXPECT_LT(r.elapsed, k.below) << k.name;
    // Broadcast line, no answer: no controller at all.
    EXPECT_EQ(r.payload,
              R"({"controller_id":null,"line":"GWCFG1 GET espnow_rate_ms","response_count":0,)"
              R"("responses":[],"status_count":0,"statuses":[],"transport":"network_udp"})")
        << k.name;
  }
}

TEST(GatewayCommandLine, WhatEndsTheWait) {
  struct Case {
    const char* name;
    std::string line;
    std::string more;
    std::vector<fg::Outgoing> replies;
    // True expects the end in under 600 ms, false expects the full 1200 ms wait.
    bool ends_early;
    std::uint64_t statuses, responses;
  };
  const std::string core = "GWCORE1 SEND SINGLE 3 0 72";
  const std::string cfg = "GWCFG1 SET x 1";
  // A core line ends on a final status, and an error ends it without a phase but not while
  // submitted. With expected devices each distinct id must report, so [3,5,3] still lacks 5 after
  // device 3. The target id stands in when the source is absent, but a source of 0 is taken as
  // given and does not fall back to target 5. Config replies end config lines alone, and an
  // unrelated kind such as gateway_hello is counted nowhere.
  const Case cases[] = {
      {"phase local", core, "", {status("local", "ok", 3, {})}, true, 1, 1},
      {"phase timeout", core, "", {status("timeout", "ok", {}, 3)}, true, 1, 1},
      {"error without a phase", core, "", {status({}, "error", {}, {})}, true, 1, 1},
      {"error while submitted", core, "", {status("submitted", "error", 3, {})}, false, 1, 1},
      {"final for 3 of 3 and 5",
       core,
       R"(,"expectedDeviceIds":[3,5,3])",
       {status("result", "ok", 3, {})},
       false,
       1,
       1},
      {"then a final target 5",
       core,
       R"(,"expectedDeviceIds":[3,5])",
       {status("result", "ok", 3, {}), status("result", "ok", {}, 5, 30ms)},
       true,
       2,
       2},
      {"source 0 with target 5 counts for none",
       core,
       R"(,"expectedDeviceIds":[5])",
       {status("result", "ok", 0, 5)},
       false,
       1,
       1},
      {"a config reply does not end a core line",
       core,
       "",
       {config("gateway_config_ack", "rate")},
       false,
       0,
       1},
      {"other kinds are dropped",
       core,
       "",
       {config("gateway_hello", std::nullopt), status("result", "ok", 3, {}, 20ms)},
       true,
       1,
       1},
      {"any other setting ends a config line",
       cfg,
       "",
       {config("gateway_config_ack", "rate")},
       true,
       0,
       1},
      {"no setting ends a config line",
       cfg,
       "",
       {config("gateway_config_status", std::nullopt)},
       true,
       0,
       1},
      {"a status ends a config line at the next quiet read",
       cfg,
       "",
       {status("result", "ok", 3, {})},
       true,
       1,
       1},
  };
  DeviceCommands c;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& k = cases[i];
    // Case i gets address 20 + i, so the twelve cases use 20 to 31 and a late reply to one case
    // cannot come from the next one's gateway.
    auto gw = gateway_at(c, 20 + static_cast<int>(i), replies(k.replies));
    ASSERT_TRUE(gw->ok()) << k.name;
    const auto r =
        c.call("send_gateway_command", args(k.line, R"(,"waitTimeoutMs":1200)" + k.more));
    ASSERT_TRUE(r.ok) << k.name << ": " << r.payload;
    // 600 ms lies above one 250 ms quiet read, which the last case needs before it ends, and well
    // below the 1200 ms wait.
    if (k.ends_early)
      EXPECT_LT(r.elapsed, 600ms) << k.name;
    else
      EXPECT_GE(r.elapsed, 1200ms) << k.name;
    EXPECT_EQ(count_of(r, "status_count"), k.statuses) << k.name;
    EXPECT_EQ(count_of(r, "response_count"), k.responses) << k.name;
  }
}

TEST(GatewayCommandLine, RateSettingWaitsForOneQuietReadTimeOut) {
  DeviceCommands c;
  // Unlike the setting "rate" in the table above, espnow_rate_ms does not end the wait with its
  // first reply. The second comes 100 ms later and must still be collected: 100 + 250 = 350 ms at
  // the earliest.
  auto gw = gateway_at(c, 40,
                       replies({config("gateway_config_ack", "espnow_rate_ms"),
                                config("gateway_config_status", "espnow_rate_ms", 100ms)}));
  const auto r = c.call("send_gateway_command",
                        args("GWCFG1 SET espnow_rate_ms 20", R"(,"waitTimeoutMs":5000)"));
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(count_of(r, "response_count"), 2u);
  EXPECT_GE(r.elapsed, 350ms) << "the second reply, then 250 ms of quiet";
  // Far below the 5000 ms asked for, so it was the quiet read that ended the call and not the
  // deadline.
  EXPECT_LT(r.elapsed, 1200ms);
}

TEST(GatewayCommandLine, BroadcastKeepsTheFirstGatewayThatAnswers) {
  DeviceCommands c;
  auto gw = gateway_at(c, 41, *fg::named_script("two-gateways", gateway_address(41)));
  const auto r = c.call("send_gateway_command", args("GWCORE1 SEND SINGLE 9 0 72"));
  ASSERT_TRUE(r.ok) << r.payload;
  const json::Value v = parsed(r);
  // The line was broadcast, so the controller is learned from the first answer and then filters
  // the later ones.
  EXPECT_EQ(v.find("controller_id")->as_string(), "network:127.22.1.41");
  ASSERT_EQ(count_of(r, "status_count"), 3u) << "the second gateway's replies are dropped";
  for (const auto& s : v.find("statuses")->as_array())
    EXPECT_EQ(s.find("controller_id")->as_string(), "network:127.22.1.41");
}

TEST(GatewayCommandLine, EmptyControllerFallsBackToTheDirectLinkAdapter) {
  DeviceCommands c;
  auto gw = gateway_at(c, 42, *fg::named_script("status", gateway_address(42)));
  // Broadcasts would go nowhere: only the adapter's gateway address reaches the fake gateway.
  c.ops.gateway_send.broadcast_address = gateway_address(43);
  {
    // The cache is shared state with its own lock, taken here as for any other writer. The entry
    // is stamped with the present time and names address 42, where the gateway listens.
    std::lock_guard g(c.ops.direct_link_cache->lock);
    c.ops.direct_link_cache->entry.emplace(std::chrono::steady_clock::now(),
                                           DirectLinkAdapter{"eth9", "127.22.1.2", "127.22.1.42"});
  }
  // An address of blanks counts as no address, which is what lets the cached adapter decide the
  // target.
  const auto r =
      c.call("send_gateway_command", args("GWCORE1 SEND SINGLE 9 0 72", R"(,"gatewayIpv4":"  ")"));
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(parsed(r).find("controller_id")->as_string(), "network:127.22.1.42");
  EXPECT_EQ(gw->command_datagrams().size(), 1u);
}

// The live runtime's own ingest listener and processor fill the shared lists.
class IngestRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ops_runtime::RuntimeTaskInputs in;
    // The tasks share the store path and the runtime with the commands under test. Without that
    // the listener would fill a list the command never looks at.
    in.store_path = c_.ops.store_path;
    in.runtime = c_.ops.runtime;
    // Port 0 lets the system pick free ports, so parallel runs do not collide; the hook below
    // reports the one chosen for ingest.
    in.udp_bind = in.live_ecg_bind = in.api_bind = in.external_api_bind = "127.0.0.1:0";
    in.live_ecg_enabled = false;
    ops_runtime::RuntimeTaskHooks hooks;
    hooks.on_udp_bound = [this](std::uint16_t p) { udp_port_ = p; };
    tasks_ = ops_runtime::spawn_runtime_tasks(std::move(in), hooks);
    // Polls for up to 200 times 10 ms, or 2 seconds. A fatal failure on the next line keeps the
    // test body from running without a listener.
    for (int i = 0; i < 200 && udp_port_ == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_NE(udp_port_.load(), 0);
  }
  void TearDown() override {
    // The check is needed because TearDown also runs after a SetUp that failed before the tasks
    // were made.
    if (tasks_) tasks_->stop();
  }
  std::string ingest() const { return "127.0.0.1:" + std::to_string(udp_port_.load()); }
  // A running total that keeps growing after the list has reached its limit, so it can tell
  // arrivals that the list size cannot.
  std::uint64_t appended() { return c_.ops.runtime->read()->gateway_command_statuses_appended; }
  // Waits up to 3 seconds for the total to reach n and returns false on time-out, leaving the
  // verdict to the caller.
  bool appended_reaches(std::uint64_t n) {
    for (int i = 0; i < 300; ++i) {
      if (appended() >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  DeviceCommands c_;
  // Atomic because the bound hook may store it from another thread while SetUp polls.
  std::atomic<std::uint16_t> udp_port_{0};
  // Declared last and so destroyed first, while the port and the commands that the tasks refer to
  // still exist.
  std::unique_ptr<ops_runtime::RuntimeTasks> tasks_;
};

TEST_F(IngestRoad, ReplyFoundAfterTheListIsFull) {
  auto gw = gateway_at(c_, 44, *fg::named_script("ingest", gateway_address(44)), ingest());
  std::vector<fg::Outgoing> earlier;
  // 130 statuses overfill the list of 128 by two.
  for (std::uint32_t i = 0; i < 130; ++i) {
    fg::ReplyFields f;
    f.phase = "result";
    f.status = "ok";
    f.request_id = i;
    earlier.push_back({fg::encode_reply(f), fg::Outgoing::To::Ingest});
  }
  gw->send(earlier);
  // The call must start with the list already full, so all 130 have to be counted before it.
  ASSERT_TRUE(appended_reaches(130));
  // From here on the size stays at 128 when a new status arrives. Finding new replies by comparing
  // list sizes would miss them.
  EXPECT_EQ(c_.ops.runtime->read()->gateway_command_statuses.size(), 128u);

  const auto r = c_.call(
      "send_gateway_command",
      args("GWCORE1 SEND SINGLE 7 0 72", R"(,"gatewayIpv4":"127.22.1.44","waitTimeoutMs":3000)"));
  ASSERT_TRUE(r.ok) << r.payload;
  const std::string label = "network:127.22.1.44";
  // The payload 72 is one byte, hence the length 1.
  const std::string statuses = gateway_statuses(label, 7, 1, "ACQ_START_REQUESTED");
  EXPECT_EQ(r.payload,
            R"({"controller_id":")" + label +
                R"(","line":"GWCORE1 SEND SINGLE 7 0 72","response_count":3,"responses":[)" +
                statuses + R"(],"status_count":3,"statuses":[)" + statuses +
                R"(],"transport":"network_udp"})");
  EXPECT_LT(r.elapsed, 1500ms) << "a completion in the shared list ends the wait";
}

TEST_F(IngestRoad, ReplySeenOnTheSocketAndInTheListCountsOnce) {
  fg::ReplyFields f;
  // "submitted" is not a final phase, so the call lasts its whole 800 ms and both copies have time
  // to arrive.
  f.phase = "submitted";
  f.status = "ok";
  f.target_device_id = 8;
  const std::string text = fg::encode_reply(f);
  // Both routes carry the identical text, so the two copies can be recognised as one reply.
  auto gw = gateway_at(
      c_, 45, replies({{text, fg::Outgoing::To::Sender}, {text, fg::Outgoing::To::Ingest}}),
      ingest());
  // The list is written by the ingest processor, which opens the store before it reads its
  // first datagram; on a loaded machine that outlasted the whole wait, and the list copy came
  // after the call. An earlier status, for another command, is in the list once it reads.
  fg::ReplyFields earlier;
  earlier.phase = "result";
  earlier.status = "ok";
  earlier.target_device_id = 9;
  gw->send({{fg::encode_reply(earlier), fg::Outgoing::To::Ingest}});
  ASSERT_TRUE(appended_reaches(1));
  const auto r = c_.call(
      "send_gateway_command",
      args("GWCORE1 SEND SINGLE 8 0 72", R"(,"gatewayIpv4":"127.22.1.45","waitTimeoutMs":800)"));
  ASSERT_TRUE(r.ok) << r.payload;
  // The earlier status plus the list copy make 2. Without this check a count of 1 below could
  // merely mean that the copy never came.
  EXPECT_EQ(appended(), 2u) << "the list copy arrived";
  // The earlier status for device 9 was in the list before the call and is not counted either.
  EXPECT_EQ(count_of(r, "status_count"), 1u);
  EXPECT_EQ(count_of(r, "response_count"), 1u);
}

TEST(GatewayCommandLine, WithoutThePoolItAnswersAtOnce) {
  // false builds the commands without a pool. The call must then fail with a message instead of
  // waiting for a worker that does not exist.
  DeviceCommands c(false);
  const auto r = c.call("send_gateway_command", args("GWCORE1 SEND ALL 0 0 72"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.payload,
            "send_gateway_command needs the command pool, which is not wired in this program");
}

TEST(GatewayCommandLine, WaitingHoldsNoPoolThread) {
  // Eight silent exchanges at once on a four-thread pool all end near their own wait.
  DeviceCommands c;
  // If a wait held its thread, eight calls on four threads would need two rounds of 1000 ms, and
  // the later ones would take about 2000 ms, over the 1800 ms limit.
  auto gw = gateway_at(c, 46, *fg::named_script("silent", gateway_address(46)));
  std::vector<std::future<Reply>> calls;
  for (int i = 0; i < 8; ++i)
    calls.push_back(std::async(std::launch::async, [&c] {
      // c.call blocks until the answer is there, so each call needs a thread of its own to overlap
      // with the others. The lambdas borrow c, which is declared before the futures and so
      // outlives them.
      return c.call("send_gateway_command", args("GWCFG1 GET x", R"(,"waitTimeoutMs":1000)"));
    }));
  for (auto& f : calls) {
    const auto r = f.get();
    EXPECT_TRUE(r.ok) << r.payload;
    EXPECT_LT(r.elapsed, 1800ms);
  }
}

}  // namespace
}  // namespace tzor::studio
