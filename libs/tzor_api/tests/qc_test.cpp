/*
 * Checks the two ways to a quality report: finalize_qc_report closes an accumulator that was
 * filled beforehand, and validate_decoded_events walks a list of decoded records itself. Both take
 * the sidecar as a pointer, null when there is none, and the checksum and invalid-byte counts as
 * plain numbers. Each case compares the whole report as JSON and the events as rendered text, so
 * counters, reasons and their order are all pinned.
 */
#include "tzor/api/decode/qc.hpp"

#include <gtest/gtest.h>

#include "../../tzor_adapter_core/tests/event_text.hpp"
#include "tzor/json/write.hpp"

using namespace tzor;
using namespace tzor::api;
using namespace tzor::api::decode;
using namespace tzor::adapter_core;

namespace {

// Tick and sequence number are what the cases vary. Without a seq the sample takes no part in gap
// detection.
Sample sample(std::uint64_t tick, std::optional<std::uint32_t> seq = std::nullopt) {
  Sample s;
  s.tick = tick;
  s.seq = seq;
  s.family = "wrist_pair";
  return s;
}

// An empty flag stands for a sidecar that does not say whether it is final, which the report
// treats like false.
SessionSidecar sidecar(std::optional<bool> final_flag) {
  SessionSidecar s;
  s.final_flag = final_flag;
  return s;
}

TEST(QualityReport, ChannelFormFinalize) {
  struct Case {
    const char* name;
    std::optional<SessionSidecar> sidecar;
    std::uint64_t crc, invalid;
    const char* report;
    std::vector<std::string> events;
  };
  // Reasons and events are ordered differently. Reasons follow a fixed order, so not_final stands
  // before tick_regression although the regression was added first; events keep the order in which
  // they were appended, so the sidecar event comes last here. Checksum failures and invalid bytes
  // add a reason but no event of their own.
  const Case cases[] = {
      {"clean and final",
       sidecar(true),
       0,
       0,
       R"({"counters":{"crc_errors":0,"gaps_detected":0,"markers":1,"records_bad":1,"records_ok":3},"pass":false,"reasons":["tick_regression"]})",
       {"QcEvent tick_regression tick=5 'tick 5 < previous 9' S7"}},
      {"no sidecar, checksum failures",
       std::nullopt,
       4,
       0,
       R"({"counters":{"crc_errors":4,"gaps_detected":0,"markers":1,"records_bad":1,"records_ok":3},"pass":false,"reasons":["crc_errors","tick_regression","missing_sidecar"]})",
       {"QcEvent tick_regression tick=5 'tick 5 < previous 9' S7",
        "QcEvent missing_sidecar tick=- 'sidecar was not provided' S7"}},
      {"final flag missing, invalid bytes",
       sidecar(std::nullopt),
       0,
       2,
       R"({"counters":{"crc_errors":0,"gaps_detected":0,"markers":1,"records_bad":1,"records_ok":3},"pass":false,"reasons":["not_final","tick_regression","parse_failure"]})",
       {"QcEvent tick_regression tick=5 'tick 5 < previous 9' S7",
        "QcEvent not_final tick=- 'sidecar final=false' S7"}},
      {"final false",
       sidecar(false),
       0,
       0,
       R"({"counters":{"crc_errors":0,"gaps_detected":0,"markers":1,"records_bad":1,"records_ok":3},"pass":false,"reasons":["not_final","tick_regression"]})",
       {"QcEvent tick_regression tick=5 'tick 5 < previous 9' S7",
        "QcEvent not_final tick=- 'sidecar final=false' S7"}},
  };
  for (const auto& c : cases) {
    // A new accumulator is built for each case because finalize_qc_report takes it by move.
    QualityAccumulator st;
    st.source = "S7";
    st.counters.records_ok = 3;
    st.counters.records_bad = 1;
    st.counters.markers = 1;
    st.reasons.add(ValidationReason::tick_regression);
    // The regression is present before finalizing, so no case in this table can pass; passing is
    // checked separately below.
    st.events.push_back({5, "S7", "tick 5 < previous 9", ValidationReason::tick_regression});
    QcOutcome q =
        finalize_qc_report(std::move(st), c.sidecar ? &*c.sidecar : nullptr, c.crc, c.invalid);
    EXPECT_EQ(json::to_string(q.report.to_value()), c.report) << c.name;
    EXPECT_EQ(evtest::render_all(q.events), c.events) << c.name;
  }
  // With nothing accumulated, a final sidecar and both counts at zero, no reason is left and the
  // report passes.
  QualityAccumulator clean;
  const SessionSidecar fin = sidecar(true);
  QcOutcome q = finalize_qc_report(std::move(clean), &fin, 0, 0);
  EXPECT_TRUE(q.report.pass);
  EXPECT_TRUE(q.report.reasons.empty());
}

TEST(QualityReport, RecordListValidation) {
  struct Case {
    const char* name;
    std::vector<DecodedEvent> events;
    std::uint64_t crc;
    const char* report;
    std::vector<std::string> qc;
  };
  // A gap is a forward jump of more than one from the previous seq. In the first case 10 -> 10 and
  // 10 -> 9 are no gaps, but 9 becomes the new previous value, so 9 -> 11 counts. In the second,
  // 4294967295 -> 0 is one step in 32-bit arithmetic. In the third, 150 is below 200 and becomes
  // the new previous tick, so 160 is no second regression. The clock anchor raises no counter.
  const Case cases[] = {
      {"sequence gaps, repeats and steps back",
       {sample(1, 7), sample(2, 8), sample(3, 10), sample(4, 10), sample(5, 9), sample(6, 11)},
       0,
       R"({"counters":{"crc_errors":0,"gaps_detected":2,"markers":0,"records_bad":0,"records_ok":6},"pass":false,"reasons":["gaps_detected"]})",
       {"QcEvent gaps_detected tick=3 'seq gap 8 -> 10' session",
        "QcEvent gaps_detected tick=6 'seq gap 9 -> 11' session"}},
      {"wrap-around is no gap; samples without seq keep the previous one",
       {sample(1, 4294967295u), sample(2, 0), sample(3), sample(4, 2)},
       0,
       R"({"counters":{"crc_errors":0,"gaps_detected":1,"markers":0,"records_bad":0,"records_ok":4},"pass":false,"reasons":["gaps_detected"]})",
       {"QcEvent gaps_detected tick=4 'seq gap 0 -> 2' session"}},
      {"tick regression and markers",
       {sample(100), sample(200), Marker{}, sample(150), sample(160), ClockAnchor{}},
       3,
       R"({"counters":{"crc_errors":3,"gaps_detected":0,"markers":1,"records_bad":1,"records_ok":4},"pass":false,"reasons":["crc_errors","tick_regression"]})",
       {"QcEvent tick_regression tick=150 'tick 150 < previous 200' session"}},
  };
  // A final sidecar keeps not_final and missing_sidecar out of the table's reports.
  const SessionSidecar fin = sidecar(true);
  for (const auto& c : cases) {
    QcOutcome q = validate_decoded_events("session", c.events, &fin, c.crc, 0);
    EXPECT_EQ(json::to_string(q.report.to_value()), c.report) << c.name;
    EXPECT_EQ(evtest::render_all(q.events), c.qc) << c.name;
  }
  // The sidecar event comes first on the record road.
  QcOutcome q = validate_decoded_events("s", {sample(2), sample(1)}, nullptr, 0, 1);
  EXPECT_EQ(evtest::render_all(q.events),
            (std::vector<std::string>{"QcEvent missing_sidecar tick=- 'sidecar was not provided' s",
                                      "QcEvent tick_regression tick=1 'tick 1 < previous 2' s"}));
  // A sample whose tick steps back is counted twice, as read and as bad: two samples give
  // records_ok 2 and records_bad 1. The single invalid byte appears only as parse_failure.
  EXPECT_EQ(
      json::to_string(q.report.to_value()),
      R"({"counters":{"crc_errors":0,"gaps_detected":0,"markers":0,"records_bad":1,"records_ok":2},"pass":false,"reasons":["tick_regression","parse_failure","missing_sidecar"]})");
}

}  // namespace
