// Bounded random streams through the framers: no crash, no read past the input (run under
// AddressSanitizer), and every delivered record consistent with the bytes it came from.
#include <gtest/gtest.h>

#include <random>

#include "tzor/base/unicode.hpp"
#include "tzor/format_kvd/framing.hpp"
#include "tzor/format_kvd/sidecar.hpp"
#include "tzor/format_kvd/testing/kvd_records.hpp"
#include "tzor/format_kvd/text.hpp"

using namespace tzor::format_kvd;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Builds at least target bytes by adding whole pieces, so the result can run past target by part
// of one piece. One draw in six is noise of 0 to 40 bytes; the others are encoded records with
// bodies of 0 to 40 bytes. The pieces are not separated, so noise may look like a record header
// and swallow the start of a real record.
Bytes random_stream(std::mt19937& rng, std::size_t target) {
  Bytes s;
  std::uniform_int_distribution<int> byte(0, 255), kind(0, 5), small(0, 40);
  const std::uint8_t tags[] = {'A', 'B', 'C', 'D', 'G', 'H', 'I', 'M', 'E'};
  while (s.size() < target) {
    switch (kind(rng)) {
      case 0: {  // raw noise
        const int n = small(rng);
        for (int k = 0; k < n; ++k) s.push_back(static_cast<std::uint8_t>(byte(rng)));
        break;
      }
      default: {
        kvdtest::Rec r;
        r.tag = tags[static_cast<std::size_t>(byte(rng)) % 9];
        r.body.resize(static_cast<std::size_t>(small(rng)));
        for (auto& b : r.body) b = static_cast<std::uint8_t>(byte(rng));
        // Out of 256 byte values, 40 set the flag, 30 lead to a second draw for core_field, which
        // may still give 0, and 20 spoil the checksum. Adding or reordering draws changes
        // everything generated after them for the same seed.
        r.flag = byte(rng) < 40;
        r.core_field = byte(rng) < 30 ? static_cast<std::uint8_t>(byte(rng) & 7) : 0;
        r.bad_crc = byte(rng) < 20;
        kvdtest::append(s, kvdtest::encode(r));
      }
    }
  }
  return s;
}

// The seed is fixed, so a failure repeats with the same standard library. Stream targets grow from
// 2000 to 4950 bytes over the 60 rounds, and each stream goes through automatic, core and wrist
// framing.
TEST(FramerFuzz, RandomStreamsInRandomChunks) {
  std::mt19937 rng(20261221);
  for (int round = 0; round < 60; ++round) {
    const Bytes s = random_stream(rng, 2000 + static_cast<std::size_t>(round) * 50);
    for (auto mode : {std::optional<DeviceFamily>{}, std::optional{DeviceFamily::core},
                      std::optional{DeviceFamily::wrist}}) {
      PacketFramer f(mode, true);
      std::size_t pos = 0, delivered = 0;
      std::uint64_t last_end = 0;
      std::uniform_int_distribution<std::size_t> step(0, 300);
      // A step may be 0, which tests empty pushes but makes no progress, so guard bounds the loop.
      for (int guard = 0; pos < s.size() && guard < 100000; ++guard) {
        const std::size_t n = std::min(step(rng), s.size() - pos);
        // A fresh heap copy per chunk so that any read past it is caught.
        const Bytes chunk(s.begin() + static_cast<std::ptrdiff_t>(pos),
                          s.begin() + static_cast<std::ptrdiff_t>(pos + n));
        for (const auto& p : f.push(chunk)) {
          // Offsets count from the start of the stream, not of the chunk, and records may neither
          // overlap nor go backwards.
          ASSERT_GE(p.offset, last_end);
          ASSERT_LE(p.offset + p.length, s.size());
          // The 4 bytes outside the payload are the tag, two length bytes and the checksum.
          ASSERT_EQ(p.payload.size(), p.length - 4);
          ASSERT_EQ(p.tag, s[p.offset]);
          std::uint8_t x = 0;
          // The checksum is the XOR of every byte of the record before the last. A mismatch is
          // reported in crc_ok, and the record is delivered all the same.
          for (std::uint64_t k = p.offset; k + 1 < p.offset + p.length; ++k) x ^= s[k];
          ASSERT_EQ(p.crc_ok, x == s[p.offset + p.length - 1]);
          // Left out in automatic mode, where the framing can depend on how many bytes had
          // arrived, so a parse over the whole stream may choose differently.
          if (mode) {
            auto again = parse_packet_at(s, p.offset, mode);
            ASSERT_TRUE(again);
            ASSERT_EQ(again->packet.payload, p.payload);
          }
          last_end = p.offset + p.length;
          ++delivered;
        }
        pos += n;
      }
      const FramerStats st = std::move(f).finish();
      ASSERT_EQ(st.packets, delivered);
      ASSERT_EQ(st.end_offset, last_end);
      // Every skipped byte counts as invalid, but an unfinished tail at finish adds to invalid
      // without being skipped, so the two need not be equal.
      ASSERT_LE(st.skipped_bytes, st.invalid);
    }
  }
}

TEST(FramerFuzz, FixedModesAgreeAcrossLargeChunks) {
  // A short first piece leaves a record tail buffered; the rest arrives as one large chunk, so
  // the tail is completed from the start of that chunk and the chunk is scanned where it lies.
  std::mt19937 rng(4242);
  for (int round = 0; round < 8; ++round) {
    const Bytes s = random_stream(rng, 150000);
    std::uniform_int_distribution<std::size_t> cut(1, 2000);
    const std::size_t c = cut(rng);
    // Automatic mode is not compared, since there a cut may legitimately change the framing of a
    // record.
    for (auto mode : {DeviceFamily::core, DeviceFamily::wrist}) {
      PacketFramer whole(mode, true), split(mode, true);
      const auto a = whole.push(s);
      auto b = split.push(std::span(s).first(c));
      const auto rest = split.push(std::span(s).subspan(c));
      b.insert(b.end(), rest.begin(), rest.end());
      ASSERT_EQ(a, b) << round;
      ASSERT_EQ(std::move(whole).finish(), std::move(split).finish()) << round;
    }
  }
}

TEST(TextFuzz, PayloadTextsAndSidecarsOfRandomBytes) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255), len(0, 64);
  for (int round = 0; round < 3000; ++round) {
    Bytes b(static_cast<std::size_t>(len(rng)));
    for (auto& c : b) c = static_cast<std::uint8_t>(byte(rng));
    // Whatever the bytes, the text must come out as valid UTF-8. The two parsers after it may
    // succeed or fail; their results are dropped because returning normally is all that is asked.
    const std::string t = cstr_payload_to_string(b);
    ASSERT_TRUE(tzor::base::is_valid_utf8(t));
    (void)parse_json_cstr(b);
    (void)parse_sidecar_bytes(b);
  }
}

}  // namespace
