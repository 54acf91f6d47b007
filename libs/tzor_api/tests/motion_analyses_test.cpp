// The motion filters, measures and support worker: sample sequences with exact outputs, the
// filters against their textbook formulas and a plain Python transcription, and the worker on
// hand-built channel maps in a temporary staging folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <iterator>
#include <numbers>

#include "tzor/api/managed/support/motion_filters.hpp"
#include "tzor/api/managed/support/motion_measures.hpp"
#include "tzor/api/managed/support/motion_worker.hpp"
#include "tzor/base/log.hpp"
#include "tzor/json/read.hpp"

namespace tzor::api::managed::support {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<double> doubles(const json::Value& v) {
  std::vector<double> out;
  for (const auto& e : v.as_array()) out.push_back(e.as_double());
  return out;
}

// The tolerance is one absolute bound for the whole sequence, taken from the largest wanted
// magnitude and never below rel itself. With a peak of 50 and rel 1e-12 each sample may be off by
// 5e-11; with a peak of 0.2 the bound is 1e-12. Samples near zero are thus not held to a relative
// error of their own. A failed ASSERT leaves this helper, not the test that called it.
void expect_close(std::span<const double> got, std::span<const double> want, double rel) {
  ASSERT_EQ(got.size(), want.size());
  double scale = 0;
  for (double w : want) scale = std::max(scale, std::fabs(w));
  for (std::size_t i = 0; i < got.size(); ++i)
    ASSERT_NEAR(got[i], want[i], rel * std::max(scale, 1.0)) << "at " << i;
}

TEST(MotionFilters, HighpassTableIsTheButterworthDesign) {
  // Order 4, 1 Hz, bilinear with prewarping: two biquad sections with Q = 1/(2cos(kπ/8)).
  for (std::uint64_t interval : {1000u, 2000u, 4000u, 10000u, 100000u}) {
    SCOPED_TRACE(interval);
    const double fs = 1e6 / static_cast<double>(interval);
    // The bilinear transform bends the frequency axis, so the 1 Hz corner is mapped through
    // tan(π·1/fs) to land exactly at 1 Hz. At 4000 µs, fs is 250 Hz and k is about 0.012567.
    const double k = std::tan(std::numbers::pi / fs);
    std::array<std::array<double, 3>, 2> b{}, a{};
    for (int s = 0; s < 2; ++s) {
      // The two sections take their Q from the pole angles π/8 and 3π/8, about 0.541 and 1.307.
      // Together they give the maximally flat fourth-order response, which two equal sections
      // would not.
      const double q = 1 / (2 * std::cos((2 * s + 1) * std::numbers::pi / 8));
      const double n = 1 + k / q + k * k;
      // The numerator 1, -2, 1 is a double zero at DC, which makes the section a high-pass.
      // Dividing by n normalises the leading denominator term to 1.
      b[s] = {1 / n, -2 / n, 1 / n};
      a[s] = {1, 2 * (k * k - 1) / n, (1 - k / q + k * k) / n};
    }
    std::array<double, 5> bb{}, aa{};
    // Multiplying the section polynomials turns the cascade into one fourth-order filter: the
    // product of terms i and j lands on power i + j. The table is stored in that combined form.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        bb[i + j] += b[0][i] * b[1][j];
        aa[i + j] += a[0][i] * a[1][j];
      }
    const auto row = highpass_1hz_coefficients(interval);
    ASSERT_TRUE(row);
    // Seven numbers describe the row. The numerator is a multiple of 1, -4, 6, -4, 1, so its last
    // two terms repeat b1 and b0, and the leading denominator term is 1.
    const double got[] = {row->b0, row->b1, row->b2, row->a1, row->a2, row->a3, row->a4};
    const double want[] = {bb[0], bb[1], bb[2], aa[1], aa[2], aa[3], aa[4]};
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << i;
  }
  // 50 Hz has no row. The lookup then returns an empty result, and the filter built on it hands
  // its input back, as the edge-case test checks.
  EXPECT_FALSE(highpass_1hz_coefficients(20000));
}

TEST(MotionFilters, BiquadsAreTheCookbookDesigns) {
  // The low-pass has unit gain at DC and 1/√2 at 20 Hz; the band-pass unit gain at its centre.
  const auto gain = [](const bundle::BiquadCoefficients& c, double f, double fs) {
    // This z is the one-sample delay e^(-jω), not its inverse, so the polynomials below use it in
    // positive powers. The leading 1.0 in the denominator assumes coefficients already normalised
    // by a0.
    const std::complex<double> z = std::polar(1.0, -2 * std::numbers::pi * f / fs);
    return std::abs((c.b0 + c.b1 * z + c.b2 * z * z) / (1.0 + c.a1 * z + c.a2 * z * z));
  };
  const auto lp = lowpass_20hz_coefficients(250);
  EXPECT_NEAR(gain(lp, 0, 250), 1.0, 1e-12);
  EXPECT_NEAR(gain(lp, 20, 250), std::sqrt(0.5), 1e-12);
  const auto bp = bandpass_coefficients(30, 3.1);
  // The second argument is the upper band edge and the lower edge is fixed at 0.25 Hz. The centre
  // is the arithmetic mean, 1.675 Hz for an upper edge of 3.1, not the geometric one.
  const double centre = (0.25 + 3.1) / 2;
  EXPECT_NEAR(gain(bp, centre, 30), 1.0, 1e-12);
  EXPECT_NEAR(gain(bp, 0, 30), 0.0, 1e-12);
}

TEST(MotionFilters, UnchangedAndEdgeCases) {
  const std::vector<double> x = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  struct Case {
    const char* name;
    std::vector<double> got;
    bool unchanged;
  };
  // The cases sit on both sides of each limit. At 40 Hz the 20 Hz corner equals half the sample
  // rate, so no filter is applied, while at 50 Hz there is room for it. The band-pass likewise
  // needs its upper edge strictly between 0.25 Hz and fs/2, here 15 Hz.
  const std::vector<Case> cases = {
      {"low-pass at 40 Hz", lowpass_20hz_zero_phase(x, 25'000), true},
      {"low-pass at interval 0", lowpass_20hz_zero_phase(x, 0), true},
      {"low-pass at 50 Hz", lowpass_20hz_zero_phase(x, 20'000), false},
      {"band-pass upper at fs/2", bandpass_zero_phase(x, 30, 15), true},
      {"band-pass upper 0.25", bandpass_zero_phase(x, 30, 0.25), true},
      {"band-pass 3.1 at 30 Hz", bandpass_zero_phase(x, 30, 3.1), false},
      {"high-pass without a row", highpass_1hz_butterworth4(x, 20'000), true},
      {"high-pass at 4000 µs", highpass_1hz_butterworth4(x, 4000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Unchanged means equal in every bit of value, not merely close, so a filter that cannot run
    // has to return its input and not a near-identity result.
    EXPECT_EQ(c.got == x, c.unchanged);
    EXPECT_EQ(c.got.size(), x.size());
  }
  EXPECT_TRUE(lowpass_20hz_zero_phase({}, 4000).empty());
  EXPECT_TRUE(bandpass_zero_phase({}, 30, 3.1).empty());
  EXPECT_TRUE(highpass_1hz_butterworth4({}, 4000).empty());

  // One sample passes two biquad passes: b0·b0·x.
  const double b0 = lowpass_20hz_coefficients(250).b0;
  // Both passes start from rest, so the first output of a pass is b0 times its input, and a lone
  // sample is scaled by b0 twice. A lead-in mirrored from that sample would give another value.
  EXPECT_DOUBLE_EQ(lowpass_20hz_zero_phase(std::vector<double>{3.0}, 4000)[0], b0 * b0 * 3.0);
}

TEST(MotionFilters, ZeroPhaseLeadInAndTheDroopAtTheEnd) {
  // At 50 Hz the lead-in is 8 samples: the scheme with t = 8 by hand.
  std::vector<double> x(40);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.4 * static_cast<double>(i));
  const auto c = lowpass_20hz_coefficients(50);
  // Exact equality pins the lead-in length: a different one would change the start-up transient
  // and with it the first outputs.
  EXPECT_EQ(lowpass_20hz_zero_phase(x, 20'000), zero_phase_biquad(x, c, 8));
  // The lead-in is the first eight samples in reverse order, so the extended input runs x7 … x0,
  // x0, x1 and so on. It lets the filter state settle before the first real sample, and its eight
  // outputs are dropped afterwards.
  std::vector<double> ext(x.begin(), x.begin() + 8);
  std::reverse(ext.begin(), ext.end());
  ext.insert(ext.end(), x.begin(), x.end());
  auto fwd = bundle::biquad_filter(ext, c);
  fwd.erase(fwd.begin(), fwd.begin() + 8);
  // Running the filter over the reversed forward output cancels the phase delay of the first pass.
  // This pass gets no lead-in, which is where the droop checked below comes from. The last reverse
  // restores time order.
  std::reverse(fwd.begin(), fwd.end());
  auto back = bundle::biquad_filter(fwd, c);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(zero_phase_biquad(x, c, 8), back);

  // A constant input: the backward pass starts from rest, so the last sample is b0 times the
  // last forward value and the end droops towards 0.
  const std::vector<double> flat(500, 2.0);
  const auto y = lowpass_20hz_zero_phase(flat, 4000);
  EXPECT_NEAR(y[250], 2.0, 1e-9);
  // At 250 Hz b0 is about 0.046, so the last sample comes out near 0.09 although the input is 2.0
  // throughout. Sample 250 is far enough from both ends to show the true DC gain of 1.
  EXPECT_LT(y.back(), 0.5);
}

TEST(MotionFilters, HighpassPrimedStartAndUndershoot) {
  const std::vector<double> c(1000, 1.0);  // 4 s at 250 Hz
  const auto y = highpass_1hz_butterworth4(c, 4000);
  // From rest the first output would be b0, about 0.968 at 250 Hz. The tight tolerance therefore
  // tells a primed start from an unprimed one.
  EXPECT_NEAR(y[0], 1.0, 4e-7);
  const auto lowest = std::min_element(y.begin(), y.end());
  // The index becomes seconds at 4 ms a sample, so the expected 0.9 s is around sample 225. The
  // constant input is removed over time, dips below zero once on the way, and has settled near 0
  // by the end.
  const double at_s = static_cast<double>(lowest - y.begin()) * 0.004;
  EXPECT_NEAR(*lowest, -0.11, 0.01);
  EXPECT_NEAR(at_s, 0.9, 0.15);
  EXPECT_NEAR(y.back(), 0.0, 0.01);
}

TEST(MotionFilters, ResampleAndChunks) {
  // The ramp's value equals its index, so each resampled value shows the position it was read
  // from. 251 samples at 250 Hz span exactly one second, which at 30 Hz makes 31 values with both
  // ends included; the second is read at index 8.33 by linear interpolation.
  std::vector<double> ramp(251);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<double>(i);
  const auto r = resample_to_30hz(ramp, 250);
  ASSERT_EQ(r.size(), 31u);
  EXPECT_EQ(r.back(), 250.0);
  EXPECT_DOUBLE_EQ(r[1], 250.0 / 30);
  EXPECT_EQ(resample_to_30hz(ramp, 30), ramp);
  EXPECT_EQ(resample_to_30hz(std::vector<double>{5.0}, 250), std::vector<double>{5.0});
  // A zero or NaN rate gives no output at all, unlike the filters above, which return their input
  // when they cannot run.
  EXPECT_TRUE(resample_to_30hz(ramp, 0).empty());
  EXPECT_TRUE(resample_to_30hz(ramp, std::nan("")).empty());

  const std::vector<double> seven = {1, -2, 3, -4, 5, -6, 7};
  // The trailing partial chunk is divided by its own length, so the lone 7 stays 7 and does not
  // become 7/3. The absolute value is taken per sample: 1, -2, 3 gives 2 here but 2/3 in the
  // signed mean.
  EXPECT_EQ(chunk_mean_abs(seven, 3), (std::vector<double>{2, 5, 7}));
  EXPECT_EQ(chunk_means(seven, 3), (std::vector<double>{2.0 / 3, -5.0 / 3, 7}));
  EXPECT_TRUE(chunk_means({}, 3).empty());

  struct Span {
    double span;
    std::uint64_t interval, want;
  };
  // The count is the span divided by the interval, both in microseconds, rounded to nearest. The
  // floor of one matters because the result serves as a chunk length: 1e6 / 3e6 is 0.33 and would
  // otherwise become 0.
  for (const auto& c : std::vector<Span>{{1e6, 4000, 250},
                                         {6e6, 4000, 1500},
                                         {1e6, 1, 1'000'000},
                                         {1e6, 3'000'000, 1},  // rounds to 0: at least 1
                                         {1e6, 800'000, 1},    // 1.25
                                         {1e6, 400'000, 3}})   // 2.5, halves away
    EXPECT_EQ(samples_per_span(c.span, c.interval), c.want) << c.span << " / " << c.interval;
}

TEST(MotionFilters, AgreeWithTheTranscription) {
  const auto doc = json::parse(slurp(TZOR_API_GOLDEN "/motion_reference.json"));
  ASSERT_TRUE(doc);
  // A case must hold interval_us, x, lowpass, bandpass, highpass and resampled. The mets entry is
  // optional, and y and z are read just when it is present.
  for (const auto& c : doc->as_array()) {
    const auto interval = static_cast<std::uint64_t>(c.find("interval_us")->as_double());
    SCOPED_TRACE(interval);
    const double fs = 1e6 / static_cast<double>(interval);
    const auto x = doubles(*c.find("x"));
    expect_close(lowpass_20hz_zero_phase(x, interval), doubles(*c.find("lowpass")), 1e-12);
    expect_close(bandpass_zero_phase(x, fs, 2.5), doubles(*c.find("bandpass")), 1e-12);
    expect_close(highpass_1hz_butterworth4(x, interval), doubles(*c.find("highpass")), 1e-13);
    expect_close(resample_to_30hz(x, fs), doubles(*c.find("resampled")), 1e-15);
    if (const auto* mets = c.find("mets"))
      expect_close(mets_per_epoch(x, doubles(*c.find("y")), doubles(*c.find("z")), interval),
                   doubles(*mets), 1e-12);
  }
}

// Epochs last 6 s, which is 1500 samples at 4000 µs. A trailing partial epoch still yields a
// value, so the output has one entry more than the number of full epochs here.
TEST(MotionMeasures, MadEpochs) {
  // 3001 samples at 4000 µs: epochs of 1500, 1500 and 1; the one-sample epoch gives 0.
  std::vector<double> x(3001), y(3001), z(3001, 1.0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    // An even epoch holds as many +0.1 as -0.1, so the mean is 0 and each deviation is 0.1 g. The
    // other two axes are constant and add nothing, which leaves 100 milli-g.
    x[i] = (i % 2) ? 0.1 : -0.1;  // mean 0, |deviation| 0.1 g
    y[i] = 0.0;
  }
  const auto xyz = mad_xyz_per_epoch(x, y, z, 4000);
  ASSERT_EQ(xyz.size(), 3u);
  EXPECT_NEAR(xyz[0], 100.0, 1e-9);  // milli-g
  EXPECT_EQ(xyz[2], 0.0);
  // The same signal measures 0 here, because the sign of x is lost in the magnitude: √(0.1² + 1²)
  // is about 1.005 for both values. This is what separates the two measures.
  const auto mag = mad_magnitude_per_epoch(x, y, z, 4000);
  ASSERT_EQ(mag.size(), 3u);
  EXPECT_NEAR(mag[0], 0.0, 1e-9);  // |(±0.1, 0, 1)| is one value
  EXPECT_EQ(mag[2], 0.0);
  // Constant axes give 0 in both.
  const std::vector<double> c(4000, 0.3);
  for (double v : mad_xyz_per_epoch(c, c, c, 4000)) EXPECT_NEAR(v, 0.0, 1e-9);
  for (double v : mad_magnitude_per_epoch(c, c, c, 4000)) EXPECT_NEAR(v, 0.0, 1e-9);
  // The epoch count follows the shortest axis.
  EXPECT_EQ(mad_xyz_per_epoch(c, std::span(c).first(1500), c, 4000).size(), 1u);
}

// The peaks are one sample wide on a baseline of 1.0. Fed in as Z with zero X and Y, the vector
// length equals this sequence. Indices must lie below n.
std::vector<double> magnitude_with_peaks(std::size_t n, std::initializer_list<std::size_t> at) {
  std::vector<double> s(n, 1.0);
  for (std::size_t i : at) s[i] = 2.0;
  return s;
}

TEST(MotionMeasures, StepCandidatesAndSpacing) {
  const std::vector<double> zero(1000, 0.0);
  struct Case {
    const char* name;
    std::vector<double> z;
    std::uint64_t interval;
    std::optional<std::vector<std::int32_t>> ticks;
    std::vector<double> times;
  };
  // The ticks are in milliseconds and cover 300 of the 1000 samples. The peak at index 100 reads
  // tick 1005 and gets 1,005,000 µs; the peak at 500 lies past the ticks and gets 500 × 10,000 µs.
  // The offset of 5 makes the two sources distinguishable.
  std::vector<std::int32_t> short_ticks(300);
  for (std::size_t i = 0; i < short_ticks.size(); ++i)
    short_ticks[i] = static_cast<std::int32_t>(10 * i + 5);
  const std::vector<Case> cases = {
      {"1.0 s apart: only the first", magnitude_with_peaks(1000, {100, 200}), 10'000, {}, {1e6}},
      {"1.2 s apart: both", magnitude_with_peaks(1000, {100, 220}), 10'000, {}, {1e6, 2.2e6}},
      {"never the ends", magnitude_with_peaks(1000, {0, 999}), 10'000, {}, {}},
      {"tick times, then interval × index beyond them",
       magnitude_with_peaks(1000, {100, 500}),
       10'000,
       short_ticks,
       {1'005'000, 5e6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The detector takes a view, so the optional vector has to be rewrapped. The view points into
    // the case, which outlives the call.
    std::optional<std::span<const std::int32_t>> ticks;
    if (c.ticks) ticks = std::span<const std::int32_t>(*c.ticks);
    const auto steps = detect_steps(zero, zero, c.z, std::nullopt, ticks, c.interval);
    std::vector<double> times;
    for (const auto& s : steps) {
      EXPECT_EQ(s.impactValue, 0.0);
      times.push_back(s.Time);
    }
    EXPECT_EQ(times, c.times);
  }
  // A flat top yields one candidate per sample; dense candidates (over 6000 a minute) raise the
  // spacing to 1.675 s: 200-sample tops every 1.2 s at 1 ms.
  std::vector<double> dense(12'000, 1.0);
  for (std::size_t p = 100; p + 200 < dense.size(); p += 1200)
    std::fill(dense.begin() + static_cast<std::ptrdiff_t>(p),
              dense.begin() + static_cast<std::ptrdiff_t>(p + 200), 2.0);
  const std::vector<double> z0(dense.size(), 0.0);
  const auto steps = detect_steps(z0, z0, dense, std::nullopt, std::nullopt, 1000);
  ASSERT_GE(steps.size(), 2u);
  EXPECT_DOUBLE_EQ(steps[1].Time - steps[0].Time, 2'400'000.0);
  // Unequal or short axes give nothing, even with a vector magnitude.
  const std::vector<std::int32_t> vm(1000, 5);
  EXPECT_TRUE(
      detect_steps(zero, std::span(zero).first(999), zero, ScaledRaw{vm}, std::nullopt, 1000)
          .empty());
  EXPECT_TRUE(detect_steps(std::span(zero).first(2), std::span(zero).first(2),
                           std::span(zero).first(2), ScaledRaw{vm}, std::nullopt, 1000)
                  .empty());
  // The vector magnitude replaces the axes, scaled.
  std::vector<std::int32_t> vm_peaks(1000, 1000);
  vm_peaks[300] = 2000;
  // The axes are all zero, so the step can come from the vector magnitude alone: 2000 counts ×
  // 0.001 is a 2 g peak over 1 g. Index 300 at 10,000 µs gives 3e6 µs.
  const auto by_vm =
      detect_steps(zero, zero, zero, ScaledRaw{vm_peaks, 0.001, 0.0}, std::nullopt, 10'000);
  ASSERT_EQ(by_vm.size(), 1u);
  EXPECT_EQ(by_vm[0].Time, 3e6);
}

TEST(MotionMeasures, StepImpactMetsAndAltitude) {
  EXPECT_FALSE(average_step_impact({}).any);
  // Neither the NaN nor the -1 pulls the mean away from 0. The any flag is true although the mean
  // is 0, so callers must test the flag and not the value to tell an absent impact from a zero
  // one.
  const std::vector<StepSetEntry> steps = {{0.0, 1.0}, {-0.0, 2.0}, {std::nan(""), 3.0}, {-1, 4}};
  const auto impact = average_step_impact(steps);
  EXPECT_TRUE(impact.any);
  EXPECT_EQ(impact.mean, 0.0);

  // 250 Hz: 1499 samples give nothing, 1500 give one value (180 at 30 Hz, 60 at 10 Hz).
  std::vector<double> walk(1500);
  for (std::size_t i = 0; i < walk.size(); ++i)
    walk[i] = 0.3 * std::sin(2 * std::numbers::pi * 1.8 * static_cast<double>(i) / 250);
  const std::vector<double> still(1500, 0.0);
  EXPECT_TRUE(mets_per_epoch(std::span(walk).first(1499), std::span(still).first(1499),
                             std::span(still).first(1499), 4000)
                  .empty());
  const auto one = mets_per_epoch(walk, still, still, 4000);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_GT(one[0], 1.439008);
  // Without motion the result is exactly the constant 1.439008, the floor that the walking signal
  // above has to exceed.
  EXPECT_EQ(mets_per_epoch(still, still, still, 4000), std::vector<double>{1.439008});
  EXPECT_TRUE(mets_per_epoch(walk, still, std::span(still).first(10), 4000).empty());

  // The first sample is the reference height, hence exactly 0. A pressure lower by 12.2 gives 1.0,
  // so falling pressure means rising altitude.
  const auto alt = altitude_from_pressure(std::vector<double>{102000, 101987.8});
  ASSERT_EQ(alt.size(), 2u);
  EXPECT_EQ(alt[0], 0.0);
  EXPECT_NEAR(alt[1], 1.0, 1e-12);
  EXPECT_TRUE(altitude_from_pressure({}).empty());

  // 2000 samples at a 100 s interval would resample to about six million values.
  EXPECT_TRUE(mets_resampling_exceeds_cap(2000, 100'000'000));
  EXPECT_FALSE(mets_resampling_exceeds_cap(48 * 3600 * 100, 10'000));
}

struct Staging {
  Staging() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal. The destructor removes the folder even when an ASSERT leaves the
    // test early.
    char tmpl[] = "/tmp/tzor_motion_XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~Staging() { fs::remove_all(dir); }
  fs::path dir;
};

TEST(MotionMeasures, JsonFiles) {
  Staging s;
  // The list is shared by all the writes below, and a name is appended on success. That is why its
  // size is still 3 after the failed write at the end.
  std::vector<std::string> written;
  ASSERT_TRUE(write_stepset_json(s.dir, std::vector<StepSetEntry>{{0.0, 5'000'000.0}}, written));
  EXPECT_EQ(slurp(s.dir / "StepSet.json"), R"([{"impactValue":0.0,"Time":5000000.0}])");
  ASSERT_TRUE(write_mads_json(s.dir, "MADs.json",
                              std::vector<double>{1.0, 0.1, std::nan(""), 2.5e-7}, written));
  EXPECT_EQ(slurp(s.dir / "MADs.json"), "[1.0,0.1,null,2.5e-7]");
  ASSERT_TRUE(write_mads_json(s.dir, "METsF.json", {}, written));
  EXPECT_EQ(slurp(s.dir / "METsF.json"), "[]");
  EXPECT_EQ(written, (std::vector<std::string>{"StepSet.json", "MADs.json", "METsF.json"}));

  fs::remove(s.dir / "StepSet.json");
  fs::create_directory(s.dir / "StepSet.json");  // a folder of the file's name fails the write
  const auto r = write_stepset_json(s.dir, std::vector<StepSetEntry>{{0.0, 1.0}}, written);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "writing " + (s.dir / "StepSet.json").string());
  EXPECT_EQ(written.size(), 3u);
}

// Channels owning their samples, with the catalogue's descriptors for the motion road.
struct Motion {
  decode::DecodedSession session;
  ChannelMap channels;
  std::vector<std::string_view> owned_names;

  void add(std::string_view name, std::vector<std::int32_t> raw, std::string_view tick_file,
           double slope = 1.0, double constant = 0.0) {
    decode::BundleChannelDescriptor d;
    d.name = name;
    d.tick_file = tick_file;
    d.slope = slope;
    d.constant = constant;
    channels.emplace(std::string(name), decode::BundleChannel{std::move(raw), d, false});
  }
};

// Axes in milli-g counts (slope 0.001 g): walking at 1 Hz on Z around 1 g.
Motion walking_session(std::size_t n, std::int32_t step_ms,
                       std::initializer_list<std::string_view> axes) {
  Motion m;
  for (std::size_t i = 0; i < n; ++i)
    m.session.channels.TicksM.push_back(static_cast<std::int32_t>(i) * step_ms);
  const auto names = std::vector<std::string_view>(axes);
  for (std::size_t a = 0; a < names.size(); ++a) {
    std::vector<std::int32_t> raw(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) * step_ms / 1000.0;
      // The third axis of a triple carries the steps. Clipping the sine at 0 and raising it to the
      // eighth power leaves one narrow bump per 1.25 s cycle, from 1000 up to 1300 counts. The
      // other axes sway by 20 counts, with a phase shifted by their index so that they are not
      // copies of each other.
      const double v =
          a % 3 == 2
              ? 1000 + 300 * std::pow(std::max(0.0, std::sin(2 * std::numbers::pi * 0.8 * t)), 8)
              : 20 * std::sin(2 * std::numbers::pi * 0.8 * t + static_cast<double>(a));
      raw[i] = static_cast<std::int32_t>(std::lround(v));
    }
    m.add(names[a], std::move(raw), "TicksM", 0.001);
  }
  return m;
}

TEST(MotionWorker, SampleIntervalAndBackMapping) {
  Motion m;
  // The steps are 4, 4, 0 and 4 ms. The repeated tick is ignored, leaving a median of 4 ms, or
  // 4000 µs.
  m.session.channels.TicksM = {0, 4, 8, 8, 12};
  m.add("MXR", {0, 0, 0, 0, 0}, "TicksM");
  EXPECT_EQ(motion_sample_interval_us(m.session, m.channels.at("MXR")), 4000u);
  // None of the steps 0, -1, 0 is positive, so there is no median to take and the fallback
  // applies. A tick file the session does not know, as with OTHER below, has a different fallback
  // of 1000 µs.
  m.session.channels.TicksM = {5, 5, 4, 4};
  EXPECT_EQ(motion_sample_interval_us(m.session, m.channels.at("MXR")), 1u);  // dwDivider
  m.add("OTHER", {0}, "TicksX");
  EXPECT_EQ(motion_sample_interval_us(m.session, m.channels.at("OTHER")), 1000u);
  // Only the first 64 positive steps count, lower median.
  m.session.channels.TicksM.clear();
  m.session.channels.TicksM.push_back(0);
  // Among these 64 steps are 31 of 4 ms and 33 of 100,000 ms, so the lower median, index 31 once
  // sorted, is the first of the long ones. The hundred steps of 1 ms that follow would pull the
  // median down to 1 if they were counted.
  for (int i = 1; i <= 64; ++i)
    m.session.channels.TicksM.push_back(m.session.channels.TicksM.back() + (i <= 33 ? 100'000 : 4));
  for (int i = 0; i < 100; ++i)
    m.session.channels.TicksM.push_back(m.session.channels.TicksM.back() + 1);
  EXPECT_EQ(motion_sample_interval_us(m.session, m.channels.at("MXR")), 100'000'000u);

  struct Case {
    double v, slope, constant;
    std::int32_t want;
  };
  // The conversion is (v - constant) / slope, rounded with halves away from zero: (1.25 - 0.5) /
  // 0.5 is 1.5 and becomes 2. Results beyond the 32-bit range stop at its ends, while NaN or a
  // zero slope gives 0.
  for (const auto& c : std::vector<Case>{{3.5, 1, 0, 4},
                                         {-3.5, 1, 0, -4},
                                         {3e9, 1, 0, 2147483647},
                                         {-3e9, 1, 0, -2147483648},
                                         {std::nan(""), 1, 0, 0},
                                         {5, 0, 0, 0},
                                         {5, std::nan(""), 0, 0},
                                         {1.25, 0.5, 0.5, 2}})
    EXPECT_EQ(back_to_raw(c.v, c.slope, c.constant), c.want) << c.v;
}

TEST(MotionWorker, AxesChoice) {
  struct Case {
    const char* name;
    std::vector<std::string_view> channels;
    std::vector<std::size_t> lengths;
    bool writes;
  };
  // The XMT triple is preferred, but just when it is complete; with ZMT absent the choice falls
  // back to MXR. Axes of unequal length, or no complete triple, produce no files and yet count as
  // success.
  const std::vector<Case> cases = {
      {"MXR axes", {"MXR", "MYR", "MZR"}, {1000, 1000, 1000}, true},
      {"XMT axes win",
       {"MXR", "MYR", "MZR", "XMT", "YMT", "ZMT"},
       {1000, 1000, 1000, 1000, 1000, 1000},
       true},
      {"no ZMT: MXR axes",
       {"MXR", "MYR", "MZR", "XMT", "YMT"},
       {1000, 1000, 1000, 1000, 1000},
       true},
      {"unequal axes", {"MXR", "MYR", "MZR"}, {1000, 1000, 999}, false},
      {"no axes", {"XMT", "YMT"}, {1000, 1000}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Motion m;
    for (int i = 0; i < 1000; ++i) m.session.channels.TicksM.push_back(i * 4);
    for (std::size_t k = 0; k < c.channels.size(); ++k) {
      // XMT axes hold 7 so the filtered file tells which axes were used.
      const std::int32_t v = c.channels[k].ends_with("MT") ? 7 : 3;
      m.add(c.channels[k], std::vector<std::int32_t>(c.lengths[k], v), "TicksM");
    }
    Staging s;
    const auto out = motion_support_worker(s.dir, m.session, m.channels);
    ASSERT_TRUE(out);
    // The timing entry is reported even when the worker finds no axes to work on.
    ASSERT_EQ(out->timings.size(), 1u);
    EXPECT_EQ(out->timings[0].stage, "managed.support.motion_support");
    EXPECT_EQ(!out->written.empty(), c.writes);
    EXPECT_EQ(out->summary.av_written, c.writes);
    if (!c.writes) {
      EXPECT_TRUE(fs::is_empty(s.dir));
      continue;
    }
    // The output keeps the name FILTMXR.bin whichever triple was used, so the contents must be
    // inspected. 1000 samples of 4 bytes make the 4000.
    const std::string raw = slurp(s.dir / "FILTMXR.bin");
    ASSERT_EQ(raw.size(), 4000u);
    // Byte 2000 starts sample 500, the middle one, away from the droop at the end of the low-pass.
    // Samples are stored with the most significant byte first. The casts stop a negative char from
    // spreading its sign into the higher bits.
    const std::int32_t mid = (static_cast<unsigned char>(raw[2000]) << 24) |
                             (static_cast<unsigned char>(raw[2001]) << 16) |
                             (static_cast<unsigned char>(raw[2002]) << 8) |
                             static_cast<unsigned char>(raw[2003]);
    EXPECT_EQ(mid, std::string_view(c.name) == "XMT axes win" ? 7 : 3);
  }
}

TEST(MotionWorker, WrittenFilesInOrder) {
  Motion m = walking_session(30'000, 4, {"MXR", "MYR", "MZR"});  // 120 s at 250 Hz
  m.add("GyroX", std::vector<std::int32_t>(30'000, 1), "TicksM");
  m.add("GyroY", std::vector<std::int32_t>(30'000, 1), "TicksM");  // no GyroY.bin: skipped
  // The flat vector magnitude takes the place of the axes in step detection, so the bumps on Z
  // yield no steps in this test.
  m.add("AccelVectorMag", std::vector<std::int32_t>(30'000, 1000), "TicksM");
  std::vector<std::int32_t> pressure(100);
  for (std::size_t i = 0; i < pressure.size(); ++i)
    pressure[i] = 101325 - static_cast<std::int32_t>(i);
  m.add("P_sc", pressure, "TicksD");
  Staging s;
  { std::ofstream(s.dir / "GyroX.bin") << "abcd"; }

  const auto out = motion_support_worker(s.dir, m.session, m.channels);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->written,
            (std::vector<std::string>{"FILTMXR.dbin", "FILTMXR.bin", "FILTMYR.dbin", "FILTMYR.bin",
                                      "FILTMZR.dbin", "FILTMZR.bin", "FILTGyroX.bin", "AVX.dbin",
                                      "AVY.dbin", "AVZ.dbin", "MADxyz.json", "MADs.json",
                                      "FILTAccelVectorMag.bin", "METsF.json",
                                      "MotilityIntensity.dbin", "Altitude.dbin"}));
  const auto& sum = out->summary;
  // The vector magnitude is flat: no step, so no StepSet.json and no impact.
  EXPECT_EQ(sum.step_count, 0u);
  EXPECT_FALSE(sum.stepset_written);
  EXPECT_FALSE(sum.mean_step_impact);
  EXPECT_TRUE(sum.accel_vector_mag_written && sum.av_written && sum.motility_intensity_written &&
              sum.altitude_written);
  EXPECT_EQ(sum.derived_channel_names, (std::vector<std::string>{"MotilityIntensity", "Altitude"}));
  ASSERT_TRUE(sum.mean_mets && sum.mean_motility);
  // The filtered gyro file is a byte-for-byte copy of the staged GyroX.bin; even four arbitrary
  // bytes pass through, and the channel's samples are not used.
  EXPECT_EQ(slurp(s.dir / "FILTGyroX.bin"), "abcd");
  EXPECT_EQ(slurp(s.dir / "FILTAccelVectorMag.bin").size(), 30'000u * 4);
  // The sizes give the cadence of the outputs over the 120 s, with 8 bytes a double: one
  // acceleration average per second, one motility value per 6 s, and one altitude per pressure
  // sample.
  EXPECT_EQ(slurp(s.dir / "AVX.dbin").size(), 120u * 8);
  EXPECT_EQ(slurp(s.dir / "MotilityIntensity.dbin").size(), 20u * 8);
  EXPECT_EQ(slurp(s.dir / "Altitude.dbin").size(), 100u * 8);
}

TEST(MotionWorker, StepsOfAWalkWithoutTheVectorMagnitude) {
  // Peaks at 0.8 Hz (1.25 s): every one is a step.
  Motion m = walking_session(25'000, 4, {"MXR", "MYR", "MZR"});  // 100 s
  Staging s;
  const auto out = motion_support_worker(s.dir, m.session, m.channels);
  ASSERT_TRUE(out);
  // 100 s at one bump per 1.25 s is 80; the margin of one allows for bumps at the ends of the
  // recording.
  EXPECT_NEAR(static_cast<double>(out->summary.step_count), 80.0, 1.0);
  EXPECT_TRUE(out->summary.stepset_written);
  // Steps were found, yet the impact stays absent: the detector never measures one.
  EXPECT_FALSE(out->summary.mean_step_impact);
  const auto doc = json::parse(slurp(s.dir / "StepSet.json"));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->as_array().size(), out->summary.step_count);
}

TEST(MotionWorker, CorruptIntervalSkipsMetsWithAWarning) {
  // Regression: the first 64 tick steps of 100 s made the 30 Hz resampling ask for billions of
  // samples and lost the bundle.
  Motion m;
  // Indices 0 to 64 give 64 steps of 100 s, filling the whole window the interval is estimated
  // from, so the later 1 ms steps cannot correct it. The rate becomes 0.01 Hz, and 2000 samples
  // would resample to 6,000,000 values.
  for (int i = 0; i < 2000; ++i)
    m.session.channels.TicksM.push_back(i < 65 ? i * 100'000 : 6'400'000 + i);
  for (std::string_view a : {"MXR", "MYR", "MZR"})
    m.add(a, std::vector<std::int32_t>(2000, 5), "TicksM", 0.001);
  Staging s;
  // The sink must exist before the worker runs, or the warning would be missed.
  base::log::CaptureSink logs(base::log::Level::Warn);
  const auto out = motion_support_worker(s.dir, m.session, m.channels);
  ASSERT_TRUE(out);
  EXPECT_FALSE(fs::exists(s.dir / "METsF.json"));
  EXPECT_FALSE(out->summary.mean_mets);
  EXPECT_TRUE(logs.contains(base::log::Level::Warn,
                            "motion METs skipped: resampling 2000 samples at 0.01 Hz would exceed "
                            "48 hours at 30 Hz"));
  // Skipping one measure does not end the worker: the motility file, which comes after the METs in
  // the output order, is still written.
  EXPECT_TRUE(fs::exists(s.dir / "MotilityIntensity.dbin"));
  ::rusage usage{};
  ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
  // The peak covers the whole life of the process, so memory used by tests run earlier in the same
  // process counts too. The bound is 300 MiB.
  EXPECT_LT(usage.ru_maxrss, 300L * 1024);  // KiB
}

TEST(MotionWorker, FailedWriteEndsTheWorker) {
  Motion m = walking_session(3000, 4, {"MXR", "MYR", "MZR"});
  // The names are spread from the first output to a late one, so a failure is checked in the
  // filter, average, MAD and motility stages. The error must name the blocked file, which shows
  // that the worker got that far and stopped there.
  for (std::string_view blocked :
       {"FILTMXR.dbin", "FILTMYR.bin", "AVY.dbin", "MADs.json", "MotilityIntensity.dbin"}) {
    SCOPED_TRACE(blocked);
    Staging s;
    fs::create_directory(s.dir / blocked);  // fails the write even as root
    const auto out = motion_support_worker(s.dir, m.session, m.channels);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "writing " + (s.dir / blocked).string());
  }
}

}  // namespace
}  // namespace tzor::api::managed::support
