#include "tzor/api/managed/real_steps.hpp"

#include "tzor/api/managed/respiration_cycles.hpp"
#include "tzor/api/managed/respiration_metrics.hpp"
#include "tzor/api/managed/support/icg_resp_support.hpp"

namespace tzor::api::analyses::managed {

ManagedAnalysisSteps real_managed_analysis_steps() {
  ManagedAnalysisSteps s = stand_in_managed_analysis_steps();
  s.icg_resp_support_worker = support::icg_resp_support_worker;
  s.icg_resp_support_real = true;
  s.detect_respiration_cycles = detect_respiration_cycles;
  s.respiration_records = respiration_records;
  return s;
}

}  // namespace tzor::api::analyses::managed
