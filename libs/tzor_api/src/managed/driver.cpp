/*
 * Runs the managed analyses of one decoded session and gathers their output into a single result.
 * run_managed_analyses fixes the session's time frame first, then picks the ECG lead, detects
 * respiration cycles, builds the heart rate summary and beat ensembles, and from those makes the
 * records, tables, plausibility summary and traces. Several stages are called through the steps
 * argument, while the small helpers here settle times, subject and motion. Later stages read
 * earlier results by reference, so records, tables and cycles are moved into the result last.
 * Respiration detection may run on a second thread, joined before its output is read.
 */
#include "tzor/api/managed/driver.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include "tzor/api/bundle/utilities.hpp"
#include "tzor/api/managed/scl.hpp"
#include "tzor/api/run_log.hpp"

namespace tzor::api::managed {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
bool plausible_time(std::int64_t t) {
  return t >= bundle::kPlausibleFromUs && t <= bundle::kPlausibleToUs;
}

// Null when the session has no file header; otherwise the pointer refers into the session and must
// not outlive it.
const json::Object* header_of(const decode::DecodedSession& s) {
  return s.channels.file_header ? &*s.channels.file_header : nullptr;
}

// Drops the directories and the last extension, so "rec/a.b.dat" gives "a.b".
std::string file_stem(std::string_view path) {
  const fs::path p{std::string(path)};
  return p.stem().string();
}
}  // namespace

// Formats in the local time zone of the running process, so one instant can print differently on
// two machines. A time outside the plausible range, or one localtime_r rejects, makes both parts
// "Unknown" together.
std::pair<std::string, std::string> format_local_date_time(std::int64_t unix_us) {
  if (!plausible_time(unix_us)) return {"Unknown", "Unknown"};
  std::int64_t secs = unix_us / 1'000'000;
  // Integer division rounds toward zero, which is one second too high for a negative fraction:
  // -1,500,000 µs divides to -1 and is lowered to -2.
  if (unix_us % 1'000'000 < 0) --secs;
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return {"Unknown", "Unknown"};
  char date[32], time[32];
  std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
  std::strftime(time, sizeof time, "%H:%M:%S", &tm);
  return {date, time};
}

// Peak times are in microseconds and the result in milliseconds. Pairs that stand still or run
// backwards are left out, so entries don't line up with beat indices: peaks at 0, 800,000, 800,000
// and 1,600,000 give 800 and 800.
std::vector<double> positive_beat_intervals_ms(std::span<const ManagedEcgBeat> beats) {
  std::vector<double> out;
  for (std::size_t i = 1; i < beats.size(); ++i) {
    const double d = beats[i].RPeakTime - beats[i - 1].RPeakTime;
    if (d > 0) out.push_back(d / 1000.0);
  }
  return out;
}

// The keys are tried in the order listed, and one whose value isn't a string is passed over for
// the next. An empty string still counts as found; the session id serves when no key matches.
std::string subject_id_from_header(const json::Object* header, std::string_view session_id) {
  if (header && !header->empty())
    for (std::string_view k : {"SUBJECT_ID", "subject_id", "nickname"})
      if (const auto it = header->find(k); it != header->end() && it->second.is_string())
        return it->second.as_string();
  return std::string(session_id);
}

bool motion_channels_present(const ChannelMap& channels) {
  for (std::string_view n : {"MXR", "MYR", "MZR", "XMT", "YMT", "ZMT"})
    if (channels.contains(n)) return true;
  return false;
}

SessionFrame managed_session_frame(const decode::DecodedSession& session,
                                   std::string_view recording_path, std::string_view session_id) {
  const auto& c = session.channels;
  SessionFrame f;
  bool any = false;
  // Takes the lowest first and highest last tick over the five arrays, trusting each to be in
  // rising order because just its ends are read. The any flag keeps the frame's initial values
  // from competing with real ticks.
  for (const auto* ticks : {&c.TicksA, &c.TicksB, &c.TicksD, &c.TicksG, &c.TicksM}) {
    if (ticks->empty()) continue;
    if (!any || ticks->front() < f.first_tick) f.first_tick = ticks->front();
    if (!any || ticks->back() > f.last_tick) f.last_tick = ticks->back();
    any = true;
  }
  // Without ticks the frame collapses to a single point, which makes the tick based duration below
  // 0.
  if (!any) f.last_tick = f.first_tick;

  const auto anchors = std::span<const decode::AnchorPoint>(c.clock_anchors);
  f.start_us = 0;
  // The conversion takes an unsigned tick, so a negative first tick is raised to 0 rather than
  // wrapping to a huge value. No anchors, or a failed conversion, leaves 0 for the plausibility
  // check to judge.
  if (!anchors.empty())
    f.start_us =
        decode::tick_to_unix_us(static_cast<std::uint64_t>(std::max(f.first_tick, 0)), anchors)
            .value_or(0);
  // The recording's file name is tried before the session id. If neither holds a timestamp, the
  // implausible start stays and its date and time print as "Unknown".
  if (!plausible_time(f.start_us)) {
    if (auto t = bundle::parse_filename_timestamp_us(file_stem(recording_path)))
      f.start_us = *t;
    else if (auto u = bundle::parse_filename_timestamp_us(session_id))
      f.start_us = *u;
  }
  // Must follow the fallback above, since the start time is one of the inputs for the end.
  f.end_us =
      bundle::resolve_session_tick_time_us(anchors, f.first_tick, f.last_tick, f.start_us,
                                           fs::path(std::string(recording_path)), session_id);
  f.subject_id = subject_id_from_header(header_of(session), session_id);
  std::tie(f.start_date, f.start_time) = format_local_date_time(f.start_us);
  std::tie(f.end_date, f.end_time) = format_local_date_time(f.end_us);
  // Wall clock times win when they are in order. Otherwise the tick span is used, with ticks as
  // milliseconds: 5,000 to 65,000 gives 60 s. Widening to 64 bits before subtracting avoids int
  // overflow, and a negative span becomes 0.
  if (f.end_us > f.start_us)
    f.duration_s = static_cast<double>(f.end_us - f.start_us) / 1'000'000.0;
  else
    f.duration_s =
        static_cast<double>(std::max<std::int64_t>(std::int64_t{f.last_tick} - f.first_tick, 0)) /
        1000.0;
  return f;
}

// Callers supply the stages in steps; an exception from one of them leaves this function, and no
// partial result is returned.
ManagedAnalysesResult run_managed_analyses(const ManagedAnalysisInputs& in,
                                           std::span<const std::string_view> titles,
                                           const ManagedAnalysisSteps& steps) {
  ManagedAnalysesResult r;
  // 1. The tick arrays of the channels, by name; a grid past its bound leaves them out.
  decode::TickArrayMap own_ticks;
  // A tick map from the caller is used as it is. The views built here borrow the samples of
  // in.channels, so they are good just for this call.
  if (!in.tick_map) {
    std::vector<decode::BundleChannel> by_name;  // views: only the tick file names are read
    for (const auto& [name, ch] : in.channels)
      by_name.push_back(decode::BundleChannel{ch.samples(), ch.descriptor, ch.derived});
    own_ticks =
        decode::align_channels_to_ticks(by_name, in.session).value_or(decode::TickArrayMap{});
  }
  const decode::TickArrayMap& ticks = in.tick_map ? *in.tick_map : own_ticks;

  // 2-5. The session frame.
  r.frame = managed_session_frame(in.session, in.recording_path, in.session_id);
  const SessionFrame& f = r.frame;

  // 6. Labels.
  {
    // Ticks are milliseconds while the label import is given microseconds, hence the factor of
    // 1,000.
    const double first_us = static_cast<double>(f.first_tick) * 1000.0;
    const double last_us = static_cast<double>(f.last_tick) * 1000.0;
    auto imported = decode::import_quillmark_labels(fs::path(std::string(in.recording_path)),
                                                    in.session_id, first_us, first_us, last_us);
    r.labels = std::move(imported.labels);
    const bundle::LabelSets sets(imported.label_sets.begin(), imported.label_sets.end());
    r.label_config = bundle::convert_label_sets(sets);
  }

  // 7. The authoritative lead's diagnostics.
  std::optional<ManagedBeatLeadDiagnostics> selected;
  auto started = Clock::now();
  {
    const std::vector<EcgLeadCandidate> list(in.candidates.begin(), in.candidates.end());
    // The index is checked against the list before use; with no usable index, selected stays empty
    // and the stages below run without a lead.
    if (const auto i = ecg::select_authoritative_ecg_lead(list); i && *i < list.size())
      selected = list[*i].diagnostics;
  }
  bundle::push_stage_timing(r.stage_timings, "managed.ecg_leads.select_authoritative", started);

  // 8. Respiration cycles, on a thread of their own while the beat interval summary and the
  // ensembles of step 10, which need no cycles, are worked out here.
  started = Clock::now();
  // These three are written by detect, possibly on the worker thread. They have no lock, so this
  // thread may read them only after the join.
  ManagedRespirationDetection detection;
  Clock::duration detect_took{};
  std::exception_ptr detect_thrown;
  auto detect = [&] {
    const auto from = Clock::now();
    // An exception that escaped a thread function would end the process, so it is stored here and
    // thrown again on the calling thread after the join.
    try {
      detection = steps.detect_respiration_cycles(in.respiration_candidate, in.primary_beats);
    } catch (...) {
      detect_thrown = std::current_exception();
    }
    detect_took = Clock::now() - from;
  };
  // A short session's cycles are found here first: a thread would cost more than it saves.
  constexpr std::size_t kBesideFrom = std::size_t{1} << 20;
  // The size counted is that of the candidate's values; 1,048,576 or more are worth a thread, and
  // no candidate means none is started.
  const bool beside =
      in.respiration_candidate && in.respiration_candidate->values.size() >= kBesideFrom;
  std::thread detecting;
  try {
    if (beside)
      detecting = std::thread([&detect, log = current_run_log()] {
        // The run log is fetched on the calling thread by the capture and put in scope on the
        // worker, so detection logs to the same run.
        const RunLogScope scope(log);
        detect();
      });
  } catch (const std::system_error&) {
    // No thread to be had: the cycles first, here.
  }
  // Covers both the short session and the thread that could not be started; in either case
  // detection is complete before the next stage begins.
  if (!detecting.joinable()) detect();
  // With a worker running, this stage's time also includes any wait for it at the join.
  const auto assemble_started = Clock::now();

  // 9. DZ counts for the debug record.
  std::uint64_t dz_samples = 0, dz_ticks = 0;
  // A missing channel or tick array leaves its count at 0, which is passed on as such.
  if (const auto dz = in.channels.find("DZ"); dz != in.channels.end()) {
    dz_samples = dz->second.samples().size();
    if (const auto t = ticks.find(dz->second.descriptor.tick_file); t != ticks.end())
      dz_ticks = t->second.size();
  }

  // 10. The snapshot inside "managed.results_snapshot.assemble".
  const bool lead_plausible = selected && selected->results_plausible;
  std::optional<ManagedHrvSummary> hrv_made;
  std::optional<BeatEnsembles> ensembles_made;
  try {
    // Without a plausible lead the summary stays at its defaults, so the beat landmarks step
    // receives those instead of averages from doubtful beats.
    hrv_made.emplace(lead_plausible ? steps.build_managed_hrv_summary(in.primary_beats, true)
                                    : ManagedHrvSummary{});
    ensembles_made.emplace(steps.beat_landmarks(
        EnsembleInputs{in.channels, in.leads, ticks, in.primary_beats, selected,
                       hrv_made->average_ibi_ms, hrv_made->average_hr_bpm}));
  } catch (...) {
    // The worker refers to locals of this function, and destroying a joinable std::thread ends the
    // process, so it must be joined before the stack unwinds. An error from this block takes
    // precedence over one stored by detection.
    if (detecting.joinable()) detecting.join();
    throw;
  }
  const ManagedHrvSummary& hrv = *hrv_made;
  if (detecting.joinable()) detecting.join();
  // Checked before the first use of detection, which may be half filled if the detector threw.
  if (detect_thrown) std::rethrow_exception(detect_thrown);
  // The start is set back by the measured run time, so the stage shows detection's own duration
  // and not the time spent waiting for the join.
  bundle::push_stage_timing(r.stage_timings, "managed.respiration.detect",
                            Clock::now() - detect_took);
  RespirationRecords records = steps.respiration_records(RespirationRecordInputs{
      detection, in.respiration_candidate, dz_samples, dz_ticks, f.duration_s});
  const SclOutcome scl = scl_outcome(in.channels, header_of(in.session));
  const bool motion_present = motion_channels_present(in.channels);
  const std::optional<double> spm = steps.steps_per_minute(in.motion, f.duration_s);
  r.metric_trace = support::respiration_metric_trace(
      records.metrics, in.respiration_candidate && in.respiration_candidate->fallback_filter,
      detection.cycles);
  r.parity_report = managed::build_parity_report(
      ParityReportInputs{detection.cycles, records.metrics, detection.summary,
                         selected ? std::optional<std::string>(selected->lead_name) : std::nullopt,
                         selected, in.candidates, in.primary_beats});
  const BeatEnsembles& ensembles = *ensembles_made;
  const BeatLandmarks& landmarks = ensembles.landmarks;
  bundle::push_stage_timing(r.stage_timings, "managed.results_snapshot.assemble", assemble_started);

  // 11. Results rows, plausibility, promotion, signal parts.
  ResultsTable table =
      steps.results_table(ResultsTableInputs{f, r.labels, titles, hrv, records.metrics, landmarks,
                                             in.motion, spm, scl.mean, scl.usable_mean});
  // Read now because the document is moved into the result in step 12. One row is taken off for
  // the emitted label count, so 5 rows count as 4 labels, and the test for 0 stops the unsigned
  // subtraction from wrapping.
  const std::uint64_t row_objects = table.document.rows.size();
  r.summary = steps.results_plausibility(PlausibilityInputs{
      .parity_approval = in.previous_parity_approval,
      .duration_s = f.duration_s,
      .beat_count = in.primary_beats.size(),
      .cycle_count = detection.cycles.size(),
      .motility_expected = motion_present,
      .mean_motility = in.motion.mean_motility,
      .step_metrics_expected = in.motion.accel_vector_mag_written,
      .mean_step_impact = in.motion.mean_step_impact,
      .steps_per_minute = spm,
      .metabolic_equivalent = table.metabolic_equivalent,
      .landmarks = landmarks,
      .average_ibi_ms = hrv.average_ibi_ms,
      .average_hr_bpm = hrv.average_hr_bpm,
      .respiration = records.metrics,
      .scl_mean = scl.mean,
      .scl_provenance = scl.provenance,
      .start_us = f.start_us,
      .end_us = f.end_us,
      .sdnn_ms = hrv.sdnn_ms,
      .rmssd_ms = hrv.rmssd_ms,
      .lf_ms2 = hrv.lf_ms2,
      .hf_ms2 = hrv.hf_ms2,
      .lf_hf_ratio = hrv.lf_hf_ratio,
      .candidates = in.candidates,
      .selected = selected,
      .expected_label_rows = r.labels.size(),
      .emitted_label_rows = row_objects > 0 ? row_objects - 1 : 0,
  });
  // The report was built before the plausibility verdict existed, so approval is applied to it
  // afterwards.
  if (r.summary.managed_respiration_parity_approved)
    managed::promote_parity_report(r.parity_report);
  {
    // Both signals get one part per label from the same list, but their JSON carries different
    // counts: cycles for DZDT and beats for ECG.
    const auto icg = steps.build_signal_parts(ensembles.icg, r.labels);
    r.icg_parts = managed::signal_parts_json(icg, "DZDT", detection.cycles.size());
    const auto ecg = steps.build_signal_parts(ensembles.ecg, r.labels);
    r.ecg_parts = managed::signal_parts_json(ecg, "ECG", in.primary_beats.size());
  }

  // 12. Hand-over.
  r.respiration_metrics = std::move(records.metrics);
  r.respiration_debug = std::move(records.debug);
  r.detector_trace = support::detector_trace(detection.summary, detection.transitions);
  // The first row is copied before the rows are moved out; the other way round there would be
  // nothing left to copy.
  if (!table.rows.empty()) r.session_row = table.rows.front();
  r.results_table = std::move(table.rows);
  r.rows_document = std::move(table.document);
  r.primary_beats.assign(in.primary_beats.begin(), in.primary_beats.end());
  r.candidates.assign(in.candidates.begin(), in.candidates.end());
  // Moved after the metric trace, parity report, plausibility step and signal parts have read the
  // cycles.
  r.cycles = std::move(detection.cycles);
  return r;
}

}  // namespace tzor::api::managed
