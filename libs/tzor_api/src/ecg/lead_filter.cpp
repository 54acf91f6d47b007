#include "tzor/api/ecg/lead_filter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace tzor::api::ecg {

namespace {

constexpr std::array<BandPassRow, 4> kRows{{
    {1000, 0.0035525801472764385, 0.007105160294552877, -1.8259345133329399, 0.8401618894437978,
     -1.9982235410160816, 0.9982251502418158},
    {2000, 0.0009262918135817578, 0.0018525836271635157, -1.9128950280846462, 0.9166029975625094,
     -1.999111779237796, 0.9991121817306333},
    {4000, 0.00023660778499850303, 0.00047321556999700606, -1.956446905415975, 0.9573938421968484,
     -1.999555891738066, 0.9995559923841029},
    {10000, 3.835490219974285e-05, 7.67098043994857e-05, -1.9825811298433458, 0.9827346109749421,
     -1.9998223571954745, 0.9998223733010076},
}};

// 5 × 1.4826 as the double product gives it.
constexpr double kSpikeFactor = 7.412999999999999;

struct Cascade {
  const BandPassRow& row;
  double w1 = 0, w2 = 0, v1 = 0, v2 = 0;
  double operator()(double in) {
    const double w = in - row.a1 * w1 - row.a2 * w2;
    const double mid = row.g * w + row.two_g * w1 + row.g * w2;
    w2 = w1;
    w1 = w;
    const double v = mid - row.A1 * v1 - row.A2 * v2;
    const double out = v + -2.0 * v1 + v2;
    v2 = v1;
    v1 = v;
    return out;
  }
};

std::vector<double> moving_average_fallback(std::span<const std::int32_t> r, double dt) {
  const std::size_t w1 = std::max<std::uint64_t>(to_u64(std::round(200.0 / dt)), 8);
  const std::size_t w2 = std::max<std::uint64_t>(to_u64(std::round(24.0 / dt)), 3);
  std::vector<double> ring(w2, 0.0), out(r.size());
  double s1 = 0, s2 = 0;
  for (std::size_t k = 0; k < r.size(); ++k) {
    s1 += r[k];
    if (k >= w1) s1 -= r[k - w1];
    const double h = r[k] - s1 / static_cast<double>(std::min(k + 1, w1));
    s2 += h;
    if (k >= w2) s2 -= ring[k % w2];
    ring[k % w2] = h;
    out[k] = s2 / static_cast<double>(std::min(k + 1, w2));
  }
  return out;
}

}  // namespace

std::span<const BandPassRow> band_pass_rows() {
  return kRows;
}

std::int64_t round_i64(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::uint64_t to_u64(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

namespace {

// Two neighbouring despiking steps at once, one in each lane.
using Pair = double __attribute__((vector_size(16)));
using PairMask = std::int64_t __attribute__((vector_size(16)));

// Written as the processor's min and max instructions take them (the second operand wins a tie
// or an unordered pair), for doubles and pairs alike, so that no comparison becomes a branch.
template <class T>
T smaller(T a, T b) {
  return a < b ? a : b;
}
template <class T>
T larger(T a, T b) {
  return b < a ? a : b;
}
template <class T>
void exchange(T& a, T& b) {
  const T lo = smaller(a, b), hi = larger(a, b);
  a = lo;
  b = hi;
}
template <class T>
void sort_three(T& a, T& b, T& c) {
  exchange(a, b);
  exchange(b, c);
  exchange(a, b);
}

// The fifth smallest of nine: the 19 exchanges of a median network.
template <class T>
T median_of_nine(T p0, T p1, T p2, T p3, T p4, T p5, T p6, T p7, T p8) {
  exchange(p1, p2), exchange(p4, p5), exchange(p7, p8);
  exchange(p0, p1), exchange(p3, p4), exchange(p6, p7);
  exchange(p1, p2), exchange(p4, p5), exchange(p7, p8);
  exchange(p0, p3), exchange(p5, p8), exchange(p4, p7);
  exchange(p3, p6), exchange(p1, p4), exchange(p2, p5);
  exchange(p4, p7), exchange(p4, p2), exchange(p6, p4);
  exchange(p4, p2);
  return p4;
}

// The third smallest of nine: three sorted triples, each merge keeping only the lower half of
// the bitonic sequence that one triple and the reverse of the other make.
template <class T>
T third_smallest_of_nine(T a0, T a1, T a2, T b0, T b1, T b2, T c0, T c1, T c2) {
  sort_three(a0, a1, a2);
  sort_three(b0, b1, b2);
  sort_three(c0, c1, c2);
  T m0 = smaller(a0, b2), m1 = smaller(a1, b1), m2 = smaller(a2, b0);
  sort_three(m0, m1, m2);
  return larger(larger(smaller(m0, c2), smaller(m1, c1)), smaller(m2, c0));
}

Pair load_pair(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

Pair magnitude(Pair v) {
  const PairMask no_sign = {std::numeric_limits<std::int64_t>::max(),
                            std::numeric_limits<std::int64_t>::max()};
  return reinterpret_cast<Pair>(reinterpret_cast<PairMask>(v) & no_sign);
}

// Step i tests sample i against the median of the index set M and the scale of the window W.
// Both are functions of c = the number of slides made before step i, plus nine: M is out[c − 9,
// c) (current values, replacements included) and W is raw[c − 9, c] without raw[max(9, c − 9)]
// (values before their own test, so never replaced ones). From step 18 to the last slide c = i,
// and W is raw[i − 8, i]: the steps there go two at a time over block copies of both as doubles.
// `Out` is the counts' storage: 32-bit, or doubles holding the same whole counts.
template <class Out>
class Despiker {
 public:
  Despiker(std::span<const std::int32_t> raw, std::span<Out> out, double slope, double constant)
      : raw_(raw), out_(out), slope_(slope), constant_(constant) {}

  void run() {
    const std::size_t n = raw_.size();
    const std::size_t last_slide = n - 9;
    std::size_t i = 0;
    for (; i < std::min<std::size_t>(18, n); ++i) one_step(i, last_slide);
    if (i < last_slide) i = paired_steps(i, last_slide);
    for (; i < n; ++i) one_step(i, last_slide);
  }

 private:
  double phys(double count) const { return count * slope_ + constant_; }
  std::int32_t count_of(double physical) const { return to_i32((physical - constant_) / slope_); }

  void one_step(std::size_t i, std::size_t last_slide) {
    const std::size_t c = std::max<std::size_t>(9, std::min(i, last_slide));
    const std::size_t left_out = std::max<std::size_t>(9, c - 9);
    std::array<double, 9> m{}, w{};
    for (std::size_t k = 0; k < 9; ++k) m[k] = out_[c - 9 + k];
    for (std::size_t j = c - 9, k = 0; k < 9; ++j)
      if (j != left_out) w[k++] = phys(raw_[j]);
    const double med = phys(median_of_nine(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]));
    std::array<double, 9> d{};
    for (std::size_t k = 0; k < 9; ++k) d[k] = std::fabs(w[k] - med);
    const double scale =
        third_smallest_of_nine(d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8]);
    if (std::fabs(phys(raw_[i]) - med) > kSpikeFactor * scale) out_[i] = count_of(med);
  }

  // Steps i, i + 1, … while a pair (s, s + 1) lies within the last slide; gives the next step.
  std::size_t paired_steps(std::size_t i, std::size_t last_slide) {
    static constexpr std::size_t kBlock = 2048;
    std::array<double, kBlock + 9> counts, physical;
    const Pair slope = {slope_, slope_}, constant = {constant_, constant_};
    const Pair factor = {kSpikeFactor, kSpikeFactor};
    while (i < last_slide) {
      // Steps [i, end) read out[i − 9, end − 1) and raw[i − 8, end).
      const std::size_t end = std::min(i + kBlock, last_slide + 1);
      const std::size_t counts_from = i - 9, physical_from = i - 8;
      for (std::size_t k = counts_from; k + 1 < end; ++k) counts[k - counts_from] = out_[k];
      for (std::size_t k = physical_from; k < end; ++k) physical[k - physical_from] = phys(raw_[k]);
      while (i + 1 < end) {
        const double* m = &counts[i - 9 - counts_from];
        const double* w = &physical[i - 8 - physical_from];
        const Pair median_count = median_of_nine(
            load_pair(m), load_pair(m + 1), load_pair(m + 2), load_pair(m + 3), load_pair(m + 4),
            load_pair(m + 5), load_pair(m + 6), load_pair(m + 7), load_pair(m + 8));
        const Pair med = median_count * slope + constant;
        auto dev = [&](std::size_t k) { return magnitude(load_pair(w + k) - med); };
        const Pair scale = third_smallest_of_nine(dev(0), dev(1), dev(2), dev(3), dev(4), dev(5),
                                                  dev(6), dev(7), dev(8));
        // w + 8 holds samples i and i + 1 themselves.
        const PairMask spike = dev(8) > factor * scale;
        if ((spike[0] | spike[1]) == 0) {
          i += 2;
        } else if (spike[0] != 0) {
          // The second lane took sample i unreplaced: step i + 1 is worked again.
          out_[i] = count_of(med[0]);
          counts[i - counts_from] = out_[i];
          i += 1;
        } else {
          out_[i + 1] = count_of(med[1]);
          counts[i + 1 - counts_from] = out_[i + 1];
          i += 2;
        }
      }
    }
    return i;
  }

  std::span<const std::int32_t> raw_;
  std::span<Out> out_;
  double slope_, constant_;
};

}  // namespace

std::vector<std::int32_t> despike_samples(std::span<const std::int32_t> raw, double slope,
                                          double constant) {
  std::vector<std::int32_t> out(raw.begin(), raw.end());
  if (out.size() > 8) Despiker<std::int32_t>(raw, out, slope, constant).run();
  return out;
}

std::vector<double> filter_ecg_lead(std::span<const std::int32_t> raw, double dt, double slope,
                                    double constant) {
  const std::size_t n = raw.size();
  if (n < 2) return std::vector<double>(raw.begin(), raw.end());
  const double rate = 1000.0 / dt;
  const std::int64_t key = round_i64(rate);
  const BandPassRow* row = nullptr;
  for (const BandPassRow& r : kRows)
    if (r.rate_hz == key) row = &r;
  if (!row) return moving_average_fallback(raw, dt);

  // The despiked counts and every pass after them live in the result itself, as whole counts in
  // doubles: three leads at once then hold no second copy of their samples.
  std::vector<double> x(raw.begin(), raw.end());
  if (n > 8) Despiker<double>(raw, x, slope, constant).run();
  auto phys = [&](double v) { return v * slope + constant; };
  auto count = [&](double p) { return static_cast<double>(to_i32((p - constant) / slope)); };
  const std::uint64_t p0 = to_u64(std::ceil(std::max(rate, 1.0) * 23.873241463784304));
  const std::size_t p = static_cast<std::size_t>(std::min<std::uint64_t>(p0, n - 1));
  std::vector<double> tail(p);
  for (std::size_t j = 0; j < p; ++j) tail[j] = phys(x[n - 2 - j]);
  Cascade cascade{*row};
  for (std::size_t j = p; j-- > 0;) cascade(phys(x[j]));
  for (std::size_t i = 0; i < n; ++i) x[i] = count(cascade(phys(x[i])));
  for (std::size_t j = 0; j < p; ++j) tail[j] = cascade(tail[j]);
  for (std::size_t j = p; j-- > 0;) cascade(tail[j]);
  for (std::size_t i = n; i-- > 0;) x[i] = count(cascade(phys(x[i])));
  return x;
}

}  // namespace tzor::api::ecg
