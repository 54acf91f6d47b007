// The beat interval summary and its spectrum: hand-built beat lists with exact figures, and the
// cases of the standard-library transcription in reference/hrv_reference.py.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>

#include "tzor/api/managed/hrv.hpp"
#include "tzor/json/read.hpp"

namespace tzor::api::managed {
namespace {

ManagedEcgBeat beat(double t_us, bool first = false) {
  ManagedEcgBeat b;
  b.RPeakTime = t_us;
  if (first) b.isFirstInSeries = true;
  return b;
}

std::vector<ManagedEcgBeat> evenly(std::size_t n, double step_us, double from_us = 0) {
  std::vector<ManagedEcgBeat> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(beat(from_us + static_cast<double>(i) * step_us));
  return out;
}

std::vector<ManagedEcgBeat> from_rr(double seconds, double mean_ms, double amp_ms, double f_hz) {
  std::vector<ManagedEcgBeat> out;
  double t = 1e6;
  while (t - 1e6 <= seconds * 1e6) {
    out.push_back(beat(t));
    t += (mean_ms + amp_ms * std::sin(2 * std::numbers::pi * f_hz * (t - 1e6) / 1e6)) * 1000;
  }
  return out;
}

TEST(ManagedHrv, TimeDomainTable) {
  struct Case {
    const char* name;
    std::vector<ManagedEcgBeat> beats;
    bool plausible;
    std::optional<double> ibi, hr, sdnn, rmssd;
  };
  const std::vector<Case> cases = {
      {"implausible lead, many beats", evenly(4000, 800'000), false, {}, {}, {}, {}},
      {"one beat", evenly(1, 800'000), true, {}, {}, {}, {}},
      {"two beats 800 ms apart", evenly(2, 800'000), true, 800.0, 75.0, {}, {}},
      // 700, 900: mean 800, sample SD √20000, one successive difference of 200.
      {"three beats",
       {beat(0), beat(700'000), beat(1'600'000)},
       true,
       800.0,
       75.0,
       std::sqrt(20000.0),
       200.0},
      // The interval ending at a later series start counts for the mean only.
      {"later series start",
       {beat(0), beat(700'000), beat(1'600'000), beat(3'100'000, true), beat(3'900'000)},
       true,
       975.0,
       60000.0 / 975,
       100.0,
       200.0},
      // Non-positive intervals are left out everywhere.
      {"repeated peak", {beat(0), beat(0), beat(1'000'000)}, true, 1000.0, 60.0, {}, {}},
  };
  for (const auto& c : cases) {
    const auto s = build_managed_hrv_summary(c.beats, c.plausible);
    SCOPED_TRACE(c.name);
    const auto near = [](const std::optional<double>& got, const std::optional<double>& want) {
      ASSERT_EQ(got.has_value(), want.has_value());
      if (want) {
        EXPECT_NEAR(*got, *want, 1e-9 * std::max(1.0, std::fabs(*want)));
      }
    };
    near(s.average_ibi_ms, c.ibi);
    near(s.average_hr_bpm, c.hr);
    near(s.sdnn_ms, c.sdnn);
    near(s.rmssd_ms, c.rmssd);
    if (!c.plausible) {
      EXPECT_FALSE(s.lf_ms2 || s.hf_ms2 || s.lf_hf_ratio);
    }
  }
}

TEST(ManagedHrv, SpectrumPreconditions) {
  // Nine beats never give a spectrum, whatever their span.
  EXPECT_FALSE(build_managed_hrv_summary(evenly(9, 60'000'000), true).lf_ms2);
  // A flat series rejects every entry after the first: no spectrum.
  const auto flat = build_managed_hrv_summary(evenly(200, 800'000), true);
  EXPECT_FALSE(flat.lf_ms2 || flat.hf_ms2 || flat.lf_hf_ratio);
  EXPECT_EQ(flat.sdnn_ms, 0.0);
}

TEST(ManagedHrv, WelchSegmentStarts) {
  struct Case {
    std::size_t n;
    std::vector<std::size_t> starts;
  };
  for (const auto& c : std::vector<Case>{{229, {}},  // K = 2 but the segment does not fit
                                         {230, {0}},
                                         {231, {0, 1}},
                                         {460, {0, 115, 230}},
                                         {1200, {}}}) {
    SCOPED_TRACE(c.n);
    const auto got = welch_segment_starts(c.n);
    if (c.n == 1200) {
      // K = 11, g = (1265 − 1200) / 9: ten segments, the last ending at N.
      ASSERT_EQ(got.size(), 10u);
      EXPECT_EQ(got.front(), 0u);
      EXPECT_EQ(got.back() + kHrvSegment, 1200u);
    } else {
      EXPECT_EQ(got, c.starts);
    }
  }
}

TEST(ManagedHrv, OutlierEditingRemovesTheOutlierAndItsSuccessor) {
  // Intervals 800 × 20, one of 1400 then 800 again: the 1400 entry fails against its
  // predecessor and the next 800 fails against the rejected 1400.
  IntervalSeries series;
  for (int i = 0; i < 41; ++i) {
    series.times_us.push_back(i * 1e6);
    series.intervals_s.push_back(i == 20 ? 1.4 : 0.8 + 0.001 * (i % 3));
  }
  const auto knots = edited_knots(series);
  EXPECT_EQ(knots.times_us.size(), 39u);
  EXPECT_EQ(std::count(knots.times_us.begin(), knots.times_us.end(), 20e6), 0);
  EXPECT_EQ(std::count(knots.times_us.begin(), knots.times_us.end(), 21e6), 0);

  // A lasting step removes only the entry at the step.
  IntervalSeries step;
  for (int i = 0; i < 40; ++i) {
    step.times_us.push_back(i * 1e6);
    step.intervals_s.push_back((i < 20 ? 0.8 : 1.1) + 0.001 * (i % 3));
  }
  EXPECT_EQ(edited_knots(step).times_us.size(), 39u);
}

TEST(ManagedHrv, SeriesStartMarkers) {
  const std::vector<ManagedEcgBeat> beats = {beat(0, true), beat(800'000), beat(1'600'000),
                                             beat(2'500'000, true), beat(3'300'000)};
  const auto s = interval_series(beats);
  // Marker, 0, 0.8 | (interval into beat 3 skipped) | marker, 2.5e6.
  ASSERT_EQ(s.times_us.size(), 5u);
  EXPECT_TRUE(std::isinf(s.times_us[0]) && s.times_us[0] < 0);
  EXPECT_EQ(s.times_us[1], 0.0);
  EXPECT_EQ(s.times_us[2], 800'000.0);
  EXPECT_TRUE(std::isinf(s.times_us[3]));
  EXPECT_EQ(s.times_us[4], 2'500'000.0);
  EXPECT_DOUBLE_EQ(s.intervals_s[3], 0.8);
}

TEST(ManagedHrv, SplineIsNaturalAndInterpolates) {
  IntervalSeries knots{{0, 1e6, 2e6, 3e6}, {0.8, 0.9, 0.7, 0.8}};
  const auto v = resample_4hz(knots, 0, 13);
  ASSERT_EQ(v.size(), 13u);
  for (int k = 0; k < 4; ++k)
    EXPECT_NEAR(v[static_cast<std::size_t>(4 * k)], knots.intervals_s[static_cast<std::size_t>(k)],
                1e-15);
  // Straight knots give a straight line, also beyond the last knot.
  IntervalSeries line{{0, 1e6, 2e6}, {0.8, 0.9, 1.0}};
  const auto l = resample_4hz(line, 0, 13);
  EXPECT_NEAR(l[12], 1.1, 1e-12);
}

TEST(ManagedHrv, BandedDetrendingAgreesWithTheDenseOperator) {
  std::array<double, kHrvSegment> x{};
  for (std::size_t i = 0; i < kHrvSegment; ++i)
    x[i] = 0.8 + 0.05 * std::sin(0.3 * static_cast<double>(i)) + 1e-4 * static_cast<double>(i * i);
  const auto dense = detrend_dense(x);
  ASSERT_TRUE(dense);
  const auto banded = detrend_banded(x);
  double scale = 0;
  for (double v : *dense) scale = std::max(scale, std::fabs(v));
  for (std::size_t i = 0; i < kHrvSegment; ++i) EXPECT_NEAR(banded[i], (*dense)[i], 1e-9 * scale);
  // The trend goes with the mean: a constant detrends to zero.
  std::array<double, kHrvSegment> c{};
  c.fill(0.8);
  for (double v : detrend_banded(c)) EXPECT_NEAR(v, 0.0, 1e-9);
}

TEST(ManagedHrv, OrientationFiguresOfAPureSine) {
  // RR = 800 + 50·sin(2π·f·t) over 300 s: the band holding the sine gets nearly all of its
  // power of 50²/2 = 1250 ms², the other band next to none.
  const auto hf = build_managed_hrv_summary(from_rr(300, 800, 50, 0.25), true);
  ASSERT_TRUE(hf.hf_ms2 && hf.lf_ms2 && hf.lf_hf_ratio);
  EXPECT_NEAR(*hf.hf_ms2, 1250, 25);
  EXPECT_LT(*hf.lf_ms2, 12.5);
  const auto lf = build_managed_hrv_summary(from_rr(300, 800, 50, 0.1), true);
  EXPECT_NEAR(*lf.lf_ms2, 1250, 25);
  EXPECT_LT(*lf.hf_ms2, 12.5);
}

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ManagedHrv, AgreesWithTheTranscription) {
  const auto doc = json::parse(slurp(TZOR_API_GOLDEN "/hrv_reference.json"));
  ASSERT_TRUE(doc) << "golden/hrv_reference.json";
  const auto& list = doc->as_array();
  ASSERT_FALSE(list.empty());
  for (const auto& c : list) {
    SCOPED_TRACE(c.find("name")->as_string());
    std::vector<ManagedEcgBeat> beats;
    for (const auto& b : c.find("beats")->as_array())
      beats.push_back(beat(b.as_array()[0].as_double(), b.as_array()[1].as_bool()));
    const auto s = build_managed_hrv_summary(beats, true);
    const auto* expected = c.find("expected");
    // A band next to empty is a difference of nearly equal numbers: its error is measured
    // against the power of both bands.
    double scale = 0;
    for (const char* band : {"lf_ms2", "hf_ms2"})
      if (const auto* v = expected->find(band)) scale += std::fabs(v->as_double());
    const std::pair<const char*, std::optional<double>> fields[] = {
        {"average_ibi_ms", s.average_ibi_ms},
        {"average_hr_bpm", s.average_hr_bpm},
        {"sdnn_ms", s.sdnn_ms},
        {"rmssd_ms", s.rmssd_ms},
        {"lf_ms2", s.lf_ms2},
        {"hf_ms2", s.hf_ms2},
        {"lf_hf_ratio", s.lf_hf_ratio}};
    for (const auto& [key, got] : fields) {
      SCOPED_TRACE(key);
      const auto* want = expected->find(key);
      ASSERT_EQ(got.has_value(), want != nullptr);
      if (!want) continue;
      const bool band = std::string_view(key) == "lf_ms2" || std::string_view(key) == "hf_ms2";
      const double w = want->as_double();
      EXPECT_NEAR(*got, w, std::max(1e-9 * (band ? scale : std::fabs(w)), 1e-12));
    }
  }
}

}  // namespace
}  // namespace tzor::api::managed
