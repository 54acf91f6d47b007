// bench_results_analyses: each Results analysis beside a textbook reference on the same inputs,
// in one run: the HRV spectrum, ensembles and landmarks, steps, altitude; then the two Results
// stages' timing from 1 h to 4 h of the real worker. Sessions come from tools/kvdsynth at bench
// time and are decoded by the product, untimed; nothing generated is kept.
//
// usage: bench_results_analyses --kvdsynth PATH --work DIR [--worker PATH] [--minutes M]
//                               [--hour-minutes M] [--skip-scaling] [--only PART]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "references.hpp"
#include "tzor/api/bundle/utilities.hpp"
#include "tzor/api/decode/decode_session.hpp"
#include "tzor/api/decode/tick_grid.hpp"
#include "tzor/api/ecg/lead_workers.hpp"
#include "tzor/api/managed/ensembles.hpp"
#include "tzor/api/managed/hrv.hpp"
#include "tzor/api/managed/managed_writer.hpp"
#include "tzor/api/managed/support/motion_measures.hpp"
#include "tzor/api/managed/support/motion_worker.hpp"
#include "tzor/json/read.hpp"

#include "support/best_seconds.hpp"

namespace {

namespace fs = std::filesystem;
namespace am = tzor::api::managed;
namespace as = tzor::api::managed::support;
namespace ad = tzor::api::decode;
using tzor::api::ecg::ManagedEcgBeat;
using Clock = std::chrono::steady_clock;
using tzor::bench_support::best_seconds;
using tzor::json::Value;

// The exit runs no destructors of locals, and folders already generated stay in the work root.
// Because it never returns, callers can test a result with if (!x) die(...) and dereference x on
// the next line.
[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench_results_analyses: %s\n", why.c_str());
  std::exit(1);
}

// One synthetic recording as the benches use it: the decoded session, its channels, the tick grid
// kept for lead_road, and the generator's own truth. The folder is the one to delete when the
// measurement is done; the benches do that, not a destructor.
struct Generated {
  tzor::api::decode::DecodedSession session;
  std::vector<ad::BundleChannel> channels;
  std::vector<std::int32_t> grid;
  Value truth;
  fs::path folder;
};

// Set once by main from the command line before any bench runs; generate and scaling_bench only
// read it.
std::string kvdsynth_path;
fs::path work_root;

// kvdsynth core-5min with the flags, decoded and its channels materialised by the product.
Generated generate(const std::string& tag, double minutes, const std::string& flags) {
  // The folder depends on the tag alone, and the loops reuse one tag for all their inputs, so each
  // round removes its folder before the next call writes there.
  const fs::path out = work_root / tag;
  // The paths are quoted for the shell, while flags goes in bare so that it splits into separate
  // arguments. Minutes become seconds here: 1.5 turns into 90.000000.
  const std::string cmd = "'" + kvdsynth_path + "' --out '" + out.string() +
                          "' --scenario core-5min --duration " + std::to_string(minutes * 60) +
                          " " + flags + " > /dev/null";
  // A nonzero status covers both a shell that could not start and a generator that failed, so no
  // partial recording is decoded.
  if (std::system(cmd.c_str()) != 0) die("kvdsynth failed: " + cmd);
  const fs::path dir = out / "core-5min";
  auto oracle = tzor::api::bundle::read_json_value(dir / "core-5min.expected.json");
  if (!oracle) die(oracle.error().message);
  std::vector<fs::path> files;
  // The oracle lists its files relative to the scenario folder. At least one must be there, since
  // the first also serves as the session's main path.
  for (const auto& f : oracle->find("files")->as_array())
    files.push_back(dir / f.find("path")->as_string());
  auto decoded = tzor::api::decode::decode_session_sources("core-5min", files, files[0].string(),
                                                           std::nullopt, std::nullopt, true);
  if (!decoded) die(decoded.error().chain());
  Generated g;
  g.session = std::move(std::get<tzor::api::decode::DecodedSession>(*decoded));
  auto channels = am::materialize_direct_channels(g.session, &g.grid);
  if (!channels) die(channels.error().message);
  g.channels = std::move(*channels);
  // The truth is copied out because the oracle is local to this function.
  g.truth = *oracle->find("truth");
  g.folder = out;
  return g;
}

// Returns a pointer into g.channels, valid only while g lives and its vector is unchanged, or null
// for an unknown name. The benches dereference it at once, so a name they ask for must be present
// in the generated recording.
const ad::BundleChannel* channel(const Generated& g, std::string_view name) {
  for (const auto& c : g.channels)
    if (c.descriptor.name == name) return &c;
  return nullptr;
}

std::vector<double> numbers(const Value& v) {
  std::vector<double> out;
  for (const auto& e : v.as_array()) out.push_back(e.as_double());
  return out;
}

// ---- HRV ----

struct LeadRoad {
  am::ChannelMap channels;
  ad::TickArrayMap ticks;
  am::LeadMap leads;
  std::vector<am::EcgLeadCandidate> candidates;
  std::optional<am::ManagedBeatLeadDiagnostics> selected;
  std::vector<ManagedEcgBeat> beats;
};

// Runs the product's lead detection from channels to chosen beats, in the order the data needs:
// ticks from the channels, leads from both, candidates from the leads, then one selection among
// the candidates.
LeadRoad lead_road(const Generated& g, double duration_s) {
  LeadRoad r;
  for (const auto& c : g.channels)
    r.channels.emplace(std::string(c.descriptor.name),
                       ad::BundleChannel{c.samples(), c.descriptor, c.derived});
  // A copy, since g is const and the alignment call takes a pointer to a mutable grid.
  std::vector<std::int32_t> grid = g.grid;
  auto ticks = ad::align_channels_to_ticks(g.channels, g.session, &grid);
  if (!ticks) die(ticks.error().message);
  r.ticks = std::move(*ticks);
  r.leads = tzor::api::ecg::prepare_and_detect_leads(r.channels, r.ticks, duration_s);
  r.candidates = tzor::api::ecg::collect_sorted_lead_candidates(r.leads);
  // The selection is an index into candidates, so that vector must not be reordered in between.
  // When no lead qualifies, selected and beats both stay empty.
  if (const auto i = tzor::api::ecg::select_authoritative_ecg_lead(r.candidates)) {
    r.selected = r.candidates[*i].diagnostics;
    r.beats = r.candidates[*i].beats;
  }
  return r;
}

struct Reference {
  double sdnn, rmssd;
  bench::Bands bands;
};

// Textbook SDNN and RMSSD in ms plus the Welch bands, from R peaks in microseconds. At least three
// beats are needed, because both divisors are the interval count less one.
Reference reference_summary(const std::vector<ManagedEcgBeat>& beats) {
  std::vector<double> t, rr;
  for (const auto& b : beats) t.push_back(b.RPeakTime / 1e6);
  // The microseconds are already seconds here, so the factor 1000 gives ms. Beats at 0, 0.8 and
  // 1.65 s give intervals of 800 and 850.
  for (std::size_t i = 1; i < t.size(); ++i) rr.push_back((t[i] - t[i - 1]) * 1000);
  double mean = 0, sd = 0, sq = 0;
  for (double v : rr) mean += v;
  mean /= static_cast<double>(rr.size());
  for (double v : rr) sd += (v - mean) * (v - mean);
  // n intervals have n - 1 successive differences, so dividing by that count is a plain mean,
  // whereas for SDNN the same number is the sample correction. Intervals 800 and 850 give an RMSSD
  // of 50 and an SDNN of 35.4.
  for (std::size_t i = 1; i < rr.size(); ++i) sq += (rr[i] - rr[i - 1]) * (rr[i] - rr[i - 1]);
  return {std::sqrt(sd / static_cast<double>(rr.size() - 1)),
          std::sqrt(sq / static_cast<double>(rr.size() - 1)), bench::welch_bands(t)};
}

// Relative error, or the absolute value when there is nothing to divide by. The sign of want is
// not removed, so it has to be zero or positive: 110 against 100 gives 0.1.
double rel(double got, double want) {
  return want == 0 ? std::fabs(got) : std::fabs(got - want) / want;
}

void hrv_bench(double minutes) {
  std::printf("== HRV (%.0f min sessions; errors relative to the analytic truth)\n", minutes);
  struct Input {
    const char* name;
    std::string flags;
  };
  // The two trend inputs add a 0.02 Hz swing, below the 0.04 Hz where the reference's LF band
  // starts, so they show how much slow power leaks into LF and HF.
  const std::vector<Input> inputs = {
      {"0.25 Hz sine", "--rr-sine 800:50:0.25 --rr-jitter 0"},
      {"0.1 Hz sine", "--rr-sine 800:50:0.1 --rr-jitter 0"},
      {"0.25 Hz + 0.02 Hz trend", "--rr-sine 800:50:0.25 --rr-sine 800:60:0.02 --rr-jitter 0"},
      {"0.1 Hz + 0.02 Hz trend", "--rr-sine 800:50:0.1 --rr-sine 800:60:0.02 --rr-jitter 0"},
      {"default script, ectopy", "--ectopy"},
  };
  std::vector<ManagedEcgBeat> day;
  for (const auto& in : inputs) {
    const Generated g = generate("hrv", minutes, in.flags);
    const LeadRoad r = lead_road(g, minutes * 60);
    // Both summaries get the same detected beats, so a difference between them comes from the
    // analysis and not from the detection.
    const auto ours = am::build_managed_hrv_summary(r.beats, true);
    const Reference ref = reference_summary(r.beats);
    const Value* truth = g.truth.find("hrv");
    std::printf(
        "%-26s beats %5zu  ours LF %9.2f HF %9.2f SDNN %6.2f RMSSD %6.2f | reference LF %9.2f HF "
        "%9.2f SDNN %6.2f RMSSD %6.2f\n",
        in.name, r.beats.size(), ours.lf_ms2.value_or(NAN), ours.hf_ms2.value_or(NAN),
        ours.sdnn_ms.value_or(NAN), ours.rmssd_ms.value_or(NAN), ref.bands.lf, ref.bands.hf,
        ref.sdnn, ref.rmssd);
    // Without an hrv entry in the truth only the line above is printed, and no error is claimed.
    if (truth) {
      const double lf = truth->find("lf_ms2")->as_double(), hf = truth->find("hf_ms2")->as_double();
      const double total = lf + hf;
      // An empty band's error is measured against the power of the other.
      const auto err = [&](double got, double want) {
        // With a true LF of 0 and HF of 1250, a measured LF of 12.5 counts as 0.01.
        return want == 0 ? got / total : rel(got, want);
      };
      std::printf(
          "%-26s truth LF %9.2f HF %9.2f SDNN %6.2f RMSSD %6.2f | errors ours LF %.4f HF %.4f, "
          "reference LF %.4f HF %.4f\n",
          "", lf, hf, truth->find("sdnn_ms")->as_double(), truth->find("rmssd_ms")->as_double(),
          err(ours.lf_ms2.value_or(NAN), lf), err(ours.hf_ms2.value_or(NAN), hf),
          err(ref.bands.lf, lf), err(ref.bands.hf, hf));
    }
    // Only the first input fills the day; later rounds find it filled and skip this.
    if (day.empty()) {
      // A day of beats: this half hour 48 times over, end to end.
      const double span = r.beats.back().RPeakTime - r.beats.front().RPeakTime + 800'000;
      // 48 copies of the default 30 minutes make 24 h. The 800,000 us in span put the first beat
      // of each copy 0.8 s after the last beat of the one before, so the seam looks like an
      // ordinary interval and times keep rising.
      for (int k = 0; k < 48; ++k)
        for (auto b : r.beats) {
          b.RPeakTime += k * span;
          // The loop variable is a copy, so the mark is cleared on the day's beats only and
          // r.beats keeps its own.
          b.isFirstInSeries.reset();
          day.push_back(b);
        }
    }
    fs::remove_all(g.folder);
  }
  // Only the summaries are timed; generation, decoding and lead detection happened before. The
  // printed ratio is reference time over ours, so above 1 means ours is faster.
  const double t_ours = best_seconds(7, [&] { (void)am::build_managed_hrv_summary(day, true); });
  const double t_ref = best_seconds(7, [&] { (void)reference_summary(day); });
  std::printf(
      "speed on %zu beats (24 h): ours %.2f summaries/s, reference %.2f summaries/s, ratio %.2f "
      "(goal >= 1.0)\n\n",
      day.size(), 1 / t_ours, 1 / t_ref, t_ref / t_ours);
}

// ---- Ensembles and landmarks ----

struct Placed {
  std::vector<std::size_t> r_index;
};

// Nearest sample index for each beat. Beat times are in microseconds and ticks in ms, and the
// ticks must ascend for the binary search.
std::vector<std::size_t> r_indexes(std::span<const std::int32_t> ticks,
                                   const std::vector<ManagedEcgBeat>& beats) {
  std::vector<std::size_t> out;
  for (const auto& b : beats) {
    const double w = b.RPeakTime / 1000;
    const auto it = std::lower_bound(ticks.begin(), ticks.end(), w,
                                     [](std::int32_t t, double v) { return t < v; });
    // A beat at or before the first tick, or after the last, has no neighbour on both sides and is
    // dropped, so the result can be shorter than beats.
    if (it == ticks.begin() || it == ticks.end()) continue;
    const auto p = static_cast<std::size_t>(it - ticks.begin());
    // Between ticks 10 and 12 a beat at 10.5 goes to 10. A tie, such as 11, also goes to the
    // earlier tick because the comparison is strict.
    out.push_back(
        static_cast<double>(ticks[p]) - w < w - static_cast<double>(ticks[p - 1]) ? p : p - 1);
  }
  return out;
}

void ensemble_bench(double minutes) {
  std::printf("== Ensembles and landmarks (%.0f min at 75 bpm; errors against the model's truth)\n",
              minutes);
  for (const std::string flags :
       {"--rr-sine 800:0:0.1 --icg-fixed", "--rr-sine 800:0:0.1 --lead-noise-mv 0.1"}) {
    const Generated g = generate("ens", minutes, flags);
    const LeadRoad r = lead_road(g, minutes * 60);
    // Computed outside both timers, since both sides take their mean interval from it.
    const auto hrv = am::build_managed_hrv_summary(r.beats, true);
    const auto* ecg_ch = channel(g, "ECG");
    // Scales the reference's T amplitude, read off the filtered lead, to the millivolts of the
    // truth.
    const double slope = ecg_ch->descriptor.slope;
    const auto& ticks = r.ticks.at("TicksA");
    // Needs a selected lead; its filtered signal is shared by reference, so the reference method
    // does not pay for filtering and does not measure it.
    const auto& filtered = r.leads.at(r.selected->lead_name).filtered;
    const auto dzdt_raw = channel(g, "DZDT")->samples();

    am::BeatLandmarks ours;
    const auto z0 = am::dz_mean(r.channels);  // the volumes' Z0, which the reference has not
    // The timed body builds both ensembles and then the landmarks, the same span of work as the
    // reference below. The result is assigned to an outer variable so that it survives the timer
    // for printing.
    const double t_ours = best_seconds(15, [&] {
      const auto e =
          am::ecg_ensemble(r.channels, r.leads, r.ticks, r.selected, r.beats, hrv.average_ibi_ms);
      const auto d = am::dzdt_ensemble(r.channels, r.ticks, r.beats, hrv.average_ibi_ms);
      ours = am::compute_beat_landmarks(e, d, hrv.average_hr_bpm, z0, slope);
    });
    bench::Landmarks ref;
    const double t_ref = best_seconds(15, [&] {
      std::vector<double> icg(dzdt_raw.size());
      // The sign is flipped because pick_landmarks looks for C as a maximum and for B and X as
      // minima.
      for (std::size_t i = 0; i < icg.size(); ++i) icg[i] = -static_cast<double>(dzdt_raw[i]);
      // One index list serves both series, which therefore have to lie on the same TicksA grid.
      const auto idx = r_indexes(ticks, r.beats);
      // The window after R is one mean interval, cut to whole samples at 1 ms each. At 75 bpm that
      // is 800, so each mean has 256 + 800 + 1 = 1057 points.
      const std::size_t o = static_cast<std::size_t>(*hrv.average_ibi_ms);
      const auto e = bench::plain_mean(filtered, idx, 256, o);
      const auto d = bench::plain_mean(icg, idx, 256, o);
      // The steps of 1.0 ms go with the 256 samples kept before R: pick_landmarks puts R 256 ms
      // into its input, so these two numbers must change together.
      ref = bench::pick_landmarks(e, 1.0, d, 1.0);
    });

    const auto& lm = *g.truth.find("landmarks");
    const auto b = numbers(*lm.find("icg_b_s")), x = numbers(*lm.find("icg_x_s")),
               q = numbers(*lm.find("ecg_q_onset_s")), ta = numbers(*lm.find("ecg_t_amp_mv"));
    double pep = 0, lvet = 0, tamp = 0;
    // PEP runs from Q onset to B and LVET from B to X, averaged over the truth's beats. The four
    // arrays are indexed together and must be equally long.
    for (std::size_t k = 0; k < b.size(); ++k) {
      pep += (b[k] - q[k]) * 1000;
      lvet += (x[k] - b[k]) * 1000;
      tamp += ta[k];
    }
    const double n = static_cast<double>(b.size());
    pep /= n, lvet /= n, tamp /= n;
    // The same definitions as for the truth, but taken once on the averaged beat, where the times
    // are already in ms from R.
    const double ref_pep = ref.b_ms - ref.q_onset_ms, ref_lvet = ref.x_ms - ref.b_ms,
                 ref_t = ref.t_amplitude * slope;
    std::printf("%s\n  truth PEP %.1f ms LVET %.1f ms T %.3f mV\n", flags.c_str(), pep, lvet, tamp);
    std::printf("  ours      PEP %.1f (err %+.1f) LVET %.1f (err %+.1f) T %.3f (err %+.1f %%)\n",
                ours.pep_ms.value_or(NAN), ours.pep_ms.value_or(NAN) - pep,
                ours.lvet_ms.value_or(NAN), ours.lvet_ms.value_or(NAN) - lvet,
                ours.t_wave_amplitude.value_or(NAN),
                100 * (ours.t_wave_amplitude.value_or(NAN) - tamp) / tamp);
    std::printf("  reference PEP %.1f (err %+.1f) LVET %.1f (err %+.1f) T %.3f (err %+.1f %%)\n",
                ref_pep, ref_pep - pep, ref_lvet, ref_lvet - lvet, ref_t,
                100 * (ref_t - tamp) / tamp);
    std::printf("  speed: ours %.4f s, reference %.4f s, ratio %.2f (goal >= 1.0)\n", t_ours, t_ref,
                t_ref / t_ours);
    fs::remove_all(g.folder);
  }
  std::printf("\n");
}

// ---- Steps ----

struct Match {
  std::size_t tp = 0, fn = 0, fp = 0;
};

Match match(const std::vector<double>& truth_us, const std::vector<double>& found_us,
            double tol_us) {
  Match m;
  std::vector<bool> used(found_us.size(), false);
  std::size_t j = 0;
  for (double t : truth_us) {
    while (j < found_us.size() && found_us[j] < t - tol_us) ++j;
    if (j < found_us.size() && std::fabs(found_us[j] - t) <= tol_us) {
      used[j] = true;
      ++m.tp;
      ++j;
    } else {
      ++m.fn;
    }
  }
  // Counting the unused marks catches detections skipped between events as well as those after the
  // last one.
  for (bool u : used) m.fp += u ? 0 : 1;
  return m;
}

// Sensitivity and positive predictivity print as 0 when their denominator is 0, for instance when
// nothing was detected.
void print_match(const char* who, const Match& m, double found_per_min, double truth_per_min) {
  std::printf(
      "    %-18s TP %4zu FN %4zu FP %4zu  Se %.3f +P %.3f  cadence %.1f/min (error %+.1f)\n", who,
      m.tp, m.fn, m.fp, m.tp + m.fn ? double(m.tp) / double(m.tp + m.fn) : 0,
      m.tp + m.fp ? double(m.tp) / double(m.tp + m.fp) : 0, found_per_min,
      found_per_min - truth_per_min);
}

void steps_bench() {
  std::printf("== Steps (5 min walks; ±0.25 s against steps_s, and against strides_s)\n");
  for (int motion_ms : {4, 10}) {
    for (double hz : {0.8, 1.2, 1.9, 2.4}) {
      char flags[128];
      // The walk starts 5 s in: a step on the very first sample cannot be reported, and the
      // greedy spacing would then follow a later candidate of every step.
      std::snprintf(flags, sizeof flags, "--walk 5:305:%g --motion-ms %d", hz, motion_ms);
      // 310 s in all, which leaves 5 s of recording after the walk's end at 305 s.
      const Generated g = generate("steps", 310.0 / 60, flags);
      const auto* mx = channel(g, "MXR");
      const auto x = as::physical_values(*mx), y = as::physical_values(*channel(g, "MYR")),
                 z = as::physical_values(*channel(g, "MZR"));
      const auto* vm = channel(g, "AccelVectorMag");
      const std::uint64_t interval = as::motion_sample_interval_us(g.session, *mx);
      const auto ticks = ad::tick_values_for(g.session, "TicksM");
      std::vector<as::StepSetEntry> ours;
      const double t_ours = best_seconds(3, [&] {
        // The magnitude channel is passed raw with the slope and constant of MXR, not with those
        // of its own descriptor.
        ours = as::detect_steps(
            x, y, z, as::ScaledRaw{vm->samples(), mx->descriptor.slope, mx->descriptor.constant},
            ticks, interval);
      });
      std::vector<std::size_t> ref;
      // The interval is in microseconds: 4000 gives 250 Hz and 10,000 gives 100 Hz.
      const double fs = 1e6 / static_cast<double>(interval);
      const double t_ref = best_seconds(3, [&] { ref = bench::threshold_steps(x, y, z, fs); });
      const double first = g.truth.find("first_tick")->as_double();
      std::vector<double> truth, strides, a, b;
      // Truth is in seconds from a first tick in ms, and matching is done in microseconds. With a
      // first tick of 2000, a step at 5.5 s lands at 7,500,000.
      for (double s : numbers(*g.truth.find("steps_s"))) truth.push_back((first + 1000 * s) * 1000);
      for (double s : numbers(*g.truth.find("strides_s")))
        strides.push_back((first + 1000 * s) * 1000);
      for (const auto& s : ours) a.push_back(s.Time);
      // The reference returns sample indexes, so the ticks, in ms, bring them to the same clock as
      // the product's Time.
      for (std::size_t i : ref) b.push_back((*ticks)[i] * 1000.0);
      // Rates are per minute of walking, not of recording, though detections outside the walk
      // still count in them.
      const double minutes = 5;  // of walking
      std::printf("  %.1f Hz at %d ms (truth %.1f steps/min)\n", hz, motion_ms,
                  truth.size() / minutes);
      print_match("ours / steps", match(truth, a, 250'000), a.size() / minutes,
                  truth.size() / minutes);
      print_match("reference / steps", match(truth, b, 250'000), b.size() / minutes,
                  truth.size() / minutes);
      // One step per 1.125 s is 0.889 Hz. Below that rate the spacing can admit every step, so the
      // comparison with strides is made only for the faster walks.
      if (hz > 0.89)
        print_match("ours / strides", match(strides, a, 250'000), a.size() / minutes,
                    strides.size() / minutes);
      std::printf(
          "    speed: ours %.3g samples/s, reference %.3g samples/s, ratio %.2f (goal >= 1.0)\n",
          x.size() / t_ours, x.size() / t_ref, t_ref / t_ours);
      fs::remove_all(g.folder);
    }
  }
  std::printf("  the kept spacing admits one step per 1.125 s: at most %.1f steps/min\n\n",
              60 / 1.125);
}

// ---- Altitude ----

void altitude_bench() {
  std::printf("== Altitude (climb 30-45 s; mean over the 10 s after it)\n");
  for (double metres : {3.0, 10.0, 30.0}) {
    char flags[96];
    std::snprintf(flags, sizeof flags, "--climb 30:45:%g", metres);
    // 90 s, so the averaging window that ends at 55 s is fully inside the recording.
    const Generated g = generate("alt", 1.5, flags);
    const auto p = as::physical_values(*channel(g, "P_sc"));
    const auto ours = as::altitude_from_pressure(p), ref = bench::barometric_altitude(p);
    const auto ticks = *ad::tick_values_for(g.session, "TicksD");
    const double first = g.truth.find("first_tick")->as_double();
    // Both read altitude from the first sample, whose own noise (2 Pa, about 0.16 m) is a
    // common offset; the climb itself is the step between the 10 s before and after it.
    double so = 0, sr = 0, bo = 0, br = 0;
    int n = 0, m = 0;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
      const double s = (ticks[i] - first) / 1000;
      // Half-open windows of equal length on either side of the climb; samples from 30 to 45 s
      // enter neither mean.
      if (s >= 45 && s < 55) so += ours[i], sr += ref[i], ++n;
      if (s >= 20 && s < 30) bo += ours[i], br += ref[i], ++m;
    }
    so /= n, sr /= n, bo /= m, br /= m;
    // The step removes the offset of the first sample: 10.12 m after and 0.16 m before a 10 m
    // climb give 9.96 m, an error of 0.4 %. The level before the climb should be 0, so its
    // negative is printed as that offset.
    std::printf(
        "  %4.0f m: ours %.3f m after, step %.3f m (error %.2f %% of the climb, goal <= 3 %%); "
        "barometric %.3f m after, step %.3f m (%.2f %%); first-sample offset %.3f m\n",
        metres, so, so - bo, 100 * std::fabs(so - bo - metres) / metres, sr, sr - br,
        100 * std::fabs(sr - br - metres) / metres, -bo);
    fs::remove_all(g.folder);
  }
  std::printf("\n");
}

// ---- Scaling ----

std::string slurp(const fs::path& p) {
  // A file that cannot be opened gives an empty string, not an error.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void scaling_bench(const std::string& worker) {
  std::printf("== Scaling of the Results stages (real worker, open_ready)\n");
  // Rows are the recording lengths, columns the stages, in the order of the two arrays below.
  double ms[2][2] = {};
  // Compared verbatim with the stage names in the worker's timing report, so a renamed stage has
  // to be renamed here too.
  const char* stages[2] = {"managed.results_snapshot", "managed.support.motion_support"};
  const double hours[2] = {1, 4};
  for (int h = 0; h < 2; ++h) {
    const fs::path out = work_root / "scale";
    const std::string gen = "'" + kvdsynth_path + "' --out '" + out.string() +
                            "' --scenario core-5min --duration " + std::to_string(hours[h] * 3600) +
                            " > /dev/null";
    if (std::system(gen.c_str()) != 0) die("kvdsynth failed");
    const fs::path rec = out / "core-5min" / "core-5min.kvd", store = work_root / "scale-store";
    const std::string run = "'" + worker + "' --store-root '" + store.string() +
                            "' hybrid-preprocess --session '" + rec.string() + "' --sidecar '" +
                            (out / "core-5min" / "core-5min.json").string() +
                            "' --out '' --mode open_ready --force > /dev/null";
    // The least of three runs: the machine's other work only ever adds.
    for (int k = 0; k < 2; ++k) ms[h][k] = 1e300;
    for (int r = 0; r < 3; ++r) {
      if (std::system(run.c_str()) != 0) die("worker failed");
      // Read again after each run, from the store the worker was just given.
      const auto report =
          tzor::json::parse(slurp(store / "core-5min" / "pelxon_open" / "raw_parity_timing.json"));
      if (!report) die("no timing report");
      // Each stage keeps its own least value, so the two can come from different runs. A stage
      // that the report lacks stays at 1e300.
      for (const auto& s : report->find("stages")->as_array())
        for (int k = 0; k < 2; ++k)
          if (s.find("stage")->as_string() == stages[k])
            ms[h][k] = std::min(ms[h][k], static_cast<double>(s.find("elapsed_ms")->as_unsigned()));
    }
    // Recording and store both go, so the 4 h round starts without anything left by the 1 h round.
    fs::remove_all(out);
    fs::remove_all(store);
  }
  // Linear cost would give a ratio of 4, so the goal of 4.8 allows 20 % above it: 1000 ms for 1 h
  // may become 4800 ms for 4 h.
  for (int k = 0; k < 2; ++k)
    std::printf("  %-32s 1 h %7.0f ms, 4 h %7.0f ms, ratio %.2f (goal <= 4.8)\n", stages[k],
                ms[0][k], ms[1][k], ms[0][k] > 0 ? ms[1][k] / ms[0][k] : NAN);
}

}  // namespace

// The goals are printed and not enforced: the exit status is 0 whenever the wanted benches ran to
// their end.
int main(int argc, char** argv) {
  std::string worker;
  double minutes = 30, hour_minutes = 60;
  bool scaling = true;
  std::string only;  // hrv, ensembles, steps, altitude or scaling
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read the value as an
    // option.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) die(a + " needs a value");
      return argv[++i];
    };
    if (a == "--kvdsynth")
      kvdsynth_path = value();
    else if (a == "--work")
      work_root = value();
    else if (a == "--worker")
      worker = value();
    else if (a == "--minutes")
      minutes = std::stod(value());
    else if (a == "--hour-minutes")
      hour_minutes = std::stod(value());
    else if (a == "--skip-scaling")
      scaling = false;
    else if (a == "--only")
      only = value();
    else
      die("unknown option " + a);
  }
  if (kvdsynth_path.empty() || work_root.empty())
    die("usage: --kvdsynth PATH --work DIR [--worker PATH]");
  fs::create_directories(work_root);
  // An empty selection means every part. A name that matches none runs nothing.
  const auto wanted = [&](std::string_view part) { return only.empty() || only == part; };
  if (wanted("hrv")) hrv_bench(minutes);
  if (wanted("ensembles")) ensemble_bench(hour_minutes);
  if (wanted("steps")) steps_bench();
  if (wanted("altitude")) altitude_bench();
  // Scaling also needs a worker path, and --skip-scaling wins even over --only scaling.
  if (wanted("scaling") && scaling && !worker.empty()) scaling_bench(worker);
  return 0;
}
