#pragma once
// Payload decoders: framed records of either family into decoded records and warnings.

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/adapter_core/decoded_event.hpp"
#include "tzor/format_kvd/framing.hpp"

namespace tzor::adapter_core {

using format_kvd::FramedPacket;

// Called before each record with its 1-based index and the list length.
using DecodeProgress = std::function<void(std::size_t, std::size_t)>;

DecodeBatch decode_core_packets(std::string_view source, std::span<const FramedPacket> packets,
                                const DecodeProgress& progress = {});
DecodeBatch decode_wrist_packets(std::string_view source, std::span<const FramedPacket> packets,
                                 const DecodeProgress& progress = {});

// The same, appending to the caller's lists: a session's records go straight into its own list,
// with no list per batch grown and then copied over. At a session's size such lists are fresh
// pages, and a batch's threads faulting them in at once was what kept it from scaling.
void append_core_packets(std::string_view source, std::span<const FramedPacket> packets,
                         const DecodeProgress& progress, std::vector<DecodedEvent>& records,
                         std::vector<std::string>& warnings);
void append_wrist_packets(std::string_view source, std::span<const FramedPacket> packets,
                          const DecodeProgress& progress, std::vector<DecodedEvent>& records,
                          std::vector<std::string>& warnings);

// One record of its family, read where it lies in the stream (a record of the other family adds
// nothing): the same records and warnings as the lists above give for it.
void append_core_record(std::string_view source, const format_kvd::PacketView& record,
                        std::vector<DecodedEvent>& records, std::vector<std::string>& warnings);
void append_wrist_record(std::string_view source, const format_kvd::PacketView& record,
                         std::vector<DecodedEvent>& records, std::vector<std::string>& warnings);

// Decodes with the source name "session", appends to the caller's lists and adds the number of
// records made to `record_counter`.
void decode_packet_batch(bool core, std::span<const FramedPacket> packets,
                         std::vector<DecodedEvent>& records, std::vector<std::string>& warnings,
                         std::uint64_t& record_counter);

// Size rules of the short families with one dummy value. Returns the warning text, or nothing
// when the payload carries a full first frame of `channels` values.
std::optional<std::string> short_family_size_warning(std::size_t size, std::size_t channels,
                                                     std::uint64_t offset);

// Little-endian field readers over a payload (the caller checks the size).
inline std::uint32_t read_u32(std::span<const std::uint8_t> p, std::size_t at) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t v;
    std::memcpy(&v, p.data() + at, 4);
    return v;
  } else {
    return static_cast<std::uint32_t>(p[at]) | (static_cast<std::uint32_t>(p[at + 1]) << 8) |
           (static_cast<std::uint32_t>(p[at + 2]) << 16) |
           (static_cast<std::uint32_t>(p[at + 3]) << 24);
  }
}
inline std::int32_t read_i32(std::span<const std::uint8_t> p, std::size_t at) {
  return static_cast<std::int32_t>(read_u32(p, at));
}
inline std::int16_t read_i16(std::span<const std::uint8_t> p, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[at] | (p[at + 1] << 8)));
}
inline std::int64_t read_i64(std::span<const std::uint8_t> p, std::size_t at) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(read_u32(p, at)) |
                                   (static_cast<std::uint64_t>(read_u32(p, at + 4)) << 32));
}

}  // namespace tzor::adapter_core
