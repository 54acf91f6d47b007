/*
 * Exercises the functions that write channel, tick and filtered lead values to .bin files in a
 * temporary folder, then checks the returned names and what landed on disk. Results are read back
 * through one big-endian reader, so the tests depend on the byte layout and not on the writer's
 * own code. The channel tests share a nine-channel list, long enough to spill past one group of
 * writer threads. Error tests pass in their own writer or an unusable path, and look at which
 * error wins and which files exist afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "temp_dir.hpp"
#include "tzor/api/bundle/catalogue.hpp"
#include "tzor/api/bundle/writers.hpp"

namespace tzor::api::bundle {
namespace {

namespace fs = std::filesystem;

using tzor::api::testing::TempDir;

// Joins four bytes at a time, highest first. The cast through uint8_t keeps a byte such as 0xFF
// from sign-extending over the others. One to three trailing bytes are dropped, and a file that
// can't be opened reads as an empty vector.
std::vector<std::int32_t> read_be(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  const std::string b(std::istreambuf_iterator<char>(in), {});
  std::vector<std::int32_t> out;
  for (std::size_t i = 0; i + 4 <= b.size(); i += 4) {
    const auto u =
        (std::uint32_t(std::uint8_t(b[i])) << 24) | (std::uint32_t(std::uint8_t(b[i + 1])) << 16) |
        (std::uint32_t(std::uint8_t(b[i + 2])) << 8) | std::uint32_t(std::uint8_t(b[i + 3]));
    out.push_back(static_cast<std::int32_t>(u));
  }
  return out;
}

const std::vector<std::string_view> kNine{"ECG",  "V2ecg", "SCL",  "Visrc", "BAT",
                                          "P_sc", "T_sc",  "magX", "MXR"};

std::vector<decode::BundleChannel> nine_channels() {
  std::vector<decode::BundleChannel> out;
  std::int32_t v = 0;
  // Braced initialisers are evaluated left to right, so v++ takes effect before -v is read: the
  // first channel holds {0, -1}, the second {1, -2}. No two channels share contents, so a swapped
  // file would show.
  for (auto name : kNine)
    out.push_back(decode::BundleChannel{std::vector<std::int32_t>{v++, -v},
                                        *direct_channel_spec(name), false});
  return out;
}

TEST(ChannelWritersTest, NineChannelsInGroupsNamesInListOrder) {
  TempDir dir;
  const auto channels = nine_channels();
  const auto names = write_channel_bins(dir.path(), channels);
  ASSERT_TRUE(names) << names.error().message;
  ASSERT_EQ(names->size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ((*names)[i], std::string(kNine[i]) + ".bin");
    const auto s = channels[i].samples();
    EXPECT_EQ(read_be(dir.path() / (*names)[i]), std::vector<std::int32_t>(s.begin(), s.end()));
  }
}

TEST(ChannelWritersTest, FirstErrorInListOrderAndLaterGroupsNotStarted) {
  TempDir dir;
  const auto channels = nine_channels();
  // Atomic because the writer runs on several threads at once.
  std::atomic<int> calls{0};
  const ChannelBinWriter writer =
      [&](const fs::path& folder,
          const decode::BundleChannel& c) -> std::expected<std::string, WorkerError> {
    ++calls;
    if (c.descriptor.name == "Visrc") return std::unexpected(WorkerError::plain("fourth"));
    if (c.descriptor.name == "SCL") return std::unexpected(WorkerError::plain("third"));
    // ECG is first in the list, so its exception must win over the errors returned for SCL and
    // Visrc, whichever thread finishes first. V2ecg is written normally in the same group.
    if (c.descriptor.name == "ECG") throw std::runtime_error("boom");
    return write_channel_bin(folder, c);
  };
  const auto r = write_channel_bins(dir.path(), channels, writer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "channel writer thread panicked");
  EXPECT_TRUE(r.error().causes.empty());
  EXPECT_EQ(calls.load(), 4);  // the whole first group, nothing of the second
  EXPECT_TRUE(fs::exists(dir.path() / "V2ecg.bin"));
  EXPECT_FALSE(fs::exists(dir.path() / "BAT.bin"));
}

TEST(ChannelWritersTest, RefusedThreadsWriteOnTheCallingThread) {
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::thread::id> ran(6);
  const auto r = run_writer_groups(
      6,
      [&](std::size_t i) -> std::expected<std::string, WorkerError> {
        ran[i] = std::this_thread::get_id();
        return "n" + std::to_string(i);
      },
      "x", [](std::size_t i) { return i % 2 == 1; });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<std::string>{"n0", "n1", "n2", "n3", "n4", "n5"}));
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(ran[i] == caller, i % 2 == 1) << i;
}

TEST(ChannelWritersTest, EmptyListWritesNothing) {
  TempDir dir;
  const auto r = write_channel_bins(dir.path(), {});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(TickWritersTest, WritesGroupAndNamesMissingTick) {
  TempDir dir;
  TickMap ticks{{"TicksA", {1, 2, 3}}, {"TicksM", {}}};
  const std::vector<std::string> group{"TicksA", "TicksM"};
  const auto r = tick_writer_threads(ticks, group, dir.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<std::string>{"TicksA.bin", "TicksM.bin"}));
  EXPECT_EQ(read_be(dir.path() / "TicksA.bin"), (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(fs::file_size(dir.path() / "TicksM.bin"), 0u);

  const std::vector<std::string> bad{"TicksA", "TicksG"};
  const auto e = tick_writer_threads(ticks, bad, dir.path());
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, "missing tick file values for TicksG");

  // The folder is never created, so both writers fail; the error reported is that of the first
  // name in the group.
  const auto w = tick_writer_threads(ticks, group, dir.path() / "absent");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message, "writing " + (dir.path() / "absent" / "TicksA.bin").string());
}

TEST(FilteredLeadTest, RoundingClampAndOrder) {
  TempDir dir;
  ecg::LeadMap leads;
  leads["V3ecg"].filtered = {2.5, -2.5, 3.0e10, -1e300, std::nan(""), 0.49};
  leads["ECG"].filtered = {1.0};
  std::vector<std::string> written;
  ASSERT_TRUE(write_filtered_lead_bins(dir.path(), leads, written));
  EXPECT_EQ(written, (std::vector<std::string>{"FILTECG.bin", "FILTV3ecg.bin"}));
  // Halves go away from zero (2.5 to 3, -2.5 to -3), values outside the 32-bit range stop at its
  // ends, and NaN becomes 0. The names come out with ECG before V3ecg although V3ecg was inserted
  // first.
  EXPECT_EQ(read_be(dir.path() / "FILTV3ecg.bin"),
            (std::vector<std::int32_t>{3, -3, INT_MAX, INT_MIN, 0, 0}));
  EXPECT_FALSE(fs::exists(dir.path() / "FILTV2ecg.bin"));

  std::vector<std::string> none;
  const auto e = write_filtered_lead_bin(dir.path() / "gone", leads, "ECG", "FILTECG", none);
  ASSERT_FALSE(e);
  EXPECT_TRUE(none.empty());
}

TEST(FilteredLeadTest, LongLeadConvertedBlockByBlock) {
  // Longer than one write block (131072 values) with a ragged tail, and an empty lead: every
  // value lands at its own place, halves away from zero, and the empty lead gives an empty file.
  TempDir dir;
  ecg::LeadMap leads;
  // Two full blocks of 131072 make 262144, which leaves a tail of 37863 values.
  constexpr std::size_t kCount = 300'007;
  std::vector<std::int32_t> expected(kCount);
  auto& filtered = leads["ECG"].filtered;
  for (std::size_t k = 0; k < kCount; ++k) {
    // Runs from -500 to 500 in steps of 0.5, so about half the values need rounding. The first
    // value of the second block gets 1e12 added, which puts a clamped value right on the block
    // boundary.
    const double v = (static_cast<double>(k % 2001) - 1000.0) * 0.5 + (k == 131072 ? 1e12 : 0.0);
    filtered.push_back(v);
    const double r = std::round(v);
    // The lowest input is -500, so only the upper end needs a clamp here.
    expected[k] = r > INT_MAX ? INT_MAX : static_cast<std::int32_t>(r);
  }
  leads["V2ecg"].filtered = {};
  std::vector<std::string> written;
  ASSERT_TRUE(write_filtered_lead_bins(dir.path(), leads, written));
  EXPECT_EQ(written, (std::vector<std::string>{"FILTECG.bin", "FILTV2ecg.bin"}));
  EXPECT_EQ(read_be(dir.path() / "FILTECG.bin"), expected);
  EXPECT_EQ(fs::file_size(dir.path() / "FILTV2ecg.bin"), 0u);
}

TEST(FilteredLeadTest, MotionSplit) {
  for (auto m : {"magX", "magY", "magZ", "MXR", "MYR", "MZR", "GyroX", "GyroY", "GyroZ", "MotAux",
                 "AccelVectorMag"})
    EXPECT_TRUE(is_motion_channel(m)) << m;
  // The lower-case mxr shows that the match is case-sensitive.
  for (auto c : {"ECG", "Z0", "BAT", "P_sc", "DZDT", "mxr"})
    EXPECT_FALSE(is_motion_channel(c)) << c;
}

}  // namespace
}  // namespace tzor::api::bundle
