/*
 * Computes heart rate variability from R peak times, in the time domain and as power in two
 * frequency bands. build_managed_hrv_summary derives the averages, sdnn and rmssd directly from
 * the beats, then calls spectrum for the bands. That path turns beats into intervals, drops
 * outliers, resamples them at 4 Hz with a cubic spline, and cuts the series into overlapping
 * segments that are detrended, tapered, transformed and averaged. The detrending factors depend on
 * the segment length alone and are built once for the process. Too little data leaves the affected
 * values empty.
 */
#include "tzor/api/managed/hrv.hpp"

#include <Eigen/Dense>
#include <cmath>
#include <complex>
#include <limits>
#include <mutex>
#include <numbers>

namespace tzor::api::managed {

namespace {

constexpr std::size_t kN = kHrvSegment;
constexpr double kLambdaSquared = 250000.0;  // smoothness priors, lambda 500
constexpr double kStepUs = 250000.0;         // 4 Hz

// A beat without the flag counts as continuing its series.
bool first_in_series(const ManagedEcgBeat& b) {
  return b.isFirstInSeries.value_or(false);
}

// H = I + λ²·D₂ᵀD₂, dense.
Eigen::MatrixXd smoothness_priors_h() {
  // Each row takes a second difference, x[i] − 2x[i+1] + x[i+2]. It is zero along a straight line,
  // so H leaves such a line unchanged and detrending removes it entirely.
  Eigen::MatrixXd d2 = Eigen::MatrixXd::Zero(kN - 2, kN);
  for (std::size_t r = 0; r + 2 < kN; ++r) {
    const auto i = static_cast<Eigen::Index>(r);
    d2(i, i) = 1;
    d2(i, i + 1) = -2;
    d2(i, i + 2) = 1;
  }
  return Eigen::MatrixXd::Identity(kN, kN) + kLambdaSquared * (d2.transpose() * d2);
}

// D = I − H⁻¹, built on first use and shared: it depends on nothing but the segment length.
const std::optional<Eigen::MatrixXd>& detrending_operator() {
  // Initialisation of a function static runs once even when threads arrive together. The first
  // caller pays for the dense inverse.
  static const std::optional<Eigen::MatrixXd> op = []() -> std::optional<Eigen::MatrixXd> {
    const Eigen::MatrixXd h = smoothness_priors_h();
    const Eigen::PartialPivLU<Eigen::MatrixXd> lu(h);
    const Eigen::MatrixXd& u = lu.matrixLU();
    // A zero pivot would mean H can't be inverted; the empty result then makes spectrum return no
    // bands.
    for (Eigen::Index i = 0; i < u.rows(); ++i)
      if (u(i, i) == 0) return std::nullopt;
    const Eigen::MatrixXd inverse = lu.solve(Eigen::MatrixXd::Identity(kN, kN));
    return Eigen::MatrixXd(Eigen::MatrixXd::Identity(kN, kN) - inverse);
  }();
  return op;
}

// The LDLᵀ factors of the pentadiagonal H: unit lower L with two sub-diagonals, and D.
struct BandedFactors {
  std::array<double, kN> d{}, l1{}, l2{};  // l1[i] = L(i, i−1), l2[i] = L(i, i−2)
  // Reciprocals of d, kept so that the sweeps multiply instead of divide.
  std::array<double, kN> inv_d{};
};

const BandedFactors& banded_factors() {
  // H is symmetric with entries no further than two places from the diagonal, so its lower three
  // diagonals hold all that the factorisation needs.
  static const BandedFactors f = [] {
    const Eigen::MatrixXd h = smoothness_priors_h();
    const auto at = [&](std::size_t r, std::size_t c) {
      return h(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c));
    };
    std::array<double, kN> diag{}, off1{}, off2{};
    for (std::size_t i = 0; i < kN; ++i) {
      diag[i] = at(i, i);
      if (i >= 1) off1[i] = at(i, i - 1);
      if (i >= 2) off2[i] = at(i, i - 2);
    }
    BandedFactors out;
    // Each row uses the finished values of the two rows before it, so the order is fixed: l2, then
    // l1, then d. For example d[0] is 250,001 and l1[1] is −500,000 / 250,001, just under 2 in
    // size.
    for (std::size_t i = 0; i < kN; ++i) {
      if (i >= 2) out.l2[i] = off2[i] / out.d[i - 2];
      if (i >= 1) {
        double v = off1[i];
        if (i >= 2) v -= out.l2[i] * out.d[i - 2] * out.l1[i - 1];
        out.l1[i] = v / out.d[i - 1];
      }
      double v = diag[i];
      if (i >= 1) v -= out.l1[i] * out.l1[i] * out.d[i - 1];
      if (i >= 2) v -= out.l2[i] * out.l2[i] * out.d[i - 2];
      out.d[i] = v;
      out.inv_d[i] = 1 / v;
    }
    return out;
  }();
  return f;
}

// x − H⁻¹x for K segments in lockstep: each segment's sweep is a chain of dependent steps, and
// running two side by side lets one proceed while the other waits. Every segment's arithmetic is
// the single sweep's, in the same order.
template <std::size_t K>
void detrend_lockstep(const std::array<const double*, K>& x, std::array<double*, K> out) {
  const BandedFactors& f = banded_factors();
  // z passes through three steps in place: forward through L, scaling by 1/D, then backward
  // through Lᵀ. After that it holds the smooth trend H⁻¹x.
  std::array<std::array<double, kN>, K> z{};
  for (std::size_t i = 0; i < kN; ++i)
    for (std::size_t s = 0; s < K; ++s) {
      double v = x[s][i];
      if (i >= 1) v -= f.l1[i] * z[s][i - 1];
      if (i >= 2) v -= f.l2[i] * z[s][i - 2];
      z[s][i] = v;
    }
  for (std::size_t s = 0; s < K; ++s)
    for (std::size_t i = 0; i < kN; ++i) z[s][i] *= f.inv_d[i];
  // Counts down with the decrement in the test, since an unsigned index can't go below 0 to end
  // the loop.
  for (std::size_t i = kN; i-- > 0;)
    for (std::size_t s = 0; s < K; ++s) {
      double v = z[s][i];
      if (i + 1 < kN) v -= f.l1[i + 1] * z[s][i + 1];
      if (i + 2 < kN) v -= f.l2[i + 2] * z[s][i + 2];
      z[s][i] = v;
    }
  for (std::size_t s = 0; s < K; ++s)
    for (std::size_t i = 0; i < kN; ++i) out[s][i] = x[s][i] - z[s][i];
}

// Bins 0 … 115 of the DFT of 230 real values: the even samples as real and the odd as imaginary
// parts of one 115-point complex DFT, then the usual split of the two halves. The 115 points
// are 5 × 23 by the prime-factor index maps, so the transform is 5 DFTs of 23 and 23 of 5
// without twiddles between them.
class HalfSpectrum {
  // Valid for a segment of 230 values only, because 5 × 23 must equal half the segment and the
  // maps below hold constants for 115.
  static constexpr std::size_t kH = kN / 2, kP = 5, kQ = 23;

 public:
  HalfSpectrum() {
    const double tau = 2 * std::numbers::pi;
    for (std::size_t k = 0; k <= kH; ++k)
      twiddle_[k] = std::polar(1.0, -tau * static_cast<double>(k) / static_cast<double>(kN));
    for (std::size_t j = 0; j < kQ; ++j)
      for (std::size_t k = 0; k < kQ; ++k) {
        // Reducing the product first keeps the angle within one turn, where sine and cosine lose
        // least precision.
        const double a = -tau * static_cast<double>((j * k) % kQ) / static_cast<double>(kQ);
        cos_q_[j][k] = std::cos(a);
        sin_q_[j][k] = std::sin(a);
      }
    for (std::size_t j = 0; j < kP; ++j)
      for (std::size_t k = 0; k < kP; ++k)
        w_p_[j][k] =
            std::polar(1.0, -tau * static_cast<double>((j * k) % kP) / static_cast<double>(kP));
    // Input map n = (23·n1 + 5·n2) mod 115; output map k = (46·k1 + 70·k2) mod 115.
    for (std::size_t n1 = 0; n1 < kP; ++n1)
      for (std::size_t n2 = 0; n2 < kQ; ++n2) in_[n1][n2] = (kQ * n1 + kP * n2) % kH;
    // 46 leaves 1 on division by 5 and 0 by 23, while 70 leaves 0 and 1. Bin k therefore has
    // remainders k1 and k2: k1 = 2 and k2 = 3 give 302 mod 115 = 72. With these maps the cross
    // terms of n·k vanish mod 115, which is why no twiddles are needed between the two stages.
    for (std::size_t k1 = 0; k1 < kP; ++k1)
      for (std::size_t k2 = 0; k2 < kQ; ++k2) out_[k1][k2] = (46 * k1 + 70 * k2) % kH;
  }

  // Uses rows_ and z_ as working space, so one object can't serve two calls at once.
  void bins(const std::array<double, kN>& y, std::array<std::complex<double>, kH + 1>& out) {
    for (std::size_t n1 = 0; n1 < kP; ++n1) {
      std::array<double, kQ> re{}, im{};
      for (std::size_t n2 = 0; n2 < kQ; ++n2) {
        const std::size_t n = in_[n1][n2];
        re[n2] = y[2 * n];
        im[n2] = y[2 * n + 1];
      }
      // Bins k and 23 − k share their cosines and negate their sines: four sums serve both.
      double r0 = 0, i0 = 0;
      for (std::size_t n2 = 0; n2 < kQ; ++n2) {
        r0 += re[n2];
        i0 += im[n2];
      }
      rows_[n1][0] = {r0, i0};
      // Sample 0 has cosine 1 and sine 0 in every bin, so it seeds the sums and the inner loop
      // starts at 1.
      for (std::size_t k2 = 1; k2 <= kQ / 2; ++k2) {
        double rc = re[0], is = 0, rs = 0, ic = im[0];
        for (std::size_t n2 = 1; n2 < kQ; ++n2) {
          const double c = cos_q_[k2][n2], s = sin_q_[k2][n2];
          rc += re[n2] * c;
          is += im[n2] * s;
          rs += re[n2] * s;
          ic += im[n2] * c;
        }
        // These are the real and imaginary parts of (re + i·im)(c + i·s) summed over the samples;
        // for bin 23 − k2 the sine terms change sign.
        rows_[n1][k2] = {rc - is, rs + ic};
        rows_[n1][kQ - k2] = {rc + is, ic - rs};
      }
    }
    for (std::size_t k2 = 0; k2 < kQ; ++k2)
      for (std::size_t k1 = 0; k1 < kP; ++k1) {
        std::complex<double> v = 0;
        for (std::size_t n1 = 0; n1 < kP; ++n1) v += rows_[n1][k2] * w_p_[k1][n1];
        z_[out_[k1][k2]] = v;
      }
    for (std::size_t k = 0; k <= kH; ++k) {
      // The complex transform repeats after 115 bins, so index 115 wraps to 0 on both sides. Its
      // conjugate mirror separates the spectrum of the even samples from that of the odd ones.
      const std::complex<double> a = z_[k == kH ? 0 : k], b = std::conj(z_[k == 0 ? 0 : kH - k]);
      const std::complex<double> even = (a + b) * 0.5,
                                 odd = (a - b) * std::complex<double>(0, -0.5);
      out[k] = even + twiddle_[k] * odd;
    }
  }

 private:
  std::array<std::array<double, kQ>, kQ> cos_q_{}, sin_q_{};
  std::array<std::array<std::complex<double>, kP>, kP> w_p_{};
  std::array<std::array<std::size_t, kQ>, kP> in_{}, out_{};
  std::array<std::array<std::complex<double>, kQ>, kP> rows_{};
  std::array<std::complex<double>, kH> z_{};
  std::array<std::complex<double>, kH + 1> twiddle_{};
};

struct Bands {
  std::optional<double> lf, hf;
};

// Integrates the power density between two frequencies by trapezoids, with straight lines between
// bins. Returns nothing when the band overlaps no bin interval.
std::optional<double> band_power(const std::array<double, 116>& p, double lo_hz, double hi_hz) {
  const double df = 4.0 / static_cast<double>(kN);
  bool any = false;
  double sum = 0;
  for (std::size_t k = 0; k <= 114; ++k) {
    const double f0 = static_cast<double>(k) * df, f1 = static_cast<double>(k + 1) * df;
    // Cuts the interval to the band. Bins are 4/230 ≈ 0.0174 Hz apart, so a band from 0.04 Hz
    // starts partway between bins 2 and 3 and takes just that part.
    const double lo = std::max(f0, lo_hz), hi = std::min(f1, hi_hz);
    if (!(lo < hi)) continue;
    const double v0 = p[k] / df, v1 = p[k + 1] / df;
    const auto v = [&](double f) { return v0 + (v1 - v0) * (f - f0) / df; };
    sum += (hi - lo) * (v(lo) + v(hi)) / 2;
    any = true;
  }
  if (!any) return std::nullopt;
  // From seconds squared to milliseconds squared.
  return sum * 1'000'000.0;
}

// Returns both bands empty unless there are at least ten beats, two usable knots and one full
// segment of 230 points, which at 4 Hz takes 57.5 s between the first and last peak.
Bands spectrum(std::span<const ManagedEcgBeat> beats) {
  if (beats.size() < 10) return {};
  const double t0 = beats.front().RPeakTime;
  const double q = std::floor((beats.back().RPeakTime - t0) / kStepUs);
  // The range test comes before the cast, which would be undefined for a negative, huge or NaN
  // count.
  const std::size_t n_points = q > 0 && q < 1e18 ? static_cast<std::size_t>(q) : 0;
  if (n_points < 10) return {};
  const IntervalSeries series = interval_series(beats);
  if (series.times_us.size() < 2) return {};
  const IntervalSeries knots = edited_knots(series);
  if (knots.times_us.size() < 2) return {};
  if (n_points < kN) return {};
  const std::vector<double> resampled = resample_4hz(knots, t0, n_points);
  if (resampled.size() < kN) return {};
  // Just a check that H could be inverted; the segments themselves are detrended with the banded
  // factors.
  if (!detrending_operator()) return {};

  std::array<double, kN> taper{};
  double u = 0;
  for (std::size_t i = 0; i < kN; ++i) {
    // Samples sit at the middle of their slots, so r is symmetric about 0 and the parabola has
    // equal ends: about 0.009 at either edge and nearly 1 in the centre.
    const double r = 2 * (static_cast<double>(i) + 0.5) / static_cast<double>(kN) - 1;
    taper[i] = 1 - r * r;
    u += taper[i] * taper[i];
  }
  // Mean square of the taper, about 0.53, used to make up for the power the taper takes away.
  u /= static_cast<double>(kN);

  HalfSpectrum dft;
  std::array<double, kN> segment{};
  std::array<std::complex<double>, 116> bins{};
  std::array<double, 116> acc{};
  std::size_t used = 0;
  const auto add = [&](const std::array<double, kN>& y) {
    for (std::size_t i = 0; i < kN; ++i) segment[i] = taper[i] * y[i];
    dft.bins(segment, bins);
    for (std::size_t k = 0; k <= 115; ++k) {
      double p = std::norm(bins[k]) / (static_cast<double>(kN) * static_cast<double>(kN));
      // A real signal's power is split equally between a frequency and its negative, so the inner
      // bins are doubled. Bins 0 and 115 have no such partner; they also lie outside both bands
      // integrated below.
      if (k >= 1 && k <= 114) {
        p *= 2;
        if (u > 0) p /= u;
      }
      acc[k] += p;
    }
    ++used;
  };
  const std::vector<std::size_t> starts = welch_segment_starts(n_points);
  std::array<std::array<double, kN>, 2> y{};
  std::size_t j = 0;
  // Segments go through in pairs, and an odd one left over is handled after the loop. The results
  // are added in the order of their starts either way.
  for (; j + 1 < starts.size(); j += 2) {
    detrend_lockstep<2>({resampled.data() + starts[j], resampled.data() + starts[j + 1]},
                        {y[0].data(), y[1].data()});
    add(y[0]);
    add(y[1]);
  }
  if (j < starts.size()) {
    detrend_lockstep<1>({resampled.data() + starts[j]}, {y[0].data()});
    add(y[0]);
  }
  if (used == 0) return {};
  for (double& v : acc) v /= static_cast<double>(used);
  return Bands{band_power(acc, 0.04, 0.15), band_power(acc, 0.15, 0.40)};
}

}  // namespace

// Applies the full 230 × 230 operator. It solves the same equation as detrend_banded, so the two
// agree up to rounding, at the cost of a full matrix product.
std::optional<std::array<double, kHrvSegment>> detrend_dense(
    std::span<const double, kHrvSegment> x) {
  const auto& op = detrending_operator();
  if (!op) return std::nullopt;
  const Eigen::Map<const Eigen::VectorXd> in(x.data(), kN);
  const Eigen::VectorXd y = *op * in;
  std::array<double, kN> out{};
  for (std::size_t i = 0; i < kN; ++i) out[i] = y(static_cast<Eigen::Index>(i));
  return out;
}

std::array<double, kHrvSegment> detrend_banded(std::span<const double, kHrvSegment> x) {
  std::array<double, kN> out{};
  detrend_lockstep<1>({x.data()}, {out.data()});
  return out;
}

// Lists the intervals in seconds, each stamped with the time of the beat that opens it. An
// interval that runs into the first beat of a new series is left out, since it spans a break, and
// so is one that isn't positive.
IntervalSeries interval_series(std::span<const ManagedEcgBeat> beats) {
  IntervalSeries s;
  for (std::size_t i = 0; i + 1 < beats.size(); ++i) {
    if (first_in_series(beats[i + 1])) continue;
    const double rr = (beats[i + 1].RPeakTime - beats[i].RPeakTime) / 1'000'000.0;
    if (!(rr > 0)) continue;
    // The first interval of a series is entered twice, first under a time of minus infinity as a
    // marker. In edited_knots the real entry then compares with an equal value instead of with the
    // previous series.
    if (first_in_series(beats[i])) {
      s.times_us.push_back(-std::numeric_limits<double>::infinity());
      s.intervals_s.push_back(rr);
    }
    s.times_us.push_back(beats[i].RPeakTime);
    s.intervals_s.push_back(rr);
  }
  return s;
}

// Keeps the intervals whose step from the entry before is less than 3.5 standard deviations of all
// such steps, and removes the markers. A deviation of 0.05 s allows steps below 0.175 s.
IntervalSeries edited_knots(const IntervalSeries& series) {
  const auto& v = series.intervals_s;
  double mean = 0, m2 = 0;
  std::size_t m = 0;
  // Running mean and sum of squares in one pass. Steps to and from the markers are counted too, so
  // a marker adds a step of 0.
  for (std::size_t k = 1; k < v.size(); ++k) {
    const double d = v[k] - v[k - 1];
    ++m;
    const double delta = d - mean;
    mean += delta / static_cast<double>(m);
    m2 += delta * (d - mean);
  }
  // The threshold is 0 with fewer than two steps or when the steps are all equal. The strict
  // comparison below then rejects everything after the first knot, and spectrum stops for want of
  // a second.
  const double threshold = m >= 2 ? 3.5 * std::sqrt(m2 / static_cast<double>(m - 1)) : 0.0;
  const auto marker = [&](std::size_t k) { return std::isinf(series.times_us[k]); };

  IntervalSeries out;
  std::size_t k = 0;
  while (k < v.size() && marker(k)) ++k;
  if (k == v.size()) return out;
  // The first real entry is kept untested, because it has no real predecessor to compare with.
  out.times_us.push_back(series.times_us[k]);
  out.intervals_s.push_back(v[k]);
  for (++k; k < v.size(); ++k) {
    if (marker(k)) continue;
    // Against the raw entry before, even a rejected one: a lone outlier takes its successor.
    if (std::fabs(v[k] - v[k - 1]) < threshold) {
      out.times_us.push_back(series.times_us[k]);
      out.intervals_s.push_back(v[k]);
    }
  }
  return out;
}

// Evaluates a natural cubic spline, one with zero second derivative at both ends, every 250 ms
// from t0_us. Needs at least two knots at finite, strictly rising times, since it divides by their
// distances; with exactly two the curve is a straight line.
std::vector<double> resample_4hz(const IntervalSeries& knots, double t0_us, std::size_t count) {
  const auto& x = knots.times_us;
  const auto& y = knots.intervals_s;
  const std::size_t n = x.size();
  std::vector<double> y2(n, 0.0), u(n, 0.0);
  // Forward elimination of the tridiagonal system for the second derivatives: y2 holds the factors
  // and u the reduced right side until the backward loop combines them.
  for (std::size_t k = 1; k + 1 < n; ++k) {
    const double sig = (x[k] - x[k - 1]) / (x[k + 1] - x[k - 1]);
    const double p = sig * y2[k - 1] + 2;
    y2[k] = (sig - 1) / p;
    u[k] = (6 * ((y[k + 1] - y[k]) / (x[k + 1] - x[k]) - (y[k] - y[k - 1]) / (x[k] - x[k - 1])) /
                (x[k + 1] - x[k - 1]) -
            sig * u[k - 1]) /
           p;
  }
  if (n >= 1) y2[n - 1] = 0;
  // Runs from the second last knot to the first, as each value needs the one after it.
  for (std::size_t k = n - 1; k-- > 0;) y2[k] = y2[k] * y2[k + 1] + u[k];

  std::vector<double> out(count);
  std::size_t lo = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double t = t0_us + static_cast<double>(i) * kStepUs;
    // The bracket bisection over all knots would find: the evaluation times only rise, so it
    // moves forward from the last one.
    while (lo + 2 < n && !(t < x[lo + 1])) ++lo;
    // lo stops at n − 2, so hi is a valid index. Times before the first knot or after the last are
    // extrapolated with the nearest piece.
    const std::size_t hi = lo + 1;
    const double h = x[hi] - x[lo];
    // Weights of the two knots by distance: a quarter of the way along, a is 0.75 and b is 0.25.
    // The cubic terms vanish at the knots, so the curve passes through them.
    const double a = (x[hi] - t) / h, b = (t - x[lo]) / h;
    out[i] =
        a * y[lo] + b * y[hi] + ((a * a * a - a) * y2[lo] + (b * b * b - b) * y2[hi]) * h * h / 6;
  }
  return out;
}

// Spreads segments of 230 points over n, about half overlapping, so that the last ends at or near
// the end of the series. For n = 500, k is 5 and g is 25, giving starts 0, 90, 180 and 270; the
// last segment ends at exactly 500.
std::vector<std::size_t> welch_segment_starts(std::size_t n) {
  const std::size_t k = (2 * n + kN - 1) / kN;
  std::vector<std::size_t> out;
  if (k <= 1) return out;
  // The excess of k half segments over n, shared among the k − 2 steps. With k = 2 there is one
  // segment and nothing to share, and the division would be by 0.
  const double g =
      k == 2
          ? 0.0
          : static_cast<double>(static_cast<std::int64_t>(k * 115) - static_cast<std::int64_t>(n)) /
                static_cast<double>(k - 2);
  for (std::size_t j = 0; j + 2 <= k; ++j) {
    const double s = static_cast<double>(j * 115) - std::ceil(g * static_cast<double>(j));
    std::int64_t start = 0;
    if (std::isnan(s))
      start = 0;
    else if (s >= 9.2e18)
      start = std::numeric_limits<std::int64_t>::max();
    else if (s <= -9.2e18)
      start = std::numeric_limits<std::int64_t>::min();
    else
      start = static_cast<std::int64_t>(s);
    // Drops a segment that would pass the end: n = 116 gives k = 2, but 230 points don't fit, so
    // the list is empty.
    if (start >= 0 && static_cast<std::size_t>(start) + kN <= n)
      out.push_back(static_cast<std::size_t>(start));
  }
  return out;
}

ManagedHrvSummary build_managed_hrv_summary(std::span<const ManagedEcgBeat> beats,
                                            bool lead_plausible) {
  ManagedHrvSummary s;
  if (!lead_plausible) return s;

  double sum = 0;
  std::size_t count = 0;
  double mean = 0, m2 = 0;
  std::size_t sd_intervals = 0, sd_n = 0;
  // Adding 1 to the index, rather than subtracting it from the size, keeps an empty list from
  // wrapping around.
  for (std::size_t i = 0; i + 1 < beats.size(); ++i) {
    const double d = beats[i + 1].RPeakTime - beats[i].RPeakTime;
    if (!(d > 0)) continue;
    const double ms = d / 1000.0;
    sum += ms;
    ++count;
    // An interval into a new series counts for the average above but not for the deviation.
    if (first_in_series(beats[i + 1])) continue;
    ++sd_intervals;
    if (!std::isfinite(ms)) continue;
    ++sd_n;
    const double delta = ms - mean;
    mean += delta / static_cast<double>(sd_n);
    m2 += delta * (ms - mean);
  }
  if (count > 0) {
    const double avg = sum / static_cast<double>(count);
    s.average_ibi_ms = avg;
    if (avg > 0) s.average_hr_bpm = 60000.0 / avg;
  }
  // Sample deviation, divided by one less than the count, so at least two finite intervals are
  // needed.
  if (sd_intervals >= 2 && sd_n > 1) s.sdnn_ms = std::sqrt(m2 / static_cast<double>(sd_n - 1));

  if (beats.size() >= 3) {
    double sq = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i + 2 < beats.size(); ++i) {
      // Both intervals must lie within one series, so a break at the second or third beat rules
      // the triple out. A flag on the first beat does no harm.
      if (first_in_series(beats[i + 1]) || first_in_series(beats[i + 2])) continue;
      const double rr1 = (beats[i + 1].RPeakTime - beats[i].RPeakTime) / 1000.0;
      const double rr2 = (beats[i + 2].RPeakTime - beats[i + 1].RPeakTime) / 1000.0;
      if (!(std::isfinite(rr1) && std::isfinite(rr2) && rr1 > 0 && rr2 > 0)) continue;
      sq += (rr2 - rr1) * (rr2 - rr1);
      ++n;
    }
    if (n > 0) s.rmssd_ms = std::sqrt(sq / static_cast<double>(n));
  }

  const Bands bands = spectrum(beats);
  s.lf_ms2 = bands.lf;
  s.hf_ms2 = bands.hf;
  // An hf power of practically zero would make the ratio meaningless, so it stays empty; the limit
  // is the machine epsilon of a double.
  if (bands.lf && bands.hf && std::isfinite(*bands.lf) && std::isfinite(*bands.hf) &&
      std::fabs(*bands.hf) > 2.220446049250313e-16)
    s.lf_hf_ratio = *bands.lf / *bands.hf;
  return s;
}

}  // namespace tzor::api::managed
