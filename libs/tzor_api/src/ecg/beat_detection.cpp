/*
 * Finds heartbeats in a filtered ECG lead and measures each one on both the raw and the filtered
 * samples. BeatDetector slides a window over the samples, collects peak candidates, learns
 * reference sizes from the best one and then accepts candidates by score, adapting the references
 * with each beat. The accepted times go through beat_from_peak for heights and through
 * finish_beats for interval irregularity. Ticks are in milliseconds, while peak times and the
 * detector's clock are in microseconds.
 */
#include "tzor/api/ecg/beat_detection.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tzor/json/write.hpp"

namespace tzor::api::ecg {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTiny = 1e-12;
constexpr double kLearnWindowUs = 3000000;
constexpr double kRefractoryUs = 200000;

// Casting a double outside the target range is undefined, so NaN and negatives become 0 and huge
// values, infinity included, saturate.
std::uint64_t floor_u64(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(std::floor(v));
}

// A ring that is full from the start, with zeros. w_ is both the next slot to write and the oldest
// value, so the size must be at least 1.
class SampleRing {
 public:
  explicit SampleRing(std::size_t size) : v_(size, 0.0) {}
  void push(double x) {
    v_[w_] = x;
    w_ = w_ + 1 == v_.size() ? 0 : w_ + 1;
  }
  // Makes the next push overwrite the newest value. Until that push, offset 0 is the newest value
  // instead of the oldest.
  void step_back() { w_ = w_ == 0 ? v_.size() - 1 : w_ - 1; }
  // Offset 0 is the oldest value.
  double at(std::size_t k) const {
    const std::size_t i = w_ + k;
    return v_[i >= v_.size() ? i - v_.size() : i];
  }
  std::size_t size() const { return v_.size(); }
  double median() const {
    std::vector<double> s = v_;
    std::sort(s.begin(), s.end());
    const std::size_t m = s.size() / 2;
    return s.size() % 2 == 1 ? s[m] : (s[m - 1] + s[m]) / 2.0;
  }

 private:
  std::vector<double> v_;
  std::size_t w_ = 0;
};

struct BeatCandidate {
  double time, amplitude, rising, falling;
};

struct Norms {
  double a, u, d;
};

// Keeps the divisors of score away from zero and with the right sign: amplitude and rise are at
// least 1e-12, and a fall too close to zero becomes -1e-12, so a falling slope over d stays
// positive.
Norms make_norms(double a, double u, double d) {
  return Norms{std::isnan(a) ? kTiny : std::max(a, kTiny),
               std::isnan(u) ? kTiny : std::max(u, kTiny), std::fabs(d) <= kTiny ? -kTiny : d};
}

double capped(double r) {
  return r > 1 ? 1.0 : r;
}

// Weighted mean of three ratios, each capped at 1 so that one oversized feature cannot make up for
// the others. Ratios of 1.2, 0.5 and 1 give (1 + 0.165 + 0.33) / 1.66, about 0.90. A NaN ratio
// makes the score NaN, which fails each comparison the callers make.
double score(const BeatCandidate& c, const Norms& n) {
  return (capped(c.amplitude / n.a) * 1.0 + capped(c.rising / n.u) * 0.33 +
          capped(c.falling / n.d) * 0.33) /
         1.66;
}

// Least-squares slope of a ring against x = 0 … size-1 from its oldest value; none when the
// denominator is zero.
std::optional<double> ring_slope(const SampleRing& r) {
  const double n = static_cast<double>(r.size());
  double sx = 0, sy = 0, sxy = 0, sxx = 0;
  for (std::size_t k = 0; k < r.size(); ++k) {
    const double x = static_cast<double>(k), y = r.at(k);
    sx += x;
    sy += y;
    sxy += x * y;
    sxx += x * x;
  }
  // A ring of one value has a zero denominator and so no slope. Values 1, 2, 4 give (3 * 10 - 3 *
  // 7) / (3 * 5 - 9) = 1.5.
  const double den = n * sxx - sx * sx;
  if (den == 0) return std::nullopt;
  return (n * sxy - sx * sy) / den;
}

// The sample under test sits at offset n of h_, which spans n + f + 1 samples, with i_ holding
// their times. e_ mirrors the n samples before it, fw_ the n after it and g_ the f after it. With
// n = 3 and f = 12, h_ has offsets 0 to 15, e_ covers 0 to 2, fw_ 4 to 6 and g_ 4 to 15.
class BeatDetector {
 public:
  BeatDetector(std::span<const double> filtered, std::span<const std::int32_t> ticks, std::size_t n,
               std::size_t f)
      : x_(filtered),
        ticks_(ticks),
        n_(n),
        f_(f),
        h_(n + f + 1),
        i_(n + f + 1),
        e_(n),
        fw_(n),
        g_(f),
        amp_(10),
        up_(10),
        down_(10),
        rr_(10) {}

  std::vector<double> run() {
    if (!prefill() || !learn()) return {};
    // Minus infinity switches off the refractory test for the first candidate after learning;
    // learn() has by then dropped those too close to the previous beat.
    anchor_ = -kInf;
    for (;;) {
      // The lower threshold is tried only when the stricter pass accepted nothing.
      const bool accepted = evaluate(0.8) || evaluate(0.6);
      if (!accepted) {
        if (!learn()) return accepted_;
        anchor_ = -kInf;
        continue;
      }
      // Drops the last accepted beat and what came before it. Later candidates stay and are scored
      // again with those still to come.
      std::erase_if(candidates_, [&](const BeatCandidate& c) { return c.time < anchor_ + 1; });
      // Collects candidates until one and a half reference intervals have passed since the last
      // beat: 1.2 s for a reference of 0.8 s.
      while (1.5 * ref_rr_ > now_ - anchor_) {
        if (!advance()) {
          // The data has ended, so the remaining candidates get one last pass at the lower
          // threshold.
          evaluate(0.6);
          candidates_.clear();
          return accepted_;
        }
      }
    }
  }

 private:
  bool read(std::size_t count, bool to_e, bool to_f, bool to_g) {
    for (std::size_t k = 0; k < count; ++k) {
      if (next_ >= x_.size()) return false;
      const double v = read_next();
      if (to_e) e_.push(v);
      if (to_f) fw_.push(v);
      if (to_g) g_.push(v);
      h_.push(v);
    }
    return true;
  }

  double read_next() {
    const std::size_t k = next_++;
    now_ = (static_cast<double>(ticks_[k]) - static_cast<double>(ticks_[0])) * 1000.0 +
           static_cast<double>(ticks_[0]) * 1000.0;
    i_.push(now_);
    return x_[k];
  }

  // Fills the rings in sample order: n before the peak, the peak itself, n shared by fw_ and g_,
  // then f - n for g_ alone. That is n + f + 1 reads, exactly the size of h_, and it needs f > n.
  bool prefill() {
    return read(n_, true, false, false) && read(1, false, false, false) &&
           read(n_, false, true, true) && read(f_ - n_, false, false, true);
  }

  // False at the end of the data.
  bool advance() {
    // The current position must be tested before any ring moves, which also covers the last
    // position at the end of the data. e_ and fw_ then take their next values from h_ before h_
    // itself shifts. Offset 2n + 1 exists only because f > n.
    check_candidate();
    e_.push(h_.at(n_));
    fw_.push(h_.at(2 * n_ + 1));
    if (next_ >= x_.size()) return false;
    const double v = read_next();
    g_.push(v);
    h_.push(v);
    return true;
  }

  void check_candidate() {
    const double prev = h_.at(n_ - 1), peak = h_.at(n_), next = h_.at(n_ + 1);
    // On a flat top only the last sample qualifies: in 1, 5, 5, 2 it is the second 5. A NaN
    // neighbour fails the test.
    if (!(peak >= prev && peak > next)) return;
    const auto rising = ring_slope(e_);
    if (!rising || !(*rising > 0)) return;
    const double falling = ring_slope(fw_).value_or(0.0);
    if (!(falling < 0)) return;
    // The amplitude is measured down to the lowest sample in the f that follow the peak, not to
    // one before it.
    double low = kInf;
    for (std::size_t k = 0; k < g_.size(); ++k)
      if (!std::isnan(g_.at(k))) low = std::min(low, g_.at(k));
    candidates_.push_back(BeatCandidate{i_.at(n_), peak - low, *rising, falling});
  }

  // False at the end of the data.
  bool learn() {
    for (;;) {
      if (now_ - anchor_ >= kLearnWindowUs) {
        if (candidates_.empty()) {
          anchor_ = now_;
          continue;
        }
        std::erase_if(candidates_,
                      [&](const BeatCandidate& c) { return c.time < anchor_ + kRefractoryUs; });
        if (candidates_.empty()) {
          anchor_ = now_;
          continue;
        }
        // Each candidate is scored against the strongest value of each feature, which may come
        // from different candidates. The steepest fall is the most negative, hence the minimum.
        double a = -kInf, u = -kInf, d = kInf;
        for (const BeatCandidate& c : candidates_) {
          if (!std::isnan(c.amplitude)) a = std::max(a, c.amplitude);
          if (!std::isnan(c.rising)) u = std::max(u, c.rising);
          if (!std::isnan(c.falling)) d = std::min(d, c.falling);
        }
        const Norms norms = make_norms(a, u, d);
        const BeatCandidate* best = nullptr;
        double best_score = -kInf;
        for (const BeatCandidate& c : candidates_) {
          const double s = score(c, norms);
          if (s > best_score) {
            best_score = s;
            best = &c;
          }
        }
        if (!best) {
          anchor_ = now_;
          continue;
        }
        // The references are set to 75 percent of the best candidate, so a beat somewhat weaker
        // can still score full marks: an amplitude of 200 gives 150. All ten slots are
        // overwritten, so no earlier history weighs on the medians. An interval of 2 s makes the
        // next search in run() last 3 s.
        ref_rr_ = 2000000;
        ref_amp_ = 0.75 * best->amplitude;
        ref_up_ = 0.75 * best->rising;
        ref_down_ = 0.75 * best->falling;
        for (int k = 0; k < 10; ++k) {
          amp_.push(ref_amp_);
          up_.push(ref_up_);
          down_.push(ref_down_);
          rr_.push(ref_rr_);
        }
        return true;
      }
      if (!advance()) return false;
    }
  }

  // Walks the candidates in time order and may accept several. Each acceptance moves anchor_ and
  // the references, so the next candidate is judged against the updated values.
  bool evaluate(double threshold) {
    bool any = false;
    for (const BeatCandidate& c : candidates_) {
      const double s = score(c, make_norms(ref_amp_, ref_up_, ref_down_));
      // Within 200 ms of the last beat a candidate can only replace it, and only with a higher
      // score. The beat is then removed and the rings stepped back, so that the pushes below
      // overwrite its values.
      if (c.time < anchor_ + kRefractoryUs) {
        if (!(s > last_score_)) continue;
        if (!accepted_.empty()) accepted_.pop_back();
        amp_.step_back();
        up_.step_back();
        down_.step_back();
        rr_.step_back();
      } else if (!(s > threshold)) {
        continue;
      }
      anchor_ = c.time;
      amp_.push(c.amplitude);
      up_.push(c.rising);
      down_.push(c.falling);
      if (!accepted_.empty()) {
        rr_.push(c.time - accepted_.back());
        ref_rr_ = rr_.median();
      }
      accepted_.push_back(c.time);
      ref_amp_ = amp_.median();
      ref_up_ = up_.median();
      ref_down_ = down_.median();
      last_score_ = s;
      any = true;
    }
    return any;
  }

  std::span<const double> x_;
  std::span<const std::int32_t> ticks_;
  std::size_t n_, f_;
  SampleRing h_, i_, e_, fw_, g_;
  SampleRing amp_, up_, down_, rr_;
  double ref_amp_ = 0, ref_up_ = 0, ref_down_ = 0, ref_rr_ = 0;
  std::vector<BeatCandidate> candidates_;
  std::vector<double> accepted_;
  std::size_t next_ = 0;
  double now_ = 0, anchor_ = 0, last_score_ = 0;
};

// The nearest tick gives the peak sample, and the lowest sample within 100 ms on either side gives
// the foot. A raw peak of 900 over a minimum of 100 yields a height of 800 and a base of 500.
std::optional<ManagedEcgBeat> beat_from_peak(double t, std::span<const std::int32_t> raw,
                                             std::span<const double> filtered,
                                             std::span<const std::int32_t> ticks) {
  if (ticks.empty()) return std::nullopt;
  const double c = t / 1000.0;
  std::size_t nearest = 0;
  double best = std::fabs(ticks[0] - c);
  for (std::size_t lo = 0, hi = ticks.size(); lo < hi;) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const double dist = std::fabs(ticks[mid] - c);
    if (dist < best) {
      best = dist;
      nearest = mid;
    }
    if (c > ticks[mid])
      lo = mid + 1;
    else
      hi = mid;
  }
  // The ticks handed in are the monotone grid, so the first and last indices inside the window
  // are found by bisection.
  const double low_bound = (t - 100000.0) / 1000.0, high_bound = (t + 100000.0) / 1000.0;
  const auto first = std::partition_point(ticks.begin(), ticks.end(),
                                          [&](std::int32_t v) { return v < low_bound; });
  const std::size_t a = first == ticks.end() ? 0 : static_cast<std::size_t>(first - ticks.begin());
  const auto past = std::partition_point(ticks.begin(), ticks.end(),
                                         [&](std::int32_t v) { return v <= high_bound; });
  const std::size_t b =
      past == ticks.begin() ? ticks.size() - 1 : static_cast<std::size_t>(past - ticks.begin()) - 1;
  const std::size_t from = std::min(a, b), to = std::max(a, b);
  // raw may be shorter than ticks, since detect_ecg_beats compares only filtered and ticks; such a
  // beat is left out.
  if (to >= raw.size() || to >= filtered.size() || nearest >= raw.size() ||
      nearest >= filtered.size())
    return std::nullopt;
  std::int32_t raw_min = raw[from];
  double filt_min = kInf;
  for (std::size_t k = from; k <= to; ++k) {
    raw_min = std::min(raw_min, raw[k]);
    if (!std::isnan(filtered[k])) filt_min = std::min(filt_min, filtered[k]);
  }
  const double raw_peak = raw[nearest], filt_peak = filtered[nearest];
  ManagedEcgBeat beat;
  beat.RPeakTime = t;
  beat.RPeakHeight = raw_peak - static_cast<double>(raw_min);
  beat.baseHeight = (static_cast<double>(raw_min) + raw_peak) * 0.5;
  beat.RPeakHeightF = filt_peak - filt_min;
  beat.baseHeightF = (filt_min + filt_peak) * 0.5;
  return beat;
}

void finish_beats(std::vector<ManagedEcgBeat>& beats) {
  const std::size_t m = beats.size();
  for (std::size_t i = 0; i < m; ++i) {
    if (i == 0) beats[i].isFirstInSeries = true;
    beats[i].IBISuspicion = 0.0;
  }
  if (m < 4) return;
  // The first beat and the last two keep 0, as the measure needs one interval before the beat and
  // two after it.
  for (std::size_t i = 1; i + 3 <= m; ++i) {
    const double i1 = beats[i].RPeakTime - beats[i - 1].RPeakTime;
    const double i2 = beats[i + 1].RPeakTime - beats[i].RPeakTime;
    const double i3 = beats[i + 2].RPeakTime - beats[i + 1].RPeakTime;
    // Intervals outside 250 ms to 2 s get a fixed 1001, above the limit of 500 in
    // ecg_lead_diagnostics. The check also keeps the divisor below from being zero.
    if (i1 > 2000000 || i1 < 250000 || i2 > 2000000 || i2 < 250000) {
      beats[i].IBISuspicion = 1001.0;
      continue;
    }
    const double s1 = i1 / 1000000, s2 = i2 / 1000000;
    const double c = s1 * s2 * (s1 + s2);
    // Second derivative of the interval length over time, in ms per second squared. Three equal
    // intervals give 0, while 800, 800 and 1200 ms give 640 / 1.024 = 625.
    beats[i].IBISuspicion =
        std::fabs(2 * ((i1 / 1000) * s2 - (s1 + s2) * (i2 / 1000) + (i3 / 1000) * s1) / c);
  }
}

}  // namespace

const json::Doc<ManagedEcgBeat>& ManagedEcgBeat::json_doc() {
  using T = ManagedEcgBeat;
  using json::field;
  static const json::Doc<T> d(
      "ManagedEcgBeat",
      {field<&T::RPeakTime>("RPeakTime"), field<&T::RPeakHeight>("RPeakHeight"),
       field<&T::baseHeight>("baseHeight"), field<&T::RPeakHeightF>("RPeakHeightF"),
       field<&T::baseHeightF>("baseHeightF"), field<&T::isFirstInSeries>("isFirstInSeries"),
       field<&T::IBISuspicion>("IBISuspicion")});
  return d;
}

void ManagedEcgBeat::append_json(std::string& out) const {
  out += json::write(*this);
}

std::string beats_to_json(std::span<const ManagedEcgBeat> beats) {
  std::string out = "[";
  for (std::size_t i = 0; i < beats.size(); ++i) {
    if (i) out += ',';
    beats[i].append_json(out);
  }
  return out + "]";
}

std::vector<ManagedEcgBeat> detect_ecg_beats(std::span<const std::int32_t> raw,
                                             std::span<const double> filtered,
                                             std::span<const std::int32_t> ticks, double dt) {
  if (filtered.size() < 3 || ticks.size() != filtered.size()) return {};
  // Window lengths in samples: 15 ms for the slopes and 50 ms for the amplitude. A dt of 4 ms
  // gives n = 3 and f = 12. A dt of 0 saturates both to the same value and is turned away by the
  // next check.
  const double u = 1000.0 * dt;
  const std::uint64_t n = floor_u64(15000.0 / u), f = floor_u64(50000.0 / u);
  if (n == 0 || f <= n) return {};
  // Rings of more slots than samples would only fail the prefill.
  if (n + f + 1 > filtered.size()) return {};
  BeatDetector detector(filtered, ticks, static_cast<std::size_t>(n), static_cast<std::size_t>(f));
  std::vector<ManagedEcgBeat> beats;
  for (double t : detector.run())
    if (auto b = beat_from_peak(t, raw, filtered, ticks)) beats.push_back(*b);
  finish_beats(beats);
  return beats;
}

}  // namespace tzor::api::ecg
