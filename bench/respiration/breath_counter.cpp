/*
 * Counts breaths in a 1000 Hz impedance signal and returns the sample index where each one begins.
 * count_breaths drives the chain: a running median removes spikes, a band-pass run in both
 * directions keeps the breathing band without shifting it, every 100th sample is kept, and
 * advanced_count picks the minima that lead into real maxima. Indices are scaled back to the full
 * rate at the end. The helpers share no mutable state; the filter coefficients are built on the
 * first call and reused.
 */
#include "breath_counter.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <complex>
#include <numbers>

namespace bench {

std::vector<Biquad> butterworth_band_pass(double f1, double f2, double fs) {
  using C = std::complex<double>;
  // Pre-warps the band edges so that the bilinear transform puts them back at exactly f1 and f2.
  // At 0.1 Hz and 1000 Hz this gives about 0.628 rad/s.
  const double w1 = 2 * fs * std::tan(std::numbers::pi * f1 / fs);
  const double w2 = 2 * fs * std::tan(std::numbers::pi * f2 / fs);
  const double bw = w2 - w1, w0sq = w1 * w2;
  std::vector<C> poles;
  for (int k = 0; k < 2; ++k) {
    // Prototype low-pass poles sit at 135 and 225 degrees, in the stable left half-plane. Each one
    // splits into two band-pass poles, the roots of s * s - 2 * p * s + w0sq, which makes four in
    // all.
    const C p = std::polar(1.0, std::numbers::pi * (2 * k + 3) / 4.0) * (bw / 2);
    const C root = std::sqrt(p * p - w0sq);
    poles.push_back(p + root);
    poles.push_back(p - root);
  }
  C gain = bw * bw;
  std::vector<C> z;
  for (const C& p : poles) {
    gain /= (2 * fs - p);
    z.push_back((2 * fs + p) / (2 * fs - p));
  }
  gain *= 4 * fs * fs;
  std::vector<C> upper;
  for (const C& q : z)
    if (q.imag() > 0) upper.push_back(q);
  // Each section: one pole pair, zeros at +1 and −1; the gain split evenly.
  const double g = std::sqrt(gain.real());
  std::vector<Biquad> s;
  for (const C& q : upper) s.push_back({g, 0, -g, -2 * q.real(), std::norm(q)});
  return s;
}

std::vector<double> running_median9(std::span<const double> x) {
  const std::size_t n = x.size();
  std::vector<double> out(n);
  std::array<double, 9> w{};
  for (std::size_t i = 0; i < n; ++i) {
    // The window shrinks at the ends: i = 0 covers 5 samples and i = 1 covers 6, where w[3], the
    // upper middle value, is taken.
    const std::size_t lo = i >= 4 ? i - 4 : 0, hi = std::min(n, i + 5);
    const std::size_t m = hi - lo;
    std::copy(x.begin() + static_cast<std::ptrdiff_t>(lo),
              x.begin() + static_cast<std::ptrdiff_t>(hi), w.begin());
    // Only the first m entries belong to this window; the rest may be left over from an earlier
    // one.
    std::nth_element(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(m / 2),
                     w.begin() + static_cast<std::ptrdiff_t>(m));
    out[i] = w[m / 2];
  }
  return out;
}

namespace {
// Filters v in place from a zero state, which causes a start-up transient; the padding in
// zero_phase is there to absorb it.
void run(std::vector<double>& v, const Biquad& q) {
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (double& s : v) {
    const double y = q.b0 * s + q.b1 * x1 + q.b2 * x2 - q.a1 * y1 - q.a2 * y2;
    x2 = x1;
    x1 = s;
    y2 = y1;
    y1 = y;
    s = y;
  }
}
}  // namespace

std::vector<double> zero_phase(std::span<const double> x, std::span<const Biquad> sections,
                               std::size_t pad) {
  const std::size_t n = x.size();
  // The reflection reads x[pad], so pad can be at most n - 1; with one sample or none there is no
  // padding.
  pad = std::min(pad, n > 1 ? n - 1 : 0);
  std::vector<double> e;
  e.reserve(n + 2 * pad);
  // Mirrors through the end point to keep level and slope: with x[0] = 10 and x[1] = 12 the value
  // before the start is 8.
  for (std::size_t k = pad; k >= 1; --k) e.push_back(2 * x[0] - x[k]);
  e.insert(e.end(), x.begin(), x.end());
  for (std::size_t k = 1; k <= pad; ++k) e.push_back(2 * x[n - 1] - x[n - 1 - k]);
  for (const auto& q : sections) run(e, q);
  // The backward pass cancels the delay of the forward one, and the attenuation applies twice.
  std::reverse(e.begin(), e.end());
  for (const auto& q : sections) run(e, q);
  std::reverse(e.begin(), e.end());
  return {e.begin() + static_cast<std::ptrdiff_t>(pad),
          e.begin() + static_cast<std::ptrdiff_t>(pad + n)};
}

std::vector<std::size_t> advanced_count(std::span<const double> x) {
  struct Ext {
    std::size_t i;
    bool max;
  };
  std::vector<Ext> ex;
  for (std::size_t i = 1; i + 1 < x.size(); ++i) {
    // Strict on the left and loose on the right, so a flat top such as 1 3 3 2 counts once, at its
    // first sample.
    const bool mx = x[i] > x[i - 1] && x[i] >= x[i + 1];
    const bool mn = x[i] < x[i - 1] && x[i] <= x[i + 1];
    if (!mx && !mn) continue;
    if (!ex.empty() && ex.back().max == mx) {
      // Two of a kind in a row: keep the more extreme one.
      if (mx ? x[i] > x[ex.back().i] : x[i] < x[ex.back().i]) ex.back().i = i;
      continue;
    }
    ex.push_back({i, mx});
  }
  if (ex.size() < 3) return {};
  std::vector<double> d;
  for (std::size_t k = 1; k < ex.size(); ++k) d.push_back(std::fabs(x[ex[k].i] - x[ex[k - 1].i]));
  std::vector<double> sorted = d;
  std::sort(sorted.begin(), sorted.end());
  // 30 % of the upper-quartile swing, fixed before pruning starts. With 8 swings it uses
  // sorted[6].
  const double threshold = 0.3 * sorted[(3 * sorted.size()) / 4];
  // Drop the adjacent pair with the smallest swing while it is below the threshold.
  for (;;) {
    std::size_t best = 0;
    double smallest = INFINITY;
    for (std::size_t k = 1; k < ex.size(); ++k) {
      const double s = std::fabs(x[ex[k].i] - x[ex[k - 1].i]);
      if (s < smallest) smallest = s, best = k;
    }
    if (!(smallest < threshold) || ex.size() < 3) break;
    // Removing a neighbouring maximum and minimum together keeps the two kinds alternating. Values
    // 0, 10, 9, 19 lose the 10 and 9 and leave one swing of 19.
    ex.erase(ex.begin() + static_cast<std::ptrdiff_t>(best - 1),
             ex.begin() + static_cast<std::ptrdiff_t>(best + 1));
  }
  std::vector<std::size_t> onsets;
  for (std::size_t k = 1; k < ex.size(); ++k)
    if (ex[k].max && !ex[k - 1].max) onsets.push_back(ex[k - 1].i);
  return onsets;
}

std::vector<std::size_t> count_breaths(std::span<const double> ohm, CounterTimes* times) {
  using Clock = std::chrono::steady_clock;
  auto t0 = Clock::now();
  const std::vector<double> m = running_median9(ohm);
  auto t1 = Clock::now();
  static const std::vector<Biquad> bp = butterworth_band_pass(0.1, 0.8, 1000.0);
  const std::vector<double> f = zero_phase(m, bp, 3000);
  auto t2 = Clock::now();
  std::vector<double> dec;
  dec.reserve(f.size() / 100 + 1);
  // From 1000 Hz to 10 Hz. The band-pass has already cut what lies above 0.8 Hz, so no further
  // filter is needed; onsets are then exact to 100 ms only.
  for (std::size_t i = 0; i < f.size(); i += 100) dec.push_back(f[i]);
  std::vector<std::size_t> onsets = advanced_count(dec);
  for (auto& o : onsets) o *= 100;
  auto t3 = Clock::now();
  if (times) {
    times->median_s = std::chrono::duration<double>(t1 - t0).count();
    times->band_pass_s = std::chrono::duration<double>(t2 - t1).count();
    times->count_s = std::chrono::duration<double>(t3 - t2).count();
  }
  return onsets;
}

}  // namespace bench
