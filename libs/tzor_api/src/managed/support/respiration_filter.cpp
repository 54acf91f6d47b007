#include "tzor/api/managed/support/respiration_filter.hpp"

#include <algorithm>
#include <cmath>

#include "tzor/api/ecg/lead_filter.hpp"

namespace tzor::api::managed::support {

using ecg::round_i64;
using ecg::to_u64;

namespace {

constexpr std::array<CutoffRow, 4> kCutoffRows{{
    {0.4, 1.2071489259000256e-06, -1.997299387444678, 0.9973045663116383, -1.999589019090051,
     0.9995891392804207},
    {0.75, 4.821104685931794e-06, -1.9942122950548347, 0.9942319143723272, -1.999564732510761,
     0.9995648438757666},
    {0.83, 5.983918419070252e-06, -1.9935028540638104, 0.9935271226519498, -1.9995630051169073,
     0.9995631153387713},
    {0.91, 7.271757281838429e-06, -1.9927929664060149, 0.9928223848789798, -1.9995617262347238,
     0.999561835495615},
}};

constexpr std::array<FallbackRow, 7> kFallbackRows{{
    {1000,
     8.871202577841919e-07,
     {-3.997331115643383, 5.9920000556328326, -3.99200676012659, 0.9973378201396303}},
    {2000,
     3.543613214051916e-06,
     {-3.9946559367887264, 5.9839946346849615, -3.9840214253373354, 0.994682727480893}},
    {4000,
     1.4136789672221083e-05,
     {-3.989286783370928, 5.967967563707223, -3.968074508050931, 0.989393728349626}},
    {10000,
     8.765554878241276e-05,
     {-3.9730305219334063, 5.919760094458148, -3.9204244198936884, 0.9736948719763162}},
    {100000,
     0.00782020803349834,
     {-3.7051888564704227, 5.180304455399886, -3.2409032364051664, 0.7660066009432644}},
    {200000,
     0.027859766117137915,
     {-3.364981394885388, 4.3462448023804665, -2.5650872838269843, 0.5869195080611891}},
    {1000000,
     0.39133577250176843,
     {0, -0.36952737735124075, -1.3877787807814457e-16, 0.195815712655833}},
}};

constexpr double kEpsilon = 2.220446049250313e-16;
constexpr double kPrimaryExtensionS = 95.49296585513721;
constexpr double kFallbackExtensionS = 47.74648292756861;

std::size_t extension_length(std::size_t n, double m, double seconds) {
  const std::uint64_t p = to_u64(std::ceil((1'000'000.0 / std::max(m, 1.0)) * seconds));
  return static_cast<std::size_t>(std::min<std::uint64_t>(n - 1, p));
}

bool is_first(const ManagedEcgBeat& b) {
  return b.isFirstInSeries.value_or(false);
}

bool times_ascend(std::span<const ManagedEcgBeat> beats) {
  for (std::size_t i = 0; i < beats.size(); ++i) {
    if (std::isnan(beats[i].RPeakTime)) return false;
    if (i > 0 && beats[i].RPeakTime < beats[i - 1].RPeakTime) return false;
  }
  return true;
}

// The beats with from <= RPeakTime < to: a search over ascending times, else a scan.
template <class F>
void for_beats_in(std::span<const ManagedEcgBeat> beats, bool sorted, double from, double to,
                  F&& visit) {
  if (sorted) {
    auto first = std::partition_point(beats.begin(), beats.end(),
                                      [&](const ManagedEcgBeat& b) { return b.RPeakTime < from; });
    for (auto it = first; it != beats.end() && it->RPeakTime < to; ++it) visit(*it);
    return;
  }
  for (const auto& b : beats)
    if (from <= b.RPeakTime && b.RPeakTime < to) visit(b);
}

std::optional<double> mean_rate_of(std::span<const ManagedEcgBeat> beats, bool sorted, double from,
                                   double to) {
  if (!(from < to)) return std::nullopt;
  const ManagedEcgBeat* prev = nullptr;
  double sum = 0;
  std::uint64_t count = 0;
  for_beats_in(beats, sorted, from, to, [&](const ManagedEcgBeat& q) {
    if (prev && !is_first(q)) {
      const double d = q.RPeakTime - prev->RPeakTime;
      if (d > 0) {
        sum += 60'000'000.0 / d;
        ++count;
      }
    }
    prev = &q;
  });
  if (count == 0) return std::nullopt;
  return sum / static_cast<double>(count);
}

// Some value strictly inside (lo, hi), over ascending values.
bool any_inside(std::span<const double> ascending, double lo, double hi) {
  const auto it = std::upper_bound(ascending.begin(), ascending.end(), lo);
  return it != ascending.end() && *it < hi;
}

std::int32_t to_raw(double y, double slope, double constant) {
  return ecg::to_i32((y - constant) / slope);
}

// The values at positions k − 1, 2k − 1, … below n; all of them when there is none.
template <class T>
std::vector<T> decimated(std::span<const T> v, std::size_t k) {
  if (v.size() < k) return std::vector<T>(v.begin(), v.end());
  std::vector<T> out;
  out.reserve(v.size() / k);
  for (std::size_t i = k - 1; i < v.size(); i += k) out.push_back(v[i]);
  return out;
}

}  // namespace

std::span<const CutoffRow, 4> cutoff_rows() {
  return kCutoffRows;
}

std::span<const FallbackRow, 7> fallback_rows() {
  return kFallbackRows;
}

RespirationCutoffFilter RespirationCutoffFilter::at(double sample_interval_us) {
  RespirationCutoffFilter f;
  f.sample_interval_us = sample_interval_us;
  f.take_row(kCutoffRows[0]);
  return f;
}

void RespirationCutoffFilter::take_row(const CutoffRow& r) {
  high_corner_hz = r.high_hz;
  b0 = r.b0;
  b1 = 2.0 * r.b0;
  b2 = r.b0;
  a1 = r.a1;
  a2 = r.a2;
  A1 = r.A1;
  A2 = r.A2;
}

std::optional<double> median_tick_interval_us(std::span<const std::int32_t> ticks) {
  // Steps are counted, not kept: an hour of ticks would otherwise hold a list as long as the
  // recording while the lead workers hold theirs. Only steps beyond the counted ones are kept.
  static constexpr std::int32_t kCounted = 4096;
  std::vector<std::uint64_t> counts(kCounted + 1, 0);
  std::vector<std::int32_t> longer;
  std::uint64_t positive = 0;
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    const auto diff = static_cast<std::int32_t>(static_cast<std::uint32_t>(ticks[i]) -
                                                static_cast<std::uint32_t>(ticks[i - 1]));
    if (diff <= 0) continue;
    ++positive;
    if (diff <= kCounted)
      ++counts[static_cast<std::size_t>(diff)];
    else
      longer.push_back(diff);
  }
  if (positive == 0) return std::nullopt;
  std::uint64_t rank = positive / 2;  // the upper middle one
  for (std::int32_t d = 1; d <= kCounted; ++d) {
    const std::uint64_t here = counts[static_cast<std::size_t>(d)];
    if (rank < here) return static_cast<double>(d) * 1000.0;
    rank -= here;
  }
  const auto mid = longer.begin() + static_cast<std::ptrdiff_t>(rank);
  std::nth_element(longer.begin(), mid, longer.end());
  return static_cast<double>(*mid) * 1000.0;
}

std::vector<ArtefactPeriod> detect_artefact_periods(std::span<const ManagedEcgBeat> beats) {
  std::vector<ArtefactPeriod> out;
  if (beats.size() <= 10) return out;
  auto suspicious = [&](std::size_t i) {
    return beats[i].IBISuspicion && *beats[i].IBISuspicion > 500;
  };
  bool open = false;
  double start = 0, end = 0;
  std::size_t p = 10;
  for (std::size_t j = 0; j + 12 <= beats.size(); ++j) {
    std::size_t count = 0, run = 0, longest = 0;
    std::optional<std::size_t> first, last;
    for (std::size_t k = 0; k < 11; ++k) {
      if (suspicious(j + k)) {
        ++count;
        longest = std::max(longest, ++run);
        if (!first) first = k;
        last = k;
      } else {
        run = 0;
      }
    }
    if (count > 5 || longest >= 5) {
      p = *last;
      if (!open) {
        start = beats[j + *first].RPeakTime - 200'000.0;
        open = true;
      }
      end = beats[j + *last].RPeakTime + 200'000.0;
    } else if (open && beats[j + p].RPeakTime - end > 10'000'000.0 && start < end) {
      out.push_back({start, end});
      open = false;
    }
  }
  if (open && start < end) out.push_back({start, end});
  return out;
}

std::optional<double> mean_heart_rate_in_window(std::span<const ManagedEcgBeat> beats,
                                                double from_us, double to_us) {
  return mean_rate_of(beats, times_ascend(beats), from_us, to_us);
}

std::optional<std::uint8_t> requested_cutoff_category(double hr) {
  if (!std::isfinite(hr)) return std::nullopt;
  if (hr < 100) return 0;
  if (hr > 100 && hr < 130) return 1;
  if (hr > 130 && hr < 160) return 2;
  if (hr > 160) return 3;
  return std::nullopt;
}

CutoffContext::CutoffContext(double t0_us, double t_end_us, std::span<const ManagedEcgBeat> beats,
                             std::span<const ArtefactPeriod> periods)
    : lo_(t0_us + 10'000'000.0),
      hi_(t_end_us - 10'000'000.0),
      second_(round_i64(t0_us)),
      beats_(beats),
      sorted_(times_ascend(beats)) {
  // Only whether some start or some end lies inside a window is asked, so each list is sorted
  // by itself.
  for (const auto& p : periods) {
    starts_.push_back(p.start_us);
    ends_.push_back(p.end_us);
  }
  std::sort(starts_.begin(), starts_.end());
  std::sort(ends_.begin(), ends_.end());
  std::erase_if(starts_, [](double v) { return std::isnan(v); });
  std::erase_if(ends_, [](double v) { return std::isnan(v); });
}

bool CutoffContext::scheduled_second(double t) const {
  std::int64_t r = round_i64(t) % 1'000'000;
  if (r < 0) r += 1'000'000;
  return r == second_;
}

std::optional<double> CutoffContext::mean_rate(double from, double to) const {
  return mean_rate_of(beats_, sorted_, from, to);
}

bool CutoffContext::near(double lo, double hi) const {
  return any_inside(starts_, lo, hi) || any_inside(ends_, lo, hi);
}

void CutoffContext::update(RespirationCutoffFilter& f, double t, std::string_view direction,
                           std::uint64_t sample_index,
                           std::vector<RespirationCutoffCheck>& checks) const {
  if (!scheduled(t)) return;
  RespirationCutoffCheck c;
  c.direction = std::string(direction);
  c.sample_index = sample_index;
  c.tick_time_us = t;
  c.current_window_hr = mean_rate(t - 10'000'000.0, t + 10'000'000.0).value_or(-1.0);
  c.previous_window_hr = mean_rate(t - 80'000'000.0, t - 60'000'000.0).value_or(-1.0);
  c.current_window_has_artefact = near(t - 10'000'000.0, t + 10'000'000.0);
  c.previous_window_has_artefact = near(t - 80'000'000.0, t - 60'000'000.0);
  c.used_previous_window_fallback =
      c.current_window_has_artefact && !c.previous_window_has_artefact;
  if (c.current_window_has_artefact && c.previous_window_has_artefact)
    c.hr_used = 50;
  else if (c.current_window_has_artefact)
    c.hr_used = c.previous_window_hr;
  else
    c.hr_used = c.current_window_hr;
  c.category_before = f.category;
  c.requested_category = requested_cutoff_category(c.hr_used);
  if (c.requested_category && *c.requested_category != f.category) {
    f.category = *c.requested_category;
    const CutoffRow& row = kCutoffRows[f.category];
    const double F = row.high_hz;
    const bool tabled =
        std::any_of(kCutoffRows.begin(), kCutoffRows.end(),
                    [&](const CutoffRow& r) { return std::fabs(F - r.high_hz) <= 1e-9; });
    if (std::fabs(F - f.high_corner_hz) > kEpsilon && round_i64(f.sample_interval_us) == 1000 &&
        std::fabs(f.low_corner_hz - 0.05) <= 1e-9 && tabled) {
      f.take_row(row);
      f.w1 = f.w2 = f.v1 = f.v2 = 0;
    }
  }
  c.category_after = f.category;
  c.cutoff_high_hz = f.high_corner_hz;
  c.category_changed = c.category_after != c.category_before;
  checks.push_back(std::move(c));
}

namespace {

// The values at sorted positions `ranks` (each below the count), counted rather than sorted: the
// upper 16 bits of the order-keeping unsigned form are counted in one pass, then the lower 16
// bits of the values in the buckets the ranks fall into in a second. No copy of the values. A
// slow signal keeps landing in one bucket, so the first pass counts into four tables in turn
// (no count waits for the one before it) and the second looks only at the distinct buckets.
template <std::size_t N>
std::array<std::int32_t, N> values_at_ranks(std::span<const std::int32_t> values,
                                            const std::array<std::size_t, N>& ranks) {
  auto key = [](std::int32_t v) { return static_cast<std::uint32_t>(v) ^ 0x8000'0000u; };
  constexpr std::size_t kBuckets = 1u << 16;
  std::vector<std::uint32_t> tables(4 * kBuckets, 0);
  std::uint32_t* const t = tables.data();
  const std::size_t n = values.size(), whole = n - n % 4;
  for (std::size_t i = 0; i < whole; i += 4) {
    ++t[key(values[i]) >> 16];
    ++t[kBuckets + (key(values[i + 1]) >> 16)];
    ++t[2 * kBuckets + (key(values[i + 2]) >> 16)];
    ++t[3 * kBuckets + (key(values[i + 3]) >> 16)];
  }
  for (std::size_t i = whole; i < n; ++i) ++t[key(values[i]) >> 16];
  std::vector<std::uint64_t> high(kBuckets);
  for (std::size_t b = 0; b < kBuckets; ++b)
    high[b] = std::uint64_t{t[b]} + t[kBuckets + b] + t[2 * kBuckets + b] + t[3 * kBuckets + b];
  std::array<std::uint32_t, N> bucket{};
  std::array<std::size_t, N> within{};
  for (std::size_t r = 0; r < N; ++r) {
    std::size_t left = ranks[r];
    std::uint32_t b = 0;
    while (left >= high[b]) left -= high[b++];
    bucket[r] = b;
    within[r] = left;
  }
  // One table of low counts per distinct bucket, reusing the first pass's memory.
  std::array<std::uint32_t, N> distinct{};
  std::array<std::size_t, N> table_of{};
  std::size_t kinds = 0;
  for (std::size_t r = 0; r < N; ++r) {
    const auto seen = std::find(distinct.begin(), distinct.begin() + kinds, bucket[r]);
    table_of[r] = static_cast<std::size_t>(seen - distinct.begin());
    if (table_of[r] == kinds) distinct[kinds++] = bucket[r];
  }
  tables.assign(kinds * kBuckets, 0);
  std::uint32_t* const low = tables.data();
  for (std::int32_t v : values) {
    const std::uint32_t k = key(v);
    for (std::size_t d = 0; d < kinds; ++d)
      if (distinct[d] == k >> 16) ++low[d * kBuckets + (k & 0xFFFF)];
  }
  std::array<std::int32_t, N> out{};
  for (std::size_t r = 0; r < N; ++r) {
    const std::uint32_t* counts = low + table_of[r] * kBuckets;
    std::size_t left = within[r];
    std::uint32_t l = 0;
    while (left >= counts[l]) left -= counts[l++];
    out[r] = static_cast<std::int32_t>(((bucket[r] << 16) | l) ^ 0x8000'0000u);
  }
  return out;
}

// The order statistics of the sorted values that the flatness test and the candidate's
// statistics read; n >= 1.
struct Spread {
  std::int32_t min = 0, max = 0, p25 = 0, median = 0, p75 = 0;
  std::size_t n = 0;
  explicit Spread(std::span<const std::int32_t> values) : n(values.size()) {
    auto at = [&](std::size_t i) { return std::min(n - 1, i); };
    const auto v = values_at_ranks<5>(values, {0, at(n / 4), at(n / 2), at(3 * n / 4), n - 1});
    min = v[0], p25 = v[1], median = v[2], p75 = v[3], max = v[4];
  }
  // With 8 or more values the quartile positions are n/4 and 3n/4 themselves.
  bool low() const {
    if (n < 8) return true;
    if (std::int64_t{max} - std::int64_t{min} < 2) return true;
    return std::int64_t{p75} - std::int64_t{p25} < 2;
  }
};

}  // namespace

bool has_low_dynamic_range(std::span<const std::int32_t> values) {
  if (values.size() < 8) return true;
  return Spread(values).low();
}

namespace {

// Fourth-order direct form I from rest, b = (b0, 0, −2·b0, 0, b0).
void direct_form_one(std::vector<double>& x, const FallbackRow& r) {
  double x1 = 0, x2 = 0, x3 = 0, x4 = 0, y1 = 0, y2 = 0, y3 = 0, y4 = 0;
  for (double& v : x) {
    const double in = v;
    const double y = r.b0 * in + 0.0 * x1 + (-2.0 * r.b0) * x2 + 0.0 * x3 + r.b0 * x4 -
                     r.a[0] * y1 - r.a[1] * y2 - r.a[2] * y3 - r.a[3] * y4;
    x4 = x3;
    x3 = x2;
    x2 = x1;
    x1 = in;
    y4 = y3;
    y3 = y2;
    y2 = y1;
    y1 = y;
    v = y;
  }
}

}  // namespace

std::vector<double> fallback_band_pass(std::span<const double> s, const FallbackRow& row,
                                       double m) {
  const std::size_t n = s.size();
  if (n == 0) return {};
  const std::size_t P = extension_length(n, m, kFallbackExtensionS);
  std::vector<double> e;
  e.reserve(n + P);
  for (std::size_t i = P; i-- > 0;) e.push_back(s[i]);
  e.insert(e.end(), s.begin(), s.end());
  direct_form_one(e, row);
  e.erase(e.begin(), e.begin() + static_cast<std::ptrdiff_t>(P));
  std::reverse(e.begin(), e.end());
  direct_form_one(e, row);
  std::reverse(e.begin(), e.end());
  return e;
}

std::optional<DzFilterStart> start_dz_filter(const decode::TickArrayMap& ticks,
                                             const ecg::ChannelMap& channels) {
  // 1. The source channel and its ticks.
  const auto dz = channels.find("DZ");
  if (dz == channels.end()) return std::nullopt;
  const decode::BundleChannel* src = &dz->second;
  if (const auto z0 = channels.find("Z0");
      z0 != channels.end() && z0->second.samples().size() == dz->second.samples().size())
    src = &z0->second;
  const auto tk = ticks.find(src->descriptor.tick_file);
  const std::span<const std::int32_t> raw = src->samples();
  const std::size_t n = raw.size();
  if (tk == ticks.end() || tk->second.size() != n || n == 0) return std::nullopt;
  const std::span<const std::int32_t> tick = tk->second;
  const double slope = src->descriptor.slope, constant = src->descriptor.constant;
  auto phys = [&](std::int32_t v) { return v * slope + constant; };

  // 2. Time base.
  DzFilterStart start;
  start.raw = raw;
  start.t0_us = static_cast<double>(tick.front()) * 1000.0;
  start.t_end_us = static_cast<double>(tick.back()) * 1000.0;
  const std::optional<double> median = median_tick_interval_us(tick);
  const double m = median.value_or(1000.0) * static_cast<double>(src->descriptor.dwDivider);

  ManagedRespirationCandidate& c = start.candidate;
  c.channel_name = std::string(src->descriptor.name);
  c.slope = slope;
  c.constant = constant;
  c.sample_interval_us = m;
  c.trace.source = "native_primary_candidate";
  c.raw_values.assign(raw.begin(), raw.end());

  // 4. Despiking; at 1 ms, the tail taken and the filter warmed on the mirrored head (6.1–6.4).
  if (n >= 3) {
    start.x = ecg::despike_samples(raw, slope, constant);
    if (round_i64(m) == 1000) {
      const std::vector<std::int32_t>& x = start.x;
      start.filter = RespirationCutoffFilter::at(m);
      const std::size_t P = extension_length(n, m, kPrimaryExtensionS);
      start.tail.resize(P);
      for (std::size_t j = 0; j < P; ++j) start.tail[j] = phys(x[n - 2 - j]);
      for (std::size_t j = P; j-- > 0;) start.filter.step(phys(x[j]));
    }
  }

  // 10. The decimation step and what it keeps of the ticks and the raw values.
  std::uint64_t k = 100;
  if (median) k = std::max<std::uint64_t>(to_u64(std::round(100'000.0 / *median)), 1);
  c.decimation_factor = k;
  const auto kk = static_cast<std::size_t>(std::min<std::uint64_t>(k, n + 1));
  c.decimated_ticks = decimated<std::int32_t>(tick, kk);
  std::vector<std::int32_t> decimated_raw = decimated<std::int32_t>(raw, kk);
  decimated_raw.resize(std::min<std::size_t>(200, decimated_raw.size()));
  c.decimated_raw_first_values = std::move(decimated_raw);
  return start;
}

namespace {

// Which samples of a pass whose running time only rises (or only falls) can be on the check
// schedule, without rounding each time: a time rounds to a scheduled microsecond (`offset`
// modulo a second) only within half a microsecond of it. The gate keeps the nearest scheduled
// microsecond ahead; a sample farther from it than that is passed by, and the check itself
// decides at the others, so the checks are those of testing every sample.
class CheckGate {
 public:
  CheckGate(double t, double offset, bool rising) : rising_(rising) {
    // A scheduled microsecond a period or more behind the first time; the first open() moves
    // it up to the time.
    const double periods = std::floor((t - offset) / kPeriod);
    next_ = offset + (std::isfinite(periods) ? periods + (rising ? -1.0 : 2.0) : 0.0) * kPeriod;
  }
  bool open(double t) {
    if (rising_) {
      if (!(t >= next_ - 0.5) || !std::isfinite(t)) return false;
      while (t > next_ + 0.5) next_ += kPeriod;
    } else {
      if (!(t <= next_ + 0.5) || !std::isfinite(t)) return false;
      while (t < next_ - 0.5) next_ -= kPeriod;
    }
    return true;
  }

 private:
  static constexpr double kPeriod = 1'000'000.0;
  bool rising_;
  double next_;
};

}  // namespace

std::optional<ManagedRespirationCandidate> finish_dz_filter(std::optional<DzFilterStart> started,
                                                            std::span<const ManagedEcgBeat> beats) {
  if (!started) return std::nullopt;
  DzFilterStart& start = *started;
  ManagedRespirationCandidate c = std::move(start.candidate);
  const std::span<const std::int32_t> raw = start.raw;
  const std::size_t n = raw.size();
  const double slope = c.slope, constant = c.constant, m = c.sample_interval_us;
  const double t0 = start.t0_us, t_end = start.t_end_us;
  auto phys = [&](std::int32_t v) { return v * slope + constant; };

  std::optional<Spread> spread;  // of the candidate's values as they stand
  if (n < 3) {
    // 3. Too short to filter.
    c.values = c.raw_values;
  } else {
    // 5-6. The primary candidate, worked in place on the despiked copy.
    std::vector<std::int32_t> x = std::move(start.x);
    std::vector<RespirationCutoffCheck> checks;
    if (round_i64(m) == 1000) {
      const std::vector<ArtefactPeriod> periods = detect_artefact_periods(beats);
      const CutoffContext context(t0, t_end, beats, periods);
      const std::int64_t first_us = round_i64(t0);
      const bool with_checks = first_us >= 0 && first_us <= 999'999;
      // The filter runs on a copy held in registers; it is handed over only at a sample the
      // schedule may pick (see CheckGate), where the check may change its row.
      RespirationCutoffFilter& f = start.filter;
      RespirationCutoffFilter g = f;
      auto check = [&](double t, std::string_view direction, std::size_t index) {
        f = g;
        context.update(f, t, direction, index, checks);
        g = f;
      };
      std::vector<double>& tail = start.tail;
      const std::size_t P = tail.size();
      double t = t0;
      const auto offset = static_cast<double>(first_us);
      CheckGate ahead(t, offset, true);
      for (std::size_t j = 0; j < n; ++j) {
        if (with_checks && ahead.open(t)) check(t, "forward", j);
        x[j] = to_raw(g.step(phys(x[j])), slope, constant);
        t += m;
      }
      for (double& v : tail) v = g.step(v);
      for (std::size_t j = P; j-- > 0;) g.step(tail[j]);
      CheckGate back(t, offset, false);
      for (std::size_t k = n; k-- > 0;) {
        if (with_checks && back.open(t)) check(t, "reverse", k);
        t -= m;
        x[k] = to_raw(g.step(phys(x[k])), slope, constant);
      }
      f = g;
    }
    c.values = std::move(x);
    c.trace.entries = std::move(checks);

    // 9. The fallback when the primary candidate is flat.
    spread.emplace(c.values);
    if (spread->low()) {
      const auto row =
          std::find_if(kFallbackRows.begin(), kFallbackRows.end(),
                       [&](const FallbackRow& r) { return r.interval_us == round_i64(m); });
      if (row != kFallbackRows.end()) {
        const std::vector<std::int32_t> despiked = ecg::despike_samples(raw, slope, constant);
        std::vector<double> s(n);
        for (std::size_t i = 0; i < n; ++i) s[i] = phys(despiked[i]);
        const std::vector<double> y = fallback_band_pass(s, *row, m);
        std::vector<std::int32_t> fb(n);
        for (std::size_t i = 0; i < n; ++i) fb[i] = to_raw(y[i], slope, constant);
        Spread fallback(fb);
        if (!fallback.low()) {
          spread = fallback;
          c.values = std::move(fb);
          c.trace.source = "native_filter_fallback";
          c.trace.entries.clear();
          c.fallback_filter = true;
        }
      }
    }
  }

  // The trace's summary.
  {
    auto& s = c.trace.summary;
    for (const auto& e : c.trace.entries) {
      ++s.total_checks;
      (e.direction == "forward" ? s.forward_checks : s.reverse_checks) += 1;
      if (e.category_changed) ++s.category_change_count;
      if (!s.first_tick_time_us || e.tick_time_us < *s.first_tick_time_us)
        s.first_tick_time_us = e.tick_time_us;
      if (!s.last_tick_time_us || e.tick_time_us > *s.last_tick_time_us)
        s.last_tick_time_us = e.tick_time_us;
    }
  }

  // 10. Decimation of the candidate, without the divider.
  const auto kk = static_cast<std::size_t>(std::min<std::uint64_t>(c.decimation_factor, n + 1));
  c.decimated_values = decimated<std::int32_t>(c.values, kk);

  // 11. Statistics of the full-rate candidate; the same order statistics tell its flatness.
  if (!spread) spread.emplace(c.values);
  c.candidate_min = spread->min;
  c.candidate_max = spread->max;
  c.candidate_p25 = spread->p25;
  c.candidate_median = spread->median;
  c.candidate_p75 = spread->p75;
  c.candidate_first_values.assign(
      c.values.begin(), c.values.begin() + std::min<std::ptrdiff_t>(
                                               200, static_cast<std::ptrdiff_t>(c.values.size())));

  // 12. The warning looks at the chosen candidate.
  if (spread->low()) c.warnings.emplace_back(kLowDynamicRangeWarning);
  return c;
}

std::optional<ManagedRespirationCandidate> filter_dz_java_faithful(
    const decode::TickArrayMap& ticks, const ecg::ChannelMap& channels,
    std::span<const ManagedEcgBeat> beats) {
  return finish_dz_filter(start_dz_filter(ticks, channels), beats);
}

}  // namespace tzor::api::managed::support
