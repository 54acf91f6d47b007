/*
 * Pins down what snapshot_at builds from a RuntimeState for a given instant, and the two JSON
 * forms of the result. The tests fill a state directly, take a snapshot, then compare fields,
 * summaries or full text. to_json writes keys in declared order, while to_value builds a tree
 * whose text has sorted keys. Time comes from two places: push_timeline_entry stamps entries from
 * the clock that ScopedClock replaces, whereas presence is judged against the time argument.
 */
#include "tzor/ops_runtime/snapshot.hpp"

#include <gtest/gtest.h>

#include "tzor/base/clock.hpp"
#include "tzor/json/write.hpp"

namespace tzor::ops_runtime {
namespace {

constexpr std::int64_t kT = 1'700'000'000'000;

// A new field in the snapshot or its config has to go into both expected texts, at its declared
// place in the first and its sorted place in the second. No device has been seen and no score
// computed, so kT shows up nowhere in the output. version repeats the path given to the
// constructor.
TEST(Snapshot, FreshStateInBothRegimes) {
  RuntimeState s(RuntimeConfig{}, "/home/u/.local/share/x/tzor_studio_ops.sqlite");
  const RuntimeSnapshot snap = snapshot_at(s, kT);
  EXPECT_EQ(
      to_json(snap),
      R"({"session":{"id":1,"name":"default","status":"idle","started_at_ms":null,)"
      R"("ended_at_ms":null,"notes":""},"score":{"current":0.0,"active_devices":0,)"
      R"("last_updated_ms":0,"points":[]},"devices":[],"gateways":[],"timeline":[],)"
      R"("timeline_summary":{"total":0,"warnings":0,"state_changes":0},)"
      R"("presence_summary":{"live_devices":0,"remembered_devices":0,"live_gateways":0,)"
      R"("remembered_gateways":0},"config":{"min_quality":60,"debug_ignore_quality_gate":false,)"
      R"("active_age_ms":3000,"idle_age_ms":3000,"stale_age_ms":120000,)"
      R"("seq_restart_gap_ms":10000,"logo_path":null,"core_icon_path":null,)"
      R"("questionnaire_status_enabled":true},"api_bind":"127.0.0.1:8787",)"
      R"("api_display_bind":"127.0.0.1:8787","external_api_bind":"0.0.0.0:18080",)"
      R"("external_api_display_bind":"0.0.0.0:18080","api_hostname":null,)"
      R"("udp_bind":"0.0.0.0:14550","live_ecg_bind":"0.0.0.0:14551","live_ecg_enabled":true,)"
      R"("debug_ignore_quality_gate":false,)"
      R"("version":"/home/u/.local/share/x/tzor_studio_ops.sqlite"})");
  EXPECT_EQ(
      json::to_string(to_value(snap)),
      R"({"api_bind":"127.0.0.1:8787","api_display_bind":"127.0.0.1:8787","api_hostname":null,)"
      R"("config":{"active_age_ms":3000,"core_icon_path":null,"debug_ignore_quality_gate":false,)"
      R"("idle_age_ms":3000,"logo_path":null,"min_quality":60,)"
      R"("questionnaire_status_enabled":true,"seq_restart_gap_ms":10000,"stale_age_ms":120000},)"
      R"("debug_ignore_quality_gate":false,"devices":[],)"
      R"("external_api_bind":"0.0.0.0:18080","external_api_display_bind":"0.0.0.0:18080",)"
      R"("gateways":[],"live_ecg_bind":"0.0.0.0:14551","live_ecg_enabled":true,)"
      R"("presence_summary":{"live_devices":0,"live_gateways":0,"remembered_devices":0,)"
      R"("remembered_gateways":0},"score":{"active_devices":0,"current":0.0,)"
      R"("last_updated_ms":0,"points":[]},"session":{"ended_at_ms":null,"id":1,)"
      R"("name":"default","notes":"","started_at_ms":null,"status":"idle"},"timeline":[],)"
      R"("timeline_summary":{"state_changes":0,"total":0,"warnings":0},)"
      R"("udp_bind":"0.0.0.0:14550","version":"/home/u/.local/share/x/tzor_studio_ops.sqlite"})");
}

// The total counts all 150 stored entries, but the list is cut to the 100 newest by time, 149 down
// to 50. Warnings and state changes are counted over those 100: the fifty warnings at 0 to 49 fall
// outside, and the even times 50 to 148 make 50 state changes.
TEST(Snapshot, TimelineNewestFirstAndCountsOverTheKeptEntries) {
  base::FakeClock clock(0);
  base::ScopedClock scope(clock);
  RuntimeState s(RuntimeConfig{}, "db");
  // 150 entries added in shuffled time order; the oldest 50 by time hold the only warnings.
  for (int i = 0; i < 150; ++i) {
    const int ts = (i * 37) % 150;  // a permutation of 0..149
    clock.set(ts);
    push_timeline_entry(s, ts < 50 ? "warn" : "info", ts % 2 == 0 ? "state" : "dup",
                        std::to_string(ts));
  }
  const auto snap = snapshot_at(s, 1000);
  ASSERT_EQ(snap.timeline.size(), 100u);
  EXPECT_EQ(snap.timeline.front().ts_ms, 149);
  EXPECT_EQ(snap.timeline.back().ts_ms, 50);
  EXPECT_EQ(snap.timeline_summary, (TimelineSummary{150, 0, 50}));
}

TEST(Snapshot, EqualTimesListTheLaterAddedFirst) {
  base::FakeClock clock(500);
  base::ScopedClock scope(clock);
  RuntimeState s(RuntimeConfig{}, "db");
  push_timeline_entry(s, "info", "state", "first");
  push_timeline_entry(s, "warn", "state", "second");
  // Time decides first and insertion order second: "older" is added last but stamped 400, so it
  // ends up behind both entries at 500. Simply reversing the stored list would put it first.
  clock.set(400);
  push_timeline_entry(s, "info", "quality", "older");
  const auto snap = snapshot_at(s, 1000);
  ASSERT_EQ(snap.timeline.size(), 3u);
  EXPECT_EQ(snap.timeline[0].message, "second");
  EXPECT_EQ(snap.timeline[1].message, "first");
  EXPECT_EQ(snap.timeline[2].message, "older");
  EXPECT_EQ(snap.timeline_summary, (TimelineSummary{3, 1, 2}));
}

// Offline and live use different limits. A summary period can stretch the offline threshold to
// three times itself, 3 x 50 s = 150 s, so a device 130 s old stays online_idle, yet it isn't
// counted live because that limit stays at the 120 s stale age. An age of exactly 120 s still
// passes both.
TEST(Snapshot, PresenceJudgedAtTheSnapshotTime) {
  struct Case {
    const char* name;
    std::int64_t seen_before_t;
    std::optional<std::uint16_t> period;
    bool acquiring;
    std::uint8_t flags;
    bool stale;
    const char* status;
    bool live;
  };
  const Case cases[] = {
      {"130 s old, no period", 130'000, std::nullopt, false, 0, true, "offline", false},
      {"130 s old, period 50 s extends the threshold", 130'000, 50'000, false, 0, false,
       "online_idle", false},
      {"exactly the stale age", 120'000, std::nullopt, true, 0, false, "online_acquiring", true},
      {"seen after t", -5'000, std::nullopt, false, 0, false, "online_idle", true},
      {"finalizing beats acquiring", 0, std::nullopt, true, 0x20, false, "online_finalizing", true},
      {"offline beats finalizing", 200'000, std::nullopt, true, 0x20, true, "offline", false},
  };
  for (const auto& c : cases) {
    RuntimeState s(RuntimeConfig{}, "db");
    DeviceState& d = s.device_entry(9, kT - c.seen_before_t);
    d.current_summary_period_ms = c.period;
    d.acquiring = c.acquiring;
    d.flags = c.flags;
    d.stale = !c.stale;  // the state's own flag is not what the snapshot shows
    d.status = "stored";
    const auto snap = snapshot_at(s, kT);
    ASSERT_EQ(snap.devices.size(), 1u) << c.name;
    EXPECT_EQ(snap.devices[0].stale, c.stale) << c.name;
    EXPECT_EQ(snap.devices[0].status, c.status) << c.name;
    EXPECT_EQ(snap.presence_summary.live_devices, c.live ? 1u : 0u) << c.name;
    // d refers to the stored device, so this shows that the status was worked out on a copy and
    // the state kept its own text.
    EXPECT_EQ(s.devices.at(9).status, "stored") << c.name;
  }
}

TEST(Snapshot, ActiveTransportOnlyAliasesRefreshedAndSaturatingAge) {
  RuntimeState s(RuntimeConfig{}, "db");
  s.device_entry(1, kT).alias = "old";
  s.device_aliases[1] = "new";
  s.device_entry(2, kT).transport = Transport::Mock;
  // Subtracting this minimum from kT would overflow a signed 64-bit value, so the age has to
  // saturate; the device then reads offline instead of wrapping round to a recent age.
  s.device_entry(3, std::numeric_limits<std::int64_t>::min());
  s.device_aliases[4] = "unused";
  s.gateways.emplace(1, GatewayState::make(1, kT - 120'000));
  s.gateways.emplace(2, GatewayState::make(2, kT - 120'001));
  GatewayState mock = GatewayState::make(3, kT);
  mock.transport = Transport::Mock;
  s.gateways.emplace(3, mock);

  auto snap = snapshot_at(s, kT);
  ASSERT_EQ(snap.devices.size(), 2u);
  EXPECT_EQ(snap.devices[0].alias, "new");
  EXPECT_EQ(snap.devices[1].alias, std::nullopt);
  EXPECT_EQ(snap.devices[1].status, "offline");
  EXPECT_EQ(snap.gateways.size(), 2u);
  // Live counts cover the active transport, here device 1 and gateway 1. The remembered figures
  // match the three stored entries of each kind, mock ones included, although the lists hold two.
  EXPECT_EQ(snap.presence_summary, (PresenceSummary{1, 3, 1, 3}));

  // Setting the field directly drains nothing: the Ethernet entries are still stored and are just
  // filtered out of the next snapshot.
  s.transport = Transport::Mock;
  snap = snapshot_at(s, kT);
  ASSERT_EQ(snap.devices.size(), 1u);
  EXPECT_EQ(snap.devices[0].device_id, 2);
  ASSERT_EQ(snap.gateways.size(), 1u);
  EXPECT_EQ(snap.gateways[0].gw_id, 3);
}

TEST(Snapshot, CopiesConfigAndScore) {
  RuntimeConfig c;
  c.api_hostname = "";
  c.logo_path = "/l.png";
  c.min_quality = 10;
  c.debug_ignore_quality_gate = true;
  RuntimeState s(c, "p");
  // The score is set by hand with no device behind it. Getting 2.5 back with active_devices at 0
  // shows that a snapshot copies the score and doesn't recompute it.
  s.score.points.push_back({1, 2.5});
  s.score.current = 2.5;
  const auto snap = snapshot_at(s, kT);
  EXPECT_EQ(snap.api_hostname, "");
  EXPECT_EQ(snap.config.logo_path, "/l.png");
  EXPECT_EQ(snap.config.min_quality, 10);
  EXPECT_TRUE(snap.debug_ignore_quality_gate);
  EXPECT_EQ(snap.score, s.score);
  const std::string text = to_json(snap);
  EXPECT_NE(text.find(R"("score":{"current":2.5,"active_devices":0,"last_updated_ms":0,)"
                      R"("points":[{"ts_ms":1,"value":2.5}]})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("api_hostname":"",)"), std::string::npos);
}

}  // namespace
}  // namespace tzor::ops_runtime
