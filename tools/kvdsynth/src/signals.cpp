/*
 * Synthesises the signals of one session and reports the ground truth behind them. The constructor
 * draws the whole event schedule first: beats, breaths, skin-conductance responses and steps, each
 * kept in time-ordered vectors. The sampling methods then find the events near time s by binary
 * search and add up their waveforms, while truth() reads the same vectors, so samples and truth
 * share one source. The non-const samplers also take noise from the generator the constructor
 * used, so a recording is reproducible only if they are called in the same order at the same
 * times.
 */
#include "signals.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kvdsynth {

namespace {
constexpr double kPi = std::numbers::pi;
constexpr double kCountsPerMv = 20972.0;
// Time constants in seconds: the first shapes the rise of a skin-conductance response, the second
// its slower decay. bateman_peak divides by their difference, so they must differ.
constexpr double kScrTau1 = 0.75, kScrTau2 = 2.0;

double gauss(double x, double mu, double sd) {
  const double d = (x - mu) / sd;
  return std::exp(-0.5 * d * d);
}
double bateman(double t) {
  return t < 0 ? 0 : std::exp(-t / kScrTau2) - std::exp(-t / kScrTau1);
}
double bateman_peak() {
  const double tp = kScrTau1 * kScrTau2 / (kScrTau2 - kScrTau1) * std::log(kScrTau2 / kScrTau1);
  return bateman(tp);
}
// The limits are symmetric, so -8388608 does not occur. At kCountsPerMv the clamp acts at about
// 400 mV.
std::int32_t clamp24(double v) {
  return static_cast<std::int32_t>(std::clamp(std::lround(v), -8388607L, 8388607L));
}
std::int16_t clamp16(double v) {
  return static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
}
}  // namespace

std::uint64_t Rng::next() {
  // splitmix64: deterministic on every platform, unlike the standard distributions
  std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
double Rng::uniform() {
  // Keeps the top 53 bits, which a double holds exactly, so the largest result is 1 - 2^-53 and
  // 1.0 is never returned.
  return static_cast<double>(next() >> 11) * 0x1.0p-53;
}
double Rng::normal() {
  // Box-Muller transform. Taking 1 - uniform() moves the range to (0, 1], which keeps log away
  // from zero. Each call uses exactly two draws and keeps no second value for later.
  const double u1 = 1.0 - uniform(), u2 = uniform();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2 * kPi * u2);
}

std::vector<Phase> phase_script(double duration_s) {
  const Phase script[] = {
      {0, 60, "baseline", 70, 14, 1.5, false, "sitting"},
      {60, 180, "stress", 85, 18, 3.0, false, "sitting"},
      {180, 240, "walking", 92, 20, 1.5, true, "standing"},
      {240, 300, "recovery", 72, 13, 1.0, false, "lying"},
  };
  std::vector<Phase> out;
  // Lays the 300 s script end to end and cuts the last phase at the session end. For 400 s the
  // second round gives 300-360 and 360-400, and the break drops the rest. A positive duration
  // yields at least one phase, which phase_at relies on.
  for (double base = 0; base < duration_s; base += 300) {
    for (const Phase& p : script) {
      if (base + p.start_s >= duration_s) break;
      Phase q = p;
      q.start_s += base;
      q.end_s = std::min(duration_s, q.end_s + base);
      out.push_back(q);
    }
  }
  return out;
}

SessionSignals::SessionSignals(std::uint64_t seed, double duration_s, SignalOptions opt,
                               std::vector<double> marker_times_s)
    : rng_(seed), duration_(duration_s), opt_(opt), phases_(phase_script(duration_s)) {
  // These draws come first from rng_. Adding, removing or reordering any draw in this constructor
  // shifts all later ones and changes the session a seed produces.
  for (double& p : burst_phase_) p = rng_.uniform(0, 2 * kPi);
  // Beats: RR with respiratory sinus arrhythmia, a 0.1 Hz wave and jitter. With ectopy, a
  // separate seeded draw places premature beats (60 % of the running RR, then the compensatory
  // interval, the two adding up to twice the RR) and pauses (RR 2.2 s), at least eight beats
  // apart; the beats of a session without ectopy stay exactly as they were.
  Rng ectopy_rng(seed ^ 0xEC70);
  Rng irregular_rng(seed ^ 0x1E6);
  std::size_t since_event = 0;
  double compensatory = 0;
  std::string next_kind = "normal";
  // Beats start before zero and run past the end, so that samples near either edge still get the
  // waves of neighbouring beats.
  for (double t = -0.4; t < duration_s + 1.0;) {
    beats_.push_back(t);
    // A beat's kind is settled one pass earlier, when the interval leading to it is chosen, so it
    // is carried over in next_kind.
    beat_kinds_.push_back(next_kind);
    next_kind = "normal";
    // Drawn even when icg_fixed makes pulse_ohm ignore them, so that option does not move the beat
    // schedule. The three vectors share their index with beats_.
    pulse_amp_.push_back(rng_.uniform(0.06, 0.1));
    pulse_rise_.push_back(rng_.uniform(0.10, 0.12));
    pulse_lvet_.push_back(rng_.uniform(0.28, 0.32));
    const double at = std::max(0.0, t);
    const double rr0 = 60.0 / hr_at(at), f_resp = breaths_at(at) / 60.0;
    double model =
        rr0 * (1 + 0.04 * std::sin(2 * kPi * f_resp * t) + 0.02 * std::sin(2 * kPi * 0.1 * t));
    double jitter_of = rr0;
    // The sines replace the script's model, and exercise overrides them inside its spans.
    const bool exercising =
        std::any_of(opt.exercise.begin(), opt.exercise.end(),
                    [&](const auto& e) { return at >= e.start_s && at < e.end_s; });
    if (!opt.rr_sines.empty() && !exercising) {
      double ms = opt.rr_sines.front().mean_ms;
      for (const RrSine& w : opt.rr_sines) ms += w.amp_ms * std::sin(2 * kPi * w.f_hz * t);
      // The jitter base changes together with the model, so the jitter stays a fraction of the
      // interval now in use rather than of the script's heart rate.
      model = jitter_of = ms / 1000.0;
    }
    double rr = model + opt.rr_jitter * jitter_of * rng_.normal();
    // The floor keeps time moving forward even with a large negative jitter draw, which the
    // ascending order of beats_ and the end of this loop depend on.
    rr = std::max(0.3, rr);
    // Irregular spans draw their intervals from a source of their own, so that the beats of a
    // session without them stay exactly as they were.
    const bool irregular = std::any_of(opt.irregular_rr.begin(), opt.irregular_rr.end(),
                                       [&](const Span& sp) { return sp.holds(t); });
    if (irregular) rr = irregular_rng.uniform(0.45, 1.35);
    ++since_event;
    // The compensatory interval was fixed when the premature beat was placed and replaces the
    // fresh rr of this pass. With rr = 0.8 s the premature beat comes after 0.48 s and the next
    // after 1.12 s, together 1.6 s.
    if (compensatory > 0) {
      t += compensatory;
      compensatory = 0;
    } else if (opt.ectopy && t > 1.5 && since_event >= 8 && ectopy_rng.uniform() < 0.25) {
      since_event = 0;
      if (ectopy_rng.uniform() < 0.5) {
        t += 0.6 * rr;
        compensatory = 1.4 * rr;
        next_kind = "premature";
      } else {
        t += 2.2;
        next_kind = "after_pause";
      }
    } else {
      t += rr;
    }
  }
  if (opt.lead_noise_mv > 0) {
    // Unit gain of the band on white noise, measured once on a long draw of its own.
    Rng probe(seed ^ 0x9A1);
    // lead_noise draws from noise_rng_, so the probe is swapped in for the measurement and swapped
    // out again, which leaves the real noise stream at its starting point.
    std::swap(probe, noise_rng_);
    // lead_noise returns 0 while the gain is 0, so it must be 1 before measuring.
    noise_gain_ = 1.0;
    double sum = 0;
    const int count = 200000;
    for (int k = 0; k < count; ++k) {
      const double v = lead_noise(0);
      sum += v * v;
    }
    std::swap(probe, noise_rng_);
    // Clears the filter memory left by the probe, so that the recording starts from rest.
    for (auto& lead : noise_state_)
      for (double& v : lead) v = 0;
    // Target RMS over measured RMS: if the filtered noise measures 0.25 and 0.05 mV is asked for,
    // the gain becomes 0.2.
    noise_gain_ = opt.lead_noise_mv / std::sqrt(sum / count);
  }
  std::size_t alternate = 0;
  // The random start up to 4 s before zero puts the session at an arbitrary point of a breath.
  for (double t = -rng_.uniform(0, 4); t < duration_s + 1.0;) {
    const double jitter = rng_.uniform(-opt.breath_jitter, opt.breath_jitter);
    // A breath held: the last breath before it stays at its minimum until the span ends.
    const auto held = std::find_if(opt.apnea.begin(), opt.apnea.end(),
                                   [&](const Span& sp) { return sp.holds(t); });
    if (held != opt.apnea.end()) {
      if (!held->end_s) break;
      // Span::holds excludes the end, so the jump leaves this span and the loop goes on. With a
      // hold from 100 to 120 s, a breath due at 103 s starts at 120 s instead. A span without an
      // end stops the list above.
      t = *held->end_s;
      continue;
    }
    double period = 60.0 / breaths_at(std::max(0.0, t)) * (1 + jitter);
    // The counter is shared by all irregular spans and is not reset between them: the first breath
    // is 2 s, and a later span continues the alternation where the previous one stopped.
    if (std::any_of(opt.breath_irregular.begin(), opt.breath_irregular.end(),
                    [&](const Span& sp) { return sp.holds(t); }))
      period = alternate++ % 2 == 0 ? 2.0 : 7.0;
    breath_onsets_.push_back(t);
    breath_periods_.push_back(period);
    t += period;
  }
  for (const Phase& ph : phases_) {
    for (double t = ph.start_s;;) {
      // Exponential gaps make the responses a Poisson process: at 3 per minute the mean gap is 20
      // s. An onset past the phase end is dropped and the next phase starts afresh with its own
      // rate.
      t += -std::log(1.0 - rng_.uniform()) * 60.0 / ph.scr_per_min;
      if (t >= ph.end_s) break;
      scr_onsets_.push_back(t);
      scr_amps_.push_back(rng_.uniform(0.1, 1.0));
    }
    if (ph.walking && opt.walks.empty()) {
      for (double t = ph.start_s + 1.0; t < ph.end_s - 0.5;) {
        steps_.push_back(t);
        step_amps_.push_back(rng_.uniform(300, 500));
        t += 1.0 / rng_.uniform(1.8, 2.0);
      }
    }
  }
  // Walks use evenly spaced steps and no random draws: 2 Hz from 10 to 20 s gives 20 steps, the
  // last at 19.5 s. The cadence must be positive, and the walks must come in time order without
  // overlap, because steps_ is searched by bisection and is not sorted afterwards.
  for (const TimedValue& w : opt.walks) {
    for (double t = w.start_s; t < w.end_s; t += 1.0 / w.value) {
      steps_.push_back(t);
      step_amps_.push_back(400);
    }
  }
  // Each marker evokes a response 1.5 to 3 s later. These are appended behind the scripted ones,
  // which breaks the time order until the sort below.
  for (double m : marker_times_s) {
    scr_onsets_.push_back(m + rng_.uniform(1.5, 3.0));
    scr_amps_.push_back(rng_.uniform(0.3, 1.0));
  }
  // Sorting indices rather than the onsets keeps each amplitude paired with its onset. eda_us
  // needs the onsets ascending for its binary search.
  std::vector<std::size_t> idx(scr_onsets_.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::sort(idx.begin(), idx.end(),
            [&](auto a, auto b) { return scr_onsets_[a] < scr_onsets_[b]; });
  std::vector<double> on, amp;
  for (auto i : idx) {
    on.push_back(scr_onsets_[i]);
    amp.push_back(scr_amps_[i]);
  }
  scr_onsets_ = on;
  scr_amps_ = amp;
}

double SessionSignals::hr_at(double s) const {
  for (const auto& e : opt_.exercise)
    if (s >= e.start_s && s < e.end_s) return e.hr_bpm;
  return phase_at(s).hr_bpm;
}

double SessionSignals::breaths_at(double s) const {
  for (const auto& e : opt_.exercise)
    if (s >= e.start_s && s < e.end_s) return e.breaths_per_min;
  return phase_at(s).breaths_per_min;
}

const Phase& SessionSignals::phase_at(double s) const {
  // Phases are contiguous and ascending, so testing the end is enough. A time on a boundary
  // belongs to the later phase, a negative time to the first, and a time past the end to the last.
  for (const Phase& p : phases_)
    if (s < p.end_s) return p;
  return phases_.back();
}

// Returns the position within the current breath, 0 at its onset and 1 at its end, and hands back
// that breath's period. At least one breath must exist.
double SessionSignals::breath_phase(double s, double& period) const {
  auto it = std::upper_bound(breath_onsets_.begin(), breath_onsets_.end(), s);
  if (it == breath_onsets_.begin()) {
    period = breath_periods_.front();
    // Before the first onset the first breath is repeated backwards. Adding ten periods keeps the
    // fmod argument non-negative for times up to ten periods earlier.
    return std::fmod(s - breath_onsets_.front() + 10 * period, period) / period;
  }
  const auto k = static_cast<std::size_t>(it - breath_onsets_.begin() - 1);
  period = breath_periods_[k];
  // During a held breath no new onset follows, so the phase stays at 1, where z_ohm's breathing
  // term is zero.
  return std::min(1.0, (s - breath_onsets_[k]) / period);
}

double SessionSignals::ecg_mv(double s, bool v2) const {
  // The window must cover the latest T wave and, ahead of a beat, its P wave at -190 ms. A beat
  // followed by a 2.2 s pause has its T peak at about 449 ms, still more than five standard
  // deviations inside the 0.7 s.
  auto it = std::lower_bound(beats_.begin(), beats_.end(), s - 0.7);
  double v = 0;
  for (; it != beats_.end() && *it < s + 0.4; ++it) {
    const auto k = static_cast<std::size_t>(it - beats_.begin());
    const double b = *it;
    // The last beat has no successor, so it takes the interval of 70 beats per minute, for which
    // the T peak lies at exactly 280 ms.
    const double rr = k + 1 < beats_.size() ? beats_[k + 1] - b : 0.857;
    const double t_at = 0.280 * std::sqrt(rr / 0.857);
    // The same waveform as beat_ecg_mv, written around b so the samples keep their bits.
    if (!v2) {
      v += 0.12 * gauss(s, b - 0.190, 0.022) - 0.10 * gauss(s, b - 0.028, 0.007) +
           1.1 * gauss(s, b, 0.008) - 0.25 * gauss(s, b + 0.028, 0.008) +
           0.30 * gauss(s, b + t_at, 0.045);
    } else {
      v += 0.08 * gauss(s, b - 0.190, 0.022) - 0.05 * gauss(s, b - 0.028, 0.007) +
           0.6 * gauss(s, b, 0.008) - 0.55 * gauss(s, b + 0.028, 0.008) +
           0.25 * gauss(s, b + t_at, 0.045);
    }
  }
  double period = 4;
  const double ph = breath_phase(s, period);
  v += 0.08 * std::sin(2 * kPi * ph) + 0.03 * std::sin(2 * kPi * 0.03 * s);
  v += 0.01 * std::sin(2 * kPi * 50 * s);
  if (walking_at(s)) {
    auto st = std::upper_bound(steps_.begin(), steps_.end(), s);
    // Motion artefact, present only in the 150 ms after a step.
    if (st != steps_.begin() && s - *(st - 1) < 0.15) {
      // Dividing by the root of three gives the sum of the three sines the same RMS as one sine of
      // 0.1 mV.
      v += 0.1 / std::sqrt(3.0) *
           (std::sin(2 * kPi * 7 * s + burst_phase_[0]) +
            std::sin(2 * kPi * 13 * s + burst_phase_[1]) +
            std::sin(2 * kPi * 19 * s + burst_phase_[2]));
    }
  }
  return v;
}

// landmark_truth measures this copy, while the samples come from ecg_mv. A changed coefficient
// must be changed in both, or the reported T amplitudes no longer match the signal.
double SessionSignals::beat_ecg_mv(double tau, double rr, bool v2) const {
  const double t_at = 0.280 * std::sqrt(rr / 0.857);
  if (!v2)
    return 0.12 * gauss(tau, -0.190, 0.022) - 0.10 * gauss(tau, -0.028, 0.007) +
           1.1 * gauss(tau, 0, 0.008) - 0.25 * gauss(tau, 0.028, 0.008) +
           0.30 * gauss(tau, t_at, 0.045);
  return 0.08 * gauss(tau, -0.190, 0.022) - 0.05 * gauss(tau, -0.028, 0.007) +
         0.6 * gauss(tau, 0, 0.008) - 0.55 * gauss(tau, 0.028, 0.008) +
         0.25 * gauss(tau, t_at, 0.045);
}

namespace {
// The fixed pulse: −dZ/dt is a shallow notch at 60 ms, a maximum at 130 ms and a minimum at
// 350 ms after R (Ω/s); its integral is zero, so the impedance returns to its level.
struct Lobe {
  double height, centre, sd;
};
// Height times width has to sum to zero: -0.0036 + 0.036 - 0.0324 = 0. If it did not, each beat
// would leave a lasting offset in the impedance.
constexpr Lobe kFixedLobes[] = {{-0.36, 0.060, 0.010}, {1.2, 0.130, 0.030}, {-1.08, 0.350, 0.030}};
}  // namespace

// Impedance change of beat k at tau seconds after R, negative while the impedance is lowered. The
// fixed shape is integrated in closed form with erf. The other falls by the beat's amplitude along
// a half cosine from 60 ms and recovers over the beat's lvet, with a small bump at 85 % of it.
double SessionSignals::pulse_ohm(double tau, std::size_t k) const {
  if (opt_.icg_fixed) {
    double drop = 0;  // ∫ −dZ/dt from −∞ to tau
    for (const Lobe& l : kFixedLobes)
      drop += l.height * l.sd * std::sqrt(kPi / 2) *
              (1 + std::erf((tau - l.centre) / (l.sd * std::sqrt(2.0))));
    return -drop;
  }
  const double t = tau - 0.06, a = pulse_amp_[k], rise = pulse_rise_[k], lvet = pulse_lvet_[k];
  if (t < 0) return 0;
  if (t < rise) return -a * (1 - std::cos(kPi * t / rise)) / 2;
  if (t < rise + lvet) {
    const double u = (t - rise) / lvet;
    return -(a * (1 + std::cos(kPi * u)) / 2 + 0.1 * a * gauss(u, 0.85, 0.04));
  }
  return 0;
}

double SessionSignals::z_ohm(double s) const {
  for (const auto& sp : opt_.z_flat)
    if (sp.holds(s)) return 25.0;
  double period = 4;
  const double p = breath_phase(s, period);
  // Rises from 0 to 1 over the first 40 % of the breath and falls back over the other 60 %.
  // truth() places its breath peaks at the same 0.4, so the two must change together.
  const double r =
      p < 0.4 ? (1 - std::cos(kPi * p / 0.4)) / 2 : (1 + std::cos(kPi * (p - 0.4) / 0.6)) / 2;
  double z = 25.0 - 0.25 + opt_.breath_swing_ohm * r + 0.2 * s / 600.0;
  if (opt_.icg_fixed) {
    // The window opens 50 ms ahead of the beat because the Gaussian lobes have tails on both
    // sides; there is no hard start as in the other shape.
    auto it = std::lower_bound(beats_.begin(), beats_.end(), s - 0.7);
    for (; it != beats_.end() && *it < s + 0.05; ++it)
      z += pulse_ohm(s - *it, static_cast<std::size_t>(it - beats_.begin()));
    return z;
  }
  // Repeats the variable pulse of pulse_ohm, which landmark_truth uses, so both must stay equal.
  // The longest pulse ends 0.06 + 0.12 + 0.32 = 0.50 s after R, inside the 0.6 s window.
  auto it = std::lower_bound(beats_.begin(), beats_.end(), s - 0.6);
  for (; it != beats_.end() && *it < s; ++it) {
    const auto k = static_cast<std::size_t>(it - beats_.begin());
    const double tau = s - (*it + 0.06), a = pulse_amp_[k], rise = pulse_rise_[k],
                 lvet = pulse_lvet_[k];
    if (tau < 0) continue;
    if (tau < rise) {
      z -= a * (1 - std::cos(kPi * tau / rise)) / 2;
    } else if (tau < rise + lvet) {
      const double u = (tau - rise) / lvet;
      z -= a * (1 + std::cos(kPi * u)) / 2 + 0.1 * a * gauss(u, 0.85, 0.04);
    }
  }
  return z;
}

double SessionSignals::eda_us(double s) const {
  double v = 6.0 + 1.0 * std::sin(2 * kPi * s / 900.0) + 0.3 * std::sin(2 * kPi * s / 170.0);
  const double peak = bateman_peak();
  // Looking back 25 s is enough: the slow exponential has fallen to about 4e-6 by then. Dividing
  // by the peak makes each stored amplitude the height the response really reaches.
  auto it = std::lower_bound(scr_onsets_.begin(), scr_onsets_.end(), s - 25.0);
  for (; it != scr_onsets_.end() && *it <= s; ++it) {
    const auto k = static_cast<std::size_t>(it - scr_onsets_.begin());
    v += scr_amps_[k] * bateman(s - *it) / peak;
  }
  return v;
}

// White noise through a 5 Hz one-pole high-pass and two 40 Hz one-pole low-passes at the ADS
// rate; noise_gain_ scales it to the asked RMS in millivolts.
double SessionSignals::lead_noise(int lead) {
  if (noise_gain_ == 0) return 0;
  // The filters advance one step per call, so the band is right only if each lead is called once
  // per sample at ads_ms spacing.
  const double fs = 1000.0 / opt_.ads_ms;
  const double hp = std::exp(-2 * kPi * 5 / fs), lp = std::exp(-2 * kPi * 40 / fs);
  double* st = noise_state_[lead];
  const double w = noise_rng_.normal();
  // st[1] still holds the previous input here, so it must be overwritten only after this line.
  st[0] = hp * (st[0] + w - st[1]);  // high-pass output
  st[1] = w;
  st[2] = lp * st[2] + (1 - lp) * st[0];
  st[3] = lp * st[3] + (1 - lp) * st[2];
  return noise_gain_ * st[3];
}

void SessionSignals::ads(double s, std::int32_t (&ch)[5]) {
  ch[0] = static_cast<std::int32_t>(std::lround(eda_us(s) * opt_.scl_counts_per_us));
  ch[1] = clamp24((ecg_mv(s, true) + 0.008 * rng_.normal() + lead_noise(0)) * kCountsPerMv);
  // Drawn even when the impedance is flat and the value is discarded, so that z_flat does not
  // shift the noise of the samples that follow.
  const double z_noise = 0.002 * rng_.normal();
  const bool flat = std::any_of(opt_.z_flat.begin(), opt_.z_flat.end(),
                                [&](const Span& sp) { return sp.holds(s); });
  const double z = z_ohm(s) + (flat ? 0.0 : z_noise);
  // At 25 ohm this gives 219780 * 25 - 25000 = 5469500 counts.
  ch[2] = static_cast<std::int32_t>(std::lround(219780.0 * z - 25000.0));
  ch[3] = clamp24((ecg_mv(s, false) + 0.008 * rng_.normal() + lead_noise(1)) * kCountsPerMv);
  ch[4] = 0;
}

std::int32_t SessionSignals::battery_mv(double s) {
  const double v = 4150.0 - 450.0 * s / (8 * 3600.0);
  // The remainder minus one adds -1, 0 or 1 mV to a level that falls 450 mV in 8 hours, such as
  // 3925 mV after four.
  return static_cast<std::int32_t>(std::lround(v)) + static_cast<std::int32_t>(rng_.next() % 3) - 1;
}

bool SessionSignals::walking_at(double s) const {
  if (opt_.walks.empty()) return phase_at(s).walking;
  // Given walks replace the script's walking phases entirely. The half second of margin lets the
  // swing of the first and last steps show; step_cadence_at uses the same margin so that both
  // agree.
  for (const TimedValue& w : opt_.walks)
    if (s >= w.start_s - 0.5 && s < w.end_s + 0.5) return true;
  return false;
}

double SessionSignals::step_cadence_at(double s) const {
  for (const TimedValue& w : opt_.walks)
    if (s >= w.start_s - 0.5 && s < w.end_s + 0.5) return w.value;
  return 1.9;
}

double SessionSignals::altitude_m(double s) const {
  double h = 0;
  // Finished climbs count in full and a running one in proportion: 3 m from 100 to 130 s stands at
  // 1 m at 110 s. Negative values descend.
  for (const TimedValue& c : opt_.climbs)
    if (s >= c.end_s)
      h += c.value;
    else if (s > c.start_s)
      h += c.value * (s - c.start_s) / (c.end_s - c.start_s);
  return h;
}

void SessionSignals::pressure(double s, std::int32_t& p_pa, std::int32_t& t_centi) {
  if (!opt_.climbs.empty()) {
    // Standard barometric formula; 3 m lowers the pressure by about 36 Pa, which matches the 12 Pa
    // per metre of the script below.
    const double p = 101325.0 * std::pow(1 - altitude_m(s) / 44330.0, 5.255) +
                     10.0 * std::sin(2 * kPi * s / 7200.0) + 2.0 * rng_.normal();
    p_pa = static_cast<std::int32_t>(std::lround(p));
    t_centi = static_cast<std::int32_t>(std::lround(3100.0 + 250.0 * std::min(1.0, s / 1200.0)));
    return;
  }
  const double cyc = std::fmod(s, 300.0);
  // In each 300 s cycle the height is zero until 200 s, rises to 3 m within 15 s and holds until
  // the cycle ends. At 207.5 s it is 1.5 m, or 18 Pa.
  const double climbed = cyc < 200 ? 0 : 3.0 * std::min(1.0, (cyc - 200) / 15.0);
  const double p =
      101325.0 + 10.0 * std::sin(2 * kPi * s / 7200.0) - 12.0 * climbed + 2.0 * rng_.normal();
  p_pa = static_cast<std::int32_t>(std::lround(p));
  t_centi = static_cast<std::int32_t>(std::lround(3100.0 + 250.0 * std::min(1.0, s / 1200.0)));
}

double SessionSignals::heading(double s) const {
  const Phase& ph = phase_at(s);
  if (!ph.walking || !opt_.walks.empty()) return 0;
  // back and forth along a corridor, turning round every 15 s
  const double u = (s - ph.start_s) / 15.0;
  const double turn = std::floor(u), frac = u - turn;
  const double base = std::fmod(turn, 2.0) * kPi;
  // The turn takes the last 1.5 s of each 15 s leg: at 14.25 s the fraction is 0.95 and the
  // heading is a quarter turn.
  return frac > 0.9 ? base + kPi * (frac - 0.9) / 0.1 : base;
}

void SessionSignals::gravity(double s, double (&g)[3]) const {
  auto vec = [](const std::string& posture, double(&o)[3]) {
    // Each vector is about 1000 long, one g in mg, so a posture changes the direction of gravity
    // and hardly its size.
    if (posture == "standing") {
      o[0] = 0, o[1] = 60, o[2] = 998;
    } else if (posture == "lying") {
      o[0] = 20, o[1] = 990, o[2] = 120;
    } else {
      o[0] = 30, o[1] = 350, o[2] = 935;
    }
  };
  const Phase& ph = phase_at(s);
  vec(ph.posture, g);
  // Blends linearly from the previous posture for 2 s to avoid a step in the acceleration. The
  // first phase has no predecessor and is left out; the tiny step back in time below selects the
  // phase before this one.
  if (s - ph.start_s < 2.0 && ph.start_s > 0) {
    double prev[3];
    vec(phase_at(ph.start_s - 1e-6).posture, prev);
    const double w = (s - ph.start_s) / 2.0;
    for (int i = 0; i < 3; ++i) g[i] = prev[i] + (g[i] - prev[i]) * w;
  }
}

void SessionSignals::magneto(double s, std::int16_t (&v)[3]) {
  const double h = heading(s);
  // Rotates the horizontal field (20, -5) by the heading while the vertical part stays fixed. At
  // heading 0 the stored values are 200, -50 and -430 before noise.
  const double bx = 20 * std::cos(h) - (-5) * std::sin(h),
               by = 20 * std::sin(h) + (-5) * std::cos(h);
  v[0] = clamp16((bx + 0.3 * rng_.normal()) * 10);
  v[1] = clamp16((by + 0.3 * rng_.normal()) * 10);
  v[2] = clamp16((-43 + 0.3 * rng_.normal()) * 10);
}

void SessionSignals::motion(double s, std::int16_t (&v)[7]) {
  double g[3];
  gravity(s, g);
  double a[3] = {g[0], g[1], g[2]}, gy[3] = {0, 0, 0};
  if (walking_at(s)) {
    const double f = opt_.walks.empty() ? 1.9 : step_cadence_at(s);
    auto it = std::lower_bound(steps_.begin(), steps_.end(), s - 0.3);
    for (; it != steps_.end() && *it < s + 0.3; ++it) {
      const auto k = static_cast<std::size_t>(it - steps_.begin());
      // Each step is a bump followed 120 ms later by a dip of a quarter of its height.
      a[2] +=
          step_amps_[k] * gauss(s, *it, 0.05) - 0.25 * step_amps_[k] * gauss(s, *it + 0.12, 0.06);
    }
    a[1] += 150 * std::sin(2 * kPi * f * s);
    // Half the step frequency: one sway to each side per pair of steps.
    a[0] += 100 * std::sin(kPi * f * s);
    gy[0] = 30 * std::sin(kPi * f * s);
    gy[1] = 20 * std::cos(2 * kPi * f * s);
    const double dh = heading(s + 0.005) - heading(s - 0.005);
    gy[2] = dh / 0.01 * 180 / kPi;
  } else {
    for (double& x : gy) x = std::clamp(0.5 * rng_.normal(), -1.0, 1.0);
  }
  for (int i = 0; i < 3; ++i) {
    v[i] = clamp16((a[i] + 3 * rng_.normal()) / opt_.mg_per_count);
    v[3 + i] = clamp16(gy[i] * 10);
  }
  v[6] = 3100;
}

std::int32_t SessionSignals::wrist_ref_kohm(double s) {
  return static_cast<std::int32_t>(
      std::lround(220.0 + 0.5 * std::sin(2 * kPi * s / 1800.0) + rng_.uniform(-1, 1)));
}

nlohmann::json SessionSignals::truth() const {
  using nlohmann::json;
  json r = json::array(), rr = json::array(), kinds = json::array();
  for (std::size_t k = 0; k < beats_.size(); ++k) {
    if (beats_[k] < 0 || beats_[k] >= duration_) continue;
    r.push_back(beats_[k]);
    kinds.push_back(beat_kinds_[k]);
    // An interval counts only if both of its beats lie in the session, so rr_s has one entry fewer
    // than r_peaks_s.
    if (k > 0 && beats_[k - 1] >= 0) rr.push_back(beats_[k] - beats_[k - 1]);
  }
  json bo = json::array(), bp = json::array(), peaks = json::array(), swing = json::array();
  for (std::size_t k = 0; k < breath_onsets_.size(); ++k) {
    if (breath_onsets_[k] < 0 || breath_onsets_[k] >= duration_) continue;
    bo.push_back(breath_onsets_[k]);
    bp.push_back(breath_periods_[k]);
    peaks.push_back(breath_onsets_[k] + 0.4 * breath_periods_[k]);
    swing.push_back(opt_.breath_swing_ohm);
  }
  auto spans = [](const std::vector<Span>& v) {
    json a = json::array();
    for (const auto& sp : v)
      a.push_back({{"start_s", sp.start_s}, {"end_s", sp.end_s ? json(*sp.end_s) : json(nullptr)}});
    return a;
  };
  json exercise = json::array();
  for (const auto& e : opt_.exercise)
    exercise.push_back({{"start_s", e.start_s},
                        {"end_s", e.end_s},
                        {"hr_bpm", e.hr_bpm},
                        {"breaths_per_min", e.breaths_per_min}});
  json so = json::array(), sa = json::array();
  for (std::size_t k = 0; k < scr_onsets_.size(); ++k) {
    if (scr_onsets_[k] >= duration_) continue;
    so.push_back(scr_onsets_[k]);
    sa.push_back(scr_amps_[k]);
  }
  json phases = json::array(), postures = json::array();
  for (const Phase& p : phases_) {
    phases.push_back({{"name", p.name},
                      {"start_s", p.start_s},
                      {"end_s", p.end_s},
                      {"hr_bpm", p.hr_bpm},
                      {"breaths_per_min", p.breaths_per_min}});
    postures.push_back({{"posture", p.posture},
                        {"start_s", p.start_s},
                        {"end_s", p.end_s},
                        {"walking", p.walking}});
  }
  json out{{"time_base", "seconds since the first sample tick"},
           {"r_peaks_s", r},
           {"rr_s", rr},
           {"beat_kinds", kinds},
           {"breath_onsets_s", bo},
           {"breath_periods_s", bp},
           {"breath_peaks_s", peaks},
           {"breath_swing_ohm", swing},
           {"expected_tidal_volume", opt_.breath_swing_ohm / 1000.0},
           {"exercise", exercise},
           {"irregular_rr", spans(opt_.irregular_rr)},
           {"breath_irregular", spans(opt_.breath_irregular)},
           {"apnea", spans(opt_.apnea)},
           {"z_flat", spans(opt_.z_flat)},
           {"scr_onsets_s", so},
           {"scr_amplitudes_us", sa},
           {"steps_s", steps_},
           {"postures", postures},
           {"phases", phases}};
  if (!opt_.walks.empty()) {
    json strides = json::array();
    // A stride is two steps, so every second step starts one.
    for (std::size_t k = 0; k < steps_.size(); k += 2) strides.push_back(steps_[k]);
    out["strides_s"] = strides;
  }
  if (!opt_.rr_sines.empty()) {
    // The RR list written, and the power each band holds: AMP²/2 of the sines inside it.
    std::vector<double> ms;
    for (const auto& v : rr) ms.push_back(v.get<double>() * 1000);
    double mean = 0, sd = 0, sq = 0;
    for (double v : ms) mean += v;
    mean /= static_cast<double>(ms.size());
    for (double v : ms) sd += (v - mean) * (v - mean);
    for (std::size_t i = 1; i < ms.size(); ++i) sq += (ms[i] - ms[i - 1]) * (ms[i] - ms[i - 1]);
    double lf = 0, hf = 0;
    for (const RrSine& w : opt_.rr_sines) {
      // A sine of amplitude A has power A²/2, so 40 ms at 0.1 Hz adds 800 ms². A sine at exactly
      // 0.15 Hz counts in the upper band only.
      if (w.f_hz >= 0.04 && w.f_hz < 0.15) lf += w.amp_ms * w.amp_ms / 2;
      if (w.f_hz >= 0.15 && w.f_hz <= 0.40) hf += w.amp_ms * w.amp_ms / 2;
    }
    // Needs at least two intervals. The same n - 1 serves as the sample correction in the first
    // value and as the number of successive differences in the second.
    out["hrv"] = {{"sdnn_ms", std::sqrt(sd / static_cast<double>(ms.size() - 1))},
                  {"rmssd_ms", std::sqrt(sq / static_cast<double>(ms.size() - 1))},
                  {"lf_ms2", lf},
                  {"hf_ms2", hf}};
  }
  out["landmarks"] = landmark_truth();
  return out;
}

// Per beat of the noiseless model: the B notch, maximum C and minimum X of −dZ/dt, its peak in
// the DZDT channel's unit (Z0 counts two samples apart at 1 ms), the Q onset (Q-wave centre −
// 2σ), the T peak and the T-wave amplitude of the ECG lead (peak minus the lowest value up to
// 450 ms after R).
nlohmann::json SessionSignals::landmark_truth() const {
  using nlohmann::json;
  json b = json::array(), c = json::array(), x = json::array(), dmax = json::array(),
       q = json::array(), tp = json::array(), ta = json::array();
  constexpr double kStep = 0.0005, kCountsPerOhm = 219780.0;
  for (std::size_t k = 0; k < beats_.size(); ++k) {
    const double r = beats_[k];
    // The same filter as in truth(), so the landmark lists line up index by index with r_peaks_s.
    if (r < 0 || r >= duration_) continue;
    const auto slope = [&](double tau) {  // −dZ/dt as the DZDT channel holds it
      // The two samples lie 2 ms apart, so a slope of 1.2 ohm/s reads as about 527 counts. Only
      // this beat's pulse enters, without breathing, drift or neighbouring beats.
      return kCountsPerOhm * (pulse_ohm(tau - 0.001, k) - pulse_ohm(tau + 0.001, k));
    };
    double c_at = 0.04, c_v = -1e300;
    for (double tau = 0.04; tau <= 0.30; tau += kStep)
      if (const double v = slope(tau); v > c_v) c_v = v, c_at = tau;
    // The search for X starts at C, so it cannot pick the notch that precedes the maximum.
    double x_at = c_at, x_v = 1e300;
    for (double tau = c_at; tau <= 0.55; tau += kStep)
      if (const double v = slope(tau); v < x_v) x_v = v, x_at = tau;
    // B: the notch before C, else where the pulse sets off (60 ms after R).
    double b_at = opt_.icg_fixed ? 0.0 : 0.06, b_v = 1e300;
    if (opt_.icg_fixed)
      for (double tau = 0.0; tau <= c_at; tau += kStep)
        if (const double v = slope(tau); v < b_v) b_v = v, b_at = tau;
    const double rr = k + 1 < beats_.size() ? beats_[k + 1] - r : 0.857;
    const double t_at = 0.280 * std::sqrt(rr / 0.857);
    double low = 1e300;
    for (double tau = t_at + 0.01; tau <= 0.45; tau += kStep)
      low = std::min(low, beat_ecg_mv(tau, rr, false));
    b.push_back(r + b_at);
    c.push_back(r + c_at);
    x.push_back(r + x_at);
    dmax.push_back(c_v);
    // This comes to 42 ms before R for every beat, independent of the interval.
    q.push_back(r - 0.028 - 2 * 0.007);
    tp.push_back(r + t_at);
    ta.push_back(beat_ecg_mv(t_at, rr, false) - low);
  }
  return json{{"icg_b_s", b},         {"icg_c_s", c},       {"icg_x_s", x},
              {"icg_dzdt_max", dmax}, {"ecg_q_onset_s", q}, {"ecg_t_peak_s", tp},
              {"ecg_t_amp_mv", ta}};
}

}  // namespace kvdsynth
