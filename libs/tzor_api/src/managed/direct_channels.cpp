#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>

#include "tzor/api/bundle/catalogue.hpp"
#include "tzor/api/bundle/shared_routines.hpp"
#include "tzor/api/bundle/writers.hpp"
#include "tzor/api/decode/tick_grid.hpp"
#include "tzor/api/managed/managed_writer.hpp"

namespace tzor::api::managed {

std::int32_t saturating_sub(std::int32_t a, std::int32_t b) {
  const std::int64_t d = std::int64_t{a} - std::int64_t{b};
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      d, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

namespace {

// Values [first, first + count) of impedance_derivative(z), z holding at least two samples.
std::vector<std::int32_t> derivative_run(std::span<const std::int32_t> z, std::size_t first,
                                         std::size_t count) {
  const std::size_t n = z.size();
  std::vector<std::int32_t> d(count);
  std::size_t i = first;
  const std::size_t end = first + count;
  if (i == 0 && i < end) d[i++ - first] = saturating_sub(z[1], z[0]);
  for (const std::size_t inner = std::min(end, n - 1); i < inner; ++i)
    d[i - first] = saturating_sub(z[i + 1], z[i - 1]);
  if (i < end) d[i - first] = saturating_sub(z[n - 1], z[n - 2]);
  return d;
}

// ECG - V2ecg, saturated, for samples [first, first + count).
std::vector<std::int32_t> lead_difference_run(std::span<const std::int32_t> a,
                                              std::span<const std::int32_t> b, std::size_t first,
                                              std::size_t count) {
  std::vector<std::int32_t> v(count);
  for (std::size_t k = 0; k < count; ++k) v[k] = saturating_sub(a[first + k], b[first + k]);
  return v;
}

}  // namespace

std::vector<std::int32_t> impedance_derivative(std::span<const std::int32_t> z) {
  if (z.size() < 2) return std::vector<std::int32_t>(z.size(), 0);
  return derivative_run(z, 0, z.size());
}

namespace {

// Runs each job on a thread of its own (or here, when no thread can be had) while `here` runs on
// this thread; once all have ended, rethrows the first exception in job order, `here`'s last.
void run_side_by_side(std::span<const std::function<void()>> jobs,
                      const std::function<void()>& here) {
  std::vector<std::exception_ptr> thrown(jobs.size() + 1);
  auto guarded = [&](std::size_t k, const std::function<void()>& job) {
    try {
      job();
    } catch (...) {
      thrown[k] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(jobs.size());
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    try {
      threads.emplace_back(guarded, k, std::cref(jobs[k]));
    } catch (const std::system_error&) {
      guarded(k, jobs[k]);  // no thread to be had: run here instead
    }
  }
  guarded(jobs.size(), here);
  for (auto& t : threads) t.join();
  for (const auto& e : thrown)
    if (e) std::rethrow_exception(e);
}

}  // namespace

std::expected<std::vector<decode::BundleChannel>, WorkerError> materialize_direct_channels(
    const decode::DecodedSession& session, std::vector<std::int32_t>* grid_out) {
  const auto& c = session.channels;
  std::vector<decode::BundleChannel> list;
  auto direct = [&](std::string_view name) {
    const auto spec = bundle::direct_channel_spec(name);
    const auto values = bundle::direct_channel_values(session, name);
    if (spec && values && !values->empty())
      list.push_back(decode::BundleChannel{*values, *spec, false});
  };
  direct("ECG");
  direct("V2ecg");
  if (!c.Z0.empty())
    list.push_back(decode::BundleChannel{std::span<const std::int32_t>(c.Z0),
                                         bundle::z0_channel_descriptor(), false});
  for (std::string_view n : {"SCL", "Visrc", "BAT", "P_sc", "T_sc", "magX", "magY", "magZ", "MXR",
                             "MYR", "MZR", "GyroX", "GyroY", "GyroZ"})
    direct(n);
  if (!c.MotAux.empty())
    if (const auto spec = bundle::direct_channel_spec("MotAux"))
      list.push_back(decode::BundleChannel{std::span<const std::int32_t>(c.MotAux), *spec, false});
  // The steps every TicksA channel is laid by, worked out once from the ticks. When they are
  // one consecutive run, laying keeps samples [1, 1 + keep) of a channel at least as long as
  // the ticks, and the grid is that run of the ticks themselves, with no skip to warn of.
  const auto plan = decode::TickGapPlan::make(c.TicksA, decode::grid_slot_limit(session));
  const std::optional<std::size_t> keep =
      plan && plan->kept_run() ? plan->kept_run() : std::nullopt;
  auto kept = [&](std::size_t samples) { return keep && samples >= c.TicksA.size(); };

  // The derived channels are worked out side by side on threads of their own while the grid is
  // laid here (it may log, under this thread's run log); they join the list in its order. A
  // derived TicksA channel that a kept run lays is worked out for that run alone.
  const bool with_v3 = !c.ECG.empty() && c.ECG.size() == c.V2ecg.size();
  const bool with_accel =
      !c.MXR.empty() && c.MXR.size() == c.MYR.size() && c.MXR.size() == c.MZR.size();
  auto on_grid = [](std::string_view name) {
    const auto spec = bundle::direct_channel_spec(name);
    return spec && spec->tick_file == "TicksA";
  };
  const bool v3_kept = with_v3 && on_grid("V3ecg") && kept(c.ECG.size());
  const bool dzdt_kept = !c.Z0.empty() && on_grid("DZDT") && kept(c.Z0.size());
  std::vector<std::int32_t> v3, dzdt, accel;
  std::vector<std::function<void()>> jobs;
  if (with_v3)
    jobs.emplace_back([&] {
      v3 = v3_kept ? lead_difference_run(c.ECG, c.V2ecg, 1, *keep)
                   : lead_difference_run(c.ECG, c.V2ecg, 0, c.ECG.size());
    });
  if (!c.Z0.empty())
    jobs.emplace_back(
        [&] { dzdt = dzdt_kept ? derivative_run(c.Z0, 1, *keep) : impedance_derivative(c.Z0); });
  if (with_accel)
    jobs.emplace_back([&] { accel = decode::accel_vector_magnitude(c.MXR, c.MYR, c.MZR); });

  std::expected<std::vector<std::int32_t>, WorkerError> grid;
  run_side_by_side(jobs, [&] {
    if (keep) {
      const auto run = std::span<const std::int32_t>(c.TicksA).subspan(1, *keep);
      grid = std::vector<std::int32_t>(run.begin(), run.end());
    } else {
      grid = decode::build_ticks_a_grid(session);
    }
  });
  if (with_v3) bundle::push_direct_channel(list, "V3ecg", std::move(v3));
  if (!c.Z0.empty()) {
    // DZ is Z0's samples: it borrows them rather than copying.
    list.push_back(decode::BundleChannel{std::span<const std::int32_t>(c.Z0),
                                         bundle::dz_channel_descriptor(), true});
    bundle::push_direct_channel(list, "DZDT", std::move(dzdt));
  }
  if (with_accel) bundle::push_direct_channel(list, "AccelVectorMag", std::move(accel));
  auto laid_when_derived = [&](const decode::BundleChannel& ch) {
    return ch.derived && ((v3_kept && ch.descriptor.name == "V3ecg") ||
                          (dzdt_kept && ch.descriptor.name == "DZDT"));
  };
  if (!grid) return std::unexpected(std::move(grid.error()));
  if (grid->empty()) return list;
  if (grid_out) *grid_out = std::move(*grid);

  // With one consecutive run a channel keeps a run of its own samples: a borrowed channel
  // borrows that run and an owned one (none is left on this road) is cut in place, so nothing
  // is copied. Any other channel
  // is laid by itself, four at a time on threads of their own; the results keep list order and
  // the first failure in list order is the stage's (no run is kept from a failed plan).
  std::vector<std::size_t> todo;
  for (std::size_t i = 0; i < list.size(); ++i) {
    decode::BundleChannel& ch = list[i];
    const auto samples = ch.samples();
    if (ch.descriptor.tick_file != "TicksA" || samples.empty() || laid_when_derived(ch)) continue;
    if (!kept(samples.size())) {
      todo.push_back(i);
      continue;
    }
    if (auto* owned = std::get_if<std::vector<std::int32_t>>(&ch.values)) {
      owned->resize(1 + *keep);
      owned->erase(owned->begin());
    } else {
      ch.values = samples.subspan(1, *keep);
    }
  }
  using Laid = std::expected<std::vector<std::int32_t>, WorkerError>;
  std::vector<std::optional<Laid>> laid(todo.size());
  std::vector<std::exception_ptr> thrown(todo.size());
  auto lay = [&](std::size_t k) {
    try {
      const auto samples = list[todo[k]].samples();
      // A shorter channel pairs fewer samples than the plan walked: it is walked by itself.
      if (samples.size() < c.TicksA.size())
        laid[k].emplace(decode::fill_tick_gaps(samples, c.TicksA, false, nullptr,
                                               decode::grid_slot_limit(session)));
      else if (!plan)
        laid[k].emplace(std::unexpected(plan.error()));
      else
        laid[k].emplace(plan->apply(samples));
    } catch (...) {
      thrown[k] = std::current_exception();
    }
  };
  for (std::size_t first = 0; first < todo.size(); first += bundle::kWriterGroupSize) {
    const std::size_t n = std::min(bundle::kWriterGroupSize, todo.size() - first);
    std::vector<std::thread> threads;
    for (std::size_t k = first; k < first + n; ++k) {
      try {
        threads.emplace_back(lay, k);
      } catch (const std::system_error&) {
        lay(k);  // no thread to be had: laid here instead
      }
    }
    for (auto& t : threads) t.join();
  }
  for (std::size_t k = 0; k < todo.size(); ++k) {
    if (thrown[k]) std::rethrow_exception(thrown[k]);
    if (!*laid[k]) return std::unexpected(std::move(laid[k]->error()));
    if (!(*laid[k])->empty()) list[todo[k]].values = std::move(**laid[k]);
  }
  return list;
}

}  // namespace tzor::api::managed
