// The apply half of the processor on a bare RuntimeState: which rows each message leaves to
// write (with the values copied under the lock), its change reason and its events. No database.
#include "processor/apply.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tzor/base/clock.hpp"

namespace tzor::ops_runtime::detail {
namespace {

// Base time in milliseconds; the times in the tests are offsets from it.
constexpr std::int64_t kT0 = 1'700'000'000'000;

// Everything but device, sequence number and time is fixed, so two calls with the same device and
// seq describe a repeated packet. The 27 is the raw length that ends up in the packet row.
msg::Packet packet(std::uint16_t device, std::uint16_t seq, std::int64_t ts) {
  ops_protocol::DevicePacket p;
  p.source = "127.0.0.1:40000";
  p.ts_ms = ts;
  p.device_id = device;
  p.seq = seq;
  p.gw_id = 1;
  p.protocol_version = 4;
  p.flags = 0x0d;
  p.battery = 77;
  return msg::Packet{p, 27};
}

// Each frame holds 16 samples, so an unbroken stream raises first by 16 for every step of seq: 0,
// 16, 32, 48.
msg::LiveEcg ecg(std::uint32_t seq, std::uint32_t first, std::int64_t ts) {
  ops_protocol::LiveEcgFrame f;
  f.host_rx_ms = ts;
  f.gw_id = 3;
  f.device_id = 9;
  f.sample_rate_hz = 500;
  f.frame_seq = seq;
  f.first_sample_index = first;
  f.sample_count = 16;
  f.samples.assign(16, 5);
  return msg::LiveEcg{f, 52};
}

std::vector<std::string> write_names(const Outcome& o) {
  std::vector<std::string> out;
  for (const auto& w : o.writes) out.emplace_back(write_name(w));
  return out;
}

std::vector<std::string> event_names(const Outcome& o) {
  std::vector<std::string> out;
  for (const auto& e : o.events) out.emplace_back(e.name);
  return out;
}

// state_ and trackers_ live for one test and carry over between its apply() calls, so the order of
// messages matters. clock_ comes before scoped_, which refers to it, and both come before state_,
// which is thus built under the fake clock.
class ApplyTest : public ::testing::Test {
 protected:
  Outcome apply(IngestMessage m) { return apply_message(state_, trackers_, m); }

  base::FakeClock clock_{kT0};
  base::ScopedClock scoped_{clock_};
  RuntimeState state_{RuntimeConfig{}, "unused.sqlite"};
  Trackers trackers_;
};

TEST_F(ApplyTest, EachKindLeavesItsRowsReasonAndEvents) {
  ops_protocol::ImuFrame imu;
  imu.device_id = 5;
  ops_protocol::DeviceNameFrame name;
  name.device_id = 5;
  name.name = "Left";
  ops_protocol::RespSummaryFrame resp;
  resp.device_id = 5;
  ops_protocol::GatewayStatusFrame gw;
  gw.gw_id = 4;
  struct Case {
    const char* name;
    IngestMessage message;
    std::vector<std::string> writes;
    // Empty means the case does not check the reason, not that there must be none.
    std::optional<std::string> reason;
    std::vector<std::string> events;
  };
  const std::vector<std::string> packet_events = {"packets/ingested", "devices/updated",
                                                  "gateways/updated", "score/updated"};
  // The cases run in order on one state and lean on each other. The second packet repeats the
  // first one's number, so it loses its packet row but keeps its events. The ECG gateway row is
  // written at kT0, held back at +100 and +200 ms, and due again at +300 ms. Going from seq 2 to 4
  // with first sample 48 instead of 32 leaves one frame of 16 samples missing, hence the gap row.
  const std::vector<Case> cases = {
      {"packet",
       packet(7, 1, kT0),
       {"insert_packet", "upsert_device_state", "upsert_gateway_state"},
       "packet",
       packet_events},
      {"duplicate packet: no packet row",
       packet(7, 1, kT0 + 1),
       {"upsert_device_state", "upsert_gateway_state"},
       "packet",
       packet_events},
      {"gateway status",
       msg::GatewayStatus{gw},
       {"upsert_gateway_state"},
       std::nullopt,
       {"gateways/updated"}},
      {"imu", msg::Imu{imu}, {}, "imu_frame", {"devices/updated"}},
      {"device name",
       msg::DeviceName{name},
       {"set_device_alias", "upsert_device_state"},
       "device_name",
       {"devices/updated"}},
      {"resp summary",
       msg::RespSummary{resp},
       {"insert_resp_summary_frame"},
       "resp_summary_frame",
       {"devices/updated"}},
      {"parse error", msg::ParseError{"127.0.0.1:1", 3}, {}, "parse_error", {"alerts/raised"}},
      {"live ecg parse error",
       msg::LiveEcgParseError{"127.0.0.1:1", 3},
       {},
       "live_ecg_parse_error",
       {}},
      {"first live ecg frame: gateway row due",
       ecg(1, 0, kT0),
       {"insert_live_ecg_frame", "upsert_gateway_state"},
       std::nullopt,
       {"live_ecg/frame", "gateways/updated"}},
      {"frame 100 ms later: throttled",
       ecg(2, 16, kT0 + 100),
       {"insert_live_ecg_frame"},
       std::nullopt,
       {"live_ecg/frame"}},
      {"a frame missing: gap row first",
       ecg(4, 48, kT0 + 200),
       {"insert_live_ecg_gap", "insert_live_ecg_frame"},
       std::nullopt,
       {"live_ecg/frame"}},
      {"300 ms after the written one: due again",
       ecg(5, 64, kT0 + 300),
       {"insert_live_ecg_frame", "upsert_gateway_state"},
       std::nullopt,
       {"live_ecg/frame", "gateways/updated"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = apply(c.message);
    EXPECT_EQ(write_names(o), c.writes);
    if (c.reason) {
      EXPECT_EQ(o.change_reason, c.reason);
    }
    EXPECT_EQ(event_names(o), c.events);
  }
}

TEST_F(ApplyTest, RowsCarryTheCopiesAndSessionTakenWhenApplied) {
  state_.session.id = 42;
  const Outcome first = apply(packet(7, 1, kT0));
  const Outcome second = apply(packet(7, 2, kT0 + 1000));
  state_.session.id = 43;  // a later change touches neither outcome
  // Fatal, because the rows below are fetched by index: packet, device, gateway. std::get throws
  // if an entry holds another kind of write.
  ASSERT_EQ(second.writes.size(), 3u);
  const auto& dev_first = std::get<DeviceWrite>(first.writes[1]);
  const auto& dev_second = std::get<DeviceWrite>(second.writes[1]);
  EXPECT_EQ(dev_first.session_id, 42);
  EXPECT_EQ(dev_first.row.last_seq, 1);
  EXPECT_EQ(dev_second.row.last_seq, 2);
  EXPECT_EQ(dev_second.row.last_seen_ms, kT0 + 1000);
  // Both packets came through the same gateway, so its counter has moved on to 2, yet the first
  // outcome still holds 1: the row is a copy and not a view of the state.
  EXPECT_EQ(std::get<GatewayWrite>(first.writes[2]).row.packets_rx, 1u);
  EXPECT_EQ(std::get<GatewayWrite>(second.writes[2]).row.packets_rx, 2u);
  EXPECT_EQ(std::get<PacketWrite>(second.writes[0]).session_id, 42);
  EXPECT_EQ(std::get<PacketWrite>(second.writes[0]).raw_len, 27);
}

// The sweep and the score share one pass over the devices: the score must see the staleness
// this very packet's sweep sets. An active age longer than the stale age makes the order show.
TEST(ApplyScoreTest, ScoreCountsTheDevicesThisPacketsSweepLeftLive) {
  // Nothing here advances this clock, so the ages in the cases come from the time carried by the
  // second packet.
  base::FakeClock clock{kT0};
  base::ScopedClock scoped{clock};
  struct Case {
    const char* name;
    std::int64_t second_at;
    std::uint64_t active_age_ms;
    std::uint64_t counted;
    const char* first_status;
  };
  // Both limits are exclusive. An age of 3001 ms exceeds the active age of 3000 and drops the
  // first device from the count while its status stays online. At 120000 ms it is still online; at
  // 120001 it goes offline and is not counted, although the huge active age alone would have kept
  // it.
  const std::vector<Case> cases = {
      {"both recent", kT0 + 1000, 3000, 2, "online_acquiring"},
      {"first past the active age, not stale", kT0 + 3001, 3000, 1, "online_acquiring"},
      {"first goes stale in this sweep", kT0 + 120001, 1'000'000'000, 1, "offline"},
      {"first at the stale age exactly", kT0 + 120000, 1'000'000'000, 2, "online_acquiring"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeConfig cfg;
    cfg.active_age_ms = c.active_age_ms;
    RuntimeState s{cfg, "unused.sqlite"};
    auto first = packet(1, 1, kT0);
    auto second = packet(2, 1, c.second_at);
    // Both devices get the same quality and score, so the cases differ in timing alone.
    for (auto* p : {&first, &second}) {
      p->packet.quality = 90;
      p->packet.score = 50;
    }
    (void)apply_packet(s, first);
    (void)apply_packet(s, second);
    EXPECT_EQ(s.score.active_devices, c.counted);
    // Device 1 sent nothing more; its status can change here through the sweep run for device 2's
    // packet.
    EXPECT_EQ(s.devices.at(1).status, c.first_status);
    // One score point per applied packet, however many devices were counted.
    EXPECT_EQ(s.score.points.size(), 2u);
  }
}

TEST_F(ApplyTest, MarkerAcknowledgementIsWrittenAndEndsTheBatch) {
  auto acked = packet(7, 1, kT0);
  acked.packet.marker_ack_id = 42;
  acked.packet.marker_ack_status = 1;
  // An acknowledgement with marker id 0 counts as none, even with its status set: it neither ends
  // the batch nor yields a timeline entry.
  auto zero_id = packet(7, 2, kT0);
  zero_id.packet.marker_ack_id = 0;
  zero_id.packet.marker_ack_status = 1;
  EXPECT_TRUE(ends_batch(acked));
  EXPECT_FALSE(ends_batch(zero_id));
  EXPECT_FALSE(ends_batch(packet(7, 3, kT0)));
  const Outcome o = apply(acked);
  // The acknowledgement sits right after the packet row and before the device and gateway rows,
  // which is why it is read from index 1 below.
  EXPECT_EQ(write_names(o),
            (std::vector<std::string>{"insert_packet", "note_marker_delivery_ack",
                                      "upsert_device_state", "upsert_gateway_state"}));
  const auto& ack = std::get<MarkerAckWrite>(o.writes[1]);
  EXPECT_EQ(ack.marker_id, 42u);
  EXPECT_EQ(ack.ack_ms, kT0);
  EXPECT_EQ(o.marker_ack_entry, "marker 42 ack from device 7 status=1");
  // The entry waits for the write: applying adds none.
  for (const auto& e : state_.timeline) EXPECT_NE(e.kind, "marker_ack");
  EXPECT_FALSE(apply(zero_id).marker_ack_entry.has_value());
}

// The one decision every packet goes through before its device is touched.
TEST(SequenceDecisionTest, EachRoadOfAPacketsNumber) {
  // The device was last heard with number 100 through gateway 1 at kT0; most cases vary one thing
  // against this.
  const SequenceHistory last{100, 1, kT0};
  // The limit belongs to the late side: an earlier number 5000 ms on is still a late packet, and
  // at 5001 ms it is taken as a restart.
  constexpr std::uint64_t kGap = 5000;
  struct Case {
    const char* name;
    std::optional<SequenceHistory> known;
    // Which number is later depends on the difference modulo 65536: below 32768 is ahead, from
    // 32768 on is earlier. From 100 to 40000 the difference is 39900, so earlier; from 40000 to
    // 100 it wraps to 25636, so ahead.
    std::uint16_t seq;
    std::uint8_t gw;
    std::int64_t ts;
    SequenceRoad road;
    bool dropped;
  } cases[] = {
      {"unknown device", std::nullopt, 7, 1, kT0, SequenceRoad::first, false},
      {"next number", last, 101, 1, kT0 + 100, SequenceRoad::ahead, false},
      {"a gap of lost numbers", last, 400, 2, kT0 + 100, SequenceRoad::ahead, false},
      {"same number, same gateway", last, 100, 1, kT0 + 10, SequenceRoad::duplicate_same_gateway,
       true},
      {"same number through a relay", last, 100, 2, kT0 + 10, SequenceRoad::duplicate_other_gateway,
       true},
      {"earlier number soon after", last, 99, 1, kT0 + 100, SequenceRoad::late_rollback, true},
      {"earlier number at the gap exactly", last, 3, 1, kT0 + kGap, SequenceRoad::late_rollback,
       true},
      {"earlier number after the gap", last, 3, 1, kT0 + kGap + 1, SequenceRoad::restart, false},
      {"earlier number, clock stepped back", last, 3, 1, kT0 - 1, SequenceRoad::restart, false},
      {"later number, clock stepped back", last, 101, 1, kT0 - 1, SequenceRoad::ahead, false},
      // The numbers wrap: they compare in 16-bit serial arithmetic.
      {"65535 -> 0 is the next number", SequenceHistory{65535, 1, kT0}, 0, 1, kT0 + 100,
       SequenceRoad::ahead, false},
      {"0 -> 65535 is an earlier number", SequenceHistory{0, 1, kT0}, 65535, 1, kT0 + 100,
       SequenceRoad::late_rollback, true},
      {"100 -> 40000 is an earlier number", last, 40000, 1, kT0 + 100, SequenceRoad::late_rollback,
       true},
      {"40000 -> 100 is a later number", SequenceHistory{40000, 1, kT0}, 100, 1, kT0 + 100,
       SequenceRoad::ahead, false},
      {"32767 ahead is later", last, 100 + 32767, 1, kT0 + 100, SequenceRoad::ahead, false},
      {"32768 ahead is earlier", last, 100 + 32768, 1, kT0 + 100, SequenceRoad::late_rollback,
       true},
      {"across the wrap after the gap", SequenceHistory{3, 1, kT0}, 65000, 1, kT0 + kGap + 1,
       SequenceRoad::restart, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SequenceRoad road = decide_sequence(c.known, c.seq, c.gw, c.ts, kGap);
    EXPECT_EQ(road, c.road);
    // Both duplicate roads and late_rollback drop the packet; first, ahead and restart let it
    // through.
    EXPECT_EQ(counts_as_duplicate(road), c.dropped);
  }
}

// A dropped packet still says where the device is and what it does, never what it read.
TEST_F(ApplyTest, ADroppedPacketMovesPresenceButNoReading) {
  auto first = packet(7, 5, kT0);
  first.packet.flags = 0x0c;  // not acquiring
  first.packet.hr_bpm = 61;
  first.packet.motion_activity = 1;
  (void)apply(first);
  // Same number 5 heard again 40 ms later through gateway 2, with every other value changed so
  // that each field shows which packet it came from.
  auto again = packet(7, 5, kT0 + 40);
  again.packet.gw_id = 2;
  again.packet.battery = 12;
  again.packet.hr_bpm = 99;
  again.packet.motion_activity = 3;
  again.packet.flags = ops_protocol::kPacketAcquiring;
  const Outcome o = apply(again);
  // No insert_packet here: the repeat refreshes the device and gateway rows without storing a
  // packet of its own.
  EXPECT_EQ(write_names(o),
            (std::vector<std::string>{"upsert_device_state", "upsert_gateway_state"}));
  const DeviceState& d = state_.devices.at(7);
  // Taken from the repeat: time, gateway, motion, acquiring and the status that follows from it.
  EXPECT_EQ(d.last_seen_ms, kT0 + 40);
  EXPECT_EQ(d.gw_last, 2);
  EXPECT_EQ(d.motion_activity, 3);
  EXPECT_TRUE(d.acquiring);
  EXPECT_EQ(d.status, "online_acquiring");
  // Kept from the first packet. The stored flags stay 0x0c while acquiring is already true, so the
  // two can disagree after a dropped packet.
  EXPECT_EQ(d.battery, 77);
  EXPECT_EQ(d.hr_bpm, 61);
  EXPECT_EQ(d.flags, 0x0c);
  EXPECT_EQ(d.duplicate_count, 1u);
  // A status change caused by a dropped packet is still logged in the timeline.
  EXPECT_EQ(state_.timeline.back().message, "device 7 status online_idle -> online_acquiring");
}

}  // namespace
}  // namespace tzor::ops_runtime::detail
