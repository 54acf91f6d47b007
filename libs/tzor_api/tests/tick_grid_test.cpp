/*
 * Pins how samples are laid onto an even grid of one slot per tick, together with the helpers for
 * tick spacing, rounding and tick file lookup. The walk, fill_tick_gaps, is held to small worked
 * tables; TickGapPlan is then held to the walk, value for value and error for error, so a change
 * to one has to reach the other. Later tests lay the channels of a session and compare them with
 * the grid of its ticks.
 */
#include "tzor/api/decode/tick_grid.hpp"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <limits>

namespace tzor::api::decode {
namespace {

using V = std::vector<std::int32_t>;

BundleChannelDescriptor descriptor(std::string_view name, std::string_view tick_file) {
  BundleChannelDescriptor d;
  d.name = name;
  d.tick_file = tick_file;
  return d;
}

// The last pair is never placed, and slot 0 is dropped once a later slot exists. Samples 10, 20,
// 40, 50 at ticks 100, 101, 103, 104 fill slots 100 to 103 with 10, 20, 30, 40, and 20, 30, 40
// come back. With two pairs only slot 0 is placed, so it stays.
TEST(TickGridTest, FillTickGapsCases) {
  struct Case {
    const char* name;
    V samples, ticks;
    bool consecutive;
    V want;
    std::uint64_t back_steps;
  };
  // Whole-number steps show in two rows: a rise of 10 over three ticks steps by 3, giving 3, 6, 9
  // and never the 10, and 20 and 31 on one tick average to 25. Where 500 is skipped, 1003 is
  // measured from 1001, so only 1002 is filled in.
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

// With the flag set, the value that breaks the run is still kept and the rest is cut. Without it
// 2, 5, 6 would come back; here the 6 goes too, although it is one above the 5.
TEST(TickGridTest, ConsecutiveFlagStopsAfterABrokenStep) {
  // Samples that are not ticks: the second placed value is not one above the first.
  auto got = fill_tick_gaps(V{1, 2, 5, 6, 7}, V{0, 1, 2, 3, 4}, true);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (V{2, 5}));
}

// Regression: a tick hours ahead (a flipped bit) made the grid fill the jump, gigabytes per
// channel, and a corrupt last tick near 2^31 sized a grid of it.
TEST(TickGridTest, AStepOverAMinuteAheadIsSkippedAndTheWholeGridIsBounded) {
  struct Case {
    const char* name;
    V ticks;
    std::size_t length;  // of the grid laid onto itself
    V first;             // its first values
    std::uint64_t long_gaps;
  };
  // A step of exactly 60,000 is filled, one of 60,001 skipped, each measured from the last placed
  // tick. In the second row 60002 and 60003 are both too far from 1, hence two long gaps. The
  // corrupt last tick counts as none, because the last pair is not looked at.
  const Case cases[] = {
      {"a jump of hours, then on as before", {0, 1, 2, 1 << 28, 3, 4, 5}, 4, {1, 2, 3, 4}, 1},
      {"a minute and a tick is too long", {0, 1, 60002, 60003, 60004}, 1, {1}, 2},
      {"a minute is filled", {0, 1, 60001, 60002, 60003}, 60002, {1, 2, 3}, 0},
      {"a corrupt last tick is never placed", {0, 1, 2, 2147483647}, 2, {1, 2}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TickGapSkips skips;
    auto got = fill_tick_gaps(c.ticks, c.ticks, true, &skips);
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(got->size(), c.length);
    EXPECT_EQ(V(got->begin(), got->begin() + static_cast<std::ptrdiff_t>(c.first.size())), c.first);
    EXPECT_EQ(got->back() - got->front() + 1, static_cast<std::int32_t>(c.length));
    EXPECT_EQ(skips.long_gaps, c.long_gaps);
    EXPECT_EQ(skips.back_steps, 0u);
  }
  // Gaps of a minute each, more than six ticks can hold: refused before anything is allocated.
  const V minutes{0, 1, 60000, 120000, 180000, 180001};
  // Six ticks allow 60,048 slots. Filling up to tick 60000 takes 60,001 of them; the next step
  // would need 120,001, so the message names index 3, counted from zero.
  auto past = fill_tick_gaps(minutes, minutes, true);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message,
            "TicksA gap from tick 60000 to tick 120000 at ADS record 3 would take the grid past "
            "60048 samples, more than the recording holds");
  // A final sidecar's span bounds the grid too; a long recording stops at 48 hours.
  EXPECT_EQ(grid_slot_limit(6, std::nullopt), 60'048u);
  // These figures fit the lower of two bounds: eight slots a tick plus 60,000, and twice the span
  // plus 60,000. So 300,000 ticks allow 2,460,000, a span of 300,000 lowers that to 660,000, and
  // one of 5,000,000 changes nothing.
  EXPECT_EQ(grid_slot_limit(300'000, std::nullopt), 2'460'000u);
  EXPECT_EQ(grid_slot_limit(300'000, 300'000), 660'000u);
  EXPECT_EQ(grid_slot_limit(300'000, 5'000'000), 2'460'000u);
  EXPECT_EQ(grid_slot_limit(100'000'000, std::nullopt), kMaxGridSamples);
  V ten_seconds_and_a_gap;
  for (std::int32_t t = 0; t < 10'000; ++t) ten_seconds_and_a_gap.push_back(t);
  for (std::int32_t t = 60'000; t <= 60'010; ++t) ten_seconds_and_a_gap.push_back(t);
  const V& g = ten_seconds_and_a_gap;
  ASSERT_TRUE(fill_tick_gaps(g, g, true));
  // The same ticks pass under the default bound, but a span of 1 leaves 60,002 slots. Ticks 0 to
  // 60001 use them all, so even a step of one is refused: the bound is on the whole grid, not on a
  // single gap.
  auto by_span = fill_tick_gaps(g, g, true, nullptr, grid_slot_limit(g.size(), 1));
  ASSERT_FALSE(by_span);
  EXPECT_EQ(by_span.error().message,
            "TicksA gap from tick 60001 to tick 60002 at ADS record 10002 would take the grid "
            "past 60002 samples, more than the recording holds");
}

// The plan is a faster road to fill_tick_gaps(_, ticks, false): for every channel it lays, the
// result must be the same to the value, including the one that only a gappy walk shows.
TEST(TickGridTest, TickGapPlanLaysAsTheWalk) {
  struct Case {
    const char* name;
    V ticks;
    // Whether the plan comes down to copying one unbroken run of samples: at least three ticks,
    // each step but the last being exactly one.
    bool kept_run;
  };
  const Case cases[] = {
      {"empty", {}, false},
      {"one tick", {100}, false},
      {"two ticks", {0, 1}, false},
      {"three consecutive", {5, 6, 7}, true},
      {"consecutive, the last pair never placed", {0, 1, 2, 3, 900}, true},
      {"consecutive across the 32-bit wrap", {INT_MAX - 1, INT_MAX, INT_MIN, INT_MIN + 1}, true},
      {"gap", {100, 101, 103, 104, 105}, false},
      {"repeated ticks average", {100, 101, 101, 101, 102, 103}, false},
      {"repeated first tick", {100, 100, 101, 102}, false},
      {"steps back are skipped", {1000, 1001, 500, 1002, 1003, 400, 1006, 1007}, false},
      {"gap right after a skip", {0, 1, -5, 4, 5, 6}, false},
      {"a step over a minute ahead is skipped", {0, 1, 2, 70000, 3, 4, 5}, false},
  };
  // Neighbours at opposite ends of the 32-bit range have a difference that does not fit 32 bits,
  // so filling or averaging done too narrowly would show.
  const V channel_a{10, -20, 40, 50, INT_MAX, INT_MIN, 7, 0, -1, 3};
  const V channel_b{INT_MIN, INT_MAX, INT_MIN, INT_MAX, 1, 2, 3, 4, 5, 6, 7, 8};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = TickGapPlan::make(c.ticks);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->kept_run().has_value(), c.kept_run);
    for (const V& base : {c.ticks, channel_a, channel_b}) {
      // As long as the ticks and longer: the extra samples are never paired.
      if (base.size() < c.ticks.size()) continue;
      for (std::size_t len : {c.ticks.size(), base.size()}) {
        const std::span<const std::int32_t> samples(base.data(), len);
        ASSERT_TRUE(plan->fits(samples));
        auto walked = fill_tick_gaps(samples, c.ticks, false);
        ASSERT_TRUE(walked);
        EXPECT_EQ(plan->apply(samples), *walked);
        // A kept run starts at sample 1, as slot 0 is dropped, and is two shorter than the ticks:
        // 5, 6, 7 keep one sample.
        if (plan->kept_run() && len > 0) {
          EXPECT_EQ(*walked,
                    V(samples.begin() + 1,
                      samples.begin() + 1 + static_cast<std::ptrdiff_t>(*plan->kept_run())));
        }
      }
    }
    if (!c.ticks.empty()) {
      EXPECT_FALSE(plan->fits(V(c.ticks.size() - 1, 0)));
    }
  }
  // Random walks with gaps, repeats and steps back, against the walk itself.
  std::uint32_t seed = 12345;
  // The fixed seed makes a failing round repeatable. The low eight bits are dropped because,
  // modulo 2^32, they repeat after at most 256 draws.
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int round = 0; round < 200; ++round) {
    V ticks{static_cast<std::int32_t>(next())}, samples;
    const std::size_t n = 2 + next() % 60;
    while (ticks.size() < n) {
      const std::uint32_t r = next() % 16;
      // Of sixteen draws nine step by one, two repeat the tick, two go back by three and three
      // jump 13 to 15 ahead. At most 60 such steps stay far below a minute, so make has to
      // succeed.
      const std::int32_t step = r < 9 ? 1 : r < 11 ? 0 : r < 13 ? -3 : static_cast<std::int32_t>(r);
      ticks.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(ticks.back()) +
                                                static_cast<std::uint32_t>(step)));
    }
    for (std::size_t i = 0; i < n + round % 3; ++i)
      samples.push_back(static_cast<std::int32_t>(next() * 2654435761u));
    auto plan = TickGapPlan::make(ticks);
    ASSERT_TRUE(plan);
    auto walked = fill_tick_gaps(samples, ticks, false);
    ASSERT_TRUE(walked);
    EXPECT_EQ(plan->apply(samples), *walked) << "round " << round;
  }
}

// The plan meets the grid bound while it is being made, before it has seen a channel, and must
// report the same error as the walk does.
TEST(TickGridTest, TickGapPlanFailsAsTheWalk) {
  const V ticks{0, 1, 60000, 120000, 180000, 180001};
  auto plan = TickGapPlan::make(ticks);
  ASSERT_FALSE(plan);
  auto walked = fill_tick_gaps(ticks, ticks, false);
  ASSERT_FALSE(walked);
  EXPECT_EQ(plan.error(), walked.error());
  // A corrupt last tick is never placed: the run before it is kept.
  auto tail = TickGapPlan::make(V{0, 1, 2, 2147483647});
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->kept_run(), 2u);
}

// float_to_sample is round() clamped to 32 bits without the libm call; the table holds the
// values where a shortcut goes wrong: halves, the values just below them, the bounds.
TEST(TickGridTest, FloatToSampleIsRoundHalfAwaySaturated) {
  // The order matters: infinities and NaN become 0 before any clamping, and only a rounded value
  // inside the range is cast, since casting a double outside it is undefined.
  auto reference = [](double v) -> std::int32_t {
    if (!std::isfinite(v)) return 0;
    const double r = std::round(v);
    if (r >= 2147483647.0) return INT_MAX;
    if (r <= -2147483648.0) return INT_MIN;
    return static_cast<std::int32_t>(r);
  };
  // Adding one half and rounding down fails just below 0.5, where the sum itself rounds up to 1.0
  // but the answer is 0. At the edges, 2147483646.5 rounds to the largest sample and -2147483647.5
  // to the smallest.
  const double values[] = {0.0,
                           -0.0,
                           0.5,
                           -0.5,
                           1.5,
                           -1.5,
                           2.5,
                           -2.5,
                           std::nextafter(0.5, 0.0),
                           -std::nextafter(0.5, 0.0),
                           std::nextafter(1.5, 0.0),
                           12.49999,
                           -12.50001,
                           2147483646.5,
                           std::nextafter(2147483646.5, 0.0),
                           2147483647.0,
                           2147483647.4,
                           2147483648.0,
                           -2147483647.5,
                           std::nextafter(-2147483647.5, 0.0),
                           -2147483648.0,
                           -2147483648.7,
                           -2147483649.0,
                           4503599627370497.0,
                           1e300,
                           -1e300,
                           4.9e-324,
                           -4.9e-324,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::quiet_NaN()};
  for (double v : values) EXPECT_EQ(float_to_sample(v), reference(v)) << std::hexfloat << v;
  for (int k = -4000; k <= 4000; ++k) {
    // Quarters near a million are exact in a double, so true halves are hit, and the negated call
    // checks that they round away from zero on both sides.
    const double v = k * 0.25 + 1e6;
    EXPECT_EQ(float_to_sample(v), reference(v)) << v;
    EXPECT_EQ(float_to_sample(-v), reference(-v)) << -v;
  }
}

// Only steps above zero count, and an even number of them gives the mean of the middle two. Ticks
// 0, 500, 501, 1501, 1502 step by 500, 1, 1000, 1; sorted, the middle is 1 and 500, so 250.5.
// Ticks that never rise have no median.
TEST(TickGridTest, MedianTickIntervalAndDeltas) {
  struct Case {
    V ticks;
    std::optional<double> want;
  };
  const Case cases[] = {
      {{0, 4, 8, 20}, 4.0},
      {{0, 2, 6}, 3.0},
      {{10, 5, 9}, 4.0},
      {{7}, std::nullopt},
      {{3, 3, 3}, std::nullopt},
      {{INT_MAX, INT_MIN}, 1.0},
      {{0, 1, 3, 6, 10}, 2.5},
      // Steps of 256 ms and more counted apart from the small ones.
      {{0, 300, 1300}, 650.0},
      {{0, 1, 1001, 1002}, 1.0},
      {{0, 500, 501, 1501, 1502}, 250.5},
      {{0, 255, 511}, 255.5},
  };
  for (const Case& c : cases) EXPECT_EQ(median_tick_interval(c.ticks), c.want);
  // Each delta is taken from the tick just before, even one that went back: 7 to 11 gives 4. The
  // grid walk measures from the last placed tick instead.
  EXPECT_EQ(positive_tick_deltas(V{0, 4, 4, 8, 7, 11}), (std::vector<double>{4, 4, 4}));

  // Long runs, counted a block at a time, broken inside a block and at the end.
  struct Run {
    std::int32_t step;
    int count;
  };
  // The counts sit on the edge, so that a miscount moves the median. With 100 twos and 101 threes
  // the middle of 201 is a 3, and one three fewer would give 2.5. In the last row 129 ones and 129
  // sevens meet at (1 + 7) / 2 = 4.
  const std::vector<std::pair<std::vector<Run>, double>> runs = {
      {{{2, 100}, {3, 101}}, 3.0},
      {{{1, 200}, {5, 1}, {1, 100}, {0, 7}, {-3, 1}}, 1.0},
      {{{4, 64}, {300, 63}, {-1, 1}, {300, 2}}, 300.0},
      {{{7, 129}, {1, 129}}, 4.0},
  };
  for (const auto& [pieces, want] : runs) {
    V ticks{0};
    for (const Run& r : pieces)
      for (int k = 0; k < r.count; ++k) ticks.push_back(ticks.back() + r.step);
    EXPECT_EQ(median_tick_interval(ticks), want) << ticks.size();
  }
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
  // The equal address shows that the ticks are handed out without a copy, so the result is good
  // only while the session keeps that vector.
  EXPECT_EQ(tick_values_for(s, "TicksM")->data(), s.channels.TicksM.data());
  EXPECT_FALSE(tick_values_for(s, "TicksARed"));
}

// Only channels on TicksA are laid anew, into storage of their own. BAT passes through as the same
// view into the session, which must therefore outlive the resampled list too.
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

  // The map is keyed by tick file, not by channel: ECG and SCL share the TicksA entry, which holds
  // the filled grid, whereas TicksB keeps its ticks as they are.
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
  // Six ticks lay four slots, the first being dropped and the last never placed, so both sizes
  // have to be 4 and not the raw 6.
  auto grid = build_ticks_a_grid(s);
  ASSERT_TRUE(grid);
  EXPECT_EQ((*resampled)[0].samples().size(), grid->size());
}

}  // namespace
}  // namespace tzor::api::decode

namespace tzor::api::decode {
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
  // Five records give four values, because the one with neither name adds nothing; positions in
  // the result need not match the records. A record holding both names adds one value, here the
  // 3e10 clamped to the largest sample. NaN becomes 0.
  EXPECT_EQ(collect_channel_values(ads, names), (V{13, -13, 2147483647, 0}));
}

// The shortest axis sets the length. 3, 4, 12 gives the root of 169, 13, and 1, 1, 1 gives 1.73,
// rounded to 2. Three squares of INT_MAX add up to about 1.4e19, more than a signed 64-bit integer
// holds, and the root is clamped.
TEST(TickGridTest, AccelVectorMagnitude) {
  EXPECT_EQ(accel_vector_magnitude(V{3, 1, INT_MAX}, V{4, 1, INT_MAX}, V{12, 1}), (V{13, 2}));
  EXPECT_EQ(accel_vector_magnitude(V{INT_MAX}, V{INT_MAX}, V{INT_MAX}), (V{2147483647}));
}

}  // namespace
}  // namespace tzor::api::decode
