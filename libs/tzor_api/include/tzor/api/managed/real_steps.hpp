#pragma once
// The steps the worker runs: every analysis that is in this worker over the stand-ins, which
// still answer for the ones that are not.

#include "tzor/api/managed/analysis_steps.hpp"

namespace tzor::api::managed {

ManagedAnalysisSteps real_managed_analysis_steps();

}  // namespace tzor::api::managed
