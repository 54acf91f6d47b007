/*
 * Exercises the in-memory runtime state: creating devices and gateways, their JSON text, the
 * bounded timeline, small status helpers, parsing of command results, and switching the active
 * transport. Serialization is compared with complete literal texts in both forms, declared order
 * from to_json and sorted order from to_value, so a renamed, moved or forgotten key fails.
 * Transport tests work on a shared state whose guards must be let go before
 * apply_transport_change, which takes the lock itself. The last test drives the coroutine variant
 * on an io_context to show that it waits for readers.
 */
#include "tzor/ops_runtime/state.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cmath>
#include <limits>

#include "tzor/base/clock.hpp"
#include "tzor/base/log.hpp"
#include "tzor/json/read.hpp"
#include "tzor/json/write.hpp"
#include "tzor/ops_runtime/score.hpp"

namespace tzor::ops_runtime {
namespace {

// Writes a value through its to_value tree, the second JSON form. to_value is looked up for the
// argument's type, so one helper serves devices, gateways and recording states.
std::string tree_text(const auto& v) {
  return json::to_string(to_value(v));
}

// Every field of a device fresh from device_entry(5, 1000), in declared order.
constexpr std::string_view kFreshDevice =
    R"({"device_id":5,"alias":null,"last_seen_ms":1000,"last_seq":0,"last_seq_raw":0,"score":0,)"
    R"("hr_bpm":null,"rr_ms":null,"hr_confidence":null,"contact_quality":null,"hr_valid":false,)"
    R"("hr_held":false,"hr_age_ms":0,"hr_source":"unknown","quality":0,"motion":0,)"
    R"("motion_activity":0,"motion_cadence":null,"anomaly_pct":null,"last_imu_seen_ms":null,)"
    R"("imu_accel_x":null,"imu_accel_y":null,"imu_accel_z":null,"imu_gyro_x":null,)"
    R"("imu_gyro_y":null,"imu_gyro_z":null,"resp_rate_bpm":null,"resp_confidence":null,)"
    R"("resp_signal_quality":null,"resp_phase_deg":null,"resp_age_ms":null,)"
    R"("resp_interval_ms":null,"resp_invalidation_reason":null,"resp_source":null,)"
    R"("resp_flags":null,"last_resp_summary_seen_ms":null,"resp_z_sample":null,)"
    R"("resp_envelope":null,"resp_z_signal_quality":null,"last_resp_z_feature_seen_ms":null,)"
    R"("battery":255,"flags":0,"finalize_seq":null,"capability_flags":null,)"
    R"("protocol_status_flags":null,"summary_payload_version":null,)"
    R"("current_summary_period_ms":null,"idle_summary_period_ms":null,)"
    R"("active_summary_period_ms":null,"protocol_uptime_ms":null,"gateway_ntp_synced":null,)"
    R"("gateway_last_sync_ms":null,"gateway_skew_ms":null,"protocol_status_seen_ms":null,)"
    R"("capability_seen_ms":null,"protocol_version":0,"quality_fail_count":0,"acquiring":false,)"
    R"("recording":{},"time_trust_state":"unknown","transport":"ethernet","sd_ok":false,)"
    R"("electrode_detached":false,"status":"online_idle","epoch":0,"seq_rollbacks":0,)"
    R"("last_restart_ms":null,"gw_last":0,"duplicate_count":0,"stale":false})";

// The same device as a tree: keys in byte order.
constexpr std::string_view kFreshDeviceSorted =
    R"({"acquiring":false,"active_summary_period_ms":null,"alias":null,"anomaly_pct":null,)"
    R"("battery":255,"capability_flags":null,"capability_seen_ms":null,"contact_quality":null,)"
    R"("current_summary_period_ms":null,"device_id":5,"duplicate_count":0,)"
    R"("electrode_detached":false,"epoch":0,"finalize_seq":null,"flags":0,)"
    R"("gateway_last_sync_ms":null,"gateway_ntp_synced":null,"gateway_skew_ms":null,)"
    R"("gw_last":0,"hr_age_ms":0,"hr_bpm":null,"hr_confidence":null,"hr_held":false,)"
    R"("hr_source":"unknown","hr_valid":false,"idle_summary_period_ms":null,)"
    R"("imu_accel_x":null,"imu_accel_y":null,"imu_accel_z":null,"imu_gyro_x":null,)"
    R"("imu_gyro_y":null,"imu_gyro_z":null,"last_imu_seen_ms":null,)"
    R"("last_resp_summary_seen_ms":null,"last_resp_z_feature_seen_ms":null,)"
    R"("last_restart_ms":null,"last_seen_ms":1000,"last_seq":0,"last_seq_raw":0,"motion":0,)"
    R"("motion_activity":0,"motion_cadence":null,"protocol_status_flags":null,)"
    R"("protocol_status_seen_ms":null,"protocol_uptime_ms":null,"protocol_version":0,)"
    R"("quality":0,"quality_fail_count":0,"recording":{},"resp_age_ms":null,)"
    R"("resp_confidence":null,"resp_envelope":null,"resp_flags":null,"resp_interval_ms":null,)"
    R"("resp_invalidation_reason":null,"resp_phase_deg":null,"resp_rate_bpm":null,)"
    R"("resp_signal_quality":null,"resp_source":null,"resp_z_sample":null,)"
    R"("resp_z_signal_quality":null,"rr_ms":null,"score":0,"sd_ok":false,"seq_rollbacks":0,)"
    R"("stale":false,"status":"online_idle","summary_payload_version":null,)"
    R"("time_trust_state":"unknown","transport":"ethernet"})";

TEST(RuntimeState, FreshState) {
  RuntimeState s(RuntimeConfig{}, "/data/tzor_studio_ops.sqlite");
  EXPECT_EQ(to_json(s.session), R"({"id":1,"name":"default","status":"idle","started_at_ms":null,)"
                                R"("ended_at_ms":null,"notes":""})");
  EXPECT_EQ(to_json(s.score),
            R"({"current":0.0,"active_devices":0,"last_updated_ms":0,"points":[]})");
  EXPECT_EQ(s.transport, Transport::Ethernet);
  EXPECT_TRUE(s.timeline.empty());
  EXPECT_TRUE(s.devices.empty());
  EXPECT_TRUE(s.gateways.empty());
  EXPECT_EQ(s.timer, RuntimeTimer{});
  EXPECT_EQ(s.store_path, "/data/tzor_studio_ops.sqlite");
  EXPECT_EQ(
      to_json(s.ingress_control),
      R"({"participants":{},"updated_ms":0,"presenter_notes":[],"presenter_notes_updated_ms":0})");
}

// device_entry finds or creates. On creation it copies the alias known at that moment and takes
// the time argument as last_seen_ms; for an existing id it returns the same object and ignores the
// time, so 9999 leaves 1000 in place. Code that has just heard from a known device must therefore
// set last_seen_ms itself.
TEST(RuntimeState, DeviceEntryCopiesTheAliasOnlyAtCreation) {
  RuntimeState s(RuntimeConfig{}, "db");
  s.device_aliases[5] = "Left";
  DeviceState& d = s.device_entry(5, 1000);
  EXPECT_EQ(d.alias, "Left");
  EXPECT_EQ(d.battery, 255);
  EXPECT_EQ(d.hr_source, "unknown");
  EXPECT_EQ(d.status, "online_idle");
  d.score = 42;
  // The entry keeps saying Left after this. snapshot_at consults the alias map again, which is how
  // a later name still becomes visible there.
  s.device_aliases[5] = "Right";
  DeviceState& again = s.device_entry(5, 9999);
  EXPECT_EQ(&again, &d);
  EXPECT_EQ(again.alias, "Left");
  EXPECT_EQ(again.last_seen_ms, 1000);
  EXPECT_EQ(again.score, 42);
}

// Unset optional values keep their key and are written as null, while recording is an empty object
// because its unset members are left out. battery starts at 255, and last_seen_ms takes the 1000
// given to device_entry.
TEST(DeviceStateJson, FreshDeviceInBothRegimes) {
  RuntimeState s(RuntimeConfig{}, "db");
  const DeviceState& d = s.device_entry(5, 1000);
  EXPECT_EQ(to_json(d), kFreshDevice);
  EXPECT_EQ(tree_text(d), kFreshDeviceSorted);
  // The direct text reads back to the same tree.
  EXPECT_EQ(*json::parse(kFreshDevice), to_value(d));
}

TEST(DeviceStateJson, RecordingFloatsAndNegatives) {
  DeviceState d;
  // One of the four recording members is set; the other three are omitted from the object instead
  // of being written as null.
  d.recording.device_actual = RecordingActual::Idle;
  // 1.1f has no exact binary value. The direct text prints the short form 1.1, whereas the tree
  // holds a double, and widening exposes the stored value as 1.100000023841858. Readers must not
  // expect the same digits from both forms.
  d.imu_accel_x = 1.1f;
  // JSON has no NaN or infinity, so both are written as null, and a reader can't tell them from an
  // absent measurement.
  d.imu_accel_y = std::numeric_limits<float>::quiet_NaN();
  d.imu_gyro_z = -std::numeric_limits<float>::infinity();
  // This value and resp_z_sample are signed; an unsigned type would turn -40 and -300 into large
  // positive numbers.
  d.gateway_skew_ms = -40;
  d.resp_z_sample = -300;
  const std::string text = to_json(d);
  EXPECT_NE(text.find(R"("recording":{"device_actual":"idle"})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("imu_accel_x":1.1,"imu_accel_y":null,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("imu_gyro_z":null,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("gateway_skew_ms":-40,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("resp_z_sample":-300,)"), std::string::npos) << text;
  const std::string tree = tree_text(d);
  EXPECT_NE(tree.find(R"("imu_accel_x":1.100000023841858,"imu_accel_y":null,)"), std::string::npos)
      << tree;

  // Initialized in declared order: intent, actual, then the two times. With all four set the key
  // orders differ, so intent leads the first text and device_actual the second.
  DeviceRecordingState all{RecordingIntent::Stop, RecordingActual::Recording, 5, 6};
  EXPECT_EQ(
      to_json(all),
      R"({"intent":"stop","device_actual":"recording","intent_at_ms":5,"device_summary_at_ms":6})");
  EXPECT_EQ(
      tree_text(all),
      R"({"device_actual":"recording","device_summary_at_ms":6,"intent":"stop","intent_at_ms":5})");
}

// make puts its time argument into both last_seen_ms and last_packet_from_gw_ms and leaves the
// counters at zero. The battery is null rather than zero until a value is set, and the forward
// path starts as direct.
TEST(GatewayStateJson, NewGatewayInBothRegimes) {
  GatewayState g = GatewayState::make(3, 777);
  EXPECT_EQ(to_json(g),
            R"({"gw_id":3,"last_source_addr":"","last_seen_ms":777,"last_packet_from_gw_ms":777,)"
            R"("packets_rx":0,"packets_ok":0,"packets_forward_observed":0,"parse_err":0,)"
            R"("dropped_dup":0,"heartbeat_ms":0,"gateway_battery_pct":null,"relay_rx_total":0,)"
            R"("relay_tx_total":0,"relay_forwarded_total":0,"relay_drop_dup_total":0,)"
            R"("relay_drop_auth_total":0,"relay_drop_ttl_total":0,"relay_buffer_depth":0,)"
            R"("relay_buffer_drop_total":0,"relay_last_forward_path":"direct","marker_tx_total":0,)"
            R"("marker_retry_total":0,"marker_pending_total":0,"marker_ack_ok_total":0,)"
            R"("marker_ack_fail_total":0,"marker_timeout_total":0,"marker_id_collisions":0,)"
            R"("queue_depth":0,"queue_high_water":0,"udp_blocked_total":0,"udp_err_total":0,)"
            R"("wifi_reconnect_total":0,"ecg_rx_total":0,"ecg_forwarded_total":0,)"
            R"("ecg_drop_queue_total":0,"ecg_drop_udp_total":0,"ecg_bad_magic_total":0,)"
            R"("ecg_bad_len_total":0,"ecg_sequence_gap_total":0,"ecg_sample_gap_total":0,)"
            R"("ecg_late_or_reordered_total":0,"transport":"ethernet"})");
  g.gateway_battery_pct = 80;
  EXPECT_EQ(
      tree_text(g),
      R"({"dropped_dup":0,"ecg_bad_len_total":0,"ecg_bad_magic_total":0,"ecg_drop_queue_total":0,)"
      R"("ecg_drop_udp_total":0,"ecg_forwarded_total":0,"ecg_late_or_reordered_total":0,)"
      R"("ecg_rx_total":0,"ecg_sample_gap_total":0,"ecg_sequence_gap_total":0,)"
      R"("gateway_battery_pct":80,"gw_id":3,"heartbeat_ms":0,"last_packet_from_gw_ms":777,)"
      R"("last_seen_ms":777,"last_source_addr":"","marker_ack_fail_total":0,)"
      R"("marker_ack_ok_total":0,"marker_id_collisions":0,"marker_pending_total":0,)"
      R"("marker_retry_total":0,"marker_timeout_total":0,"marker_tx_total":0,"packets_forward_observed":0,)"
      R"("packets_ok":0,"packets_rx":0,"parse_err":0,"queue_depth":0,"queue_high_water":0,)"
      R"("relay_buffer_depth":0,"relay_buffer_drop_total":0,"relay_drop_auth_total":0,)"
      R"("relay_drop_dup_total":0,"relay_drop_ttl_total":0,"relay_forwarded_total":0,)"
      R"("relay_last_forward_path":"direct","relay_rx_total":0,"relay_tx_total":0,)"
      R"("transport":"ethernet","udp_blocked_total":0,"udp_err_total":0,"wifi_reconnect_total":0})");
}

// Every stored field distinct and non-zero, so a field that moves or drops out of its place in
// either regime shows.
DeviceState busy_device() {
  // Optional members not assigned below, such as the imu and resp groups, stay null, and recording
  // stays empty, so their keys appear in the expected texts without a value.
  DeviceState d;
  d.device_id = 9;
  d.alias = "desk";
  // The numbers after this one rise in declared order, from last_seq at 2 to duplicate_count at
  // 23, so a value in the expected text can be traced back to its assignment.
  d.last_seen_ms = 1001;
  d.last_seq = 2;
  d.last_seq_raw = 3;
  d.score = 4;
  d.hr_bpm = 5;
  d.rr_ms = 6;
  d.hr_confidence = 7;
  d.contact_quality = 8;
  d.hr_valid = true;
  d.hr_held = true;
  d.hr_age_ms = 9;
  d.hr_source = "ECG";
  d.quality = 10;
  d.motion = 11;
  d.motion_activity = 12;
  d.motion_cadence = 13;
  d.anomaly_pct = 14;
  d.battery = 15;
  d.flags = 16;
  d.protocol_version = 17;
  d.quality_fail_count = 18;
  d.acquiring = true;
  d.sd_ok = true;
  d.electrode_detached = true;
  d.status = "online_acquiring";
  d.epoch = 19;
  d.seq_rollbacks = 20;
  d.last_restart_ms = 21;
  d.gw_last = 22;
  d.duplicate_count = 23;
  d.stale = true;
  return d;
}

GatewayState busy_gateway() {
  GatewayState g = GatewayState::make(3, 777);
  g.last_source_addr = "127.0.0.1:4000";
  // make gives both times the same 777; moving this one to 778 tells the two keys apart.
  g.last_packet_from_gw_ms = 778;
  // Numbers the counters from 1 to 35 in list order, which is also the order in which to_json
  // writes them: packets_rx gets 1, packets_ok 2 and ecg_late_or_reordered_total 35. A counter
  // inserted in the middle shifts the later numbers, so both expected gateway texts have to change
  // with it.
  std::uint64_t n = 1;
  // The list holds pointers to 64-bit unsigned members. A counter of another width wouldn't
  // compile here and needs its own assignment, as the optional battery does.
  for (std::uint64_t* c : {&g.packets_rx,
                           &g.packets_ok,
                           &g.packets_forward_observed,
                           &g.parse_err,
                           &g.dropped_dup,
                           &g.heartbeat_ms,
                           &g.relay_rx_total,
                           &g.relay_tx_total,
                           &g.relay_forwarded_total,
                           &g.relay_drop_dup_total,
                           &g.relay_drop_auth_total,
                           &g.relay_drop_ttl_total,
                           &g.relay_buffer_depth,
                           &g.relay_buffer_drop_total,
                           &g.marker_tx_total,
                           &g.marker_retry_total,
                           &g.marker_pending_total,
                           &g.marker_ack_ok_total,
                           &g.marker_ack_fail_total,
                           &g.marker_timeout_total,
                           &g.marker_id_collisions,
                           &g.queue_depth,
                           &g.queue_high_water,
                           &g.udp_blocked_total,
                           &g.udp_err_total,
                           &g.wifi_reconnect_total,
                           &g.ecg_rx_total,
                           &g.ecg_forwarded_total,
                           &g.ecg_drop_queue_total,
                           &g.ecg_drop_udp_total,
                           &g.ecg_bad_magic_total,
                           &g.ecg_bad_len_total,
                           &g.ecg_sequence_gap_total,
                           &g.ecg_sample_gap_total,
                           &g.ecg_late_or_reordered_total})
    *c = n++;
  g.gateway_battery_pct = 80;
  g.relay_last_forward_path = "relay_udp";
  g.transport = Transport::Mock;
  return g;
}

// Expected direct text of busy_device(). These constants are C strings; EXPECT_EQ compares their
// content, not their addresses, because the other side is a std::string.
const char* const kBusyDevice =
    R"({"device_id":9,"alias":"desk","last_seen_ms":1001,"last_seq":2,"last_seq_raw":3,)"
    R"("score":4,"hr_bpm":5,"rr_ms":6,"hr_confidence":7,"contact_quality":8,)"
    R"("hr_valid":true,"hr_held":true,"hr_age_ms":9,"hr_source":"ECG","quality":10,)"
    R"("motion":11,"motion_activity":12,"motion_cadence":13,"anomaly_pct":14,)"
    R"("last_imu_seen_ms":null,"imu_accel_x":null,"imu_accel_y":null,"imu_accel_z":null,)"
    R"("imu_gyro_x":null,"imu_gyro_y":null,"imu_gyro_z":null,"resp_rate_bpm":null,)"
    R"("resp_confidence":null,"resp_signal_quality":null,"resp_phase_deg":null,)"
    R"("resp_age_ms":null,"resp_interval_ms":null,"resp_invalidation_reason":null,)"
    R"("resp_source":null,"resp_flags":null,"last_resp_summary_seen_ms":null,)"
    R"("resp_z_sample":null,"resp_envelope":null,"resp_z_signal_quality":null,)"
    R"("last_resp_z_feature_seen_ms":null,"battery":15,"flags":16,"finalize_seq":null,)"
    R"("capability_flags":null,"protocol_status_flags":null,)"
    R"("summary_payload_version":null,"current_summary_period_ms":null,)"
    R"("idle_summary_period_ms":null,"active_summary_period_ms":null,)"
    R"("protocol_uptime_ms":null,"gateway_ntp_synced":null,"gateway_last_sync_ms":null,)"
    R"("gateway_skew_ms":null,"protocol_status_seen_ms":null,"capability_seen_ms":null,)"
    R"("protocol_version":17,"quality_fail_count":18,"acquiring":true,"recording":{},)"
    R"("time_trust_state":"unknown","transport":"ethernet","sd_ok":true,)"
    R"("electrode_detached":true,"status":"online_acquiring","epoch":19,)"
    R"("seq_rollbacks":20,"last_restart_ms":21,"gw_last":22,"duplicate_count":23,)"
    R"("stale":true})";

// The same values with keys in byte order. A key that is a prefix of another comes first, as
// motion does before motion_activity; otherwise the first differing byte decides, which puts
// capability_flags before capability_seen_ms.
const char* const kBusyDeviceSorted =
    R"({"acquiring":true,"active_summary_period_ms":null,"alias":"desk","anomaly_pct":14,)"
    R"("battery":15,"capability_flags":null,"capability_seen_ms":null,)"
    R"("contact_quality":8,"current_summary_period_ms":null,"device_id":9,)"
    R"("duplicate_count":23,"electrode_detached":true,"epoch":19,"finalize_seq":null,)"
    R"("flags":16,"gateway_last_sync_ms":null,"gateway_ntp_synced":null,)"
    R"("gateway_skew_ms":null,"gw_last":22,"hr_age_ms":9,"hr_bpm":5,"hr_confidence":7,)"
    R"("hr_held":true,"hr_source":"ECG","hr_valid":true,"idle_summary_period_ms":null,)"
    R"("imu_accel_x":null,"imu_accel_y":null,"imu_accel_z":null,"imu_gyro_x":null,)"
    R"("imu_gyro_y":null,"imu_gyro_z":null,"last_imu_seen_ms":null,)"
    R"("last_resp_summary_seen_ms":null,"last_resp_z_feature_seen_ms":null,)"
    R"("last_restart_ms":21,"last_seen_ms":1001,"last_seq":2,"last_seq_raw":3,)"
    R"("motion":11,"motion_activity":12,"motion_cadence":13,"protocol_status_flags":null,)"
    R"("protocol_status_seen_ms":null,"protocol_uptime_ms":null,"protocol_version":17,)"
    R"("quality":10,"quality_fail_count":18,"recording":{},"resp_age_ms":null,)"
    R"("resp_confidence":null,"resp_envelope":null,"resp_flags":null,)"
    R"("resp_interval_ms":null,"resp_invalidation_reason":null,"resp_phase_deg":null,)"
    R"("resp_rate_bpm":null,"resp_signal_quality":null,"resp_source":null,)"
    R"("resp_z_sample":null,"resp_z_signal_quality":null,"rr_ms":6,"score":4,)"
    R"("sd_ok":true,"seq_rollbacks":20,"stale":true,"status":"online_acquiring",)"
    R"("summary_payload_version":null,"time_trust_state":"unknown",)"
    R"("transport":"ethernet"})";

const char* const kBusyGateway =
    R"({"gw_id":3,"last_source_addr":"127.0.0.1:4000","last_seen_ms":777,)"
    R"("last_packet_from_gw_ms":778,"packets_rx":1,"packets_ok":2,)"
    R"("packets_forward_observed":3,"parse_err":4,"dropped_dup":5,"heartbeat_ms":6,)"
    R"("gateway_battery_pct":80,"relay_rx_total":7,"relay_tx_total":8,)"
    R"("relay_forwarded_total":9,"relay_drop_dup_total":10,"relay_drop_auth_total":11,)"
    R"("relay_drop_ttl_total":12,"relay_buffer_depth":13,"relay_buffer_drop_total":14,)"
    R"("relay_last_forward_path":"relay_udp","marker_tx_total":15,)"
    R"("marker_retry_total":16,"marker_pending_total":17,"marker_ack_ok_total":18,)"
    R"("marker_ack_fail_total":19,"marker_timeout_total":20,"marker_id_collisions":21,)"
    R"("queue_depth":22,"queue_high_water":23,"udp_blocked_total":24,"udp_err_total":25,)"
    R"("wifi_reconnect_total":26,"ecg_rx_total":27,"ecg_forwarded_total":28,)"
    R"("ecg_drop_queue_total":29,"ecg_drop_udp_total":30,"ecg_bad_magic_total":31,)"
    R"("ecg_bad_len_total":32,"ecg_sequence_gap_total":33,"ecg_sample_gap_total":34,)"
    R"("ecg_late_or_reordered_total":35,"transport":"mock"})";

// Sorting scatters the counter numbers: the text opens with dropped_dup at 5, then 32 and 31 for
// two ecg counters. When updating a value, look it up by its key in busy_gateway rather than by
// position.
const char* const kBusyGatewaySorted =
    R"({"dropped_dup":5,"ecg_bad_len_total":32,"ecg_bad_magic_total":31,)"
    R"("ecg_drop_queue_total":29,"ecg_drop_udp_total":30,"ecg_forwarded_total":28,)"
    R"("ecg_late_or_reordered_total":35,"ecg_rx_total":27,"ecg_sample_gap_total":34,)"
    R"("ecg_sequence_gap_total":33,"gateway_battery_pct":80,"gw_id":3,"heartbeat_ms":6,)"
    R"("last_packet_from_gw_ms":778,"last_seen_ms":777,)"
    R"("last_source_addr":"127.0.0.1:4000","marker_ack_fail_total":19,)"
    R"("marker_ack_ok_total":18,"marker_id_collisions":21,"marker_pending_total":17,)"
    R"("marker_retry_total":16,"marker_timeout_total":20,"marker_tx_total":15,)"
    R"("packets_forward_observed":3,"packets_ok":2,"packets_rx":1,"parse_err":4,)"
    R"("queue_depth":22,"queue_high_water":23,"relay_buffer_depth":13,)"
    R"("relay_buffer_drop_total":14,"relay_drop_auth_total":11,"relay_drop_dup_total":10,)"
    R"("relay_drop_ttl_total":12,"relay_forwarded_total":9,)"
    R"("relay_last_forward_path":"relay_udp","relay_rx_total":7,"relay_tx_total":8,)"
    R"("transport":"mock","udp_blocked_total":24,"udp_err_total":25,)"
    R"("wifi_reconnect_total":26})";

// A writer that took a number from the wrong zero field would still pass the fresh-device test;
// the numbered values here are meant to expose it.
TEST(DeviceStateJson, EveryStoredFieldSetInBothRegimes) {
  const DeviceState d = busy_device();
  EXPECT_EQ(to_json(d), kBusyDevice);
  EXPECT_EQ(tree_text(d), kBusyDeviceSorted);
}

TEST(GatewayStateJson, EveryCounterSetInBothRegimes) {
  const GatewayState g = busy_gateway();
  EXPECT_EQ(to_json(g), kBusyGateway);
  EXPECT_EQ(tree_text(g), kBusyGatewaySorted);
}

// The cap is 500, and the entry added first is dropped first, whatever its time. After 501 pushes
// m1 is gone and m2 leads; after 600 the first hundred are gone and m101 leads with its time
// 100000 - 101 = 99899. snapshot_at does its own sorting by time, so code that reads this list
// directly must not take it for chronological.
TEST(Timeline, KeepsTheNewestFiveHundredInInsertionOrder) {
  base::FakeClock clock(5000);
  base::ScopedClock scope(clock);
  RuntimeState s(RuntimeConfig{}, "db");
  for (int i = 1; i <= 600; ++i) {
    // Times go backwards on purpose: the list keeps insertion order, not time order.
    clock.set(100000 - i);
    push_timeline_entry(s, "info", "state", "m" + std::to_string(i));
    // Checked at the first overflow too, since trimming in larger batches could still end with the
    // right 500 after 600 pushes.
    if (i == 501) {
      EXPECT_EQ(s.timeline.size(), 500u);
      EXPECT_EQ(s.timeline.front().message, "m2");
    }
  }
  ASSERT_EQ(s.timeline.size(), 500u);
  EXPECT_EQ(s.timeline.front(), (TimelineEntry{100000 - 101, "info", "state", "m101"}));
  EXPECT_EQ(s.timeline.back().message, "m600");
}

TEST(SmallOperations, StatusPathAndThreshold) {
  struct StatusCase {
    bool acquiring, finalizing, offline;
    const char* text;
  };
  // Offline outranks finalizing, finalizing outranks acquiring, and idle is what remains. The last
  // row shows that finalizing doesn't depend on acquiring.
  for (const auto& c :
       {StatusCase{true, true, true, "offline"}, StatusCase{true, true, false, "online_finalizing"},
        StatusCase{true, false, false, "online_acquiring"},
        StatusCase{false, false, false, "online_idle"},
        StatusCase{false, true, false, "online_finalizing"}})
    EXPECT_EQ(device_status_text(c.acquiring, c.finalizing, c.offline), c.text);

  EXPECT_EQ(forward_path_text(0), "direct");
  EXPECT_EQ(forward_path_text(1), "relay_udp");
  EXPECT_EQ(forward_path_text(2), "relay_espnow");
  // A code beyond the known ones falls back to direct, the same text as 0, so an unknown path
  // can't be told from a direct one afterwards.
  EXPECT_EQ(forward_path_text(7), "direct");

  struct ThresholdCase {
    std::uint64_t stale;
    std::optional<std::uint16_t> period;
    std::uint64_t expected;
  };
  // The threshold is the larger of the stale age and three summary periods: 3 x 50000 = 150000
  // wins over 120000, while 3 x 30000 = 90000 doesn't. A missing or zero period leaves the stale
  // age. 3 x 65535 = 196605 no longer fits in 16 bits, so the product must not be narrowed back to
  // the period's type.
  for (const auto& c :
       {ThresholdCase{120000, 50000, 150000}, ThresholdCase{120000, 30000, 120000},
        ThresholdCase{120000, 0, 120000}, ThresholdCase{120000, std::nullopt, 120000},
        ThresholdCase{0, 65535, 196605}})
    EXPECT_EQ(offline_threshold_ms(c.stale, c.period), c.expected);
}

// The payload adds a kind of beat_hr and leaves out the frame's leading address text. ts_ms may be
// negative, the flags 0x0d appear as decimal 13, and the tick 4000000000 exceeds the signed 32-bit
// range, so it must not pass through such a type on its way into the tree.
TEST(BeatEventPayload, SortedTree) {
  ops_protocol::BeatEventFrame f{"1.2.3.4:5", -12, 7, 3, 4, 900, 0x0d, 2, 95, 4000000000u};
  EXPECT_EQ(json::to_string(beat_event_payload(f)),
            R"({"beat_sequence":4,"beat_tick_ms":4000000000,"confidence":95,"device_id":7,)"
            R"("ecg_source":2,"flags":13,"kind":"beat_hr","rr_ms":900,"seq":3,"ts_ms":-12})");
}

TEST(TimeTrust, FromCommandResult) {
  struct Case {
    const char* json;
    std::optional<std::pair<std::uint16_t, TimeTrustState>> expected;
  };
  using P = std::pair<std::uint16_t, TimeTrustState>;
  // phase must be exactly result or core_result, and result must be a string. It's split at
  // whitespace, U+3000 included, and the first word starting with trust= decides: ManualTrusted
  // before Untrusted gives ManualTrusted, while Unknown in first place gives no value even though
  // BleTrusted follows. xtrust= doesn't match because the prefix must start a word, and names are
  // case-sensitive. device_id must be an integer from 0 to 65535, so 70000, -1 and 12.0 are
  // refused rather than cut or rounded.
  const Case cases[] = {
      {R"({"phase":"result","result":"ok trust=BleTrusted src=2","device_id":12})",
       P{12, TimeTrustState::BleTrusted}},
      {R"({"phase":"core_result","result":"trust=Untrusted","device_id":0})",
       P{0, TimeTrustState::Untrusted}},
      {R"({"phase":"result","result":"a\u3000trust=RtcRetainedTrusted","device_id":65535})",
       P{65535, TimeTrustState::RtcRetainedTrusted}},
      {R"({"phase":"result","result":"trust=ManualTrusted trust=Untrusted","device_id":1})",
       P{1, TimeTrustState::ManualTrusted}},
      {R"({"phase":"result","result":"trust=GatewayTrusted","device_id":1})",
       P{1, TimeTrustState::GatewayTrusted}},
      {R"({"phase":"result","result":"trust=Unknown trust=BleTrusted","device_id":1})",
       std::nullopt},
      {R"({"phase":"result","result":"ok trust=bletrusted","device_id":12})", std::nullopt},
      {R"({"phase":"ack","result":"trust=BleTrusted","device_id":12})", std::nullopt},
      {R"({"phase":"Result","result":"trust=BleTrusted","device_id":12})", std::nullopt},
      {R"({"phase":"result","result":"trust=BleTrusted","device_id":70000})", std::nullopt},
      {R"({"phase":"result","result":"trust=BleTrusted","device_id":12.0})", std::nullopt},
      {R"({"phase":"result","result":"trust=BleTrusted","device_id":-1})", std::nullopt},
      {R"({"phase":"result","result":"trust=BleTrusted"})", std::nullopt},
      {R"({"phase":"result","result":5,"device_id":1})", std::nullopt},
      {R"({"phase":"result","result":"xtrust=BleTrusted","device_id":1})", std::nullopt},
      {R"(["phase","result"])", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(time_trust_from_command_result(*json::parse(c.json)), c.expected) << c.json;
}

// Builds the common starting point: three acquiring devices and one gateway, all seen at 1000 on
// the default Ethernet transport, and a score computed for that time. The write guard s is
// released as the function returns, so the caller gets an unlocked state and can take its own
// guard.
SharedRuntimeState three_ethernet_devices() {
  auto shared = make_shared_runtime_state(RuntimeConfig{}, "db");
  auto s = shared->write();
  for (std::uint16_t id : {1, 2, 3}) s->device_entry(id, 1000).acquiring = true;
  s->gateways.emplace(1, GatewayState::make(1, 1000));
  s->recompute_score(1000);
  return shared;
}

// Without drain_other the call fails before it changes anything: transport, devices and timeline
// stay as they were. The refusal reaches the caller as an error that includes the caller text, and
// the log as a single warning with transport and caller as fields.
TEST(ApplyTransportChange, RefusedWithoutDrainLeavesTheStateAlone) {
  auto shared = three_ethernet_devices();
  // Installed after the state is built, so that the count of one record covers the call alone.
  base::log::CaptureSink capture;
  auto r = apply_transport_change(shared, Transport::Mock, false, "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            "apply_transport_change requires drain_other=true (caller=x); hybrid transport mode "
            "is not supported");
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, base::log::Level::Warn);
  EXPECT_EQ(records[0].message,
            "apply_transport_change rejected: drain_other=false; hybrid transport mode is not "
            "supported");
  ASSERT_NE(records[0].field("transport"), nullptr);
  EXPECT_EQ(records[0].field("transport")->plain(), "mock");
  EXPECT_EQ(records[0].field("caller")->plain(), "x");
  auto s = shared->read();
  EXPECT_EQ(s->transport, Transport::Ethernet);
  EXPECT_EQ(s->devices.size(), 3u);
  EXPECT_TRUE(s->timeline.empty());
}

// Devices of the other transport are removed before the timeline entry is written, since it
// already reports 0 visible / 0 stored. The recompute also follows the removal: it finds no
// devices, so the score is zero, its points are empty and its stamp is 2000 from the fake clock.
TEST(ApplyTransportChange, DrainsRecordsAndRecomputes) {
  base::FakeClock clock(2000);
  base::ScopedClock scope(clock);
  auto shared = three_ethernet_devices();
  auto r = apply_transport_change(shared, Transport::Mock, true, "set_active_transport");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (TransportChange{Transport::Ethernet, Transport::Mock}));
  auto s = shared->read();
  EXPECT_EQ(s->transport, Transport::Mock);
  EXPECT_TRUE(s->devices.empty());
  // Gateways aren't drained: the Ethernet gateway stays stored, and a snapshot taken on mock would
  // filter it out.
  EXPECT_EQ(s->gateways.size(), 1u);
  ASSERT_EQ(s->timeline.size(), 1u);
  EXPECT_EQ(s->timeline[0],
            (TimelineEntry{2000, "info", "active_transport",
                           "active transport ethernet -> mock (0 visible / 0 stored)"}));
  EXPECT_EQ(s->score.current, 0.0);
  EXPECT_TRUE(s->score.points.empty());
  EXPECT_EQ(s->score.last_updated_ms, 2000);
}

// Choosing the current transport is no shortcut: entries of another transport are still drained, a
// timeline entry is written and the score is recomputed. Device 2 is switched to mock and so
// removed, which leaves 2 of 3.
TEST(ApplyTransportChange, SameTransportRunsTheSameSteps) {
  auto shared = three_ethernet_devices();
  {
    // This guard has to end with the block; apply_transport_change takes the write lock itself and
    // would otherwise wait for it on this same thread.
    auto s = shared->write();
    s->devices.at(2).transport = Transport::Mock;
  }
  auto r = apply_transport_change(shared, Transport::Ethernet, true, "c");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (TransportChange{Transport::Ethernet, Transport::Ethernet}));
  auto s = shared->read();
  EXPECT_EQ(s->devices.size(), 2u);
  EXPECT_EQ(s->timeline.back().message,
            "active transport ethernet -> ethernet (2 visible / 2 stored)");
  // One point from the helper's recompute at 1000 and one from this call; with devices left, the
  // history isn't emptied.
  EXPECT_EQ(s->score.points.size(), 2u);
}

// Runs the coroutine variant on the test's own thread while that thread holds a read guard. A
// blocking wait for the write lock would hang here for good, so passing shows that the coroutine
// suspends and lets the io_context return.
TEST(ApplyTransportChange, FromACoroutineWaitsForTheLock) {
  auto shared = three_ethernet_devices();
  boost::asio::io_context io;
  // Two layers: the optional tells whether the call has finished, and the expected inside it tells
  // whether the change was accepted.
  std::optional<std::expected<TransportChange, std::string>> refused, done;
  auto reader = std::make_optional(shared->read());  // a reader holds the lock at first
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        // Finishes although the reader still holds the lock, so a refusal doesn't wait for the
        // write lock.
        refused = co_await async_apply_transport_change(shared, Transport::Mock, false, "y");
        done = co_await async_apply_transport_change(shared, Transport::Mock, true, "y");
      },
      boost::asio::detached);
  // The wait is bounded at 200 x 10 ms, about 2 s, so a coroutine that doesn't finish fails the
  // assertion below instead of hanging the test.
  for (int i = 0; i < 200 && !refused; ++i) io.run_for(std::chrono::milliseconds(10));
  io.poll();  // the second call now waits for the write lock
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->error(),
            "apply_transport_change requires drain_other=true (caller=y); hybrid transport mode "
            "is not supported");
  EXPECT_FALSE(done.has_value());
  reader.reset();
  // An io_context that has run out of work is stopped, and further run calls return at once until
  // restart() is called.
  io.restart();
  for (int i = 0; i < 200 && !done; ++i) io.run_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(**done, (TransportChange{Transport::Ethernet, Transport::Mock}));
  EXPECT_TRUE(shared->read()->devices.empty());
}

}  // namespace
}  // namespace tzor::ops_runtime
