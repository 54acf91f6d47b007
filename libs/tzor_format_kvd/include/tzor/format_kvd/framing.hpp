#pragma once
// Record framing of the .kvd byte stream: tagged records with a length word and a one-byte
// XOR checksum, in two framings (wrist, core) that differ only in how byte 2 is packed.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tzor/format_kvd/device_family.hpp"

namespace tzor::format_kvd {

enum class KvdErrc : std::uint8_t {
  Incomplete,     // fewer bytes than the record needs: wait for more
  Invalid,        // no record can start here
  SidecarRead,    // the sidecar file could not be read
  SidecarDecode,  // the sidecar bytes are not a valid sidecar document
};

struct KvdFormatError {
  KvdErrc code{};
  std::uint64_t offset = 0;  // Incomplete, Invalid
  std::string detail;        // Invalid: the parser's detail; sidecar errors: the cause text
  // "incomplete packet at offset {}", "invalid packet at offset {}: {}",
  // "sidecar read failed: {}", "sidecar decode failed: {}".
  std::string message() const;
  // Variant name with its named fields, e.g. Invalid { offset: 3, detail: "..." }.
  std::string debug() const;
  friend bool operator==(const KvdFormatError&, const KvdFormatError&) = default;
};

// A record borrowed from the bytes it was framed in.
struct PacketView {
  DeviceFamily framing{};
  std::span<const std::uint8_t> payload;  // bytes 4..length-1, checksum byte included
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool flag = false;
  bool crc_ok = false;
  std::uint8_t tag = 0;
  std::uint8_t core_field = 0;
  std::uint64_t next_offset = 0;  // offset + length
};

struct FramedPacket {
  DeviceFamily framing{};
  std::vector<std::uint8_t> payload;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool flag = false;
  bool crc_ok = false;
  std::uint8_t tag = 0;
  std::uint8_t core_field = 0;
  friend bool operator==(const FramedPacket&, const FramedPacket&) = default;
};

struct ParsedPacket {
  FramedPacket packet;
  std::uint64_t next_offset = 0;
};

struct FramerStats {
  std::uint64_t packets = 0;
  std::uint64_t crc_errors = 0;
  std::uint64_t invalid = 0;
  std::uint64_t skipped_bytes = 0;
  std::uint64_t end_offset = 0;
  friend bool operator==(const FramerStats&, const FramerStats&) = default;
};

std::expected<PacketView, KvdFormatError> parse_wrist_packet(std::span<const std::uint8_t> bytes,
                                                             std::size_t pos);
std::expected<PacketView, KvdFormatError> parse_core_packet(std::span<const std::uint8_t> bytes,
                                                            std::size_t pos);
// mode absent: automatic selection between the two framings.
std::expected<ParsedPacket, KvdFormatError> parse_packet_at(std::span<const std::uint8_t> bytes,
                                                            std::size_t pos,
                                                            std::optional<DeviceFamily> mode);

FramedPacket to_owned(const PacketView& v);

// Outcome of framing at one position without building error texts (the framers' hot path).
enum class ProbeStatus : std::uint8_t { Record, Incomplete, Invalid };

struct Probe {
  ProbeStatus status = ProbeStatus::Incomplete;
  PacketView view;           // Record
  std::uint64_t length = 0;  // Invalid on a size: the length read
  bool bad_tag = false;      // Invalid on the tag
};

// Defined here so that the framers' scan loops inline it.
namespace detail {

// XOR of n bytes, eight at a time.
inline std::uint8_t xor_bytes(const std::uint8_t* b, std::size_t n) {
  std::uint64_t acc = 0;
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    std::uint64_t w;
    std::memcpy(&w, b + k, 8);
    acc ^= w;
  }
  if constexpr (std::endian::native == std::endian::little) {
    // The last n - k bytes through one load that ends at b + n, its leading bytes shifted out.
    if (k < n && n >= 8) {
      std::uint64_t w;
      std::memcpy(&w, b + n - 8, 8);
      acc ^= w >> (8 * (8 - (n - k)));
      k = n;
    }
  }
  acc ^= acc >> 32;
  acc ^= acc >> 16;
  acc ^= acc >> 8;
  auto x = static_cast<std::uint8_t>(acc);
  for (; k < n; ++k) x ^= b[k];
  return x;
}

// What a record's first three bytes say under a framing: its length (12 bits for core, 15 for
// wrist) and whether a record starts there at all or the byte is skipped. The probe decides by
// this alone, and so does every walk that frames without building views.
struct RecordHeader {
  std::size_t length;
  bool bad_tag;  // the tag's top bit is set
  // Not a bad tag, and long enough for the tag, the length word and the checksum.
  bool starts() const noexcept { return !bad_tag && length >= 4; }
};
inline RecordHeader record_header(const std::uint8_t* b, DeviceFamily framing) noexcept {
  const std::size_t word = static_cast<std::size_t>(b[1] | (b[2] << 8));
  return {word & (framing == DeviceFamily::core ? 0x0FFFu : 0x7FFFu), (b[0] & 0x80) != 0};
}
inline constexpr std::size_t kLongestCoreRecord = 0x0FFF;

}  // namespace detail

inline Probe probe_packet(std::span<const std::uint8_t> bytes, std::size_t pos,
                          DeviceFamily framing) {
  Probe p;
  if (pos > bytes.size() || bytes.size() - pos < 4) {
    p.status = ProbeStatus::Incomplete;
    return p;
  }
  const std::uint8_t* b = bytes.data() + pos;
  const detail::RecordHeader h = detail::record_header(b, framing);
  if (h.bad_tag) {
    p.status = ProbeStatus::Invalid;
    p.bad_tag = true;
    return p;
  }
  const std::size_t length = h.length;
  if (!h.starts()) {
    p.status = ProbeStatus::Invalid;
    p.length = length;
    return p;
  }
  const std::uint16_t word = static_cast<std::uint16_t>(b[1] | (b[2] << 8));
  const bool core = framing == DeviceFamily::core;
  if (bytes.size() - pos < length) {
    p.status = ProbeStatus::Incomplete;
    return p;
  }
  const std::uint8_t x = detail::xor_bytes(b, length - 1);
  p.status = ProbeStatus::Record;
  p.view.framing = framing;
  p.view.payload = bytes.subspan(pos + 4, length - 4);
  p.view.offset = pos;
  p.view.length = length;
  p.view.flag = (word >> 15) != 0;
  p.view.crc_ok = x == b[length - 1];
  p.view.tag = b[0];
  p.view.core_field = core ? static_cast<std::uint8_t>((word >> 12) & 7) : 0;
  p.view.next_offset = pos + length;
  return p;
}

Probe probe_packet_auto(std::span<const std::uint8_t> bytes, std::size_t pos);

// Counters and buffer shared by the streaming framers.
struct FramerCounters {
  std::vector<std::uint8_t> buffer;
  std::uint64_t base_offset = 0;
  std::uint64_t packets = 0;
  std::uint64_t crc_errors = 0;
  std::uint64_t invalid = 0;
  std::uint64_t skipped_bytes = 0;
  std::uint64_t end_offset = 0;
  bool resync = true;

  FramerStats finish();
};

class PacketFramer {
 public:
  PacketFramer(std::optional<DeviceFamily> mode, bool resync);

  // Records completed by this chunk, in stream order, with absolute offsets.
  std::vector<FramedPacket> push(std::span<const std::uint8_t> chunk);
  FramerStats finish() &&;

  std::uint64_t wrist_packets() const { return wrist_packets_; }
  std::uint64_t core_packets() const { return core_packets_; }
  std::uint64_t base_offset() const { return c_.base_offset; }
  std::size_t buffered() const { return c_.buffer.size(); }

 private:
  FramerCounters c_;
  std::optional<DeviceFamily> mode_;
  std::uint64_t wrist_packets_ = 0;
  std::uint64_t core_packets_ = 0;
};

}  // namespace tzor::format_kvd
