// bench_respiration: our respiration candidate filter, cycle detector and metrics beside a
// textbook peak-trough breath counter, on 30-minute generated core sessions at first tick 0
// (accuracy against the generator's breath onsets, ±1 s) and on a clean hour for speed. The
// sessions are generated here with tools/kvdsynth, decoded and gridded by the product and their
// beats taken from the product's ECG road, all untimed.
//
// usage: bench_respiration --kvdsynth PATH --work DIR [--minutes M] [--hour-minutes M] [--runs N]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "breath_counter.hpp"
#include "tzor/api/bundle/catalogue.hpp"
#include "tzor/api/bundle/utilities.hpp"
#include "tzor/api/decode/decode_session.hpp"
#include "tzor/api/decode/tick_grid.hpp"
#include "tzor/api/ecg/lead_filter.hpp"
#include "tzor/api/ecg/lead_workers.hpp"
#include "tzor/api/managed/respiration_cycles.hpp"
#include "tzor/api/managed/respiration_metrics.hpp"
#include "tzor/api/managed/support/respiration_filter.hpp"

#include "support/best_seconds.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tzor;
namespace am = api::managed;
namespace as = api::managed::support;
namespace ab = api::bundle;
namespace ad = api::decode;
using Clock = std::chrono::steady_clock;
using tzor::bench_support::best_seconds;

// Because this does not return, callers may use a result straight after checking it with die.
[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench_respiration: %s\n", why.c_str());
  std::exit(1);
}

// One generated recording with all that both counters need. The sample vectors run parallel to
// grid, so index k means the same moment in each of them.
struct Session {
  std::vector<std::int32_t> grid, z, ecg, v2, v3;
  std::vector<double> truth_onsets_ms;  // on the tick axis
  std::vector<api::ecg::ManagedEcgBeat> beats;
  ad::TickArrayMap ticks;
  api::ecg::ChannelMap channels;  // DZ alone
  double duration_s = 0;
};

ad::BundleChannel owned(const std::vector<std::int32_t>& v, std::string_view name) {
  // DZ has its own descriptor and sets the last flag; other names are looked up in the table of
  // direct channels. The channel is built from a span over v, and nothing here copies the samples.
  auto spec = name == "DZ" ? ab::dz_channel_descriptor() : *ab::direct_channel_spec(name);
  return ad::BundleChannel{std::span<const std::int32_t>(v), spec, name == "DZ"};
}

Session generate(const std::string& kvdsynth, const fs::path& work, double minutes,
                 const std::string& flags) {
  const fs::path out = work / "session";
  // The paths are quoted for the shell, but flags is not, since it can hold several options that
  // the shell must split. The duration goes over in seconds, so 30 minutes becomes 1800.
  const std::string cmd = "'" + kvdsynth + "' --out '" + out.string() +
                          "' --scenario core-5min --first-tick 0 --duration " +
                          std::to_string(minutes * 60) + " " + flags + " > /dev/null";
  if (std::system(cmd.c_str()) != 0) die("kvdsynth failed: " + cmd);
  const fs::path dir = out / "core-5min";
  auto oracle = api::bundle::read_json_value(dir / "core-5min.expected.json");
  if (!oracle) die(oracle.error().message);
  // The expected-results file lists the session files relative to its own directory; their order
  // there is kept.
  std::vector<fs::path> files;
  for (const auto& f : oracle->find("files")->as_array())
    files.push_back(dir / f.find("path")->as_string());
  auto decoded = api::decode::decode_session_sources("core-5min", files, files[0].string(),
                                                     std::nullopt, std::nullopt, true);
  if (!decoded) die(decoded.error().chain());
  auto& d = std::get<api::decode::DecodedSession>(*decoded);
  Session s;
  s.grid = *ad::build_ticks_a_grid(d);
  // These samples come from the Z0 channel and are published under the name DZ further down.
  s.z = *ad::fill_tick_gaps(d.channels.Z0, d.channels.TicksA, false);
  s.ecg = *ad::fill_tick_gaps(d.channels.ECG, d.channels.TicksA, false);
  s.v2 = *ad::fill_tick_gaps(d.channels.V2ecg, d.channels.TicksA, false);
  // The third lead is ECG minus V2. The subtraction runs in 64 bits and is clamped, since two
  // large values of opposite sign would overflow: 2,000,000,000 - (-1,000,000,000) becomes
  // 2,147,483,647.
  for (std::size_t k = 0; k < s.ecg.size(); ++k)
    s.v3.push_back(static_cast<std::int32_t>(std::clamp<std::int64_t>(
        static_cast<std::int64_t>(s.ecg[k]) - s.v2[k], INT32_MIN, INT32_MAX)));
  const auto& truth = *oracle->find("truth");
  // Onsets are listed in seconds from the start. Scaling by 1000 and adding the first tick puts
  // them on the same axis as grid: 2.5 s with first tick 0 becomes 2500.
  const double first = truth.find("first_tick")->as_double();
  for (const auto& r : truth.find("breath_onsets_s")->as_array())
    s.truth_onsets_ms.push_back(first + 1000 * r.as_double());
  s.ticks.emplace("TicksA", s.grid);
  s.duration_s = (s.grid.back() - s.grid.front()) / 1000.0;

  // The authoritative beats of the product's ECG road.
  api::ecg::ChannelMap leads;
  leads.emplace("ECG", owned(s.ecg, "ECG"));
  leads.emplace("V2ecg", owned(s.v2, "V2ecg"));
  leads.emplace("V3ecg", owned(s.v3, "V3ecg"));
  // All three leads go through detection, and the product's own selection then picks one. If it
  // picks none, beats stays empty.
  const auto lead_map = api::ecg::prepare_and_detect_leads(leads, s.ticks, s.duration_s);
  const auto candidates = api::ecg::collect_sorted_lead_candidates(lead_map);
  if (const auto i = api::ecg::select_authoritative_ecg_lead(candidates))
    s.beats = candidates[*i].beats;
  s.channels.emplace("DZ", owned(s.z, "DZ"));
  // Each call writes to the same directory, so the files are cleared once everything is in memory.
  fs::remove_all(out);
  return s;
}

// Matches, misses and false finds, then the onset error in milliseconds (found minus true, so a
// positive mean is late) and the error of the per-minute rate in breaths per minute.
struct Score {
  std::size_t tp = 0, fn = 0, fp = 0;
  double mean = 0, sd = 0, rate_mean = 0, rate_max = 0;
};

// One to one within ±1 s over the whole record, both lists ascending (tick ms); the breathing
// rate compared minute by minute.
Score score(const std::vector<double>& truth, const std::vector<double>& found, double first,
            double last) {
  Score s;
  std::vector<double> err;
  std::vector<bool> used(found.size(), false);
  // First found onset that can still match. Truth is ascending, so one that is used or more than 1
  // s too early for this breath is of no use to later ones, and j never moves back.
  std::size_t j = 0;
  for (double t : truth) {
    // True onsets outside the recording count neither as matches nor as misses; found ones outside
    // it are left out of fp in the same way.
    if (t < first || t > last) continue;
    while (j < found.size() && (used[j] || found[j] < t - 1000)) ++j;
    // Takes the nearest unused onset in reach. For truth at 5000 and finds at 4300 and 5200 it
    // picks 5200, error +200; 4300 stays free and becomes a false positive if no other breath
    // takes it.
    std::size_t best = found.size();
    for (std::size_t k = j; k < found.size() && found[k] <= t + 1000; ++k)
      if (!used[k] &&
          (best == found.size() || std::fabs(found[k] - t) < std::fabs(found[best] - t)))
        best = k;
    if (best < found.size()) {
      used[best] = true;
      err.push_back(found[best] - t);
      ++s.tp;
    } else {
      ++s.fn;
    }
  }
  for (std::size_t k = 0; k < found.size(); ++k)
    if (!used[k] && found[k] >= first && found[k] <= last) ++s.fp;
  for (double e : err) s.mean += e;
  if (!err.empty()) s.mean /= static_cast<double>(err.size());
  for (double e : err) s.sd += (e - s.mean) * (e - s.mean);
  // Sample deviation, dividing by n - 1; with a single match sd stays 0.
  if (err.size() > 1) s.sd = std::sqrt(s.sd / static_cast<double>(err.size() - 1));
  // Each minute's rate is 60 s over the mean interval between the breaths that start in it, so
  // a constant onset offset does not move breaths between minutes.
  std::size_t minutes = 0;
  // Only whole minutes are compared, so a remainder at the end of the recording is left out.
  for (double m = first; m + 60000 <= last; m += 60000, ++minutes) {
    auto rate = [&](const std::vector<double>& v) {
      double sum = 0;
      std::size_t count = 0;
      // An interval belongs to the minute in which it starts. If only the onset at 58000 lies in
      // the first minute and the next is at 62000, the rate is 60000 * 1 / 4000 = 15. The last
      // onset has no interval, and a minute without any gives 0.
      for (std::size_t i = 0; i + 1 < v.size(); ++i)
        if (v[i] >= m && v[i] < m + 60000) sum += v[i + 1] - v[i], ++count;
      return count ? 60000.0 * static_cast<double>(count) / sum : 0.0;
    };
    const double e = std::fabs(rate(found) - rate(truth));
    s.rate_mean += e;
    s.rate_max = std::max(s.rate_max, e);
  }
  if (minutes) s.rate_mean /= static_cast<double>(minutes);
  return s;
}

struct Ours {
  std::vector<double> onsets_ms;
  std::optional<double> rate_bpm;
};

// Runs the product chain in order: filter the DZ channel, detect cycles, derive metrics. The beats
// feed both the filter and the detector. Dividing inspStart by 1000 brings it to the milliseconds
// of the tick axis.
Ours ours(const Session& s) {
  const auto c = as::filter_dz_java_faithful(s.ticks, s.channels, s.beats);
  const auto d = am::detect_respiration_cycles(c, s.beats);
  const auto m = am::build_managed_respiration_metrics(d.cycles, s.duration_s);
  Ours o;
  for (const auto& cy : d.cycles) o.onsets_ms.push_back(cy.inspStart / 1000.0);
  o.rate_bpm = m.cycle_density_respiration_rate_bpm;
  return o;
}

// Turns raw counts into ohms with the descriptor's slope and constant, the unit that count_breaths
// expects.
std::vector<double> physical(const Session& s) {
  const auto d = ab::dz_channel_descriptor();
  std::vector<double> v(s.z.size());
  for (std::size_t k = 0; k < v.size(); ++k) v[k] = s.z[k] * d.slope + d.constant;
  return v;
}

std::vector<double> reference(const Session& s, bench::CounterTimes* t = nullptr) {
  std::vector<double> out;
  // count_breaths returns sample indices, so the grid turns them into ticks before they are scored
  // against the truth.
  for (std::size_t i : bench::count_breaths(physical(s), t)) out.push_back(s.grid[i]);
  return out;
}

void print(const char* input, const char* who, const Score& s) {
  // Sensitivity is the share of true breaths found and +P the share of finds that are true: 95
  // matches and 5 misses give 95 %. An empty denominator prints 0.
  const double se = s.tp + s.fn ? 100.0 * s.tp / static_cast<double>(s.tp + s.fn) : 0;
  const double pp = s.tp + s.fp ? 100.0 * s.tp / static_cast<double>(s.tp + s.fp) : 0;
  std::printf(
      "%-18s %-9s TP %5zu FN %4zu FP %4zu  Se %7.3f %%  +P %7.3f %%  onset %+7.1f ± %6.1f ms  "
      "rate error %.2f (max %.2f) bpm\n",
      input, who, s.tp, s.fn, s.fp, se, pp, s.mean, s.sd, s.rate_mean, s.rate_max);
}

}  // namespace

int main(int argc, char** argv) {
  std::string kvdsynth;
  fs::path work;
  double minutes = 30, hour_minutes = 60;
  int runs = 3;
  // Options come in pairs of name and value. A last argument without a partner is not looked at,
  // while an unknown name in a pair stops the run.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--kvdsynth")
      kvdsynth = argv[i + 1];
    else if (a == "--work")
      work = argv[i + 1];
    else if (a == "--minutes")
      minutes = std::stod(argv[i + 1]);
    else if (a == "--hour-minutes")
      hour_minutes = std::stod(argv[i + 1]);
    else if (a == "--runs")
      runs = std::stoi(argv[i + 1]);
    else
      die("unknown option " + a);
  }
  if (kvdsynth.empty() || work.empty()) die("usage: --kvdsynth PATH --work DIR");

  // One label and its extra kvdsynth options per input; the first adds none. The ranges are in
  // seconds and reach up to 1440, so a short --minutes leaves some of them beyond the end of the
  // session.
  const std::pair<const char*, std::string> inputs[] = {
      {"(a) default", ""},
      {"(b) exercise",
       "--exercise 300:480:115:28 --exercise 780:960:145:36 --exercise 1260:1440:175:44"},
      {"(c) ectopy+irreg", "--ectopy --irregular-rr 600:900"},
      {"(d) breath-irreg", "--breath-irregular 600:1200"},
      {"(e) noise 0.2 mV", "--lead-noise-mv 0.2"},
  };
  for (const auto& [name, flags] : inputs) {
    const Session s = generate(kvdsynth, work, minutes, flags);
    const double first = s.grid.front(), last = s.grid.back();
    // Both counters get the same session and are scored against the same truth over the same span,
    // so the two printed rows compare directly.
    const Ours o = ours(s);
    print(name, "ours", score(s.truth_onsets_ms, o.onsets_ms, first, last));
    print(name, "reference", score(s.truth_onsets_ms, reference(s), first, last));
    // Breaths inside the recording divided by its length: 450 in 1800 s make 15 per minute.
    const double truth_rate =
        static_cast<double>(std::count_if(s.truth_onsets_ms.begin(), s.truth_onsets_ms.end(),
                                          [&](double t) { return t >= first && t <= last; })) *
        60 / s.duration_s;
    // A missing rate prints as -1, which no real rate can be.
    std::printf("%-18s density rate %.2f bpm, truth %.2f bpm\n", name, o.rate_bpm.value_or(-1),
                truth_rate);
  }

  const Session s = generate(kvdsynth, work, hour_minutes, "");
  const double n = static_cast<double>(s.z.size());
  const auto d = ab::dz_channel_descriptor();
  // The same samples with the first tick moved past 1 s: no cut-off checks.
  ad::TickArrayMap late{{"TicksA", s.grid}};
  for (auto& t : late["TicksA"]) t += 5000;
  std::optional<as::ManagedRespirationCandidate> candidate;
  // Despiking is timed alone only to split up the filter time below; the size check makes use of
  // its result.
  const double t_despike = best_seconds(runs, [&] {
    if (api::ecg::despike_samples(s.z, d.slope, d.constant).size() != s.z.size()) die("despike");
  });
  // Run on the shifted ticks, so the gap between this time and t_filter is the cost of the cut-off
  // checks.
  const double t_no_checks = best_seconds(
      runs, [&] { candidate = as::filter_dz_java_faithful(late, s.channels, s.beats); });
  // This has to come after the shifted run: it overwrites candidate, and detection and the printed
  // check count must use the one made from the real ticks.
  const double t_filter = best_seconds(
      runs, [&] { candidate = as::filter_dz_java_faithful(s.ticks, s.channels, s.beats); });
  am::ManagedRespirationDetection det;
  // det is kept for the metrics timing and for the cycle count in the summary.
  const double t_detect =
      best_seconds(runs, [&] { det = am::detect_respiration_cycles(candidate, s.beats); });
  const double t_metrics = best_seconds(runs, [&] {
    if (am::build_managed_respiration_metrics(det.cycles, s.duration_s).cycle_count == 0)
      die("no cycles");
  });
  bench::CounterTimes rt{};
  // The conversion to ohms happens inside the timed call and is subtracted later through t_phys.
  // rt is overwritten on each run, so the stage times printed for the reference come from the last
  // one.
  const double t_ref = best_seconds(runs, [&] {
    bench::CounterTimes t;
    if (bench::count_breaths(physical(s), &t).empty()) die("no breaths");
    rt = t;
  });
  const double t_phys = best_seconds(runs, [&] { (void)physical(s); });
  // t_despike is not added here, because the breakdown below treats it as a part of the filter
  // time.
  const double ours_total = t_filter + t_detect + t_metrics;
  const double ref_total = t_ref - t_phys;
  std::printf("\nclean %.0f min, %.0f samples, %zu checks, %zu cycles\n", hour_minutes, n,
              candidate->trace.entries.size(), det.cycles.size());
  // Stage costs are differences between separately timed runs, so timing noise can distort small
  // ones, above all the cut-off checks.
  std::printf(
      "ours: despiking %.3g samples/s; band-pass passes, extensions, decimation and statistics "
      "%.3g samples/s; cut-off checks %.3g s in all; detection %.3g s; metrics %.3g s\n",
      n / t_despike, n / (t_no_checks - t_despike), t_filter - t_no_checks, t_detect, t_metrics);
  std::printf("reference: median %.3g samples/s, band-pass %.3g samples/s, counting %.3g s\n",
              n / rt.median_s, n / rt.band_pass_s, rt.count_s);
  // The ratio is reference time over our time: 2 s against 1 s gives 2.0, meaning ours is twice as
  // fast.
  std::printf("ours %.3g samples/s, reference %.3g samples/s, ratio %.3f (goal >= 1.0)\n",
              n / ours_total, n / ref_total, ref_total / ours_total);
  return 0;
}
