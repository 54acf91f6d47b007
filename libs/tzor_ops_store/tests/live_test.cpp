/*
 * Writes packets, device and gateway states, ECG frames and gaps, respiration summaries, sessions
 * and aliases, then reads the raw rows back as text joined by '|'. The expected strings pin the
 * column order as well as the values, so a schema change shows up here. Packets, frames and gaps
 * append, while the state, summary, session and alias writes replace the row with the same key.
 * The single writes are also compared with LiveWriter, which prepares its statements once and
 * reuses them.
 */
#include "tzor/ops_store/live.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "test_db.hpp"

namespace tzor::ops_store {
namespace {

using testing::exec;
using testing::query_int;
using testing::query_rows;
using LiveStore = testing::StoreFixture;

// Several values sit high in their range: seq is the largest 16-bit number, and marker_ack_id and
// tag are above the signed 32-bit maximum, so a narrower signed type on the way would change them.
PacketRow sample_packet() {
  PacketRow p;
  p.ts_ms = 1700000000123;
  p.gw_id = 2;
  p.device_id = 513;
  p.seq = 65535;
  p.rssi = -71;
  p.protocol_version = 3;
  p.hr_bpm = 72;
  p.rr_ms = 833;
  p.hr_confidence = 90;
  p.contact_quality = 4;
  p.score = 55;
  p.quality = 98;
  p.motion = 12;
  p.motion_activity = 2;
  p.motion_cadence = 200;
  p.anomaly_pct = 1;
  p.marker_ack_id = 4000000000u;
  p.marker_ack_status = 1;
  p.flags = 8;
  p.battery = 87;
  p.tag = 0xDEADBEEF;
  return p;
}

TEST_F(LiveStore, InsertPacketStoresEveryColumnAndAppendsRepeats) {
  ASSERT_TRUE(insert_packet(conn, 9, sample_packet(), 27));
  ASSERT_TRUE(insert_packet(conn, 9, sample_packet(), 27));
  // The 1|0|0|CH4 after the contact quality is not set in the row by sample_packet(). The first
  // two come from flags 8, and the last column, 27, is the length passed to the call.
  const std::string row =
      "9|1700000000123|2|513|65535|-71|3|72|833|90|4|1|0|0|CH4|55|98|12|2|200|1|4000000000|1|8|"
      "87|3735928559|27";
  EXPECT_EQ(query_rows(conn, "SELECT * FROM packets"), row + "\n" + row);
}

TEST_F(LiveStore, PacketHeartRateFlagsComeFromTheFlagsByte) {
  struct Case {
    std::uint8_t flags;
    bool with_hr;
    const char* expected;  // hr_valid|hr_held|hr_age_ms|hr_source|hr_bpm
  };
  // Bit 8 gives hr_valid and bit 16 gives hr_held, so 24 sets both. 0xE7 has all the bits except
  // those two and gives 0|0. The rate itself is stored whatever the flags say: 72 stays with both
  // bits clear, and an absent rate is NULL.
  const Case cases[] = {
      {24, true, "1|1|0|CH4|72"},   {8, true, "1|0|0|CH4|72"},    {16, false, "0|1|0|CH4|NULL"},
      {0, false, "0|0|0|CH4|NULL"}, {0xE7, true, "0|0|0|CH4|72"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(static_cast<int>(tc.flags));
    // Packets append, so without this the query would also return the rows of earlier cases.
    exec(conn, "DELETE FROM packets");
    PacketRow p = sample_packet();
    p.flags = tc.flags;
    if (!tc.with_hr) p.hr_bpm.reset();
    ASSERT_TRUE(insert_packet(conn, 1, p, 13));
    EXPECT_EQ(
        query_rows(conn, "SELECT hr_valid, hr_held, hr_age_ms, hr_source, hr_bpm FROM packets"),
        tc.expected);
  }
}

TEST_F(LiveStore, DeviceStateUpsertReplacesEveryColumn) {
  DeviceStateRow d;
  d.device_id = 7;
  d.last_seen_ms = 100;
  d.last_seq = 5;
  d.score = 1;
  d.quality = 2;
  d.motion = 3;
  d.battery = 4;
  d.flags = 5;
  d.gw_last = 6;
  d.duplicate_count = 7;
  d.stale = true;
  d.acquiring = true;
  d.sd_ok = true;
  d.electrode_detached = true;
  d.status = "online";
  d.epoch = 8;
  d.last_seq_raw = 9;
  d.seq_rollbacks = 10;
  d.last_restart_ms = 11;
  d.protocol_version = 2;
  d.hr_bpm = 60;
  d.rr_ms = 1000;
  d.hr_confidence = 12;
  d.contact_quality = 13;
  d.hr_valid = true;
  d.hr_held = true;
  d.hr_age_ms = 14;
  d.hr_source = "ECG";
  d.motion_activity = 15;
  d.motion_cadence = 300;
  d.anomaly_pct = 16;
  d.quality_fail_count = 17;
  ASSERT_TRUE(upsert_device_state(conn, 1, d));
  EXPECT_EQ(query_rows(conn, "SELECT * FROM device_state"),
            "1|7|100|5|1|2|3|4|5|6|7|1|2|60|1000|12|13|1|1|14|ECG|15|300|16|17|1|1|1|online|8|9|10|"
            "11");

  // Only four fields are set. The others must fall back to their defaults instead of keeping the
  // first row's values: battery goes from 4 to 0, and hr_bpm and last_restart_ms become NULL.
  DeviceStateRow later;
  later.device_id = 7;
  later.last_seen_ms = 200;
  later.status = "offline";
  later.hr_source = "CH4";
  ASSERT_TRUE(upsert_device_state(conn, 1, later));
  EXPECT_EQ(query_rows(conn, "SELECT * FROM device_state"),
            "1|7|200|0|0|0|0|0|0|0|0|0|0|NULL|NULL|NULL|NULL|0|0|0|CH4|0|NULL|NULL|0|0|0|0|"
            "offline|0|0|0|NULL");
}

TEST_F(LiveStore, GatewayCounterAboveSignedRangeFailsAndKeepsTheEarlierRow) {
  GatewayStateRow g;
  g.gw_id = 3;
  g.last_seen_ms = 10;
  // 9223372036854775807 is the largest integer SQLite can store, so this counter still fits.
  g.packets_rx = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  g.gateway_battery_pct = 50;
  g.relay_last_forward_path = "mesh";
  g.ecg_late_or_reordered_total = 40;
  ASSERT_TRUE(upsert_gateway_state(conn, 1, g));
  const std::string stored = query_rows(conn, "SELECT * FROM gateway_state");
  EXPECT_EQ(stored,
            "1|3|10|0|9223372036854775807|0|0|0|0|0|50|0|0|0|0|0|0|0|0|mesh|0|0|0|0|0|0|0|0|0|0|"
            "0|0|0|0|0|0|0|0|0|40");

  GatewayStateRow over = g;
  over.last_seen_ms = 20;
  // 2^63 is one above that maximum. Stored as signed it would turn negative, so the write must
  // refuse it and name the column.
  over.ecg_sample_gap_total = std::uint64_t{1} << 63;
  auto r = upsert_gateway_state(conn, 1, over);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, StoreErrc::Conversion);
  EXPECT_EQ(r.error().message,
            "ecg_sample_gap_total value 9223372036854775808 does not fit in a signed 64-bit "
            "integer");
  // last_seen_ms is still 10 and not 20: a refused value leaves the whole row alone, including the
  // fields that did fit.
  EXPECT_EQ(query_rows(conn, "SELECT * FROM gateway_state"), stored);
}

TEST_F(LiveStore, LiveEcgFrameKeepsTheFirstLeadAsLittleEndianBytes) {
  LiveEcgFrameRow f;
  f.host_rx_ms = 5000;
  f.gw_id = 1;
  f.device_id = 42;
  f.stream_id = 2;
  f.sample_rate_hz = 250;
  f.frame_seq = 4294967295u;
  f.first_sample_index = 1000;
  f.sample_count = 3;
  f.gateway_rx_ms = 123456;
  // Each sample becomes two bytes, low byte first: 1 is 0100, -2 is 0xFFFE and so feff, and 32767
  // is 0x7FFF and so ff7f.
  f.samples = {1, -2, 32767};
  ASSERT_TRUE(insert_live_ecg_frame(conn, 4, f, 30, 5001));
  EXPECT_EQ(query_rows(conn, "SELECT * FROM live_ecg_frames"),
            "4|5000|1|42|2|250|4294967295|1000|3|123456|5001|0100feffff7f|30");

  // SQLite binds a null data pointer as NULL, and an empty vector may have one, so the check asks
  // for a blob of length 0. sample_count still says 3 here, and the write does not compare it with
  // the samples.
  f.samples.clear();
  ASSERT_TRUE(insert_live_ecg_frame(conn, 4, f, 12, 5001));
  EXPECT_EQ(query_int(conn,
                      "SELECT COUNT(*) FROM live_ecg_frames WHERE typeof(samples_i16_le) "
                      "= 'blob' AND length(samples_i16_le) = 0"),
            1);
}

TEST_F(LiveStore, WriterStoresWhatTheSingleWritesStoreAndFailsAlike) {
  DeviceStateRow d;
  d.device_id = 7;
  d.last_seen_ms = 100;
  d.status = "online";
  d.hr_source = "ECG";
  d.battery = 4;
  GatewayStateRow g;
  g.gw_id = 3;
  g.packets_rx = 9;
  g.relay_last_forward_path = "relay_udp";
  LiveEcgFrameRow f;
  f.device_id = 42;
  f.frame_seq = 5;
  f.samples = {1, -2};
  // One row with a part for each table, so that both ways of writing compare as a single string.
  // In SQL, joining with a NULL gives NULL, so the columns picked here are ones that the rows
  // fill.
  const char* dump =
      "SELECT (SELECT group_concat(raw_len || ',' || hr_valid || ',' || hr_source || ',' || tag) "
      "FROM packets), (SELECT group_concat(device_id || ',' || battery || ',' || status || ',' || "
      "hr_source) FROM device_state), (SELECT group_concat(gw_id || ',' || packets_rx || ',' || "
      "relay_last_forward_path) FROM gateway_state), (SELECT group_concat(hex(samples_i16_le) || "
      "',' || host_rx_ms) FROM live_ecg_frames)";

  ASSERT_TRUE(insert_packet(conn, 1, sample_packet(), 27));
  ASSERT_TRUE(upsert_device_state(conn, 1, d));
  ASSERT_TRUE(upsert_gateway_state(conn, 1, g));
  ASSERT_TRUE(insert_live_ecg_frame(conn, 1, f, 30, 5001));
  const std::string single = query_rows(conn, dump);
  // f.host_rx_ms is not set in this test. The 5001 in the host_rx_ms column is the last argument
  // of the call.
  EXPECT_EQ(single, "27,1,CH4,3735928559|7,4,online,ECG|3,9,relay_udp|0100FEFF,5001");
  // Emptied so that the writer starts from the same tables as the single writes did.
  exec(conn,
       "DELETE FROM packets; DELETE FROM device_state; DELETE FROM gateway_state; "
       "DELETE FROM live_ecg_frames");

  auto writer = LiveWriter::prepare(conn);
  ASSERT_TRUE(writer.has_value()) << writer.error().message;
  exec(conn, "BEGIN");
  // Twice each: the reused statements append and replace as the single writes do.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(writer->insert_packet(1, sample_packet(), 27));
    ASSERT_TRUE(writer->upsert_device_state(1, d));
    ASSERT_TRUE(writer->upsert_gateway_state(1, g));
    ASSERT_TRUE(writer->insert_live_ecg_frame(1, f, 30, 5001));
  }
  GatewayStateRow over = g;
  // Fails inside the open transaction. The COMMIT below must still keep what the writer stored
  // before it.
  over.ecg_sample_gap_total = std::uint64_t{1} << 63;
  auto r = writer->upsert_gateway_state(1, over);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, StoreErrc::Conversion);
  EXPECT_EQ(r.error().message,
            "ecg_sample_gap_total value 9223372036854775808 does not fit in a signed 64-bit "
            "integer");
  exec(conn, "COMMIT");
  // Packets and frames appear twice because they append, while the two state rows appear once
  // because the second round replaced them.
  EXPECT_EQ(query_rows(conn, dump),
            "27,1,CH4,3735928559,27,1,CH4,3735928559|7,4,online,ECG|3,9,relay_udp|"
            "0100FEFF,5001,0100FEFF,5001");
}

TEST_F(LiveStore, LiveEcgGapStoresAbsentPreviousValuesAsNull) {
  // The two absent values must be stored as NULL and not 0, which would read as a real previous
  // frame or sample index.
  LiveEcgGapRow g{4, 77, 1, 42, 0, std::nullopt, 9, std::nullopt, 900, 2, 100, true};
  ASSERT_TRUE(insert_live_ecg_gap(conn, g));
  g.prev_frame_seq = 6;
  g.prev_first_sample_index = 600;
  g.reordered = false;
  ASSERT_TRUE(insert_live_ecg_gap(conn, g));
  EXPECT_EQ(query_rows(conn, "SELECT * FROM live_ecg_gaps"),
            "4|77|1|42|0|NULL|9|NULL|900|2|100|1\n4|77|1|42|0|6|9|600|900|2|100|0");
}

TEST_F(LiveStore, RespirationRepeatReplacesTheRow) {
  RespSummaryRow r{1000, 5, 9, 1, 2, 14, 80, 3, 0, 90, 200, 4000, "127.0.0.1:5000"};
  ASSERT_TRUE(insert_resp_summary_frame(conn, r, 2));
  // Rate and source change but the row count does not, so neither is part of the key. The new seq
  // below is, and adds a second row.
  r.resp_rate_bpm = 16;
  r.source = "127.0.0.1:5001";
  ASSERT_TRUE(insert_resp_summary_frame(conn, r, 2));
  r.seq = 10;
  ASSERT_TRUE(insert_resp_summary_frame(conn, r, 2));
  EXPECT_EQ(query_rows(conn, "SELECT * FROM resp_summary ORDER BY seq"),
            "2|1000|5|9|1|2|16|80|3|0|90|200|4000|127.0.0.1:5001\n"
            "2|1000|5|10|1|2|16|80|3|0|90|200|4000|127.0.0.1:5001");
}

TEST_F(LiveStore, SessionUpsertReplacesEverythingButTheId) {
  ASSERT_TRUE(upsert_session(conn, SessionRow{3, "pilot", 100, std::nullopt, "running", ""}));
  // The absent start time overwrites the stored 100 with NULL; the upsert does not merge with the
  // old row.
  ASSERT_TRUE(upsert_session(conn, SessionRow{3, "pilot 2", std::nullopt, 900, "stopped", "n"}));
  EXPECT_EQ(query_rows(conn, "SELECT * FROM sessions"), "3|pilot 2|NULL|900|stopped|n");
}

TEST_F(LiveStore, AliasesAreSetClearedAndListed) {
  auto empty = list_device_aliases(conn);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  // Clearing an alias that was never set succeeds and adds no row.
  EXPECT_TRUE(upsert_device_alias(conn, 4, std::nullopt, 1));
  ASSERT_TRUE(upsert_device_alias(conn, 4, "desk, left", 1));
  ASSERT_TRUE(upsert_device_alias(conn, 65535, "", 2));
  ASSERT_TRUE(upsert_device_alias(conn, 4, "desk", 3));
  ASSERT_TRUE(upsert_device_alias(conn, 9, "gone", 3));
  ASSERT_TRUE(upsert_device_alias(conn, 9, std::nullopt, 4));
  EXPECT_EQ(query_rows(conn, "SELECT * FROM device_alias ORDER BY device_id"),
            "4|desk|3\n65535||2");
  auto listed = list_device_aliases(conn);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(*listed, (std::unordered_map<std::uint16_t, std::string>{{4, "desk"}, {65535, ""}}));

  // 65536 is one more than a 16-bit device id can hold and would wrap to 0. The listing must fail
  // as a whole instead of giving the alias to another device.
  exec(conn, "INSERT INTO device_alias VALUES (65536, 'wide', 5)");
  auto bad = list_device_aliases(conn);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, StoreErrc::Conversion);
}

}  // namespace
}  // namespace tzor::ops_store
