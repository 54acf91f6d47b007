#pragma once
// The judgement of a session's Results: whether they are plausible, research-valid and ready
// for display, which metrics the managed analyses cover, and which legacy domains are missing.

#include <span>
#include <string>
#include <vector>

#include "tzor/api/managed/analysis_steps.hpp"

namespace tzor::api::managed {

// Copies of the candidates' diagnostics, and of their names, in order.
std::vector<ManagedBeatLeadDiagnostics> collect_lead_diagnostics(
    std::span<const EcgLeadCandidate> candidates);
std::vector<std::string> collect_lead_names(std::span<const EcgLeadCandidate> candidates);

ManagedResultsValidation results_plausibility(const PlausibilityInputs& in);

}  // namespace tzor::api::managed
