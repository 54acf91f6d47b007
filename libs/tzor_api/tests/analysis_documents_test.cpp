// The analysis documents of a managed bundle: their exact compact texts, their readers, and the
// writers' file handling.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

#include "temp_dir.hpp"
#include "tzor/api/managed/parity_report.hpp"
#include "tzor/api/managed/part_files.hpp"
#include "tzor/api/managed/results_documents.hpp"
#include "tzor/api/managed/support/respiration_documents.hpp"
#include "tzor/json/read.hpp"

namespace tzor::api::managed {
namespace {

namespace fs = std::filesystem;
using ecg::ManagedBeatLeadDiagnostics;
using ecg::ManagedEcgBeat;
// Feeds the writers a non-finite number, which the expected texts show as null.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reads the bytes unchanged, white space included. A file that can't be opened gives an empty
// string, so a missing document shows up as a failed comparison.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder of the test's own; dir() is where the documents go.
class Folder {
 public:
  // The reference points into tmp_, so it must not outlive the Folder.
  const fs::path& dir() const { return tmp_.path(); }

 private:
  tzor::api::testing::TempDir tmp_;
};

// Serves three tests: as the expected text of an empty summary, as a piece of the default parity
// report, and as input for the summary reader. Counts start at 0, while the indexes and tick times
// start as null. A change in key order or in a default has to be made here.
constexpr std::string_view kEmptySummary =
    R"({"total_transitions":0,"event_counts":[],"first_reduced_index":null,"last_reduced_index":null,"first_tick_time_us":null,"last_tick_time_us":null,"pending_replacement_count":0,"publish_count":0,"close_previous_count":0})";

// The comparison is on whole texts, so key order, number format (1.0, not 1) and the treatment of
// unset values are all fixed by it. Changing one of these in a writer changes the document format.
TEST(AnalysisDocuments, GoldenCompactTexts) {
  support::ManagedRespirationCycle cycle;
  cycle.inspStart = 1000000.0;
  cycle.expStart = 2500000.0;
  cycle.expEnd = 4000000.0;
  cycle.lowValue = -1.5;
  cycle.highValue = 2.0;
  cycle.expEndSet = true;
  // The NaN becomes null in its place and the array keeps its length of two. The untouched
  // longestIbi is written as null as a whole.
  cycle.shortestIbi = std::vector<double>{1800000.0, kNaN};
  cycle.realHighvalue = 3.0;
  cycle.realLowvalue = 1.0;

  // baseHeightF holds NaN and IBISuspicion is unset, yet both are written as null, so the text
  // alone does not tell the two apart.
  ManagedEcgBeat beat{.RPeakTime = 1500000.0,
                      .RPeakHeight = 0.25,
                      .baseHeight = -0.125,
                      .RPeakHeightF = 1.0,
                      .baseHeightF = kNaN,
                      .isFirstInSeries = true,
                      .IBISuspicion = std::nullopt};

  // phase and the times are left at their defaults. The phase is written as "display_ready", and
  // the times do not appear in the text at all, unlike the beat's unset member, which is kept as
  // null.
  ManagedResultsRow row;
  row.row_id = "label 3";
  row.label_id = "rest";
  row.row_kind = "label_interval";
  row.source = "native_primary_quillmark_label";
  // Subject ID is given first but Label ID is expected first in the text: the values come out in
  // key order, not in the order given here.
  row.values = {{"Subject ID", "S1"}, {"Label ID", "rest"}};

  decode::ManagedPelxonLabel label{.leftTime = 1000000.0,
                                   .rightTime = 2000000.0,
                                   .attributes = {{"name", "rest"}},
                                   .labelnumber = 3};
  // Parts go through to_value and json::to_string, and their keys come out in byte order with
  // capitals first, from Blocations to values. The documents passed to json::write do not have
  // sorted keys.
  ManagedSignalPartArtifact part;
  part.values = {1.0, kNaN};
  part.nAv = 4;
  part.sampleTimeInUS = 4000.0;
  part.labelNo = 3;
  part.avIBI = 812.5;
  // Copied after the other members are set, so the two expected texts differ in the lab member
  // alone. Without a label the lab key is left out, not written as null.
  ManagedSignalPartArtifact labelled = part;
  labelled.lab = label;

  struct Case {
    std::string name, got, want;
  };
  // The cycle's untouched shortchangeCount and longchangeCount are written as -2147483648, the
  // lowest 32-bit integer, and not as 0. For the placeholder parts, a fallback count of 0 comes
  // out as nAv 1, while 7 stays 7.
  const std::vector<Case> cases{
      {"cycle with NaN inside shortestIbi", json::write(cycle),
       R"({"inspStart":1000000.0,"expStart":2500000.0,"expEnd":4000000.0,"shortchangeCount":-2147483648,"lowValue":-1.5,"highValue":2.0,"expEndSet":true,"shortestIbi":[1800000.0,null],"longestIbi":null,"longchangeCount":-2147483648,"irregularRR":false,"isClippingDZ":false,"realHighvalue":3.0,"realLowvalue":1.0,"RRSuspicion":null,"isFirstInSeries":null})"},
      {"beat without IBISuspicion", json::write(beat),
       R"({"RPeakTime":1500000.0,"RPeakHeight":0.25,"baseHeight":-0.125,"RPeakHeightF":1.0,"baseHeightF":null,"isFirstInSeries":true,"IBISuspicion":null})"},
      {"row without its times", json::write(row),
       R"({"row_id":"label 3","label_id":"rest","row_kind":"label_interval","phase":"display_ready","source":"native_primary_quillmark_label","values":{"Label ID":"rest","Subject ID":"S1"}})"},
      {"event count",
       json::write(support::ManagedRespirationTransitionEventCount{"inspiration_minimum", 4}),
       R"({"event":"inspiration_minimum","count":4})"},
      {"part without lab", json::to_string(part.to_value()),
       R"({"Blocations":[],"Bvalues":[],"Clocations":[],"Cvalues":[],"Xlocations":[],"Xvalues":[],"avIBI":812.5,"calculating":false,"filtered":false,"labelNo":3,"nAv":4,"sampleTimeInUS":4000.0,"values":[1.0,null]})"},
      {"part with lab", json::to_string(labelled.to_value()),
       R"({"Blocations":[],"Bvalues":[],"Clocations":[],"Cvalues":[],"Xlocations":[],"Xvalues":[],"avIBI":812.5,"calculating":false,"filtered":false,"lab":{"attributes":{"name":"rest"},"isTimeLabel":false,"labelnumber":3,"labeltimewidth":0.0,"leftTime":1000000.0,"rightTime":2000000.0},"labelNo":3,"nAv":4,"sampleTimeInUS":4000.0,"values":[1.0,null]})"},
      {"placeholder part", json::to_string(signal_parts_json({}, "DZDT", 0).at(0)),
       R"({"avIBI":0.0,"chan":"DZDT","filtered":true,"labelNo":0,"nAv":1,"sampleTimeInUS":1000.0,"values":[0.0,0.0]})"},
      {"placeholder takes the fallback count",
       json::to_string(signal_parts_json({}, "ECG", 7).at(0)),
       R"({"avIBI":0.0,"chan":"ECG","filtered":true,"labelNo":0,"nAv":7,"sampleTimeInUS":1000.0,"values":[0.0,0.0]})"},
      {"empty transition summary", json::write(support::ManagedRespirationTransitionSummary{}),
       std::string(kEmptySummary)},
      {"thresholds", json::write(ManagedRespirationParityThresholds{}),
       R"({"max_cycle_delta_abs":2,"max_cycle_delta_ratio":0.05,"max_mean_boundary_delta_us":150000.0,"max_boundary_delta_us":500000.0,"max_rr_delta_bpm":0.5,"max_rsa_delta_ms":15.0,"max_tidal_volume_delta_mohm":0.15})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Works the sample's figures out from one accepted cycle, then from a copy with its end and beat
// windows unset, and last checks the cap on the number of samples.
TEST(AnalysisDocuments, DebugCycleSampleRules) {
  support::ManagedRespirationCycle accepted;
  accepted.inspStart = 1'000'000;
  accepted.expEnd = 5'000'000;
  accepted.expEndSet = true;
  accepted.shortchangeCount = 0;
  accepted.longchangeCount = 2;
  // In both window arrays the second number is the beat interval in microseconds and the first is
  // where the window starts. The longest interval is set shorter than the shortest one on purpose,
  // to get a negative difference.
  accepted.shortestIbi = std::vector<double>{1.0, 900'000};
  accepted.longestIbi = std::vector<double>{2.0, 800'000};  // a negative RSA
  accepted.realHighvalue = 5000;
  accepted.realLowvalue = 1000;
  const auto s = support::debug_cycle_sample(accepted);
  EXPECT_TRUE(s.has_managed_beat_windows);
  // The cycle lasts 5,000,000 - 1,000,000 = 4,000,000 us, and 60,000,000 / 4,000,000 = 15 breaths
  // a minute.
  EXPECT_EQ(s.respiration_rate_bpm, 15.0);
  // (800,000 - 900,000) us / 1000 = -100 ms. rsa_msec keeps the sign, while rsa0_msec turns the
  // negative value into 0.
  EXPECT_EQ(s.rsa_msec, -100.0);
  EXPECT_EQ(s.rsa0_msec, 0.0);  // accepted, negative RSA
  // (5000 - 1000) / 1000 = 4.0, from realHighvalue and realLowvalue.
  EXPECT_EQ(s.tidal_volume_mohm, 4.0);

  support::ManagedRespirationCycle open = accepted;
  // expEnd still holds 5,000,000, yet no rate may be given for a cycle in this state.
  open.expEndSet = false;
  open.shortchangeCount = support::kNoBeatWindows;
  open.shortestIbi = std::vector<double>{3.0, 1.0};  // starts after the longest window
  const auto o = support::debug_cycle_sample(open);
  EXPECT_FALSE(o.has_managed_beat_windows);
  // These check for absence, not for zero: an optional holding 0.0 converts to true. An open cycle
  // therefore has no rsa0_msec, whereas the accepted one above has 0.0.
  EXPECT_FALSE(o.respiration_rate_bpm);
  EXPECT_FALSE(o.rsa_msec);
  EXPECT_FALSE(o.rsa0_msec);

  // 80 cycles are cut to 50, and 30 pass through uncut.
  std::vector<support::ManagedRespirationCycle> eighty(80, accepted);
  EXPECT_EQ(support::first_cycle_samples(eighty).size(), 50u);
  EXPECT_EQ(support::first_cycle_samples(std::span(eighty).first(30)).size(), 30u);
}

// The trace lists at most 200 transitions but keeps the totals of the whole run. The three sources
// of counts are given different numbers, so the result shows which one was used.
TEST(AnalysisDocuments, DetectorTraceListsTwoHundredAndRecountsSorted) {
  support::ManagedRespirationTransitionSummary running;
  running.total_transitions = 250;
  running.event_counts = {{"publish_cycle_exp_start", 150}, {"inspiration_minimum", 100}};
  running.publish_count = 150;
  std::vector<support::ManagedRespirationTransitionEntry> kept(250);
  // Every fifth entry from 0 on is an inspiration_minimum. The first 200 entries hold 40 of them
  // and 160 of the other event; all 250 would give 50 and 200.
  for (std::size_t i = 0; i < kept.size(); ++i)
    kept[i].event = i % 5 == 0 ? "inspiration_minimum" : "publish_cycle_exp_start";
  const auto t = support::detector_trace(running, kept);
  EXPECT_EQ(t.transitions.size(), 200u);
  // total_transitions and publish_count come from the running summary, although 200 entries are
  // listed.
  EXPECT_EQ(t.detector_transition_summary.total_transitions, 250u);
  EXPECT_EQ(t.detector_transition_summary.publish_count, 150u);
  // Expects 40 and 160, counted over the listed entries, and not the 100 and 150 of the running
  // summary. inspiration_minimum comes first although the running summary has it second.
  EXPECT_EQ(t.detector_transition_summary.event_counts,
            (std::vector<support::ManagedRespirationTransitionEventCount>{
                {"inspiration_minimum", 40}, {"publish_cycle_exp_start", 160}}));
}

// Without cycles the trace still has its ten entries, with value and numerator absent. Only the
// denominators differ: the first two entries, which are densities over the session, have 1 and the
// means have 0.
TEST(AnalysisDocuments, MetricTraceOfNoCycles) {
  support::ManagedRespirationMetrics m;
  const auto t = support::respiration_metric_trace(m, false, {});
  EXPECT_FALSE(t.ready);
  ASSERT_EQ(t.entries.size(), 10u);
  for (std::size_t i = 0; i < t.entries.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& e = t.entries[i];
    EXPECT_FALSE(e.value);
    EXPECT_FALSE(e.numerator_total);
    EXPECT_EQ(e.denominator_count, i < 2 ? 1u : 0u);
  }
  // Position in this list is position in the trace, so adding or moving a metric there means
  // changing this list and the entry indexes used below.
  const std::vector<std::string> windows{"cycle_density(full_session_seconds)",
                                         "cycle_density(full_session_seconds)",
                                         "mean(accepted_cycles)",
                                         "mean(regular_cycles)",
                                         "mean(regular_rsa_windowed_cycles)",
                                         "mean(accepted_cycles)",
                                         "mean(regular_rsa_windowed_cycles)",
                                         "mean(accepted_cycles)",
                                         "mean(regular_cycles)",
                                         "mean(regular_cycles)"};
  for (std::size_t i = 0; i < t.entries.size(); ++i)
    EXPECT_EQ(t.entries[i].aggregation_window, windows[i]) << i;
  // The raw string needs the delimiter j because the text itself contains a closing parenthesis
  // followed by a quote, which would end a plain raw string too early.
  EXPECT_EQ(
      json::write(t.entries[0]),
      R"j({"metric_name":"Respiration Rate","source_function":"build_managed_respiration_metrics/cycle_density_respiration_rate_bpm","unit":"bpm","aggregation_window":"cycle_density(full_session_seconds)","value":null,"cycle_count":0,"accepted_cycle_count":0,"numerator_total":null,"denominator_count":1,"exported_results_column":"Respiration Rate [bpm]"})j");
  // Two accepted cycles, one with beat windows (RSA 30 ms): the RSA mean is over that one.
  std::vector<support::ManagedRespirationCycle> cycles(2);
  for (auto& c : cycles) c.expEndSet = true, c.expEnd = 4e6, c.expStart = 2e6;
  // (830,000 - 800,000) us / 1000 = 30 ms. cycles[1] gets no windows, so it is accepted but has no
  // RSA to add.
  cycles[0].shortestIbi = std::vector<double>{1e6, 800e3};
  cycles[0].longestIbi = std::vector<double>{3e6, 830e3};
  // The counts and averages are set by hand and are not worked out from the two cycles, so
  // cycle_count can be 4 here.
  m.cycle_count = 4;
  m.accepted_cycle_count = 2;
  m.average_respiration_rate_bpm = 12.0;
  m.average_rsa_msec = 30.0;
  const auto u = support::respiration_metric_trace(m, true, cycles);
  EXPECT_TRUE(u.ready);
  // 240 is the 4 of cycle_count times 60. The rate of 12.0 times either count would give 48 or 24
  // instead.
  EXPECT_EQ(u.entries[0].numerator_total, 240.0);
  EXPECT_EQ(u.entries[0].aggregation_window, "cycle_density(full_session_seconds,fallback_filter)");
  // Total 30.0 over a count of 1. Had the cycle without windows been counted, the denominator
  // would be 2.
  EXPECT_EQ(u.entries[4].numerator_total, 30.0);
  EXPECT_EQ(u.entries[4].denominator_count, 1u);
}

// A full report text built from the defaults, with one member changed by text substitution.
std::string report_text() {
  return json::write(ManagedRespirationParityReport{});
}
// Changes the first match only. When from is not found, the test is marked as failed but goes on
// with the text unchanged; without that check a renamed key would let a case run on unmodified
// input.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Fixes the whole default report, including its two notes and the state before promotion: not
// approved, with the Java fallback active. The text is in two pieces so that the summary between
// them can come from kEmptySummary.
TEST(ParityReport, DefaultReportText) {
  EXPECT_EQ(
      report_text(), std::string(R"({"source":"native_primary_candidate","native_candidate_available":false,"native_parity_approved":false,"java_fallback_active":true,"ownership_source":"java_fallback","thresholds":{"max_cycle_delta_abs":2,"max_cycle_delta_ratio":0.05,"max_mean_boundary_delta_us":150000.0,"max_boundary_delta_us":500000.0,"max_rr_delta_bpm":0.5,"max_rsa_delta_ms":15.0,"max_tidal_volume_delta_mohm":0.15},"native_cycle_count":0,"java_cycle_count":null,"cycle_count_delta":null,"mean_insp_start_delta_us":null,"mean_exp_start_delta_us":null,"mean_exp_end_delta_us":null,"max_insp_start_delta_us":null,"max_exp_start_delta_us":null,"max_exp_end_delta_us":null,"clipping_mismatch_count":null,"irregular_rr_mismatch_count":null,"native_rr_bpm":null,"java_rr_bpm":null,"native_rsa0_msec":null,"java_rsa0_msec":null,"native_rsa_msec":null,"java_rsa_msec":null,"native_rsa_added_msec":null,"java_rsa_added_msec":null,"native_tidal_volume_mohm":null,"java_tidal_volume_mohm":null,"native_selected_ecg_lead":null,"native_selected_ecg_diagnostics":null,"native_ecg_lead_diagnostics":[],"native_first_beats":[],"java_first_beats":[],"native_detector_transition_summary":)") + std::string(kEmptySummary) +
                         R"(,"java_detector_transition_summary":null,"native_first_cycles":[],"java_first_cycles":[],"validation_notes":["Native respiration is emitted as a dual-run candidate only; Java remains the live authority until parity comparison completes.","This report records Native-side candidate metrics and acceptance thresholds. Oracle comparison is still required for promotion."]})");
}

// Runs each text through the parser and also through the approval reader, which gets it as a file.
// In the table a text that does not parse is never approved.
TEST(ParityReport, ReaderTable) {
  // Only the two flags are changed; ownership_source still says "java_fallback". The report counts
  // as approved all the same, so approval rests on the flags and not on that string.
  const std::string approved =
      replaced(replaced(report_text(), R"("native_parity_approved":false)",
                        R"("native_parity_approved":true)"),
               R"("java_fallback_active":true)", R"("java_fallback_active":false)");
  struct Case {
    std::string name, text;
    bool reads, approval;
  };
  // The cases set out what the reader tolerates: unknown keys are skipped and nullable members may
  // be missing. Required members must be present and not null, keys may not repeat, and a count
  // must be written as an integer, so 3.0 is refused. These rules reach into the nested thresholds
  // and summary too.
  const std::vector<Case> cases{
      {"approved and not fallback", approved, true, true},
      {"white space around the object", " \n" + approved + "\t ", true, true},
      {"candidate", report_text(), true, false},
      {"approved with fallback",
       replaced(report_text(), R"("native_parity_approved":false)",
                R"("native_parity_approved":true)"),
       true, false},
      {"unknown member skipped",
       replaced(approved, R"({"source")", R"({"extra":{"x":[1]},"source")"), true, true},
      {"nullable member missing", replaced(approved, R"("java_rr_bpm":null,)", ""), true, true},
      {"thresholds lack a member", replaced(approved, R"("max_rsa_delta_ms":15.0,)", ""), false,
       false},
      {"cycle count as 3.0",
       replaced(approved, R"("native_cycle_count":0)", R"("native_cycle_count":3.0)"), false,
       false},
      {"required member missing",
       replaced(approved, R"(,"validation_notes":)", R"(,"other_notes":)"), false, false},
      {"repeated key", replaced(approved, R"({"source")", R"({"source":"x","source")"), false,
       false},
      {"null for a required member",
       replaced(approved, R"("ownership_source":"java_fallback")", R"("ownership_source":null)"),
       false, false},
      {"text after the object", approved + "x", false, false},
      {"summary without publish_count",
       replaced(approved, R"("pending_replacement_count":0,"publish_count":0,)",
                R"("pending_replacement_count":0,)"),
       false, false},
      {"summary without first_tick_time_us",
       replaced(approved, R"("first_tick_time_us":null,)", ""), true, true},
  };
  Folder f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_respiration_parity_report(c.text).has_value(), c.reads);
    // The case name doubles as a folder name, so names must be unique and must not contain a
    // slash.
    const fs::path live = f.dir() / c.name;
    fs::create_directories(live);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next line reads it.
    std::ofstream(live / kParityReportFileName, std::ios::binary) << c.text;
    EXPECT_EQ(read_previous_parity_approval(live), c.approval);
  }
  // A missing folder means no approval; it is not reported as an error.
  EXPECT_FALSE(read_previous_parity_approval(f.dir() / "no such folder"));
}

TEST(ParityReport, ArrayFormsOfReportAndThresholds) {
  const json::Value tree = json::parse(report_text()).value();
  // The array form in declared order: the keys are the table's order, so walk the text's keys.
  std::vector<std::string> keys;
  for (const auto& f : ManagedRespirationParityReport::json_doc().fields())
    keys.emplace_back(f.key);
  ASSERT_EQ(keys.size(), 37u);
  json::Array values;
  // find is dereferenced unchecked, which relies on the writer putting out every declared key,
  // nulls included.
  for (const auto& k : keys) values.push_back(*tree.find(k));
  // Index 5 is thresholds, after source, the three flags and ownership_source. Its array form
  // holds the seven default limits in declared order, so the result must equal a default report.
  values[5] = json::Value(json::Array{2, 0.05, 150000.0, 500000.0, 0.5, 15.0, 0.15});
  const auto r = parse_respiration_parity_report(json::to_string(json::Value(values)));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, ManagedRespirationParityReport{});
  // Dropping the last value leaves 36. An array that is too short is an error even though an
  // object may leave out nullable members.
  values.pop_back();
  const auto short_form = parse_respiration_parity_report(json::to_string(json::Value(values)));
  ASSERT_FALSE(short_form);
  EXPECT_NE(
      short_form.error().text().find("struct ManagedRespirationParityReport with 37 elements"),
      std::string::npos)
      << short_form.error().text();
}

// Builds a report from more cycles and beats than it lists, then checks that promotion changes
// three members and nothing else.
TEST(ParityReport, BuiltFromTheRunAndPromotion) {
  support::ManagedRespirationMetrics m;
  m.average_respiration_rate_bpm = kNaN;
  support::ManagedRespirationTransitionSummary summary;
  std::vector<support::ManagedRespirationCycle> cycles(120);
  std::vector<ManagedEcgBeat> beats(70);
  ManagedBeatLeadDiagnostics d;
  d.lead_name = "V2ecg";
  ecg::EcgLeadCandidate cand{d, "V2ecg", {}};
  // The candidate span points at the local cand, so cand has to live through the call.
  // native_cycle_count is the full 120, while the cycle and beat lists are cut from 120 and 70 to
  // 50.
  auto r = build_parity_report(
      {cycles, m, summary, "V2ecg", d, std::span<const ecg::EcgLeadCandidate>(&cand, 1), beats});
  EXPECT_EQ(r.native_cycle_count, 120u);
  EXPECT_TRUE(r.native_candidate_available);
  EXPECT_EQ(r.native_first_cycles.size(), 50u);
  EXPECT_EQ(r.native_first_beats.size(), 50u);
  EXPECT_EQ(r.native_ecg_lead_diagnostics.size(), 1u);
  const std::string text = json::write(r);
  EXPECT_NE(text.find(R"("native_rr_bpm":null)"), std::string::npos);
  // Building a report does not approve it, even with a candidate available; that is left to
  // promote_parity_report.
  EXPECT_FALSE(r.native_parity_approved);
  promote_parity_report(r);
  auto want = build_parity_report(
      {cycles, m, summary, "V2ecg", d, std::span<const ecg::EcgLeadCandidate>(&cand, 1), beats});
  want.native_parity_approved = true;
  want.java_fallback_active = false;
  want.ownership_source = "oracle_clean_native_candidate";
  // Compares the texts because the report was built from a NaN rate. NaN never equals itself, but
  // on both sides it is written as null.
  EXPECT_EQ(json::write(r), json::write(want));
}

TEST(BeatDocuments, ReaderTable) {
  // RPeakHeight is the integer 2 here, so the reader must accept whole numbers for floating-point
  // members. That is looser in this direction than for counts, where 3.0 is refused.
  const std::string beat =
      R"({"RPeakTime":1.0,"RPeakHeight":2,"baseHeight":3.5,"RPeakHeightF":4.0,"baseHeightF":5.0,"isFirstInSeries":null,"IBISuspicion":0.5})";
  struct Case {
    std::string name, text;
    std::string error;  // "" reads
  };
  // The third case lacks RPeakTime, baseHeight and baseHeightF, and the error must name RPeakTime,
  // the first in declared order. The array form must have all seven elements, although the last
  // two members may be missing from an object.
  const std::vector<Case> beat_cases{
      {"whole beat", beat, ""},
      {"optional members missing",
       R"({"RPeakTime":1.0,"RPeakHeight":2,"baseHeight":3.5,"RPeakHeightF":4.0,"baseHeightF":5.0})",
       ""},
      {"first missing key in table order", R"({"RPeakHeight":2,"RPeakHeightF":4.0})",
       "missing field `RPeakTime`"},
      {"later missing key",
       R"({"RPeakTime":1.0,"RPeakHeight":2,"RPeakHeightF":4.0,"baseHeightF":5.0})",
       "missing field `baseHeight`"},
      {"null height", replaced(beat, R"("baseHeight":3.5)", R"("baseHeight":null)"),
       "invalid type"},
      {"repeated key", replaced(beat, R"({"RPeakTime")", R"({"RPeakTime":1.0,"RPeakTime")"),
       "duplicate field `RPeakTime`"},
      {"not an object", "7", "struct ManagedEcgBeat"},
      {"short array", "[1.0,2.0]",
       "invalid length 2, expected struct ManagedEcgBeat with 7 elements"},
      {"array form", "[1.0,2.0,3.0,4.0,5.0,true,null]", ""},
  };
  for (const auto& c : beat_cases) {
    SCOPED_TRACE(c.name);
    const auto r = json::read<ManagedEcgBeat>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().text();
    } else {
      // This has to be an ASSERT, since error() below may be used only when the read has failed.
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
    }
  }
  ManagedBeatLeadDiagnostics d;
  d.lead_name = "ECG";
  // score is written as null and reads back as absent. A beat's height is not optional, so null is
  // refused there.
  d.score = kNaN;
  d.rejection_reasons = {"flat"};
  const std::string dt = json::write(d);
  const auto back = json::read<ManagedBeatLeadDiagnostics>(dt);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->score);  // non-finite written as null reads as absent
  // renderable is required even though its value here is just false; a missing flag does not fall
  // back to a default.
  const auto missing =
      json::read<ManagedBeatLeadDiagnostics>(replaced(dt, R"("renderable":false,)", ""));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("missing field `renderable`"), std::string::npos);
  const auto short_array = json::read<ManagedBeatLeadDiagnostics>(R"(["ECG",1])");
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().text().find("struct ManagedBeatLeadDiagnostics with 17 elements"),
            std::string::npos);
}

TEST(RespirationDocuments, SummaryAndSampleReaders) {
  struct Case {
    std::string name;
    bool reads;
    // A callable is stored because the cases read different types, and the table needs a single
    // signature for them.
    std::function<bool()> read;
  };
  // Holds the required keys only, with insp_start as a whole number, so the cases based on it also
  // cover integers given for floats.
  const std::string sample =
      R"({"insp_start":1,"exp_start":2.5,"exp_end":4.0,"exp_end_set":true,"has_managed_beat_windows":false,"irregular_rr":false,"is_clipping_dz":false})";
  // Repeated keys and negative counts are refused, while unknown keys are skipped, as in the
  // parity report.
  const std::vector<Case> cases{
      {"summary", true,
       [] {
         return json::read<support::ManagedRespirationTransitionSummary>(kEmptySummary).has_value();
       }},
      {"event count given twice", false,
       [] {
         return json::read<support::ManagedRespirationTransitionEventCount>(
                    R"({"event":"x","count":1,"count":2})")
             .has_value();
       }},
      {"event count with an unknown key", true,
       [] {
         return json::read<support::ManagedRespirationTransitionEventCount>(
                    R"({"event":"x","extra":null,"count":1})")
             .has_value();
       }},
      {"negative count", false,
       [] {
         return json::read<support::ManagedRespirationTransitionEventCount>(
                    R"({"event":"x","count":-1})")
             .has_value();
       }},
      {"sample with optional keys missing", true,
       [&] { return json::read<support::ManagedRespirationDebugCycleSample>(sample).has_value(); }},
      {"sample whose required float is null", false,
       [&] {
         return json::read<support::ManagedRespirationDebugCycleSample>(
                    replaced(sample, R"("exp_start":2.5)", R"("exp_start":null)"))
             .has_value();
       }},
      {"sample not an object", false,
       [] { return json::read<support::ManagedRespirationDebugCycleSample>("\"x\"").has_value(); }},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(), c.reads) << c.name;
}

// Each writer that succeeds adds its file name to written, in call order and without removing
// duplicates, so labelconfig.json is listed twice.
TEST(DocumentWriters, NamesFilesAndFailures) {
  Folder f;
  std::vector<std::string> written;
  ASSERT_TRUE(write_json_artifact(f.dir(), "artefacts.json", {}, written));
  ASSERT_TRUE(write_placeholder_labelconfig_json(f.dir(), {}, written));
  // The third number of each entry does not reach the file; only code and name are written.
  bundle::LabelConfig config{{"S", {{"a", 2, 0}, {"b", 7, 0}}}};
  // Writes over the placeholder of the same name, so the file read back below holds this
  // configuration.
  ASSERT_TRUE(write_labelconfig_json(f.dir(), config, written));
  ASSERT_TRUE(
      managed::write_signal_parts_json(f.dir(), "icgParts.json", {{}, {}, "DZDT", true}, written));
  ASSERT_TRUE(managed::write_beats_json(f.dir(), "beats2.json", {}, written));
  EXPECT_EQ(written,
            (std::vector<std::string>{"artefacts.json", "labelconfig.json", "labelconfig.json",
                                      "icgParts.json", "beats2.json"}));
  // Empty input still produces a valid document, here an empty array, rather than an empty file.
  EXPECT_EQ(slurp(f.dir() / "artefacts.json"), "[]");
  EXPECT_EQ(slurp(f.dir() / "labelconfig.json"),
            R"({"S":[{"code":2,"name":"a"},{"code":7,"name":"b"}]})");
  EXPECT_EQ(slurp(f.dir() / "icgParts.json"),
            R"({"parts":[],"improvedParts":[],"filtered":true,"chan":"DZDT"})");
  EXPECT_EQ(slurp(f.dir() / "beats2.json"), "[]");

  // A folder of the document's name makes the write fail, even for root.
  fs::create_directory(f.dir() / "managed_respiration_metrics.json");
  const auto r = support::write_respiration_metrics_json(f.dir(), {}, written);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "writing " + (f.dir() / "managed_respiration_metrics.json").string());
  // Still 5: a failed write must not add its name, or the list would include a document that was
  // not written.
  EXPECT_EQ(written.size(), 5u);
}

// Unset metrics are written as null instead of being left out, so a reader finds the same 21 keys
// whatever was measured. 16 are null by default and the other 5 have a value.
TEST(DocumentWriters, EmptyRespirationMetricsKeepEveryKey) {
  support::ManagedRespirationMetrics m;
  const json::Value tree = json::parse(json::write(m)).value();
  EXPECT_EQ(tree.as_object().size(), 21u);
  int nulls = 0;
  // is_null() adds 1 for true and 0 for false.
  for (const auto& [k, v] : tree.as_object()) nulls += v.is_null();
  EXPECT_EQ(nulls, 16);
  support::ManagedRespirationDebug d;
  EXPECT_EQ(json::parse(json::write(d)).value().as_object().size(), 32u);
}

}  // namespace
}  // namespace tzor::api::managed
