// Ensembles from known windows, the window search, and the landmarks of hand-built averaged
// beats whose every feature sits at a known time.
#include <gtest/gtest.h>

#include <cmath>

#include "tzor/api/managed/ensembles.hpp"

namespace tzor::api::managed {
namespace {

using Beats = std::vector<ManagedEcgBeat>;

ManagedEcgBeat beat(double t_ms, std::optional<double> suspicion = {}) {
  ManagedEcgBeat b;
  b.RPeakTime = t_ms * 1000;
  b.IBISuspicion = suspicion;
  return b;
}

std::vector<std::int32_t> ticks_every(std::size_t n, std::int32_t step_ms) {
  std::vector<std::int32_t> t(n);
  for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<std::int32_t>(i) * step_ms;
  return t;
}

std::vector<double> index_series(std::size_t n) {
  std::vector<double> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<double>(i);
  return s;
}

TEST(ManagedEnsembles, WindowAndPlacement) {
  const auto ticks = ticks_every(2000, 4);
  const auto series = index_series(2000);
  // 4 ms and 800 ms: m 64, o 200, 265 values, the R peak at index 64 (time 0).
  const auto e = ensemble_average(series, std::span<const std::int32_t>(ticks), Beats{beat(2000)},
                                  800.0, false, false);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->values.size(), 265u);
  EXPECT_EQ(e->values[64], 500.0);  // tick 2000 ms is sample 500
  EXPECT_EQ(e->sampleTimeInUS, 4000.0);
  EXPECT_EQ(e->avIBI, 800.0);
  EXPECT_EQ(e->nAv, 1u);
  EXPECT_TRUE(e->filtered);
  EXPECT_FALSE(e->calculating || e->lab);

  struct Case {
    const char* name;
    std::vector<ManagedEcgBeat> beats;
    std::uint64_t averaged;
    double at_r;  // values[64]
  };
  const std::vector<Case> cases = {
      {"halfway goes to the earlier tick", Beats{beat(2002)}, 1, 500.0},
      {"nearer later tick", Beats{beat(2003)}, 1, 501.0},
      {"suspicion 500 kept, 500.1 dropped", Beats{beat(2000, 500.0), beat(2400, 500.1)}, 1, 500.0},
      {"on the first tick: not averaged", Beats{beat(0), beat(2000)}, 1, 500.0},
      {"after the last tick: not averaged", Beats{beat(9000), beat(2000)}, 1, 500.0},
      {"too near the start or the end", Beats{beat(200), beat(7900), beat(2000)}, 1, 500.0},
      {"two beats averaged", Beats{beat(2000), beat(3000)}, 2, 625.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = ensemble_average(series, std::span<const std::int32_t>(ticks), c.beats, 800.0,
                                      false, false);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->nAv, c.averaged);
    EXPECT_EQ(got->values[64], c.at_r);
  }
  const auto negated = ensemble_average(series, std::span<const std::int32_t>(ticks),
                                        Beats{beat(2000)}, 800.0, false, true);
  EXPECT_EQ(negated->values[64], -500.0);
}

TEST(ManagedEnsembles, NoEnsemble) {
  const auto ticks = ticks_every(2000, 4);
  const auto series = index_series(2000);
  const std::span<const std::int32_t> t(ticks);
  const std::vector<ManagedEcgBeat> one = {beat(2000)};
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::optional<ManagedSignalPartArtifact> got;
  };
  const auto coarse = ticks_every(2000, 200);  // m 1, o 4: a window of 6
  const std::vector<Case> cases = {
      {"no ticks", ensemble_average(series, std::nullopt, one, 800.0, false, false)},
      {"seven samples",
       ensemble_average(std::span(series).first(7), t.first(7), one, 800.0, false, false)},
      {"tick count differs", ensemble_average(series, t.first(1999), one, 800.0, false, false)},
      {"no average interval", ensemble_average(series, t, one, std::nullopt, false, false)},
      {"zero average interval", ensemble_average(series, t, one, 0.0, false, false)},
      {"infinite average interval", ensemble_average(series, t, one, inf, false, false)},
      {"no beats", ensemble_average(series, t, Beats{}, 800.0, false, false)},
      {"window under 8", ensemble_average(series, std::span<const std::int32_t>(coarse),
                                          Beats{beat(20000)}, 800.0, false, false)},
      {"no beat usable", ensemble_average(series, t, Beats{beat(0)}, 800.0, false, false)},
  };
  for (const auto& c : cases) EXPECT_FALSE(c.got) << c.name;
}

TEST(ManagedEnsembles, WindowExtremum) {
  // Index k ↔ k·1 ms − 256 ms.
  std::vector<double> v(600, 0.0);
  v[300] = -2;  // 44 ms
  v[320] = -2;  // 64 ms: as deep, later
  v[400] = 5;   // 144 ms
  const auto at = [](std::size_t k) { return static_cast<double>(k) * 1000 - 256'000; };
  struct Case {
    const char* name;
    double start, end;
    bool minimum;
    std::optional<double> want;
  };
  const std::vector<Case> cases = {
      {"earliest of equal minima", 0, 100'000, true, at(300)},
      {"the maximum", 0, 200'000, false, at(400)},
      {"start at end finds nothing", 50'000, 50'000, true, std::nullopt},
      {"clamped into 2 … n−3", -400'000, -255'000, true, at(2)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find_window_extremum(v, 1000, c.start, c.end, c.minimum), c.want) << c.name;

  struct At {
    double t, want;
  };
  const std::vector<double> ramp = {0, 10, 20, 30};
  for (const auto& c :
       std::vector<At>{{-256'000, 0}, {-255'500, 5}, {-253'000, 30}, {-252'999, 0}, {-257'000, 0}})
    EXPECT_DOUBLE_EQ(ensemble_value_at(ramp, 1000, c.t), c.want) << c.t;
}

double bump(double t_ms, double centre_ms, double width_ms, double height) {
  const double d = (t_ms - centre_ms) / width_ms;
  return height * std::exp(-d * d);
}

// Averaged beats at 1 ms: ECG with a Q dip at −30 ms, R at 0, T at 250 ms and a dip at 380 ms;
// −dZ/dt with a B notch at 60 ms, C at 120 ms and X at 330 ms.
struct Ensembles {
  ManagedSignalPartArtifact ecg, dzdt;
  explicit Ensembles(bool t_wave = true, bool b_notch = true, bool q_dip = true) {
    for (auto* e : {&ecg, &dzdt}) {
      e->sampleTimeInUS = 1000;
      e->values.resize(256 + 800 + 1);
    }
    for (std::size_t k = 0; k < ecg.values.size(); ++k) {
      const double t = static_cast<double>(k) - 256;
      ecg.values[k] = (q_dip ? bump(t, -30, 5, -0.1) : 0) + bump(t, 0, 8, 1.0) +
                      // Without a T wave the trace falls steadily, so no sample is a peak.
                      (t_wave ? bump(t, 250, 40, 0.3) + bump(t, 380, 10, -0.05) : -1e-4 * t);
      dzdt.values[k] = (b_notch ? bump(t, 60, 8, -0.2) : 0) + bump(t, 120, b_notch ? 25 : 80, 1.5) +
                       bump(t, 330, 20, -0.6);
    }
  }
};

TEST(ManagedEnsembles, LandmarksOfKnownBeats) {
  const Ensembles e;
  const double z0 = 25.0;
  const auto l = compute_beat_landmarks(e.ecg, e.dzdt, 75.0, z0, 0.5);
  ASSERT_TRUE(l.landmarks_computed);
  // Q = −30 − 12 ms; B at 60 ms; X at 330 ms.
  EXPECT_DOUBLE_EQ(*l.pep_ms, 102.0);
  EXPECT_DOUBLE_EQ(*l.lvet_ms, 270.0);
  const double t_amp = (e.ecg.values[256 + 250] - e.ecg.values[256 + 380]) * 0.5;
  EXPECT_DOUBLE_EQ(*l.t_wave_amplitude, t_amp);
  const double sv = 39015 * e.dzdt.values[256 + 120] * 0.27 / (z0 * z0);
  EXPECT_DOUBLE_EQ(*l.stroke_volume, sv);
  EXPECT_DOUBLE_EQ(*l.minute_volume, sv * 75 / 1000);
}

TEST(ManagedEnsembles, LandmarkFallbacksAndAbsences) {
  {
    // No B notch: B falls back to max(C − 36, −15) = 84 ms; no Q dip: PEP = B/1000 + 41.
    const Ensembles e(true, false, false);
    const auto l = compute_beat_landmarks(e.ecg, e.dzdt, 75.0, 25.0);
    ASSERT_TRUE(l.pep_ms && l.lvet_ms);
    EXPECT_DOUBLE_EQ(*l.pep_ms, 84'000.0 / 1000 + 41);
    EXPECT_DOUBLE_EQ(*l.lvet_ms, 330.0 - 84.0);
  }
  {
    // No T wave: no T peak, so the X window runs from C + 10 to max(C + 20, 600 − 2.5·HR).
    // At 200 bpm that end is C + 20 = 140 ms and the X dip at 330 ms lies outside it.
    const Ensembles e(false);
    const auto l = compute_beat_landmarks(e.ecg, e.dzdt, 200.0, 25.0);
    EXPECT_TRUE(l.landmarks_computed);
    EXPECT_FALSE(l.t_wave_amplitude);
    EXPECT_FALSE(l.lvet_ms || l.stroke_volume || l.minute_volume);
    EXPECT_TRUE(l.pep_ms);
  }
  {
    // A negative T-wave amplitude is absent; without Z0 there are no volumes.
    const Ensembles e;
    const auto l = compute_beat_landmarks(e.ecg, e.dzdt, 75.0, std::nullopt, -1.0);
    EXPECT_FALSE(l.t_wave_amplitude);
    EXPECT_FALSE(l.stroke_volume || l.minute_volume);
    EXPECT_TRUE(l.lvet_ms);
  }
  const Ensembles e;
  EXPECT_FALSE(compute_beat_landmarks(std::nullopt, e.dzdt, 75.0, 1.0).landmarks_computed);
  EXPECT_FALSE(compute_beat_landmarks(e.ecg, std::nullopt, 75.0, 1.0).landmarks_computed);
  EXPECT_FALSE(compute_beat_landmarks(e.ecg, e.dzdt, std::nullopt, 1.0).landmarks_computed);
  const auto none = compute_beat_landmarks(e.ecg, e.dzdt, std::nullopt, 1.0);
  EXPECT_FALSE(none.pep_ms || none.lvet_ms || none.t_wave_amplitude || none.stroke_volume);
}

TEST(ManagedEnsembles, SignalParts) {
  EXPECT_TRUE(build_signal_parts(std::nullopt, {}).empty());
  ManagedSignalPartArtifact e;
  e.values = {1, 2, 3};
  e.nAv = 7;
  EXPECT_EQ(build_signal_parts(e, {}).size(), 1u);
  std::vector<decode::ManagedPelxonLabel> labels(3);
  for (int i = 0; i < 3; ++i) labels[static_cast<std::size_t>(i)].labelnumber = i + 1;
  labels[1].attributes["a"] = "Rest";
  const auto parts = build_signal_parts(e, labels);
  ASSERT_EQ(parts.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const auto& p = parts[static_cast<std::size_t>(i)];
    EXPECT_EQ(p.labelNo, i + 1);
    EXPECT_EQ(p.values, e.values);
    ASSERT_TRUE(p.lab);
    EXPECT_EQ(*p.lab, labels[static_cast<std::size_t>(i)]);
  }
}

}  // namespace
}  // namespace tzor::api::managed
