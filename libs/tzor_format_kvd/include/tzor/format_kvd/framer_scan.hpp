#pragma once
// The scan loop shared by the streaming framers. A chunk is scanned where it lies; only a
// record left unfinished at the end of a chunk is copied, and a buffered tail is completed
// from the start of the next chunk without copying the whole chunk behind it.

#include <algorithm>
#include <cstddef>
#include <span>

#include "tzor/format_kvd/framing.hpp"

namespace tzor::format_kvd::detail {

enum class ScanStop { End, Incomplete, Abort };

// Scans start positions [i, limit) of data (absolute offset of data[0] is base). The position
// and the counters stay in locals while scanning: the records' sinks store through references
// of the same types, which would otherwise make every store reload them.
template <class ProbeFn, class OnRecord>
ScanStop scan_span(FramerCounters& c, std::span<const std::uint8_t> data, std::uint64_t base,
                   std::size_t& i_out, std::size_t limit, ProbeFn& probe, OnRecord& on_record) {
  std::size_t i = i_out;
  std::uint64_t packets = c.packets, crc_errors = c.crc_errors, invalid = c.invalid,
                skipped = c.skipped_bytes, end_offset = c.end_offset;
  ScanStop stop = ScanStop::End;
  while (i < limit) {
    Probe p = probe(data, i);
    if (p.status == ProbeStatus::Record) {
      if (!p.view.crc_ok) ++crc_errors;
      ++packets;
      end_offset = base + p.view.next_offset;
      i = static_cast<std::size_t>(p.view.next_offset);
      p.view.offset += base;
      p.view.next_offset += base;
      on_record(p.view);
    } else if (p.status == ProbeStatus::Incomplete) {
      stop = ScanStop::Incomplete;
      break;
    } else {
      ++invalid;
      if (!c.resync) {
        end_offset = base + i;
        stop = ScanStop::Abort;
        break;
      }
      ++skipped;
      ++i;
    }
  }
  i_out = i;
  c.packets = packets;
  c.crc_errors = crc_errors;
  c.invalid = invalid;
  c.skipped_bytes = skipped;
  c.end_offset = end_offset;
  return stop;
}

// Largest record (15-bit wrist length) plus margin: a buffered tail joined with this many bytes
// of the next chunk always holds every record that starts inside the tail.
inline constexpr std::size_t kJoinBytes = 65536;

}  // namespace tzor::format_kvd::detail

namespace tzor::format_kvd {

// Frames `chunk` as the continuation of the stream behind `c`, calling `probe(bytes, pos)` at
// each start position and `on_record(view)` for each record completed, in stream order and
// with absolute offsets. A record left unfinished at the end is kept in `c.buffer`.
template <class ProbeFn, class OnRecord>
void framer_push(FramerCounters& c, std::span<const std::uint8_t> chunk, ProbeFn probe,
                 OnRecord on_record) {
  std::size_t ci = 0;  // where scanning of the chunk itself begins
  std::uint64_t chunk_base = c.base_offset + c.buffer.size();
  if (!c.buffer.empty()) {
    const std::size_t tail = c.buffer.size();
    // The tail is one unfinished record. Once its length word is in, it needs at most the 15-bit
    // length (the wider of the two framings) and nothing else of the tail is scanned: join only
    // that much.
    std::size_t need = detail::kJoinBytes;
    if (tail >= 4) {
      const std::size_t length = detail::record_header(c.buffer.data(), DeviceFamily::wrist).length;
      if (length > tail) need = length - tail;
    }
    const std::size_t take = std::min(chunk.size(), need);
    c.buffer.insert(c.buffer.end(), chunk.begin(), chunk.begin() + take);
    const bool whole = take == chunk.size();
    std::span<const std::uint8_t> buf(c.buffer);
    std::size_t i = 0;
    detail::ScanStop stop =
        detail::scan_span(c, buf, c.base_offset, i, whole ? buf.size() : tail, probe, on_record);
    if (stop == detail::ScanStop::Abort) {
      c.base_offset += i;
      c.buffer.clear();
      return;
    }
    if (whole) {
      c.buffer.erase(c.buffer.begin(), c.buffer.begin() + static_cast<std::ptrdiff_t>(i));
      c.base_offset += i;
      return;
    }
    if (i < tail) {
      // Cannot happen while kJoinBytes exceeds the longest record; kept as the slow, safe road.
      c.buffer.insert(c.buffer.end(), chunk.begin() + take, chunk.end());
      std::span<const std::uint8_t> all(c.buffer);
      if (detail::scan_span(c, all, c.base_offset, i, all.size(), probe, on_record) ==
          detail::ScanStop::Abort) {
        c.base_offset += i;
        c.buffer.clear();
        return;
      }
      c.buffer.erase(c.buffer.begin(), c.buffer.begin() + static_cast<std::ptrdiff_t>(i));
      c.base_offset += i;
      return;
    }
    ci = i - tail;
    c.buffer.clear();
    c.base_offset = chunk_base;
  }
  std::size_t i = ci;
  const detail::ScanStop stop =
      detail::scan_span(c, chunk, chunk_base, i, chunk.size(), probe, on_record);
  if (stop == detail::ScanStop::Abort) {
    c.base_offset = chunk_base + i;
    c.buffer.clear();
    return;
  }
  c.buffer.assign(chunk.begin() + static_cast<std::ptrdiff_t>(i), chunk.end());
  c.base_offset = chunk_base + i;
}

}  // namespace tzor::format_kvd
