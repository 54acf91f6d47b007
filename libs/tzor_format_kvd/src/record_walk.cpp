#include "tzor/format_kvd/record_walk.hpp"

#include <algorithm>
#include <vector>

namespace tzor::format_kvd {
namespace {

// Out of line: device records are rare, and the walks below stay small enough to keep their
// state in registers.
[[gnu::noinline]] void take_device_record_at(std::span<const std::uint8_t> bytes, std::size_t pos,
                                             const CoreRecordWalk::OnDeviceRecord& on_device) {
  on_device(probe_packet(bytes, pos, DeviceFamily::core).view);
}

// What the framer's probe decides at a position with at least four bytes: a record (`valid`, of
// `length` bytes) or a byte to skip. Whether the record is whole is the caller's question.
struct Header {
  std::size_t length;
  bool valid;
  bool device;
};
[[gnu::always_inline]] inline std::size_t length_at(const std::uint8_t* h) {
  return detail::record_header(h, DeviceFamily::core).length;
}
[[gnu::always_inline]] inline Header header_at(const std::uint8_t* h) {
  const detail::RecordHeader r = detail::record_header(h, DeviceFamily::core);
  const bool valid = r.starts();
  return {r.length, valid, valid && h[0] == kDeviceRecordTag};
}
constexpr std::size_t kLongestRecord = detail::kLongestCoreRecord;

// Frames bytes[pos, size) as the probe does and stops at the first incomplete record, whose
// position it returns. The probe itself runs only for device records: the walk needs no more
// than each record's first three bytes, where the probe also builds the view and the checksum.
std::size_t frame_complete_records(std::span<const std::uint8_t> bytes, std::size_t pos,
                                   std::uint64_t& framed,
                                   const CoreRecordWalk::OnDeviceRecord& on_device) {
  const std::uint8_t* const b = bytes.data();
  const std::size_t size = bytes.size();
  std::uint64_t records = 0;
  while (size - pos >= 4) {
    const Header h = header_at(b + pos);
    if (h.valid && size - pos < h.length) break;
    if (h.device) [[unlikely]]
      take_device_record_at(bytes, pos, on_device);
    records += h.valid;
    pos += h.valid ? h.length : 1;
  }
  framed += records;
  return pos;
}

// A position where three records follow each other, each with a good checksum: almost surely one
// the walk from the start of the file reaches too. Only a hint (a recording may hold bad
// checksums): `from` when none is found in the next 4096 bytes.
std::size_t likely_record_start(const std::uint8_t* b, std::size_t from, std::size_t limit) {
  const std::size_t stop = std::min(from + 4096, limit);
  for (std::size_t p = from; p < stop; ++p) {
    std::size_t y = p;
    int n = 0;
    for (; n < 3; ++n) {
      const Header h = header_at(b + y);
      if (!h.valid || h.length >= limit - y) break;
      if (detail::xor_bytes(b + y, h.length - 1) != b[y + h.length - 1]) break;
      y += h.length;
    }
    if (n == 3) return p;
  }
  return from;
}

}  // namespace

// The framing of a piece is one chain (each record's length gives the next position), so a
// single walk waits on every length it loads. This walks four lanes at once, each from its own
// quarter of the piece, then joins them: the walk from the true start goes on into the next
// lane until it lands on a position that lane also visited; from there the two are the same
// walk (the next position depends on the bytes at this one only). The lanes start at likely
// record positions, so they usually join at once; a lane that is not joined within its first
// positions, or that holds more device records than it keeps, is walked again by the single walk.
class CoreRecordWalk::Lanes {
 public:
  static constexpr int kLanes = 4;
  static constexpr std::size_t kLeastBytes = 16 << 10;  // per lane, for the lanes to pay

  // Frames [pos, end) of `bytes`, where every position has a whole record or a byte to skip
  // before the piece ends (end + 4095 <= size). Returns the position reached (>= end).
  std::size_t frame(std::span<const std::uint8_t> bytes, std::size_t pos, std::size_t end,
                    std::uint64_t& framed, const OnDeviceRecord& on_device) {
    const std::uint8_t* const b = bytes.data();
    const std::size_t quarter = (end - pos) / kLanes;
    std::size_t bound[kLanes + 1];
    bound[0] = pos;
    for (int j = 1; j < kLanes; ++j) bound[j] = pos + quarter * j;
    bound[kLanes] = end;
    for (int j = 1; j < kLanes; ++j) bound[j] = likely_record_start(b, bound[j], bound[j + 1]);
    std::size_t x[kLanes];
    std::uint64_t r[kLanes] = {};
    for (int j = 0; j < kLanes; ++j) {
      x[j] = bound[j];
      devices_[j] = 0;
      marks_[j] = 0;
      overflow_[j] = false;
    }
    // The first positions of each lane, where the walk from the true start is to join it.
    for (int j = 0; j < kLanes; ++j)
      while (marks_[j] < kMarks && x[j] < bound[j + 1]) {
        mark_at_[j][marks_[j]] = x[j];
        records_before_[j][marks_[j]] = r[j];
        ++marks_[j];
        step(b, j, x[j], r[j]);
      }
    {
      // Rounds where each lane frames a record that is no device record; any other round goes
      // through `step` (few registers are left for counters beside the four positions).
      std::size_t x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
      const std::size_t e0 = bound[1], e1 = bound[2], e2 = bound[3], e3 = bound[4];
      std::uint64_t plain_rounds = 0;
      while (x0 < e0 && x1 < e1 && x2 < e2 && x3 < e3) {
        const std::uint8_t *h0 = b + x0, *h1 = b + x1, *h2 = b + x2, *h3 = b + x3;
        const std::size_t n0 = length_at(h0), n1 = length_at(h1), n2 = length_at(h2),
                          n3 = length_at(h3);
        // header_at's decision for the four at once, in bit operations: no lane may branch.
        const bool plain = ((h0[0] | h1[0] | h2[0] | h3[0]) & 0x80) == 0 &&
                           !((n0 < 4) | (n1 < 4) | (n2 < 4) | (n3 < 4)) &&
                           !((h0[0] == kDeviceRecordTag) | (h1[0] == kDeviceRecordTag) |
                             (h2[0] == kDeviceRecordTag) | (h3[0] == kDeviceRecordTag));
        if (!plain) [[unlikely]] {
          step(b, 0, x0, r[0]);
          step(b, 1, x1, r[1]);
          step(b, 2, x2, r[2]);
          step(b, 3, x3, r[3]);
          continue;
        }
        x0 += n0;
        x1 += n1;
        x2 += n2;
        x3 += n3;
        ++plain_rounds;
      }
      x[0] = x0;
      x[1] = x1;
      x[2] = x2;
      x[3] = x3;
      for (auto& n : r) n += plain_rounds;
    }
    for (int j = 0; j < kLanes; ++j)
      while (x[j] < bound[j + 1]) step(b, j, x[j], r[j]);

    // The walk from the true start: `at` is where it stands, `records` what it framed. It joins
    // each lane where it lands on one of the lane's first positions, and takes the lane from
    // there; a lane it never meets there (or one holding more device records than it kept) it
    // walks itself.
    std::size_t at = pos;
    std::uint64_t records = 0;
    joined_devices_.clear();
    auto walk_one = [&] {
      const Header h = header_at(b + at);
      if (h.device) joined_devices_.push_back(at);
      records += h.valid;
      at += h.valid ? h.length : 1;
    };
    for (int j = 0; j < kLanes; ++j) {
      int m = 0;
      bool joined = false;
      while (!overflow_[j]) {
        while (m < marks_[j] && mark_at_[j][m] < at) ++m;
        if (m == marks_[j]) break;
        if (mark_at_[j][m] == at) {
          joined = true;
          break;
        }
        walk_one();
      }
      if (!joined) {
        while (at < bound[j + 1]) walk_one();
        continue;
      }
      records += r[j] - records_before_[j][m];
      for (int k = 0; k < devices_[j]; ++k)
        if (device_at_[j][k] >= at) joined_devices_.push_back(device_at_[j][k]);
      at = x[j];
    }
    for (const std::size_t d : joined_devices_) take_device_record_at(bytes, d, on_device);
    framed += records;
    return at;
  }

 private:
  static constexpr int kMarks = 64;
  static constexpr int kDevices = 64;

  [[gnu::always_inline]] void step(const std::uint8_t* b, int lane, std::size_t& x,
                                   std::uint64_t& r) {
    const Header h = header_at(b + x);
    if (h.device) {
      if (devices_[lane] < kDevices)
        device_at_[lane][devices_[lane]++] = x;
      else
        overflow_[lane] = true;
    }
    r += h.valid;
    x += h.valid ? h.length : 1;
  }

  std::size_t mark_at_[kLanes][kMarks];
  std::uint64_t records_before_[kLanes][kMarks];
  int marks_[kLanes];
  std::size_t device_at_[kLanes][kDevices];
  int devices_[kLanes];
  bool overflow_[kLanes];
  std::vector<std::size_t> joined_devices_;
};

CoreRecordWalk::CoreRecordWalk() : lanes_(std::make_unique<Lanes>()) {}
CoreRecordWalk::~CoreRecordWalk() = default;

// On lanes where the piece is long enough, then with the single walk up to its first incomplete
// record.
std::size_t CoreRecordWalk::frame(std::span<const std::uint8_t> bytes, std::size_t pos,
                                  const OnDeviceRecord& on_device) {
  const std::size_t size = bytes.size();
  if (size > kLongestRecord && size - kLongestRecord > pos &&
      size - kLongestRecord - pos >= Lanes::kLanes * Lanes::kLeastBytes) {
    pos = lanes_->frame(bytes, pos, size - kLongestRecord, records_, on_device);
  }
  return frame_complete_records(bytes, pos, records_, on_device);
}

}  // namespace tzor::format_kvd
