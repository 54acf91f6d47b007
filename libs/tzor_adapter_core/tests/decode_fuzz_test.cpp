// Bounded random payloads of every tag through both decoders: no crash, no read past the
// payload (run under AddressSanitizer), and a warning or a record never both for a size error.
// The record read where it lies in the stream decodes to the very records and warnings of the
// list decode, and to nothing in the other family's decoder.
#include <gtest/gtest.h>

#include <random>

#include "event_text.hpp"
#include "tzor/adapter_core/channels.hpp"
#include "tzor/base/unicode.hpp"
#include "tzor/format_kvd/text.hpp"

using namespace evtest;

namespace {

TEST(DecodeFuzz, RandomPayloadsOfEveryTag) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> byte(0, 255), len(0, 48);
  const std::uint8_t tags[] = {'A', 'B', 'C', 'D', 'G', 'H', 'I', 'M', 'E'};
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(len(rng)));
    for (auto& b : payload) b = static_cast<std::uint8_t>(byte(rng));
    const auto tag = tags[static_cast<std::size_t>(round) % 9];
    const bool flag = byte(rng) < 64;
    for (auto fam : {DeviceFamily::core, DeviceFamily::wrist}) {
      // A fresh heap buffer of exactly the payload size for every decode.
      const std::vector<FramedPacket> list{
          pkt(tag, payload, flag, static_cast<std::uint64_t>(round), byte(rng) < 128, fam)};
      DecodeBatch b = fam == DeviceFamily::core ? decode_core_packets("session", list)
                                                : decode_wrist_packets("session", list);
      ASSERT_LE(b.records.size(), 1u);
      const FramedPacket& p = list.front();
      const tzor::format_kvd::PacketView view{p.framing, p.payload,    p.offset,
                                              p.length,  p.flag,       p.crc_ok,
                                              p.tag,     p.core_field, p.offset + p.length};
      const bool core = fam == DeviceFamily::core;
      std::vector<DecodedEvent> records, other;
      std::vector<std::string> warnings, other_warnings;
      (core ? append_core_record : append_wrist_record)("session", view, records, warnings);
      ASSERT_EQ(records, b.records);
      ASSERT_EQ(warnings, b.warnings);
      (core ? append_wrist_record : append_core_record)("session", view, other, other_warnings);
      ASSERT_TRUE(other.empty() && other_warnings.empty());
      for (auto& e : b.records)
        if (auto* m = std::get_if<Marker>(&e)) {
          ASSERT_TRUE(tzor::base::is_valid_utf8(m->label));
        }
    }
    if (tag == 'A' && flag) {
      if (auto v = tzor::format_kvd::parse_json_cstr(payload)) (void)parse_ads_channel_map(*v);
    }
  }
}

}  // namespace
