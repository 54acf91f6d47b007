/*
 * Checks how whole datagrams are routed to ingest messages, on the general ingest port and on the
 * live ECG port. Most inputs come from the fake gateway encoders, and some are then damaged by a
 * byte or a length. Each result is judged by the message alternative it holds and, on the ingest
 * port, by the road that was taken. The last test covers the size limit that both entry points
 * apply before decoding.
 */
#include "tzor/ops_protocol/datagram.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <tzor/fake_gateway/encode.hpp>
#include "tzor/json/write.hpp"

namespace tzor::ops_protocol {
namespace {

namespace fg = fake_gateway;
namespace msg = ingest;
using Datagram = std::vector<std::uint8_t>;

constexpr std::int64_t kNow = 1'700'000'000'123;
constexpr const char* kSrc = "127.0.0.1:5555";

Datagram text(std::string_view s) {
  return Datagram(s.begin(), s.end());
}

// Source and clock are fixed, so the expected JSON texts can contain them literally.
DecodedDatagram decode(const Datagram& b) {
  return decode_datagram(b, kSrc, kNow);
}

// The road check does not stop the test, but std::get throws when another message alternative is
// held, so a misrouted datagram still fails.
std::string command_json(const DecodedDatagram& d) {
  EXPECT_EQ(d.road, DatagramRoad::Magic);
  return json::to_string(std::get<msg::GatewayCommandStatus>(d.message).object);
}

TEST(IngestDecode, EveryDatagramBecomesTheRightMessage) {
  using enum DatagramRoad;
  // The magic and length stay those of an IMU frame, so the refusal must come from the version
  // byte and must not fall through to another decoder.
  Datagram mi_v2 = fg::imu(1, 1, 0, 0, 0, 0, 0, 0);
  mi_v2[2] = 2;
  Datagram broken_ce = fg::live_ecg_raw({.device_id = 1, .samples = {1, 2}});
  broken_ce[3] = 9;  // frame type
  Datagram sg66 = fg::gateway_status({});
  // One byte more than a valid status frame: status lengths are matched exactly, not as a minimum.
  Datagram sg67 = sg66;
  sg67.push_back(0);
  // The same envelope is accepted by decode_live_ecg_datagram in a later test; here it has to end
  // as a parse error.
  const Datagram eg = fg::live_ecg_envelope(fg::live_ecg_raw({.samples = {1, 2}}), 2, -50, 10);
  // variant is the position of the alternative inside IngestMessage, for example 0 for a packet
  // and 11 for a parse error. Reordering or inserting alternatives there means renumbering this
  // table.
  struct Case {
    const char* name;
    Datagram bytes;
    std::size_t variant;
    DatagramRoad road;
  };
  const Case cases[] = {
      {"json of an unknown kind", text(R"({"kind":"mystery"})"), 11, ParseError},
      {"json gateway status", text(R"({"kind":"gateway_status","gw_id":3})"), 1, Json},
      {"json telemetry is a packet of the json road",
       text(R"({"kind":"gateway_telemetry","device_id":4})"), 0, Json},
      {"imu version 2 is refused everywhere", mi_v2, 11, ParseError},
      {"broken live ecg on the ingest port", broken_ce, 11, ParseError},
      {"valid live ecg on the ingest port", fg::live_ecg_raw({.samples = {1, 2}}), 12, Magic},
      {"gateway envelope is for the ecg port only", eg, 11, ParseError},
      {"status 66 bytes", sg66, 1, Status},
      {"status 67 bytes", sg67, 11, ParseError},
      {"empty", {}, 11, ParseError},
      {"core summary v4", fg::core_summary_v4({}), 0, Summary},
      {"envelope v3", fg::envelope_v3({}, 4, -40, 1, std::uint8_t{50}), 0, Summary},
      {"capability", fg::capability(1, 0, 0, 0, 500, 1, 4), 2, Magic},
      {"protocol status", fg::protocol_status({}), 3, Magic},
      {"device name", fg::device_name(1, 2, "Left"), 4, Magic},
      {"imu", fg::imu(1, 1, 0, 0, 0, 0, 0, 0), 5, Magic},
      {"beat", fg::beat_event({}), 6, Magic},
      {"resp summary", fg::resp_summary({}), 7, Magic},
      {"resp z", fg::resp_z_feature(1, -3, 4, 5), 8, Magic},
      {"command request", fg::command_request(), 9, Magic},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedDatagram d = decode(c.bytes);
    const IngestMessage& m = d.message;
    EXPECT_EQ(m.index(), c.variant);
    EXPECT_EQ(d.road, c.road);
    // The extra checks run just for the two alternatives that carry raw_len here; the other rows
    // are judged by index and road.
    if (auto* pe = std::get_if<msg::ParseError>(&m)) {
      EXPECT_EQ(pe->raw_len, c.bytes.size());
      EXPECT_EQ(pe->source, "127.0.0.1:5555");
    }
    if (auto* p = std::get_if<msg::Packet>(&m)) {
      EXPECT_EQ(p->raw_len, c.bytes.size());
      EXPECT_EQ(p->packet.ts_ms, kNow);
      // The source survives the JSON decoder declining the datagram.
      EXPECT_EQ(p->packet.source, "127.0.0.1:5555");
    }
  }
}

// Objects are compared as exact text, so key order matters as well as values. Status code 3 has a
// name, while 9 has none and must come out as "unknown" with the number kept in ack_status.
TEST(IngestDecode, GatewayCommandObjects) {
  struct Case {
    Datagram bytes;
    const char* json;
  };
  const Case cases[] = {
      {fg::command_request(),
       R"({"kind":"gateway_core_command_status","phase":"core_request_observed","raw_len":143,)"
       R"("source":"127.0.0.1:5555","status":"observed","ts_ms":1700000000123})"},
      {fg::command_ack(77, 12, 3),
       R"({"ack_status":3,"device_id":12,"kind":"gateway_core_command_status","phase":"core_ack",)"
       R"("request_id":77,"source":"127.0.0.1:5555","status":"invalid_auth","ts_ms":1700000000123})"},
      {fg::command_ack(1, 2, 9),
       R"({"ack_status":9,"device_id":2,"kind":"gateway_core_command_status","phase":"core_ack",)"
       R"("request_id":1,"source":"127.0.0.1:5555","status":"unknown","ts_ms":1700000000123})"},
      {fg::command_result(5, 12, 1, "TIME_TRUST gateway_trusted"),
       R"({"device_id":12,"exec_status":1,"kind":"gateway_core_command_status","phase":"core_result",)"
       R"("request_id":5,"result":"TIME_TRUST gateway_trusted","source":"127.0.0.1:5555","status":"ok",)"
       R"("ts_ms":1700000000123})"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_json(decode(c.bytes)), c.json);
}

TEST(IngestDecode, LiveEcgPortTakesEverythingForEcg) {
  // The same core is sent bare and then wrapped, so differences in the gateway fields come from
  // the envelope alone.
  const Datagram core = fg::live_ecg_raw({.device_id = 3, .frame_seq = 4, .samples = {10, -10}});
  const IngestMessage bare = decode_live_ecg_datagram(core, "s", kNow);
  const auto& f = std::get<msg::LiveEcg>(bare).frame;
  EXPECT_EQ(f.gw_id, 0);
  EXPECT_EQ(f.gateway_rx_ms, 0u);
  EXPECT_EQ(f.host_rx_ms, kNow);
  const IngestMessage wrapped =
      decode_live_ecg_datagram(fg::live_ecg_envelope(core, 6, -61, 999), "s", kNow);
  const auto& w = std::get<msg::LiveEcg>(wrapped).frame;
  EXPECT_EQ(w.gw_id, 6);
  EXPECT_EQ(w.rssi, -61);
  EXPECT_EQ(w.gateway_rx_ms, 999u);
  EXPECT_EQ(w.samples, (std::vector<std::int16_t>{10, -10}));
  const IngestMessage json =
      decode_live_ecg_datagram(text(R"({"kind":"gateway_status"})"), "s", kNow);
  // JSON is not tried on this port: the valid 25-byte object ends as an ECG parse error that
  // reports its full length.
  EXPECT_EQ(std::get<msg::LiveEcgParseError>(json).raw_len, 25u);
}

TEST(IngestDecode, OnlyTheFirstBytesUpToTheLimitAreDecoded) {
  // An object that closes only past the limit is cut open, as the receive buffer cuts it.
  std::string open_past_limit = R"({"kind":"gateway_status","gw_id":3)";
  // The padding is legal JSON white space, so the text is valid as a whole and only the cut before
  // the closing brace makes it fail.
  open_past_limit.append(kDatagramDecodeLimit, ' ');
  open_past_limit += "}";
  std::string closed_within_limit = R"({"kind":"gateway_status","gw_id":3})";
  // Here the object is complete before the cut, and losing part of the trailing spaces changes
  // nothing.
  closed_within_limit.append(kDatagramDecodeLimit, ' ');

  const DecodedDatagram cut = decode(text(open_past_limit));
  EXPECT_EQ(cut.road, DatagramRoad::ParseError);
  EXPECT_EQ(std::get<msg::ParseError>(cut.message).raw_len, kDatagramDecodeLimit);
  EXPECT_EQ(decode(text(closed_within_limit)).road, DatagramRoad::Json);
  // raw_len reports the length after the cut, not the 3000 bytes handed in.
  const IngestMessage ecg = decode_live_ecg_datagram(Datagram(3000, 0x41), "s", kNow);
  EXPECT_EQ(std::get<msg::LiveEcgParseError>(ecg).raw_len, kDatagramDecodeLimit);
}

}  // namespace
}  // namespace tzor::ops_protocol
