#include "tzor/api/ecg/lead_filter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>

namespace tzor::api::ecg {
namespace {

constexpr double kLeadSlope = 4.7683723096270114e-05;

// The order-2 Butterworth band-pass 0.2–20 Hz at `rate` Hz, from its analog prototype through
// the bilinear transform: the high pole pair carries the gain and the zeros at -1.
BandPassRow design(double rate) {
  using C = std::complex<double>;
  const double fs2 = 2 * rate;
  const double w1 = fs2 * std::tan(std::numbers::pi * 0.2 / rate);
  const double w2 = fs2 * std::tan(std::numbers::pi * 20 / rate);
  const double bw = w2 - w1, w0sq = w1 * w2;
  std::vector<C> poles;
  for (int k = 0; k < 2; ++k) {
    const C p = std::polar(1.0, std::numbers::pi * (2 * k + 3) / 4.0) * (bw / 2);
    const C root = std::sqrt(p * p - w0sq);
    poles.push_back(p + root);
    poles.push_back(p - root);
  }
  C gain = bw * bw;
  std::vector<C> z;
  for (const C& p : poles) {
    gain /= (fs2 - p);
    z.push_back((fs2 + p) / (fs2 - p));
  }
  gain *= fs2 * fs2;  // the two zeros at s = 0
  std::sort(z.begin(), z.end(), [](C a, C b) { return std::abs(a) < std::abs(b); });
  // One conjugate pair per section; the smaller magnitudes belong to the 20 Hz corner.
  C hi = z[0].imag() >= 0 ? z[0] : z[1];
  C lo = z[2].imag() >= 0 ? z[2] : z[3];
  BandPassRow r{};
  r.rate_hz = static_cast<std::int64_t>(rate);
  r.g = gain.real();
  r.two_g = 2 * r.g;
  r.a1 = -2 * hi.real();
  r.a2 = std::norm(hi);
  r.A1 = -2 * lo.real();
  r.A2 = std::norm(lo);
  return r;
}

TEST(EcgFilterTest, RowsAreTheirButterworthDesign) {
  for (const BandPassRow& row : band_pass_rows()) {
    const BandPassRow d = design(static_cast<double>(row.rate_hz));
    EXPECT_NEAR(row.g, d.g, 1e-12) << row.rate_hz;
    EXPECT_EQ(row.two_g, 2 * row.g) << row.rate_hz;
    EXPECT_NEAR(row.a1, d.a1, 1e-12) << row.rate_hz;
    EXPECT_NEAR(row.a2, d.a2, 1e-12) << row.rate_hz;
    EXPECT_NEAR(row.A1, d.A1, 1e-12) << row.rate_hz;
    EXPECT_NEAR(row.A2, d.A2, 1e-12) << row.rate_hz;
  }
}

TEST(EcgFilterTest, ToI32) {
  const std::pair<double, std::int32_t> cases[] = {
      {NAN, 0},           {1.9, 1},           {-1.9, -1},
      {3e10, 2147483647}, {-3e10, INT32_MIN}, {2147483647.5, 2147483647},
      {-0.5, 0},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(to_i32(in), want) << in;
}

// The despiking steps written out plainly: full sorts, M as an index list.
std::vector<std::int32_t> plain_despike(const std::vector<std::int32_t>& raw, double slope,
                                        double constant) {
  std::vector<std::int32_t> out = raw;
  const std::size_t n = out.size();
  if (n <= 8) return out;
  auto phys = [&](std::int32_t v) { return v * slope + constant; };
  std::vector<double> w;
  std::vector<std::size_t> m;
  for (std::size_t k = 0; k < 9; ++k) {
    w.push_back(phys(out[k]));
    m.push_back(k);
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::size_t> idx = m;
    std::sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
      return out[a] != out[b] ? out[a] < out[b] : a < b;
    });
    const double med = phys(out[idx[4]]);
    std::vector<double> d;
    for (double v : w) d.push_back(std::fabs(v - med));
    // NaN deviations sort last, so that the order is a total one.
    std::sort(d.begin(), d.end(),
              [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
    if (std::fabs(phys(out[i]) - med) > 7.412999999999999 * d[2])
      out[i] = to_i32((med - constant) / slope);
    if (i >= 9 && i < n - 9) {
      w.erase(w.begin());
      w.push_back(phys(out[i + 1]));
      m.erase(std::find(m.begin(), m.end(), i - 9));
      m.push_back(i);
    }
  }
  return out;
}

TEST(EcgFilterTest, DespikeCases) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> raw, want;
  };
  const Case cases[] = {
      {"eight samples are copied", {0, 9, 0, 9, 0, 9, 0, 900}, {0, 9, 0, 9, 0, 9, 0, 900}},
      // Three window values equal the median: the scale is 0 and anything off it is replaced.
      {"zero scale replaces every other value",
       {5, 5, 5, 6, 4, 7, 5, 3, 8, 9},
       {5, 5, 5, 5, 5, 5, 5, 5, 5, 5}},
      {"spike replaced by the median of the nine before it",
       {10, 12, 9, 11, 13,  8,  10, 12, 9,  11, 13, 8,  10, 12, 9,
        11, 13, 8, 10, 900, 12, 9,  11, 13, 8,  10, 12, 9,  11, 13},
       {10, 12, 9, 11, 13, 8,  10, 12, 9,  11, 13, 8,  10, 12, 9,
        11, 13, 8, 10, 10, 12, 9,  11, 13, 8,  10, 12, 9,  11, 13}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(despike_samples(c.raw, 1.0, 0.0), c.want) << c.name;
    EXPECT_EQ(plain_despike(c.raw, 1.0, 0.0), c.want) << c.name;
  }
}

TEST(EcgFilterTest, DespikeMatchesThePlainStepsOnNoisyLeads) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 40);
  std::uniform_int_distribution<int> spike(0, 60);
  for (std::size_t n : {9u, 12u, 18u, 19u, 40u, 3000u}) {
    std::vector<std::int32_t> raw(n);
    for (std::size_t k = 0; k < n; ++k)
      raw[k] = static_cast<std::int32_t>(noise(rng)) + (spike(rng) == 0 ? 5000 : 0) +
               (k % 800 < 20 ? 3000 : 0);
    EXPECT_EQ(despike_samples(raw, kLeadSlope, 0.25), plain_despike(raw, kLeadSlope, 0.25)) << n;
  }
}

// Runs built to reach every road of the despiking steps: the first steps before the window
// slides, pairs of neighbouring spikes, the block edges of long runs, ties, ramps and values
// whose physical form overflows or is not a number.
TEST(EcgFilterTest, DespikeMatchesThePlainStepsOnAdversarialRuns) {
  std::mt19937 rng(11);
  auto noisy = [&](std::size_t n, int spike_every) {
    std::normal_distribution<double> noise(0, 30);
    std::uniform_int_distribution<int> spike(0, spike_every - 1);
    std::vector<std::int32_t> v(n);
    for (std::size_t k = 0; k < n; ++k)
      v[k] = static_cast<std::int32_t>(noise(rng)) + (spike(rng) == 0 ? 4000 : 0);
    return v;
  };
  auto drawn = [&](std::size_t n, int lo, int hi) {
    std::uniform_int_distribution<int> pick(lo, hi);
    std::vector<std::int32_t> v(n);
    for (auto& x : v) x = pick(rng);
    return v;
  };
  auto made = [](std::size_t n, auto f) {
    std::vector<std::int32_t> v(n);
    for (std::size_t k = 0; k < n; ++k) v[k] = f(static_cast<std::int64_t>(k));
    return v;
  };
  struct Case {
    std::string name;
    std::vector<std::int32_t> raw;
    double slope = kLeadSlope, constant = 0.25;
  };
  std::vector<Case> cases;
  for (std::size_t n : {9u, 10u, 17u, 18u, 19u, 20u, 26u, 27u, 28u, 29u, 30u, 2065u, 2066u, 2067u,
                        2068u, 4113u, 4114u, 9000u})
    cases.push_back({"spikes every few samples, n = " + std::to_string(n), noisy(n, 6)});
  cases.push_back({"sparse spikes", noisy(20000, 400)});
  // Zeros and ones: every pattern of nine takes its turn in both median sets.
  cases.push_back({"zeros and ones", drawn(8000, 0, 1), 1.0, 0.0});
  cases.push_back({"three values, ties everywhere", drawn(8000, -1, 1)});
  cases.push_back({"one value", std::vector<std::int32_t>(3000, 7)});
  cases.push_back({"rising ramp", made(3000, [](std::int64_t k) { return k * 5; })});
  cases.push_back({"falling ramp", made(3000, [](std::int64_t k) { return 100 - k * 3; })});
  cases.push_back({"ramp with a spike every 97 samples", made(5000, [](std::int64_t k) {
                     return static_cast<std::int32_t>(k % 97 == 0 ? 90000 : k * 2);
                   })});
  cases.push_back({"spikes on the first and last samples", made(40, [](std::int64_t k) {
                     return k == 0 || k == 39 ? 50000 : static_cast<std::int32_t>(k % 3);
                   })});
  cases.push_back(
      {"the ends of the 32-bit range",
       made(3000, [](std::int64_t k) { return k % 7 == 0 ? 0 : (k % 2 ? INT32_MAX : INT32_MIN); }),
       1.0, 0.0});
  cases.push_back(
      {"physical values beyond the double range", drawn(3000, -1000, 1000), 1e306, 0.0});
  // Values that are not a number once made the sliding window search for a value it held under
  // no equal one and write past its nine places.
  cases.push_back({"a slope that is not a number", noisy(3000, 6), NAN, 0.0});
  cases.push_back({"an infinite constant", noisy(3000, 6), 1.0, INFINITY});
  cases.push_back({"an infinite slope", noisy(3000, 6), INFINITY, 0.0});
  cases.push_back({"a zero slope", noisy(3000, 6), 0.0, 1.0});
  for (const Case& c : cases)
    EXPECT_EQ(despike_samples(c.raw, c.slope, c.constant),
              plain_despike(c.raw, c.slope, c.constant))
        << c.name;
}

TEST(EcgFilterTest, SmallLeadsAndRates) {
  EXPECT_TRUE(filter_ecg_lead({}, 1.0, kLeadSlope, 0).empty());
  const std::int32_t one[] = {-42};
  EXPECT_EQ(filter_ecg_lead(one, 1.0, kLeadSlope, 0), (std::vector<double>{-42.0}));
  // The fallback reads the raw input; its first output is the first sample minus itself.
  const std::int32_t ramp[] = {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100};
  const auto fallback = filter_ecg_lead(ramp, 3.0, 1.0, 0.0);
  ASSERT_EQ(fallback.size(), 11u);
  EXPECT_EQ(fallback[0], 0.0);
  // Row path: every value is a whole count.
  const std::int32_t pair[] = {1000, -1000};
  for (double v : filter_ecg_lead(pair, 1.0, 1.0, 0.0)) EXPECT_EQ(v, std::trunc(v));
}

TEST(EcgFilterTest, FallbackWindowsFollowTheInterval) {
  // dt = 4 ms has no designed row (250 Hz): W1 = 50, W2 = 6 on the raw input.
  std::vector<std::int32_t> raw(200);
  for (std::size_t k = 0; k < raw.size(); ++k) raw[k] = static_cast<std::int32_t>(k * k % 97);
  const auto got = filter_ecg_lead(raw, 4.0, 1.0, 0.0);
  std::vector<double> h(raw.size()), want(raw.size());
  for (std::size_t k = 0; k < raw.size(); ++k) {
    double s = 0;
    const std::size_t from = k + 1 >= 50 ? k + 1 - 50 : 0;
    for (std::size_t j = from; j <= k; ++j) s += raw[j];
    h[k] = raw[k] - s / static_cast<double>(k + 1 - from);
    double s2 = 0;
    const std::size_t from2 = k + 1 >= 6 ? k + 1 - 6 : 0;
    for (std::size_t j = from2; j <= k; ++j) s2 += h[j];
    want[k] = s2 / static_cast<double>(k + 1 - from2);
  }
  for (std::size_t k = 0; k < raw.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-9) << k;
}

TEST(EcgFilterTest, BandPassRemovesBaselineAndKeepsQrs) {
  // 10 s at 1 kHz: a 0.05 Hz drift of 2000 counts and a 10 Hz burst of 300 counts.
  std::vector<std::int32_t> raw(10000);
  for (std::size_t k = 0; k < raw.size(); ++k) {
    const double t = static_cast<double>(k) / 1000;
    raw[k] = static_cast<std::int32_t>(2000 * std::sin(2 * std::numbers::pi * 0.05 * t) +
                                       300 * std::sin(2 * std::numbers::pi * 10 * t));
  }
  const auto y = filter_ecg_lead(raw, 1.0, kLeadSlope, 0.0);
  double peak = 0;
  for (std::size_t k = 3000; k < 7000; ++k) peak = std::max(peak, std::fabs(y[k]));
  EXPECT_GT(peak, 250);
  EXPECT_LT(peak, 330);
}

// The integer lead generator of tests/golden/ecg_filter_transcription.py, repeated exactly.
std::vector<std::int32_t> golden_lead(std::size_t n, std::uint64_t seed) {
  std::vector<std::int32_t> out;
  std::uint64_t s = seed;
  for (std::size_t k = 0; k < n; ++k) {
    s = (s * 1103515245 + 12345) % 2147483648;
    const auto noise = static_cast<std::int64_t>((s >> 16) % 401) - 200;
    const auto phase = static_cast<std::int64_t>(k % 800);
    const std::int64_t qrs = phase <= 40 ? 20000 - std::abs(phase - 20) * 1000 : 0;
    const auto baseline = static_cast<std::int64_t>((k / 7) % 2000) - 1000;
    const std::int64_t spike = k % 997 == 500 ? 15000 : 0;
    out.push_back(static_cast<std::int32_t>(noise + qrs + baseline + spike));
  }
  return out;
}

TEST(EcgFilterTest, MatchesTheIndependentTranscriptionWithinOneCount) {
  std::ifstream in(std::string(TZOR_API_GOLDEN) + "/ecg_filter_golden.txt");
  ASSERT_TRUE(in) << "golden file missing";
  std::string header, values;
  int cases = 0;
  while (std::getline(in, header) && std::getline(in, values)) {
    std::istringstream h(header);
    std::string name;
    std::size_t n = 0;
    double dt = 0;
    std::uint64_t seed = 0;
    h >> name >> n >> dt >> seed;
    std::vector<double> want;
    std::istringstream v(values);
    for (double x; v >> x;) want.push_back(x);
    ASSERT_EQ(want.size(), n) << name;
    const auto got = filter_ecg_lead(golden_lead(n, seed), dt, kLeadSlope, 0.0);
    ASSERT_EQ(got.size(), n) << name;
    std::size_t off = 0;
    for (std::size_t k = 0; k < n; ++k)
      if (std::fabs(got[k] - want[k]) > 1.0) ++off;
    EXPECT_EQ(off, 0u) << name;
    ++cases;
  }
  EXPECT_EQ(cases, 7);
}

}  // namespace
}  // namespace tzor::api::ecg
