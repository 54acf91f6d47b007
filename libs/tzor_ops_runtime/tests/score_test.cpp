/*
 * Checks how device states become one smoothed score with a capped history, and which packet
 * values count as quality violations. compute_score averages the devices that pass the gate, takes
 * that mean directly on a first computation and moves part of the way towards it afterwards,
 * adding a point per call. RuntimeState's recompute_score does the same over its own devices but
 * resets the score when it has none. Expected values are worked out by hand from the formulas, so
 * a change to a default in RuntimeConfig can break them.
 */
#include "tzor/ops_runtime/score.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tzor::ops_runtime {
namespace {

// The share of the gap to the new mean that one call closes under the default config, about 0.221.
// It applies per call, however much time lies between the timestamps.
const double kA = 1.0 - std::exp(-0.25);

// A device that passes every gate at time 10'000 with the default config; tests then spoil one
// condition at a time.
DeviceState counted(std::uint8_t score, std::int64_t seen = 10'000, std::uint8_t quality = 80) {
  DeviceState d;
  d.acquiring = true;
  d.score = score;
  d.last_seen_ms = seen;
  d.quality = quality;
  return d;
}

TEST(ComputeScore, FirstComputationTakesTheMeanThenSmooths) {
  const RuntimeConfig c;
  std::vector<DeviceState> devices{counted(80), counted(61)};
  ScoreState s;
  compute_score(c, 10'000, devices, s);
  // last_updated_ms is still 0, which marks a first computation, so the mean (80 + 61) / 2 = 70.5
  // is taken unsmoothed.
  EXPECT_EQ(s.current, 70.5);
  EXPECT_EQ(s.active_devices, 2u);
  EXPECT_EQ(s.last_updated_ms, 10'000);
  ASSERT_EQ(s.points.size(), 1u);
  EXPECT_EQ(s.points[0], (ScorePoint{10'000, 70.5}));

  // A second call in the same millisecond leaves the value alone, as the mean has not moved, but
  // still adds a point. That is why three points are expected at the end.
  compute_score(c, 10'000, devices, s);
  EXPECT_DOUBLE_EQ(s.current, 70.5);

  // With nobody counted the target is 0, so the score decays instead of dropping: 70.5 * 0.7788 =
  // 54.9055, although only one millisecond has passed.
  for (auto& d : devices) d.acquiring = false;
  compute_score(c, 10'001, devices, s);
  EXPECT_NEAR(s.current, 54.9055, 1e-4);
  EXPECT_DOUBLE_EQ(s.current, 70.5 * (1 - kA));
  EXPECT_EQ(s.active_devices, 0u);
  EXPECT_EQ(s.points.size(), 3u);
}

// Each row sits on or just past one limit. Age and quality limits are inclusive, and a device seen
// after t is not counted, so clocks that disagree by a millisecond matter.
TEST(ComputeScore, GateConditions) {
  const std::int64_t t = 100'000;
  RuntimeConfig c;  // active_age 3000, min_quality 60
  RuntimeConfig ignore_gate = c;
  ignore_gate.debug_ignore_quality_gate = true;
  struct Case {
    const char* name;
    const RuntimeConfig* config;
    DeviceState device;
    bool counts;
  };
  DeviceState stale = counted(50, t);
  stale.stale = true;
  DeviceState idle = counted(50, t);
  idle.acquiring = false;
  const Case cases[] = {
      {"age exactly active_age and quality exactly min", &c, counted(50, t - 3000, 60), true},
      {"one millisecond too old", &c, counted(50, t - 3001, 60), false},
      {"quality one below", &c, counted(50, t - 3000, 59), false},
      {"quality gate ignored", &ignore_gate, counted(50, t, 10), true},
      {"seen one millisecond after t", &c, counted(50, t + 1), false},
      {"stale flag as stored", &c, stale, false},
      {"not acquiring", &c, idle, false},
  };
  for (const auto& k : cases) {
    // A fresh state makes each case a first computation, so the score is exactly 50 or 0 with no
    // smoothing in it.
    ScoreState s;
    compute_score(*k.config, t, std::span<const DeviceState>(&k.device, 1), s);
    EXPECT_EQ(s.active_devices, k.counts ? 1u : 0u) << k.name;
    EXPECT_EQ(s.current, k.counts ? 50.0 : 0.0) << k.name;
  }
}

TEST(ComputeScore, TauFloorAndHistoryCap) {
  RuntimeConfig c;
  c.score_tau = 0.0;  // used as 0.1
  c.score_max_points = 3;
  std::vector<DeviceState> one{counted(100)};
  ScoreState s;
  s.current = 0.0;
  // Any value but 0 makes the next call smooth instead of taking the mean directly.
  s.last_updated_ms = 1;
  compute_score(c, 10'000, one, s);
  // The exponent is 1 / 0.1 = 10, so the score lands just under 100, at about 99.995. Using the
  // 9999 ms since the last update would give a different result.
  EXPECT_DOUBLE_EQ(s.current, 100.0 * (1.0 - std::exp(-10.0)));
  // Together with the call before, six points are made, from 10'000 to 10'005; a cap of 3 keeps
  // the newest three.
  for (int i = 1; i <= 5; ++i) compute_score(c, 10'000 + i, one, s);
  ASSERT_EQ(s.points.size(), 3u);
  EXPECT_EQ(s.points.front().ts_ms, 10'003);
  EXPECT_EQ(s.points.back().ts_ms, 10'005);

  // A cap of 0 also clears the points already held.
  c.score_max_points = 0;
  compute_score(c, 20'000, one, s);
  EXPECT_TRUE(s.points.empty());
}

TEST(ComputeScore, DefaultCapDropsTheOldestPoint) {
  const RuntimeConfig c;
  std::vector<DeviceState> none;
  ScoreState s;
  // Timestamps run from 1 to 3601, one more than the cap, so the point at 1 is dropped and 2
  // becomes the oldest. An empty device list still adds points here.
  for (int i = 0; i < 3601; ++i) compute_score(c, 1 + i, none, s);
  ASSERT_EQ(s.points.size(), 3600u);
  EXPECT_EQ(s.points.front().ts_ms, 2);
}

TEST(RecomputeScore, NoDevicesResetsDevicesButNoneCountedDecays) {
  RuntimeState st(RuntimeConfig{}, "db");
  st.score.current = 70.5;
  st.score.last_updated_ms = 5;
  st.score.points.push_back({5, 70.5});
  // With no devices each call clears score and history but still stamps the time, which ends at
  // 100 + 49 = 149.
  for (int i = 0; i < 50; ++i) st.recompute_score(100 + i);
  EXPECT_EQ(st.score.current, 0.0);
  EXPECT_TRUE(st.score.points.empty());
  EXPECT_EQ(st.score.last_updated_ms, 149);

  st.score.current = 70.5;
  // One known device is enough to leave the reset path: the score now decays towards 0 and a point
  // is kept.
  st.device_entry(1, 0);  // idle: never counted
  st.recompute_score(200);
  EXPECT_DOUBLE_EQ(st.score.current, 70.5 * (1 - kA));
  EXPECT_EQ(st.score.points.size(), 1u);
}

// Codes come out in a fixed order whatever order the fields were set in, and the vectors are
// compared whole, so an extra or misplaced code fails too.
TEST(QualityViolations, RulesInOrder) {
  auto packet = [](auto&& edit) {
    ops_protocol::DevicePacket p;
    // A packet without violations. Score, quality and motion are nonzero because all three at zero
    // is itself a violation, and protocol 1 leaves the heart rate unchecked.
    p.score = 50, p.quality = 50, p.motion = 10, p.battery = 80, p.protocol_version = 1;
    edit(p);
    return p;
  };
  using V = std::vector<std::string_view>;
  using P = ops_protocol::DevicePacket;
  struct Case {
    const char* name;
    P packet;
    V codes;
  };
  // The rows pin the edges: a heart rate of 240 passes, and battery passes up to 100 and again at
  // 255, while 101 and 254 do not.
  const Case cases[] = {
      {"clean", packet([](P&) {}), {}},
      {"hr 250 on protocol 1", packet([](P& p) { p.hr_bpm = 250; }), {}},
      {"hr 250 on protocol 2",
       packet([](P& p) { p.hr_bpm = 250, p.protocol_version = 2; }),
       {"hr_out_of_range"}},
      {"hr 240", packet([](P& p) { p.hr_bpm = 240, p.protocol_version = 4; }), {}},
      {"battery 255", packet([](P& p) { p.battery = 255; }), {}},
      {"battery 100", packet([](P& p) { p.battery = 100; }), {}},
      {"battery 101", packet([](P& p) { p.battery = 101; }), {"battery_out_of_range"}},
      {"battery 254", packet([](P& p) { p.battery = 254; }), {"battery_out_of_range"}},
      {"zeroed", packet([](P& p) { p.score = p.quality = p.motion = 0; }), {"zeroed_metrics"}},
      {"motion 1 is not zeroed", packet([](P& p) { p.score = p.quality = 0, p.motion = 1; }), {}},
      {"three in order",
       packet([](P& p) { p.hr_confidence = 101, p.quality = 150, p.battery = 200; }),
       {"hr_conf_out_of_range", "quality_out_of_range", "battery_out_of_range"}},
      {"every range rule",
       packet([](P& p) {
         p.protocol_version = 2, p.hr_bpm = 241, p.hr_confidence = 200, p.contact_quality = 101;
         p.anomaly_pct = 101, p.score = 101, p.quality = 101, p.motion = 101, p.battery = 102;
         // The last four fields hold large or unusual values that must add no code of their own.
         p.rr_ms = 65535, p.motion_cadence = 255, p.motion_activity = 255, p.finalize_seq = 9;
       }),
       {"hr_out_of_range", "hr_conf_out_of_range", "contact_q_out_of_range",
        "anomaly_pct_out_of_range", "score_out_of_range", "quality_out_of_range",
        "motion_out_of_range", "battery_out_of_range"}},
  };
  for (const auto& c : cases) EXPECT_EQ(quality_violations(c.packet), c.codes) << c.name;
}

}  // namespace
}  // namespace tzor::ops_runtime
