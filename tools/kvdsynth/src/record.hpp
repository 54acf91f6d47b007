#pragma once
// Record encoder of the sample recording generator: exact bytes of one tagged record.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kvdsynth {

enum class Framing { Core, Wrist };

struct Rec {
  Framing framing = Framing::Core;
  std::uint8_t tag = 0;
  bool flag = false;
  std::uint8_t core_field = 0;
  // Bytes 4 .. length-2; the checksum byte follows them.
  std::vector<std::uint8_t> body;
  // Clean records choose the free byte 3 so that the checksum equals crc_target (the top byte
  // of a last field that overlaps the checksum); raw records keep byte 3 at 0.
  bool clean = true;
  std::uint8_t crc_target = 0;
  // Faults, applied after the checksum is set (so the record reads with a bad checksum).
  std::uint8_t crc_xor = 0;
  int flip_body = -1;
  // A 4-byte record: no payload, byte 3 is the checksum (body must be empty).
  bool bare = false;
};

std::vector<std::uint8_t> encode(const Rec& r);
inline bool crc_ok(const Rec& r) {
  return r.crc_xor == 0 && r.flip_body < 0;
}

void put_u16(std::vector<std::uint8_t>& b, std::uint16_t v);
void put_u32(std::vector<std::uint8_t>& b, std::uint32_t v);
void put_i64(std::vector<std::uint8_t>& b, std::int64_t v);
// The low three bytes of v; its top byte is carried by the checksum (clean records).
void put_low24(std::vector<std::uint8_t>& b, std::int32_t v);
inline std::uint8_t top_byte(std::int32_t v) {
  return static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> 24);
}

std::uint32_t get_u32(std::span<const std::uint8_t> p, std::size_t at);
std::int32_t get_i32(std::span<const std::uint8_t> p, std::size_t at);
std::int16_t get_i16(std::span<const std::uint8_t> p, std::size_t at);
std::int64_t get_i64(std::span<const std::uint8_t> p, std::size_t at);

// Layout builders (record lengths as the device writes them).
Rec ads(std::uint32_t tick, std::uint32_t header_word, const std::int32_t (&ch)[5]);
Rec battery(std::uint32_t tick, std::int32_t mv);
Rec pressure(std::uint32_t tick, std::int32_t p_sc, std::int32_t t_sc);
Rec magneto(std::uint32_t tick, std::int16_t x, std::int16_t y, std::int16_t z);
Rec motion(std::uint32_t tick, const std::int16_t (&v)[7]);
Rec anchor(Framing f, std::uint32_t tick, std::int64_t time_us);
Rec marker(Framing f, std::uint32_t tick, std::string_view text, bool nul = true);
// 'H' header, flagged 'A' ads_info, flagged wrist 'D'/'H' bootstraps.
Rec text_record(Framing f, std::uint8_t tag, bool flag, std::string_view text, bool nul = true);
Rec wrist_pair(std::int32_t tick, std::int32_t sig, std::int32_t ref, std::int32_t seq);
Rec wrist_pair16(std::int32_t tick, std::int32_t sig, std::int32_t ref);
// A record of any payload size whose bytes are zero-filled past the tick (wrong-size faults).
Rec sized(Framing f, std::uint8_t tag, std::uint32_t tick, std::size_t payload_size);

}  // namespace kvdsynth
