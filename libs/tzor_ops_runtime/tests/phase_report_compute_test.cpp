// Per-stage means and spreads, stage order, the report's texts and its failure line.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "phase_report/text.hpp"
#include "phase_report_fixtures.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/base/log.hpp"

namespace {

using namespace tzor::ops_runtime::phase_report;
using namespace phase_report_fixtures;
namespace log = tzor::base::log;
using tzor::ops_store::PhaseScoreBucket;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Field of a record by name, its value and the order of the names.
std::vector<std::string> field_names(const log::Record& r) {
  std::vector<std::string> out;
  for (const auto& f : r.fields) out.push_back(f.name);
  return out;
}

// The expected spread is the population one: the square root of the mean of the squares minus the
// square of the mean, with no n - 1 correction.
TEST(SummarizeBucket, MeansAndPopulationSpreads) {
  struct Case {
    const char* name;
    PhaseScoreBucket in;
    double mean_hr, mean_rr, mean_motion, spread_hr, spread_rr, spread_motion;
  };
  // These build the sums by repeated addition, the way three equal snapshots would be added up, so
  // that they carry the same rounding error.
  const auto s3 = [](double x) { return x + x + x; };
  const auto q3 = [](double x) { return x * x + x * x + x * x; };
  // Guards the clamp case below: if the arithmetic did not round under zero for these values, that
  // case would pass without ever reaching a negative variance.
  ASSERT_LT(q3(812.7) / 3 - (s3(812.7) / 3) * (s3(812.7) / 3), 0.0);
  ASSERT_LT(q3(0.1) / 3 - (s3(0.1) / 3) * (s3(0.1) / 3), 0.0);
  // 60, 70 and 80 square to 3600 + 4900 + 6400 = 14900; a third of that less 70² is 66.67, whose
  // root is about 8.165.
  const double s8165 = std::sqrt(14900.0 / 3 - 4900);
  // The bucket arguments are stage, count, the three sums and the three sums of squares, each in
  // the order heart rate, R-R, motion. In the cases with count 0 and -4 the first variance would
  // be 100 - 25 = 75, so the expected 0 shows that no spread is worked out below two snapshots.
  const Case cases[] = {
      {"three snapshots 60/70/80", bucket("active", 3, 210, 2400, 3, 14900, 1920000, 3.5), 70, 800,
       1, s8165, 0, std::sqrt(3.5 / 3 - 1)},
      {"count 1 keeps the sums", bucket("x", 1, 62, 900, 0.5, 3844, 810000, 0.25), 62, 900, 0.5, 0,
       0, 0},
      {"count 0 divides by 1", bucket("x", 0, 5, 6, 7, 100, 100, 100), 5, 6, 7, 0, 0, 0},
      {"negative count divides by 1", bucket("x", -4, 5, 6, 7, 100, 100, 100), 5, 6, 7, 0, 0, 0},
      // Three equal snapshots whose summed squares round below 3 * mean²: spread 0, never NaN.
      {"rounding below zero clamps",
       bucket("x", 3, s3(812.7), s3(0.1), s3(812.7), q3(812.7), q3(0.1), q3(812.7)), s3(812.7) / 3,
       s3(0.1) / 3, s3(812.7) / 3, 0, 0, 0},
      {"NaN sum passes, spread 0", bucket("x", 2, kNaN, 10, 10, kNaN, 50, 50), kNaN, 5, 5, 0, 0, 0},
      {"infinite sum passes", bucket("x", 1, kInf, -kInf, 1, 0, 0, 0), kInf, -kInf, 1, 0, 0, 0},
  };
  // NaN is unequal even to itself, so it needs its own test. The a == b test is needed for
  // infinities, because their difference is NaN and fails the tolerance check.
  const auto same = [](double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b || std::abs(a - b) < 1e-9;
  };
  for (const auto& c : cases) {
    const auto s = summarize_bucket(c.in);
    EXPECT_EQ(s.stage, c.in.stage) << c.name;
    EXPECT_EQ(s.count, c.in.count) << c.name;
    EXPECT_TRUE(same(s.mean_hr, c.mean_hr)) << c.name << " mean_hr " << s.mean_hr;
    EXPECT_TRUE(same(s.mean_rr, c.mean_rr)) << c.name << " mean_rr " << s.mean_rr;
    EXPECT_TRUE(same(s.mean_motion, c.mean_motion)) << c.name << " mean_motion " << s.mean_motion;
    EXPECT_TRUE(same(s.spread_hr, c.spread_hr)) << c.name << " spread_hr " << s.spread_hr;
    EXPECT_TRUE(same(s.spread_rr, c.spread_rr)) << c.name << " spread_rr " << s.spread_rr;
    EXPECT_TRUE(same(s.spread_motion, c.spread_motion))
        << c.name << " spread_motion " << s.spread_motion;
    // States the rule separately from the table: a NaN sum may reach a mean, but a spread must
    // never be NaN.
    EXPECT_FALSE(std::isnan(s.spread_hr) || std::isnan(s.spread_rr) || std::isnan(s.spread_motion))
        << c.name;
  }
}

// "Active" counts as unknown because the match is case-sensitive. Plain byte order would put it
// first and "aaa" ahead of "main", so the expected list tells a stable sort by study order from a
// sort by name.
TEST(SortStageSummaries, StudyOrderAndStableAmongUnknowns) {
  std::vector<PhaseStageSummary> v;
  for (const char* s : {"main", "cooldown", "Active", "active", "acclimation", "recovery",
                        "preparation", "zzz", "offboarding", "anticipation", "aaa"})
    v.push_back(PhaseStageSummary{s});
  sort_stage_summaries(v);
  std::vector<std::string> got;
  for (const auto& s : v) got.push_back(s.stage);
  // Unknown names keep the order they came in, whatever their bytes.
  EXPECT_EQ(got, (std::vector<std::string>{"preparation", "anticipation", "active", "recovery",
                                           "cooldown", "offboarding", "main", "Active",
                                           "acclimation", "zzz", "aaa"}));
}

TEST(ComputePhaseReport, ReadsSortsStampsAndLogs) {
  TempFolder dir;
  // Both bucket sets go into one store file, so each call below must pick out its own session and
  // device.
  const std::string path = (dir.path() / "ops.sqlite").string();
  fill_store(path, two_buckets());
  fill_store(path, seven_buckets());
  auto conn = tzor::ops_store::open_store(path);
  ASSERT_TRUE(conn);
  tzor::base::FakeClock clock(kNowMs);
  // Pins the current time, which lets generated_at_ms be compared exactly.
  tzor::base::ScopedClock scope(clock);
  // Created after the store has been filled and opened, so the records counted below come from the
  // compute calls alone.
  log::CaptureSink sink;

  auto two = compute_phase_report(*conn, 12, 3);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->session_id, 12);
  EXPECT_EQ(two->device_id, 3);
  EXPECT_EQ(two->generated_at_ms, kNowMs);
  ASSERT_EQ(two->stages.size(), 2u);
  EXPECT_EQ(two->stages[0].stage, "preparation");
  EXPECT_EQ(two->stages[1].stage, "active");
  // The sum of 2400 over three snapshots gives exactly 800, so no tolerance is needed.
  EXPECT_EQ(two->stages[1].mean_rr, 800);

  auto seven = compute_phase_report(*conn, 40, 9);
  ASSERT_TRUE(seven);
  EXPECT_EQ(seven->stages, seven_stage_report().stages);

  // The session exists but not with this device: having no buckets is a success with an empty
  // list, not an error.
  auto none = compute_phase_report(*conn, 12, 4);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->stages.empty());

  const auto records = sink.records();
  ASSERT_EQ(records.size(), 3u);
  // One count per call in call order. The empty report is logged at Info as well, with a count of
  // 0.
  const std::int64_t counts[] = {2, 7, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& r = records[i];
    EXPECT_EQ(r.level, log::Level::Info);
    EXPECT_EQ(r.target, "phase_report.compute");
    EXPECT_EQ(r.message, "phase_report.compute");
    EXPECT_EQ(field_names(r), (std::vector<std::string>{"session_id", "device_id", "stage_count"}));
    EXPECT_EQ(r.fields[2].value, log::FieldValue(static_cast<std::uint64_t>(counts[i])));
  }
  EXPECT_EQ(records[0].fields[0].value, log::FieldValue(std::int64_t{12}));
  EXPECT_EQ(records[0].fields[1].value, log::FieldValue(std::int64_t{3}));
}

// Damages one column after the store is written, so the failure arises while the rows are read and
// not when the file is opened.
TEST(ComputePhaseReport, FailingQueryIsLoggedOnceAsStore) {
  TempFolder dir;
  const std::string path = (dir.path() / "ops.sqlite").string();
  fill_store(path, two_buckets());
  auto conn = tzor::ops_store::open_store(path);
  ASSERT_TRUE(conn);
  // SQLite keeps 'abc' as TEXT in the REAL column; the store's reader refuses it.
  ASSERT_TRUE(conn->exec("UPDATE phase_score_bucket SET sum_rr = 'abc' WHERE stage = 'active'"));
  log::CaptureSink sink;
  auto r = compute_phase_report(*conn, 12, 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, PhaseReportErrorKind::Store);
  EXPECT_TRUE(r.error().display_text().starts_with("phase report DB error: "));
  const auto records = sink.records();
  // A single record means that the failing call does not write the usual Info line next to its
  // error.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Error);
  EXPECT_EQ(records[0].target, "phase_report.error");
  EXPECT_EQ(records[0].message, "phase_report failure");
  ASSERT_EQ(field_names(records[0]), std::vector<std::string>{"detail"});
  // The limit of 64 bytes applies to the display text alone; the "store: " prefix comes on top.
  // The expectation is built from the error's own text, so it does not depend on the wording of
  // the store's message.
  const std::string expected =
      "store: " + std::string(cut_utf8_bytes(r.error().display_text(), 64));
  EXPECT_EQ(records[0].fields[0].value, log::FieldValue(expected));
}

TEST(PhaseReportError, DisplayTextsAndFailureDetailCut) {
  EXPECT_EQ(PhaseReportError::invalid_filename("12.5").display_text(),
            "PDF filename failed validation [A-Za-z0-9_-]{1,64}: 12.5");
  // Explains the 12 letters in the last case below: 64 - 52 leaves room for 12 of the 20.
  EXPECT_EQ(std::string_view("PDF filename failed validation [A-Za-z0-9_-]{1,64}: ").size(), 52u);
  EXPECT_EQ(PhaseReportError::store({tzor::ops_store::StoreErrc::Database, "disk I/O error"})
                .display_text(),
            "phase report DB error: disk I/O error");
  EXPECT_EQ(PhaseReportError::pdf("add font: x").display_text(),
            "phase report PDF render error: add font: x");

  // The detail is the error kind, a colon and the display text cut to 64 bytes.
  struct Case {
    const char* name;
    PhaseReportError error;
    std::string detail;
  };
  // "phase report PDF render error: " is 31 bytes, so 33 bytes of the message fit.
  const std::string a33(33, 'a');
  // The two-byte character decides the boundary cases. After 31 + 32 = 63 bytes it would fill
  // bytes 64 and 65, so it is dropped whole; after 31 + 31 = 62 it ends exactly on byte 64 and
  // stays, while the "z" goes.
  const Case cases[] = {
      {"short", PhaseReportError::pdf("x"), "pdf: phase report PDF render error: x"},
      {"cut at 64 bytes", PhaseReportError::pdf(a33 + "bcd"),
       "pdf: phase report PDF render error: " + a33},
      // A two-byte character across byte 64 is left out whole.
      {"never splits a character", PhaseReportError::pdf(std::string(32, 'a') + "\xC3\xA9z"),
       "pdf: phase report PDF render error: " + std::string(32, 'a')},
      {"ends on a character", PhaseReportError::pdf(std::string(31, 'a') + "\xC3\xA9z"),
       "pdf: phase report PDF render error: " + std::string(31, 'a') + "\xC3\xA9"},
      {"rejected identifier", PhaseReportError::invalid_filename(std::string(20, 'q')),
       "invalid_filename: PDF filename failed validation [A-Za-z0-9_-]{1,64}: " +
           std::string(12, 'q')},
  };
  for (const auto& c : cases) {
    // A new sink for each case keeps the count at one record.
    log::CaptureSink sink;
    log_phase_report_failure(c.error);
    const auto records = sink.records();
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(records[0].fields.at(0).value, log::FieldValue(c.detail)) << c.name;
  }
}

TEST(PhaseReportText, NumbersRoundHalfToEvenOnTheBinaryValue) {
  struct Case {
    double v;
    int decimals;
    const char* text;
  };
  // 802.5, 803.5 and 0.25 are exact in binary, so they are true ties and go to the even digit.
  // 0.35 is stored slightly below its decimal value, so it is no tie and rounds down to 0.3. A
  // negative value that rounds to zero keeps its sign, while NaN loses it.
  const Case cases[] = {
      {802.5, 0, "802"},
      {803.5, 0, "804"},
      {0.25, 1, "0.2"},
      {0.35, 1, "0.3"},
      {70, 1, "70.0"},
      {8.16496, 1, "8.2"},
      {-0.04, 1, "-0.0"},
      {1234567.0, 0, "1234567"},
      {kNaN, 1, "NaN"},
      {-kNaN, 0, "NaN"},
      {kInf, 1, "inf"},
      {-kInf, 0, "-inf"},
      {1e20, 0, "100000000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_fixed(c.v, c.decimals), c.text) << c.v;
}

TEST(PhaseReportText, GenerationTime) {
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  // Times before 1970 must round towards the past: -1 ms lies in the last minute of 1969, and
  // -60001 ms is one millisecond before 23:59:00, hence 23:58. Years 1 to 9999 are printable, and
  // one millisecond beyond either end gives "unknown time". The extreme integers check that the
  // range test does not overflow.
  const Case cases[] = {
      {kNowMs, "2024-05-01 14:03 UTC"},  // minutes truncated
      {0, "1970-01-01 00:00 UTC"},
      {-1, "1969-12-31 23:59 UTC"},
      {-60'001, "1969-12-31 23:58 UTC"},
      {951'782'400'000, "2000-02-29 00:00 UTC"},
      {-62'135'596'800'000, "0001-01-01 00:00 UTC"},
      {-62'135'596'800'001, "unknown time"},
      {253'402'300'799'999, "9999-12-31 23:59 UTC"},
      {253'402'300'800'000, "unknown time"},
      {INT64_MIN, "unknown time"},
      {INT64_MAX, "unknown time"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_generated_at(c.ms), c.text) << c.ms;
}

TEST(PhaseReportText, StageAndAxisLabels) {
  struct Case {
    const char* stage;
    const char* label;
    const char* axis;
  };
  // The label raises just the first character and turns underscores into spaces, so "_x" becomes "
  // x" with a small x. The axis form takes the first three characters, keeps underscores and
  // raises ASCII letters, leaving the accented ones alone.
  const Case cases[] = {
      {"offboarding", "Offboarding", "OFF"},
      {"cool_down", "Cool down", "COO"},
      {"_x", " x", "_X"},
      {"a_b", "A b", "A_B"},
      {"Active", "Active", "ACT"},
      {"ab", "Ab", "AB"},
      {"", "", ""},
      {"\xC3\xA9t\xC3\xA9s", "\xC3\xA9t\xC3\xA9s", "\xC3\xA9T\xC3\xA9"},  // code points, not bytes
      {"9lives", "9lives", "9LI"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stage_label(c.stage), c.label) << c.stage;
    EXPECT_EQ(axis_label(c.stage), c.axis) << c.stage;
  }
}

}  // namespace
