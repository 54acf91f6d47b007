// bench_ecg_beats: our ECG filter and detector beside a textbook Pan-Tompkins detector, on
// 30-minute generated core sessions with ectopy at five lead-noise levels (accuracy against the
// generator's R peaks, ±150 ms), and on a clean hour for speed. Sessions are generated here with
// tools/kvdsynth, decoded and gridded by the product, untimed. Beside each detector, evenly spaced
// detections as many as it made show what the ±150 ms window grants by chance at that rate.
//
// usage: bench_ecg_beats --kvdsynth PATH --work DIR [--minutes M] [--hour-minutes M]

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pan_tompkins.hpp"
#include "tzor/api/bundle/utilities.hpp"
#include "tzor/api/decode/decode_session.hpp"
#include "tzor/api/decode/tick_grid.hpp"
#include "tzor/api/ecg/beat_detection.hpp"
#include "tzor/api/ecg/lead_filter.hpp"
#include "tzor/api/ecg/lead_workers.hpp"

#include "support/best_seconds.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tzor;
using Clock = std::chrono::steady_clock;
using tzor::bench_support::best_seconds;
// One scale for despiking, filtering and the channel descriptors, so the separate stages and the
// combined lead preparation work on the same signal.
constexpr double kLeadSlope = 4.7683723096270114e-05;

// The four integer arrays run in parallel: index k is the same instant in each, and grid[k] is its
// tick in milliseconds. The true R peaks use the same unit, so they compare directly with
// detections.
struct Session {
  std::vector<std::int32_t> grid, ecg, v2, v3;
  std::vector<double> truth_ticks;
};

// Being noreturn, it lets callers use a result right after checking it. It ends the process with
// status 1.
[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench_ecg_beats: %s\n", why.c_str());
  std::exit(1);
}

// Runs the generator, reads the file list and true peaks from its expected-results JSON, decodes
// the files, and puts the leads on one tick grid. Any failure it checks for ends the program,
// since a score on partial data would mislead.
Session generate(const std::string& kvdsynth, const fs::path& work, const std::string& tag,
                 double minutes, double noise) {
  const fs::path out = work / tag;
  char cmd[2048];
  // The generator takes seconds, so 30 minutes is passed as 1800. The quotes keep paths with
  // spaces in one argument.
  std::snprintf(cmd, sizeof cmd,
                "'%s' --out '%s' --scenario core-5min --duration %g --ectopy --lead-noise-mv %g "
                "> /dev/null",
                kvdsynth.c_str(), out.c_str(), minutes * 60, noise);
  if (std::system(cmd) != 0) die("kvdsynth failed");
  const fs::path dir = out / "core-5min";
  auto oracle = api::bundle::read_json_value(dir / "core-5min.expected.json");
  if (!oracle) die(oracle.error().message);
  std::vector<fs::path> files;
  for (const auto& f : oracle->find("files")->as_array())
    files.push_back(dir / f.find("path")->as_string());
  auto decoded = api::decode::decode_session_sources("core-5min", files, files[0].string(),
                                                     std::nullopt, std::nullopt, true);
  if (!decoded) die(decoded.error().chain());
  auto& d = std::get<api::decode::DecodedSession>(*decoded);
  Session s;
  s.grid = *api::decode::build_ticks_a_grid(d);
  // Both leads are filled against the same ticks, so equal indices in ecg and v2 belong together;
  // the subtraction below relies on it.
  s.ecg = *api::decode::fill_tick_gaps(d.channels.ECG, d.channels.TicksA, false);
  s.v2 = *api::decode::fill_tick_gaps(d.channels.V2ecg, d.channels.TicksA, false);
  // The third lead is ECG minus V2. The subtraction is done in 64 bits and then clamped:
  // 2,000,000,000 minus -2,000,000,000 becomes 2,147,483,647 instead of overflowing.
  for (std::size_t k = 0; k < s.ecg.size(); ++k)
    s.v3.push_back(static_cast<std::int32_t>(std::clamp<std::int64_t>(
        static_cast<std::int64_t>(s.ecg[k]) - s.v2[k], INT32_MIN, INT32_MAX)));
  const auto& truth = *oracle->find("truth");
  // Peaks are given in seconds from the first tick. With a first tick of 1000, a peak at 2.5 s
  // becomes tick 3500.
  const double first = truth.find("first_tick")->as_double();
  for (const auto& r : truth.find("r_peaks_s")->as_array())
    s.truth_ticks.push_back(first + 1000 * r.as_double());
  // The noise levels reuse one tag and so one directory; removing it keeps a session's files out
  // of the next.
  fs::remove_all(out);
  return s;
}

// Counts of matched peaks, missed peaks and surplus detections, with the mean and standard
// deviation of detection minus truth in milliseconds. A positive mean is a late detector.
struct Score {
  std::size_t tp = 0, fn = 0, fp = 0;
  double mean = 0, sd = 0;
};

// One to one within ±150 ms, both lists in ascending order; only truth and detections at or
// after from_tick count.
Score match(const std::vector<double>& truth, const std::vector<double>& found, double from_tick) {
  // Walks both lists once with j as the next free detection. It takes the earliest one in the
  // window, not the nearest. For a peak at 1000 and detections at 840, 1100 and 1120, 840 is
  // passed over, 1100 matches with error +100, and 1120 is left for the next peak.
  Score s;
  std::vector<double> err;
  std::size_t j = 0;
  std::vector<bool> used(found.size(), false);
  for (double t : truth) {
    if (t < from_tick) continue;
    while (j < found.size() && found[j] < t - 150) ++j;
    if (j < found.size() && std::fabs(found[j] - t) <= 150) {
      used[j] = true;
      err.push_back(found[j] - t);
      ++s.tp;
      // Moving on uses the detection up, so two close peaks cannot share it.
      ++j;
    } else {
      // j stays put, because the detection it points at may belong to a later peak.
      ++s.fn;
    }
  }
  // Detections passed over by the walk, and those after the last peak, were not marked and count
  // as false here.
  for (std::size_t k = 0; k < found.size(); ++k)
    if (!used[k] && found[k] >= from_tick) ++s.fp;
  for (double e : err) s.mean += e;
  if (!err.empty()) s.mean /= static_cast<double>(err.size());
  for (double e : err) s.sd += (e - s.mean) * (e - s.mean);
  // Sample deviation, dividing by n - 1; it needs two errors, so a single match reports 0.
  if (err.size() > 1) s.sd = std::sqrt(s.sd / static_cast<double>(err.size() - 1));
  return s;
}

// The detector gets both the raw and the filtered lead. Its peak times are divided by 1000 to
// bring them to the grid's milliseconds.
std::vector<double> ours(const Session& s) {
  const auto filtered = api::ecg::filter_ecg_lead(s.ecg, 1.0, kLeadSlope, 0.0);
  std::vector<double> t;
  for (const auto& b : api::ecg::detect_ecg_beats(s.ecg, filtered, s.grid, 1.0))
    t.push_back(b.RPeakTime / 1000);
  return t;
}

// Detections at an even spacing that ignore the signal, as many as a detector made over the
// record: the sensitivity the ±150 ms window grants by chance at that detection rate.
std::vector<double> blind(const Session& s, std::size_t count) {
  std::vector<double> t;
  const double first = s.grid.front(), span = s.grid.back() - first;
  // Places each detection in the middle of its share of the record: three over a span of 600 fall
  // at 100, 300 and 500. A count of zero skips the loop, so nothing is divided by it.
  for (std::size_t k = 0; k < count; ++k)
    t.push_back(first + span * (static_cast<double>(k) + 0.5) / static_cast<double>(count));
  return t;
}

std::vector<double> reference(const Session& s) {
  std::vector<double> t;
  // The reference detector returns sample indices, which the grid turns into ticks.
  for (std::size_t i : bench::pan_tompkins(s.ecg, 1000)) t.push_back(s.grid[i]);
  return t;
}

void print_score(const char* who, double noise, const char* span, const Score& s) {
  // Sensitivity is the share of true peaks found and +P the share of detections that are right. An
  // empty denominator prints 0.
  const double se = s.tp + s.fn ? 100.0 * s.tp / static_cast<double>(s.tp + s.fn) : 0;
  const double pp = s.tp + s.fp ? 100.0 * s.tp / static_cast<double>(s.tp + s.fp) : 0;
  std::printf(
      "%-13s noise %.2f mV %-9s TP %6zu FN %5zu FP %5zu  Se %7.3f %%  +P %7.3f %%  "
      "error %+7.2f ± %6.2f ms\n",
      who, noise, span, s.tp, s.fn, s.fp, se, pp, s.mean, s.sd);
}

}  // namespace

int main(int argc, char** argv) {
  std::string kvdsynth;
  fs::path work;
  double minutes = 30, hour_minutes = 60;
  // Each option takes a value, so arguments are read in pairs.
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
    else
      die("unknown option " + a);
  }
  if (kvdsynth.empty() || work.empty()) die("usage: --kvdsynth PATH --work DIR");

  for (double noise : {0.0, 0.05, 0.1, 0.2, 0.4}) {
    // One session per noise level serves both detectors and the blind rows, so their scores differ
    // by detector and not by data.
    const Session s = generate(kvdsynth, work, "acc", minutes, noise);
    const auto a = ours(s), b = reference(s);
    // Scoring from 10 s on leaves out the start of the record, where a detector may still be
    // adapting; -1e300 in the other rows means no cut-off.
    const double from = s.grid.front() + 10000;
    print_score("ours", noise, "whole", match(s.truth_ticks, a, -1e300));
    print_score("ours", noise, "from 10 s", match(s.truth_ticks, a, from));
    print_score("pan-tompkins", noise, "whole", match(s.truth_ticks, b, -1e300));
    print_score("pan-tompkins", noise, "from 10 s", match(s.truth_ticks, b, from));
    print_score("blind, ours#", noise, "whole", match(s.truth_ticks, blind(s, a.size()), -1e300));
    print_score("blind, p-t#", noise, "whole", match(s.truth_ticks, blind(s, b.size()), -1e300));
  }

  const Session s = generate(kvdsynth, work, "speed", hour_minutes, 0.0);
  const double n = static_cast<double>(s.ecg.size());
  std::vector<double> filtered;
  // Timed alone so that its share can be taken out of the filter time below; the printed band-pass
  // rate is samples over t_filter minus t_despike.
  const double t_despike = best_seconds(3, [&] {
    auto d = api::ecg::despike_samples(s.ecg, kLeadSlope, 0.0);
    if (d.size() != s.ecg.size()) die("despike");
  });
  // Keeps its output, which the detection timing reads, so this has to run first.
  const double t_filter =
      best_seconds(3, [&] { filtered = api::ecg::filter_ecg_lead(s.ecg, 1.0, kLeadSlope, 0.0); });
  const double t_detect = best_seconds(3, [&] {
    auto beats = api::ecg::detect_ecg_beats(s.ecg, filtered, s.grid, 1.0);
    if (beats.empty()) die("no beats");
  });
  const double t_pt = best_seconds(3, [&] {
    if (bench::pan_tompkins(s.ecg, 1000).empty()) die("no beats");
  });
  // Our two stages are added up because the reference does its whole job in one call. With 3.6
  // million samples, 0.1 s for each stage gives 1.8e7 samples/s.
  const double ours_rate = n / (t_filter + t_detect), pt_rate = n / t_pt;
  std::printf("\nclean %.0f min, %.0f samples per lead\n", hour_minutes, n);
  std::printf(
      "ours: despiking %.3g samples/s (goal >= 4e7), band-pass %.3g samples/s, detection %.3g "
      "samples/s\n",
      n / t_despike, n / (t_filter - t_despike), n / t_detect);
  std::printf(
      "ours filter + detection %.3g samples/s, pan-tompkins %.3g samples/s, ratio %.3f "
      "(goal >= 0.35)\n",
      ours_rate, pt_rate, ours_rate / pt_rate);

  api::ecg::ChannelMap one, three;
  // The channel only refers to the samples through a span, so the session must outlive both maps.
  auto channel = [&](const char* name, const std::vector<std::int32_t>& v) {
    api::decode::BundleChannel c;
    c.values = std::span<const std::int32_t>(v);
    c.descriptor.name = name;
    c.descriptor.tick_file = "TicksA";
    c.descriptor.slope = kLeadSlope;
    return c;
  };
  one.emplace("ECG", channel("ECG", s.ecg));
  // Copied before the other leads are added, so both maps hold the same ECG channel.
  three = one;
  three.emplace("V2ecg", channel("V2ecg", s.v2));
  three.emplace("V3ecg", channel("V3ecg", s.v3));
  // The key must equal the tick_file name in the descriptors, which is how a channel names its
  // ticks.
  const api::decode::TickArrayMap ticks{{"TicksA", s.grid}};
  const double duration = hour_minutes * 60;
  const double t1 =
      best_seconds(3, [&] { (void)api::ecg::prepare_and_detect_leads(one, ticks, duration); });
  const double t3 =
      best_seconds(3, [&] { (void)api::ecg::prepare_and_detect_leads(three, ticks, duration); });
  // The ratio reduces to 3 × t1 / t3. Leads handled one after another would give about 1 and fully
  // parallel ones 3; with t1 = 1.00 s and t3 = 1.05 s it is 2.86, which meets the goal.
  std::printf(
      "prepare_and_detect_leads: one lead %.3g samples/s, three leads %.3g samples/s, "
      "ratio %.3f (goal >= 2.8)\n",
      n / t1, 3 * n / t3, (3 * n / t3) / (n / t1));
  return 0;
}
