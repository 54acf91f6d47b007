/*
 * Turns respiration cycles and detector transitions into the structures that are exported as JSON,
 * and writes those documents to disk. Each json_doc() ties a structure's members to their JSON
 * keys. A cycle passes through is_accepted_cycle and is_rsa_windowed into debug_cycle_sample, then
 * into cycle_metric_values, which decides for each metric whether the cycle contributes at all.
 * metric_sum adds up one such metric, and respiration_metric_trace sets these totals beside
 * averages that were already computed. The writers at the end serialise a document and record its
 * name once it has been written. Functions share no state except the documents' static
 * descriptions.
 */
#include "tzor/api/managed/support/respiration_documents.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "tzor/api/bundle/metadata.hpp"

namespace tzor::api::managed::support {

namespace fs = std::filesystem;
using json::field;

const json::Doc<ManagedRespirationCycle>& ManagedRespirationCycle::json_doc() {
  using T = ManagedRespirationCycle;
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid; threads arriving together wait for one construction. The quoted key is separate from
  // the member name, so renaming a member leaves the JSON key as it was. The other json_doc()
  // functions follow the same pattern.
  static const json::Doc<T> d(
      "ManagedRespirationCycle",
      {field<&T::inspStart>("inspStart"), field<&T::expStart>("expStart"),
       field<&T::expEnd>("expEnd"), field<&T::shortchangeCount>("shortchangeCount"),
       field<&T::lowValue>("lowValue"), field<&T::highValue>("highValue"),
       field<&T::expEndSet>("expEndSet"), field<&T::shortestIbi>("shortestIbi"),
       field<&T::longestIbi>("longestIbi"), field<&T::longchangeCount>("longchangeCount"),
       field<&T::irregularRR>("irregularRR"), field<&T::isClippingDZ>("isClippingDZ"),
       field<&T::realHighvalue>("realHighvalue"), field<&T::realLowvalue>("realLowvalue"),
       field<&T::RRSuspicion>("RRSuspicion"), field<&T::isFirstInSeries>("isFirstInSeries")});
  return d;
}

// A cycle counts as accepted when its expiration end is set and neither the irregular nor the
// clipping flag is raised. This is stricter than the "regular" test in cycle_metric_values, which
// lets a cycle without a set end through.
bool is_accepted_cycle(const ManagedRespirationCycle& c) {
  return c.expEndSet && !c.irregularRR && !c.isClippingDZ;
}

const json::Doc<ManagedRespirationTransitionEntry>& ManagedRespirationTransitionEntry::json_doc() {
  using T = ManagedRespirationTransitionEntry;
  static const json::Doc<T> d(
      "ManagedRespirationTransitionEntry",
      {field<&T::event>("event"), field<&T::tick_time_us>("tick_time_us"),
       field<&T::filtered_value>("filtered_value"), field<&T::raw_value>("raw_value"),
       field<&T::matched_dz>("matched_dz"), field<&T::avg_dz>("avg_dz"),
       field<&T::avg_dz_var>("avg_dz_var"), field<&T::min_value>("min_value"),
       field<&T::max_value>("max_value"), field<&T::min_pos>("min_pos"),
       field<&T::max_pos>("max_pos"), field<&T::ins_found>("ins_found"),
       field<&T::pending_cycle_exists>("pending_cycle_exists"),
       field<&T::published_cycle_exists>("published_cycle_exists"),
       field<&T::published_cycle_index>("published_cycle_index"),
       field<&T::reduced_index>("reduced_index")});
  return d;
}

const json::Doc<ManagedRespirationTransitionEventCount>&
ManagedRespirationTransitionEventCount::json_doc() {
  using T = ManagedRespirationTransitionEventCount;
  static const json::Doc<T> d("ManagedRespirationTransitionEventCount",
                              {field<&T::event>("event"), field<&T::count>("count")});
  return d;
}

const json::Doc<ManagedRespirationTransitionSummary>&
ManagedRespirationTransitionSummary::json_doc() {
  using T = ManagedRespirationTransitionSummary;
  static const json::Doc<T> d(
      "ManagedRespirationTransitionSummary",
      {field<&T::total_transitions>("total_transitions"), field<&T::event_counts>("event_counts"),
       field<&T::first_reduced_index>("first_reduced_index"),
       field<&T::last_reduced_index>("last_reduced_index"),
       field<&T::first_tick_time_us>("first_tick_time_us"),
       field<&T::last_tick_time_us>("last_tick_time_us"),
       field<&T::pending_replacement_count>("pending_replacement_count"),
       field<&T::publish_count>("publish_count"),
       field<&T::close_previous_count>("close_previous_count")});
  return d;
}

// Keeps the running totals but replaces the per-event counts with counts over the listed entries.
// When the list is a shortened one, the two differ on purpose of scope: with 500 transitions in
// the running summary and 200 listed, total_transitions stays 500 while event_counts adds up to
// 200. An empty list leaves event_counts empty.
ManagedRespirationTransitionSummary summary_recounted(
    const ManagedRespirationTransitionSummary& running,
    std::span<const ManagedRespirationTransitionEntry> listed) {
  ManagedRespirationTransitionSummary out = running;
  // An ordered map makes the counts come out sorted by event name, whatever order the transitions
  // arrived in, so equal input gives equal output.
  std::map<std::string, std::uint64_t> counts;
  for (const auto& t : listed) ++counts[t.event];
  out.event_counts.clear();
  for (const auto& [event, n] : counts) out.event_counts.push_back({event, n});
  return out;
}

const json::Doc<ManagedRespirationDebugCycleSample>&
ManagedRespirationDebugCycleSample::json_doc() {
  using T = ManagedRespirationDebugCycleSample;
  static const json::Doc<T> d(
      "ManagedRespirationDebugCycleSample",
      {field<&T::insp_start>("insp_start"), field<&T::exp_start>("exp_start"),
       field<&T::exp_end>("exp_end"), field<&T::exp_end_set>("exp_end_set"),
       field<&T::has_managed_beat_windows>("has_managed_beat_windows"),
       field<&T::irregular_rr>("irregular_rr"), field<&T::is_clipping_dz>("is_clipping_dz"),
       field<&T::respiration_rate_bpm>("respiration_rate_bpm"), field<&T::rsa_msec>("rsa_msec"),
       field<&T::rsa0_msec>("rsa0_msec"), field<&T::tidal_volume_mohm>("tidal_volume_mohm"),
       field<&T::tidal_volume_raw>("tidal_volume_raw")});
  return d;
}

namespace {
// JSON has no number for NaN or infinity, so such a result becomes an absent value instead.
std::optional<double> finite_or_none(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}
}  // namespace

// Describes one cycle whether or not it is accepted; the flags are copied so a reader can see why
// a value is absent. cycle_metric_values takes its tidal volumes and RSA values from here, so a
// change to these formulas also moves the averages.
ManagedRespirationDebugCycleSample debug_cycle_sample(const ManagedRespirationCycle& c) {
  ManagedRespirationDebugCycleSample s;
  s.insp_start = c.inspStart;
  s.exp_start = c.expStart;
  s.exp_end = c.expEnd;
  s.exp_end_set = c.expEndSet;
  // Both counts must differ from the sentinel; one of them holding kNoBeatWindows is enough to
  // make this false.
  s.has_managed_beat_windows =
      c.shortchangeCount != kNoBeatWindows && c.longchangeCount != kNoBeatWindows;
  s.irregular_rr = c.irregularRR;
  s.is_clipping_dz = c.isClippingDZ;
  // Times are in microseconds, so 60,000,000 divided by the duration gives breaths per minute: a
  // cycle from 1,000,000 to 5,000,000 gives 15. The strict comparison keeps a zero or negative
  // duration out of the division.
  if (c.expEndSet && c.inspStart < c.expEnd)
    s.respiration_rate_bpm = 60000000.0 / (c.expEnd - c.inspStart);
  // Element 1 of each pair holds the interval in microseconds; 900,000 against 820,000 gives 80
  // ms. The difference may be negative or not finite here, and cycle_metric_values drops the
  // non-finite case later.
  if (is_rsa_windowed(c)) s.rsa_msec = ((*c.longestIbi)[1] - (*c.shortestIbi)[1]) / 1000.0;
  // Must follow the rsa_msec assignment, which it reads. An accepted cycle gets a number in any
  // case: 0 when there is no RSA window, when the difference is negative, and when it is NaN,
  // since NaN >= 0 is false. Cycles that are not accepted leave it empty.
  if (is_accepted_cycle(c)) s.rsa0_msec = s.rsa_msec && *s.rsa_msec >= 0 ? *s.rsa_msec : 0.0;
  // The real values are divided by 1000, while the raw volume on the next line is a plain
  // difference of the other value pair with no scaling.
  s.tidal_volume_mohm = finite_or_none((c.realHighvalue - c.realLowvalue) / 1000.0);
  s.tidal_volume_raw = finite_or_none(c.highValue - c.lowValue);
  return s;
}

// Tells whether both intervals are present and in the needed order: element 0 of the shortest must
// not exceed element 0 of the longest, and equal positions pass. Presence and size are tested
// first because the later terms index into the vectors. Callers rely on this before they
// dereference either interval.
bool is_rsa_windowed(const ManagedRespirationCycle& c) {
  // Because the comparison is negated, a NaN position does not reject the pair.
  return c.shortestIbi && c.longestIbi && c.shortestIbi->size() >= 2 && c.longestIbi->size() >= 2 &&
         !((*c.shortestIbi)[0] > (*c.longestIbi)[0]);
}

namespace {
bool finite_non_negative(double v) {
  return std::isfinite(v) && v >= 0;
}
// Converts element 1 from microseconds to milliseconds, 820,000 becoming 820. A missing or short
// vector, a non-finite value and a value of zero or less all give an empty result, so they stay
// out of the averages.
std::optional<double> interval_ms(const std::optional<std::vector<double>>& ibi) {
  if (!ibi || ibi->size() < 2) return std::nullopt;
  const double v = (*ibi)[1] / 1000.0;
  if (!std::isfinite(v) || !(v > 0)) return std::nullopt;
  return v;
}
}  // namespace

// Decides which metrics one cycle contributes to. An empty field means the cycle is left out of
// both the sum and the count for that metric, which is different from contributing 0. There are
// three gates: accepted, regular, and having an RSA window.
CycleMetricValues cycle_metric_values(const ManagedRespirationCycle& c) {
  CycleMetricValues v;
  const bool accepted = is_accepted_cycle(c);
  // Regular is accepted without the demand for a set end, so a cycle still lacking its end can
  // supply tidal volume, RSA, inspiration time and beat intervals, but no rate, expiration time or
  // RSA-0.
  const bool regular = !c.irregularRR && !c.isClippingDZ;
  const bool windowed = is_rsa_windowed(c);
  const ManagedRespirationDebugCycleSample s = debug_cycle_sample(c);
  if (accepted && c.inspStart < c.expEnd)
    v.mean_cycle_rate_bpm = finite_or_none(60000000.0 / (c.expEnd - c.inspStart));
  if (accepted) v.rsa0_msec = s.rsa0_msec;
  // The RSA-0 variant counts each accepted cycle, using 0 where there is no window, so its mean
  // has a larger denominator than the plain RSA one when windows are missing.
  if (accepted) {
    double added = 0;
    if (windowed) {
      // This is the sum of the two intervals, not their difference: 900,000 and 820,000 give 1720
      // ms.
      added = ((*c.longestIbi)[1] + (*c.shortestIbi)[1]) / 1000.0;
      // NaN needs its own test because NaN < 0 is false and would otherwise reach the total,
      // turning the whole average into NaN.
      if (std::isnan(added) || added < 0) added = 0;
    }
    v.rsa0_added_msec = added;
  }
  // Accepted implies regular, so a cycle leaving here has had nothing set above either, and an
  // irregular or clipped cycle contributes to no metric.
  if (!regular) return v;
  v.tidal_volume_mohm = s.tidal_volume_mohm;
  v.tidal_volume_raw = s.tidal_volume_raw;
  // Present exactly when the cycle is windowed. Negative differences are kept, unlike in
  // rsa0_msec, where they become 0.
  if (s.rsa_msec) v.rsa_msec = finite_or_none(*s.rsa_msec);
  if (windowed)
    v.rsa_added_msec = finite_or_none(((*c.longestIbi)[1] + (*c.shortestIbi)[1]) / 1000.0);
  const double insp = (c.expStart - c.inspStart) / 1000.0;
  if (finite_non_negative(insp)) v.inspiration_ms = insp;
  // Without a set end, expEnd can't be used, so expiration time and the ratio stay empty while
  // inspiration time is still reported.
  if (c.expEndSet) {
    const double exp = (c.expEnd - c.expStart) / 1000.0;
    if (finite_non_negative(exp)) v.expiration_ms = exp;
    // An expiration of exactly 0 is a valid duration above but can't be a divisor, hence the
    // stricter test. Inspiration of 1500 ms and expiration of 2500 ms give 0.6.
    if (finite_non_negative(insp) && std::isfinite(exp) && exp > 0)
      v.insp_exp_ratio = finite_or_none(insp / exp);
  }
  // The two intervals are judged separately and need no RSA window, so one may be present without
  // the other.
  v.shortest_ibi_ms = interval_ms(c.shortestIbi);
  v.longest_ibi_ms = interval_ms(c.longestIbi);
  return v;
}

// With nothing counted the mean is absent rather than 0, which also avoids dividing by zero.
std::optional<double> MetricSum::mean() const {
  if (count == 0) return std::nullopt;
  return total / static_cast<double>(count);
}

// Sums one metric, chosen by member pointer, over the cycles that have it. Volumes of 400, none
// and 600 give a total of 1000 and a count of 2, so the mean is 500. Each call works out all of a
// cycle's metrics again and uses one.
MetricSum metric_sum(std::span<const ManagedRespirationCycle> cycles,
                     std::optional<double> CycleMetricValues::*metric) {
  MetricSum s;
  for (const auto& c : cycles) {
    // The optional is copied out, since the structure it is picked from is a temporary that ends
    // with this initialisation.
    if (const auto v = cycle_metric_values(c).*metric) {
      s.total += *v;
      ++s.count;
    }
  }
  return s;
}

// Takes cycles from the front in their given order, accepted or not. A limit beyond the number of
// cycles returns them all, and a limit of 0 returns none.
std::vector<ManagedRespirationDebugCycleSample> first_cycle_samples(
    std::span<const ManagedRespirationCycle> cycles, std::size_t limit) {
  std::vector<ManagedRespirationDebugCycleSample> out;
  const std::size_t n = std::min(limit, cycles.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(debug_cycle_sample(cycles[i]));
  return out;
}

const json::Doc<ManagedRespirationMetrics>& ManagedRespirationMetrics::json_doc() {
  using T = ManagedRespirationMetrics;
  static const json::Doc<T> d(
      "ManagedRespirationMetrics",
      {field<&T::source>("source"),
       field<&T::cycle_count>("cycle_count"),
       field<&T::accepted_cycle_count>("accepted_cycle_count"),
       field<&T::rejected_cycle_count>("rejected_cycle_count"),
       field<&T::average_respiration_rate_bpm>("average_respiration_rate_bpm"),
       field<&T::cycle_density_respiration_rate_bpm>("cycle_density_respiration_rate_bpm"),
       field<&T::mean_cycle_respiration_rate_bpm>("mean_cycle_respiration_rate_bpm"),
       field<&T::average_tidal_volume_mohm>("average_tidal_volume_mohm"),
       field<&T::average_tidal_volume_raw>("average_tidal_volume_raw"),
       field<&T::average_rsa_msec>("average_rsa_msec"),
       field<&T::average_rsa0_msec>("average_rsa0_msec"),
       field<&T::average_rsa_added_msec>("average_rsa_added_msec"),
       field<&T::average_rsa0_added_msec>("average_rsa0_added_msec"),
       field<&T::percent_rejected>("percent_rejected"),
       field<&T::percent_artifact_free>("percent_artifact_free"),
       field<&T::inspiration_duration_ms>("inspiration_duration_ms"),
       field<&T::expiration_duration_ms>("expiration_duration_ms"),
       field<&T::insp_exp_ratio>("insp_exp_ratio"),
       field<&T::shortest_ibi_ms>("shortest_ibi_ms"),
       field<&T::longest_ibi_ms>("longest_ibi_ms"),
       field<&T::validation_warnings>("validation_warnings")});
  return d;
}

const json::Doc<ManagedRespirationDebug>& ManagedRespirationDebug::json_doc() {
  using T = ManagedRespirationDebug;
  static const json::Doc<T> d(
      "ManagedRespirationDebug",
      {field<&T::source>("source"),
       field<&T::dz_sample_count>("dz_sample_count"),
       field<&T::tick_count>("tick_count"),
       field<&T::cycle_count>("cycle_count"),
       field<&T::accepted_cycle_count>("accepted_cycle_count"),
       field<&T::rejected_cycle_count>("rejected_cycle_count"),
       field<&T::exp_end_set_count>("exp_end_set_count"),
       field<&T::managed_beat_windows_count>("managed_beat_windows_count"),
       field<&T::renderable_rr_count>("renderable_rr_count"),
       field<&T::renderable_rsa_count>("renderable_rsa_count"),
       field<&T::min_cycle_duration_ms>("min_cycle_duration_ms"),
       field<&T::max_cycle_duration_ms>("max_cycle_duration_ms"),
       field<&T::average_respiration_rate_bpm>("average_respiration_rate_bpm"),
       field<&T::average_rsa_msec>("average_rsa_msec"),
       field<&T::average_rsa0_msec>("average_rsa0_msec"),
       field<&T::average_tidal_volume_mohm>("average_tidal_volume_mohm"),
       field<&T::average_tidal_volume_raw>("average_tidal_volume_raw"),
       field<&T::support_source_channel>("support_source_channel"),
       field<&T::support_sample_time_us>("support_sample_time_us"),
       field<&T::support_decimation>("support_decimation"),
       field<&T::support_candidate_min>("support_candidate_min"),
       field<&T::support_candidate_max>("support_candidate_max"),
       field<&T::support_candidate_q1>("support_candidate_q1"),
       field<&T::support_candidate_q3>("support_candidate_q3"),
       field<&T::support_candidate_median>("support_candidate_median"),
       field<&T::support_candidate_first_values>("support_candidate_first_values"),
       field<&T::support_detector_filtered_first_values>("support_detector_filtered_first_values"),
       field<&T::support_reduced_raw_first_values>("support_reduced_raw_first_values"),
       field<&T::detector_transitions>("detector_transitions"),
       field<&T::detector_transition_summary>("detector_transition_summary"),
       field<&T::first_cycles>("first_cycles"),
       field<&T::validation_warnings>("validation_warnings")});
  return d;
}

const json::Doc<ManagedRespirationDetectorTrace>& ManagedRespirationDetectorTrace::json_doc() {
  using T = ManagedRespirationDetectorTrace;
  static const json::Doc<T> d(
      "ManagedRespirationDetectorTrace",
      {field<&T::source>("source"),
       field<&T::detector_transition_summary>("detector_transition_summary"),
       field<&T::transitions>("transitions")});
  return d;
}

// Lists at most the first 200 kept transitions, with event counts that match that list, while the
// other summary fields still describe the whole run.
ManagedRespirationDetectorTrace detector_trace(
    const ManagedRespirationTransitionSummary& running,
    std::span<const ManagedRespirationTransitionEntry> kept) {
  // The template argument is spelled out because the literal is an int and size() is not, so
  // std::min could not deduce one type. The result is a view into the caller's data; the entries
  // are copied into the trace below.
  const auto listed = kept.first(std::min<std::size_t>(200, kept.size()));
  ManagedRespirationDetectorTrace t;
  t.detector_transition_summary = summary_recounted(running, listed);
  t.transitions.assign(listed.begin(), listed.end());
  return t;
}

const json::Doc<ManagedRespirationMetricTraceEntry>&
ManagedRespirationMetricTraceEntry::json_doc() {
  using T = ManagedRespirationMetricTraceEntry;
  static const json::Doc<T> d(
      "ManagedRespirationMetricTraceEntry",
      {field<&T::metric_name>("metric_name"), field<&T::source_function>("source_function"),
       field<&T::unit>("unit"), field<&T::aggregation_window>("aggregation_window"),
       field<&T::value>("value"), field<&T::cycle_count>("cycle_count"),
       field<&T::accepted_cycle_count>("accepted_cycle_count"),
       field<&T::numerator_total>("numerator_total"),
       field<&T::denominator_count>("denominator_count"),
       field<&T::exported_results_column>("exported_results_column")});
  return d;
}

const json::Doc<ManagedRespirationMetricTrace>& ManagedRespirationMetricTrace::json_doc() {
  using T = ManagedRespirationMetricTrace;
  static const json::Doc<T> d(
      "ManagedRespirationMetricTrace",
      {field<&T::source>("source"), field<&T::respiration_authority>("respiration_authority"),
       field<&T::ready>("ready"), field<&T::entries>("entries")});
  return d;
}

// Explains each reported average by its unit, its window and the total and count behind it. The
// values come from m, but totals and counts are recomputed from cycles, so the caller must pass
// the same cycles m was built from or the entries will contradict themselves.
ManagedRespirationMetricTrace respiration_metric_trace(
    const ManagedRespirationMetrics& m, bool fallback_filter,
    std::span<const ManagedRespirationCycle> cycles) {
  const std::string density = fallback_filter
                                  ? "cycle_density(full_session_seconds,fallback_filter)"
                                  : "cycle_density(full_session_seconds)";
  const double c = static_cast<double>(m.cycle_count);
  using V = CycleMetricValues;
  ManagedRespirationMetricTrace t;
  // With no cycles the trace is marked not ready, yet all ten entries are still written, with
  // whatever values m holds.
  t.ready = m.cycle_count > 0;
  // Fills the fields that both kinds of entry share. The window, numerator and denominator are
  // left to by_density and by_mean, which also append the entry.
  auto entry = [&](std::string name, std::string fn, std::string unit, std::optional<double> value,
                   std::optional<std::string> column) {
    ManagedRespirationMetricTraceEntry e;
    e.metric_name = std::move(name);
    e.source_function = "build_managed_respiration_metrics/" + fn;
    e.unit = std::move(unit);
    e.value = value;
    e.cycle_count = m.cycle_count;
    e.accepted_cycle_count = m.accepted_cycle_count;
    e.exported_results_column = std::move(column);
    return e;
  };
  auto by_density = [&](std::string name, std::optional<double> value,
                        std::optional<std::string> column) {
    auto e = entry(std::move(name), "cycle_density_respiration_rate_bpm", "bpm", value,
                   std::move(column));
    e.aggregation_window = density;
    // The numerator is cycles times 60, so 30 cycles give 1800, and it is left out when there is
    // no value to explain. The count of 1 reflects a single rate for the session instead of a mean
    // over cycles.
    if (value) e.numerator_total = c * 60.0;
    e.denominator_count = 1;
    t.entries.push_back(std::move(e));
  };
  auto by_mean = [&](std::string name, std::string fn, std::string unit, std::string_view window,
                     std::optional<double> value, std::optional<double> V::*metric,
                     std::optional<std::string> column) {
    auto e = entry(std::move(name), std::move(fn), std::move(unit), value, std::move(column));
    e.aggregation_window = std::string(window);
    // Uses the same per-cycle gates as cycle_metric_values, so the count can be smaller than
    // accepted_cycle_count, or larger for a metric that needs just a regular cycle. It is recorded
    // even when the value is absent, while the total is not.
    const MetricSum s = metric_sum(cycles, metric);
    if (value) e.numerator_total = s.total;
    e.denominator_count = s.count;
    t.entries.push_back(std::move(e));
  };
  // These labels are plain text and are not derived from the gates. If a gate in
  // cycle_metric_values changes, the label passed for that metric has to be changed by hand.
  constexpr std::string_view kAccepted = "mean(accepted_cycles)", kRegular = "mean(regular_cycles)",
                             kRsa = "mean(regular_rsa_windowed_cycles)";
  // The order of these calls is the order of the entries. A metric given a column name points to
  // its column in the exported results; std::nullopt marks one with no such column.
  by_density("Respiration Rate", m.average_respiration_rate_bpm, "Respiration Rate [bpm]");
  by_density("Respiration Rate (Cycle Density)", m.cycle_density_respiration_rate_bpm,
             std::nullopt);
  by_mean("Respiration Rate (Mean Cycle)", "mean_cycle_respiration_rate_bpm", "bpm", kAccepted,
          m.mean_cycle_respiration_rate_bpm, &V::mean_cycle_rate_bpm, std::nullopt);
  by_mean("Tidal Volume", "cycle_tidal_volume_mohm", "mOhm", kRegular, m.average_tidal_volume_mohm,
          &V::tidal_volume_mohm, "Tidal Volume [mOhm]");
  by_mean("RSA", "average_rsa_msec", "ms", kRsa, m.average_rsa_msec, &V::rsa_msec, "RSA [msec]");
  by_mean("RSA-0", "average_rsa0_msec", "ms", kAccepted, m.average_rsa0_msec, &V::rsa0_msec,
          "RSA-0 [msec]");
  by_mean("RSA Added", "average_rsa_added_msec", "ms", kRsa, m.average_rsa_added_msec,
          &V::rsa_added_msec, std::nullopt);
  by_mean("RSA-0 Added", "average_rsa0_added_msec", "ms", kAccepted, m.average_rsa0_added_msec,
          &V::rsa0_added_msec, std::nullopt);
  by_mean("Shortest IBI", "cycle_shortest_ibi_ms", "ms", kRegular, m.shortest_ibi_ms,
          &V::shortest_ibi_ms, std::nullopt);
  by_mean("Longest IBI", "cycle_longest_ibi_ms", "ms", kRegular, m.longest_ibi_ms,
          &V::longest_ibi_ms, std::nullopt);
  return t;
}

const json::Doc<RespirationCutoffCheck>& RespirationCutoffCheck::json_doc() {
  using T = RespirationCutoffCheck;
  // The document name differs from the C++ type name here, as it does for the summary and the
  // trace below, so neither can be worked out from the other.
  static const json::Doc<T> d(
      "ManagedRespirationCutoffTraceEntry",
      {field<&T::direction>("direction"), field<&T::sample_index>("sample_index"),
       field<&T::tick_time_us>("tick_time_us"), field<&T::current_window_hr>("current_window_hr"),
       field<&T::previous_window_hr>("previous_window_hr"), field<&T::hr_used>("hr_used"),
       field<&T::current_window_has_artefact>("current_window_has_artefact"),
       field<&T::previous_window_has_artefact>("previous_window_has_artefact"),
       field<&T::used_previous_window_fallback>("used_previous_window_fallback"),
       field<&T::category_before>("category_before"),
       field<&T::requested_category>("requested_category"),
       field<&T::category_after>("category_after"), field<&T::cutoff_high_hz>("cutoff_high_hz"),
       field<&T::category_changed>("category_changed")});
  return d;
}

const json::Doc<RespirationCutoffSummary>& RespirationCutoffSummary::json_doc() {
  using T = RespirationCutoffSummary;
  static const json::Doc<T> d(
      "ManagedRespirationCutoffTraceSummary",
      {field<&T::total_checks>("total_checks"), field<&T::forward_checks>("forward_checks"),
       field<&T::reverse_checks>("reverse_checks"),
       field<&T::category_change_count>("category_change_count"),
       field<&T::first_tick_time_us>("first_tick_time_us"),
       field<&T::last_tick_time_us>("last_tick_time_us")});
  return d;
}

const json::Doc<RespirationCutoffTrace>& RespirationCutoffTrace::json_doc() {
  using T = RespirationCutoffTrace;
  static const json::Doc<T> d(
      "ManagedRespirationCutoffTrace",
      {field<&T::source>("source"), field<&T::summary>("summary"), field<&T::entries>("entries")});
  return d;
}

// Appends the name after the write has succeeded; on failure the error goes back unchanged and the
// list is untouched. The list holds the bare file name, not the path with its folder.
std::expected<void, WorkerError> write_named_document(const fs::path& folder, std::string_view name,
                                                      std::string_view bytes,
                                                      std::vector<std::string>& written) {
  if (auto r = bundle::write_document_file(folder / name, bytes); !r) return r;
  written.emplace_back(name);
  return {};
}

std::expected<void, WorkerError> write_respiration_metrics_json(const fs::path& folder,
                                                                const ManagedRespirationMetrics& m,
                                                                std::vector<std::string>& written) {
  // The string made by json::write is a temporary that lives until the call returns, which is long
  // enough for the string_view parameter. The view must not be kept beyond that. The three writers
  // below depend on the same lifetime.
  return write_named_document(folder, "managed_respiration_metrics.json", json::write(m), written);
}

std::expected<void, WorkerError> write_respiration_debug_json(const fs::path& folder,
                                                              const ManagedRespirationDebug& d,
                                                              std::vector<std::string>& written) {
  return write_named_document(folder, "managed_respiration_debug.json", json::write(d), written);
}

std::expected<void, WorkerError> write_respiration_detector_trace_json(
    const fs::path& folder, const ManagedRespirationDetectorTrace& t,
    std::vector<std::string>& written) {
  return write_named_document(folder, "respiration_detector_trace.json", json::write(t), written);
}

std::expected<void, WorkerError> write_respiration_metric_trace_json(
    const fs::path& folder, const ManagedRespirationMetricTrace& t,
    std::vector<std::string>& written) {
  return write_named_document(folder, "managed_respiration_metric_trace.json", json::write(t),
                              written);
}

}  // namespace tzor::api::managed::support
