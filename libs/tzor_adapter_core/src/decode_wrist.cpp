/*
 * Turns wrist-framed packets into clock anchors, metadata, samples and markers, with the packet's
 * tag choosing which. The append functions pass over other framings and hand the rest to
 * decode_one, which adds at most one record per packet to the caller's vector, along with any
 * warnings. decode_wrist_packets does the same into a new batch.
 */
#include <fmt/format.h>

#include "tzor/adapter_core/core_payload.hpp"
#include "tzor/adapter_core/decode.hpp"
#include "tzor/format_kvd/text.hpp"

namespace tzor::adapter_core {

namespace {

// A wrist sample's keys: the signal under its two names and the reference.
constexpr StaticKey kPairNames[] = {"eda_raw", "ref_raw", "sig_raw"};
// eda_raw and sig_raw share slot 0, the signal; ref_raw reads slot 1.
constexpr std::uint8_t kPairSlots[] = {0, 1, 0};
constexpr FixedKeys kPairLayout = fixed_keys(kPairNames, kPairSlots);

// A plain cast would turn -5 into 4294967291; here a negative tick or sequence number becomes 0.
std::uint32_t clamp_signed(std::int32_t v) {
  return v < 0 ? 0u : static_cast<std::uint32_t>(v);
}

// A template, so that owned packets and views of them share one decoder.
template <class Record>
void decode_one(std::string_view source, const Record& p, std::vector<DecodedEvent>& records,
                std::vector<std::string>& warnings) {
  const std::span<const std::uint8_t> b(p.payload);
  // A bad checksum does not stop the decoding; a sample made from the packet carries crc_error.
  if (!p.crc_ok) warnings.push_back(checksum_warning(p.offset));
  switch (p.tag) {
    case 'C':
      // A 4-byte tick and an 8-byte time; a shorter payload is dropped without a warning.
      if (b.size() < 12) return;
      records.emplace_back(ClockAnchor{std::string(source), clamp_signed(read_i32(b, 0)),
                                       read_i64(b, 4), DeviceFamily::wrist});
      return;
    case 'D':
    case 'H': {
      // The flag marks a JSON payload, for either tag. Text that does not parse yields no record.
      if (p.flag) {
        auto v = format_kvd::parse_json_cstr(b);
        if (!v) return;
        records.emplace_back(Metadata{std::string(source),
                                      p.tag == 'D' ? "bootstrap_d" : "bootstrap_h", std::move(*v),
                                      DeviceFamily::wrist});
        return;
      }
      // Without the flag only 'D' holds a sample.
      if (p.tag == 'H') return;
      if (b.size() != 12 && b.size() != 20) {
        warnings.push_back(
            fmt::format("unexpected wrist D payload size {} at offset {}", b.size(), p.offset));
        return;
      }
      Sample s;
      s.source = std::string(source);
      s.family = "wrist_pair";
      s.tick = clamp_signed(read_i32(b, 0));
      const std::int32_t v[] = {read_i32(b, 4), read_i32(b, 8)};
      s.values = ValueMap(kPairLayout, v);
      // Only the 20-byte form has a sequence number, at byte 12; the 12-byte form leaves seq as it
      // was.
      if (b.size() == 20) s.seq = clamp_signed(read_i32(b, 12));
      s.crc_error = !p.crc_ok;
      s.device_family = DeviceFamily::wrist;
      records.emplace_back(std::move(s));
      return;
    }
    case 'I': {
      if (b.size() < 4) return;
      Marker m;
      m.source = std::string(source);
      m.name = "device";
      // The text follows the tick, so a payload of exactly 4 bytes gives an empty span here.
      m.label = format_kvd::cstr_payload_to_string(b.subspan(4));
      m.tick = clamp_signed(read_i32(b, 0));
      m.device_family = DeviceFamily::wrist;
      records.emplace_back(std::move(m));
      return;
    }
    default:
      return;
  }
}

}  // namespace

void append_wrist_packets(std::string_view source, std::span<const FramedPacket> packets,
                          const DecodeProgress& progress, std::vector<DecodedEvent>& records,
                          std::vector<std::string>& warnings) {
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (progress) progress(i + 1, packets.size());
    if (packets[i].framing != DeviceFamily::wrist) continue;
    decode_one(source, packets[i], records, warnings);
  }
}

void append_wrist_record(std::string_view source, const format_kvd::PacketView& r,
                         std::vector<DecodedEvent>& records, std::vector<std::string>& warnings) {
  if (r.framing == DeviceFamily::wrist) decode_one(source, r, records, warnings);
}

DecodeBatch decode_wrist_packets(std::string_view source, std::span<const FramedPacket> packets,
                                 const DecodeProgress& progress) {
  DecodeBatch out;
  append_wrist_packets(source, packets, progress, out.records, out.warnings);
  return out;
}

}  // namespace tzor::adapter_core
