/*
 * Turns accelerometer axes into activity measures: deviation per six-second epoch, step times,
 * METs and, from pressure, relative altitude. The two deviation measures share per_epoch, which
 * cuts the axes into matching epochs and passes each triple to a small function. The METs path is
 * a longer chain of band-pass, resampling to 30 Hz, a second band-pass, quantising and summing.
 * The numeric functions touch no files; the JSON writers at the end store their results and record
 * each file name.
 */
#include "tzor/api/managed/support/motion_measures.hpp"

#include <algorithm>
#include <cmath>

#include "tzor/api/bundle/metadata.hpp"
#include "tzor/api/managed/support/motion_filters.hpp"
#include "tzor/json/write.hpp"

namespace tzor::api::managed::support {

namespace {

std::uint64_t epoch_samples(std::uint64_t interval_us) {
  return samples_per_span(6'000'000.0, interval_us);
}

// Rounds up so that a partial epoch at the end counts: 3100 samples in epochs of 1500 make 3.
std::size_t epoch_count(std::size_t len, std::uint64_t e) {
  return static_cast<std::size_t>(len / e + (len % e != 0 ? 1 : 0));
}

std::span<const double> epoch_of(std::span<const double> axis, std::size_t j, std::uint64_t e) {
  const std::size_t start = static_cast<std::size_t>(j * e);
  // An epoch beyond the end is empty, and the last one may be shorter than e.
  if (start >= axis.size()) return {};
  const std::size_t len = std::min<std::size_t>(static_cast<std::size_t>(e), axis.size() - start);
  return axis.subspan(start, len);
}

// Mean absolute deviation from the epoch's own mean, after scaling by kGravity. The epoch must not
// be empty, since the count is a divisor; common_epochs sees to that.
double axis_mad(std::span<const double> epoch) {
  std::vector<double> v(epoch.size());
  double sum = 0;
  for (std::size_t i = 0; i < epoch.size(); ++i) {
    v[i] = epoch[i] * kGravity;
    sum += v[i];
  }
  const double count = static_cast<double>(epoch.size());
  const double mean = sum / count;
  double dev = 0;
  for (double s : v) dev += std::fabs(s - mean);
  return dev / count;
}

std::size_t common_epochs(std::span<const double> x, std::span<const double> y,
                          std::span<const double> z, std::uint64_t e) {
  // Taking the smallest count guarantees that every axis has at least one sample in each epoch
  // visited.
  return std::min({epoch_count(x.size(), e), epoch_count(y.size(), e), epoch_count(z.size(), e)});
}

std::expected<void, WorkerError> write_named(const std::filesystem::path& folder,
                                             std::string_view name, const std::string& bytes,
                                             std::vector<std::string>& written) {
  // The name is recorded only once the file has been written.
  if (auto w = bundle::write_document_file(folder / std::string(name), bytes); !w)
    return std::unexpected(std::move(w.error()));
  written.emplace_back(name);
  return {};
}

}  // namespace

namespace {

// One value per epoch of the three axes walked together.
template <class F>
std::vector<double> per_epoch(std::span<const double> x, std::span<const double> y,
                              std::span<const double> z, std::uint64_t interval_us, F value) {
  // An interval of 0 saturates the epoch length, so non-empty axes are then treated as a single
  // epoch.
  const std::uint64_t e = epoch_samples(interval_us);
  const std::size_t epochs = common_epochs(x, y, z, e);
  std::vector<double> out;
  out.reserve(epochs);
  for (std::size_t j = 0; j < epochs; ++j)
    out.push_back(value(epoch_of(x, j, e), epoch_of(y, j, e), epoch_of(z, j, e)));
  return out;
}

}  // namespace

std::vector<double> mad_xyz_per_epoch(std::span<const double> x, std::span<const double> y,
                                      std::span<const double> z, std::uint64_t interval_us) {
  return per_epoch(x, y, z, interval_us, [](auto ex, auto ey, auto ez) {
    const double mx = axis_mad(ex), my = axis_mad(ey), mz = axis_mad(ez);
    // Joins the three per-axis deviations as a vector length. The kGravity factor from axis_mad
    // cancels, leaving thousandths of the input unit: deviations of 0.03, 0.04 and 0 give 50.
    return std::sqrt(mz * mz + (my * my + mx * mx)) / kGravity * 1000;
  });
}

std::vector<double> mad_magnitude_per_epoch(std::span<const double> x, std::span<const double> y,
                                            std::span<const double> z, std::uint64_t interval_us) {
  return per_epoch(x, y, z, interval_us, [](auto ex, auto ey, auto ez) {
    // Here the vector length is taken sample by sample and the deviation is measured on that, so
    // motion that only turns the vector without changing its length adds nothing. Axes of unequal
    // length are cut to the shortest one in the epoch.
    const std::size_t h = std::min({ex.size(), ey.size(), ez.size()});
    std::vector<double> m(h);
    double sum = 0;
    for (std::size_t k = 0; k < h; ++k) {
      m[k] = std::sqrt(ez[k] * ez[k] + (ey[k] * ey[k] + ex[k] * ex[k])) * kGravity;
      sum += m[k];
    }
    const double mean = sum / static_cast<double>(h);
    double dev = 0;
    for (double v : m) dev += std::fabs(v - mean);
    return dev / static_cast<double>(h) / kGravity * 1000;
  });
}

std::vector<StepSetEntry> detect_steps(std::span<const double> x, std::span<const double> y,
                                       std::span<const double> z,
                                       const std::optional<ScaledRaw>& vector_magnitude,
                                       std::optional<std::span<const std::int32_t>> ticks,
                                       std::uint64_t interval_us) {
  // A peak needs a neighbour on each side, hence the minimum of three samples. The axes must agree
  // in length even when a ready-made magnitude is used instead of them.
  if (x.size() != y.size() || x.size() != z.size() || x.size() < 3) return {};
  std::vector<double> s;
  if (vector_magnitude) {
    if (vector_magnitude->raw.size() < 3) return {};
    s.reserve(vector_magnitude->raw.size());
    for (const std::int32_t r : vector_magnitude->raw)
      s.push_back(static_cast<double>(r) * vector_magnitude->slope + vector_magnitude->constant);
  } else {
    s.resize(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
      s[i] = std::sqrt(z[i] * z[i] + (y[i] * y[i] + x[i] * x[i]));
  }
  const std::size_t n = s.size();
  double sum = 0;
  for (double v : s) sum += v;
  const double mu = sum / static_cast<double>(n);
  double sq = 0;
  for (double v : s) sq += (v - mu) * (v - mu);
  const double sigma = std::sqrt(sq / static_cast<double>(n));
  // The floor of 0.001 keeps rounding noise on a nearly flat signal from passing as peaks. With a
  // mean of 1.0 and a deviation of 0.1 the threshold is 1.03.
  const double threshold = mu + std::max(0.3 * sigma, 0.001);

  std::vector<double> times;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    // Equal neighbours are allowed, so each inner sample of a flat top qualifies; the spacing rule
    // below thins them out. The first and last samples are never candidates.
    if (!(s[i] > threshold && s[i] >= s[i - 1] && s[i] >= s[i + 1])) continue;
    // Ticks are scaled by 1000 to match the microseconds of interval_us. A sample beyond the end
    // of the tick list is timed from its index instead.
    if (ticks && i < ticks->size())
      times.push_back(static_cast<double>((*ticks)[i]) * 1000.0);
    else
      times.push_back(static_cast<double>(interval_us) * static_cast<double>(i));
  }
  if (times.empty()) return {};

  double spacing = 1'125'000.0;
  const double span_s = (times.back() - times.front()) / 1'000'000.0;
  // More than 6000 candidates a minute selects the wider spacing: 600 within 5 s make 7200 a
  // minute, so 1.675 s applies. A span of 0, as with a single candidate, must not reach the
  // division.
  if (span_s > 0 && static_cast<double>(times.size()) * 60 / span_s > 6000) spacing = 1'675'000.0;

  std::vector<StepSetEntry> steps{{0.0, times.front()}};
  // The distance is measured from the last accepted step, not the last candidate. With candidates
  // at 0, 0.6 and 1.2 s the second is dropped and the third kept, as 1.2 s exceeds 1.125 s.
  for (std::size_t k = 1; k < times.size(); ++k)
    if (times[k] - steps.back().Time >= spacing) steps.push_back({0.0, times[k]});
  return steps;
}

StepImpact average_step_impact(std::span<const StepSetEntry> steps) {
  std::size_t count = 0;
  double sum = 0;
  for (const auto& s : steps)
    if (std::isfinite(s.impactValue) && !(s.impactValue < 0)) {
      sum += s.impactValue;
      ++count;
    }
  if (count == 0) return {};
  return {true, sum / static_cast<double>(count)};
}

bool mets_resampling_exceeds_cap(std::size_t n, std::uint64_t interval_us) {
  if (n < 2 || interval_us == 0) return false;
  const double fs = 1'000'000.0 / static_cast<double>(interval_us);
  // Written as a negated comparison so that a count that is not a number also exceeds the cap.
  return !(resampled_30hz_count(n, fs) <= static_cast<double>(kMaxMetsResampledCount));
}

std::vector<double> mets_per_epoch(std::span<const double> x, std::span<const double> y,
                                   std::span<const double> z, std::uint64_t interval_us) {
  const std::size_t n = x.size();
  if (n == 0 || y.size() != n || z.size() != n || interval_us == 0) return {};
  const double fs = 1'000'000.0 / static_cast<double>(interval_us);
  // At least six seconds of samples are required, 600 at 100 Hz.
  const double min_samples = std::max(1.0, std::round(6 * fs));
  if (static_cast<double>(n) < min_samples) return {};
  // This must stay ahead of the resampling, which allocates as many values as the count says.
  if (mets_resampling_exceeds_cap(n, interval_us)) return {};

  std::vector<double> axes[3];
  const std::span<const double> in[3] = {x, y, z};
  for (int a = 0; a < 3; ++a) {
    std::vector<double> scaled(in[a].begin(), in[a].end());
    for (double& v : scaled) v *= kGravity;
    // Band-limiting comes before resampling because content above 15 Hz would otherwise fold into
    // the 30 Hz signal.
    axes[a] = resample_to_30hz(bandpass_zero_phase(scaled, fs, 2.5), fs);
  }
  const std::size_t l = std::min({axes[0].size(), axes[1].size(), axes[2].size()});
  if (l == 0) return {};
  for (auto& axis : axes) {
    axis.resize(l);
    axis = bandpass_zero_phase(axis, 30.0, 3.1);
    for (double& v : axis) {
      // Quantises the magnitude: up to 4 it keeps its fraction, above that it is rounded down, and
      // 128 is the ceiling. So 3.7 stays, 4.9 becomes 4 and 300 becomes 128.
      double c = std::fabs(v * 17.127);
      if (c > 4) c = std::floor(c);
      if (c > 128) c = 128;
      v = c;
    }
    // Three samples at 30 Hz make one value, so ten values cover a second and the blocks of 60
    // below cover six seconds.
    axis = chunk_means(axis, 3);
  }
  const std::size_t count = std::min({axes[0].size(), axes[1].size(), axes[2].size()});
  if (count == 0) return {};
  std::vector<double> out;
  out.reserve(count / 60 + 1);
  for (std::size_t start = 0; start < count; start += 60) {
    const std::size_t end = std::min(count, start + 60);
    double s = 0;
    for (std::size_t i = start; i < end; ++i) {
      const double sum = (axes[0][i] + axes[1][i]) + axes[2][i];
      // A sum that is not a number fails this test and adds nothing, so one bad value does not
      // spoil the epoch.
      if (sum > 0) s += sum;
    }
    // With no activity the result is the constant 1.439008, its lowest value, because s only
    // grows. A sum of 1000 gives 2.234008.
    const double mets = s * 0.000795 + 1.439008;
    if (std::isfinite(mets) && !std::signbit(mets)) out.push_back(mets);
  }
  return out;
}

std::vector<double> altitude_from_pressure(std::span<const double> p) {
  std::vector<double> out;
  if (p.empty()) return out;
  out.reserve(p.size());
  // base cancels the first sample's own height, so the series starts at about 0 and rises as
  // pressure falls. From 101000, a reading of 100878 is 122 lower and gives 10.
  const double base = (p[0] - 102000) / 12.2;
  for (double v : p) out.push_back((v - 102000) / -12.2 + base);
  return out;
}

std::expected<void, WorkerError> write_mads_json(const std::filesystem::path& folder,
                                                 std::string_view name,
                                                 std::span<const double> values,
                                                 std::vector<std::string>& written) {
  // No values produce the valid document [], so the file is written even for an empty result.
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    json::append_f64(out, values[i]);
  }
  out += ']';
  return write_named(folder, name, out, written);
}

std::expected<void, WorkerError> write_stepset_json(const std::filesystem::path& folder,
                                                    std::span<const StepSetEntry> steps,
                                                    std::vector<std::string>& written) {
  std::string out = "[";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i) out += ',';
    // The keys are written by hand in a fixed order and need no escaping.
    out += "{\"impactValue\":";
    json::append_f64(out, steps[i].impactValue);
    out += ",\"Time\":";
    json::append_f64(out, steps[i].Time);
    out += '}';
  }
  out += ']';
  return write_named(folder, "StepSet.json", out, written);
}

}  // namespace tzor::api::managed::support
