/*
 * Produces the motion part of a session's staging folder: filtered axes, one-second averages,
 * epoch measures, steps, METs and altitude. motion_support finds three matching axes, settles one
 * sample interval for all of them, and derives a low-passed and a high-passed version of each,
 * which the later stages read. Each stage adds its file names to written and fills in the summary;
 * the first failed write ends the run with its error. Without a complete set of equally long axes
 * it succeeds with an untouched summary and writes nothing.
 */
#include "tzor/api/managed/support/motion_worker.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "../../log_bridge.hpp"
#include "tzor/api/bundle/sample_files.hpp"
#include "tzor/api/bundle/utilities.hpp"
#include "tzor/api/managed/support/motion_filters.hpp"
#include "tzor/api/managed/support/motion_measures.hpp"

namespace tzor::api::managed::support {

namespace fs = std::filesystem;

std::vector<double> physical_values(const decode::BundleChannel& channel) {
  const auto raw = channel.samples();
  std::vector<double> out(raw.size());
  const double slope = channel.descriptor.slope, constant = channel.descriptor.constant;
  for (std::size_t i = 0; i < raw.size(); ++i)
    out[i] = static_cast<double>(raw[i]) * slope + constant;
  return out;
}

// Estimates the interval from up to 64 forward tick steps. Without ticks it assumes 1000 us, and
// when no tick moves forward it falls back on the channel's own dwDivider.
std::uint64_t motion_sample_interval_us(const decode::DecodedSession& session,
                                        const decode::BundleChannel& x_axis) {
  const auto ticks = decode::tick_values_for(session, x_axis.descriptor.tick_file);
  if (!ticks) return 1000;
  std::vector<std::uint64_t> steps;
  for (std::size_t i = 1; i < ticks->size() && steps.size() < 64; ++i) {
    // Subtracting as unsigned and reading the result as signed survives a counter that wraps: from
    // 2147483647 to -2147483647 the step is 2. Repeated or backward ticks give zero or less and
    // are skipped.
    const auto d = static_cast<std::int32_t>(static_cast<std::uint32_t>((*ticks)[i]) -
                                             static_cast<std::uint32_t>((*ticks)[i - 1]));
    if (d > 0) steps.push_back(static_cast<std::uint64_t>(d) * 1000);
  }
  if (steps.empty()) return x_axis.descriptor.dwDivider;
  std::sort(steps.begin(), steps.end());
  // Takes the lower middle value, so the result is a step that really occurred and a few gaps do
  // not shift it: 10, 10, 12 and 14 ms give 10 ms.
  return steps[(steps.size() - 1) / 2];
}

// Inverts raw * slope + constant. A slope of 0 or NaN and a non-finite value have no usable
// inverse and yield 0.
std::int32_t back_to_raw(double v, double slope, double constant) {
  if (slope == 0 || std::isnan(slope) || !std::isfinite(v)) return 0;
  const double r = std::round((v - constant) / slope);
  if (std::isnan(r)) return 0;
  // Both limits are tested before the cast, since converting an out-of-range double to an integer
  // is undefined behaviour.
  if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

namespace {

std::string hertz_text(double fs) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, fs, std::chars_format::fixed, 2);
  return std::string(buf, r.ptr);
}

// Holds pointers into the channel map, so it is valid only while that map lives and its entries
// stay put.
struct Axes {
  const decode::BundleChannel *x, *y, *z;
};

std::optional<Axes> find_axes(const ChannelMap& channels) {
  // A set is taken only when all three of its channels exist, so axes from the two families are
  // never mixed. The first family wins when both are complete.
  for (const auto& names : {std::array<std::string_view, 3>{"XMT", "YMT", "ZMT"},
                            std::array<std::string_view, 3>{"MXR", "MYR", "MZR"}}) {
    const auto x = channels.find(names[0]), y = channels.find(names[1]),
               z = channels.find(names[2]);
    if (x != channels.end() && y != channels.end() && z != channels.end())
      return Axes{&x->second, &y->second, &z->second};
  }
  return std::nullopt;
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be examined simply counts as no
  // file.
  return fs::is_regular_file(p, ec);
}

// Axis samples from which the axes are filtered side by side (about twenty minutes at 100 Hz).
constexpr std::size_t kAxesBesideFrom = std::size_t{1} << 17;

// The three axes filtered at once, axes 1 and 2 on threads of their own (or here, when no
// thread can be had): the bundle's first archive block waits for this worker's files, and the
// axes were most of its time. Each axis is worked out by itself, so the values are the same;
// the first exception in axis order is rethrown once all have ended.
void filter_axes_side_by_side(std::size_t samples, const std::function<void(int)>& axis) {
  // Short sessions are filtered axis after axis: threads would cost more than they save.
  if (samples < kAxesBesideFrom) {
    for (int a = 0; a < 3; ++a) axis(a);
    return;
  }
  std::exception_ptr thrown[3];
  // An exception leaving a thread's function would end the program, so each run stores its own in
  // the slot for its axis. No two runs share a slot, so no lock is needed.
  auto guarded = [&](int a) {
    try {
      axis(a);
    } catch (...) {
      thrown[a] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  for (int a = 1; a < 3; ++a) {
    try {
      threads.emplace_back(guarded, a);
    } catch (const std::system_error&) {
      // The failed start is made good here. Letting the error escape would destroy threads that
      // are still joinable, which also ends the program.
      guarded(a);
    }
  }
  guarded(0);
  // All threads must be joined before anything is rethrown, because they still refer to thrown and
  // axis.
  for (auto& t : threads) t.join();
  for (const auto& e : thrown)
    if (e) std::rethrow_exception(e);
}

}  // namespace

std::expected<MotionSupportSummary, WorkerError> motion_support(
    const fs::path& staging, const decode::DecodedSession& session, const ChannelMap& channels,
    std::vector<std::string>& written) {
  MotionSupportSummary summary;
  const auto axes = find_axes(channels);
  if (!axes) return summary;
  const decode::BundleChannel* axis[3] = {axes->x, axes->y, axes->z};
  const std::size_t n = axis[0]->samples().size();
  // The later stages pair samples of the axes by index, so unequal lengths end the work here,
  // without an error.
  if (axis[1]->samples().size() != n || axis[2]->samples().size() != n) return summary;

  const std::uint64_t interval = motion_sample_interval_us(session, *axes->x);
  std::vector<double> physical[3], low[3], high[3];
  // Each call writes only element a of the three arrays, which is what allows the calls to run at
  // the same time. Both filters start from the physical values, not from each other's output.
  filter_axes_side_by_side(n, [&](int a) {
    physical[a] = physical_values(*axis[a]);
    low[a] = lowpass_20hz_zero_phase(physical[a], interval);
    high[a] = highpass_1hz_butterworth4(physical[a], interval);
  });

  static constexpr std::string_view kFiltNames[3] = {"FILTMXR", "FILTMYR", "FILTMZR"};
  for (int a = 0; a < 3; ++a) {
    const std::string name(kFiltNames[a]);
    if (auto w = bundle::write_f64_be_file(staging / (name + ".dbin"), low[a]); !w)
      return std::unexpected(std::move(w.error()));
    written.push_back(name + ".dbin");
    std::vector<std::int32_t> raw(low[a].size());
    for (std::size_t i = 0; i < raw.size(); ++i)
      raw[i] = back_to_raw(low[a][i], axis[a]->descriptor.slope, axis[a]->descriptor.constant);
    if (auto w = bundle::write_i32_be_file(staging / (name + ".bin"), raw); !w)
      return std::unexpected(std::move(w.error()));
    written.push_back(name + ".bin");
  }

  for (std::string_view gyro : {"GyroX", "GyroY", "GyroZ"}) {
    const std::string source = std::string(gyro) + ".bin";
    // Needs both the channel and its file in staging, since the alias is made from the file. A
    // gyro axis that lacks either is skipped.
    if (!channels.contains(gyro) || !is_file(staging / source)) continue;
    const std::string alias = "FILT" + source;
    if (auto l = bundle::link_or_copy_file(staging / source, staging / alias); !l)
      return std::unexpected(std::move(l.error()));
    written.push_back(alias);
  }

  const std::uint64_t chunk = samples_per_span(1'000'000.0, interval);
  static constexpr std::string_view kAvNames[3] = {"AVX.dbin", "AVY.dbin", "AVZ.dbin"};
  std::vector<double> av[3];
  for (int a = 0; a < 3; ++a) {
    // Averages the absolute high-passed signal over one second, 100 samples at 10000 us. Absolute
    // values keep swings to either side from cancelling.
    av[a] = chunk_mean_abs(high[a], chunk);
    if (auto w = bundle::write_f64_be_file(staging / std::string(kAvNames[a]), av[a]); !w)
      return std::unexpected(std::move(w.error()));
  }
  // These names are added only after all three files exist, unlike the filtered axes above, which
  // are listed one by one.
  for (const auto name : kAvNames) written.emplace_back(name);
  summary.av_written = true;
  {
    double sum = 0;
    std::size_t count = 0;
    // The mean motility comes from the first axis alone. Non-finite averages are skipped, and if
    // none remain the field is left unset.
    for (double v : av[0])
      if (std::isfinite(v)) {
        sum += v;
        ++count;
      }
    if (count > 0) summary.mean_motility = sum / static_cast<double>(count);
  }

  const auto mad_xyz = mad_xyz_per_epoch(high[0], high[1], high[2], interval);
  const auto mads = mad_magnitude_per_epoch(high[0], high[1], high[2], interval);
  if (auto w = write_mads_json(staging, "MADxyz.json", mad_xyz, written); !w)
    return std::unexpected(std::move(w.error()));
  if (auto w = write_mads_json(staging, "MADs.json", mads, written); !w)
    return std::unexpected(std::move(w.error()));

  const auto vm = channels.find("AccelVectorMag");
  if (vm != channels.end()) {
    const fs::path target = staging / "FILTAccelVectorMag.bin";
    // An existing file is linked or copied; otherwise the same name is written from the samples in
    // memory, so the alias does not depend on the source file.
    if (const fs::path source = staging / "AccelVectorMag.bin"; is_file(source)) {
      if (auto l = bundle::link_or_copy_file(source, target); !l)
        return std::unexpected(std::move(l.error()));
    } else if (auto w = bundle::write_i32_be_file(target, vm->second.samples()); !w) {
      return std::unexpected(std::move(w.error()));
    }
    written.emplace_back("FILTAccelVectorMag.bin");
    summary.accel_vector_mag_written = true;
  }

  {
    std::optional<ScaledRaw> magnitude;
    if (vm != channels.end())
      magnitude =
          ScaledRaw{vm->second.samples(), axes->x->descriptor.slope, axes->x->descriptor.constant};
    const auto ticks = decode::tick_values_for(session, axes->x->descriptor.tick_file);
    const auto steps =
        detect_steps(physical[0], physical[1], physical[2], magnitude, ticks, interval);
    // The detector measures no impact (every impactValue is 0.0), so no mean impact is
    // reported: a zero here would read as a measured result.
    summary.step_count = steps.size();
    // When no steps are found the count is still reported as 0, but no StepSet.json appears and
    // stepset_written stays as it was.
    if (!steps.empty()) {
      if (auto w = write_stepset_json(staging, steps, written); !w)
        return std::unexpected(std::move(w.error()));
      summary.stepset_written = true;
    }
  }

  // Checked here as well as in mets_per_epoch, which returns an empty list both for this case and
  // for too short a recording; only here can the reason be logged. An interval of 0 never enters
  // this branch, so the division is defined.
  if (mets_resampling_exceeds_cap(n, interval)) {
    const double fs = 1'000'000.0 / static_cast<double>(interval);
    detail::log_warning("motion METs skipped: resampling " + std::to_string(n) + " samples at " +
                        hertz_text(fs) + " Hz would exceed 48 hours at 30 Hz");
  } else if (const auto mets = mets_per_epoch(low[0], low[1], low[2], interval); !mets.empty()) {
    if (auto w = write_mads_json(staging, "METsF.json", mets, written); !w)
      return std::unexpected(std::move(w.error()));
    double sum = 0;
    for (double v : mets) sum += v;
    const double mean = sum / static_cast<double>(mets.size());
    // The mean is published only when it is finite and not negative; otherwise mean_mets keeps its
    // initial state.
    if (std::isfinite(mean) && !(mean < 0)) summary.mean_mets = mean;
  }

  // Holds the same values as MADxyz.json, one per six-second epoch, this time as a binary channel.
  if (auto w = bundle::write_f64_be_file(staging / "MotilityIntensity.dbin", mad_xyz); !w)
    return std::unexpected(std::move(w.error()));
  written.emplace_back("MotilityIntensity.dbin");
  summary.motility_intensity_written = true;
  summary.derived_channel_names.emplace_back("MotilityIntensity");

  // Altitude needs only the pressure channel, yet it is reached only when the motion axes were
  // usable, because the early returns above skip it too.
  if (const auto p = channels.find("P_sc"); p != channels.end()) {
    const auto altitude = altitude_from_pressure(physical_values(p->second));
    if (auto w = bundle::write_f64_be_file(staging / "Altitude.dbin", altitude); !w)
      return std::unexpected(std::move(w.error()));
    written.emplace_back("Altitude.dbin");
    summary.altitude_written = true;
    summary.derived_channel_names.emplace_back("Altitude");
  }
  return summary;
}

std::expected<MotionSupportOutput, WorkerError> motion_support_worker(
    const fs::path& staging, const decode::DecodedSession& session, const ChannelMap& channels) {
  const auto started = std::chrono::steady_clock::now();
  MotionSupportOutput out;
  // The file names go straight into out.written, while the timing is added only on success; on an
  // error the caller receives neither.
  auto summary = motion_support(staging, session, channels, out.written);
  if (!summary) return std::unexpected(std::move(summary.error()));
  out.summary = std::move(*summary);
  bundle::push_stage_timing(out.timings, "managed.support.motion_support", started);
  return out;
}

}  // namespace tzor::api::managed::support
