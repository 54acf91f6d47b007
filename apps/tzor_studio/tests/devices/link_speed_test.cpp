// The direct-link speed test against the fake gateway's speed-test side on a loopback address of
// its own, through the command on a real command pool.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <tzor/base/event_sink.hpp>
#include <tzor/fake_gateway/speed_side.hpp>
#include <tzor/ops_runtime/api_server.hpp>

#include "devices/direct_link.hpp"
#include "devices/direct_link_commands.hpp"
#include "devices/link_speed.hpp"
#include "devices/link_support.hpp"
#include "platform/adapter_probe_fake.hpp"

namespace tzor::studio {
namespace {

using fake_gateway::SpeedGateway;
using fake_gateway::SpeedScenario;
using testing::ActivityScope;
using testing::call;

// The command on a pool of `threads`, aimed at `address` (no adapter is found).
struct SpeedRig {
  boost::asio::thread_pool pool;
  base::RecordingEventSink events;
  Dispatcher dispatcher{[](std::function<void()> job) { job(); }};
  ActivityScope activity;

  explicit SpeedRig(const std::string& address, std::size_t threads = 2) : pool(threads) {
    LiveOpsState ops;
    ops.gateway_send.direct_gateway_ipv4 = address;
    ops.gateway_send.port = fake_gateway::kSpeedTestPort;
    LiveCommandEnv env;
    env.state = [ops] { return std::optional<LiveOpsState>(ops); };
    env.adapter_probe = fixture_adapter_probe(std::string());
    env.events = [this] { return static_cast<base::EventSink*>(&events); };
    env.pool = pool.get_executor();
    register_direct_link_commands(dispatcher, env);
  }
  ~SpeedRig() { pool.join(); }
  json::Value run(const std::string& args) {
    auto a = call(dispatcher, "speed_test_gateway_direct_link", args);
    EXPECT_TRUE(a.ok) << a.payload;
    auto v = json::parse(a.payload);
    EXPECT_TRUE(v) << a.payload;
    return v ? *v : json::Value();
  }
  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const auto& p : events.payloads("gateway/speed-test-progress"))
      out.push_back(json::parse(p)->find("stage")->as_string());
    return out;
  }
};

std::uint64_t u(const json::Value& v, const char* key) {
  return v.find(key)->as_unsigned();
}
double f(const json::Value& v, const char* key) {
  return v.find(key)->as_double();
}

TEST(SpeedTest, CountsTheStreamAndJudgesStability) {
  struct Case {
    const char* name;
    SpeedScenario scenario;
    std::uint64_t sent, received, lost;
    double loss;
    bool stable;
  };
  SpeedScenario drops;
  drops.packets = 1000;
  drops.drop_every = 100;
  SpeedScenario nineteen;
  nineteen.packets = 19;
  SpeedScenario mixed;
  mixed.packets = 100;
  mixed.malformed_mix = true;
  mixed.foreign_address = "127.0.0.62";
  SpeedScenario early;
  early.packets = 200;
  early.stop_after = 50;
  early.send_end = false;
  const std::vector<Case> cases = {
      {"990 of 1000 arrive", drops, 1000, 990, 10, 1.0, true},
      {"19 packets, no loss", nineteen, 19, 19, 0, 0.0, false},
      {"malformed and other-address datagrams are not counted", mixed, 100, 100, 0, 0.0, true},
      {"no end packet, an early stop", early, 50, 50, 0, 0.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpeedGateway gw("127.0.0.61", c.scenario);
    ASSERT_TRUE(gw.ok());
    SpeedRig rig("127.0.0.61");
    auto r = rig.run(R"({"durationMs":500,"packetSizeBytes":1000})");
    EXPECT_EQ(u(r, "sent_packets"), c.sent);
    EXPECT_EQ(u(r, "received_packets"), c.received);
    EXPECT_EQ(u(r, "lost_packets"), c.lost);
    EXPECT_DOUBLE_EQ(f(r, "loss_percent"), c.loss);
    EXPECT_EQ(r.find("stable")->as_bool(), c.stable);
    EXPECT_TRUE(r.find("success")->as_bool());
    EXPECT_EQ(r.find("trials")->as_array().size(), 1u) << "a given size runs the quick trial only";
    EXPECT_EQ(rig.stages(),
              (std::vector<std::string>{"running", c.stable ? "stable" : "unstable", "complete"}));
    ASSERT_EQ(gw.requests().size(), 1u);
    EXPECT_TRUE(gw.requests()[0].line.starts_with("GWSPEED2 STREAM "));
    EXPECT_TRUE(gw.requests()[0].line.ends_with(" 500 1000")) << gw.requests()[0].line;
  }
}

TEST(SpeedTest, ProgressResultAndLogAreExact) {
  SpeedScenario sc;
  sc.packets = 1000;
  sc.drop_every = 100;
  sc.reported_ms = 500;
  SpeedGateway gw("127.0.0.63", sc);
  SpeedRig rig("127.0.0.63");
  auto r = rig.run(R"({"durationMs":500,"packetSizeBytes":1000})");
  const auto payloads = rig.events.payloads("gateway/speed-test-progress");
  ASSERT_EQ(payloads.size(), 3u);
  EXPECT_EQ(payloads[0],
            R"x({"stage":"running","setup_label":"1000B quick","current_index":1,"total":1,)x"
            R"x("packet_size_bytes":1000,"summary":"Testing 1000 B packets (1/1)","trial":null})x");
  const auto trial = *json::parse(payloads[1]);
  const double dl = f(*trial.find("trial"), "download_mbps");
  char dl2[32];
  std::snprintf(dl2, sizeof dl2, "%.2f", dl);
  EXPECT_EQ(trial.find("summary")->as_string(),
            std::string("1000B quick: ") + dl2 + " Mbps, loss 1.0%, stable");
  const auto done = *json::parse(payloads[2]);
  EXPECT_EQ(done.find("summary")->as_string(), std::string("best 1000B quick: gateway\u2192app ") +
                                                   dl2 +
                                                   " Mbps, 990/1000 packets, loss 1.0% stable");
  EXPECT_EQ(u(done, "current_index"), 1u);
  EXPECT_EQ(json::to_string(*done.find("trial")), json::to_string(*trial.find("trial")));
  // The gateway's own rate: its byte count over its 500 ms.
  EXPECT_DOUBLE_EQ(f(r, "roundtrip_mbps"), 1000.0 * 1000 * 8 / 0.5 / 1e6);
  EXPECT_EQ(u(r, "duration_ms"), 500u);
  for (auto key : {"upload_mbps", "rtt_min_ms", "rtt_avg_ms", "rtt_max_ms"})
    EXPECT_EQ(f(r, key), 0.0) << key;
  EXPECT_EQ(r.find("best_setup_label")->as_string(), "1000B quick");
  EXPECT_EQ(u(r, "recommended_packet_size_bytes"), 1000u);
  EXPECT_EQ(r.find("summary")->as_string(), done.find("summary")->as_string());
  const auto lines = rig.activity.log->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(
      R"({"action":"gateway_cmd","command":"speed_test","gw_id":"127.0.0.63","ts_ms":)"))
      << lines[0];
}

TEST(SpeedTest, ASilentGatewayGivesTheNoStreamResultWithoutHoldingThePool) {
  SpeedScenario silent;
  silent.silent = true;
  SpeedGateway gw("127.0.0.64", silent);
  SpeedRig rig("127.0.0.64", 1);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto result = std::make_shared<std::string>();
  CommandMessage m;
  m.name = "speed_test_gateway_direct_link";
  m.args = *json::parse(R"({"durationMs":500,"packetSizeBytes":200})");
  m.answer = std::make_unique<Answer>([answered, result](bool, std::string p) {
    *result = std::move(p);
    answered->store(true);
  });
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(rig.dispatcher.invoke_handler(m));
  // The only pool thread stays free while the stream is awaited.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::atomic<bool> ran{false};
  boost::asio::post(rig.pool, [&] { ran = true; });
  EXPECT_TRUE(testing::wait_for([&] { return ran.load(); }, 1000));
  EXPECT_FALSE(answered->load());
  ASSERT_TRUE(testing::wait_for([&] { return answered->load(); }, 6000));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, std::chrono::milliseconds(2500)) << "no data: the hard stop at 500 + 2000 ms";
  EXPECT_LT(took, std::chrono::milliseconds(4500));
  auto r = *json::parse(*result);
  EXPECT_FALSE(r.find("success")->as_bool());
  EXPECT_EQ(r.find("summary")->as_string(),
            "No speed-test stream from 127.0.0.64; flash the latest gateway firmware");
  EXPECT_EQ(u(r, "received_packets"), 0u);
  EXPECT_EQ(f(r, "loss_percent"), 100.0);
  EXPECT_EQ(f(r, "download_mbps"), 0.0);
  EXPECT_EQ(rig.stages(), (std::vector<std::string>{"running", "unstable", "complete"}));
}

TEST(SpeedTest, WithoutArgumentsAQuickThenAConfirmTrial) {
  SpeedScenario quick;
  quick.packets = 100;
  SpeedScenario unstable;  // the confirm trial loses a quarter
  unstable.packets = 100;
  unstable.drop_every = 4;
  SpeedGateway gw("127.0.0.65");
  gw.set_scenarios({quick, unstable});
  SpeedRig rig("127.0.0.65");
  auto r = rig.run("{}");
  EXPECT_EQ(rig.stages(),
            (std::vector<std::string>{"running", "stable", "confirming", "unstable", "complete"}));
  const auto reqs = gw.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_TRUE(reqs[0].line.ends_with(" 900 1472")) << reqs[0].line;
  EXPECT_TRUE(reqs[1].line.ends_with(" 2000 1472")) << reqs[1].line;
  EXPECT_NE(reqs[0].line, reqs[1].line.substr(0, reqs[0].line.size())) << "each its own stream id";
  // 120 ms after the quick trial, then 180 ms before the confirm request (the quick stream
  // itself ends with its last packet, a little before 900 ms).
  EXPECT_GE(reqs[1].at - reqs[0].at, std::chrono::milliseconds(850 + 300));
  const auto progress = rig.events.payloads("gateway/speed-test-progress");
  EXPECT_EQ(json::parse(progress[2])->find("summary")->as_string(),
            "Confirming fastest setup: 1472");
  EXPECT_EQ(json::parse(progress[2])->find("setup_label")->as_string(), "1472B confirm");
  EXPECT_EQ(u(*json::parse(progress[4]), "current_index"), 2u);
  EXPECT_EQ(u(*json::parse(progress[4]), "total"), 2u);
  EXPECT_EQ(r.find("trials")->as_array().size(), 2u);
  EXPECT_EQ(r.find("best_setup_label")->as_string(), "1472B quick")
      << "an unstable confirm does not replace a stable quick trial";
}

TEST(SpeedTest, ArgumentClamps) {
  struct Case {
    const char* name;
    std::string args;
    std::string line_end;
  };
  const std::vector<Case> cases = {
      {"100 ms raised", R"({"durationMs":100,"packetSizeBytes":300})", " 500 300"},
      {"5000 ms lowered", R"({"durationMs":5000,"packetSizeBytes":300})", " 2000 300"},
      {"64 B raised", R"({"durationMs":500,"packetSizeBytes":64})", " 500 128"},
      {"9000 B lowered", R"({"durationMs":500,"packetSizeBytes":9000})", " 500 1472"},
  };
  SpeedScenario fast;
  fast.packets = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpeedGateway gw("127.0.0.66", fast);
    SpeedRig rig("127.0.0.66");
    rig.run(c.args);
    ASSERT_EQ(gw.requests().size(), 1u);
    EXPECT_TRUE(gw.requests()[0].line.ends_with(c.line_end)) << gw.requests()[0].line;
  }
  SpeedRig rig("127.0.0.66");
  auto bad = call(rig.dispatcher, "speed_test_gateway_direct_link", R"({"durationMs":-1})");
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.payload.starts_with("invalid args `durationMs`")) << bad.payload;
}

TEST(SpeedTest, BestTrialRules) {
  const auto t = [](double dl, bool stable, std::uint64_t rx, double loss, const char* label) {
    SpeedTestTrial x;
    x.download_mbps = dl;
    x.stable = stable;
    x.received_packets = rx;
    x.loss_percent = loss;
    x.setup_label = label;
    return x;
  };
  struct Case {
    const char* name;
    std::vector<SpeedTestTrial> trials;
    std::string best;
  };
  const std::vector<Case> cases = {
      {"the stable one over a faster unstable one",
       {t(50, true, 100, 1, "a"), t(90, false, 100, 5, "b")},
       "a"},
      {"equal speed: the later", {t(50, true, 100, 1, "a"), t(50, true, 100, 0, "b")}, "b"},
      {"none stable: the usable", {t(90, false, 100, 30, "a"), t(10, false, 5, 0, "b")}, "b"},
      {"nothing usable: the fastest", {t(9, false, 0, 100, "a"), t(8, false, 3, 50, "b")}, "a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.trials[best_speed_test_trial(c.trials)].setup_label, c.best) << c.name;
}

TEST(SpeedTest, MeasuresFromTheCounts) {
  using std::chrono::milliseconds;
  SpeedTestCounts none;
  none.elapsed = milliseconds(2500);
  auto t = speed_test_measures("200B quick", 200, none);
  EXPECT_EQ(t.duration_ms, 2500u);
  EXPECT_EQ(t.sent_packets, 0u);
  EXPECT_EQ(t.loss_percent, 100.0);
  EXPECT_EQ(t.download_mbps, 0.0);
  EXPECT_EQ(t.gateway_send_mbps, 0.0);
  EXPECT_EQ(to_json(t),
            R"({"setup_label":"200B quick","stable":false,"duration_ms":2500,)"
            R"("packet_size_bytes":200,"sent_packets":0,"received_packets":0,"lost_packets":0,)"
            R"("loss_percent":100.0,"download_mbps":0.0,"gateway_send_mbps":0.0})");

  SpeedTestCounts one;  // one packet: the window is the elapsed time
  one.received_packets = 1;
  one.received_bytes = 1000;
  one.elapsed = milliseconds(500);
  one.end_seen = true;
  one.gateway_packets = 1;
  one.gateway_ms = 0;
  one.gateway_bytes = 1000;
  t = speed_test_measures("1000B quick", 1000, one);
  EXPECT_DOUBLE_EQ(t.download_mbps, 1000 * 8 / 0.5 / 1e6);
  EXPECT_EQ(t.gateway_send_mbps, t.download_mbps) << "the gateway's 0 ms falls back";

  SpeedTestCounts more;  // the gateway reports fewer than arrived: no negative loss
  more.received_packets = 30;
  more.received_bytes = 30000;
  more.data_window = milliseconds(100);
  more.elapsed = milliseconds(600);
  more.end_seen = true;
  more.gateway_packets = 25;
  more.gateway_ms = 100;
  more.gateway_bytes = 25000;
  t = speed_test_measures("1000B quick", 1000, more);
  EXPECT_EQ(t.lost_packets, 0u);
  EXPECT_EQ(t.loss_percent, 0.0);
  EXPECT_DOUBLE_EQ(t.download_mbps, 30000 * 8 / 0.1 / 1e6);
  EXPECT_DOUBLE_EQ(t.gateway_send_mbps, 25000 * 8 / 0.1 / 1e6);
}

}  // namespace
}  // namespace tzor::studio
