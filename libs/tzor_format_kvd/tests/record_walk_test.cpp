// The core record walk against the probe's own framing: the same records counted, the same
// device records handed on, whatever the pieces and however the lanes split them.
#include "tzor/format_kvd/record_walk.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tzor/format_kvd/testing/kvd_records.hpp"

namespace tzor::format_kvd {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Framed {
  std::uint64_t records = 0;
  std::vector<std::uint64_t> devices;  // offsets of the device records
  friend bool operator==(const Framed&, const Framed&) = default;
};

// The probe, one position at a time, up to the first incomplete record.
Framed probe_framing(const Bytes& s) {
  Framed f;
  std::size_t pos = 0;
  for (;;) {
    const Probe p = probe_packet(s, pos, DeviceFamily::core);
    if (p.status == ProbeStatus::Incomplete) break;
    if (p.status == ProbeStatus::Invalid) {
      ++pos;
      continue;
    }
    ++f.records;
    if (p.view.tag == kDeviceRecordTag) f.devices.push_back(p.view.offset);
    pos = static_cast<std::size_t>(p.view.next_offset);
  }
  return f;
}

// The walk over pieces of `piece` bytes, each framed behind the unframed tail of the last.
Framed walked(const Bytes& s, std::size_t piece) {
  Framed f;
  CoreRecordWalk walk;
  Bytes buffer;
  std::uint64_t base = 0;  // stream offset of buffer[0]
  const CoreRecordWalk::OnDeviceRecord on_device = [&](const PacketView& v) {
    EXPECT_EQ(v.tag, kDeviceRecordTag);
    f.devices.push_back(base + v.offset);
  };
  for (std::size_t at = 0; at <= s.size(); at += piece) {
    const std::size_t n = std::min(piece, s.size() - at);
    buffer.insert(buffer.end(), s.begin() + static_cast<std::ptrdiff_t>(at),
                  s.begin() + static_cast<std::ptrdiff_t>(at + n));
    const std::size_t pos = walk.frame(buffer, 0, on_device);
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(pos));
    base += pos;
    if (n == 0) break;
  }
  f.records = walk.records();
  return f;
}

// Records of every length a core record can have among noise, device records and bad checksums.
Bytes random_stream(std::mt19937& rng, std::size_t target, int noise_share) {
  Bytes s;
  std::uniform_int_distribution<int> byte(0, 255), percent(0, 99), small(0, 60);
  const std::uint8_t tags[] = {'A', 'B', 'D', 'G', 'M', 'E', kDeviceRecordTag};
  while (s.size() < target) {
    if (percent(rng) < noise_share) {
      s.push_back(static_cast<std::uint8_t>(byte(rng)));
      continue;
    }
    kvdtest::Rec r;
    r.tag = tags[static_cast<std::size_t>(byte(rng)) % std::size(tags)];
    r.body.resize(percent(rng) == 0 ? 4000 : static_cast<std::size_t>(small(rng)));
    for (auto& b : r.body) b = static_cast<std::uint8_t>(byte(rng));
    r.bad_crc = percent(rng) < 2;
    kvdtest::append(s, kvdtest::encode(r));
  }
  return s;
}

TEST(CoreRecordWalk, FramesAsTheProbeDoes) {
  struct Case {
    const char* what;
    std::size_t size;
    int noise_share;
    std::size_t piece;
  } cases[] = {
      {"clean stream, one piece (the lanes)", 1 << 20, 0, 1 << 21},
      {"clean stream, pieces of 1 MiB", 3 << 20, 0, 1 << 20},
      {"noisy stream, pieces of 1 MiB", 3 << 20, 5, 1 << 20},
      {"mostly noise", 1 << 20, 60, 1 << 18},
      {"pieces shorter than a record", 1 << 16, 0, 7},
      {"pieces too short for the lanes", 1 << 18, 2, 40000},
  };
  std::mt19937 rng(20261229);
  for (const auto& c : cases) {
    const Bytes s = random_stream(rng, c.size, c.noise_share);
    const Framed want = probe_framing(s);
    ASSERT_GT(want.devices.size(), 0u) << c.what;
    EXPECT_EQ(walked(s, c.piece), want) << c.what;
  }
}

TEST(CoreRecordWalk, StopsAtTheFirstIncompleteRecord) {
  Bytes s = kvdtest::encode({kDeviceRecordTag, {1, 2, 3}});
  const std::size_t first = s.size();
  kvdtest::append(s, kvdtest::encode({'E', Bytes(50, 7)}));
  s.resize(s.size() - 1);
  CoreRecordWalk walk;
  std::vector<std::uint64_t> devices;
  const std::size_t at =
      walk.frame(s, 0, [&](const PacketView& v) { devices.push_back(v.offset); });
  EXPECT_EQ(at, first);
  EXPECT_EQ(walk.records(), 1u);
  EXPECT_EQ(devices, std::vector<std::uint64_t>{0});
  EXPECT_EQ(walk.frame(Bytes{}, 0, [](const PacketView&) {}), 0u);
}

}  // namespace
}  // namespace tzor::format_kvd
