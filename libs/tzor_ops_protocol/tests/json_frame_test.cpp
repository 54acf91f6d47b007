/*
 * Feeds JSON texts to decode_json_frame and compares the typed message that comes back, or its
 * absence, with one built by hand. Most tests go through a small helper that supplies a fixed
 * source and receive time, so expected frames can be written out in full. The message is a
 * variant, and the tests look at both the alternative chosen and its contents. Between them they
 * pin how the kind is chosen, how aliases, ranges and frame times are read, and which faults
 * refuse the whole datagram.
 */
#include "tzor/ops_protocol/json_frame.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "tzor/json/read.hpp"
#include "tzor/json/write.hpp"

namespace tzor::ops_protocol {
namespace {

// Frames without a usable time of their own take this receive time, and the times in the texts are
// chosen around it.
constexpr std::int64_t kRx = 1'700'000'000'000;
constexpr const char* kSrc = "192.168.1.20:41000";

// The decoder takes the source as an rvalue, so each call hands it a fresh string.
std::optional<IngestMessage> decode(std::string_view text, std::int64_t rx = kRx) {
  return decode_json_frame(text, std::string(kSrc), rx);
}

TEST(DecodeJsonFrame, RejectedDatagramsGiveNothing) {
  // A string kind decides even when unknown: "unlisted" is refused although event_type names a
  // valid one. Kinds are case-sensitive. The beat's rr_ms must be an integer that fits 16 unsigned
  // bits, so 65536, -1 and 1.0 all fail, and a null under the first name is not rescued by the
  // alias.
  const char* cases[] = {
      "",
      "   \n\t ",
      "\x4d\x49\x01\x01",                                        // a binary frame
      "\xff{\"kind\":\"beat_hr\",\"device_id\":1,\"rr_ms\":2}",  // not UTF-8
      "{\"kind\":\"beat_hr\",\"device_id\":1,\"rr_ms\":2,\"x\":\"\xc3\"}",
      "[{\"kind\":\"beat_hr\"}]",
      "{\"kind\":\"beat_hr\",\"device_id\":7,\"rr_ms\":812}{}",  // two values
      "{\"kind\":\"beat_hr\",\"device_id\":7,\"rr_ms\":812",     // unterminated
      "{\"kind\":\"beat_hr\",\"device_id\":7,\"rr_ms\":812} x",
      "{\"device_id\":7}",  // no kind
      "{\"kind\":3,\"event_type\":4}",
      "{\"kind\":\"unlisted\",\"event_type\":\"gateway_imu\",\"device_id\":7}",
      "{\"kind\":\"Beat_hr\",\"device_id\":7,\"rr_ms\":1}",
      "{\"kind\":\"beat_hr\",\"device_id\":7}",  // rr required
      "{\"kind\":\"beat_hr\",\"device_id\":7,\"rr_ms\":65536}",
      "{\"kind\":\"beat_hr\",\"device_id\":7,\"rr_ms\":-1}",
      "{\"kind\":\"beat_hr\",\"device_id\":7,\"rr_ms\":1.0}",
      "{\"kind\":\"beat_hr\",\"device_id\":7,\"rr_ms\":null,\"rrMs\":5}",
      "{\"kind\":\"gateway_device_name\",\"device_id\":7,\"name\":\"  \"}",
      "{\"kind\":\"gateway_device_name\",\"device_id\":7,\"name\":5}",
      "{\"kind\":\"gateway_device_name\",\"device_id\":7}",
  };
  for (const char* c : cases) EXPECT_FALSE(decode(c).has_value()) << c;
}

TEST(DecodeJsonFrame, DeviceIdRuleForEveryKindThatNeedsOne) {
  // rr_ms and name are added to each text so that the beat and name kinds have their other
  // required fields, and a refusal can come only from the id.
  const char* kinds[] = {"gateway_telemetry",   "protocol_status", "gateway_protocol_status",
                         "gateway_device_name", "gateway_imu",     "beat_hr",
                         "resp_summary"};
  // A device id must be an integer from 1 to 65535. The alias is read only when device_id is
  // absent, so a null there refuses the frame although deviceId holds 7.
  const char* ids[] = {"\"device_id\":0",     "\"device_id\":65536",
                       "\"device_id\":-1",    "\"device_id\":12.0",
                       "\"device_id\":\"7\"", "\"device_id\":null,\"deviceId\":7",
                       "\"deviceId\":true"};
  for (const char* kind : kinds) {
    for (const char* id : ids) {
      const std::string text =
          std::string("{\"kind\":\"") + kind + "\"," + id + ",\"rr_ms\":1,\"name\":\"n\"}";
      EXPECT_FALSE(decode(text).has_value()) << text;
    }
    // The same fields with a good id must decode. Without this check, a kind refused for another
    // reason would pass the loop above.
    const std::string ok =
        std::string("{\"kind\":\"") + kind + "\",\"deviceId\":65535,\"rr_ms\":1,\"name\":\"n\"}";
    EXPECT_TRUE(decode(ok).has_value()) << ok;
  }
}

TEST(DecodeJsonFrame, BeatWithOnlyTheRequiredFields) {
  auto m = decode("  {\"kind\":\"beat_hr\",\"device_id\":7,\"rr_ms\":812}\r\n ");
  ASSERT_TRUE(m.has_value());
  BeatEventFrame f;
  // Only these four fields are set; the rest keep the frame's defaults, so the comparison also
  // proves that absent optional fields leave them alone.
  f.source = kSrc, f.ts_ms = kRx, f.device_id = 7, f.rr_ms = 812;
  EXPECT_EQ(*m, IngestMessage(ingest::BeatEvent{f}));
}

TEST(DecodeJsonFrame, EveryKindWithEveryField) {
  struct Case {
    const char* name;
    const char* text;
    IngestMessage expected;
  };
  const std::string src = kSrc;
  // One second before the receive time is inside the accepted window, so expected frames show the
  // time from the text, 1699999999000, and not the fallback.
  const std::int64_t ts = kRx - 1000;
  // The values are listed by position, so they must follow the order of the struct's members. The
  // numbers differ from one another, so two swapped fields would show.
  DevicePacket packet{src, ts, 513, 9, 3,  -70, 2,    123456, 99, 72,   812, 90, 80,
                      70,  60, 5,   6, 11, 12,  4000, 1,      55, 0x0d, 88,  44};
  const char* telemetry =
      R"({"kind":"gateway_telemetry","ts_ms":1699999999000,"device_id":513,"seq":9,"gw_id":3,)"
      R"("rssi":-70,"protocol_version":2,"rx_ms":123456,"tag":99,"hr_bpm":72,"rr_ms":812,)"
      R"("hr_confidence":90,"contact_quality":80,"score":70,"quality":60,"motion":5,)"
      R"("motion_activity":6,"motion_cadence":11,"anomaly_pct":12,"marker_ack_id":4000,)"
      R"("marker_ack_status":1,"finalize_seq":55,"flags":13,"battery":88,"gw_battery":44})";
  // The same packet under the alias names. Against the first case, only the raw length may differ.
  const char* telemetry_camel =
      R"({"event_type":"gateway_telemetry","timestamp_ms":1699999999000,"deviceId":513,"seq":9,)"
      R"("gwId":3,"rssi":-70,"protocolVersion":2,"gatewayRxMs":123456,"tag":99,"hrBpm":72,)"
      R"("rrMs":812,"hrConfidence":90,"contactQuality":80,"score":70,"quality":60,"motion":5,)"
      R"("motionActivity":6,"motionCadence":11,"anomalyPct":12,"markerAckId":4000,)"
      R"("markerAckStatus":1,"finalizeSeq":55,"flags":13,"battery":88,"gatewayBattery":44})";

  // The counters run from 1 to 19 in member order, so a counter stored in its neighbour's place is
  // off by one and fails.
  GatewayStatusFrame status{src, ts, 4,  1,  2,  3,  4,  5,  6,  7,  8, 9,
                            10,  11, 12, 13, 14, 15, 16, 17, 18, 19, 2, 77};
  const char* status_text =
      R"({"kind":"gateway_status","ts_ms":1699999999000,"gwId":4,"relay_rx_total":1,)"
      R"("relay_tx_total":2,"relay_forwarded_total":3,"relay_drop_dup_total":4,)"
      R"("relay_drop_auth_total":5,"relay_drop_ttl_total":6,"relay_buffer_depth":7,)"
      R"("relay_buffer_drop_total":8,"marker_tx_total":9,"marker_retry_total":10,)"
      R"("marker_pending_total":11,"marker_ack_ok_total":12,"marker_ack_fail_total":13,)"
      R"("marker_timeout_total":14,"queue_depth":15,"queue_high_water":16,)"
      R"("udp_blocked_total":17,"udp_err_total":18,"wifi_reconnect_total":19,)"
      R"("relay_last_forward_path":2,"gatewayBatteryPct":77})";

  // The flags are written in hex here and in decimal in the text: 0x0102 is 258 and 0x0304 is 772.
  ProtocolStatusFrame ps{src,  ts,  8,     1,    0x0102, 4,   0x0304, 1000,
                         2000, 500, 99999, true, 1234,   -25, 3,      1};
  const char* ps_text =
      R"({"kind":"gateway_protocol_status","ts_ms":1699999999000,"device_id":8,"seq":1,)"
      R"("capabilityFlags":258,"summary_payload_version":4,"statusFlags":772,)"
      R"("current_summary_period_ms":1000,"idleSummaryPeriodMs":2000,)"
      R"("active_summary_period_ms":500,"uptimeMs":99999,"gateway_ntp_synced":true,)"
      R"("gatewayLastSyncMs":1234,"gateway_skew_ms":-25,"timeTrustStateCode":3,)"
      R"("time_last_source_code":1})";

  // The first two axes sit at the limits of a signed 16-bit number, so a narrower or unsigned read
  // would fail.
  ImuFrame imu{src, ts, 5, 6, 7, -32768, 32767, 1, -1, 2, -2};
  const char* imu_text =
      R"({"kind":"gateway_imu","ts_ms":1699999999000,"device_id":5,"seq":6,"ageMs":7,)"
      R"("accel_x":-32768,"accelY":32767,"accel_z":1,"gyroX":-1,"gyro_y":2,"gyroZ":-2})";

  BeatEventFrame beat{src, ts, 7, 3, 4, 900, 1, 2, 95, 123456789};
  const char* beat_text =
      R"({"kind":"beat_hr","ts_ms":1699999999000,"deviceId":7,"rrMs":900,"seq":3,)"
      R"("beatSequence":4,"flags":1,"ecg_source":2,"confidence":95,"beatTickMs":123456789})";

  RespSummaryFrame resp{src, ts, 9, 2, 0x21, 3, 14, 80, 70, 0, 180, 1500, 4200};
  const char* resp_text =
      R"({"kind":"resp_summary","ts_ms":1699999999000,"device_id":9,"seq":2,"flags":33,)"
      R"("respSource":3,"resp_rate_bpm":14,"respConfidence":80,"resp_signal_quality":70,)"
      R"("respInvalidationReason":0,"resp_phase_deg":180,"respAgeMs":1500,)"
      R"("resp_interval_ms":4200})";

  DeviceNameFrame name{src, ts, 3, 12, "Left wrist"};
  // The doubled backslashes pass the escapes on to the JSON reader. The no-break space and the tab
  // exist only after decoding, so trimming must come after it; the blank inside the name stays.
  const char* name_text =
      "{\"kind\":\"gateway_device_name\",\"ts_ms\":1699999999000,\"device_id\":3,\"seq\":12,"
      "\"name\":\" \\u00a0Left wrist\\t\"}";

  const Case cases[] = {
      {"telemetry", telemetry, ingest::Packet{packet, std::string_view(telemetry).size()}},
      {"telemetry by aliases", telemetry_camel,
       ingest::Packet{packet, std::string_view(telemetry_camel).size()}},
      {"gateway status", status_text, ingest::GatewayStatus{status}},
      {"protocol status", ps_text, ingest::ProtocolStatus{ps}},
      {"imu", imu_text, ingest::Imu{imu}},
      {"beat", beat_text, ingest::BeatEvent{beat}},
      {"resp summary", resp_text, ingest::RespSummary{resp}},
      {"device name trimmed", name_text, ingest::DeviceName{name}},
  };
  // The ASSERT ends the test on a refused text, which keeps the next statement from dereferencing
  // an empty optional.
  for (const auto& c : cases) {
    auto m = decode(c.text);
    ASSERT_TRUE(m.has_value()) << c.name;
    EXPECT_EQ(*m, c.expected) << c.name;
  }
}

// Each case edits a packet that otherwise holds defaults, so an empty lambda means the field was
// ignored and the frame still accepted.
TEST(DecodeJsonFrame, ReadingRules) {
  struct Case {
    const char* fields;
    std::function<void(DevicePacket&)> expect;
  };
  // An optional field that is out of range or of the wrong type keeps its default, but battery is
  // different: 300 and -1 both become 255. The first name present wins even when its value is
  // unusable, so hr_bpm null hides hrBpm 70. motion_activity takes over motion when it has no
  // usable value of its own: motion 3 with activity 400 gives 3 for both. Numbers in exponent form
  // are not integers, so 1e3 is ignored.
  const Case cases[] = {
      {R"("seq":65536)", [](DevicePacket&) {}},
      {R"("seq":65535)", [](DevicePacket& p) { p.seq = 65535; }},
      {R"("flags":256)", [](DevicePacket&) {}},
      {R"("flags":2.0)", [](DevicePacket&) {}},
      {R"("battery":300)", [](DevicePacket& p) { p.battery = 255; }},
      {R"("battery":0)", [](DevicePacket& p) { p.battery = 0; }},
      {R"("battery":-1)", [](DevicePacket& p) { p.battery = 255; }},
      {R"("hr_bpm":300)", [](DevicePacket&) {}},
      {R"("hr_bpm":null,"hrBpm":70)", [](DevicePacket&) {}},
      {R"("hrBpm":70)", [](DevicePacket& p) { p.hr_bpm = 70; }},
      {R"("rssi":-70)", [](DevicePacket& p) { p.rssi = -70; }},
      {R"("rssi":200)", [](DevicePacket&) {}},
      {R"("rssi":-128)", [](DevicePacket& p) { p.rssi = -128; }},
      {R"("rssi":-129)", [](DevicePacket&) {}},
      {R"("rx_ms":4294967296)", [](DevicePacket&) {}},
      {R"("gateway_rx_ms":7)", [](DevicePacket& p) { p.rx_ms = 7; }},
      {R"("rx_ms":"7","gateway_rx_ms":8)", [](DevicePacket&) {}},
      {R"("motion":3)", [](DevicePacket& p) { p.motion = p.motion_activity = 3; }},
      {R"("motion":3,"motion_activity":400)",
       [](DevicePacket& p) { p.motion = p.motion_activity = 3; }},
      {R"("motion":3,"motion_activity":null,"motionActivity":9)",
       [](DevicePacket& p) { p.motion = p.motion_activity = 3; }},
      {R"("motion":3,"motionActivity":9)",
       [](DevicePacket& p) { p.motion = 3, p.motion_activity = 9; }},
      {R"("gateway_battery":101)", [](DevicePacket& p) { p.gw_battery = 101; }},
      {R"("gatewayBattery":256)", [](DevicePacket&) {}},
      {R"("gwBattery":100)", [](DevicePacket& p) { p.gw_battery = 100; }},
      {R"("marker_ack_id":4294967295)", [](DevicePacket& p) { p.marker_ack_id = 4294967295u; }},
      {R"("finalize_seq":1e3)", [](DevicePacket&) {}},
      {R"("tag":18446744073709551615)", [](DevicePacket&) {}},
  };
  for (const auto& c : cases) {
    const std::string text =
        std::string(R"({"kind":"gateway_telemetry","device_id":1,)") + c.fields + "}";
    DevicePacket p;
    // These three fields are set before the lambda runs because the text always carries the device
    // id, and the decoder fills in source and time.
    p.source = kSrc, p.ts_ms = kRx, p.device_id = 1;
    c.expect(p);
    auto m = decode(text);
    ASSERT_TRUE(m.has_value()) << text;
    EXPECT_EQ(std::get<ingest::Packet>(*m).packet, p) << text;
  }
}

TEST(DecodeJsonFrame, OptionalBoolAndI16Rules) {
  // The helper dereferences the result at once, so it suits only fields that leave the frame
  // valid. This kind needs no more than its device id.
  auto ps = [](const char* fields) {
    auto m = decode(std::string(R"({"kind":"protocol_status","device_id":1,)") + fields + "}");
    return std::get<ingest::ProtocolStatus>(*m).frame;
  };
  // The number 1 is not taken as true. An empty optional means "not told" and stays distinct from
  // a reported false.
  EXPECT_EQ(ps(R"("gateway_ntp_synced":1)").gateway_ntp_synced, std::nullopt);
  EXPECT_EQ(ps(R"("gateway_ntp_synced":false)").gateway_ntp_synced, false);
  // The skew must fit 32 signed bits: 2147483648 is one too many and is dropped, while -2147483648
  // is the lowest value kept.
  EXPECT_EQ(ps(R"("gateway_skew_ms":2147483648)").gateway_skew_ms, std::nullopt);
  EXPECT_EQ(ps(R"("gateway_skew_ms":-2147483648)").gateway_skew_ms, -2147483648LL);
  auto imu = [](const char* fields) {
    auto m = decode(std::string(R"({"kind":"gateway_imu","device_id":1,)") + fields + "}");
    return std::get<ingest::Imu>(*m).frame;
  };
  EXPECT_EQ(imu(R"("accel_x":-32768)").accel_x, -32768);
  // An axis out of range reads as 0 and is not clamped to the nearest limit.
  EXPECT_EQ(imu(R"("accel_x":-32769)").accel_x, 0);
  EXPECT_EQ(imu(R"("accel_x":32768)").accel_x, 0);
  auto resp = [](const char* fields) {
    auto m = decode(std::string(R"({"kind":"resp_summary","device_id":1,)") + fields + "}");
    return std::get<ingest::RespSummary>(*m).frame;
  };
  EXPECT_EQ(resp(R"("resp_phase_deg":256)").resp_phase_deg, 0);
  // The specific name comes before the general one: respFlags 4 wins over flags 5, which is read
  // only when it stands alone.
  EXPECT_EQ(resp(R"("respFlags":4,"flags":5)").resp_flags, 4);
  EXPECT_EQ(resp(R"("flags":5)").resp_flags, 5);
}

// A frame's own time is kept from 86400000 ms before the receive time to 300000 ms after it, both
// ends included, and never below 1600000000000. Anything else falls back to the receive time and
// the frame is still accepted. With 1700000000000 received, 1699913600000 is kept and one
// millisecond less is replaced.
TEST(DecodeJsonFrame, FrameTimeWindow) {
  struct Case {
    const char* time_fields;
    std::int64_t rx;
    std::int64_t expected;
  };
  const std::int64_t rx = kRx;
  // The pair around 1600000000000 shows the fixed floor: 1599999999999 is just one millisecond
  // before its receive time, yet it is replaced. A null, quoted or fractional ts_ms also falls
  // back, and the null hides a good timestamp_ms.
  const Case cases[] = {
      {R"("ts_ms":1699913600000)", rx, rx - 86'400'000},
      {R"("ts_ms":1699913599999)", rx, rx},
      {R"("ts_ms":1700000300000)", rx, rx + 300'000},
      {R"("ts_ms":1700000300001)", rx, rx},
      {R"("ts_ms":1599999999999)", 1'600'000'000'000, 1'600'000'000'000},
      {R"("ts_ms":1600000000000)", 1'600'000'000'000, 1'600'000'000'000},
      {R"("ts_ms":null,"timestamp_ms":1699999999000)", rx, rx},
      {R"("timestamp_ms":1699999999000)", rx, 1'699'999'999'000},
      {R"("ts_ms":1699999999000.0)", rx, rx},
      {R"("ts_ms":"1699999999000")", rx, rx},
      {R"("ts_ms":-5)", rx, rx},
      // rx + 300000 and rx - 86400000 would overflow signed 64 bits: the window saturates.
      {R"("ts_ms":9223372036854775807)", 9'223'372'036'854'775'807, 9'223'372'036'854'775'807},
      {R"("ts_ms":1600000000000)", std::numeric_limits<std::int64_t>::min(),
       std::numeric_limits<std::int64_t>::min()},
      {R"("ts_ms":18446744073709551615)", rx, rx},
  };
  for (const auto& c : cases) {
    const std::string text =
        std::string(R"({"kind":"beat_hr","device_id":1,"rr_ms":1,)") + c.time_fields + "}";
    // The receive time comes from the case, because the floor and the saturation can be reached
    // only by moving it.
    auto m = decode(text, c.rx);
    ASSERT_TRUE(m.has_value()) << text;
    EXPECT_EQ(std::get<ingest::BeatEvent>(*m).frame.ts_ms, c.expected) << text;
  }
}

// The numeric kind is passed over, so event_type decides and the frame decodes as an IMU frame.
TEST(DecodeJsonFrame, KindFallsThroughOnlyWhenNotAString) {
  auto m = decode(R"({"kind":5,"event_type":"gateway_imu","device_id":2})");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(std::get<ingest::Imu>(*m).frame.device_id, 2);
}

TEST(DecodeJsonFrame, WholeObjectKindsKeepTheParsedObject) {
  // The index is the alternative's position in the message variant: 9 holds a command status and
  // 10 a config status. Reordering the variant changes these numbers.
  struct Case {
    const char* text;
    std::size_t index;
  };
  // The second text has device_id 0 and is accepted, so the device id rule does not apply to kinds
  // kept whole.
  const Case cases[] = {
      {R"({"kind":"gateway_config_status","zeta":1,"alpha":{"b":2,"a":[1,2]}})", 10},
      {R"({"event_type":"gateway_config_ack","device_id":0})", 10},
      {R"({"kind":"gateway_core_command_status","phase":"result","result":"trust=BleTrusted"})", 9},
  };
  for (const auto& c : cases) {
    auto m = decode(c.text);
    ASSERT_TRUE(m.has_value()) << c.text;
    ASSERT_EQ(m->index(), c.index) << c.text;
    // The index was asserted just before, so this std::get matches the alternative held and cannot
    // throw.
    const json::Value& obj = c.index == 10 ? std::get<ingest::GatewayConfigStatus>(*m).object
                                           : std::get<ingest::GatewayCommandStatus>(*m).object;
    EXPECT_EQ(obj, *json::parse(c.text)) << c.text;
  }
  auto m = decode(cases[0].text);
  // The printed object has its keys sorted at each level, so alpha comes before zeta although the
  // text had them the other way round. The order of arrival is not kept.
  EXPECT_EQ(json::to_string(std::get<ingest::GatewayConfigStatus>(*m).object),
            R"({"alpha":{"a":[1,2],"b":2},"kind":"gateway_config_status","zeta":1})");
}

TEST(DecodeJsonFrame, TheDecidingKindIsTheLastStringKindWhenAWholeObjectKindIsNamed) {
  // The index is signed so that -1 can mean refused; 4 is a device name and 5 an IMU frame.
  struct Case {
    const char* text;
    int index;  // -1: refused
  };
  // A repeated kind counts by its last value: a config status followed by null has no string kind
  // left and is refused, and one followed by 7 falls through to event_type. A string kind beats
  // event_type in either order. A kind's text inside another value, as in the name "gateway_core",
  // has no effect. Broken JSON or a number too large, 1e999, refuses whole objects too.
  const Case cases[] = {
      {R"({"kind":"gateway_imu","event_type":"gateway_config_status","device_id":2})", 5},
      {R"({"kind":5,"event_type":"gateway_config_ack"})", 10},
      {R"({"kind":"gateway_config_status","kind":"gateway_imu","device_id":2})", 5},
      {R"({"kind":"gateway_imu","kind":"gateway_config_status"})", 10},
      {R"({"kind":"gateway_config_status","kind":null})", -1},
      {R"({"kind":"gateway_config_ack","kind":7,"event_type":"gateway_imu","device_id":1})", 5},
      {R"({"event_type":"gateway_config_ack","kind":"gateway_imu","device_id":1})", 5},
      {R"({"event_type":"gateway_config_ack","kind":"gateway_imu","device_id":0})", -1},
      {R"({"kind":"gateway_device_name","device_id":3,"name":"gateway_core"})", 4},
      {R"({"kind":"gateway_config_statusx","device_id":3})", -1},
      {R"({"kind":"gateway_config_status",})", -1},
      {R"({"kind":"gateway_config_status","x":1e999})", -1},
      {R"({"kind":"gateway\u005fconfig_ack"})", 10},
      {R"({"event_type":"gateway_core_command_status","kind":"gateway_core_command_status"})", 9},
  };
  for (const auto& c : cases) {
    auto m = decode(c.text);
    // A refusal becomes -1 before the comparison, so accepted and refused texts share one check
    // and a failure prints both numbers.
    EXPECT_EQ(m ? static_cast<int>(m->index()) : -1, c.index) << c.text;
  }
}

// A gateway status has no required field, not even a gateway id, so the bare kind decodes to a
// frame of defaults.
TEST(DecodeJsonFrame, EmptyGatewayStatusAndRawLengthBeforeTrimming) {
  auto m = decode(R"({"kind":"gateway_status"})");
  ASSERT_TRUE(m.has_value());
  GatewayStatusFrame f;
  f.source = kSrc, f.ts_ms = kRx;
  EXPECT_EQ(*m, IngestMessage(ingest::GatewayStatus{f}));

  const std::string padded = "\n  {\"kind\":\"gateway_telemetry\",\"device_id\":4}  \n";
  auto p = decode(padded);
  ASSERT_TRUE(p.has_value());
  // The raw length counts the datagram as received, here the object plus three characters of white
  // space on each side.
  EXPECT_EQ(std::get<ingest::Packet>(*p).raw_len, padded.size());
}

// Passing std::move(source) only offers the string. The decoder must take it on success alone, so
// that the caller can still use it for another decoder after a refusal.
TEST(DecodeJsonFrame, SourceIsLeftWithTheCallerWhenNothingIsDecoded) {
  std::string source = "127.0.0.1:9";
  EXPECT_FALSE(decode_json_frame("MI\x01\x01", std::move(source), kRx).has_value());
  EXPECT_EQ(source, "127.0.0.1:9");
  // This text gets further than the first: its kind is known and the frame fails only on the
  // absent rr_ms. The source must survive that late refusal too.
  EXPECT_FALSE(decode_json_frame(R"({"kind":"beat_hr","device_id":1})", std::move(source), kRx));
  EXPECT_EQ(source, "127.0.0.1:9");
}

TEST(DecodeJsonFrame, EscapesDuplicatesAndNesting) {
  // Escaped names and texts read as their decoded form.
  auto m =
      decode(R"({"\u006bind":"gateway_device_\u006eame","device_id":3,"na\u006de":"\u00c9ve"})");
  ASSERT_TRUE(m.has_value());
  // The escape for U+00C9 comes out as the two UTF-8 bytes C3 89. Two of the keys are escaped as
  // well, so names are compared after decoding.
  EXPECT_EQ(std::get<ingest::DeviceName>(*m).frame.name, "\xc3\x89ve");

  // A repeated key keeps its last value, for the kind as for any field.
  m = decode(R"({"kind":"gateway_imu","kind":"beat_hr","device_id":1,"rr_ms":5,"rr_ms":6})");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(std::get<ingest::BeatEvent>(*m).frame.rr_ms, 6);
  // The last value replaces the earlier one even when it is worse: null removes the 5, and the
  // required rr_ms is then without a value.
  EXPECT_FALSE(decode(R"({"kind":"beat_hr","device_id":1,"rr_ms":5,"rr_ms":null})"));

  // The reader allows 128 levels, the frame object included; unknown members are still checked.
  auto nested = [](int levels) {
    // The object itself takes one level, so 127 arrays make 128 and pass, while 128 arrays make
    // 129 and are refused.
    return R"({"kind":"beat_hr","device_id":1,"rr_ms":5,"x":)" + std::string(levels, '[') +
           std::string(levels, ']') + "}";
  };
  EXPECT_TRUE(decode(nested(127)).has_value());
  EXPECT_FALSE(decode(nested(128)).has_value());
  // The fields the beat needs are all good here, yet a fault elsewhere refuses the datagram: a
  // trailing comma in an unused array or in the object, an unknown escape, or a number with a
  // leading zero.
  EXPECT_FALSE(decode(R"({"kind":"beat_hr","device_id":1,"rr_ms":5,"x":[1,]})"));
  EXPECT_FALSE(decode(R"({"kind":"beat_hr","device_id":1,"rr_ms":5,})"));
  EXPECT_FALSE(decode(R"({"kind":"beat_hr","device_id":1,"rr_ms":5,"s":"\x"})"));
  EXPECT_FALSE(decode(R"({"kind":"beat_hr","device_id":01,"rr_ms":5})"));
}

// The check looks at the first character after white space and at the UTF-8 of the whole text, but
// does not parse. A lone brace after a no-break space therefore passes, and only the decoder can
// tell whether an object follows.
TEST(LooksLikeJsonObject, CheapPreCheck) {
  EXPECT_TRUE(looks_like_json_object(" \xc2\xa0{"));
  EXPECT_FALSE(looks_like_json_object("{\xff"));
  EXPECT_FALSE(looks_like_json_object("SG\x01"));
  EXPECT_FALSE(looks_like_json_object(""));
  // Non-ASCII after a long ASCII run is still validated.
  EXPECT_TRUE(looks_like_json_object("{\"name\":\"abcdefghijklmnop\xc3\xa9\"}"));
  // C3 opens a two-byte sequence, and the quote after it is no continuation byte.
  EXPECT_FALSE(looks_like_json_object("{\"name\":\"abcdefghijklmnop\xc3\"}"));
  // ED A0 80 has the shape of a three-byte sequence but would encode the surrogate U+D800, which
  // UTF-8 does not allow. Checking the bit patterns alone would let it through.
  EXPECT_FALSE(looks_like_json_object("{\"name\":\"abcdefghijklmnop\xed\xa0\x80\"}"));
}

}  // namespace
}  // namespace tzor::ops_protocol
