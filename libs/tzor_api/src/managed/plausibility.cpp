/*
 * Judges whether the computed session metrics can be shown, count as research-valid, or still need
 * the Java fallback, and explains each verdict in text. results_plausibility runs the checks in
 * sequence and sorts what they find into errors, warnings, metric coverage, metric gaps and
 * missing domains. Findings on beats, respiration and SCL are first kept in lists of their own,
 * because whether a list is empty decides later flags; they join the errors near the end. The
 * readiness flags are then read from the finished lists, so a new check must add its finding
 * before that point.
 */
#include "tzor/api/managed/plausibility.hpp"

#include <algorithm>
#include <cmath>

#include "tzor/api/bundle/utilities.hpp"
#include "tzor/api/managed/number_text.hpp"

namespace tzor::api::managed {

namespace {

// Accepts zero, unlike positive below; absent, NaN, infinite and negative values fail.
bool valid(const std::optional<double>& v) {
  return v && std::isfinite(*v) && !(*v < 0);
}
// Zero fails here, as an average interval or heart rate of zero cannot be a usable metric.
bool positive(const std::optional<double>& v) {
  return v && std::isfinite(*v) && *v > 0;
}
// NaN is outside every range.
bool within(double v, double lo, double hi) {
  return v >= lo && v <= hi;
}

// The unsigned subtraction lets one comparison check both ends of the window. A time one
// microsecond before kPlausibleFromUs wraps to 2^64-1 and fails, while a time equal to it gives 0
// and passes. Doing the subtraction unsigned also avoids signed overflow for extreme inputs.
bool plausible_time(std::int64_t t) {
  return static_cast<std::uint64_t>(t) - static_cast<std::uint64_t>(bundle::kPlausibleFromUs) <=
         3'155'760'000'000'000ULL;
}

// Names after the sixth are dropped without a mark, so ten names yield six joined by ", " and an
// empty list yields empty text.
std::string joined_first_six(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < 6; ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return out;
}

// The views refer to string literals, so a verdict stays valid after scl_verdict returns. An empty
// warning or finding means there is nothing to report, and a "{}" in either marks where the caller
// puts the number.
struct SclVerdict {
  std::string_view warning, finding, reason;
};

// Picks the messages by where the SCL came from and by the state of its value. Proxy trouble is
// only a warning, while trouble with a dedicated channel is a finding that later becomes an error.
// The number is written only when a value is present; otherwise the caller's string is left as it
// was.
SclVerdict scl_verdict(bundle::SclProvenance provenance, const std::optional<double>& scl,
                       std::string& number) {
  enum { kValid, kNegative, kNotFinite, kAbsent } kind = kAbsent;
  if (scl) {
    // Finiteness is tested before the sign, so negative infinity is reported as not finite rather
    // than as negative.
    if (!std::isfinite(*scl))
      kind = kNotFinite;
    else if (*scl < 0)
      kind = kNegative;
    else
      kind = kValid;
    number = two_decimals(*scl);
  }
  switch (provenance) {
    case bundle::SclProvenance::proxy_scl:
      switch (kind) {
        case kValid:
          return {
              "SCL is derived from a reused core eda_raw/sig_raw channel and is proxy-only; it "
              "is excluded from research-valid Results.",
              {},
              "SCL is present only as a proxy from the reused core eda_raw/sig_raw channel."};
        case kNegative:
          return {"Proxy SCL is negative and cannot be treated as a usable display metric ({} uS).",
                  {},
                  "SCL is proxy-only and the derived proxy value is negative."};
        case kNotFinite:
          return {"Proxy SCL is not finite.",
                  {},
                  "SCL is proxy-only and the derived proxy value is not finite."};
        case kAbsent:
          return {
              "SCL is mapped from a reused core channel, but no valid proxy SCL metric could be "
              "derived.",
              {},
              "SCL is proxy-only and no valid proxy metric could be derived."};
      }
      break;
    case bundle::SclProvenance::true_scl:
      switch (kind) {
        case kValid:
          return {{}, {}, "Dedicated SCL hardware confirmed and the derived SCL value is valid."};
        case kNegative:
          return {{},
                  "Average SCL is negative and cannot be treated as research-valid ({} uS).",
                  "Dedicated SCL hardware confirmed, but the derived SCL value is negative."};
        case kNotFinite:
          return {{},
                  "Average SCL is not finite.",
                  "Dedicated SCL hardware confirmed, but the derived SCL value is not finite."};
        case kAbsent:
          return {{},
                  "Average SCL is unavailable or invalid.",
                  "Dedicated SCL hardware confirmed, but no valid SCL metric could be derived."};
      }
      break;
    case bundle::SclProvenance::missing:
      break;
  }
  // Missing provenance ends here whatever the value is. It yields a warning and no finding, so an
  // absent channel alone does not block display.
  return {"No managed SCL channel is available for this session.",
          {},
          "No SCL channel is available in the managed bundle."};
}

// The one "{}" of a message filled with the number.
std::string filled(std::string_view text, const std::string& number) {
  std::string out(text);
  // Text without a placeholder comes back unchanged, which lets the caller pass every message
  // through here.
  if (const auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, number);
  return out;
}

}  // namespace

std::vector<ManagedBeatLeadDiagnostics> collect_lead_diagnostics(
    std::span<const EcgLeadCandidate> candidates) {
  std::vector<ManagedBeatLeadDiagnostics> out;
  out.reserve(candidates.size());
  for (const auto& c : candidates) out.push_back(c.diagnostics);
  return out;
}

// Keeps the candidate order, as collect_lead_diagnostics does, so entry i of both lists describes
// the same lead.
std::vector<std::string> collect_lead_names(std::span<const EcgLeadCandidate> candidates) {
  std::vector<std::string> out;
  out.reserve(candidates.size());
  for (const auto& c : candidates) out.push_back(c.lead_name);
  return out;
}

ManagedResultsValidation results_plausibility(const PlausibilityInputs& in) {
  ManagedResultsValidation s;
  std::vector<std::string> errors, warnings, beat, respiration, scl, coverage, gaps, missing;

  s.available_ecg_leads = collect_lead_names(in.candidates);
  s.lead_diagnostics = collect_lead_diagnostics(in.candidates);

  // False both when no lead is selected and when the selected one was rejected. In either case the
  // beat checks below add at least one finding, so the results cannot then be display-ready.
  const bool lead_plausible = in.selected && in.selected->results_plausible;
  if (in.selected) {
    s.selected_ecg_lead = in.selected->lead_name;
    s.selected_ecg_score = in.selected->score;
  }

  // This flag also guards the density divisions below, so a zero, negative, NaN or infinite
  // duration gives one error and no density findings.
  const bool duration_valid = std::isfinite(in.duration_s) && in.duration_s > 0;
  if (!duration_valid) errors.emplace_back("Session duration is invalid for managed Results.");

  s.start_utc_valid = plausible_time(in.start_us);
  s.end_utc_valid = plausible_time(in.end_us);
  if (!(s.start_utc_valid && s.end_utc_valid))
    errors.emplace_back("Session timestamps missing; displayed dates are unknown.");

  if (!in.selected) {
    beat.emplace_back("No ECG lead was available for managed beat detection.");
  } else if (lead_plausible) {
    if (in.beat_count < 2) {
      beat.emplace_back("Beat count too low for reported session length.");
    } else if (duration_valid) {
      // Beats per minute over the whole session: 300 beats in 240 s give 75 and pass, while 20
      // beats in 120 s give 10 and are reported.
      const double density = static_cast<double>(in.beat_count) * 60 / in.duration_s;
      if (!within(density, 25, 220))
        beat.push_back("Beat count density is implausible for session duration (" +
                       two_decimals(density) + " bpm).");
    }
  } else if (!in.selected->rejection_reasons.empty()) {
    // The detector's own reasons replace the count and density checks, which run only for a
    // plausible lead.
    beat.insert(beat.end(), in.selected->rejection_reasons.begin(),
                in.selected->rejection_reasons.end());
  } else {
    beat.push_back("Selected ECG lead " + in.selected->lead_name +
                   " was not plausible for researcher-facing Results.");
  }

  if (!in.average_ibi_ms)
    beat.emplace_back("Average IBI could not be derived from managed beats.");
  else if (!within(*in.average_ibi_ms, 250, 2400))
    beat.push_back("Average IBI is outside the research-valid range (" +
                   two_decimals(*in.average_ibi_ms) + " ms).");

  if (!in.average_hr_bpm)
    beat.emplace_back("Average HR could not be derived from managed beats.");
  else if (!within(*in.average_hr_bpm, 25, 220))
    beat.push_back("Average HR is implausible for session duration (" +
                   two_decimals(*in.average_hr_bpm) + " bpm).");
  if (in.average_ibi_ms && in.average_hr_bpm) {
    const double ibi = *in.average_ibi_ms, hr = *in.average_hr_bpm;
    const double implied = 60000 / ibi;
    // The difference is taken relative to the larger rate. An IBI of 800 ms implies 75 bpm:
    // against an HR of 80 that is 5/80 = 0.0625 and is reported, against 78 it is 3/78, about
    // 0.038, and passes. With a NaN input the difference is NaN and the comparison is false, but
    // the range checks above have already reported that value.
    const double divisor = std::isnan(implied) ? hr
                           : std::isnan(hr)    ? implied
                                               : std::max(implied, hr);
    const double difference = std::fabs(implied - hr) / divisor;
    if (difference > 0.05)
      beat.push_back("Average IBI and HR are inconsistent beyond tolerance (ibi=" +
                     two_decimals(ibi) + " ms, hr=" + two_decimals(hr) + " bpm).");
  }

  // Kept as a flag because a motility gap is an error at once and also marks results_metrics as
  // missing further down.
  const bool motility_gap = in.motility_expected && !valid(in.mean_motility);
  if (motility_gap)
    errors.emplace_back("Average motility could not be derived from managed motion support.");

  // Fewer than two cycles only warn, and no density is computed from them. With more, 30 cycles in
  // 120 s give 15 per minute, inside the range of 2 to 60.
  if (in.cycle_count < 2) {
    warnings.emplace_back("Respiration cycle count is low; respiration metrics may be unstable.");
  } else if (duration_valid) {
    const double density = static_cast<double>(in.cycle_count) * 60 / in.duration_s;
    if (!within(density, 2, 60))
      respiration.push_back("Respiration cycle density is implausible for session duration (" +
                            two_decimals(density) + " bpm).");
  }
  if (const auto& rate = in.respiration.average_respiration_rate_bpm; !rate) {
    static constexpr std::string_view kNoRate =
        "Respiration rate could not be derived from managed respiration cycles.";
    // An absent rate goes into both lists: the warning is for display, while the respiration entry
    // becomes an error and rules out the native candidate.
    warnings.emplace_back(kNoRate);
    respiration.emplace_back(kNoRate);
  } else if (!within(*rate, 2, 60)) {
    respiration.push_back("Respiration rate is outside the research-valid range (" +
                          two_decimals(*rate) + " bpm).");
  }

  {
    std::string number;
    const SclVerdict v = scl_verdict(in.scl_provenance, in.scl_mean, number);
    if (!v.warning.empty()) warnings.push_back(filled(v.warning, number));
    if (!v.finding.empty()) scl.push_back(filled(v.finding, number));
    s.scl_validation_reason = std::string(v.reason);
  }

  // Needs all respiration checks above to have run, since a single finding makes the candidate
  // unavailable. A stored approval is then not enough for primary: without a candidate the
  // authority remains java_fallback.
  const bool candidate_available = respiration.empty() && in.respiration.cycle_count > 0;
  const bool primary = in.parity_approval && candidate_available;
  s.managed_respiration_candidate_available = candidate_available;
  s.managed_respiration_source = candidate_available ? "native_candidate" : "missing";
  s.managed_respiration_parity_approved = primary;
  s.managed_respiration_primary = primary;
  s.respiration_authority = primary ? "native_primary" : "java_fallback";
  // Proxy verdicts carry no finding, so proxy SCL passes this flag but never the research flag
  // below, which demands dedicated hardware.
  s.scl_results_plausible = (in.scl_provenance == bundle::SclProvenance::true_scl ||
                             in.scl_provenance == bundle::SclProvenance::proxy_scl) &&
                            scl.empty();
  s.scl_research_valid = in.scl_provenance == bundle::SclProvenance::true_scl && scl.empty();

  const bool label_rows_short = in.expected_label_rows > in.emitted_label_rows;
  // Names in a group stand or fall together: if rmssd is invalid, sdnn is listed as a gap too,
  // even with a good value of its own.
  const auto group = [&](std::initializer_list<std::string_view> names, bool covered) {
    for (const auto n : names) (covered ? coverage : gaps).emplace_back(n);
  };
  group({"sdnn", "rmssd"}, valid(in.sdnn_ms) && valid(in.rmssd_ms));
  group({"lf", "hf", "lf_hf"}, valid(in.lf_ms2) && valid(in.hf_ms2) && valid(in.lf_hf_ratio));
  group({"pep"}, valid(in.landmarks.pep_ms));
  group({"lvet"}, valid(in.landmarks.lvet_ms));
  group({"t_wave_amplitude"}, valid(in.landmarks.t_wave_amplitude));
  group({"stroke_volume"}, valid(in.landmarks.stroke_volume));
  group({"minute_volume"}, valid(in.landmarks.minute_volume));
  // When step metrics are not expected, their names appear in neither list, so they do not count
  // as gaps.
  if (in.step_metrics_expected) {
    group({"average_step_impact"}, valid(in.mean_step_impact));
    group({"steps_per_minute"}, valid(in.steps_per_minute));
    group({"metabolic_equivalent"}, valid(in.metabolic_equivalent));
  }
  // No skin-conductance responses are counted, so the rate is never covered.
  gaps.emplace_back("nsSCRs_per_minute");
  if (label_rows_short) gaps.emplace_back("label_metrics");

  if (!in.landmarks.landmarks_computed) missing.emplace_back("icg_parts");
  if (label_rows_short) missing.emplace_back("label_metrics");
  if (!lead_plausible) missing.emplace_back("ecg");
  if (!primary) missing.emplace_back("respiration");
  if (!(!motility_gap && positive(in.average_ibi_ms) && positive(in.average_hr_bpm) &&
        candidate_available && gaps.empty()))
    missing.emplace_back("results_metrics");
  if (!(primary && lead_plausible)) missing.emplace_back("aggregate_metrics");
  // unique removes only neighbouring duplicates, so the sort has to come first; it also gives the
  // stored list a fixed alphabetical order.
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());

  // Copied rather than moved, because the respiration list is tested again when its plausibility
  // flag is set below.
  errors.insert(errors.end(), beat.begin(), beat.end());
  errors.insert(errors.end(), respiration.begin(), respiration.end());
  errors.insert(errors.end(), scl.begin(), scl.end());

  s.results_plausible = errors.empty();
  s.results_display_ready = errors.empty();
  // A proxy or missing SCL can leave a session display-ready, but it is never research-valid.
  s.results_research_valid =
      s.results_display_ready && in.scl_provenance == bundle::SclProvenance::true_scl;
  // Depends on the missing domains alone, not on the errors.
  s.results_legacy_complete = missing.empty();

  if (s.results_display_ready) {
    // Gaps take precedence over missing domains in the message, and only the first six names are
    // shown.
    const std::string domains = !gaps.empty() ? joined_first_six(gaps)
                                : !missing.empty()
                                    ? joined_first_six(missing)
                                    : std::string("downstream legacy parity domains");
    warnings.push_back("Managed open_ready Results still require legacy enrichment for " + domains +
                       ".");
    warnings.emplace_back(
        "Managed respiration remains in dual-run parity mode until Java comparison approves Native "
        "cycle parity.");
    if (label_rows_short)
      warnings.push_back("Managed labels are not materialized into Results rows yet (" +
                         std::to_string(in.emitted_label_rows) + "/" +
                         std::to_string(in.expected_label_rows) + " label rows emitted).");
  }

  s.results_oracle_validated = false;
  s.validation_warnings = std::move(warnings);
  s.validation_errors = std::move(errors);
  // The duration is stored only when valid, so a bad value leaves the field at its default.
  if (duration_valid) s.session_duration_seconds = in.duration_s;
  s.beat_count = in.beat_count;
  s.respiration_count = in.cycle_count;
  s.average_ibi_ms = in.average_ibi_ms;
  s.average_hr_bpm = in.average_hr_bpm;
  s.average_respiration_rate_bpm = in.respiration.average_respiration_rate_bpm;
  // A negative or non-finite SCL is withheld from the average, although its verdict and reason are
  // still reported.
  if (valid(in.scl_mean)) s.average_scl_us = in.scl_mean;
  s.beats_results_plausible = lead_plausible;
  s.respiration_results_plausible = respiration.empty();
  s.scl_provenance = in.scl_provenance;
  s.beat_detector_version = std::string(kBeatDetectorVersion);
  s.managed_respiration_metrics_ready = candidate_available;
  s.managed_respiration_metric_trace_ready = candidate_available;
  s.managed_results_rows_ready = true;
  s.java_fallback_active = !primary;
  s.expected_label_row_count = in.expected_label_rows;
  s.emitted_label_row_count = in.emitted_label_rows;
  s.label_metrics_required = label_rows_short;
  // The lists are moved out here, so anything that reads them has to stay above.
  s.legacy_parity_missing_domains = std::move(missing);
  s.managed_results_metric_coverage = std::move(coverage);
  s.managed_results_metric_gaps = std::move(gaps);
  return s;
}

}  // namespace tzor::api::managed
