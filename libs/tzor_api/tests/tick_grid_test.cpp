#include "tzor/api/export_bundle/tick_grid.hpp"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>

namespace tzor::api::export_bundle {
namespace {

using V = std::vector<std::int32_t>;

BundleChannelDescriptor descriptor(std::string_view name, std::string_view tick_file) {
  BundleChannelDescriptor d;
  d.name = name;
  d.tick_file = tick_file;
  return d;
}

TEST(TickGridTest, FillTickGapsCases) {
  struct Case {
    const char* name;
    V samples, ticks;
    bool consecutive;
    V want;
    std::uint64_t back_steps;
  };
  const Case cases[] = {
      {"empty", {}, {}, false, {}, 0},
      {"one sample", {7}, {100}, false, {7}, 0},
      {"two pairs keep slot 0 only", {0, 2}, {0, 1}, false, {0}, 0},
      {"gap steps from the sample before it, slot 0 dropped",
       {10, 20, 40, 50},
       {100, 101, 103, 104},
       false,
       {20, 30, 40},
       0},
      {"grid of the same ticks",
       {100, 101, 103, 104},
       {100, 101, 103, 104},
       true,
       {101, 102, 103},
       0},
      {"repeated tick averages the two raw samples",
       {10, 20, 31, 40, 50},
       {100, 101, 101, 102, 103},
       false,
       {25, 40},
       0},
      // Regression: placed zeros at the end were trimmed and the channel came out short.
      {"trailing zeros are kept", {3, 4, 0, 0, 9}, {0, 1, 2, 3, 4}, false, {4, 0, 0}, 0},
      {"inexact gap reaches the sample only when it divides",
       {0, 0, 10, 99},
       {0, 1, 4, 5},
       false,
       {0, 3, 6, 9},
       0},
      // Regression: a tick going back made the next step invent 503 values.
      {"step back is skipped and the next step measured from the last placed tick",
       {1000, 1001, 500, 1003, 1004},
       {1000, 1001, 500, 1003, 1004},
       true,
       {1001, 1002, 1003},
       1},
      {"steps back on themselves", {5, 6, 3, 4, 5}, {5, 6, 3, 4, 5}, true, {6}, 2},
      {"32-bit wrap is one step",
       {INT_MAX, INT_MIN, INT_MIN + 1},
       {INT_MAX, INT_MIN, INT_MIN + 1},
       true,
       {INT_MIN},
       0},
      {"shorter list bounds the pairs", {1, 2, 3}, {0, 1, 2, 3, 4}, false, {2}, 0},
  };
  for (const Case& c : cases) {
    TickGapSkips skips;
    auto got = fill_tick_gaps(c.samples, c.ticks, c.consecutive, &skips);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
    EXPECT_EQ(skips.back_steps, c.back_steps) << c.name;
  }
}

TEST(TickGridTest, ConsecutiveFlagStopsAfterABrokenStep) {
  // Samples that are not ticks: the second placed value is not one above the first.
  auto got = fill_tick_gaps(V{1, 2, 5, 6, 7}, V{0, 1, 2, 3, 4}, true);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (V{2, 5}));
}

TEST(TickGridTest, StepPastFortyEightHoursFailsBeforeAllocating) {
  // Regression: a corrupt last tick near 2^31 zero-filled gigabytes per channel.
  const V ticks{0, 1, 2, 1 << 28, (1 << 28) + 1, 2147483647};
  auto got = fill_tick_gaps(ticks, ticks, true);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message,
            "TicksA gap from tick 2 to tick 268435456 at ADS record 3 would take the grid past "
            "48 hours (172800000 samples)");
  // A corrupt last tick is never placed and sizes nothing.
  const V tail{0, 1, 2, 2147483647};
  auto ok = fill_tick_gaps(tail, tail, true);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (V{1, 2}));
}

TEST(TickGridTest, MedianTickIntervalAndDeltas) {
  struct Case {
    V ticks;
    std::optional<double> want;
  };
  const Case cases[] = {
      {{0, 4, 8, 20}, 4.0},    {{0, 2, 6}, 3.0},          {{10, 5, 9}, 4.0},
      {{7}, std::nullopt},     {{3, 3, 3}, std::nullopt}, {{INT_MAX, INT_MIN}, 1.0},
      {{0, 1, 3, 6, 10}, 2.5},
  };
  for (const Case& c : cases) EXPECT_EQ(median_tick_interval(c.ticks), c.want);
  EXPECT_EQ(positive_tick_deltas(V{0, 4, 4, 8, 7, 11}), (std::vector<double>{4, 4, 4}));
}

TEST(TickGridTest, TickFileLookups) {
  const std::pair<const char*, std::optional<std::string_view>> families[] = {
      {"ads", "TicksA"},    {"battery", "TicksB"},    {"pressure", "TicksD"}, {"magneto", "TicksG"},
      {"motion", "TicksM"}, {"Motion", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [f, want] : families) EXPECT_EQ(tick_file_for_source(f), want) << f;
  DecodedSession s;
  s.channels.TicksB = {1, 2};
  s.channels.TicksM = {5};
  EXPECT_EQ(tick_values_for(s, "TicksB")->size(), 2u);
  EXPECT_EQ(tick_values_for(s, "TicksM")->data(), s.channels.TicksM.data());
  EXPECT_FALSE(tick_values_for(s, "TicksARed"));
}

TEST(TickGridTest, ResampleAndAlignFollowTheGrid) {
  DecodedSession s;
  s.channels.TicksA = {100, 101, 103, 104};
  s.channels.ECG = {10, 20, 40, 50};
  s.channels.TicksB = {7, 8, 9};
  s.channels.BAT = {1, 2, 3};
  std::vector<BundleChannel> channels;
  channels.push_back(
      {std::span<const std::int32_t>(s.channels.ECG), descriptor("ECG", "TicksA"), false});
  channels.push_back(
      {std::span<const std::int32_t>(s.channels.BAT), descriptor("BAT", "TicksB"), false});
  channels.push_back({std::vector<std::int32_t>{}, descriptor("SCL", "TicksA"), false});
  channels.push_back({std::span<const std::int32_t>(), descriptor("DZ", "TicksG"), true});

  auto resampled = resample_ticks_a_channels(channels, s);
  ASSERT_TRUE(resampled);
  ASSERT_EQ(resampled->size(), 4u);
  EXPECT_TRUE((*resampled)[0].owns_samples());
  EXPECT_EQ(
      std::vector<std::int32_t>((*resampled)[0].samples().begin(), (*resampled)[0].samples().end()),
      (V{20, 30, 40}));
  EXPECT_FALSE((*resampled)[1].owns_samples());
  EXPECT_EQ((*resampled)[1].samples().data(), s.channels.BAT.data());
  EXPECT_TRUE((*resampled)[3].derived);

  auto map = align_channels_to_ticks(channels, s);
  ASSERT_TRUE(map);
  // TicksG is named but empty, so it is left out.
  ASSERT_EQ(map->size(), 2u);
  EXPECT_EQ(map->at("TicksA"), (V{101, 102, 103}));
  EXPECT_EQ(map->at("TicksB"), s.channels.TicksB);
}

TEST(TickGridTest, AllZeroChannelKeepsTheGridLength) {
  // Regression: the trim made an all-zero channel empty, so it kept its raw, longer samples.
  DecodedSession s;
  s.channels.TicksA = {0, 1, 2, 3, 4, 5};
  s.channels.ECG = {0, 0, 0, 0, 0, 0};
  std::vector<BundleChannel> channels{
      {std::span<const std::int32_t>(s.channels.ECG), descriptor("ECG", "TicksA"), false}};
  auto resampled = resample_ticks_a_channels(channels, s);
  ASSERT_TRUE(resampled);
  auto grid = build_ticks_a_grid(s);
  ASSERT_TRUE(grid);
  EXPECT_EQ((*resampled)[0].samples().size(), grid->size());
}

}  // namespace
}  // namespace tzor::api::export_bundle

namespace tzor::api::export_bundle {
namespace {

adapter_core::Sample sample(std::string family, adapter_core::ValueMap values) {
  adapter_core::Sample s;
  s.family = std::move(family);
  s.values = std::move(values);
  return s;
}

TEST(TickGridTest, RecordsByTickFileAndTheirValues) {
  std::vector<adapter_core::DecodedEvent> records;
  records.push_back(sample("ads", {{"ecg", 12.5}}));
  records.push_back(adapter_core::Marker{});
  records.push_back(sample("motion", {{"accel_x", 1}}));
  records.push_back(sample("ads", {{"ECG", -12.5}}));
  records.push_back(sample("ads", {{"ECG", 3e10}, {"ecg", 1}}));
  records.push_back(sample("ads", {{"ECG", NAN}}));
  records.push_back(sample("ads", {{"other", 1}}));
  records.push_back(sample("unknown", {{"ECG", 1}}));
  EXPECT_TRUE(channels_on_tick_file(records, "Ticks").empty());
  EXPECT_EQ(channels_on_tick_file(records, "TicksM").size(), 1u);
  const auto ads = channels_on_tick_file(records, "TicksA");
  ASSERT_EQ(ads.size(), 5u);
  const std::string_view names[] = {"ECG", "ecg"};
  EXPECT_EQ(collect_channel_values(ads, names), (V{13, -13, 2147483647, 0}));
}

TEST(TickGridTest, AccelVectorMagnitude) {
  EXPECT_EQ(accel_vector_magnitude(V{3, 1, INT_MAX}, V{4, 1, INT_MAX}, V{12, 1}), (V{13, 2}));
  EXPECT_EQ(accel_vector_magnitude(V{INT_MAX}, V{INT_MAX}, V{INT_MAX}), (V{2147483647}));
}

}  // namespace
}  // namespace tzor::api::export_bundle
