/*
 * Exports one session as CSV and as JSON and compares the texts with stored goldens, with the
 * forms for a session that has no rows, and with the failure for a row that does not convert.
 * fill() writes data for two sessions through the store's own write functions, and the tests then
 * export session 1 either one text at a time or both in one pass. The JSON export also times out
 * old markers, so its text depends on the clock, which the fixture holds at 2'000'000. A broken
 * row is made with raw SQL after fill().
 */
#include "tzor/ops_store/exports.hpp"

#include <gtest/gtest.h>

#include "golden.hpp"
#include "test_db.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/ops_store/events.hpp"
#include "tzor/ops_store/live.hpp"
#include "tzor/ops_store/markers.hpp"

namespace tzor::ops_store {
namespace {

using testing::exec;
using testing::expect_golden;
using testing::query_text;

constexpr const char* kHeader =
    "ts_ms,gw_id,device_id,alias,seq,protocol_version,hr_bpm,rr_ms,hr_confidence,"
    "contact_quality,hr_valid,hr_held,hr_age_ms,hr_source,score,quality,motion,motion_activity,"
    "motion_cadence,anomaly_pct,marker_ack_id,marker_ack_status,battery\n";

struct Exports : testing::StoreFixture {
  base::FakeClock clock{2'000'000};
  // Declared after clock, so it is built from a live clock and destroyed before it.
  base::ScopedClock scoped{clock};

  // Returns void because the ASSERT macros leave the enclosing function with a bare return.
  void fill() {
    PacketRow p;
    p.ts_ms = 1000;
    p.gw_id = 1;
    p.device_id = 7;
    p.seq = 1;
    p.rssi = -50;
    p.protocol_version = 2;
    p.hr_bpm = 61;
    p.rr_ms = 980;
    p.hr_confidence = 80;
    p.contact_quality = 3;
    p.score = 50;
    p.quality = 99;
    p.motion = 4;
    p.motion_activity = 1;
    p.motion_cadence = 90;
    p.anomaly_pct = 0;
    p.marker_ack_id = 12;
    p.marker_ack_status = 1;
    // 24 is 8 + 16, the two bits stored as hr_valid and hr_held.
    p.flags = 24;
    p.battery = 80;
    ASSERT_TRUE(insert_packet(conn, 1, p, 27));
    PacketRow bare = p;  // a second device, no heart rate, same time
    bare.device_id = 8;
    bare.seq = 2;
    bare.hr_bpm.reset();
    bare.rr_ms.reset();
    bare.hr_confidence.reset();
    bare.contact_quality.reset();
    bare.motion_cadence.reset();
    bare.anomaly_pct.reset();
    bare.marker_ack_id.reset();
    bare.marker_ack_status.reset();
    bare.flags = 0;
    ASSERT_TRUE(insert_packet(conn, 1, bare, 13));
    // Inserted last but with an earlier time than the two rows above, so insertion order and time
    // order differ in session 1.
    p.ts_ms = 500;
    p.seq = 0;
    ASSERT_TRUE(insert_packet(conn, 1, p, 27));
    p.ts_ms = 1;
    ASSERT_TRUE(insert_packet(conn, 2, p, 27));  // another session
    // The alias holds quotes and a comma, the characters a CSV field must be quoted and escaped
    // for.
    ASSERT_TRUE(upsert_device_alias(conn, 7, "bed \"A\", left", 1));

    // Issued at 1'000'000 while the clock reads 2'000'000, so with its unanswered delivery below
    // the marker is long overdue when an export sweeps.
    ASSERT_TRUE(insert_marker_event(conn, MarkerEvent{12, 1, 1'000'000, 1'000'000, "single", 1, 3,
                                                      "start", "studio", "pending"}));
    ASSERT_TRUE(record_marker_delivery_sent(conn, 12, 7, 1, 1'000'000));
    ASSERT_TRUE(insert_marker_event(
        conn, MarkerEvent{13, 2, 1'000'000, 1'000'000, "external", 0, 3, "x", "api", "recorded"}));
    json::Value value = json::Value::object();
    // Added before "alpha", so the insertion order is not the sorted order. The nested object adds
    // a fraction, a non-ASCII letter and a newline that JSON must escape.
    value["zeta"] = json::Value::array();
    value["alpha"] = json::Value::object({{"y", 1.5}, {"x", "é\n"}});
    ASSERT_TRUE(upsert_session_event(conn, 1, 1, 1'500'000, "operator_note", "studio", std::nullopt,
                                     "note", value, std::nullopt));
    ASSERT_TRUE(upsert_session_event(conn, 2, 1, 1'600'000, "audit", "studio", 7, "ok",
                                     json::Value::object(), "uid-7"));
  }
};

TEST_F(Exports, CsvOfASessionMatchesTheGolden) {
  fill();
  auto csv = export_session_packets_csv(conn, 1);
  ASSERT_TRUE(csv.has_value()) << csv.error().message;
  expect_golden("session_1_packets.csv", *csv);
}

TEST_F(Exports, JsonOfASessionMatchesTheGoldenAndSweepsMarkers) {
  fill();
  auto doc = export_session_json(conn, 1);
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  expect_golden("session_1_export.json", *doc);
  // The export writes to the store: fill() left marker 12 pending, and building the JSON moved its
  // ledger row to timeout.
  EXPECT_EQ(query_text(conn, "SELECT status FROM marker_ledger WHERE marker_id=12"), "timeout");
}

TEST_F(Exports, EmptyOrUnknownSessionGivesHeaderAndEmptyArrays) {
  auto csv = export_session_packets_csv(conn, 99);
  ASSERT_TRUE(csv.has_value());
  // With no rows the CSV is still the header line with its newline, and an unknown session is not
  // an error.
  EXPECT_EQ(*csv, kHeader);
  auto doc = export_session_json(conn, 99);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(*doc,
            "{\n  \"markers\": [],\n  \"packets\": [],\n  \"session_events\": [],\n"
            "  \"session_id\": 99\n}");
}

TEST_F(Exports, NullInARequiredColumnFailsTheWholeExport) {
  fill();
  // Only the second device's packet has seq 2 in session 1. One unreadable row must fail the
  // export instead of being skipped or written as an empty field.
  exec(conn, "UPDATE packets SET hr_source=NULL WHERE seq=2");
  auto csv = export_session_packets_csv(conn, 1);
  ASSERT_FALSE(csv.has_value());
  EXPECT_EQ(csv.error().code, StoreErrc::Conversion);
  EXPECT_FALSE(export_session_json(conn, 1).has_value());
}

// One pass for both texts gives each golden, the empty forms, and the same failure.
TEST_F(Exports, BothTextsFromOnePassAreTheGoldens) {
  fill();
  auto both = export_session_texts(conn, 1);
  ASSERT_TRUE(both.has_value()) << both.error().message;
  expect_golden("session_1_export.json", both->json);
  expect_golden("session_1_packets.csv", both->csv);
  EXPECT_EQ(query_text(conn, "SELECT status FROM marker_ledger WHERE marker_id=12"), "timeout");

  auto empty = export_session_texts(conn, 99);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->json, *export_session_json(conn, 99));
  EXPECT_EQ(empty->csv, kHeader);

  exec(conn, "UPDATE packets SET hr_source=NULL WHERE seq=2");
  auto failed = export_session_texts(conn, 1);
  ASSERT_FALSE(failed.has_value());
  // The message must be the same as the single export's, so a caller can switch between the two
  // without seeing a different error.
  EXPECT_EQ(failed.error().message, export_session_json(conn, 1).error().message);
}

}  // namespace
}  // namespace tzor::ops_store
