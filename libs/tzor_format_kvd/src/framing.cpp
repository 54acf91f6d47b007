/*
 * Splits recording bytes into packets of the wrist or core framing, either one at a given offset
 * or as a stream of chunks through PacketFramer. Both ways rest on probe_packet, and when no
 * family is given both framings are tried and one is chosen. Probes yield views into the input,
 * which are copied before a packet is handed out as a FramedPacket. A stream takes any number of
 * push calls and then one finish, which closes the counters.
 */
#include "tzor/format_kvd/framing.hpp"

#include <fmt/format.h>

#include <cstring>

#include "tzor/format_kvd/framer_scan.hpp"

namespace tzor::format_kvd {

// The match is exact, so "Wrist" gives nothing.
std::optional<DeviceFamily> parse_device_family(std::string_view word) {
  if (word == "wrist") return DeviceFamily::wrist;
  if (word == "core") return DeviceFamily::core;
  return std::nullopt;
}

std::string KvdFormatError::message() const {
  switch (code) {
    case KvdErrc::Incomplete:
      return fmt::format("incomplete packet at offset {}", offset);
    case KvdErrc::Invalid:
      return fmt::format("invalid packet at offset {}: {}", offset, detail);
    case KvdErrc::SidecarRead:
      return fmt::format("sidecar read failed: {}", detail);
    case KvdErrc::SidecarDecode:
      return fmt::format("sidecar decode failed: {}", detail);
  }
  // Reached only for a code without a case above. Having no default label lets compilers warn
  // about an enumerator that is not handled.
  return {};
}

// Doubled braces are fmt's escape for literal ones: offset 12 gives "Incomplete { offset: 12 }".
std::string KvdFormatError::debug() const {
  switch (code) {
    case KvdErrc::Incomplete:
      return fmt::format("Incomplete {{ offset: {} }}", offset);
    case KvdErrc::Invalid:
      return fmt::format("Invalid {{ offset: {}, detail: \"{}\" }}", offset, detail);
    case KvdErrc::SidecarRead:
      return fmt::format("SidecarRead(\"{}\")", detail);
    case KvdErrc::SidecarDecode:
      return fmt::format("SidecarDecode(\"{}\")", detail);
  }
  return {};
}

Probe probe_packet_auto(std::span<const std::uint8_t> bytes, std::size_t pos) {
  Probe w = probe_packet(bytes, pos, DeviceFamily::wrist);
  Probe c = probe_packet(bytes, pos, DeviceFamily::core);
  const bool wok = w.status == ProbeStatus::Record;
  const bool cok = c.status == ProbeStatus::Record;
  if (wok && cok) {
    const std::uint8_t tag = bytes[pos];
    return (tag == 'C' || tag == 'H' || tag == 'I') ? w : c;
  }
  if (wok) return w;
  if (cok) return c;
  return w;
}

namespace {

// Expects a probe that is not a Record. A bad tag is reported ahead of the size, and the framing
// affects only the wording.
KvdFormatError to_error(const Probe& p, std::size_t pos, DeviceFamily framing) {
  if (p.status == ProbeStatus::Incomplete) return {KvdErrc::Incomplete, pos, {}};
  const bool core = framing == DeviceFamily::core;
  if (p.bad_tag) return {KvdErrc::Invalid, pos, core ? "non-ascii dev_id" : "non-ascii wrist tag"};
  return {KvdErrc::Invalid, pos,
          fmt::format("invalid {} size {}", core ? "core" : "wrist", p.length)};
}

std::expected<PacketView, KvdFormatError> parse_one(std::span<const std::uint8_t> bytes,
                                                    std::size_t pos, DeviceFamily framing) {
  Probe p = probe_packet(bytes, pos, framing);
  if (p.status != ProbeStatus::Record) return std::unexpected(to_error(p, pos, framing));
  return p.view;
}

}  // namespace

std::expected<PacketView, KvdFormatError> parse_wrist_packet(std::span<const std::uint8_t> bytes,
                                                             std::size_t pos) {
  return parse_one(bytes, pos, DeviceFamily::wrist);
}

std::expected<PacketView, KvdFormatError> parse_core_packet(std::span<const std::uint8_t> bytes,
                                                            std::size_t pos) {
  return parse_one(bytes, pos, DeviceFamily::core);
}

// Copies the payload so the packet can outlive the buffer. The values are positional and must
// follow the member order of FramedPacket.
FramedPacket to_owned(const PacketView& v) {
  return FramedPacket{v.framing, std::vector<std::uint8_t>(v.payload.begin(), v.payload.end()),
                      v.offset,  v.length,
                      v.flag,    v.crc_ok,
                      v.tag,     v.core_field};
}

// Without a mode, a failure is worded as a wrist error, because probe_packet_auto returns the
// wrist probe when neither framing fits. On success the caller continues at the returned next
// offset.
std::expected<ParsedPacket, KvdFormatError> parse_packet_at(std::span<const std::uint8_t> bytes,
                                                            std::size_t pos,
                                                            std::optional<DeviceFamily> mode) {
  if (mode) {
    auto r = parse_one(bytes, pos, *mode);
    if (!r) return std::unexpected(r.error());
    return ParsedPacket{to_owned(*r), r->next_offset};
  }
  Probe p = probe_packet_auto(bytes, pos);
  if (p.status != ProbeStatus::Record)
    return std::unexpected(to_error(p, pos, DeviceFamily::wrist));
  return ParsedPacket{to_owned(p.view), p.view.next_offset};
}

// Leftover bytes count as one invalid packet, however many there are. Swapping with an empty
// vector releases the memory, which clear() would not do, and a repeated call adds nothing more.
FramerStats FramerCounters::finish() {
  if (!buffer.empty()) ++invalid;
  std::vector<std::uint8_t>().swap(buffer);
  return FramerStats{packets, crc_errors, invalid, skipped_bytes, end_offset};
}

PacketFramer::PacketFramer(std::optional<DeviceFamily> mode, bool resync) : mode_(mode) {
  c_.resync = resync;
}

// Counts by the framing of each record, not by mode_, so the two tallies also hold when the family
// is detected. Each view is copied at once, before the framer's buffer can change.
std::vector<FramedPacket> PacketFramer::push(std::span<const std::uint8_t> chunk) {
  std::vector<FramedPacket> out;
  auto on_record = [&](const PacketView& v) {
    if (v.framing == DeviceFamily::core)
      ++core_packets_;
    else
      ++wrist_packets_;
    out.push_back(to_owned(v));
  };
  // The mode is looked at once per chunk, and the chosen probe is then used for the whole chunk.
  if (mode_) {
    const DeviceFamily f = *mode_;
    framer_push(
        c_, chunk,
        [f](std::span<const std::uint8_t> b, std::size_t i) { return probe_packet(b, i, f); },
        on_record);
  } else {
    framer_push(
        c_, chunk,
        [](std::span<const std::uint8_t> b, std::size_t i) { return probe_packet_auto(b, i); },
        on_record);
  }
  return out;
}

// Can be called only on an rvalue, as in std::move(framer).finish(), which marks the framer as
// used up.
FramerStats PacketFramer::finish() && {
  return c_.finish();
}

}  // namespace tzor::format_kvd
