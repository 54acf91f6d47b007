/*
 * Pins the byte layouts, acceptance rules and refusal texts of the frame parsers. Classification
 * is tested first, since it separates frames with a magic from summaries known by length alone.
 * The layout tests then fill datagrams with a byte pattern that reveals the offset behind each
 * field, and compare whole records so that a stray write shows too. Refusal tests compare exact
 * messages, which also fixes the order of the checks.
 */
#include "tzor/ops_protocol/frames.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "test_bytes.hpp"

namespace tzor::ops_protocol {
namespace {

using testing::Build;
using testing::Datagram;
using testing::pattern;

constexpr std::int64_t kT = 1'700'000'000'123;
constexpr const char* kSrc = "10.0.0.7:5000";

// A recognised magic is final: with a wrong length the result is Unknown, even when that length
// belongs to a summary, as with PC at 27 bytes. Datagrams without such a magic are classified by
// length alone.
TEST(ClassifyFrame, MagicDecidesAloneAndLengthDecidesTheRest) {
  struct Case {
    const char* name;
    Datagram bytes;
    FrameKind kind;
  };
  // A kind does not mean the frame is valid. IMU version 9 is still Imu and is left for its parser
  // to refuse, while SP is matched on version and length together. GC covers three kinds that are
  // told apart by 143, 11 or 92 bytes. EG does not count as a magic here, so 27 bytes starting
  // with it are a v4 summary.
  const Case cases[] = {
      {"three bytes", Datagram{'P', 'C', 1}, FrameKind::Unknown},
      {"capability", Build(19).text(0, "PC"), FrameKind::Capability},
      {"capability of 20 bytes never falls back", Build(20).text(0, "PC"), FrameKind::Unknown},
      {"capability of 27 bytes is not a v4 summary", Build(27).text(0, "PC"), FrameKind::Unknown},
      {"protocol status v1", Build(23).text(0, "SP").u8(2, 1), FrameKind::ProtocolStatus},
      {"protocol status v2", Build(32).text(0, "SP").u8(2, 2), FrameKind::ProtocolStatus},
      {"protocol status v3", Build(34).text(0, "SP").u8(2, 3), FrameKind::ProtocolStatus},
      {"protocol status v2 with 34 bytes", Build(34).text(0, "SP").u8(2, 2), FrameKind::Unknown},
      {"protocol status v1 of 23 bytes is no v3 summary", Build(23).text(0, "SP").u8(2, 4),
       FrameKind::Unknown},
      {"device name", Build(25).text(0, "MN"), FrameKind::DeviceName},
      {"imu (version not looked at)", Build(22).text(0, "MI").u8(2, 9), FrameKind::Imu},
      {"live ecg minimum", Build(20).text(0, "CE"), FrameKind::LiveEcg},
      {"live ecg long", Build(150).text(0, "CE"), FrameKind::LiveEcg},
      {"live ecg short", Build(19).text(0, "CE"), FrameKind::Unknown},
      {"beat", Build(19).text(0, "EB"), FrameKind::BeatEvent},
      {"resp summary", Build(19).text(0, "PR"), FrameKind::RespSummary},
      {"resp z", Build(13).text(0, "IR"), FrameKind::RespZFeature},
      {"resp z of 14 bytes", Build(14).text(0, "IR"), FrameKind::Unknown},
      {"gc request", Build(143).text(0, "GC"), FrameKind::GatewayCommandRequest},
      {"gc ack", Build(11).text(0, "GC"), FrameKind::GatewayCommandAck},
      {"gc result", Build(92).text(0, "GC"), FrameKind::GatewayCommandResult},
      {"gc of 13 bytes", Build(13).text(0, "GC"), FrameKind::Unknown},
      {"27 bytes", Build(27), FrameKind::CoreSummaryV4},
      {"23 bytes", Build(23), FrameKind::CoreSummaryV3},
      {"14 bytes", Build(14), FrameKind::CoreSummaryV2},
      {"13 bytes", Build(13), FrameKind::CoreSummaryV1},
      {"gateway status is no magic kind", Build(42).text(0, "SG").u8(2, 1), FrameKind::Unknown},
      {"envelope lengths are unknown kinds", Build(36).u8(0, 3), FrameKind::Unknown},
      {"EG is no magic of this port", Build(27).text(0, "EG"), FrameKind::CoreSummaryV4},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_frame(c.bytes), c.kind) << c.name;
}

// The starting point for expected packets: source and time are set, and all other fields keep
// their defaults. A layout test then fills in just what its datagram carries.
DevicePacket base_packet() {
  DevicePacket p;
  p.source = kSrc;
  p.ts_ms = kT;
  return p;
}

// Byte i of each datagram below holds 0x10 + i unless overridden, so every field shows the
// offset it was read from.
TEST(ParseCoreSummary, EveryLayoutReadsItsColumns) {
  // expect edits a base packet instead of building a full one, so each row lists the fields its
  // layout supplies and leaves the rest to be checked as untouched defaults.
  struct Case {
    const char* name;
    Datagram bytes;
    std::function<void(DevicePacket&)> expect;
  };
  const Case cases[] = {
      {"core v1", pattern(13),
       [](DevicePacket& p) {
         // Multi-byte fields are little-endian: bytes 9 to 12 hold 0x19, 0x1a, 0x1b, 0x1c and read
         // as 0x1c1b1a19. Motion is one byte on the wire but fills two fields of the packet.
         p.device_id = 0x1110, p.seq = 0x1312, p.protocol_version = 1, p.score = 0x14,
         p.quality = 0x15, p.motion = p.motion_activity = 0x16, p.flags = 0x17, p.battery = 0x18,
         p.tag = 0x1c1b1a19;
       }},
      {"core v2", pattern(14),
       [](DevicePacket& p) {
         // Version 2 inserts the heart rate at byte 4, so score and the fields after it sit one
         // byte later than in version 1.
         p.device_id = 0x1110, p.seq = 0x1312, p.protocol_version = 2, p.hr_bpm = 0x14,
         p.score = 0x15, p.quality = 0x16, p.motion = p.motion_activity = 0x17, p.flags = 0x18,
         p.battery = 0x19, p.tag = 0x1d1c1b1a;
       }},
      {"core v3", pattern(23),
       [](DevicePacket& p) {
         // The confidence byte at offset 7 also fills score, and the contact byte at offset 8 also
         // fills quality, so code that reads the older names still gets a value from newer
         // layouts.
         p.device_id = 0x1110, p.seq = 0x1312, p.protocol_version = 3, p.hr_bpm = 0x14,
         p.rr_ms = 0x1615, p.hr_confidence = p.score = 0x17;
         p.contact_quality = p.quality = 0x18, p.motion = p.motion_activity = 0x19;
         p.motion_cadence = 0x1a, p.anomaly_pct = 0x1b, p.flags = 0x1c, p.battery = 0x1d;
         p.tag = 0x21201f1e, p.marker_ack_id = 0x25242322, p.marker_ack_status = 0x26;
       }},
      {"core v4", pattern(27),
       [](DevicePacket& p) {
         // The first 23 bytes are read as in version 3; version 4 appends the four bytes of
         // finalize_seq.
         p.device_id = 0x1110, p.seq = 0x1312, p.protocol_version = 4, p.hr_bpm = 0x14,
         p.rr_ms = 0x1615, p.hr_confidence = p.score = 0x17;
         p.contact_quality = p.quality = 0x18, p.motion = p.motion_activity = 0x19;
         p.motion_cadence = 0x1a, p.anomaly_pct = 0x1b, p.flags = 0x1c, p.battery = 0x1d;
         p.tag = 0x21201f1e, p.marker_ack_id = 0x25242322, p.marker_ack_status = 0x26;
         p.finalize_seq = 0x2a292827;
       }},
      {"envelope v1, 21 bytes", Build(pattern(21)).u8(0, 1),
       [](DevicePacket& p) {
         // An envelope is an 8-byte header followed by a core: 8 + 13 = 21 bytes for version 1.
         // Byte 3 shows up in no field, and rx_ms starts at byte 4. Core offsets shift by 8, so
         // device_id is read from bytes 8 and 9.
         p.protocol_version = 1, p.gw_id = 0x11, p.rssi = 0x12, p.rx_ms = 0x17161514;
         p.device_id = 0x1918, p.seq = 0x1b1a, p.score = 0x1c, p.quality = 0x1d;
         p.motion = p.motion_activity = 0x1e, p.flags = 0x1f, p.battery = 0x20;
         p.tag = 0x24232221;
       }},
      {"envelope v1, 22 bytes with gateway battery", Build(pattern(22)).u8(0, 1),
       [](DevicePacket& p) {
         // The optional gateway battery is one byte after the core, here byte 21 with value 0x25.
         p.protocol_version = 1, p.gw_id = 0x11, p.rssi = 0x12, p.rx_ms = 0x17161514;
         p.device_id = 0x1918, p.seq = 0x1b1a, p.score = 0x1c, p.quality = 0x1d;
         p.motion = p.motion_activity = 0x1e, p.flags = 0x1f, p.battery = 0x20;
         p.tag = 0x24232221, p.gw_battery = 0x25;
       }},
      // Byte 2 of 0xC4 with byte 3 of 0 makes the 23 bytes look like an envelope.
      {"envelope v2, 23 bytes", Build(pattern(23)).bytes(0, {0x02, 0x05, 0xC4, 0x00}),
       [](DevicePacket& p) {
         // rssi is a signed byte: 0xC4 is 196, which reads as 196 - 256 = -60. The size is 8 + 14
         // + 1, a version 2 core with the gateway battery behind it.
         p.protocol_version = 2, p.gw_id = 5, p.rssi = -60, p.rx_ms = 0x17161514;
         p.device_id = 0x1918, p.seq = 0x1b1a, p.hr_bpm = 0x1c, p.score = 0x1d;
         p.quality = 0x1e, p.motion = p.motion_activity = 0x1f, p.flags = 0x20;
         p.battery = 0x21, p.tag = 0x25242322, p.gw_battery = 0x26;
       }},
      {"envelope v2, 22 bytes", Build(pattern(22)).u8(0, 2),
       [](DevicePacket& p) {
         // 22 bytes is also the size of a version 1 envelope with gateway battery, so the version
         // byte has to tell the two apart. No gateway battery is expected here.
         p.protocol_version = 2, p.gw_id = 0x11, p.rssi = 0x12, p.rx_ms = 0x17161514;
         p.device_id = 0x1918, p.seq = 0x1b1a, p.hr_bpm = 0x1c, p.score = 0x1d;
         p.quality = 0x1e, p.motion = p.motion_activity = 0x1f, p.flags = 0x20;
         p.battery = 0x21, p.tag = 0x25242322;
       }},
      {"envelope short, 26 bytes, any version byte", Build(pattern(26)).u8(0, 0xEE),
       [](DevicePacket& p) {
         // The 18 core bytes are those of version 3 without the marker acknowledgement. The
         // version byte is not checked for this length and is passed on as protocol_version.
         p.protocol_version = 0xEE, p.gw_id = 0x11, p.rssi = 0x12, p.rx_ms = 0x17161514;
         p.device_id = 0x1918, p.seq = 0x1b1a, p.hr_bpm = 0x1c, p.rr_ms = 0x1e1d;
         p.hr_confidence = p.score = 0x1f, p.contact_quality = p.quality = 0x20;
         p.motion = p.motion_activity = 0x21, p.motion_cadence = 0x22, p.anomaly_pct = 0x23;
         p.flags = 0x24, p.battery = 0x25, p.tag = 0x29282726;
       }},
      // Flags 0x80 fails the v4 payload; 27 bytes then parse as a short envelope with its own
      // flags byte taken as it is.
      {"envelope short, 27 bytes after the payload failed", Build(pattern(27)).u8(12, 0x80),
       [](DevicePacket& p) {
         // Byte 12 is read twice with different meanings: as flags at offset 12 of a v4 core,
         // where 0x80 is refused, and then as hr_bpm at offset 4 behind the envelope header. Byte
         // 0 is still the pattern value 0x10 and becomes protocol_version.
         p.protocol_version = 0x10, p.gw_id = 0x11, p.rssi = 0x12, p.rx_ms = 0x17161514;
         p.device_id = 0x1918, p.seq = 0x1b1a, p.hr_bpm = 0x80, p.rr_ms = 0x1e1d;
         p.hr_confidence = p.score = 0x1f, p.contact_quality = p.quality = 0x20;
         p.motion = p.motion_activity = 0x21, p.motion_cadence = 0x22, p.anomaly_pct = 0x23;
         p.flags = 0x24, p.battery = 0x25, p.tag = 0x29282726;
         p.gw_battery = 0x2a;
       }},
      {"envelope v3, 31 bytes", Build(pattern(31)).u8(0, 3),
       [](DevicePacket& p) {
         // 8 + 23 bytes: the header and a version 3 core, including the marker acknowledgement.
         p.protocol_version = 3, p.gw_id = 0x11, p.rssi = 0x12, p.rx_ms = 0x17161514;
         p.device_id = 0x1918, p.seq = 0x1b1a, p.hr_bpm = 0x1c, p.rr_ms = 0x1e1d;
         p.hr_confidence = p.score = 0x1f, p.contact_quality = p.quality = 0x20;
         p.motion = p.motion_activity = 0x21, p.motion_cadence = 0x22, p.anomaly_pct = 0x23;
         p.flags = 0x24, p.battery = 0x25, p.tag = 0x29282726;
         p.marker_ack_id = 0x2d2c2b2a, p.marker_ack_status = 0x2e;
       }},
      {"envelope v3, 32 bytes", Build(pattern(32)).u8(0, 3),
       [](DevicePacket& p) {
         p.protocol_version = 3, p.gw_id = 0x11, p.rssi = 0x12, p.rx_ms = 0x17161514;
         p.device_id = 0x1918, p.seq = 0x1b1a, p.hr_bpm = 0x1c, p.rr_ms = 0x1e1d;
         p.hr_confidence = p.score = 0x1f, p.contact_quality = p.quality = 0x20;
         p.motion = p.motion_activity = 0x21, p.motion_cadence = 0x22, p.anomaly_pct = 0x23;
         p.flags = 0x24, p.battery = 0x25, p.tag = 0x29282726;
         // The byte added to the 31-byte form is the gateway battery, 0x2f or 47, which lies
         // within the accepted range.
         p.marker_ack_id = 0x2d2c2b2a, p.marker_ack_status = 0x2e, p.gw_battery = 0x2f;
       }},
      {"envelope v3, 36 bytes", Build(pattern(36)).u8(0, 3).u8(35, 100),
       [](DevicePacket& p) {
         // 8 + 27 + 1 bytes: the longer core ends in finalize_seq, which moves the gateway battery
         // to byte 35. That byte is set to 100, the highest value that is kept.
         p.protocol_version = 3, p.gw_id = 0x11, p.rssi = 0x12, p.rx_ms = 0x17161514;
         p.device_id = 0x1918, p.seq = 0x1b1a, p.hr_bpm = 0x1c, p.rr_ms = 0x1e1d;
         p.hr_confidence = p.score = 0x1f, p.contact_quality = p.quality = 0x20;
         p.motion = p.motion_activity = 0x21, p.motion_cadence = 0x22, p.anomaly_pct = 0x23;
         p.flags = 0x24, p.battery = 0x25, p.tag = 0x29282726;
         p.marker_ack_id = 0x2d2c2b2a, p.marker_ack_status = 0x2e;
         p.finalize_seq = 0x3231302f, p.gw_battery = 100;
       }},
      {"envelope v3, 35 bytes", Build(pattern(35)).u8(0, 3),
       [](DevicePacket& p) {
         // Without the 36th byte the gateway battery must stay unset, while finalize_seq is still
         // read.
         p.protocol_version = 3, p.gw_id = 0x11, p.rssi = 0x12, p.rx_ms = 0x17161514;
         p.device_id = 0x1918, p.seq = 0x1b1a, p.hr_bpm = 0x1c, p.rr_ms = 0x1e1d;
         p.hr_confidence = p.score = 0x1f, p.contact_quality = p.quality = 0x20;
         p.motion = p.motion_activity = 0x21, p.motion_cadence = 0x22, p.anomaly_pct = 0x23;
         p.flags = 0x24, p.battery = 0x25, p.tag = 0x29282726;
         p.marker_ack_id = 0x2d2c2b2a, p.marker_ack_status = 0x2e, p.finalize_seq = 0x3231302f;
       }},
  };
  for (const auto& c : cases) {
    // A fresh packet for each row keeps values of one layout from leaking into the next
    // expectation.
    DevicePacket expected = base_packet();
    c.expect(expected);
    auto got = parse_core_summary(kT, kSrc, c.bytes);
    // ASSERT is needed because the next line dereferences the result; it ends the whole test, so
    // later rows do not run after a refused one.
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
    EXPECT_EQ(*got, expected) << c.name;
  }
}

// The two batteries follow different rules. The device battery must be 0 to 100 or 255, or the
// packet is refused; a gateway battery of 101 is dropped and the packet is kept.
TEST(ParseCoreSummary, BatteryAndGatewayBatteryBounds) {
  struct Case {
    std::uint8_t battery;
    bool accepted;
  };
  // The values sit on both sides of each edge: 100 against 101, and 254 against 255.
  for (auto [battery, accepted] :
       {Case{0, true}, Case{100, true}, Case{255, true}, Case{101, false}, Case{254, false}}) {
    auto got = parse_core_summary(kT, kSrc, Build(pattern(13)).u8(8, battery));
    EXPECT_EQ(got.has_value(), accepted) << int(battery);
    if (!accepted) {
      EXPECT_EQ(got.error().message, "invalid core summary v1 battery: " + std::to_string(battery));
    }
  }
  // Byte 21 is the gateway battery of the 22-byte version 1 envelope. The result is dereferenced
  // unchecked, so the frame has to be accepted for every value passed in.
  auto with_gw = [](std::uint8_t b) {
    return parse_core_summary(kT, kSrc, Build(pattern(22)).u8(0, 1).u8(21, b))->gw_battery;
  };
  EXPECT_EQ(with_gw(100), std::optional<std::uint8_t>(100));
  EXPECT_EQ(with_gw(101), std::nullopt);
}

// Takes the result of any parser here. An unexpected acceptance yields "<accepted>", so it shows
// up as a readable text mismatch instead of an access to a missing error.
std::string error_text(const auto& result) {
  return result.has_value() ? std::string("<accepted>") : result.error().message;
}

TEST(ParseCoreSummary, RefusalTexts) {
  struct Case {
    const char* name;
    Datagram bytes;
    const char* message;
  };
  // A 23-byte datagram that fails as a v3 core is tried as an envelope, so the final text is about
  // the envelope: byte 0 of the pattern is 0x10, hence version=16. Lengths 21, 23 and 31 each
  // demand a particular version byte, whereas 0, 20 and 37 fit no layout and get the plain length
  // text. The MI row has an envelope length too, but its magic settles the matter first.
  const Case cases[] = {
      {"magic kind", Build(22).text(0, "MI").u8(2, 2), "core side frame is not a summary packet"},
      {"v1 flags", Build(pattern(13)).u8(7, 0x80), "invalid core summary v1 flags: 128"},
      {"v1 flags checked before battery", Build(pattern(13)).u8(7, 0xFF).u8(8, 200),
       "invalid core summary v1 flags: 255"},
      {"v2 flags", Build(pattern(14)).u8(8, 0x81), "invalid core summary v2 flags: 129"},
      {"v2 battery", Build(pattern(14)).u8(9, 150), "invalid core summary v2 battery: 150"},
      {"v3 battery falls to the envelope text", Build(pattern(23)).u8(13, 150),
       "unsupported gateway envelope version=16 len=23"},
      {"v3 that looks like an envelope of version 1",
       Build(pattern(23)).bytes(0, {0x01, 0x05, 0xC4, 0x00}),
       "unsupported gateway envelope version=1 len=23"},
      {"21 bytes of version 2", Build(pattern(21)).u8(0, 2),
       "unsupported gateway envelope version=2 len=21"},
      {"31 bytes of version 2", Build(pattern(31)).u8(0, 2),
       "unsupported gateway envelope version=2 len=31"},
      {"zero bytes", Datagram{}, "invalid packet length: 0"},
      {"20 bytes", pattern(20), "invalid packet length: 20"},
      {"37 bytes", pattern(37), "invalid packet length: 37"},
      {"capability with a wrong length is no magic kind", Build(20).text(0, "PC"),
       "invalid packet length: 20"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_text(parse_core_summary(kT, kSrc, c.bytes)), c.message) << c.name;
}

TEST(ParseStatusFrame, CountersByLength) {
  // Only magic, version and the battery at byte 41 are overridden. The counters start at byte 8,
  // so relay_rx_total is 0x18 to 0x1b read little-endian.
  Datagram full = Build(pattern(106)).text(0, "SG").u8(2, 1).u8(41, 55);
  auto r106 = parse_status_frame(kT, kSrc, full);
  ASSERT_TRUE(r106.has_value());
  GatewayStatusFrame e;
  e.source = kSrc, e.ts_ms = kT, e.gw_id = 0x13;
  e.relay_rx_total = 0x1b1a1918, e.relay_tx_total = 0x1f1e1d1c,
  e.relay_forwarded_total = 0x23222120;
  e.relay_drop_dup_total = 0x27262524, e.relay_drop_auth_total = 0x2b2a2928;
  e.relay_drop_ttl_total = 0x2f2e2d2c, e.relay_buffer_depth = 0x33323130;
  e.relay_buffer_drop_total = 0x37363534, e.relay_last_forward_path = 0x38;
  e.gateway_battery_pct = 55;
  e.marker_tx_total = 0x3d3c3b3a, e.marker_retry_total = 0x41403f3e;
  e.marker_pending_total = 0x45444342, e.marker_ack_ok_total = 0x49484746;
  e.marker_ack_fail_total = 0x4d4c4b4a, e.marker_timeout_total = 0x51504f4e;
  e.queue_depth = 0x55545352, e.queue_high_water = 0x59585756, e.udp_blocked_total = 0x5d5c5b5a;
  e.udp_err_total = 0x61605f5e, e.wifi_reconnect_total = 0x65646362;
  EXPECT_EQ(*r106, e);

  // The record is the same as for 106 bytes, so the last 20 bytes of the long form do not reach
  // any field compared here.
  Datagram d86(full.begin(), full.begin() + 86);
  EXPECT_EQ(*parse_status_frame(kT, kSrc, d86), e);

  Datagram d66(full.begin(), full.begin() + 66);
  GatewayStatusFrame e66 = e;
  // Bytes 42 to 65 hold the six marker counters. The queue, UDP and Wi-Fi counters lie behind them
  // and must read as 0 in the short form.
  e66.queue_depth = e66.queue_high_water = e66.udp_blocked_total = 0;
  e66.udp_err_total = e66.wifi_reconnect_total = 0;
  EXPECT_EQ(*parse_status_frame(kT, kSrc, d66), e66);

  Datagram d42(full.begin(), full.begin() + 42);
  // 101 is above the accepted range: the battery becomes empty, but the frame itself is still
  // accepted.
  d42[41] = 101;
  GatewayStatusFrame e42 = e66;
  // The 42-byte form ends right after the battery, so the marker counters are 0 as well. Expected
  // records are derived step by step from the longer form, so a change to an earlier one carries
  // through to this one.
  e42.marker_tx_total = e42.marker_retry_total = e42.marker_pending_total = 0;
  e42.marker_ack_ok_total = e42.marker_ack_fail_total = e42.marker_timeout_total = 0;
  e42.gateway_battery_pct = std::nullopt;
  EXPECT_EQ(*parse_status_frame(kT, kSrc, d42), e42);
}

TEST(ParseProtocolStatusFrame, VersionsFillTheirFields) {
  // Byte 3 must be frame type 1. Byte 23 is cleared so that the sync flag is a real false,
  // distinct from the empty value expected for version 1.
  Datagram v3 = Build(pattern(34)).text(0, "SP").u8(2, 3).u8(3, 1).u8(23, 0);
  auto r = parse_protocol_status_frame(kT, kSrc, v3);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  ProtocolStatusFrame e;
  e.source = kSrc, e.ts_ms = kT, e.device_id = 0x1514, e.seq = 0x1716;
  e.capability_flags = 0x1918, e.summary_payload_version = 0x1a, e.status_flags = 0x1c1b;
  e.current_summary_period_ms = 0x1e1d, e.idle_summary_period_ms = 0x201f;
  e.active_summary_period_ms = 0x2221, e.uptime_ms = 0x26252423;
  e.gateway_ntp_synced = false, e.gateway_last_sync_ms = 0x2b2a2928;
  e.gateway_skew_ms = 0x2f2e2d2c, e.time_trust_state_code = 0x30, e.time_last_source_code = 0x31;
  EXPECT_EQ(*r, e);

  Datagram v2(v3.begin(), v3.begin() + 32);
  // Version and length have to agree, so a shortened copy needs its version byte rewritten or it
  // would be refused.
  v2[2] = 2;
  v2[23] = 7;  // any non-zero byte is true
  ProtocolStatusFrame e2 = e;
  e2.gateway_ntp_synced = true;
  // The two codes occupy bytes 32 and 33, just past the end of a 32-byte frame, and must be empty
  // rather than 0.
  e2.time_trust_state_code = e2.time_last_source_code = std::nullopt;
  EXPECT_EQ(*parse_protocol_status_frame(kT, kSrc, v2), e2);

  Datagram v1(v3.begin(), v3.begin() + 23);
  v1[2] = 1;
  ProtocolStatusFrame e1 = e2;
  // Version 1 stops at byte 22, before the gateway time fields. Empty means the device did not
  // report them, which differs from reporting false or 0.
  e1.gateway_ntp_synced = std::nullopt;
  e1.gateway_last_sync_ms = std::nullopt;
  e1.gateway_skew_ms = std::nullopt;
  EXPECT_EQ(*parse_protocol_status_frame(kT, kSrc, v1), e1);

  // i32 skew keeps its sign.
  Datagram neg = Build(v2).u32(28, 0xFFFFFF9Cu);
  // 0xFFFFFF9C is 4294967196 unsigned, and minus 2^32 that is -100.
  EXPECT_EQ(parse_protocol_status_frame(kT, kSrc, neg)->gateway_skew_ms, -100);
}

// Expected records are built by position, so they depend on the member order of the frame structs.
// Inserting or swapping members there shifts these values.
TEST(SmallFrames, RecordsFromTheirOffsets) {
  // Byte 3 is 9 and the frame is accepted, so this parser does not look at a frame type. Bytes 6,
  // 7 and 17 appear in no field.
  auto cap = parse_capability_frame(kT, kSrc, Build(pattern(19)).text(0, "PC").u8(2, 1).u8(3, 9));
  ASSERT_TRUE(cap.has_value());
  EXPECT_EQ(*cap, (CapabilityFrame{kSrc, kT, 0x1514, 0x1918, 0x1b1a, 0x1d1c, 0x1f1e, 0x20, 0x22}));

  // The overrides test the sign of the first and last axis: 0x8000 must read as -32768 and 0xFFFF
  // as -1. Unlike the capability frame, this one needs byte 3 to be 1.
  auto imu = parse_imu_frame(
      kT, kSrc, Build(pattern(22)).text(0, "MI").u8(2, 1).u8(3, 1).u16(10, 0x8000).u16(20, 0xFFFF));
  ASSERT_TRUE(imu.has_value());
  EXPECT_EQ(*imu, (ImuFrame{kSrc, kT, 0x1514, 0x1716, 0x1918, -32768, 0x1d1c, 0x1f1e, 0x2120,
                            0x2322, -1}));

  // Byte 3 is 77 and is ignored. The record order differs from the wire order: the value from
  // bytes 13 and 14 comes before those from bytes 10 to 12.
  auto beat = parse_beat_event(kT, kSrc, Build(pattern(19)).text(0, "EB").u8(2, 1).u8(3, 77));
  ASSERT_TRUE(beat.has_value());
  EXPECT_EQ(*beat, (BeatEventFrame{kSrc, kT, 0x1514, 0x1716, 0x1918, 0x1e1d, 0x1a, 0x1b, 0x1c,
                                   0x2221201f}));

  auto resp = parse_resp_summary_frame(kT, kSrc, Build(pattern(19)).text(0, "PR").u8(2, 1));
  ASSERT_TRUE(resp.has_value());
  EXPECT_EQ(*resp, (RespSummaryFrame{kSrc, kT, 0x1514, 0x1716, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d,
                                     0x1e, 0x201f, 0x2221}));

  // 0xFFFE at bytes 8 and 9 is a signed value and must read as -2.
  auto z = parse_resp_z_feature_frame(kT, kSrc,
                                      Build(pattern(13)).text(0, "IR").u8(2, 1).u16(8, 0xFFFE));
  ASSERT_TRUE(z.has_value());
  EXPECT_EQ(*z, (RespZFeatureFrame{kSrc, kT, 0x1514, -2, 0x1b1a, 0x1c}));
}

TEST(DeviceNameFrame, NameDecoding) {
  // The length byte sits at offset 8 and the name at 9 to 24, so there is room for 16 bytes. len
  // is passed separately from the bytes so that the two can disagree.
  auto name_frame = [](int len, std::initializer_list<int> name) {
    return Build(25).text(0, "MN").u8(2, 1).u8(3, 1).u16(4, 42).u16(6, 3).u8(8, len).bytes(9, name);
  };
  struct Case {
    const char* name;
    Datagram bytes;
    const char* expected;  // nullptr: refused with "empty device-name payload"
  };
  // The name is limited to the given length and to 16 bytes, cut at the first zero, and trimmed.
  // The length byte counts bytes, not characters: two-byte spaces around Q make 5. A name that
  // ends up empty refuses the frame. The expected replacement text is split into two literals
  // because b is a hex digit and would otherwise be taken into the \xBD escape.
  const Case cases[] = {
      {"cut at the zero byte and trimmed", name_frame(6, {0x20, 'A', 'b', 0x00, 'c', 'd'}), "Ab"},
      {"length above 16 uses 16 bytes",
       name_frame(40,
                  {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'}),
       "abcdefghijklmnop"},
      {"length shorter than the bytes", name_frame(2, {'x', 'y', 'z'}), "xy"},
      {"invalid UTF-8 replaced", name_frame(3, {'a', 0xFF, 'b'}),
       "a\xEF\xBF\xBD"
       "b"},
      {"unicode white space trimmed", name_frame(5, {0xC2, 0xA0, 'Q', 0xC2, 0x85}), "Q"},
      {"length zero", name_frame(0, {'a'}), nullptr},
      {"only spaces", name_frame(3, {' ', '\t', ' '}), nullptr},
      {"zero first", name_frame(3, {0, 'a', 'b'}), nullptr},
  };
  for (const auto& c : cases) {
    auto r = parse_device_name_frame(kT, kSrc, c.bytes);
    // A null expectation means refusal, and the same text is expected whether the length was zero,
    // the first byte was zero or just white space was left.
    if (c.expected) {
      ASSERT_TRUE(r.has_value()) << c.name;
      EXPECT_EQ(*r, (DeviceNameFrame{kSrc, kT, 42, 3, c.expected})) << c.name;
    } else {
      EXPECT_EQ(error_text(r), "empty device-name payload") << c.name;
    }
  }
}

TEST(GatewayCommandFrames, AckAndResult) {
  // The request id 0xA1B2C3D4 has its top bit set, so a signed read of the field would show up
  // here.
  auto ack = parse_gateway_command_ack(
      kT, kSrc, Build(11).text(0, "GC").u8(2, 1).u8(3, 2).u32(4, 0xA1B2C3D4).u16(8, 7).u8(10, 3));
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(*ack, (GatewayCommandAck{kSrc, kT, 0xA1B2C3D4, 7, 3}));

  // The text starts at byte 12 and has room for 80 bytes, which fills the 92-byte frame. Byte 11
  // states its length and, as with the names, may claim more or less than what is there.
  auto result = [](int n, std::string_view text) {
    return Build(92).text(0, "GC").u8(2, 1).u8(3, 3).u32(4, 9).u16(8, 12).u8(10, 1).u8(11, n).text(
        12, text);
  };
  struct Case {
    const char* name;
    Datagram bytes;
    std::string expected;
  };
  const std::string eighty(80, 'r');
  // Unlike a device name, the result text keeps its surrounding spaces and may be empty without
  // the frame being refused. A claimed length of 200 is held to the 80 bytes available. Texts with
  // an embedded zero are given an explicit size, since a plain string literal would be measured
  // only up to that zero.
  const Case cases[] = {
      {"not trimmed", result(10, " ok trust "), " ok trust "},
      {"length zero", result(0, "ignored"), ""},
      {"length above 80", result(200, eighty), eighty},
      {"zero first", result(5, std::string_view("\0abc", 4)), ""},
      {"stops at zero", result(9, std::string_view("ab\0cd", 5)), "ab"},
  };
  for (const auto& c : cases) {
    auto r = parse_gateway_command_result(kT, kSrc, c.bytes);
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(*r, (GatewayCommandResult{kSrc, kT, 9, 12, 1, c.expected})) << c.name;
  }
}

// The array index is the status code. Codes 0 and 8 border the named acknowledgement range and
// give "unknown", as does 255; for execution results the borders are 0 and 5.
TEST(StatusNames, AckAndExec) {
  const char* ack[] = {"unknown",        "accepted",   "duplicate",      "invalid_auth",
                       "invalid_target", "queue_full", "invalid_length", "unsupported_version",
                       "unknown"};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(ack_status_name(static_cast<std::uint8_t>(i)), ack[i]);
  EXPECT_EQ(ack_status_name(255), "unknown");
  const char* exec[] = {"unknown", "ok", "parse_error", "rejected", "truncated_result", "unknown"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(exec_status_name(static_cast<std::uint8_t>(i)), exec[i]);
}

TEST(FrameRefusals, TextsInCheckOrder) {
  using P = std::function<std::string(const Datagram&)>;
  // Each wrapper reduces one parser to its refusal text, so parsers with different result types
  // fit in one table. The table stores pointers to these locals, which therefore have to stay
  // alive until the loop is done.
  const P imu = [](const Datagram& b) { return error_text(parse_imu_frame(kT, kSrc, b)); };
  const P cap = [](const Datagram& b) { return error_text(parse_capability_frame(kT, kSrc, b)); };
  const P name = [](const Datagram& b) { return error_text(parse_device_name_frame(kT, kSrc, b)); };
  const P beat = [](const Datagram& b) { return error_text(parse_beat_event(kT, kSrc, b)); };
  const P resp = [](const Datagram& b) {
    return error_text(parse_resp_summary_frame(kT, kSrc, b));
  };
  const P z = [](const Datagram& b) { return error_text(parse_resp_z_feature_frame(kT, kSrc, b)); };
  const P sp = [](const Datagram& b) {
    return error_text(parse_protocol_status_frame(kT, kSrc, b));
  };
  const P sg = [](const Datagram& b) { return error_text(parse_status_frame(kT, kSrc, b)); };
  const P ack = [](const Datagram& b) {
    return error_text(parse_gateway_command_ack(kT, kSrc, b));
  };
  const P res = [](const Datagram& b) {
    return error_text(parse_gateway_command_result(kT, kSrc, b));
  };
  struct Case {
    const P* parser;
    Datagram bytes;
    const char* message;
  };
  // The checks run in the order length, magic, version, frame type, and the first failure decides
  // the text. That is why a row for a late check needs valid earlier bytes, while Build(24) for a
  // name gets by without a magic. Protocol status also compares version with length before the
  // frame type: version 3 in 23 bytes is a mismatch, but version 4 is unsupported. The status
  // frame uses one text for both magic and version.
  const Case cases[] = {
      {&imu, Build(21).text(0, "MI"), "invalid imu frame length: 21"},
      {&imu, Build(22).text(0, "MX"), "invalid imu magic"},
      {&imu, Build(22).text(0, "MI").u8(2, 2), "unsupported imu version 2"},
      {&imu, Build(22).text(0, "MI").u8(2, 1).u8(3, 0), "unsupported imu frame_type 0"},
      {&cap, Build(18).text(0, "PC"), "invalid capability frame length: 18"},
      {&cap, Build(19).text(0, "CP"), "invalid capability magic"},
      {&cap, Build(19).text(0, "PC").u8(2, 0), "unsupported capability version 0"},
      {&name, Build(24), "invalid device-name frame length: 24"},
      {&name, Build(25).text(0, "NM"), "invalid device-name magic"},
      {&name, Build(25).text(0, "MN").u8(2, 3), "unsupported device-name version 3"},
      {&name, Build(25).text(0, "MN").u8(2, 1).u8(3, 2), "unsupported device-name frame_type 2"},
      {&beat, Build(20).text(0, "EB"), "invalid beat-event frame length: 20"},
      {&beat, Build(19).text(0, "BE"), "invalid beat-event magic"},
      {&beat, Build(19).text(0, "EB").u8(2, 5), "unsupported beat-event version 5"},
      {&resp, Build(0), "invalid resp-summary frame length: 0"},
      {&resp, Build(19).text(0, "RP"), "invalid resp-summary magic"},
      {&resp, Build(19).text(0, "PR").u8(2, 2), "unsupported resp-summary version 2"},
      {&z, Build(12).text(0, "IR"), "invalid resp-z feature frame length: 12"},
      {&z, Build(13).text(0, "RI"), "invalid resp-z feature magic"},
      {&z, Build(13).text(0, "IR").u8(2, 2), "unsupported resp-z feature version 2"},
      {&sp, Build(33).text(0, "SP").u8(2, 3), "invalid protocol-status frame length: 33"},
      {&sp, Build(23).text(0, "PS").u8(2, 1), "invalid protocol-status magic"},
      {&sp, Build(34).text(0, "SP").u8(2, 2).u8(3, 1),
       "protocol-status version 2 does not match frame length 34"},
      {&sp, Build(23).text(0, "SP").u8(2, 3),
       "protocol-status version 3 does not match frame length 23"},
      {&sp, Build(23).text(0, "SP").u8(2, 4), "unsupported protocol-status version 4"},
      {&sp, Build(23).text(0, "SP").u8(2, 1).u8(3, 2), "unsupported protocol-status frame_type 2"},
      {&sg, Build(67).text(0, "SG").u8(2, 1), "invalid status length: 67"},
      {&sg, Build(66).text(0, "SG").u8(2, 2), "invalid status magic/version"},
      {&sg, Build(66).text(0, "GS").u8(2, 1), "invalid status magic/version"},
      {&ack, Build(12).text(0, "GC"), "invalid gateway-command ACK frame length: 12"},
      {&ack, Build(11).text(0, "CG"), "invalid gateway-command ACK magic"},
      {&ack, Build(11).text(0, "GC").u8(2, 2), "unsupported gateway-command ACK version 2"},
      {&ack, Build(11).text(0, "GC").u8(2, 1).u8(3, 3),
       "unsupported gateway-command ACK frame_type 3"},
      {&res, Build(91).text(0, "GC"), "invalid gateway-command result frame length: 91"},
      {&res, Build(92).text(0, "XC"), "invalid gateway-command result magic"},
      {&res, Build(92).text(0, "GC").u8(2, 0), "unsupported gateway-command result version 0"},
      {&res, Build(92).text(0, "GC").u8(2, 1).u8(3, 2),
       "unsupported gateway-command result frame_type 2"},
  };
  for (const auto& c : cases) EXPECT_EQ((*c.parser)(c.bytes), c.message);
}

}  // namespace
}  // namespace tzor::ops_protocol
