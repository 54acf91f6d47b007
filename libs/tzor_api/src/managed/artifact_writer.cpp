/*
 * Runs the managed analyses and writes their documents into the staging directory, passing one
 * list of written names through the writers. The beat texts are made on side threads while
 * placeholders go out and the analyses run, then are joined when their files are written. Each
 * stage adds a timing entry, and the first failed write ends the run with its error. The outcome
 * returned at the end tells which results are present.
 */
#include "tzor/api/managed/artifact_writer.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "tzor/api/bundle/session_clock.hpp"
#include "tzor/api/bundle/utilities.hpp"
#include "tzor/api/managed/parity_report.hpp"
#include "tzor/api/managed/part_files.hpp"
#include "tzor/api/managed/results_documents.hpp"
#include "tzor/api/managed/support/respiration_documents.hpp"
#include "tzor/base/log.hpp"

namespace tzor::api::managed {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
// Turns control characters into spaces, so a tab or line break inside a cell can't start a new
// column or row. The cast matters where char is signed: bytes of 0x80 and up would be negative
// there, and non-ASCII UTF-8 text would be blanked.
void append_cell(std::string& out, std::string_view cell) {
  for (char c : cell) out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
}

// The text of one beat file, made on a thread of its own while the analyses run (or where it
// is taken, when no thread can be had). What making it throws is thrown where it is taken, so
// a failure shows exactly where the text was made before.
class BeatsText {
 public:
  // The beats are only borrowed and must stay alive and unchanged until the text is taken or this
  // object is destroyed. The thread starts in the body, once all members it touches are
  // initialized.
  explicit BeatsText(std::span<const ecg::ManagedEcgBeat> beats) : beats_(beats) {
    try {
      thread_ = std::thread([this] { make(); });
    } catch (const std::system_error&) {
      // Made when it is taken.
    }
  }
  // The thread holds this object's address, so it must not be copied or moved.
  BeatsText(const BeatsText&) = delete;
  BeatsText& operator=(const BeatsText&) = delete;
  // Destroying a thread that is still joinable ends the program, so an object whose text was never
  // taken waits for it here. An early error return in write_managed_artifacts relies on this.
  ~BeatsText() {
    if (thread_.joinable()) thread_.join();
  }
  // Joining comes before any look at the results, and that makes reading them without a lock
  // correct. Without a thread the text is made here, on the caller's thread. The text is moved
  // out, so call this once.
  std::string take() {
    if (thread_.joinable())
      thread_.join();
    else if (!made_)
      make();
    if (thrown_) std::rethrow_exception(thrown_);
    return std::move(text_);
  }

 private:
  void make() {
    try {
      text_ = ecg::beats_to_json(beats_);
    } catch (...) {
      // An exception that left the thread's function would end the program; it is kept here for
      // take() to rethrow.
      thrown_ = std::current_exception();
    }
    made_ = true;
  }
  std::span<const ecg::ManagedEcgBeat> beats_;
  std::string text_;
  std::exception_ptr thrown_;
  // Read only when there is no thread to join, so it needs no atomic.
  bool made_ = false;
  std::thread thread_;
};
}  // namespace

// Tab-separated text with a title line first and a line break at the end. Breaks go between rows,
// not after each: two rows give title, row, row, each on one line, while no rows give the title
// line followed by an empty one. A row is written with as many cells as it has; its width isn't
// checked against the titles.
std::string outputdata_text(std::span<const std::vector<std::string>> rows) {
  std::string out;
  for (std::size_t i = 0; i < kResultsTitles.size(); ++i) {
    if (i > 0) out += '\t';
    out += kResultsTitles[i];
  }
  out += '\n';
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r > 0) out += '\n';
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      if (i > 0) out += '\t';
      append_cell(out, rows[r][i]);
    }
  }
  out += '\n';
  return out;
}

// Stops at the first name that fails, leaving the earlier placeholders in place.
std::expected<void, WorkerError> write_constant_placeholders(const fs::path& staging,
                                                             std::vector<std::string>& written) {
  for (std::string_view name : kConstantPlaceholders)
    if (auto r = managed::write_json_artifact(staging, name, {}, written); !r) return r;
  return {};
}

// The order of steps is the order of the files in staging and of the timing entries. The flag
// constant_placeholders_written tells that the caller has already put the constant placeholders
// there, so only the label placeholders are written. On failure nothing is cleaned up here: files
// already written stay, and the timings are lost with the outcome.
std::expected<bundle::ManagedArtifactsOutcome, WorkerError> write_managed_artifacts(
    const fs::path& staging, const managed::ManagedAnalysisInputs& inputs,
    const managed::ManagedAnalysisSteps& steps, std::vector<std::string>& written,
    bool constant_placeholders_written) {
  std::vector<RawParityTimingEntry> timings;

  // The beat files are the largest documents and depend on nothing the analyses work out (the
  // result carries the inputs' primary beats and candidates as they are): their texts are made
  // meanwhile, and written in their places below.
  const ecg::EcgLeadCandidate* v2 = nullptr;
  const ecg::EcgLeadCandidate* v3 = nullptr;
  // The first candidate of each name wins and later duplicates are ignored. The pointers lead into
  // inputs.candidates, which isn't changed here.
  for (const auto& c : inputs.candidates) {
    if (!v2 && c.lead_name == "V2ecg") v2 = &c;
    if (!v3 && c.lead_name == "V3ecg") v3 = &c;
  }
  // Up to three threads start here, one for each text. The optionals build the objects in place,
  // as they can't be moved. Any return below waits for the texts still being made.
  std::optional<BeatsText> primary_text, v2_text, v3_text;
  if (!inputs.primary_beats.empty()) primary_text.emplace(inputs.primary_beats);
  if (v2) v2_text.emplace(v2->beats);
  if (v3) v3_text.emplace(v3->beats);

  auto started = Clock::now();
  if (!constant_placeholders_written)
    if (auto r = write_constant_placeholders(staging, written); !r)
      return std::unexpected(std::move(r.error()));
  if (auto r = managed::write_json_artifact(staging, "labels.json", {}, written); !r)
    return std::unexpected(std::move(r.error()));
  if (auto r = managed::write_placeholder_labelconfig_json(staging, {}, written); !r)
    return std::unexpected(std::move(r.error()));
  bundle::push_stage_timing(timings, "managed.placeholder_artifacts", started);

  started = Clock::now();
  // Gets the same titles that outputdata_text() writes as its first line, so the table's columns
  // and the heading come from one list.
  managed::ManagedAnalysesResult a = managed::run_managed_analyses(inputs, kResultsTitles, steps);
  bundle::push_stage_timing(timings, "managed.results_snapshot", started);
  // The timings of the inner stages follow the entry for the whole run, which already includes
  // their time; adding all entries up would count it twice.
  timings.insert(timings.end(), a.stage_timings.begin(), a.stage_timings.end());

  started = Clock::now();
  if (auto r = support::write_named_document(staging, "outputdata.txt",
                                             outputdata_text(a.results_table), written);
      !r)
    return std::unexpected(std::move(r.error()));
  bundle::push_stage_timing(timings, "managed.outputdata", started);

  started = Clock::now();
  if (auto r = managed::write_labels_json(staging, a.labels, written); !r)
    return std::unexpected(std::move(r.error()));
  if (auto r = managed::write_labelconfig_json(staging, a.label_config, written); !r)
    return std::unexpected(std::move(r.error()));
  bundle::push_stage_timing(timings, "managed.labels", started);

  started = Clock::now();
  {
    // Without labels, the second list of parts is the same as the first; with even one label it is
    // empty. The spans borrow from a, which outlives the four writes.
    const bool no_labels = a.labels.empty();
    const std::span<const json::Value> none;
    const auto icg_improved = no_labels ? std::span<const json::Value>(a.icg_parts) : none;
    const auto ecg_improved = no_labels ? std::span<const json::Value>(a.ecg_parts) : none;
    if (auto r = write_signal_parts_json(staging, "icgParts.json",
                                         {a.icg_parts, icg_improved, "DZDT", true}, written);
        !r)
      return std::unexpected(std::move(r.error()));
    if (auto r = write_signal_parts_json(staging, "icgRawParts.json",
                                         {a.icg_parts, icg_improved, "DZDT", false}, written);
        !r)
      return std::unexpected(std::move(r.error()));
    if (auto r = write_signal_parts_json(staging, "ecgParts.json",
                                         {a.ecg_parts, ecg_improved, "ECG", true}, written);
        !r)
      return std::unexpected(std::move(r.error()));
    if (auto r = write_signal_parts_json(staging, "ecgRawParts.json",
                                         {a.ecg_parts, ecg_improved, "ECG", false}, written);
        !r)
      return std::unexpected(std::move(r.error()));
  }
  bundle::push_stage_timing(timings, "managed.signal_parts", started);

  started = Clock::now();
  // A copy, because a.summary is still read by the writers below while this one is moved into the
  // outcome.
  bundle::ManagedResultsValidation summary = a.summary;
  if (auto r = managed::write_results_validation_json(staging, a.summary, written); !r)
    return std::unexpected(std::move(r.error()));
  if (auto r = support::write_respiration_metrics_json(staging, a.respiration_metrics, written); !r)
    return std::unexpected(std::move(r.error()));
  if (auto r = support::write_respiration_debug_json(staging, a.respiration_debug, written); !r)
    return std::unexpected(std::move(r.error()));
  if (auto r = support::write_respiration_detector_trace_json(staging, a.detector_trace, written);
      !r)
    return std::unexpected(std::move(r.error()));
  if (auto r = support::write_respiration_metric_trace_json(staging, a.metric_trace, written); !r)
    return std::unexpected(std::move(r.error()));
  if (auto r = managed::write_respiration_parity_report_json(staging, a.parity_report, written); !r)
    return std::unexpected(std::move(r.error()));
  if (auto r = managed::write_managed_results_rows_json(staging, a.rows_document, written); !r)
    return std::unexpected(std::move(r.error()));
  if (auto r = managed::write_beat_detection_diagnostics_json(
          staging, managed::beat_detection_diagnostics(a.summary), written);
      !r)
    return std::unexpected(std::move(r.error()));
  bundle::push_stage_timing(timings, "managed.results_validation", started);

  bundle::ManagedArtifactsOutcome out;
  // The dereference below relies on the result carrying the inputs' primary beats unchanged:
  // primary_text was filled only if inputs.primary_beats wasn't empty. An exception from making
  // the text surfaces in take().
  if (!a.primary_beats.empty()) {
    started = Clock::now();
    if (auto r =
            support::write_named_document(staging, "beats.json", primary_text->take(), written);
        !r)
      return std::unexpected(std::move(r.error()));
    bundle::push_stage_timing(timings, "managed.beats_primary", started);
    // A single beat still gets its file but isn't reported as available, since no interval can be
    // formed from fewer than two beats.
    out.primary_beats_available = a.primary_beats.size() >= 2;
  }

  started = Clock::now();
  {
    if (v2) {
      if (auto r = support::write_named_document(staging, "beats2.json", v2_text->take(), written);
          !r)
        return std::unexpected(std::move(r.error()));
    }
    if (v3) {
      if (auto r = support::write_named_document(staging, "beats3.json", v3_text->take(), written);
          !r)
        return std::unexpected(std::move(r.error()));
    }
    // Both entries are taken after both files are written and share one start, so with both leads
    // present each covers the two writes together.
    if (v2) bundle::push_stage_timing(timings, "managed.beats_v2", started);
    if (v3) bundle::push_stage_timing(timings, "managed.beats_v3", started);
  }

  started = Clock::now();
  if (auto r = write_respcycles_json(staging, a.cycles, written); !r)
    return std::unexpected(std::move(r.error()));
  {
    const auto& d = a.respiration_debug;
    base::log::info("tzor_api",
                    "native_resp_debug: cycles=" + std::to_string(d.cycle_count) +
                        " accepted=" + std::to_string(d.accepted_cycle_count) +
                        " exp_end_set=" + std::to_string(d.exp_end_set_count) +
                        " beat_windows=" + std::to_string(d.managed_beat_windows_count) +
                        " rr_renderable=" + std::to_string(d.renderable_rr_count) +
                        " rsa_renderable=" + std::to_string(d.renderable_rsa_count));
  }
  bundle::push_stage_timing(timings, "managed.respcycles", started);

  out.results_validation = std::move(summary);
  out.results_row_count = a.results_table.size();
  // Needs both flags: a plausible respiration result that isn't the primary source doesn't count.
  out.respiration_available = out.results_validation.managed_respiration_primary &&
                              out.results_validation.respiration_results_plausible;
  out.icg_parts_present = !a.icg_parts.empty();
  out.ecg_parts_present = !a.ecg_parts.empty();
  // Table rows alone aren't enough; ICG and ECG parts must both be present too.
  out.results_available =
      out.icg_parts_present && !a.results_table.empty() && out.ecg_parts_present;
  out.stage_timings = std::move(timings);
  return out;
}

}  // namespace tzor::api::managed
