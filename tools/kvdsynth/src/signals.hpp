#pragma once
// Physiological signal models of a synthetic session, with their ground truth.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kvdsynth {

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next();
  double uniform();  // [0, 1)
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  double normal();  // N(0, 1)

 private:
  std::uint64_t s_;
};

struct Phase {
  double start_s, end_s;
  std::string name;
  double hr_bpm, breaths_per_min, scr_per_min;
  bool walking;
  std::string posture;
};

// The 5-minute script, repeated for longer sessions.
std::vector<Phase> phase_script(double duration_s);

// A stretch of the session in seconds; no end: to the end of the session.
struct Span {
  double start_s = 0;
  std::optional<double> end_s;
  bool holds(double s) const { return s >= start_s && (!end_s || s < *end_s); }
};

// A phase of exercise over the script: its own heart rate and breathing rate.
struct ExercisePhase {
  double start_s = 0, end_s = 0, hr_bpm = 0, breaths_per_min = 0;
};

struct RrSine {
  double mean_ms, amp_ms, f_hz;
};
struct TimedValue {
  double start_s, end_s, value;  // a walk's cadence in Hz, a climb's height in metres
};

struct SignalOptions {
  double scl_counts_per_us = 1.0;
  double mg_per_count = 1.0;
  bool ectopy = false;         // premature beats and pauses on a seeded schedule
  double lead_noise_mv = 0.0;  // RMS of 5-40 Hz muscle-like noise, independent per lead
  int ads_ms = 1;              // ADS sample interval, for the noise band
  double breath_swing_ohm = 0.5;
  double breath_jitter = 0.15;
  std::vector<ExercisePhase> exercise;
  std::vector<Span> irregular_rr;      // RR drawn from 0.45-1.35 s
  std::vector<Span> breath_irregular;  // alternating 2 s and 7 s breaths
  std::vector<Span> apnea;             // no breath starts
  std::vector<Span> z_flat;            // impedance constant
  // RR = the first MEAN + Σ AMP·sin(2πF·t) ms in place of the script's model; the jitter, a
  // fraction of the RR, applies last.
  std::vector<RrSine> rr_sines;
  double rr_jitter = 0.01;
  bool icg_fixed = false;          // one pulse shape for every beat, with a notch at B
  std::vector<TimedValue> walks;   // in place of the script's walking phases
  std::vector<TimedValue> climbs;  // an altitude profile in place of the script's 3 m climb
};

class SessionSignals {
 public:
  SessionSignals(std::uint64_t seed, double duration_s, SignalOptions opt,
                 std::vector<double> marker_times_s);
  const Phase& phase_at(double s) const;
  // ADS raw channels at s seconds: ch1 SCL, ch2 V2ecg, ch3 impedance, ch4 ECG (counts).
  void ads(double s, std::int32_t (&ch)[5]);
  std::int32_t battery_mv(double s);
  void pressure(double s, std::int32_t& p_pa, std::int32_t& t_centi);
  void magneto(double s, std::int16_t (&v)[3]);
  void motion(double s, std::int16_t (&v)[7]);
  double eda_us(double s) const;
  // Altitude of the profile at s seconds (metres above the start).
  double altitude_m(double s) const;
  std::int32_t wrist_ref_kohm(double s);
  nlohmann::json truth() const;

 private:
  double ecg_mv(double s, bool v2) const;
  double beat_ecg_mv(double tau, double rr, bool v2) const;  // one beat's waveform, tau after R
  double pulse_ohm(double tau, std::size_t k) const;         // one beat's impedance change
  bool walking_at(double s) const;
  double step_cadence_at(double s) const;
  nlohmann::json landmark_truth() const;
  double z_ohm(double s) const;
  double breath_phase(double s, double& period) const;
  double hr_at(double s) const;
  double breaths_at(double s) const;
  double heading(double s) const;
  void gravity(double s, double (&g)[3]) const;

  Rng rng_;
  double duration_;
  SignalOptions opt_;
  std::vector<Phase> phases_;
  double lead_noise(int lead);

  std::vector<std::string> beat_kinds_;
  Rng noise_rng_{0x4D55};
  double noise_state_[2][4] = {};
  double noise_gain_ = 0;
  std::vector<double> beats_, pulse_amp_, pulse_rise_, pulse_lvet_;
  std::vector<double> breath_onsets_, breath_periods_;
  std::vector<double> scr_onsets_, scr_amps_;
  std::vector<double> steps_, step_amps_;
  double burst_phase_[3];
};

}  // namespace kvdsynth
