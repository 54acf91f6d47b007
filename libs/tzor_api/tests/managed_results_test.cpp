// The Results rows and their document, and the plausibility verdict: metric sets with exact
// texts, and the whole summary of each edge case against golden/results_plausibility.txt.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>

#include "tzor/api/managed/artifact_writer.hpp"
#include "tzor/api/managed/driver.hpp"
#include "tzor/api/managed/number_text.hpp"
#include "tzor/api/managed/plausibility.hpp"
#include "tzor/api/managed/results_table.hpp"
#include "tzor/json/typed.hpp"

namespace tzor::api::managed {
namespace {

namespace fs = std::filesystem;
const double kNaN = std::nan("");
const double kInf = std::numeric_limits<double>::infinity();

// Two formatters with different duties: results_text fills a Results cell, so an absent or
// non-finite value becomes N/A, while two_decimals spells out NaN and infinity. Both give two
// decimals.
TEST(ManagedResults, NumberTexts) {
  struct Case {
    std::optional<double> v;
    const char* text;
  };
  // Rounding works on the stored binary value, not on the decimal as typed. 0.125 and 0.375 are
  // stored exactly, so they are true ties: the even last digit gives 0.12 for the first and 0.38
  // for the second. A negative value that rounds to zero keeps its sign.
  for (const auto& c : std::vector<Case>{{72.345, "72.34"},  // just below 72.345 in binary
                                         {-0.004, "-0.00"},
                                         {-0.0, "-0.00"},
                                         {1500, "1500.00"},
                                         {0.125, "0.12"},  // an exact tie goes to even
                                         {0.375, "0.38"},
                                         {3.398758, "3.40"},
                                         {1e20, "100000000000000000000.00"},
                                         {kNaN, "N/A"},
                                         {kInf, "N/A"},
                                         {std::nullopt, "N/A"}})
    EXPECT_EQ(results_text(c.v), c.text) << (c.v ? *c.v : -1);
  // The same spelling of NaN turns up in the validation messages, as in the "(NaN bpm)" text
  // expected by MessagesAndFlags.
  EXPECT_EQ(two_decimals(kNaN), "NaN");
  EXPECT_EQ(two_decimals(kInf), "inf");
  EXPECT_EQ(two_decimals(-kInf), "-inf");
}

// Steps per minute need a written vector magnitude and a finite duration that is not under a
// minute. The MET figure comes from a line in steps per minute only when that rate exists and the
// summary has a mean that is not negative; otherwise the summary's mean passes through, absent or
// negative as it is.
TEST(ManagedResults, MotionResults) {
  struct Case {
    const char* name;
    bool vm_written;
    std::uint64_t steps;
    std::optional<double> mean_mets;
    double duration;
    std::optional<double> spm, mets;
  };
  // Worked first row: 150 steps in 120 s are 75 per minute, and 0.02613 · 75 + 1.439008 =
  // 3.398758. In the 59.9 s row there is no rate, so the mean of 2.0 stands.
  const std::vector<Case> cases = {
      {"120 s, 150 steps", true, 150, 2.0, 120, 75.0, 0.02613 * 75 + 1.439008},
      {"shorter than 60 s: the summary's own mean", true, 150, 2.0, 59.9, std::nullopt, 2.0},
      {"no vector magnitude", false, 150, 2.0, 120, std::nullopt, 2.0},
      {"no METs: none, even with steps", true, 150, std::nullopt, 120, 75.0, std::nullopt},
      {"negative METs stay", true, 150, -1.0, 120, 75.0, -1.0},
      {"infinite duration", true, 150, 2.0, kInf, std::nullopt, 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::MotionSupportSummary m;
    m.accel_vector_mag_written = c.vm_written;
    m.step_count = c.steps;
    m.mean_mets = c.mean_mets;
    const auto r = derive_motion_results(m, c.duration);
    // Both figures are compared exactly, without a tolerance, and an absent value equals only an
    // absent one. The expected MET value is therefore written as the formula itself and not as a
    // rounded number.
    EXPECT_EQ(r.steps_per_minute, c.spm);
    EXPECT_EQ(r.metabolic_equivalent, c.mets);
  }
  support::MotionSupportSummary m;
  m.accel_vector_mag_written = true;
  m.step_count = 150;
  m.mean_mets = 2.0;
  // Ties the derivation to its cell text: the 3.398758 from the first row shows as 3.40.
  EXPECT_EQ(results_text(derive_motion_results(m, 120).metabolic_equivalent), "3.40");
}

// Every metric present, so each column shows its own value.
struct Metrics {
  SessionFrame frame;
  std::vector<decode::ManagedPelxonLabel> labels;
  // Filled by position: IBI, HR, SDNN, RMSSD, LF, HF, LF/HF. The values differ from each other so
  // that two swapped columns show up in the row test, and the ratio 2.0 agrees with 500 / 250.
  ManagedHrvSummary hrv{800.0, 75.0, 40.0, 30.0, 500.0, 250.0, 2.0};
  support::ManagedRespirationMetrics respiration;
  // By position: PEP, LVET, T-wave amplitude, stroke volume, minute volume and the computed flag.
  // The volumes fit the heart rate above: 70 · 75 / 1000 = 5.25.
  BeatLandmarks landmarks{100.0, 290.0, 0.35, 70.0, 5.25, true};
  support::MotionSupportSummary motion;
  // Given directly rather than derived from motion, whose step count the constructor leaves
  // untouched. A case can thus drop the rate or add steps without affecting the other.
  std::optional<double> spm = 12.5;
  std::optional<double> scl = 4.567;
  bool scl_usable = true;

  // The session's date and time texts are fixed strings, so the session row does not depend on the
  // machine's time zone. They are the UTC reading of start_us and end_us, 300 s apart.
  Metrics() {
    frame.subject_id = "S01";
    // The first tick is in milliseconds while label times are in microseconds, so a label time of
    // 1'000'000 falls exactly on start_us.
    frame.first_tick = 1000;
    frame.start_us = 1'700'000'000'000'000;
    frame.end_us = frame.start_us + 300'000'000;
    frame.duration_s = 300;
    frame.start_date = "2023-11-14";
    frame.start_time = "22:13:20";
    frame.end_date = "2023-11-14";
    frame.end_time = "22:18:20";
    respiration.average_respiration_rate_bpm = 14.0;
    respiration.average_tidal_volume_mohm = 123.456;
    respiration.average_rsa0_msec = 45.0;
    respiration.average_rsa_msec = 50.0;
    motion.mean_motility = 12.0;
    motion.mean_mets = 1.5;
    motion.accel_vector_mag_written = true;
  }
  ResultsTableInputs inputs() const {
    // Initialised by position, so the order has to follow the declaration of ResultsTableInputs.
    // Neighbouring values of the same type, such as spm and scl, could be swapped without a
    // compile error.
    return ResultsTableInputs{
        frame, labels,    managed::kResultsTitles, hrv, respiration, landmarks, motion, spm,
        scl,   scl_usable};
  }
};

TEST(ManagedResults, SessionRow) {
  const Metrics m;
  const auto table = results_table(m.inputs());
  ASSERT_EQ(table.rows.size(), 1u);
  // Comparing the whole row fixes the number and order of its 27 columns. The RSA cell shows
  // 45.00, the average_rsa0_msec value; average_rsa_msec and the LF/HF ratio have no cell here and
  // appear only in the document.
  EXPECT_EQ(
      table.rows[0],
      (std::vector<std::string>{
          "S01",   "Entire data", "2023-11-14", "22:13:20", "2023-11-14", "22:18:20", "300.00",
          "12.00", "800.00",      "75.00",      "14.00",    "123.46",     "45.00",    "40.00",
          "30.00", "500.00",      "250.00",     "100.00",   "290.00",     "0.35",     "70.00",
          "5.25",  "4.57",        "N/A",        "N/A",      "12.50",      "1.77"}));
  ASSERT_TRUE(table.metabolic_equivalent);
  // The table also hands on the unrounded MET value: 0.02613 · 12.5 + 1.439008 = 1.765633, shown
  // in the last cell as 1.77.
  EXPECT_DOUBLE_EQ(*table.metabolic_equivalent, 0.02613 * 12.5 + 1.439008);
}

// Each case changes one input of an otherwise complete session and looks at one cell, which shows
// whether that column takes the N/A path by itself.
TEST(ManagedResults, ColumnsThatShowNA) {
  struct Case {
    const char* name;
    std::function<void(Metrics&)> change;
    std::size_t column;  // 1-based
    const char* text;
  };
  // Being negative is no general reason for N/A: a negative LVET is printed, whereas a negative
  // SCL is withheld even when it is marked usable. Non-finite values are withheld in either case.
  const std::vector<Case> cases = {
      {"absent IBI", [](Metrics& m) { m.hrv.average_ibi_ms.reset(); }, 9, "N/A"},
      {"NaN HF", [](Metrics& m) { m.hrv.hf_ms2 = kNaN; }, 17, "N/A"},
      {"infinite duration", [](Metrics& m) { m.frame.duration_s = kInf; }, 7, "N/A"},
      {"negative LVET shown as it is", [](Metrics& m) { m.landmarks.lvet_ms = -2.0; }, 19, "-2.00"},
      {"SCL not usable (proxy)", [](Metrics& m) { m.scl_usable = false; }, 23, "N/A"},
      {"negative usable SCL", [](Metrics& m) { m.scl = -1.0; }, 23, "N/A"},
      // Regression: a proxy or missing SCL showed 0.00 responses per minute, a rate never counted.
      {"nsSCRs on a proxy SCL session", [](Metrics& m) { m.scl_usable = false; }, 24, "N/A"},
      {"nsSCRs on a true SCL session", [](Metrics&) {}, 24, "N/A"},
      // Regression: steps were found and their never-measured impact read as 0.00.
      {"step impact with steps", [](Metrics& m) { m.motion.step_count = 40; }, 25, "N/A"},
      {"a present step impact", [](Metrics& m) { m.motion.mean_step_impact = 1.25; }, 25, "1.25"},
      {"no steps per minute", [](Metrics& m) { m.spm.reset(); }, 26, "N/A"},
      {"METs fall back to the summary's mean", [](Metrics& m) { m.spm.reset(); }, 27, "1.50"},
      {"no METs", [](Metrics& m) { m.motion.mean_mets.reset(); }, 27, "N/A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Metrics m;
    c.change(m);
    const auto table = results_table(m.inputs());
    EXPECT_EQ(table.rows[0][c.column - 1], c.text);
  }
}

// A label row takes its name, dates, times and duration from the label and its remaining cells
// from the session row. The document is then checked to hold the same rows with their ids, kinds
// and UTC instants.
TEST(ManagedResults, LabelRowsAndDocument) {
  Metrics m;
  decode::ManagedPelxonLabel rest;
  rest.labelnumber = 1;
  // The value under "a" becomes the row's label text, although "b" is listed first.
  rest.attributes = {{"b", "x"}, {"a", "Rest"}};
  rest.leftTime = 1'000'000;  // the first tick (1000 ms)
  // 31.5 s less the first tick's 1 s puts the end 30.5 s after the session start, which is also
  // the row's duration since the label begins at 0.
  rest.rightTime = 31'500'000;
  decode::ManagedPelxonLabel plain;
  // A label without attributes is named after its number. The number 3 on the second label shows
  // that the name does not come from the position in the list.
  plain.labelnumber = 3;
  // Less the first tick this is 60'000'000.5 µs, which becomes 60'000'001. Rounding half to even
  // would give 60'000'000, so the case tells the two rules apart.
  plain.leftTime = 61'000'000.5;  // rounds half away
  plain.rightTime = 121'000'000;
  m.labels = {rest, plain};
  const auto table = results_table(m.inputs());
  ASSERT_EQ(table.rows.size(), 3u);
  // Dates and times of the label's own instants, in the machine's zone like the session's.
  const auto local = [](std::int64_t us) { return format_local_date_time(us); };
  const auto& r1 = table.rows[1];
  EXPECT_EQ(r1[1], "Rest");
  EXPECT_EQ(std::pair(r1[2], r1[3]), local(m.frame.start_us));
  EXPECT_EQ(std::pair(r1[4], r1[5]), local(m.frame.start_us + 30'500'000));
  EXPECT_EQ(r1[6], "30.50");
  // From the eighth cell on, a label row repeats the session's figures; they are not worked out
  // again for the label's interval.
  EXPECT_EQ(std::vector<std::string>(r1.begin() + 7, r1.end()),
            std::vector<std::string>(table.rows[0].begin() + 7, table.rows[0].end()));
  EXPECT_EQ(table.rows[2][1], "Label 3");
  EXPECT_EQ(std::pair(table.rows[2][2], table.rows[2][3]), local(m.frame.start_us + 60'000'001));

  const auto& doc = table.document;
  ASSERT_EQ(doc.rows.size(), 3u);
  const auto& whole = doc.rows[0];
  // The whole session has two names: row_id differs from label_id, and it is label_id that matches
  // the text in the table's second column.
  EXPECT_EQ(whole.row_id, "Total Registration");
  EXPECT_EQ(whole.label_id, "Entire data");
  EXPECT_EQ(whole.row_kind, "entire_data");
  EXPECT_EQ(whole.source, "native_primary");
  EXPECT_EQ(whole.start_utc_us, m.frame.start_us);
  // The 27 table columns plus two entries found only here, "LF/HF" and "RSA [msec]".
  EXPECT_EQ(whole.values.size(), 29u);
  EXPECT_EQ(whole.values.at("LF/HF"), "2.00");
  EXPECT_EQ(whole.values.at("RSA [msec]"), "50.00");
  EXPECT_EQ(whole.values.at("Tidal Volume [mOhm]"), "123.46");
  const auto& label = doc.rows[2];
  EXPECT_EQ(label.row_id, "Label 3");
  EXPECT_EQ(label.label_id, "Label 3");
  EXPECT_EQ(label.row_kind, "label_interval");
  // The source differs from the session row's, so a reader of the document can tell a label row by
  // its source as well as by its row_kind.
  EXPECT_EQ(label.source, "native_primary_quillmark_label");
  EXPECT_EQ(label.start_utc_us, m.frame.start_us + 60'000'001);
  EXPECT_EQ(label.end_utc_us, m.frame.start_us + 120'000'000);
  EXPECT_EQ(label.values.at("Label ID"), "Label 3");
  EXPECT_EQ(label.values.at("LF/HF"), "2.00");
  // Keys come out in byte order.
  std::string previous;
  for (const auto& [k, v] : whole.values) {
    // The comparison is strict and starts from an empty string, so an empty key would fail as well
    // as one out of order.
    EXPECT_LT(previous, k);
    previous = k;
  }

  // The instants saturate and NaN gives the session start.
  decode::ManagedPelxonLabel far;
  // 1e300 does not fit a 64-bit integer, and converting it directly would be undefined behaviour
  // in C++. The expected result is the largest representable instant.
  far.leftTime = 1e300;
  far.rightTime = kNaN;
  const auto t = label_instants(far, 5, 0);
  EXPECT_EQ(t.start_us, std::numeric_limits<std::int64_t>::max());
  // The session start passed in is 5, so the NaN end time falls back to exactly that value.
  EXPECT_EQ(t.end_us, 5);
  // A short row stays an unchanged copy.
  const std::vector<std::string> short_row = {"a", "b"};
  // Two cells leave no room for the date, time and duration columns that a label row replaces, so
  // nothing is written, not even the label's name.
  EXPECT_EQ(build_label_results_row(short_row, rest, 0, 0), short_row);
}

// ---- Plausibility ----

ManagedBeatLeadDiagnostics lead(std::string name, bool plausible,
                                std::vector<std::string> reasons = {}) {
  ManagedBeatLeadDiagnostics d;
  d.lead_name = std::move(name);
  // The score follows the flag, so a lead built here does not pair a high score with a rejection.
  // Reasons are left out by default, which is what the generic rejection text needs.
  d.results_plausible = plausible;
  d.score = plausible ? 0.9 : 0.2;
  d.rejection_reasons = std::move(reasons);
  return d;
}

// A session whose every input passes.
struct Judged {
  // These four members come before in because members are initialised in declaration order and in
  // is built from them. Cases later change respiration or selected directly and expect the verdict
  // to follow, so in has to see the members themselves.
  BeatLandmarks landmarks{100.0, 290.0, 0.35, 70.0, 5.25, true};
  support::ManagedRespirationMetrics respiration;
  std::vector<EcgLeadCandidate> candidates;
  std::optional<ManagedBeatLeadDiagnostics> selected;
  // The figures agree with each other: 375 beats in 300 s are 75 per minute, matching an IBI of
  // 800 ms, and 70 cycles are 14 per minute, matching the respiration rate. A case that changes
  // one figure may therefore upset a consistency check as well.
  PlausibilityInputs in{.parity_approval = true,
                        .duration_s = 300,
                        .beat_count = 375,
                        .cycle_count = 70,
                        .motility_expected = true,
                        .mean_motility = 12.0,
                        .step_metrics_expected = true,
                        .mean_step_impact = std::nullopt,
                        .steps_per_minute = 10.0,
                        .metabolic_equivalent = 1.7,
                        .landmarks = landmarks,
                        .average_ibi_ms = 800.0,
                        .average_hr_bpm = 75.0,
                        .respiration = respiration,
                        .scl_mean = 4.5,
                        .scl_provenance = bundle::SclProvenance::true_scl,
                        .start_us = 1'700'000'000'000'000,
                        .end_us = 1'700'000'300'000'000,
                        .sdnn_ms = 40.0,
                        .rmssd_ms = 30.0,
                        .lf_ms2 = 500.0,
                        .hf_ms2 = 250.0,
                        .lf_hf_ratio = 2.0,
                        .candidates = {},
                        .selected = selected,
                        .expected_label_rows = 2,
                        .emitted_label_rows = 2};

  Judged() {
    respiration.average_respiration_rate_bpm = 14.0;
    // The cycle count is held twice, here and in the inputs. A case that lowers it sets both.
    respiration.cycle_count = 70;
    candidates = {{lead("ECG", true), "ECG", {}}, {lead("V2ecg", false), "V2ecg", {}}};
    // A copy of the first candidate's diagnostics: a case that replaces selected leaves the
    // candidate list as it was.
    selected = candidates[0].diagnostics;
    in.candidates = candidates;
  }
  // A copy's in would still be tied to the landmarks, respiration and selected lead of the object
  // it was copied from. Each case therefore builds its own Judged and changes it in place.
  Judged(const Judged&) = delete;
};

struct PlausibilityCase {
  const char* name;
  std::function<void(Judged&)> change;
};

// The names and the order of this list are part of the golden text, so adding, renaming or moving
// a case changes the expected file. The list is built once, on the first call.
const std::vector<PlausibilityCase>& plausibility_cases() {
  static const std::vector<PlausibilityCase> cases = {
      {"everything_passes", [](Judged&) {}},
      {"no_ecg_lead",
       [](Judged& j) {
         j.candidates.clear();
         // Has to be assigned again after the vector changes, because in.candidates does not
         // follow it. The selected lead below needs no such step.
         j.in.candidates = j.candidates;
         j.selected.reset();
       }},
      {"two_beats_pass_the_count",
       [](Judged& j) {
         j.in.beat_count = 2;
         j.in.cycle_count = 2;
         // A length of 4.8 s makes two beats 2 / 4.8 · 60 = 25 per minute, the same density as the
         // 25 beats in 60 s of bounds_exactly.
         j.in.duration_s = 4.8;
       }},
      {"one_beat_skips_the_density", [](Judged& j) { j.in.beat_count = 1; }},
      {"rejected_lead_with_reasons",
       [](Judged& j) {
         j.selected = lead("ECG", false, {"Too few beats.", "Gaps too long."});
       }},
      {"rejected_lead_without_reasons", [](Judged& j) { j.selected = lead("V2ecg", false); }},
      {"bounds_exactly",
       [](Judged& j) {
         j.in.beat_count = 25;
         j.in.duration_s = 60;
         // 60000 / 2400 = 25, so IBI and HR sit at their low ends together and still agree with
         // each other.
         j.in.average_ibi_ms = 2400;
         j.in.average_hr_bpm = 25;
         j.in.cycle_count = 60;
         j.respiration.average_respiration_rate_bpm = 60;
       }},
      {"bounds_beyond",
       [](Judged& j) {
         j.in.beat_count = 221;
         j.in.duration_s = 60;
         // 249.99 ms corresponds to about 240.01 bpm. With HR set to 240 the two still agree,
         // which keeps the consistency check out of this case.
         j.in.average_ibi_ms = 249.99;
         j.in.average_hr_bpm = 240.0;
         j.in.cycle_count = 61;
         j.respiration.average_respiration_rate_bpm = 1.99;
       }},
      {"ibi_1000_hr_63",
       [](Judged& j) {
         j.in.average_ibi_ms = 1000;
         // An IBI of 1000 ms means 60 bpm. A difference of 3 bpm is still accepted and the next
         // case's 4 is not, so the pair brackets the tolerance.
         j.in.average_hr_bpm = 63;
       }},
      {"ibi_1000_hr_64",
       [](Judged& j) {
         j.in.average_ibi_ms = 1000;
         j.in.average_hr_bpm = 64;
       }},
      {"ibi_zero", [](Judged& j) { j.in.average_ibi_ms = 0.0; }},
      {"nan_hr", [](Judged& j) { j.in.average_hr_bpm = kNaN; }},
      {"start_before_2000", [](Judged& j) { j.in.start_us = 946'684'799'000'000; }},
      {"negative_duration", [](Judged& j) { j.in.duration_s = -5; }},
      {"proxy_scl_negative",
       [](Judged& j) {
         j.in.scl_provenance = bundle::SclProvenance::proxy_scl;
         j.in.scl_mean = -0.5;
       }},
      {"proxy_scl_valid",
       [](Judged& j) { j.in.scl_provenance = bundle::SclProvenance::proxy_scl; }},
      {"proxy_scl_not_finite",
       [](Judged& j) {
         j.in.scl_provenance = bundle::SclProvenance::proxy_scl;
         j.in.scl_mean = kInf;
       }},
      {"proxy_scl_absent",
       [](Judged& j) {
         j.in.scl_provenance = bundle::SclProvenance::proxy_scl;
         j.in.scl_mean.reset();
       }},
      {"true_scl_negative", [](Judged& j) { j.in.scl_mean = -0.25; }},
      {"true_scl_not_finite", [](Judged& j) { j.in.scl_mean = kNaN; }},
      {"true_scl_absent", [](Judged& j) { j.in.scl_mean.reset(); }},
      {"scl_missing", [](Judged& j) { j.in.scl_provenance = bundle::SclProvenance::missing; }},
      {"no_respiration_rate",
       [](Judged& j) { j.respiration.average_respiration_rate_bpm.reset(); }},
      {"few_cycles_no_approval",
       [](Judged& j) {
         j.in.cycle_count = 1;
         j.respiration.cycle_count = 1;
         j.in.parity_approval = false;
       }},
      {"motility_missing", [](Judged& j) { j.in.mean_motility.reset(); }},
      {"labels_short", [](Judged& j) { j.in.emitted_label_rows = 1; }},
      {"many_gaps",
       [](Judged& j) {
         j.in.sdnn_ms.reset();
         j.in.lf_ms2.reset();
         j.landmarks = BeatLandmarks{};
         // Marks the landmarks as computed although every value is absent, which is a different
         // state from landmarks that were not computed.
         j.landmarks.landmarks_computed = true;
       }},
      {"no_step_metrics", [](Judged& j) { j.in.step_metrics_expected = false; }},
  };
  return cases;
}

std::string slurp(const std::string& p) {
  // Binary mode keeps line endings as they are, so the comparison is byte for byte. A file that
  // cannot be opened reads as an empty string.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ManagedPlausibility, SummariesMatchTheGolden) {
  std::string actual;
  for (const auto& c : plausibility_cases()) {
    Judged j;
    c.change(j);
    actual += c.name;
    actual += '\n';
    // The whole summary is written, so a change in any serialised field shows up in the golden,
    // including those that have no check of their own.
    actual += json::write(results_plausibility(j.in));
    actual += "\n\n";
  }
  const std::string path = TZOR_API_GOLDEN "/results_plausibility.txt";
  const std::string golden = slurp(path);
  // The golden itself is not overwritten; the new text goes to a neighbouring .actual file for
  // comparing. A missing golden reads as empty and takes this path too.
  if (golden != actual) std::ofstream(path + ".actual", std::ios::binary) << actual;
  EXPECT_EQ(golden, actual) << "actual output written beside the golden file";
}

TEST(ManagedPlausibility, MessagesAndFlags) {
  struct Case {
    const char* name;
    std::function<void(Judged&)> change;
    std::vector<std::string> errors_have;
    // The texts must match to the letter. When a message is reworded, change it here as well as in
    // errors_have, because an outdated text is absent anyway and its check would pass without
    // testing anything.
    std::vector<std::string> errors_lack;
  };
  const std::vector<Case> cases = {
      {"IBI 1000, HR 63: within tolerance",
       [](Judged& j) {
         j.in.average_ibi_ms = 1000;
         j.in.average_hr_bpm = 63;
       },
       {},
       {"Average IBI and HR are inconsistent beyond tolerance (ibi=1000.00 ms, hr=63.00 bpm)."}},
      {"IBI 1000, HR 64: the message",
       [](Judged& j) {
         j.in.average_ibi_ms = 1000;
         j.in.average_hr_bpm = 64;
       },
       {"Average IBI and HR are inconsistent beyond tolerance (ibi=1000.00 ms, hr=64.00 bpm)."},
       {}},
      {"IBI 0: the range message only",
       [](Judged& j) { j.in.average_ibi_ms = 0.0; },
       {"Average IBI is outside the research-valid range (0.00 ms)."},
       {"Average IBI and HR are inconsistent beyond tolerance (ibi=0.00 ms, hr=75.00 bpm)."}},
      {"two reasons, no generic text",
       [](Judged& j) {
         // The lead's own reasons take the place of the generic text, which is used only when a
         // rejected lead gives none, as in the next case.
         j.selected = lead("ECG", false, {"Too few beats.", "Gaps too long."});
       },
       {"Too few beats.", "Gaps too long."},
       {"Selected ECG lead ECG was not plausible for researcher-facing Results."}},
      {"the generic text names the lead",
       [](Judged& j) { j.selected = lead("V2ecg", false); },
       {"Selected ECG lead V2ecg was not plausible for researcher-facing Results."},
       {}},
      {"no respiration rate: an error too",
       [](Judged& j) { j.respiration.average_respiration_rate_bpm.reset(); },
       {"Respiration rate could not be derived from managed respiration cycles."},
       {}},
      {"NaN density is out of range",
       [](Judged& j) {
         j.in.duration_s = 300;
         j.in.cycle_count = 70;
         j.in.beat_count = 375;
         // The lines above restate the fixture's values, so HR is the only input that differs. NaN
         // compares false with both limits, so a plain test for below or above would let it
         // through; the range message is expected all the same.
         j.in.average_hr_bpm = kNaN;
       },
       {"Average HR is implausible for session duration (NaN bpm)."},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Judged j;
    c.change(j);
    const auto s = results_plausibility(j.in);
    for (const auto& e : c.errors_have)
      EXPECT_NE(std::find(s.validation_errors.begin(), s.validation_errors.end(), e),
                s.validation_errors.end())
          << e;
    for (const auto& e : c.errors_lack)
      EXPECT_EQ(std::find(s.validation_errors.begin(), s.validation_errors.end(), e),
                s.validation_errors.end())
          << e;
  }

  Judged j;
  const auto best = results_plausibility(j.in);
  // All three flags hold although metrics are missing: the gaps below lead to a warning and an
  // incomplete legacy verdict, not to an implausible result.
  EXPECT_TRUE(best.results_plausible && best.results_display_ready && best.results_research_valid);
  EXPECT_TRUE(best.managed_respiration_primary);
  EXPECT_EQ(best.respiration_authority, "native_primary");
  // The skin-conductance response rate and the step impact are never measured, so the Results
  // are never complete.
  EXPECT_EQ(best.managed_results_metric_gaps,
            (std::vector<std::string>{"average_step_impact", "nsSCRs_per_minute"}));
  EXPECT_EQ(best.legacy_parity_missing_domains, std::vector<std::string>{"results_metrics"});
  EXPECT_FALSE(best.results_legacy_complete);
  ASSERT_FALSE(best.validation_warnings.empty());
  // The warning joins the gap names in the same order as the gap list, so a change in that order
  // changes this text too.
  EXPECT_EQ(best.validation_warnings[0],
            "Managed open_ready Results still require legacy enrichment for average_step_impact, "
            "nsSCRs_per_minute.");

  Judged proxy;
  proxy.in.scl_provenance = bundle::SclProvenance::proxy_scl;
  const auto p = results_plausibility(proxy.in);
  // The gap remains when the SCL is only a proxy, so its absence is reported whatever the source
  // of the SCL.
  EXPECT_NE(std::find(p.managed_results_metric_gaps.begin(), p.managed_results_metric_gaps.end(),
                      "nsSCRs_per_minute"),
            p.managed_results_metric_gaps.end());
}

TEST(ManagedPlausibility, LeadLists) {
  Judged j;
  // Both collectors keep the candidates' order and include the rejected V2ecg lead; they do not
  // filter by plausibility.
  EXPECT_EQ(collect_lead_names(j.candidates), (std::vector<std::string>{"ECG", "V2ecg"}));
  const auto d = collect_lead_diagnostics(j.candidates);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[1], j.candidates[1].diagnostics);
}

}  // namespace
}  // namespace tzor::api::managed
