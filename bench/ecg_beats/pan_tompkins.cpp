/*
 * Finds heartbeats in one lead in two passes and returns one R-peak index per detected beat. The
 * first pass filters the samples through two cascaded sections, then turns their slope into a
 * smoothed energy curve of equal length, so the same index means the same moment in each buffer.
 * The second pass walks the local maxima of that curve, moves the signal and noise levels as it
 * goes, and reopens rejected peaks after a long gap. Each accepted maximum is then traced back to
 * the filtered signal. Filter state lives within one call, so calls are independent.
 */
#include "pan_tompkins.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace bench {

namespace {

// Direct form with the leading denominator coefficient taken as 1. The four history values start
// at zero and carry over between calls, so samples must arrive in order.
struct Biquad {
  double b0, b1, b2, a1, a2;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  double step(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// Second-order Butterworth band-pass (two sections) by the bilinear transform.
std::vector<Biquad> band_pass(double lo, double hi, double fs) {
  using C = std::complex<double>;
  // Both edges are pre-warped with the tangent so they land exactly on lo and hi after the
  // transform; hi must stay below fs / 2.
  const double k = 2 * fs;
  const double w1 = k * std::tan(std::numbers::pi * lo / fs),
               w2 = k * std::tan(std::numbers::pi * hi / fs);
  const double bw = w2 - w1, w0sq = w1 * w2;
  std::vector<C> z;
  C gain = bw * bw * k * k;
  for (int i = 0; i < 2; ++i) {
    // Each low-pass prototype pole, at 135 and 225 degrees, splits into two band-pass poles,
    // giving four in all.
    const C p = std::polar(1.0, std::numbers::pi * (2 * i + 3) / 4.0) * (bw / 2);
    const C r = std::sqrt(p * p - w0sq);
    for (C s : {p + r, p - r}) {
      gain /= (k - s);
      z.push_back((k + s) / (k - s));
    }
  }
  // Conjugates share a magnitude, so sorting puts each pair side by side and one member of each is
  // enough to build real coefficients.
  std::sort(z.begin(), z.end(), [](C a, C b) { return std::abs(a) < std::abs(b); });
  const C p1 = z[0].imag() >= 0 ? z[0] : z[1], p2 = z[2].imag() >= 0 ? z[2] : z[3];
  const double g = gain.real();
  return {Biquad{g, 2 * g, g, -2 * p1.real(), std::norm(p1)},
          Biquad{1, -2, 1, -2 * p2.real(), std::norm(p2)}};
}

}  // namespace

std::vector<std::size_t> pan_tompkins(std::span<const std::int32_t> x, double fs) {
  const std::size_t n = x.size();
  auto sections = band_pass(5, 15, fs);
  std::vector<double> f(n), mwi(n);
  for (std::size_t i = 0; i < n; ++i) f[i] = sections[1].step(sections[0].step(x[i]));
  const std::size_t window = static_cast<std::size_t>(0.150 * fs);
  double sum = 0;
  std::vector<double> sq(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto at = [&](std::size_t back) { return i >= back ? f[i - back] : 0.0; };
    // Slope over five samples: a ramp of 1 per sample gives 10 * fs / 8. Samples before the start
    // count as zero.
    const double d = (2 * at(0) + at(1) - at(3) - 2 * at(4)) * fs / 8;
    sq[i] = d * d;
    sum += sq[i];
    if (i >= window) sum -= sq[i - window];
    mwi[i] = sum / static_cast<double>(window);
  }
  // Learning phase: the first two seconds set the levels.
  const std::size_t learn = std::min(n, static_cast<std::size_t>(2 * fs));
  double peak_max = 0, mean = 0;
  for (std::size_t i = 0; i < learn; ++i) {
    peak_max = std::max(peak_max, mwi[i]);
    mean += mwi[i];
  }
  // The floor of 1 keeps empty input from dividing zero by zero.
  mean /= std::max<std::size_t>(learn, 1);
  double spki = 0.25 * peak_max, npki = 0.5 * mean;
  // Evaluated afresh at each use, because both levels move: spki 10 and npki 2 give 4.
  auto threshold1 = [&] { return npki + 0.25 * (spki - npki); };
  const auto refractory = static_cast<std::size_t>(0.200 * fs);

  std::vector<std::size_t> qrs;  // indices into mwi
  std::vector<double> rr;
  std::vector<std::pair<std::size_t, double>> noise_peaks;  // since the last QRS
  // Index i must lie after the last QRS, since the difference is unsigned. The eight latest
  // intervals are kept.
  auto accept = [&](std::size_t i, double level_weight) {
    if (!qrs.empty()) {
      rr.push_back(static_cast<double>(i - qrs.back()));
      if (rr.size() > 8) rr.erase(rr.begin());
    }
    qrs.push_back(i);
    spki = level_weight * mwi[i] + (1 - level_weight) * spki;
    noise_peaks.clear();
  };
  for (std::size_t i = 1; i + 1 < n; ++i) {
    // The strict left and loose right comparison reports a plateau once, at its first sample.
    if (!(mwi[i] > mwi[i - 1] && mwi[i] >= mwi[i + 1])) {
      // Search-back: no QRS for 166 % of the mean RR; the largest earlier peak above half the
      // threshold becomes the QRS.
      if (!qrs.empty() && rr.size() >= 2) {
        double mean_rr = 0;
        for (double v : rr) mean_rr += v;
        mean_rr /= static_cast<double>(rr.size());
        if (static_cast<double>(i - qrs.back()) > 1.66 * mean_rr && !noise_peaks.empty()) {
          auto best = std::max_element(noise_peaks.begin(), noise_peaks.end(),
                                       [](auto& a, auto& b) { return a.second < b.second; });
          // Clearing on failure stops the same rejected peaks from being tried again at every
          // following sample.
          if (best->second > 0.5 * threshold1() && best->first - qrs.back() > refractory)
            accept(best->first, 0.25);
          else
            noise_peaks.clear();
        }
      }
      continue;
    }
    // Peaks this close to a beat change neither level and are not kept for search-back.
    if (!qrs.empty() && i - qrs.back() < refractory) continue;
    if (mwi[i] > threshold1()) {
      accept(i, 0.125);
    } else {
      npki = 0.125 * mwi[i] + 0.875 * npki;
      noise_peaks.emplace_back(i, mwi[i]);
    }
  }
  // The R peak: the largest band-passed magnitude within the integration window before the
  // integrated peak.
  std::vector<std::size_t> r;
  for (std::size_t i : qrs) {
    const std::size_t from = i >= window ? i - window : 0;
    std::size_t best = from;
    for (std::size_t k = from; k <= i; ++k)
      if (std::fabs(f[k]) > std::fabs(f[best])) best = k;
    r.push_back(best);
  }
  return r;
}

}  // namespace bench
