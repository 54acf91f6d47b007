#pragma once
// The managed artifact writer: placeholders, the analyses driver, then the Results table,
// labels, signal parts, reports, beat and cycle files, each group timed.

#include <array>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/api/bundle/cache_state_builder.hpp"
#include "tzor/api/managed/driver.hpp"
#include "tzor/api/worker_error.hpp"

namespace tzor::api::managed {

inline constexpr std::array<std::string_view, 27> kResultsTitles{
    "Subject ID",
    "Label ID",
    "Start Date",
    "Start Time",
    "End Date",
    "End Time",
    "Label Duration [s]",
    "Total Motility [mg]",
    "Average IBI [msec]",
    "Average HR [bpm]",
    "Respiration Rate [bpm]",
    "Tidal Volume [mOhm]",
    "RSA-0 [msec]",
    "SDNN [msec]",
    "RMSSD [msec]",
    "LF [ms^2]",
    "HF [ms^2]",
    "PEP [msec]",
    "LVET [msec]",
    "T-Wave amplitude [mV]",
    "Stroke Volume (Orlavene 2017) [cc]",
    "Minute Volume (Orlavene 2017) [l/min]",
    "Average SCL [uS]",
    "nsSCRs per minute [ppm]",
    "Average step impact [g]",
    "steps per minute [spm]",
    "Metabolic Equivalent []"};

// Titles and rows joined by tabs, lines by LF, a final LF. A control character below 0x20 in a
// cell becomes one blank, so no cell text can add a column or a row.
std::string outputdata_text(std::span<const std::vector<std::string>> rows);

// The four placeholder documents whose content no analysis changes ("[]" each).
inline constexpr std::string_view kConstantPlaceholders[] = {"artefacts.json", "sclartefacts.json",
                                                             "SCLSet.json", "EventSCLSet.json"};
// They can be written, and called final, long before the analyses run.
std::expected<void, WorkerError> write_constant_placeholders(const std::filesystem::path& staging,
                                                             std::vector<std::string>& written);

// Every file in order; the first failing write ends the writer with its error, leaving what was
// written before it in place. With `constant_placeholders_written` the four constant placeholders
// are taken as written already.
std::expected<bundle::ManagedArtifactsOutcome, WorkerError> write_managed_artifacts(
    const std::filesystem::path& staging, const managed::ManagedAnalysisInputs& inputs,
    const managed::ManagedAnalysisSteps& steps, std::vector<std::string>& written,
    bool constant_placeholders_written = false);

}  // namespace tzor::api::managed
