/*
 * Checks how simulated devices and gateways are built from loosely filled JSON input and how they
 * enter the live state. The first tests call the builders directly; the fixture tests go through
 * set_mock_runtime_snapshot. A publication replaces what the previous one placed, which the state
 * remembers in mock_device_ids and mock_gateway_ids, then adjusts roster, control entries, score
 * and transport and emits a fixed sequence of events. Disabling removes the placed entries but
 * leaves the transport on mock.
 */
#include "live_ops/mock_commands.hpp"

#include <gtest/gtest.h>

#include <tzor/base/clock.hpp>

#include "live_ops/live_commands_support.hpp"

namespace tzor::studio {
namespace {

using testing::LiveCommands;
using testing::Reply;

constexpr std::int64_t kT0 = 1'700'000'000'000;

// Reads the input with the same JSON reader types the command uses. gtest's ASSERT macros need a
// void function, so EXPECT is used here, and a failed read is reported and yields a default input.
MockRuntimeDeviceInput device_input(const std::string& json_text) {
  auto v = json::parse(json_text);
  EXPECT_TRUE(v.has_value()) << json_text;
  auto r = json::read_value<MockRuntimeDeviceInput>(*v);
  EXPECT_TRUE(r.has_value()) << json_text << ": " << (r ? "" : r.error().text());
  return r ? *r : MockRuntimeDeviceInput{};
}

// Every field of a device built from its id alone, behind gateway 3.
TEST(MockDevice, DefaultsFieldByField) {
  // The one sequence number 24395 fills last_seq, last_seq_raw and finalize_seq. The default flags
  // 9 are 8 + 1: bit 8 makes hr_valid true, while 16 (held) and 2 (detached) are clear. Score
  // follows quality, both 88. The whole JSON is compared, so a new or moved device field changes
  // this test.
  const auto d = build_mock_device(device_input(R"({"deviceId":7})"), 3, kT0);
  // (kT0 / 100) % 65535 = 17000000000 % 65535 = 24395; kT0 % 4294967295 = 3487918475.
  EXPECT_EQ(
      ops_runtime::to_json(d),
      R"({"device_id":7,"alias":null,"last_seen_ms":1700000000000,"last_seq":24395,)"
      R"("last_seq_raw":24395,"score":88,"hr_bpm":null,"rr_ms":null,"hr_confidence":null,)"
      R"("contact_quality":null,"hr_valid":true,"hr_held":false,"hr_age_ms":0,)"
      R"("hr_source":"mock","quality":88,"motion":10,"motion_activity":0,)"
      R"("motion_cadence":null,"anomaly_pct":null,"last_imu_seen_ms":null,"imu_accel_x":null,)"
      R"("imu_accel_y":null,"imu_accel_z":null,"imu_gyro_x":null,"imu_gyro_y":null,)"
      R"("imu_gyro_z":null,"resp_rate_bpm":15,"resp_confidence":88,"resp_signal_quality":90,)"
      R"("resp_phase_deg":180,"resp_age_ms":250,"resp_interval_ms":4000,)"
      R"("resp_invalidation_reason":0,"resp_source":2,"resp_flags":0,)"
      R"("last_resp_summary_seen_ms":1700000000000,"resp_z_sample":1234,"resp_envelope":5000,)"
      R"("resp_z_signal_quality":75,"last_resp_z_feature_seen_ms":1700000000000,"battery":92,)"
      R"("flags":9,"finalize_seq":24395,"capability_flags":0,"protocol_status_flags":0,)"
      R"("summary_payload_version":1,"current_summary_period_ms":1000,)"
      R"("idle_summary_period_ms":5000,"active_summary_period_ms":1000,)"
      R"("protocol_uptime_ms":3487918475,"gateway_ntp_synced":false,"gateway_last_sync_ms":0,)"
      R"("gateway_skew_ms":0,"protocol_status_seen_ms":1700000000000,)"
      R"("capability_seen_ms":1700000000000,"protocol_version":1,"quality_fail_count":0,)"
      R"("acquiring":true,"recording":{},"time_trust_state":"unknown","transport":"mock",)"
      R"("sd_ok":true,"electrode_detached":false,"status":"online_acquiring","epoch":0,)"
      R"("seq_rollbacks":0,"last_restart_ms":null,"gw_last":3,"duplicate_count":0,"stale":false})");
}

TEST(MockDevice, GivenValues) {
  using D = ops_runtime::DeviceState;
  // An input together with the checks for just the fields that case is about; the untouched
  // defaults are covered by the test above.
  struct Case {
    const char* name;
    const char* input;
    std::function<void(const D&)> check;
  };
  // 30 characters. The heart-rate source case expects the first 24 of them, up to the letter x,
  // counted after the outer spaces are removed.
  const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
  const Case cases[] = {
      {"quality above 255 is held, and the score follows it", R"({"deviceId":1,"quality":300})",
       [](const D& d) {
         // 300 is capped at 255, and since no score is given the score takes the capped quality,
         // not 300.
         EXPECT_EQ(d.quality, 255);
         EXPECT_EQ(d.score, 255);
       }},
      {"numbers above 255 are held; rr and cadence are kept whole",
       R"({"deviceId":1,"hrBpm":300,"hrConfidence":256,"contactQuality":70,"motion":999,)"
       R"("motionActivity":4,"anomalyPct":1000,"battery":65535,"rrMs":3000,)"
       R"("motionCadence":999})",
       [](const D& d) {
         // Fields that end up in a byte are capped, not wrapped: 256 becomes 255, not 0, and
         // battery 65535 becomes 255. In-range values such as 70 and 4 pass unchanged. rr_ms and
         // motion_cadence are wider, so 3000 and 999 survive.
         EXPECT_EQ(d.hr_bpm, 255);
         EXPECT_EQ(d.hr_confidence, 255);
         EXPECT_EQ(d.contact_quality, 70);
         EXPECT_EQ(d.motion, 255);
         EXPECT_EQ(d.motion_activity, 4);
         EXPECT_EQ(d.anomaly_pct, 255);
         EXPECT_EQ(d.battery, 255);
         EXPECT_EQ(d.rr_ms, 3000);
         EXPECT_EQ(d.motion_cadence, 999);
       }},
      {"a last-seen time after now is now", R"({"deviceId":1,"lastSeenMs":1700000009999})",
       [](const D& d) { EXPECT_EQ(d.last_seen_ms, kT0); }},
      {"an earlier last-seen time is kept", R"({"deviceId":1,"lastSeenMs":-5})",
       [](const D& d) { EXPECT_EQ(d.last_seen_ms, -5); }},
      {"a blank heart-rate source is mock", R"({"deviceId":1,"hrSource":"   "})",
       [](const D& d) { EXPECT_EQ(d.hr_source, "mock"); }},
      {"a long heart-rate source keeps 24 characters, after trimming",
       R"({"deviceId":1,"hrSource":"  abcdefghijklmnopqrstuvwxyz0123 "})",
       [&](const D& d) { EXPECT_EQ(d.hr_source, thirty.substr(0, 24)); }},
      {"a blank alias is none", R"({"deviceId":1,"alias":" \t "})",
       [](const D& d) { EXPECT_EQ(d.alias, std::nullopt); }},
      {"an alias keeps 64 characters, not bytes",
       R"({"deviceId":1,"alias":"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9)"
       R"(\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9)"
       R"(\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9)"
       R"(\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9)"
       R"(\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9xyz"})",
       [](const D& d) {
         std::string e;  // 62 two-byte characters, then two of the three letters
         // 62 + 3 = 65 characters went in, one over the limit of 64, so only the z is lost. The
         // result is 126 bytes long, which a limit counted in bytes would have cut to about half.
         for (int i = 0; i < 62; ++i) e += "\xC3\xA9";
         EXPECT_EQ(d.alias, e + "xy");
       }},
      {"flags 2 alone: electrode detached, no valid or held heart rate",
       R"({"deviceId":1,"flags":2})",
       [](const D& d) {
         // Bit 2 means detached. With 8 and 16 clear the heart rate is neither valid nor held,
         // although the default flags would have made it valid.
         EXPECT_TRUE(d.electrode_detached);
         EXPECT_FALSE(d.hr_valid);
         EXPECT_FALSE(d.hr_held);
         EXPECT_EQ(d.flags, 2);
       }},
      {"flags 24: valid and held", R"({"deviceId":1,"flags":24})",
       [](const D& d) {
         // 24 is 8 + 16, the valid and the held bit, without the detached bit 2.
         EXPECT_TRUE(d.hr_valid);
         EXPECT_TRUE(d.hr_held);
         EXPECT_FALSE(d.electrode_detached);
       }},
      {"the bits come from the held flags value", R"({"deviceId":1,"flags":256})",
       [](const D& d) {
         // 256 is capped to 255 first, which sets every bit. Keeping its low byte instead would
         // give 0 and turn all three booleans false.
         EXPECT_EQ(d.flags, 255);
         EXPECT_TRUE(d.hr_valid);
         EXPECT_TRUE(d.hr_held);
         EXPECT_TRUE(d.electrode_detached);
       }},
      {"given booleans win over the flags",
       R"({"deviceId":1,"flags":26,"hrValid":false,"hrHeld":false,"electrodeDetached":false})",
       [](const D& d) {
         // 26 is 16 + 8 + 2 and would set all three; the explicit false values take precedence
         // over the bits.
         EXPECT_FALSE(d.hr_valid);
         EXPECT_FALSE(d.hr_held);
         EXPECT_FALSE(d.electrode_detached);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(build_mock_device(device_input(c.input), 1, kT0));
  }
}

TEST(MockDevice, UptimeIsZeroWithoutAPositiveTime) {
  // The uptime is taken from the time modulo 4294967295 and is unsigned, so zero and negative
  // times are mapped to 0 and never to a large wrapped number.
  EXPECT_EQ(build_mock_device(device_input(R"({"deviceId":1})"), 1, 0).protocol_uptime_ms, 0u);
  EXPECT_EQ(build_mock_device(device_input(R"({"deviceId":1})"), 1, -100).protocol_uptime_ms, 0u);
}

TEST(MockGateway, CountersAndCarryOver) {
  // The last argument is the number of devices. With 0 the packet and relay counters still start
  // at 1.
  auto fresh = build_mock_gateway(4, kT0, 0);
  EXPECT_EQ(ops_runtime::to_json(fresh),
            R"({"gw_id":4,"last_source_addr":"192.168.7.1:14630","last_seen_ms":1700000000000,)"
            R"("last_packet_from_gw_ms":1700000000000,"packets_rx":1,"packets_ok":1,)"
            R"("packets_forward_observed":1,"parse_err":0,"dropped_dup":0,"heartbeat_ms":1000,)"
            R"("gateway_battery_pct":100,"relay_rx_total":1,"relay_tx_total":1,)"
            R"("relay_forwarded_total":1,"relay_drop_dup_total":0,"relay_drop_auth_total":0,)"
            R"("relay_drop_ttl_total":0,"relay_buffer_depth":0,"relay_buffer_drop_total":0,)"
            R"("relay_last_forward_path":"mock","marker_tx_total":0,"marker_retry_total":0,)"
            R"("marker_pending_total":0,"marker_ack_ok_total":0,"marker_ack_fail_total":0,)"
            R"("marker_timeout_total":0,"marker_id_collisions":0,"queue_depth":0,)"
            R"("queue_high_water":0,"udp_blocked_total":0,"udp_err_total":0,)"
            R"("wifi_reconnect_total":0,"ecg_rx_total":0,"ecg_forwarded_total":0,)"
            R"("ecg_drop_queue_total":0,"ecg_drop_udp_total":0,"ecg_bad_magic_total":0,)"
            R"("ecg_bad_len_total":0,"ecg_sequence_gap_total":0,"ecg_sample_gap_total":0,)"
            R"("ecg_late_or_reordered_total":0,"transport":"mock"})");

  // Stands for the previous publication, with 3 devices. The distinct values 11 to 21 show which
  // field ends up where.
  auto old = build_mock_gateway(4, kT0 - 1000, 3);
  old.marker_tx_total = 11;
  old.marker_retry_total = 12;
  old.marker_pending_total = 13;  // not carried
  old.marker_ack_ok_total = 14;
  old.marker_ack_fail_total = 15;
  old.marker_timeout_total = 16;
  old.ecg_rx_total = 17;
  old.ecg_forwarded_total = 18;
  old.ecg_drop_queue_total = 19;  // not carried
  old.queue_high_water = 20;
  old.parse_err = 21;  // not carried
  old.last_seen_ms = 5;
  auto next = build_mock_gateway(4, kT0, 2);
  // Updates `next` in place from the older gateway.
  continue_mock_gateway(next, old);
  // Packet and relay counters add up: 3 from the old gateway and 2 from the new one make 5.
  EXPECT_EQ(next.packets_rx, 5u);
  EXPECT_EQ(next.packets_ok, 5u);
  EXPECT_EQ(next.packets_forward_observed, 5u);
  EXPECT_EQ(next.relay_rx_total, 5u);
  EXPECT_EQ(next.relay_tx_total, 5u);
  EXPECT_EQ(next.relay_forwarded_total, 5u);
  EXPECT_EQ(next.marker_tx_total, 11u);
  EXPECT_EQ(next.marker_retry_total, 12u);
  // A pending count and a queue-drop count from the old gateway do not continue; they keep the
  // fresh value 0.
  EXPECT_EQ(next.marker_pending_total, 0u);
  EXPECT_EQ(next.marker_ack_ok_total, 14u);
  EXPECT_EQ(next.marker_ack_fail_total, 15u);
  EXPECT_EQ(next.marker_timeout_total, 16u);
  EXPECT_EQ(next.ecg_rx_total, 17u);
  EXPECT_EQ(next.ecg_forwarded_total, 18u);
  EXPECT_EQ(next.ecg_drop_queue_total, 0u);
  EXPECT_EQ(next.queue_high_water, 20u);
  EXPECT_EQ(next.parse_err, 0u);
  // The new time stays. The old gateway's 5 is not taken over.
  EXPECT_EQ(next.last_seen_ms, kT0);
}

// Member order matters: the clock must exist before it is installed, and it must be installed
// before the harness runs commands. Destruction goes the other way, so the harness is gone before
// the clock is taken out.
struct MockFixture : ::testing::Test {
  base::FakeClock clock{kT0};
  base::ScopedClock scoped{clock};
  LiveCommands c;

  // Wraps the text as the command's single `input` argument, so callers write only the inner
  // object.
  Reply publish(const std::string& input) {
    return c.call("set_mock_runtime_snapshot", R"({"input":)" + input + "}");
  }
  // The events of one successful call, in order. The control-state payload is read from the
  // runtime when this is called, so call it after the publication and not before.
  std::vector<base::EmittedEvent> expected_events(bool with_transport) {
    std::vector<base::EmittedEvent> e{
        {"devices/updated", "null"},
        {"gateways/updated", "null"},
        {"ingress/control-state", ops_runtime::to_json(c.ops.runtime->read()->ingress_control)},
        {"score/updated", "null"}};
    // Sent last, and only when the call changed the transport.
    if (with_transport) e.push_back({"transport/active", R"("mock")"});
    return e;
  }
};

TEST_F(MockFixture, PublishingWithoutDevicesSwitchesToMock) {
  {
    auto s = c.ops.runtime->write();
    // The switch from ethernet to mock clears the device list, so this device must be gone
    // afterwards although it was never a mock one.
    s->device_entry(1, kT0);  // heard from the network
    s->gateways[5] = ops_runtime::GatewayState::make(5, kT0);
  }
  // Subscribed before the call, so the status message it sends is there to be received.
  auto status = c.ops.status_tx.subscribe();
  EXPECT_EQ(publish(R"({"enabled":true})"), Reply(true, "null"));
  {
    auto s = c.ops.runtime->read();
    EXPECT_EQ(s->transport, ops_runtime::Transport::Mock);
    EXPECT_TRUE(s->devices.empty());
    // No gateway id was given, so gateway 1 is used.
    EXPECT_EQ(s->mock_gateway_ids, (std::set<std::uint8_t>{1}));
    ASSERT_EQ(s->gateways.count(1), 1u);
    // Zero devices still count as one packet, the same minimum as in the gateway builder.
    EXPECT_EQ(s->gateways.at(1).packets_rx, 1u);
    EXPECT_EQ(s->gateways.at(1).relay_tx_total, 1u);
    EXPECT_EQ(s->gateways.count(5), 1u);  // the transport change leaves gateways alone
    // The publication is recorded first and the transport change second. The device counts in the
    // second entry are taken after the list was cleared.
    ASSERT_EQ(s->timeline.size(), 2u);
    EXPECT_EQ(s->timeline[0],
              (ops_runtime::TimelineEntry{kT0, "info", "mock_runtime",
                                          "mock runtime published 0 device(s) through gateway 1"}));
    EXPECT_EQ(s->timeline[1], (ops_runtime::TimelineEntry{
                                  kT0, "info", "active_transport",
                                  "active transport ethernet -> mock (0 visible / 0 stored)"}));
  }
  EXPECT_EQ(c.events.events(), expected_events(true));
  // A publication also nudges the status listeners with "packet", apart from the emitted events.
  auto r = status.try_recv();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "packet");
}

TEST_F(MockFixture, DuplicatesCountOnceAndOnlyTheFirst128AreUsed) {
  // Three elements but two distinct ids. The packet counter goes by elements and reaches 3, while
  // the device map and the timeline message go by ids and say 2. A null gateway id means gateway
  // 1.
  EXPECT_EQ(publish(R"({"enabled":true,"gatewayId":null,"devices":[)"
                    R"({"deviceId":7,"quality":10},{"deviceId":8},{"deviceId":7,"quality":20}]})"),
            Reply(true, "null"));
  {
    auto s = c.ops.runtime->read();
    EXPECT_EQ(s->devices.size(), 2u);
    EXPECT_EQ(s->devices.at(7).quality, 20);  // the later element wins
    EXPECT_EQ(s->gateways.at(1).packets_rx, 3u);
    // The last entry is the transport change, so the publication is the one before it.
    EXPECT_EQ(s->timeline[s->timeline.size() - 2].message,
              "mock runtime published 2 device(s) through gateway 1");
    EXPECT_EQ(s->timeline.back().message,
              "active transport ethernet -> mock (2 visible / 2 stored)");
  }
  std::string many = R"({"enabled":true,"gatewayId":9,"devices":[)";
  // Ids 0 to 129. The list is cut after 128 elements, so 127 is the last device kept, and the
  // packet counter also sees 128.
  for (int i = 0; i < 130; ++i)
    many += std::string(i ? "," : "") + R"({"deviceId":)" + std::to_string(i) + "}";
  EXPECT_EQ(publish(many + "]}"), Reply(true, "null"));
  auto s = c.ops.runtime->read();
  EXPECT_EQ(s->devices.size(), 128u);
  EXPECT_EQ(s->devices.count(127), 1u);
  EXPECT_EQ(s->devices.count(128), 0u);
  EXPECT_EQ(s->gateways.at(9).packets_rx, 128u);
  EXPECT_EQ(s->gateways.count(1), 0u);  // another gateway id: the first one is gone
  EXPECT_EQ(s->mock_gateway_ids, (std::set<std::uint8_t>{9}));
}

TEST_F(MockFixture, CountersContinueThroughTheSameGateway) {
  const std::string two = R"([{"deviceId":1},{"deviceId":2}])";
  ASSERT_EQ(publish(R"({"enabled":true,"gatewayId":3,"devices":)" + two + "}"),
            Reply(true, "null"));
  // Stands for traffic between two publications; the next one through gateway 3 has to keep it.
  c.ops.runtime->write()->gateways.at(3).marker_tx_total = 6;
  ASSERT_EQ(publish(R"({"enabled":true,"gatewayId":3,"devices":)" + two + "}"),
            Reply(true, "null"));
  // 2 + 2: the counter continues because the gateway id is the same. Gateway 4 further down starts
  // at 2, with nothing taken over from gateway 3.
  EXPECT_EQ(c.ops.runtime->read()->gateways.at(3).packets_rx, 4u);
  EXPECT_EQ(c.ops.runtime->read()->gateways.at(3).marker_tx_total, 6u);
  ASSERT_EQ(publish(R"({"enabled":true,"gatewayId":4,"devices":)" + two + "}"),
            Reply(true, "null"));
  EXPECT_EQ(c.ops.runtime->read()->gateways.at(4).packets_rx, 2u);
  // Disabling forgets the gateway, so the next publication starts again.
  ASSERT_EQ(publish(R"({"enabled":false,"gatewayId":4})"), Reply(true, "null"));
  ASSERT_EQ(publish(R"({"enabled":true,"gatewayId":4,"devices":)" + two + "}"),
            Reply(true, "null"));
  EXPECT_EQ(c.ops.runtime->read()->gateways.at(4).packets_rx, 2u);
}

TEST_F(MockFixture, RosterAndControlEntriesOfRemovedDevices) {
  {
    auto s = c.ops.runtime->write();
    // Both participants hold a device before anything is published, p1 one that is about to become
    // a mock device and p2 one that never does.
    s->roster["p1"].assigned_device_id = 7;
    s->roster["p2"].assigned_device_id = 40;  // not a mock device
  }
  ASSERT_EQ(publish(R"({"enabled":true,"devices":[{"deviceId":7},{"deviceId":8}]})"),
            Reply(true, "null"));
  {
    auto s = c.ops.runtime->write();
    // Device 7 was not a mock device until this call, so the call had no earlier mock device to
    // release.
    EXPECT_EQ(s->roster.at("p1").assigned_device_id, 7);  // nothing was removed yet
    s->ingress_control.participants[7].device_id = 7;
    s->ingress_control.participants[8].device_id = 8;
    s->ingress_control.participants[40].device_id = 40;
    // A value no clock reading here can give, so a later change of the time is visible.
    s->ingress_control.updated_ms = 1;
  }
  clock.advance(500);
  // Republishing 7 takes it from its participant anyway; 8 is no longer published.
  ASSERT_EQ(publish(R"({"enabled":true,"devices":[{"deviceId":7}]})"), Reply(true, "null"));
  {
    auto s = c.ops.runtime->read();
    // The roster lets go of every device of the previous publication, {7, 8}, even one that is
    // published again. Control entries go only for devices that are no longer published: 7 stays
    // and 8 is dropped. Device 40 belongs to neither group and is left alone in both places.
    EXPECT_EQ(s->roster.at("p1").assigned_device_id, std::nullopt);
    EXPECT_EQ(s->roster.at("p1").updated_ms, kT0 + 500);
    EXPECT_EQ(s->roster.at("p2").assigned_device_id, 40);
    EXPECT_EQ(s->ingress_control.participants.count(7), 1u);
    EXPECT_EQ(s->ingress_control.participants.count(8), 0u);
    EXPECT_EQ(s->ingress_control.updated_ms, kT0 + 500);
  }
  // Assigned again so that disabling has something to release.
  c.ops.runtime->write()->roster["p1"].assigned_device_id = 7;
  c.events.clear();
  clock.advance(500);
  ASSERT_EQ(publish(R"({"enabled":false})"), Reply(true, "null"));
  auto s = c.ops.runtime->read();
  EXPECT_EQ(s->roster.at("p1").assigned_device_id, std::nullopt);
  // Disabling publishes nothing, so the control entry that survived the republication goes now.
  EXPECT_EQ(s->ingress_control.participants.count(7), 0u);
  EXPECT_EQ(s->ingress_control.participants.count(40), 1u);
  EXPECT_EQ(s->ingress_control.updated_ms, kT0 + 1000);
}

TEST_F(MockFixture, DisablingRemovesWhatItPlacedAndKeepsTheTransport) {
  ASSERT_EQ(publish(R"({"enabled":true,"gatewayId":2,"devices":[{"deviceId":7}]})"),
            Reply(true, "null"));
  // Taken before disabling, to show later that disabling adds no timeline entry.
  const std::size_t entries = c.ops.runtime->read()->timeline.size();
  c.events.clear();
  clock.advance(2000);
  // The device list is ignored when enabled is false: device 9 must not appear, and what goes is
  // the earlier device 7.
  EXPECT_EQ(publish(R"({"enabled":false,"gatewayId":2,"devices":[{"deviceId":9}]})"),
            Reply(true, "null"));
  {
    auto s = c.ops.runtime->read();
    EXPECT_TRUE(s->devices.empty());
    EXPECT_TRUE(s->gateways.empty());
    EXPECT_TRUE(s->mock_device_ids.empty());
    EXPECT_TRUE(s->mock_gateway_ids.empty());
    EXPECT_EQ(s->transport, ops_runtime::Transport::Mock);
    EXPECT_EQ(s->timeline.size(), entries);
    // The score is worked out again at the current time, although no devices are left to count.
    EXPECT_EQ(s->score.last_updated_ms, kT0 + 2000);
    EXPECT_EQ(s->score.active_devices, 0u);
  }
  // The same four events as for a publication, without the transport event, since the transport
  // did not change.
  EXPECT_EQ(c.events.events(), expected_events(false));
}

TEST_F(MockFixture, ArgumentErrorsChangeNothing) {
  const std::string prefix = "invalid args `input` for command `set_mock_runtime_snapshot`: ";
  // Errors anywhere inside the object are reported against `input`, without the path to the
  // member. A null list is refused, while a null gateway id is accepted. In the case with two
  // devices the first is valid, yet it must not be placed.
  const std::pair<const char*, std::string> cases[] = {
      {R"({})", prefix + "command set_mock_runtime_snapshot missing required key input"},
      {R"({"input":"on"})",
       prefix + "invalid type: string \"on\", expected struct MockRuntimeSnapshotInput"},
      {R"({"input":{"devices":[]}})", prefix + "missing field `enabled`"},
      {R"({"input":{"enabled":1}})", prefix + "invalid type: integer `1`, expected a boolean"},
      {R"({"input":{"enabled":true,"gatewayId":300}})",
       prefix + "invalid value: integer `300`, expected u8"},
      {R"({"input":{"enabled":true,"devices":null}})",
       prefix + "invalid type: null, expected a sequence"},
      {R"({"input":{"enabled":true,"devices":[{"deviceId":1},{"alias":"x"}]}})",
       prefix + "missing field `deviceId`"},
      {R"({"input":{"enabled":true,"devices":[{"deviceId":null}]}})",
       prefix + "invalid type: null, expected u16"},
      {R"({"input":{"enabled":true,"devices":[{"deviceId":1,"hrBpm":-1}]}})",
       prefix + "invalid value: integer `-1`, expected u16"},
      {R"({"input":{"enabled":true,"devices":[{"deviceId":1,"lastSeenMs":1.5}]}})",
       prefix + "invalid type: floating point `1.5`, expected i64"},
  };
  for (const auto& [args, text] : cases) {
    SCOPED_TRACE(args);
    EXPECT_EQ(c.call("set_mock_runtime_snapshot", args), Reply(false, text));
  }
  // Read once after all cases, so a trace left by any of them would show. Ethernet is the
  // transport the state starts with.
  auto s = c.ops.runtime->read();
  EXPECT_TRUE(c.events.events().empty());
  EXPECT_TRUE(s->timeline.empty());
  EXPECT_TRUE(s->gateways.empty());
  EXPECT_EQ(s->transport, ops_runtime::Transport::Ethernet);
}

TEST_F(MockFixture, NullMembersAreAbsent) {
  // null stands for an absent member where the member is optional; the required deviceId refuses
  // it. The unknown member `extra` is skipped, nested content included.
  ASSERT_EQ(publish(R"({"enabled":true,"devices":[{"deviceId":5,"hrBpm":null,"alias":null,)"
                    R"("quality":null,"extra":{"ignored":[1,2]}}]})"),
            Reply(true, "null"));
  auto s = c.ops.runtime->read();
  EXPECT_EQ(s->devices.at(5).hr_bpm, std::nullopt);
  // A null quality gives the default 88, not 0.
  EXPECT_EQ(s->devices.at(5).quality, 88);
  // The device records the gateway it was published through, here the default 1.
  EXPECT_EQ(s->devices.at(5).gw_last, 1);
}

}  // namespace
}  // namespace tzor::studio
