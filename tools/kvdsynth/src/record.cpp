/*
 * Builds the byte form of records and holds the little-endian readers and writers for their
 * fields. The factory functions fill a Rec with a tag, a body and a checksum policy, and encode()
 * turns it into bytes, applying requested faults last. A record is a tag, a 16-bit length word,
 * one free byte, the body and an XOR checksum. Decoders see that checksum as the payload's last
 * byte, so most factories leave their body one byte short of the payload size.
 */
#include "record.hpp"

#include <stdexcept>

namespace kvdsynth {

std::vector<std::uint8_t> encode(const Rec& r) {
  if (r.bare && !r.body.empty()) throw std::invalid_argument("a 4-byte record has no body");
  // The length covers the whole record: header, body and checksum. That leaves a Core body at most
  // 4090 bytes.
  const std::size_t len = r.bare ? 4 : 5 + r.body.size();
  const std::size_t max_len = r.framing == Framing::Core ? 0x0FFF : 0x7FFF;
  if (len > max_len) throw std::length_error("record too long");
  std::uint16_t word = 0;
  if (r.framing == Framing::Core) {
    // Core packs a 12-bit length, a 3-bit field and the flag. With length 32, field 0 and the flag
    // set, the word is 0x8020, sent as 20 80.
    word = static_cast<std::uint16_t>((len & 0x0FFF) | ((r.core_field & 7u) << 12) |
                                      (r.flag ? 0x8000u : 0u));
  } else {
    word = static_cast<std::uint16_t>((len & 0x7FFF) | (r.flag ? 0x8000u : 0u));
  }
  std::vector<std::uint8_t> out;
  out.reserve(len);
  out.push_back(r.tag);
  out.push_back(static_cast<std::uint8_t>(word & 0xFF));
  out.push_back(static_cast<std::uint8_t>(word >> 8));
  if (r.bare) {
    // A bare record has no free byte: its checksum sits at index 3, so clean and flip_body have no
    // effect on it.
    out.push_back(static_cast<std::uint8_t>(out[0] ^ out[1] ^ out[2] ^ r.crc_xor));
    return out;
  }
  out.push_back(0);
  out.insert(out.end(), r.body.begin(), r.body.end());
  std::uint8_t x = 0;
  for (std::uint8_t b : out) x ^= b;
  if (r.clean) {
    // The free byte is still 0 when x is computed, so storing target ^ x there makes the XOR of
    // all bytes equal crc_target. The checksum is then valid and also carries a chosen value.
    out[3] = static_cast<std::uint8_t>(r.crc_target ^ x);
    x = r.crc_target;
  }
  out.push_back(static_cast<std::uint8_t>(x ^ r.crc_xor));
  // Done after the checksum is fixed, so the flipped byte no longer matches it. An index equal to
  // the body size hits the checksum itself; beyond that, at() throws.
  if (r.flip_body >= 0) out.at(4 + static_cast<std::size_t>(r.flip_body)) ^= 0xFF;
  return out;
}

void put_u16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_i64(std::vector<std::uint8_t>& b, std::int64_t v) {
  const auto u = static_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}
// Drops the top byte, which the caller passes on as crc_target: -2 is written as FE FF FF, with FF
// left for the checksum.
void put_low24(std::vector<std::uint8_t>& b, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 3; ++i) b.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

// The readers do not check bounds; callers must make sure the whole field lies inside p.
std::uint32_t get_u32(std::span<const std::uint8_t> p, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[at + static_cast<std::size_t>(i)];
  return v;
}
std::int32_t get_i32(std::span<const std::uint8_t> p, std::size_t at) {
  return static_cast<std::int32_t>(get_u32(p, at));
}
std::int16_t get_i16(std::span<const std::uint8_t> p, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[at] | (p[at + 1] << 8)));
}
std::int64_t get_i64(std::span<const std::uint8_t> p, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[at + static_cast<std::size_t>(i)];
  return static_cast<std::int64_t>(v);
}

Rec ads(std::uint32_t tick, std::uint32_t header_word, const std::int32_t (&ch)[5]) {
  Rec r;
  r.tag = 'A';
  put_u32(r.body, tick);
  put_u32(r.body, header_word);
  for (int i = 0; i < 4; ++i) put_u32(r.body, static_cast<std::uint32_t>(ch[i]));
  // The body is 27 bytes, and the checksum completes both the last channel value and the 28-byte
  // payload CoreModel expects.
  put_low24(r.body, ch[4]);
  r.crc_target = top_byte(ch[4]);
  return r;
}

Rec battery(std::uint32_t tick, std::int32_t mv) {
  Rec r;
  r.tag = 'B';
  put_u32(r.body, tick);
  put_low24(r.body, mv);
  r.crc_target = top_byte(mv);
  return r;
}

Rec pressure(std::uint32_t tick, std::int32_t p_sc, std::int32_t t_sc) {
  Rec r;
  r.tag = 'D';
  put_u32(r.body, tick);
  put_u32(r.body, static_cast<std::uint32_t>(p_sc));
  put_low24(r.body, t_sc);
  r.crc_target = top_byte(t_sc);
  return r;
}

Rec magneto(std::uint32_t tick, std::int16_t x, std::int16_t y, std::int16_t z) {
  Rec r;
  r.tag = 'G';
  put_u32(r.body, tick);
  for (std::int16_t v : {x, y, z}) put_u16(r.body, static_cast<std::uint16_t>(v));
  r.body.push_back(0);  // dummy value: this byte and the checksum
  // The checksum lands in the dummy value that decoders drop, so it needs no chosen value.
  r.clean = false;
  return r;
}

Rec motion(std::uint32_t tick, const std::int16_t (&v)[7]) {
  Rec r;
  r.tag = 'M';
  put_u32(r.body, tick);
  for (std::int16_t x : v) put_u16(r.body, static_cast<std::uint16_t>(x));
  r.body.push_back(0);
  r.clean = false;
  return r;
}

Rec anchor(Framing f, std::uint32_t tick, std::int64_t time_us) {
  Rec r;
  r.framing = f;
  r.tag = 'C';
  put_u32(r.body, tick);
  put_i64(r.body, time_us);
  r.clean = false;
  return r;
}

Rec text_record(Framing f, std::uint8_t tag, bool flag, std::string_view text, bool nul) {
  Rec r;
  r.framing = f;
  r.tag = tag;
  r.flag = flag;
  r.body.assign(text.begin(), text.end());
  if (nul) {
    r.body.push_back(0);
    r.clean = false;
  } else {
    // Without a NUL the checksum byte joins the text; 'x' keeps it visible and breaks JSON.
    r.crc_target = 'x';
  }
  return r;
}

// The tick goes in front of the finished text body. This can follow text_record() because the
// checksum is worked out later, in encode().
Rec marker(Framing f, std::uint32_t tick, std::string_view text, bool nul) {
  Rec r = text_record(f, 'I', false, text, nul);
  std::vector<std::uint8_t> body;
  put_u32(body, tick);
  body.insert(body.end(), r.body.begin(), r.body.end());
  r.body = std::move(body);
  return r;
}

Rec wrist_pair(std::int32_t tick, std::int32_t sig, std::int32_t ref, std::int32_t seq) {
  Rec r;
  r.framing = Framing::Wrist;
  r.tag = 'D';
  for (std::int32_t v : {tick, sig, ref, seq}) put_u32(r.body, static_cast<std::uint32_t>(v));
  // Three padding bytes and the checksum fill the last word, giving the 20-byte payload that holds
  // a sequence number.
  r.body.insert(r.body.end(), 3, 0);
  r.clean = false;
  return r;
}

Rec wrist_pair16(std::int32_t tick, std::int32_t sig, std::int32_t ref) {
  Rec r;
  r.framing = Framing::Wrist;
  r.tag = 'D';
  put_u32(r.body, static_cast<std::uint32_t>(tick));
  put_u32(r.body, static_cast<std::uint32_t>(sig));
  put_low24(r.body, ref);
  r.crc_target = top_byte(ref);
  return r;
}

Rec sized(Framing f, std::uint8_t tag, std::uint32_t tick, std::size_t payload_size) {
  Rec r;
  r.framing = f;
  r.tag = tag;
  std::vector<std::uint8_t> t;
  put_u32(t, tick);
  // payload_size includes the checksum, so 28 gives a 27-byte body. Sizes 0 and 1 both give an
  // empty one, and a body under 4 bytes cuts the tick short.
  const std::size_t body = payload_size == 0 ? 0 : payload_size - 1;
  for (std::size_t i = 0; i < body; ++i) r.body.push_back(i < 4 ? t[i] : 0);
  r.clean = false;
  return r;
}

}  // namespace kvdsynth
