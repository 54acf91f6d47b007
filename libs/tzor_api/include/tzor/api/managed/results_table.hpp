#pragma once
// The Results: the whole-session row, one row per label, the rows document, and the two motion
// values only the Results need (steps per minute, metabolic equivalent).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/api/managed/analysis_steps.hpp"

namespace tzor::api::managed {

struct MotionResults {
  std::optional<double> steps_per_minute, metabolic_equivalent;
};

// Steps per minute need the vector magnitude and 60 s; the METs become 0.02613·spm + 1.439008
// when both are valid, present when the summary's mean is.
MotionResults derive_motion_results(const support::MotionSupportSummary& motion, double duration_s);
std::optional<double> steps_per_minute(const support::MotionSupportSummary& motion,
                                       double duration_s);
std::optional<double> metabolic_equivalent(std::optional<double> mean_mets,
                                           std::optional<double> steps_per_minute);

// The 27 texts of the whole session.
std::vector<std::string> build_session_results_row(const ResultsTableInputs& in,
                                                   std::optional<double> metabolic_equivalent);

// Label ID, the label's instants and duration over a copy of the session row.
struct LabelInstants {
  std::int64_t start_us = 0, end_us = 0;
};
LabelInstants label_instants(const decode::ManagedPelxonLabel& label, std::int64_t session_start_us,
                             double first_tick_us);
std::string label_id_text(const decode::ManagedPelxonLabel& label);
std::vector<std::string> build_label_results_row(std::span<const std::string> session_row,
                                                 const decode::ManagedPelxonLabel& label,
                                                 std::int64_t session_start_us,
                                                 double first_tick_us);

ManagedResultsRows build_results_rows_document(std::span<const std::string_view> titles,
                                               std::span<const std::vector<std::string>> table,
                                               std::span<const decode::ManagedPelxonLabel> labels,
                                               const ResultsTableInputs& in);

// Rows, document and metabolic equivalent of one session.
ResultsTable results_table(const ResultsTableInputs& in);

}  // namespace tzor::api::managed
