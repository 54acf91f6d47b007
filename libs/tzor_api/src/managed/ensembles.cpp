/*
 * Averages signal windows around the R peaks of the beats into one ensemble and reads cardiac
 * timing from the averaged curves. ensemble_of does the averaging for both the ECG lead and the
 * DZDT channel, each reaching it through its own wrapper that finds samples and ticks.
 * compute_beat_landmarks then searches the two ensembles with find_window_extremum and
 * ensemble_value_at, which count time in microseconds from the R peak, with index 0 lying
 * kEnsembleLeadUs before it. Missing inputs give empty optionals rather than errors.
 * build_signal_parts finally repeats an ensemble for each label.
 */
#include "tzor/api/managed/ensembles.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tzor::api::managed {

namespace {

// Converting a double beyond the integer's range is undefined behaviour, so large values stop at
// the limits, tested a little inside 2^63, and NaN becomes 0.
std::int64_t to_index(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// The negated test sends NaN, zero and negative values to 0; huge ones, infinity included, become
// the largest count, which ensemble_of then rejects against n.
std::size_t to_count(double v) {
  if (!(v > 0)) return 0;
  if (v >= 1.8e19) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(v);
}

// Finite and not negative; zero passes.
bool valid(double v) {
  return std::isfinite(v) && !(v < 0);
}

std::optional<double> if_valid(double v) {
  if (!valid(v)) return std::nullopt;
  return v;
}

}  // namespace

namespace {

// One window added into the sums; the pointers never alias, so the loop runs on whole
// registers of samples.
void add_window(double* __restrict sum, const double* __restrict x, std::size_t len) {
  for (std::size_t k = 0; k < len; ++k) sum[k] += x[k];
}
// Converts raw samples to physical values while adding, which spares a converted copy of the whole
// channel.
void add_window(double* __restrict sum, const std::int32_t* __restrict raw, double slope,
                double constant, std::size_t len) {
  for (std::size_t k = 0; k < len; ++k) sum[k] += static_cast<double>(raw[k]) * slope + constant;
}

// The ensemble over n samples; add(sum, first, len) adds the samples first … first + len − 1.
template <class Add>
std::optional<ManagedSignalPartArtifact> ensemble_of(
    std::size_t n, Add add, std::optional<std::span<const std::int32_t>> ticks,
    std::span<const ManagedEcgBeat> beats, std::optional<double> average_ibi_ms, bool ticks_a,
    bool negate) {
  // Ticks and samples must pair one to one, since an index found in the ticks is used directly in
  // the samples.
  if (!ticks || !average_ibi_ms || !std::isfinite(*average_ibi_ms) || !(*average_ibi_ms > 0) ||
      beats.empty() || n < 8 || ticks->size() != n)
    return std::nullopt;
  // Ticks are milliseconds. When no median interval can be had, 1 ms is assumed for the TicksA
  // case and 4 ms otherwise.
  const double dt_ms = decode::median_tick_interval(*ticks).value_or(ticks_a ? 1.0 : 4.0);
  const double dt = dt_ms * 1000.0;
  // Counts samples before the R peak. An interval of zero would divide to infinity, saturate in
  // to_count and be turned away by the bound below.
  const std::size_t m = to_count(std::floor(kEnsembleLeadUs / dt));
  // Samples after the R peak, covering one average beat: 800 ms at 4 ms per sample gives 200, so
  // the window is m + 201 long.
  const std::size_t o = to_count(std::floor(*average_ibi_ms * 1000.0 / dt));
  // A window longer than the series holds no beat; it is not allocated.
  if (m > n || o > n) return std::nullopt;
  const std::size_t len = m + o + 1;
  if (len < 8) return std::nullopt;

  std::vector<double> sum(len, 0.0);
  std::size_t count = 0;
  for (const auto& beat : beats) {
    // Beats with a suspicion above 500 are left out; one without a value is used.
    if (beat.IBISuspicion && *beat.IBISuspicion > 500) continue;
    // Peak times are microseconds and ticks milliseconds, so the peak is scaled to match. The
    // search that follows needs the ticks in rising order.
    const double w = beat.RPeakTime / 1000.0;
    const auto it = std::lower_bound(ticks->begin(), ticks->end(), w, [](std::int32_t t, double v) {
      return static_cast<double>(t) < v;
    });
    const auto p = static_cast<std::size_t>(it - ticks->begin());
    // The peak needs a tick on both sides to be placed, so one at or before the first tick, or
    // after the last, is skipped.
    if (p == 0 || p == ticks->size()) continue;
    const double after = static_cast<double>((*ticks)[p]) - w;
    const double before = w - static_cast<double>((*ticks)[p - 1]);
    // Picks the nearer tick, and the earlier one on a tie: between ticks 100 and 104, a peak at
    // 103 goes to 104 and one at 102 to 100.
    const std::size_t i = after < before ? p : p - 1;
    // Windows that would run over either end are dropped whole. Every position is therefore summed
    // over the same number of beats, and one divisor serves them all.
    if (i < m || i + o >= n) continue;
    add(sum.data(), i - m, len);
    ++count;
  }
  if (count == 0) return std::nullopt;

  ManagedSignalPartArtifact e;
  // The R peak sits at index m. Negating turns a downward deflection into a maximum, which is how
  // compute_beat_landmarks looks for the main DZDT peak.
  e.values.resize(len);
  for (std::size_t k = 0; k < len; ++k)
    e.values[k] =
        negate ? -sum[k] / static_cast<double>(count) : sum[k] / static_cast<double>(count);
  e.nAv = count;
  e.sampleTimeInUS = dt;
  e.avIBI = *average_ibi_ms;
  e.labelNo = 0;
  e.calculating = false;
  e.filtered = true;
  return e;
}

}  // namespace

std::optional<ManagedSignalPartArtifact> ensemble_average(
    std::span<const double> series, std::optional<std::span<const std::int32_t>> ticks,
    std::span<const ManagedEcgBeat> beats, std::optional<double> average_ibi_ms, bool ticks_a,
    bool negate) {
  return ensemble_of(
      series.size(),
      [&](double* sum, std::size_t first, std::size_t len) {
        add_window(sum, series.data() + first, len);
      },
      ticks, beats, average_ibi_ms, ticks_a, negate);
}

// Finds the strongest local extremum in a time range, not simply the largest value: a curve that
// just rises through the range gives nothing. The result is in microseconds from the R peak.
std::optional<double> find_window_extremum(std::span<const double> values, double dt_us,
                                           double start_us, double end_us, bool find_minimum) {
  if (!(start_us < end_us)) return std::nullopt;
  const auto n = static_cast<std::int64_t>(values.size());
  // Five samples are the least that leave one with two neighbours on either side; fewer would also
  // give clamp a lower bound above its upper one.
  if (n < 5) return std::nullopt;
  // The start rounds down and the end up, so the range can widen by part of a sample. At 4,000 µs
  // per sample, 10,000 to 21,000 µs from the window's beginning covers indices 2 to 6.
  const std::int64_t a = std::clamp(to_index(std::floor((start_us + kEnsembleLeadUs) / dt_us)),
                                    std::int64_t{2}, n - 3);
  const std::int64_t b =
      std::clamp(to_index(std::ceil((end_us + kEnsembleLeadUs) / dt_us)), std::int64_t{2}, n - 3);
  if (a > b) return std::nullopt;
  std::optional<std::int64_t> kept;
  for (std::int64_t i = a; i <= b; ++i) {
    const auto u = static_cast<std::size_t>(i);
    const double v = values[u];
    // Equal neighbours are accepted, so a flat top or bottom qualifies; a NaN neighbour makes the
    // comparison false and rules the sample out.
    const auto beyond = [&](double other) { return find_minimum ? v <= other : v >= other; };
    if (!(beyond(values[u - 1]) && beyond(values[u + 1]) && beyond(values[u - 2]) &&
          beyond(values[u + 2])))
      continue;
    // The strict comparison keeps the earliest of equal extrema.
    if (!kept || (find_minimum ? v < values[static_cast<std::size_t>(*kept)]
                               : v > values[static_cast<std::size_t>(*kept)]))
      kept = i;
  }
  if (!kept) return std::nullopt;
  return static_cast<double>(*kept) * dt_us - kEnsembleLeadUs;
}

// Interpolates linearly between the two samples around the time: position 2.25 gives 0.75 of
// sample 2 plus 0.25 of sample 3. A position outside the series gives 0.0, which callers can't
// tell from a real zero.
double ensemble_value_at(std::span<const double> values, double dt_us, double t_us) {
  const double p = (t_us + kEnsembleLeadUs) / dt_us;
  const std::int64_t lo = to_index(std::floor(p)), hi = to_index(std::ceil(p));
  const auto last = static_cast<std::int64_t>(values.size()) - 1;
  if (lo < 0 || hi < 0 || lo > last || hi > last) return 0.0;
  if (lo == hi) return values[static_cast<std::size_t>(lo)];
  const double f =
      std::clamp((t_us - (static_cast<double>(lo) * dt_us - kEnsembleLeadUs)) / dt_us, 0.0, 1.0);
  return f * values[static_cast<std::size_t>(hi)] + (1 - f) * values[static_cast<std::size_t>(lo)];
}

// Times are microseconds from the R peak. landmarks_computed says that the inputs sufficed, not
// that the landmarks were found; each value stays empty if a point it needs is missing.
BeatLandmarks compute_beat_landmarks(const std::optional<ManagedSignalPartArtifact>& ecg,
                                     const std::optional<ManagedSignalPartArtifact>& dzdt,
                                     std::optional<double> average_hr_bpm, std::optional<double> z0,
                                     double ecg_slope) {
  BeatLandmarks out;
  if (!ecg || !dzdt || !average_hr_bpm || ecg->values.size() < 8 || dzdt->values.size() < 8)
    return out;
  out.landmarks_computed = true;
  const std::span<const double> e = ecg->values, d = dzdt->values;
  const double dte = ecg->sampleTimeInUS, dtd = dzdt->sampleTimeInUS;
  const double hr = *average_hr_bpm;

  std::optional<double> q = find_window_extremum(e, dte, -50'000, 0, true);
  // The onset is set 12 ms before the minimum, but not earlier than the window itself begins.
  if (q) q = std::max(*q - 12'000, -kEnsembleLeadUs);
  const std::optional<double> t_peak = find_window_extremum(e, dte, 120'000, 420'000, false);
  std::optional<double> t_end;
  // Starts 10 ms past the peak; the cap at 420 ms keeps the range from being empty when the peak
  // lies late.
  if (t_peak)
    t_end = find_window_extremum(e, dte, std::min(*t_peak + 10'000, 420'000.0), 450'000, true);
  // A constant offset cancels in the difference, so the slope alone is enough for scaling.
  if (t_peak && t_end)
    out.t_wave_amplitude = if_valid(
        (ensemble_value_at(e, dte, *t_peak) - ensemble_value_at(e, dte, *t_end)) * ecg_slope);

  const std::optional<double> c = find_window_extremum(d, dtd, 40'000, 300'000, false);
  // The remaining values all depend on this peak, but a T wave amplitude already found is kept.
  if (!c) return out;
  const double x_start = t_peak ? std::max(*c + 10'000, *t_peak + 10'000) : *c + 10'000;
  const double x_lo = t_peak ? *t_peak + 20'000 : *c + 20'000;
  // The search ends earlier as the heart beats faster: 450 ms at 60 bpm and 350 ms at 100. x_lo
  // holds the end past a late T peak, so at 120 bpm with that peak at 340 ms it is 360 ms instead
  // of 300. The ceiling is 500 ms.
  const double x_end = std::min(500'000.0, std::max(x_lo, 600'000.0 - 2'500.0 * hr));
  const std::optional<double> x = find_window_extremum(d, dtd, x_start, x_end, true);
  // With no minimum before the peak, 36 ms ahead of it stands in: a peak at 100 ms gives 64 ms.
  const double b =
      find_window_extremum(d, dtd, -15'000, *c, true).value_or(std::max(*c - 36'000, -15'000.0));
  const double dzdt_max = ensemble_value_at(d, dtd, *c);

  // Without an onset from the ECG, a fixed 41 ms is added to b instead: b at 20 ms gives 61 ms.
  if (q) {
    const double pep = std::fabs(b - *q) / 1000.0;
    if (std::isfinite(pep)) out.pep_ms = pep;
  } else {
    out.pep_ms = if_valid(b / 1000.0 + 41);
  }
  if (x) {
    out.lvet_ms = if_valid((*x - b) / 1000.0);
    if (z0) {
      // The ejection time enters in seconds here, though lvet_ms is in milliseconds. A z0 of 0
      // makes the quotient infinite or NaN, which if_valid turns into an empty value.
      const double sv = 39015 * dzdt_max * ((*x - b) / 1'000'000.0) / (*z0 * *z0);
      out.stroke_volume = if_valid(sv);
      // Depends on a valid stroke volume; 75 at 60 bpm gives 4.5.
      if (out.stroke_volume) out.minute_volume = if_valid(sv * hr / 1000.0);
    }
  }
  return out;
}

// Each label gets a full copy of the same averaged curve, differing just in the label attached;
// nothing is averaged again per label. Without labels the ensemble goes out once, and without an
// ensemble the list is empty.
std::vector<ManagedSignalPartArtifact> build_signal_parts(
    const std::optional<ManagedSignalPartArtifact>& ensemble,
    std::span<const decode::ManagedPelxonLabel> labels) {
  std::vector<ManagedSignalPartArtifact> out;
  if (!ensemble) return out;
  if (labels.empty()) {
    out.push_back(*ensemble);
    return out;
  }
  out.reserve(labels.size());
  for (const auto& label : labels) {
    auto& part = out.emplace_back(*ensemble);
    part.lab = label;
    part.labelNo = label.labelnumber;
  }
  return out;
}

// Averages the raw samples and converts once at the end, which equals averaging converted samples
// because the conversion is linear: raw 10 and 20 with slope 0.5 and constant 1 give 8.5.
std::optional<double> dz_mean(const ChannelMap& channels) {
  const auto it = channels.find("DZ");
  if (it == channels.end()) return std::nullopt;
  const auto raw = it->second.samples();
  if (raw.empty()) return std::nullopt;
  double sum = 0;
  for (const std::int32_t v : raw) sum += static_cast<double>(v);
  return sum / static_cast<double>(raw.size()) * it->second.descriptor.slope +
         it->second.descriptor.constant;
}

namespace {
// The span looks into the map's own array, so the map must outlive it.
std::optional<std::span<const std::int32_t>> ticks_of(const decode::TickArrayMap& ticks,
                                                      std::string_view tick_file) {
  const auto it = ticks.find(tick_file);
  if (it == ticks.end()) return std::nullopt;
  return std::span<const std::int32_t>(it->second);
}
}  // namespace

std::optional<ManagedSignalPartArtifact> dzdt_ensemble(const ChannelMap& channels,
                                                       const decode::TickArrayMap& ticks,
                                                       std::span<const ManagedEcgBeat> beats,
                                                       std::optional<double> average_ibi_ms) {
  const auto ch = channels.find("DZDT");
  if (ch == channels.end()) return std::nullopt;
  const auto t = ticks_of(ticks, ch->second.descriptor.tick_file);
  if (!t) return std::nullopt;
  // Physical values, each made as the window reads it: only the averaged samples are converted.
  const auto raw = ch->second.samples();
  const double slope = ch->second.descriptor.slope, constant = ch->second.descriptor.constant;
  return ensemble_of(
      raw.size(),
      [&](double* sum, std::size_t first, std::size_t len) {
        add_window(sum, raw.data() + first, slope, constant, len);
      },
      t, beats, average_ibi_ms, ch->second.descriptor.tick_file == "TicksA", true);
}

// Goes through two lookups: the selected name finds the lead, and the name stored in that lead
// finds the channel, which supplies just the tick file. The averaged samples are the lead's
// filtered ones.
std::optional<ManagedSignalPartArtifact> ecg_ensemble(
    const ChannelMap& channels, const LeadMap& leads, const decode::TickArrayMap& ticks,
    const std::optional<ManagedBeatLeadDiagnostics>& selected,
    std::span<const ManagedEcgBeat> beats, std::optional<double> average_ibi_ms) {
  if (!selected) return std::nullopt;
  const auto lead = leads.find(selected->lead_name);
  if (lead == leads.end()) return std::nullopt;
  const auto ch = channels.find(lead->second.lead_name);
  if (ch == channels.end()) return std::nullopt;
  const auto t = ticks_of(ticks, ch->second.descriptor.tick_file);
  if (!t) return std::nullopt;
  // A filtered series whose length differs from the tick array is rejected in ensemble_of. The
  // fallback sample interval is 4 ms here, whichever tick file is used.
  return ensemble_average(lead->second.filtered, t, beats, average_ibi_ms, false, false);
}

}  // namespace tzor::api::managed
