/*
 * Filters, resamples and averages motion signals held as doubles. The low-pass and band-pass build
 * coefficients for the sampling rate and run them through zero_phase_biquad, while the high-pass
 * takes fixed coefficients from a table and runs forward only. When a rate or cutoff is
 * unsuitable, the filters return an unchanged copy, so callers get a signal of the same length
 * either way. Sample counts derived from doubles are saturated before they become integers.
 */
#include "tzor/api/managed/support/motion_filters.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tzor::api::managed::support {

namespace {

std::uint64_t saturating_u64(double v) {
  if (!(v > 0)) return 0;  // NaN and negatives
  // The constant is 2^64, the first double beyond the range. Converting it or anything larger
  // would be undefined behaviour, so the test must come before the cast.
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

std::vector<double> copy_of(std::span<const double> x) {
  return {x.begin(), x.end()};
}

}  // namespace

// Gives the rounded number of samples in a span, and at least 1 so that callers can divide by it
// or step with it. One second at 4000 us gives 250. For a positive span, an interval of 0 divides
// to infinity and saturates to the largest count.
std::uint64_t samples_per_span(double span_us, std::uint64_t interval_us) {
  return std::max<std::uint64_t>(
      1, saturating_u64(std::round(span_us / static_cast<double>(interval_us))));
}

// Filtering forward and then backward cancels the phase shift, so peaks stay at their sample
// positions, and the amplitude response is applied twice. Only the start of the signal gets a
// lead-in; the backward pass begins directly at the last sample. The result has as many values as
// x.
std::vector<double> zero_phase_biquad(std::span<const double> x,
                                      const bundle::BiquadCoefficients& c, std::uint64_t lead_in) {
  const std::size_t n = x.size();
  if (n == 0) return {};
  const std::size_t t = static_cast<std::size_t>(std::min<std::uint64_t>(lead_in, n - 1));
  std::vector<double> extended;
  extended.reserve(n + t);
  // The lead-in mirrors the start and repeats x[0]: with t = 2, the samples a b c d become b a a b
  // c d. It lets the filter settle before the first real sample. The cap at n - 1 above keeps the
  // reads inside x.
  for (std::size_t k = t; k > 0; --k) extended.push_back(x[k - 1]);
  extended.insert(extended.end(), x.begin(), x.end());
  const std::vector<double> forward = bundle::biquad_filter(extended, c);
  // The last n forward outputs, reversed, in the lead-in's storage.
  extended.assign(forward.rbegin(), forward.rbegin() + static_cast<std::ptrdiff_t>(n));
  std::vector<double> backward = bundle::biquad_filter(extended, c);
  std::reverse(backward.begin(), backward.end());
  return backward;
}

// A second-order Butterworth low-pass. Everything is divided by a0, so the leading feedback
// coefficient is 1 and need not be stored. A constant input passes with gain 1.
bundle::BiquadCoefficients lowpass_20hz_coefficients(double fs) {
  const double w0 = 125.66370614359172 / fs;
  const double alpha = std::sin(w0) / 1.4142135623730951;
  const double cw = std::cos(w0);
  const double a0 = 1 + alpha;
  bundle::BiquadCoefficients c;
  c.b0 = 0.5 * (1 - cw) / a0;
  c.b1 = (1 - cw) / a0;
  c.b2 = c.b0;
  c.a1 = -2 * cw / a0;
  c.a2 = (1 - alpha) / a0;
  return c;
}

std::vector<double> lowpass_20hz_zero_phase(std::span<const double> x, std::uint64_t interval_us) {
  if (interval_us == 0) return copy_of(x);
  if (x.empty()) return {};
  const double fs = 1'000'000.0 / static_cast<double>(interval_us);
  // At 40 Hz or less the cutoff would reach half the sampling rate, where this design no longer
  // works, so the signal is handed back as it came.
  if (!(std::isfinite(fs) && fs > 0) || fs / 2 <= 20) return copy_of(x);
  // The lead-in lasts three periods of the cutoff, which is 15 samples at 100 Hz.
  return zero_phase_biquad(x, lowpass_20hz_coefficients(fs),
                           saturating_u64(std::ceil(fs * 3 / 20)));
}

// Centres the band midway between 0.25 Hz and upper. For upper = 2.5 the centre is 1.375 Hz, the
// width 2.25 Hz and q about 0.61. The small floors keep both divisions away from zero.
bundle::BiquadCoefficients bandpass_coefficients(double fs, double upper) {
  const double f0 = (0.25 + upper) * 0.5;
  const double bw = upper - 0.25;
  const double q = f0 / std::max(bw, 0.000001);
  const double w0 = f0 * 6.283185307179586 / fs;
  const double alpha = std::sin(w0) / (2 * std::max(q, 0.000001));
  const double a0 = 1 + alpha;
  bundle::BiquadCoefficients c;
  c.b0 = alpha / a0;
  c.b1 = 0;
  c.b2 = -alpha / a0;
  c.a1 = -2 * std::cos(w0) / a0;
  c.a2 = (1 - alpha) / a0;
  return c;
}

std::vector<double> bandpass_zero_phase(std::span<const double> x, double fs, double upper) {
  if (x.empty()) return {};
  if (!(std::isfinite(fs) && fs > 0) || !std::isfinite(upper) || upper <= 0.25 || upper >= fs / 2)
    return copy_of(x);
  // The lead-in grows with the rate: 573 samples at 30 Hz and 1910 at 100 Hz, shortened by
  // zero_phase_biquad when the signal has fewer.
  return zero_phase_biquad(x, bandpass_coefficients(fs, upper),
                           saturating_u64(std::ceil(fs * 19.09859317102744)));
}

// Only these five intervals have coefficients. For any other one the caller passes the signal
// through unfiltered, so supporting a new rate means adding a row.
std::optional<Highpass4Coefficients> highpass_1hz_coefficients(std::uint64_t interval_us) {
  switch (interval_us) {
    case 1000:
      return Highpass4Coefficients{0.9918242120005331, -3.967296848002132, 5.950945272003199,
                                   -3.983581258658521, 5.950878429266698,  -3.951012436572832,
                                   0.9837152675104786};
    case 2000:
      return Highpass4Coefficients{0.9837151741297564, -3.9348606965190256, 5.902291044778538,
                                   -3.967162595948848, 5.902025861490879,   -3.9025587848232384,
                                   0.9676955438131369};
    case 4000:
      return Highpass4Coefficients{0.9676948088896716, -3.8707792355586865, 5.80616885333803,
                                   -3.934325820798737, 5.8051254210551395,  -3.807232457228851,
                                   0.9364332431520188};
    case 10000:
      return Highpass4Coefficients{0.9211709934999421, -3.6846839739997685, 5.527025960999653,
                                   -3.835825540647349, 5.520819136622231,   -3.533535219463018,
                                   0.848555999266478};
    case 100000:
      return Highpass4Coefficients{0.4328466449902917,  -1.7313865799611667, 2.59707986994175,
                                   -2.3695130071820367, 2.313988414415878,   -1.0546654058785665,
                                   0.18737949236818474};
    default:
      return std::nullopt;
  }
}

std::vector<double> highpass_1hz_butterworth4(std::span<const double> x,
                                              std::uint64_t interval_us) {
  if (x.empty()) return {};
  const auto row = highpass_1hz_coefficients(interval_us);
  if (!row) return copy_of(x);
  const auto& c = *row;
  // The numerator is symmetric, so three stored values fill five taps. a[0] is a placeholder,
  // since the loop below starts at k = 1.
  const double b[5] = {c.b0, c.b1, c.b2, c.b1, c.b0};
  const double a[5] = {0, c.a1, c.a2, c.a3, c.a4};
  const std::size_t n = x.size();
  std::vector<double> y(n);
  const double x0 = x[0];
  for (std::size_t i = 0; i < n; ++i) {
    // Taps before the start read x[0], inputs and outputs alike.
    double acc = b[0] * x[i];
    for (std::size_t k = 1; k <= 4; ++k) {
      const bool inside = i >= k;
      acc += b[k] * (inside ? x[i - k] : x0);
      acc -= a[k] * (inside ? y[i - k] : x0);
    }
    y[i] = acc;
  }
  return y;
}

// Counts the 30 Hz points that fit between the first and last sample: 101 samples at 100 Hz span
// one second and give 31. n must be at least 1, or n - 1 wraps around. The result stays a double
// so that a huge count can be compared with a limit before it is cast.
double resampled_30hz_count(std::size_t n, double fs) {
  return std::floor(static_cast<double>(n - 1) / fs * 30) + 1;
}

std::vector<double> resample_to_30hz(std::span<const double> x, double fs) {
  const std::size_t n = x.size();
  if (n == 0 || !(std::isfinite(fs) && fs > 0)) return {};
  if (n == 1 || std::fabs(fs - 30) <= 2.220446049250313e-16) return copy_of(x);
  const auto m = static_cast<std::size_t>(resampled_30hz_count(n, fs));
  std::vector<double> out(m);
  for (std::size_t i = 0; i < m; ++i) {
    // f is the output point's position in input samples. At 100 Hz, i = 1 falls at 3.33, so the
    // value is one third of x[4] plus two thirds of x[3].
    const double f = static_cast<double>(i) * fs / 30;
    const double fk = std::floor(f);
    if (fk < static_cast<double>(n - 1)) {
      const auto k = static_cast<std::size_t>(fk);
      const auto k2 = std::min(static_cast<std::size_t>(std::ceil(f)), n - 1);
      const double w = std::clamp(f - fk, 0.0, 1.0);
      out[i] = w * x[k2] + (1 - w) * x[k];
    } else {
      // Rounding can place the final point on or past the last sample; it then takes that sample's
      // value instead of reading beyond the end.
      out[i] = x[n - 1];
    }
  }
  return out;
}

namespace {
template <class F>
std::vector<double> chunked(std::span<const double> x, std::uint64_t size, F value) {
  const std::size_t step = static_cast<std::size_t>(std::max<std::uint64_t>(size, 1));
  std::vector<double> out;
  out.reserve(x.size() / step + 1);
  for (std::size_t start = 0; start < x.size(); start += step) {
    // Comparing what is left with step avoids computing start + step, which could wrap around when
    // size was saturated.
    const std::size_t end = x.size() - start < step ? x.size() : start + step;
    double sum = 0;
    for (std::size_t i = start; i < end; ++i) sum += value(x[i]);
    // Dividing by the real length makes a short last chunk a true mean: seven values in steps of
    // three give means over 3, 3 and 1 values.
    out.push_back(sum / static_cast<double>(end - start));
    // Leaving here keeps start += step from wrapping back into range when step is huge.
    if (end == x.size()) break;
  }
  return out;
}
}  // namespace

std::vector<double> chunk_means(std::span<const double> x, std::uint64_t size) {
  return chunked(x, size, [](double v) { return v; });
}

std::vector<double> chunk_mean_abs(std::span<const double> x, std::uint64_t size) {
  return chunked(x, size, [](double v) { return std::fabs(v); });
}

}  // namespace tzor::api::managed::support
