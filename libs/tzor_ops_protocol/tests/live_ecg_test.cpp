/*
 * Runs parse_live_ecg_frame over hand-built datagrams and compares either the whole decoded frame
 * or the exact refusal text. core writes the 20-byte header and the sample bytes, envelope puts 12
 * gateway bytes in front of them, and expected holds the values core writes by default, so a
 * change to one needs the same change in the other. The refusal table also fixes which check
 * answers first when a datagram breaks several rules.
 */
#include <gtest/gtest.h>

#include <optional>

#include "test_bytes.hpp"
#include "tzor/ops_protocol/frames.hpp"

namespace tzor::ops_protocol {
namespace {

using testing::Build;
using testing::Datagram;

constexpr std::int64_t kT = 1'700'000'000'000;
constexpr const char* kSrc = "[::1]:6000";

// A core payload header: "CE", version, frame type 1, device 0x0102, stream, flags 0x5A,
// rate, frame_seq 77, first_sample_index, n, encoding; then `data`.
Datagram core(std::uint8_t version, std::uint8_t stream, std::uint8_t n,
              std::initializer_list<int> data, std::uint16_t rate = 250,
              std::uint32_t first_index = 1000, int encoding = -1) {
  Build b(20 + data.size());
  b.text(0, "CE").u8(2, version).u8(3, 1).u16(4, 0x0102).u8(6, stream).u8(7, 0x5A);
  b.u16(8, rate).u32(10, 77).u32(14, first_index).u8(18, n);
  // Accepted frames pair version 1 with encoding 1 (raw) and version 2 with encoding 2 (delta), so
  // the encoding follows the version unless a case passes a mismatch; -1 marks "not given" because
  // no byte can hold it.
  b.u8(19, encoding < 0 ? version : static_cast<std::uint8_t>(encoding));
  b.bytes(20, data);
  return b;
}

// The length at offset 10 counts the payload alone, without the 12 envelope bytes. 0xB0 at offset
// 4 is read as a signed byte: 176 - 256 = -80, the rssi the decoding test expects.
Datagram envelope(const Datagram& payload, std::optional<std::uint16_t> p = std::nullopt) {
  Build b(12 + payload.size());
  b.text(0, "EG").u8(2, 1).u8(3, 9).u8(4, 0xB0).u32(6, 123456);
  b.u16(10, p.value_or(static_cast<std::uint16_t>(payload.size())));
  for (std::size_t i = 0; i < payload.size(); ++i) b.d[12 + i] = payload[i];
  return b;
}

// `s` is one lead's samples, so for two leads the frame's count is half of the n in the header.
// The gateway fields stay at their defaults, as for a bare core payload.
LiveEcgFrame expected(std::uint8_t version, std::uint8_t stream, std::vector<std::int16_t> s,
                      std::optional<std::vector<std::int16_t>> alt = std::nullopt) {
  LiveEcgFrame f;
  f.source = kSrc;
  f.host_rx_ms = kT;
  f.device_id = 0x0102;
  f.stream_id = stream;
  f.flags = 0x5A;
  f.sample_rate_hz = 250;
  f.frame_seq = 77;
  f.first_sample_index = 1000;
  // First index 1000 at 250 Hz: 1000 * 1000 / 250 = 4000 ms.
  f.tick_ms = 4000;
  f.version = version;
  // Taken before the next line moves `s` away.
  f.sample_count = static_cast<std::uint8_t>(s.size());
  f.samples = std::move(s);
  f.alt_samples = std::move(alt);
  return f;
}

TEST(LiveEcgFrame, DecodesEachEncoding) {
  struct Case {
    const char* name;
    Datagram bytes;
    LiveEcgFrame frame;
  };
  // The deltas 2 and 0xFD (-3) count in steps of 128: 100, then 100 + 256 = 356, then 356 - 384 =
  // -28.
  LiveEcgFrame wrapped = expected(2, 0, {100, 100 + 128 * 2, 100 + 128 * 2 - 128 * 3});
  wrapped.gw_id = 9;
  wrapped.rssi = -80;
  wrapped.gateway_rx_ms = 123456;
  // Raw samples are little-endian 16-bit values. Delta data is one such value followed by a signed
  // byte per further sample, each worth 128: 32767 + 128 = 32895, which wraps to -32641. With two
  // leads, n counts both and each lead brings its own start value, so n = 4 gives two samples per
  // lead.
  const Case cases[] = {
      {"raw single lead", core(1, 0, 3, {0x01, 0x00, 0xFF, 0xFF, 0x00, 0x80}),
       expected(1, 0, {1, -1, -32768})},
      {"delta, one sample, no deltas", core(2, 0, 1, {0x34, 0x12}), expected(2, 0, {0x1234})},
      {"delta wraps in 16 bits", core(2, 0, 2, {0xFF, 0x7F, 0x01}),
       expected(2, 0, {32767, -32641})},
      {"delta negative steps", core(2, 0, 3, {0x00, 0x00, 0xFF, 0x80}),
       expected(2, 0, {0, -128, -128 - 128 * 128})},
      {"dual lead, two samples per lead", core(2, 2, 4, {0x0A, 0x00, 0x01, 0xF6, 0xFF, 0xFF}),
       expected(2, 2, {10, 138}, std::vector<std::int16_t>{-10, -138})},
      {"inside the gateway envelope", envelope(core(2, 0, 3, {100, 0, 2, 0xFD})), wrapped},
  };
  for (const auto& c : cases) {
    auto r = parse_live_ecg_frame(kT, kSrc, c.bytes);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message;
    EXPECT_EQ(*r, c.frame) << c.name;
  }
}

TEST(LiveEcgFrame, DualLeadOfSixtyFourSamples) {
  // 64 samples are the most a frame may carry: 32 per lead, each lead 2 + 31 = 33 bytes, 66 in all
  // after the 20-byte header. Zero deltas repeat each start value 32 times.
  std::vector<int> data(86 - 20, 0);
  data[0] = 5;
  data[33] = 7;  // lead two starts after 2 + 31 bytes of lead one
  Build b(86);
  b.text(0, "CE").u8(2, 2).u8(3, 1).u8(6, 2).u16(8, 500).u8(18, 64).u8(19, 2);
  for (std::size_t i = 0; i < data.size(); ++i) b.d[20 + i] = static_cast<std::uint8_t>(data[i]);
  auto r = parse_live_ecg_frame(kT, kSrc, b);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->sample_count, 32);
  EXPECT_EQ(r->samples, std::vector<std::int16_t>(32, 5));
  EXPECT_EQ(r->alt_samples, std::vector<std::int16_t>(32, 7));
}

TEST(LiveEcgFrame, TickKeepsTheLowThirtyTwoBits) {
  struct Case {
    std::uint32_t first_index;
    std::uint16_t rate;
    std::uint32_t tick;
  };
  // The product index * 1000 needs 64 bits before the division; cut to 32 bits first, the first
  // row would give 4294966 instead of 4294967295. At rate 1 the quotient itself is too large and
  // keeps its low bits, 4294966296. 1000 / 3 rounds down to 333.
  const Case cases[] = {
      {4294967295u, 1000, 4294967295u},
      {4294967295u, 1, static_cast<std::uint32_t>(4294967295ull * 1000)},
      {1, 3, 333},
  };
  for (const auto& c : cases) {
    auto r = parse_live_ecg_frame(kT, kSrc, core(1, 0, 1, {0, 0}, c.rate, c.first_index));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->tick_ms, c.tick) << c.first_index << "/" << c.rate;
  }
}

TEST(LiveEcgFrame, RefusalsInCheckOrder) {
  struct Case {
    const char* name;
    Datagram bytes;
    const char* message;
  };
  // Several rows break more than one rule to pin the order. Eleven bytes are too few for an
  // envelope, so version 7 goes unread and the core length is reported; the wrong envelope version
  // wins over its wrong length; 65 samples without data fail on the count, not on the bytes.
  const Case cases[] = {
      {"eleven bytes of envelope", Build(11).text(0, "EG").u8(2, 7),
       "invalid live ecg core payload length 11 < 20"},
      {"envelope version", Build(40).text(0, "EG").u8(2, 2),
       "unsupported live ecg gateway version 2"},
      {"envelope length", Build(40).text(0, "EG").u8(2, 1).u16(10, 30),
       "invalid live ecg payload length: frame=40 expected=42"},
      {"short core inside the envelope", envelope(Build(19).text(0, "CE")),
       "invalid live ecg core payload length 19 < 20"},
      {"bare short core", Build(15).text(0, "CE"), "invalid live ecg core payload length 15 < 20"},
      {"core magic", Build(core(1, 0, 1, {0, 0})).text(0, "EC"), "invalid live ecg core magic"},
      {"core version", Build(core(1, 0, 1, {0, 0})).u8(2, 3),
       "unsupported live ecg core version 3"},
      {"frame type", Build(core(1, 0, 1, {0, 0})).u8(3, 2), "unsupported live ecg frame_type 2"},
      {"zero samples", core(1, 0, 0, {}), "invalid live ecg sample_count 0"},
      {"65 samples", core(1, 0, 65, {}), "invalid live ecg sample_count 65"},
      {"zero rate", core(1, 0, 1, {0, 0}, 0), "invalid live ecg sample_rate_hz 0"},
      {"encoding 2 with version 1", core(1, 0, 1, {0, 0}, 250, 0, 2),
       "unsupported live ecg stream/encoding/version combination"},
      {"raw byte count", core(1, 0, 2, {0, 0, 0}),
       "live ecg sample byte mismatch expected=4 actual=3"},
      {"raw dual lead", core(1, 2, 1, {0, 0}),
       "unsupported live ecg stream/encoding/version combination"},
      {"delta stream 1", core(2, 1, 1, {0, 0}),
       "unsupported live ecg stream/encoding/version combination"},
      {"delta stream 3", core(2, 3, 1, {0, 0}),
       "unsupported live ecg stream/encoding/version combination"},
      {"delta byte count", core(2, 0, 3, {0, 0, 0}),
       "live ecg delta sample byte mismatch expected=4 actual=3"},
      {"dual lead odd count", core(2, 2, 3, {0, 0, 0, 0, 0}),
       "invalid dual-lead live ecg sample_count 3"},
      {"dual lead byte count", core(2, 2, 2, {0, 0, 0}),
       "dual-lead live ecg delta sample byte mismatch expected=4 actual=3"},
  };
  for (const auto& c : cases) {
    auto r = parse_live_ecg_frame(kT, kSrc, c.bytes);
    // Stops the test here, since error() may only be read when no frame came back.
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
  }
}

}  // namespace
}  // namespace tzor::ops_protocol
