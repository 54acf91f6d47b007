/*
 * Computes plain reference versions of the Results analyses: spectral band powers of the beat
 * intervals, averaged beats with their landmarks, step positions and altitude from pressure. The
 * functions share no state and take their input as spans. welch_bands chains the spline, the FFT
 * and the band integral, and threshold_steps rests on the zero-phase low-pass. The output of
 * plain_mean goes to pick_landmarks, which assumes that R lies 256 ms into each averaged beat.
 */
#include "references.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace bench {

namespace {

constexpr double kPi = std::numbers::pi;

// Natural cubic spline by the tridiagonal (Thomas) solve of the second derivatives.
std::vector<double> spline_at(std::span<const double> x, std::span<const double> y,
                              std::span<const double> at) {
  // Needs at least two knots, strictly ascending x because the gaps are divisors, and ascending
  // query points because the segment index only moves forward.
  const std::size_t n = x.size();
  std::vector<double> m(n, 0.0);
  // With two knots the second derivatives stay 0 and the result is a straight line. The end values
  // are 0 in any case, which is what makes the spline natural.
  if (n > 2) {
    std::vector<double> a(n), b(n), c(n), d(n);
    for (std::size_t i = 1; i + 1 < n; ++i) {
      const double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
      a[i] = h0;
      b[i] = 2 * (h0 + h1);
      c[i] = h1;
      d[i] = 6 * ((y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0);
    }
    // Elimination starts at row 2: row 1 has only the known zero at its left.
    for (std::size_t i = 2; i + 1 < n; ++i) {
      const double w = a[i] / b[i - 1];
      b[i] -= w * c[i - 1];
      d[i] -= w * d[i - 1];
    }
    for (std::size_t i = n - 2; i >= 1; --i) {
      // The last interior row drops its right-hand term, since the end derivative is 0. For y = 0,
      // 1, 0 at x = 0, 1, 2 this gives m[1] = -12 / 4 = -3, and the curve at 0.5 is 0.5 + 0.1875 =
      // 0.6875.
      m[i] = (d[i] - (i + 2 < n ? c[i] * m[i + 1] : 0)) / b[i];
      if (i == 1) break;
    }
  }
  std::vector<double> out;
  out.reserve(at.size());
  std::size_t k = 0;
  for (double t : at) {
    while (k + 2 < n && t > x[k + 1]) ++k;
    const double h = x[k + 1] - x[k], u = (x[k + 1] - t) / h, v = (t - x[k]) / h;
    out.push_back(u * y[k] + v * y[k + 1] +
                  ((u * u * u - u) * m[k] + (v * v * v - v) * m[k + 1]) * h * h / 6);
  }
  return out;
}

// In-place forward transform without scaling. The length must be a power of two; welch_bands
// passes 256.
void fft_radix2(std::vector<std::complex<double>>& a) {
  const std::size_t n = a.size();
  // Bit-reversal order: j counts upwards with the carry running from the top bit down. For n = 8,
  // index 1 swaps with 4 and 3 with 6, and i < j keeps a pair from being swapped back.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2 * kPi / static_cast<double>(len));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> wk = 1;
      for (std::size_t k = 0; k < len / 2; ++k) {
        const auto u = a[i + k], v = a[i + k + len / 2] * wk;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        wk *= w;
      }
    }
  }
}

double band(std::span<const double> psd, double df, double lo, double hi) {
  double sum = 0;
  for (std::size_t k = 0; k + 1 < psd.size(); ++k) {
    const double f0 = static_cast<double>(k) * df, f1 = f0 + df;
    if (f0 >= lo && f1 <= hi) sum += (psd[k] + psd[k + 1]) / 2 * df;
  }
  return sum;
}

// Second-order Butterworth low-pass (bilinear, prewarped), forward then backward.
std::vector<double> lowpass_filtfilt(std::span<const double> x, double fc, double fs) {
  // The cutoff must stay below fs / 2, where the tangent runs off to infinity.
  const double k = std::tan(kPi * fc / fs), q = std::sqrt(0.5), n = 1 + k / q + k * k;
  const double b0 = k * k / n, b1 = 2 * b0, b2 = b0, a1 = 2 * (k * k - 1) / n,
               a2 = (1 - k / q + k * k) / n;
  auto pass = [&](std::vector<double> v) {
    // The gain at zero frequency is 1, so a constant input comes out unchanged from the first
    // sample, without a start-up swing.
    double x1 = v.empty() ? 0 : v[0], x2 = x1, y1 = x1, y2 = x1;  // started at the first value
    for (double& s : v) {
      const double y = b0 * s + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1, x1 = s, y2 = y1, y1 = y;
      s = y;
    }
    return v;
  };
  auto f = pass(std::vector<double>(x.begin(), x.end()));
  std::reverse(f.begin(), f.end());
  // The second pass over the reversed signal cancels the delay of the first, so peaks stay at
  // their own samples. The gain applies twice, which leaves one half at the cutoff.
  f = pass(std::move(f));
  std::reverse(f.begin(), f.end());
  return f;
}

}  // namespace

Bands welch_bands(std::span<const double> beat_times_s) {
  if (beat_times_s.size() < 4) return {};
  std::vector<double> t, rr;
  // Each interval is stamped with the time of its later beat, so n beats give n - 1 points.
  for (std::size_t i = 1; i < beat_times_s.size(); ++i) {
    t.push_back(beat_times_s[i]);
    rr.push_back((beat_times_s[i] - beat_times_s[i - 1]) * 1000);
  }
  const double fs = 4.0;
  std::vector<double> at;
  // The grid stops at the last stamp, so the spline is never extended past its knots.
  for (double s = t.front(); s <= t.back(); s += 1 / fs) at.push_back(s);
  const std::vector<double> series = spline_at(t, rr, at);
  // At 4 Hz a segment is 64 s and the next starts 32 s later. A shorter series has no full segment
  // and returns an empty result; 7200 samples give 55.
  constexpr std::size_t kSeg = 256, kStep = 128;
  std::vector<double> w(kSeg);
  double wp = 0;
  for (std::size_t i = 0; i < kSeg; ++i) {
    w[i] = 0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / (kSeg - 1));
    wp += w[i] * w[i];
  }
  std::vector<double> psd(kSeg / 2 + 1, 0.0);
  std::size_t count = 0;
  for (std::size_t s = 0; s + kSeg <= series.size(); s += kStep) {
    // Least-squares line through the segment.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < kSeg; ++i) {
      const double xi = static_cast<double>(i), yi = series[s + i];
      sx += xi, sy += yi, sxx += xi * xi, sxy += xi * yi;
    }
    // Removing the line keeps a slow drift from leaking through the window into the LF band.
    const double nn = kSeg, slope = (nn * sxy - sx * sy) / (nn * sxx - sx * sx),
                 icpt = (sy - slope * sx) / nn;
    std::vector<std::complex<double>> a(kSeg);
    for (std::size_t i = 0; i < kSeg; ++i)
      a[i] = (series[s + i] - (icpt + slope * static_cast<double>(i))) * w[i];
    fft_radix2(a);
    for (std::size_t k = 0; k <= kSeg / 2; ++k) {
      // Dividing by the window's own power makes this a density in ms^2 per Hz, whatever the
      // window.
      double p = std::norm(a[k]) / (fs * wp);
      // The negative frequencies are folded onto the positive ones; zero and the Nyquist bin have
      // no mirror and are not doubled.
      if (k != 0 && k != kSeg / 2) p *= 2;
      psd[k] += p;
    }
    ++count;
  }
  if (count == 0) return {};
  for (double& p : psd) p /= static_cast<double>(count);
  const double df = fs / kSeg;
  return {band(psd, df, 0.04, 0.15), band(psd, df, 0.15, 0.40)};
}

// Averages the samples from m before to o after each index, both ends included, so R sits at
// position m of the result.
std::vector<double> plain_mean(std::span<const double> series, std::span<const std::size_t> r_index,
                               std::size_t m, std::size_t o) {
  std::vector<double> sum(m + o + 1, 0.0);
  std::size_t count = 0;
  for (std::size_t i : r_index) {
    // Beats without a full window are left out, so each point averages the same beats. The first
    // test also keeps i - m from wrapping below zero.
    if (i < m || i + o >= series.size()) continue;
    for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += series[i - m + k];
    ++count;
  }
  // With no usable beat the result is all zeros instead of a division by zero.
  for (double& v : sum) v /= static_cast<double>(std::max<std::size_t>(count, 1));
  return sum;
}

Landmarks pick_landmarks(std::span<const double> ecg, double ecg_dt_ms, std::span<const double> icg,
                         double icg_dt_ms) {
  // Converts ms from R to an index, R being at 256 ms. The clamp leaves one sample on each side,
  // so reads at k - 1 and k + 1 stay inside; that needs at least three samples.
  const auto ie = [&](double ms) {
    return std::clamp<std::ptrdiff_t>(std::lround((ms + 256) / ecg_dt_ms), 1,
                                      static_cast<std::ptrdiff_t>(ecg.size()) - 2);
  };
  const auto ii = [&](double ms) {
    return std::clamp<std::ptrdiff_t>(std::lround((ms + 256) / icg_dt_ms), 1,
                                      static_cast<std::ptrdiff_t>(icg.size()) - 2);
  };
  const auto ms_e = [&](std::ptrdiff_t k) { return static_cast<double>(k) * ecg_dt_ms - 256; };
  const auto ms_i = [&](std::ptrdiff_t k) { return static_cast<double>(k) * icg_dt_ms - 256; };
  Landmarks l;
  // C is the highest point from 40 to 300 ms after R, the earliest one on a tie.
  std::ptrdiff_t c = ii(40);
  for (auto k = ii(40); k <= ii(300); ++k)
    if (icg[static_cast<std::size_t>(k)] > icg[static_cast<std::size_t>(c)]) c = k;
  l.c_ms = ms_i(c);
  // If no local minimum turns up on the way back from C, B stays at 120 ms before it.
  std::ptrdiff_t b = ii(l.c_ms - 120);
  for (auto k = c - 1; k > ii(l.c_ms - 120); --k) {
    const auto u = static_cast<std::size_t>(k);
    if (icg[u] <= icg[u - 1] && icg[u] <= icg[u + 1]) {
      b = k;
      break;
    }
  }
  l.b_ms = ms_i(b);
  // X is the lowest point from 80 to 350 ms after C, so C must be settled first.
  std::ptrdiff_t x = ii(l.c_ms + 80);
  for (auto k = ii(l.c_ms + 80); k <= ii(l.c_ms + 350); ++k)
    if (icg[static_cast<std::size_t>(k)] < icg[static_cast<std::size_t>(x)]) x = k;
  l.x_ms = ms_i(x);

  // Q onset: walking back from R, the first slope under 5 % of the largest slope before R.
  const auto r = ie(0);
  double largest = 0;
  for (auto k = ie(-80); k < r; ++k)
    largest = std::max(largest, std::fabs(ecg[static_cast<std::size_t>(k + 1)] -
                                          ecg[static_cast<std::size_t>(k)]));
  // The fallback if the slope never flattens after a steep stretch: 80 ms before R.
  std::ptrdiff_t q = ie(-80);
  bool steep = false;
  for (auto k = r - 1; k > ie(-80); --k) {
    const double s =
        std::fabs(ecg[static_cast<std::size_t>(k + 1)] - ecg[static_cast<std::size_t>(k)]);
    if (s >= 0.05 * largest) steep = true;
    // The first flat slope once past the Q wave's own steep flank.
    if (steep && s < 0.05 * largest && k < ie(-20)) {
      q = k;
      break;
    }
  }
  l.q_onset_ms = ms_e(q);
  std::ptrdiff_t t = ie(120);
  for (auto k = ie(120); k <= ie(420); ++k)
    if (ecg[static_cast<std::size_t>(k)] > ecg[static_cast<std::size_t>(t)]) t = k;
  l.t_peak_ms = ms_e(t);
  // Tangent at the steepest descent after T, down to the baseline before the P wave (the Q
  // onset's level).
  std::ptrdiff_t steepest = t;
  double down = 0;
  for (auto k = t; k < ie(l.t_peak_ms + 200); ++k) {
    const double d = ecg[static_cast<std::size_t>(k)] - ecg[static_cast<std::size_t>(k + 1)];
    if (d > down) down = d, steepest = k;
  }
  const double base = ecg[static_cast<std::size_t>(q)];
  const double y0 = ecg[static_cast<std::size_t>(steepest)];
  // The tangent is followed from its steepest sample to the base level. From index 600, a height
  // of 0.2 falling 0.01 per sample ends at 620, which is 364 ms at 1 ms steps. Without any descent
  // the T peak itself is the end.
  const double t_end_k =
      down > 0 ? static_cast<double>(steepest) + (y0 - base) / down : static_cast<double>(steepest);
  l.t_end_ms = t_end_k * ecg_dt_ms - 256;
  l.t_amplitude = ecg[static_cast<std::size_t>(t)] - base;
  return l;
}

// Finds peaks in the smoothed magnitude of the acceleration, which does not depend on how the
// sensor is turned. The three axes must be equally long.
std::vector<std::size_t> threshold_steps(std::span<const double> x, std::span<const double> y,
                                         std::span<const double> z, double fs) {
  std::vector<double> m(x.size());
  for (std::size_t i = 0; i < m.size(); ++i)
    m[i] = std::sqrt(x[i] * x[i] + y[i] * y[i] + z[i] * z[i]);
  const auto f = lowpass_filtfilt(m, 3.0, fs);
  double mean = 0, sd = 0;
  for (double v : f) mean += v;
  mean /= static_cast<double>(f.size());
  for (double v : f) sd += (v - mean) * (v - mean);
  sd = std::sqrt(sd / static_cast<double>(f.size()));
  const double threshold = mean + 0.5 * sd;
  // 0.3 s is 75 samples at 250 Hz and 30 at 100 Hz.
  const auto refractory = static_cast<std::size_t>(std::lround(0.3 * fs));
  std::vector<std::size_t> out;
  for (std::size_t i = 1; i + 1 < f.size(); ++i) {
    // Strict on the left and not on the right, so a flat top counts once, at its first sample.
    if (!(f[i] > threshold && f[i] > f[i - 1] && f[i] >= f[i + 1])) continue;
    if (!out.empty() && i - out.back() < refractory) {
      // Of two peaks too close together the higher stays, and the wait then runs from it. At 100
      // Hz, peaks of 1.2 at 100, 1.5 at 120 and 1.4 at 145 leave only 120.
      if (f[i] > f[out.back()]) out.back() = i;
      continue;
    }
    out.push_back(i);
  }
  return out;
}

std::vector<double> barometric_altitude(std::span<const double> p) {
  std::vector<double> out;
  if (p.empty()) return out;
  // Height of the first sample by the standard-atmosphere formula, with pressure in Pa.
  // Subtracting it makes the output start at 0: a fall from 101325 to 101205 Pa reads about 10 m.
  const double h0 = 44330.0 * (1 - std::pow(p[0] / 101325.0, 1 / 5.255));
  for (double v : p) out.push_back(44330.0 * (1 - std::pow(v / 101325.0, 1 / 5.255)) - h0);
  return out;
}

}  // namespace bench
