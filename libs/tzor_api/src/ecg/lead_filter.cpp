#include "tzor/api/ecg/lead_filter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace tzor::api::analyses::ecg {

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

std::int32_t to_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

namespace {

// Nine values kept sorted; a slide removes one value and inserts another in one pass.
template <class T>
struct SortedNine {
  std::array<T, 9> v;
  void replace(T old_value, T new_value) {
    std::size_t i = static_cast<std::size_t>(std::find(v.begin(), v.end(), old_value) - v.begin());
    while (i + 1 < 9 && v[i + 1] < new_value) {
      v[i] = v[i + 1];
      ++i;
    }
    while (i > 0 && v[i - 1] > new_value) {
      v[i] = v[i - 1];
      --i;
    }
    v[i] = new_value;
  }
};

}  // namespace

std::vector<std::int32_t> despike_samples(std::span<const std::int32_t> raw, double slope,
                                          double constant) {
  std::vector<std::int32_t> out(raw.begin(), raw.end());
  const std::size_t n = out.size();
  if (n <= 8) return out;
  auto phys = [&](std::int32_t v) { return v * slope + constant; };
  // W (nine physical values, oldest first in `window`) and M (nine consecutive indices from m0)
  // are kept sorted beside their rings: the median is the fifth count of M, and the third
  // smallest deviation from it is found by walking outwards from the median's place in W.
  // Both give exactly what sorting all nine would, ties included.
  std::array<double, 9> window{};
  for (std::size_t k = 0; k < 9; ++k) window[k] = phys(out[k]);
  SortedNine<double> w_sorted{window};
  std::sort(w_sorted.v.begin(), w_sorted.v.end());
  SortedNine<std::int32_t> m_sorted;
  std::copy(out.begin(), out.begin() + 9, m_sorted.v.begin());
  std::sort(m_sorted.v.begin(), m_sorted.v.end());
  std::size_t w_head = 0, m0 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double med = phys(m_sorted.v[4]);
    const auto& w = w_sorted.v;
    std::size_t r = static_cast<std::size_t>(std::lower_bound(w.begin(), w.end(), med) - w.begin());
    std::size_t l = r;  // w[l - 1] is the next value below
    double scale = 0;
    for (int taken = 0; taken < 3; ++taken) {
      const bool right = l == 0 || (r < 9 && w[r] - med <= med - w[l - 1]);
      scale = right ? w[r++] - med : med - w[--l];
    }
    if (std::fabs(phys(out[i]) - med) > kSpikeFactor * scale) {
      const std::int32_t before = out[i];
      out[i] = to_i32((med - constant) / slope);
      // A replaced sample inside M changes M's sorted counts too.
      if (i >= m0 && i < m0 + 9) m_sorted.replace(before, out[i]);
    }
    if (i >= 9 && i + 9 < n) {
      const double next = phys(out[i + 1]);
      w_sorted.replace(window[w_head], next);
      window[w_head] = next;
      w_head = (w_head + 1) % 9;
      // M drops i - 9 and takes i: from the first move on it holds i - 8 … i.
      m_sorted.replace(out[i - 9], out[i]);
      m0 = i - 8;
    }
  }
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

  std::vector<std::int32_t> x = despike_samples(raw, slope, constant);
  auto phys = [&](std::int32_t v) { return v * slope + constant; };
  auto count = [&](double p) { return to_i32((p - constant) / slope); };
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
  return std::vector<double>(x.begin(), x.end());
}

}  // namespace tzor::api::analyses::ecg
