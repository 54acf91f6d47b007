#include "tzor/api/managed/real_steps.hpp"

#include "tzor/api/managed/ensembles.hpp"
#include "tzor/api/managed/hrv.hpp"
#include "tzor/api/managed/plausibility.hpp"
#include "tzor/api/managed/respiration_cycles.hpp"
#include "tzor/api/managed/respiration_metrics.hpp"
#include "tzor/api/managed/results_table.hpp"
#include "tzor/api/managed/support/icg_resp_support.hpp"
#include "tzor/api/managed/support/motion_worker.hpp"

namespace tzor::api::managed {

namespace {

BeatEnsembles beat_ensembles(const EnsembleInputs& in) {
  BeatEnsembles out;
  out.icg = dzdt_ensemble(in.channels, in.ticks, in.beats, in.average_ibi_ms);
  out.ecg = ecg_ensemble(in.channels, in.leads, in.ticks, in.selected, in.beats, in.average_ibi_ms);
  // The amplitude in the lead's physical unit: the constant cancels in the difference.
  double ecg_slope = 1.0;
  // The slope stays 1.0 when no lead is selected or when either lookup finds nothing, so the
  // amplitude is then left unscaled.
  if (in.selected)
    if (const auto lead = in.leads.find(in.selected->lead_name); lead != in.leads.end())
      if (const auto ch = in.channels.find(lead->second.lead_name); ch != in.channels.end())
        ecg_slope = ch->second.descriptor.slope;
  out.landmarks =
      compute_beat_landmarks(out.ecg, out.icg, in.average_hr_bpm, dz_mean(in.channels), ecg_slope);
  return out;
}

}  // namespace

ManagedAnalysisSteps real_managed_analysis_steps() {
  // This must come first: it sets every member, and the assignments below replace some of them.
  // Each of the two flags ending in _real is set together with its worker, so change the pair
  // together.
  ManagedAnalysisSteps s = stand_in_managed_analysis_steps();
  s.icg_resp_support_worker = support::icg_resp_support_worker;
  s.icg_resp_support_real = true;
  // The worker takes three separate parts, so this lambda unpacks them from the single input
  // struct that the step receives.
  s.motion_support_worker = [](const support::SupportInputs& in) {
    return support::motion_support_worker(in.staging, in.session, in.channels);
  };
  s.motion_support_real = true;
  s.detect_respiration_cycles = detect_respiration_cycles;
  s.respiration_records = respiration_records;
  s.build_managed_hrv_summary = build_managed_hrv_summary;
  s.beat_landmarks = beat_ensembles;
  s.build_signal_parts = build_signal_parts;
  s.steps_per_minute = steps_per_minute;
  s.results_table = results_table;
  s.results_plausibility = results_plausibility;
  return s;
}

}  // namespace tzor::api::managed
