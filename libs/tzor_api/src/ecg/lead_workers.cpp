#include "tzor/api/ecg/lead_workers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

#include "tzor/api/ecg/lead_filter.hpp"
#include "tzor/api/run_log.hpp"

namespace tzor::api::ecg {

namespace {

constexpr std::array<std::string_view, 3> kLeadOrder{"ECG", "V2ecg", "V3ecg"};

std::size_t lead_position(std::string_view name) {
  for (std::size_t i = 0; i < kLeadOrder.size(); ++i)
    if (kLeadOrder[i] == name) return i;
  return kLeadOrder.size();
}

double infinite_when_absent(const std::optional<double>& v) {
  return v ? *v : std::numeric_limits<double>::infinity();
}

std::weak_ordering less_first(double x, double y) {
  if (x < y) return std::weak_ordering::less;
  if (y < x) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

struct Job {
  std::string_view name;
  std::span<const std::int32_t> ticks;
  const decode::BundleChannel* channel;
  std::optional<ManagedEcgLeadRecord> record;
};

void run_job(Job& job, const LeadWorker& worker, double duration) {
  try {
    job.record = worker ? worker(job.ticks, *job.channel, job.name, duration)
                        : ecg_lead_worker(job.ticks, *job.channel, job.name, duration);
  } catch (...) {
    // std::bad_alloc included: the lead is lost, the others are kept.
    job.record.reset();
  }
}

}  // namespace

ManagedEcgLeadRecord ecg_lead_worker(std::span<const std::int32_t> ticks,
                                     const decode::BundleChannel& channel,
                                     std::string_view lead_name, double duration) {
  const double dt = decode::median_tick_interval(ticks).value_or(4.0);
  const auto samples = channel.samples();
  ManagedEcgLeadRecord r;
  r.lead_name = std::string(lead_name);
  r.filtered = filter_ecg_lead(samples, dt, channel.descriptor.slope, channel.descriptor.constant);
  r.beats = detect_ecg_beats(samples, r.filtered, ticks, dt);
  r.diagnostics = ecg_lead_diagnostics(lead_name, r.beats, duration);
  return r;
}

std::vector<ManagedEcgLeadRecord> run_lead_workers(const ChannelMap& channels,
                                                   const decode::TickArrayMap& ticks,
                                                   double duration, const LeadWorker& worker) {
  std::vector<Job> jobs;
  jobs.reserve(kLeadOrder.size());
  for (std::string_view name : kLeadOrder) {
    const auto c = channels.find(name);
    if (c == channels.end()) continue;
    const auto t = ticks.find(c->second.descriptor.tick_file);
    if (t == ticks.end()) continue;
    const std::size_t count = c->second.samples().size();
    if (count < 3 || count != t->second.size()) continue;
    jobs.push_back(Job{name, t->second, &c->second, std::nullopt});
  }
  const std::optional<std::filesystem::path> run_log = current_run_log();
  std::vector<std::thread> threads;
  threads.reserve(jobs.size());
  for (Job& job : jobs) {
    try {
      threads.emplace_back([&job, &worker, duration, run_log] {
        RunLogScope scope(run_log);
        run_job(job, worker, duration);
      });
    } catch (const std::system_error&) {
      run_job(job, worker, duration);
      threads.emplace_back();
    }
  }
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
  std::vector<ManagedEcgLeadRecord> out;
  for (Job& job : jobs)
    if (job.record) out.push_back(std::move(*job.record));
  return out;
}

LeadMap prepare_and_detect_leads(const ChannelMap& channels, const decode::TickArrayMap& ticks,
                                 double duration, const LeadWorker& worker) {
  std::vector<ManagedEcgLeadRecord> records = run_lead_workers(channels, ticks, duration, worker);
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return lead_position(a.lead_name) < lead_position(b.lead_name);
  });
  LeadMap map;
  for (ManagedEcgLeadRecord& r : records) {
    std::string name = r.lead_name;
    map.emplace(std::move(name), std::move(r));
  }
  return map;
}

int lead_name_priority(std::string_view name) {
  if (name == "ECG") return 3;
  if (name == "V2ecg") return 2;
  if (name == "V3ecg") return 1;
  return 0;
}

std::vector<EcgLeadCandidate> collect_sorted_lead_candidates(const LeadMap& leads) {
  std::vector<EcgLeadCandidate> out;
  out.reserve(leads.size());
  for (const auto& [name, record] : leads)
    out.push_back(EcgLeadCandidate{record.diagnostics, record.lead_name, record.beats});
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return lead_position(a.lead_name) < lead_position(b.lead_name);
  });
  return out;
}

std::weak_ordering compare_lead_candidates(const EcgLeadCandidate& x, const EcgLeadCandidate& y) {
  const auto& a = x.diagnostics;
  const auto& b = y.diagnostics;
  if (a.results_plausible != b.results_plausible)
    return a.results_plausible ? std::weak_ordering::less : std::weak_ordering::greater;
  if (a.score.has_value() != b.score.has_value())
    return a.score ? std::weak_ordering::less : std::weak_ordering::greater;
  if (a.score && b.score) {
    if (*a.score > *b.score) return std::weak_ordering::less;
    if (*b.score > *a.score) return std::weak_ordering::greater;
  }
  if (auto c = less_first(infinite_when_absent(a.suspicious_ratio),
                          infinite_when_absent(b.suspicious_ratio));
      c != 0)
    return c;
  auto hr = [](const std::optional<double>& v) {
    return v ? std::fabs(*v - 75) : std::numeric_limits<double>::infinity();
  };
  if (auto c = less_first(hr(a.average_hr_bpm), hr(b.average_hr_bpm)); c != 0) return c;
  if (auto c = less_first(hr(a.beat_density_bpm), hr(b.beat_density_bpm)); c != 0) return c;
  const int pa = lead_name_priority(a.lead_name), pb = lead_name_priority(b.lead_name);
  if (pa != pb) return pa > pb ? std::weak_ordering::less : std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

std::optional<std::size_t> select_authoritative_ecg_lead(
    const std::vector<EcgLeadCandidate>& candidates) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (candidates[i].diagnostics.renderable) order.push_back(i);
  if (order.empty()) return std::nullopt;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return compare_lead_candidates(candidates[a], candidates[b]) < 0;
  });
  const auto score_or_low = [](const EcgLeadCandidate& c) {
    return c.diagnostics.score.value_or(-std::numeric_limits<double>::infinity());
  };
  const EcgLeadCandidate& top = candidates[order[0]];
  if (top.lead_name != "ECG") {
    for (std::size_t i : order) {
      const EcgLeadCandidate& c = candidates[i];
      if (c.lead_name != "ECG" || !c.diagnostics.results_plausible) continue;
      const double e = score_or_low(top), f = score_or_low(c);
      if (std::isfinite(e) && std::isfinite(f) &&
          c.diagnostics.long_gap_count <= top.diagnostics.long_gap_count + 1 && e - f <= 5 &&
          c.diagnostics.short_gap_count <= top.diagnostics.short_gap_count + 1)
        return i;
      break;
    }
  }
  if (order.size() >= 2) {
    const EcgLeadCandidate& runner = candidates[order[1]];
    if (top.diagnostics.results_plausible && runner.diagnostics.results_plausible &&
        std::fabs(score_or_low(top) - score_or_low(runner)) <= 2 &&
        lead_name_priority(runner.lead_name) > lead_name_priority(top.lead_name))
      return order[1];
  }
  return order[0];
}

}  // namespace tzor::api::ecg
