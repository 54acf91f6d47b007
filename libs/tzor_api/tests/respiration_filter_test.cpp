/*
 * Exercises the respiration filter by building small in-memory recordings, running them through
 * filter_dz_java_faithful and comparing the resulting candidate with recorded or hand-worked
 * numbers. Short helpers make a channel, its tick series and a list of beats; most tests feed
 * these to the whole filter, while others call the median, artefact, heart-rate and cutoff
 * functions directly. The widest test replays a text file of cases strictly in sequence, so its
 * reads have to stay in step with the layout of that file. Tick spacing steers the rest: one tick
 * per sample gives the 1 ms interval, and any wider spacing gives a candidate that is only
 * despiked.
 */
#include "tzor/api/managed/support/respiration_filter.hpp"

#include "tzor/api/ecg/lead_filter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>

namespace tzor::api::managed::support {
namespace {

// Scale used where a test should run with a realistic slope and offset. Tests that leave it out
// get slope 1 and constant 0, so counts and scaled values are the same numbers.
constexpr double kDzSlope = 4.55000455000455e-06;
constexpr double kDzConstant = 0.11375011375011375;

// The tick file name here has to equal the key under which session() stores the ticks, because the
// filter finds a channel's time base through it. The "tick file missing" case relies on that link
// being broken.
decode::BundleChannelDescriptor descriptor(std::string_view name, double slope, double constant,
                                           std::uint64_t divider = 1) {
  decode::BundleChannelDescriptor d;
  d.name = name;
  d.tick_file = "TicksA";
  d.slope = slope;
  d.constant = constant;
  d.dwDivider = divider;
  return d;
}

// Holds the two maps the filter takes, so that one object carries a complete recording. Note that
// the filter's arguments come in the other order, ticks before channels.
struct Session {
  ecg::ChannelMap channels;
  decode::TickArrayMap ticks;
};

// Takes both vectors by value and moves them in, so a test that passes a named series still has
// its own copy to compare with afterwards.
Session session(std::vector<std::int32_t> values, std::vector<std::int32_t> ticks,
                double slope = 1.0, double constant = 0.0, std::uint64_t divider = 1) {
  Session s;
  s.channels.emplace("DZ", decode::BundleChannel{std::move(values),
                                                 descriptor("DZ", slope, constant, divider), true});
  s.ticks.emplace("TicksA", std::move(ticks));
  return s;
}

// Sample k gets the tick first + k * step: ramp_ticks(250, 100, 4) runs from 100 to 1096. A step
// of 0 makes all ticks equal, which leaves no positive difference to take a median from.
std::vector<std::int32_t> ramp_ticks(std::size_t n, std::int32_t first = 0, std::int32_t step = 1) {
  std::vector<std::int32_t> t(n);
  for (std::size_t k = 0; k < n; ++k) t[k] = first + static_cast<std::int32_t>(k) * step;
  return t;
}

// Times are given in seconds and stored in microseconds. The first-in-series flag is left
// untouched rather than set to false, and without a suspicion argument the beat carries none.
ManagedEcgBeat beat(double t_s, bool first = false, std::optional<double> suspicion = {}) {
  ManagedEcgBeat b;
  b.RPeakTime = t_s * 1e6;
  if (first) b.isFirstInSeries = true;
  b.IBISuspicion = suspicion;
  return b;
}

// The generators of tests/golden/respiration_filter_transcription.py, repeated exactly.
std::vector<std::int32_t> generated(std::string_view kind, std::size_t n, std::uint64_t seed) {
  std::vector<std::int32_t> out(n);
  std::uint64_t s = seed;
  // Width of the bump, a fifth of the series. Below five samples it is 0, and the range test
  // further down is then false for every sample, so the division by w is not reached.
  const std::int64_t w = static_cast<std::int64_t>(n / 5);
  for (std::size_t k = 0; k < n; ++k) {
    const auto i = static_cast<std::int64_t>(k);
    if (kind == "wave") {
      // A linear congruential step modulo 2^31. Once reduced, s times the multiplier stays below
      // 2^62, so the 64-bit product does not wrap. From seed 3 the first state is 1163074432;
      // shifted right by 16 that is 17747, modulo 2001 it is 1739, and the noise becomes 739.
      s = (s * 1103515245 + 12345) % 2147483648;
      const auto noise = static_cast<std::int64_t>((s >> 16) % 2001) - 1000;
      // A triangle with a period of 4000 samples: 1000 at i = 0, 0 at 1000, -1000 at 2000, then
      // back up. Multiplied by 110 it swings 110,000 counts to either side.
      const std::int64_t tri = std::abs(i % 4000 - 2000) - 1000;
      // One-sample spikes at 1500, 4501, 7502 and so on. A wave of 1500 samples or fewer has none,
      // so a test about despiking needs a longer one.
      const std::int64_t spike = k % 3001 == 1500 ? 400000 : 0;
      out[k] = static_cast<std::int32_t>(5470000 + tri * 110 + noise + i / 50 + spike);
    } else if (kind == "bump") {
      const std::int64_t u = i - 2 * w;
      std::int64_t v = 0;
      // The bump fills the samples from 2w up to but not including 3w. With n = 50, w is 10: u = 0
      // adds 0, u = 5 adds the peak of 50,000 and u = 9 adds 10,000.
      if (u >= 0 && u < w) {
        // Python's floor division of a non-negative numerator.
        v = 50000 - std::abs(u - w / 2) * 100000 / w;
      }
      out[k] = static_cast<std::int32_t>(1000 + v);
    } else {
      // Any kind other than "wave" and "bump" ends here as a flat series, so a misspelt kind gives
      // constant data instead of an error.
      out[k] = 100;
    }
  }
  return out;
}

// Reads from the stream's current position, which is after the tag and any fields already taken.
// Reading stops at the end of the line or at the first token that is not a number.
std::vector<double> numbers(std::istringstream& in) {
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

// Counts expected values that the result misses by more than one count. The expected list may be
// thinned: with stride 100, want[2] is compared with got[200]. An index past the end of got counts
// as a miss, but surplus values in got go unnoticed, so callers check the sizes separately.
std::size_t off_by_more_than_one(std::span<const std::int32_t> got, std::span<const double> want,
                                 std::size_t stride = 1) {
  std::size_t off = 0;
  for (std::size_t k = 0; k < want.size(); ++k)
    if (k * stride >= got.size() || std::fabs(got[k * stride] - want[k]) > 1.0) ++off;
  return off;
}

// Each case is a header line, then the lines beats, result, values, decimated, decimated_ticks,
// decimated_raw and checks, then one line per cutoff check. All of them are read from the same
// stream in that order, so a line skipped or read twice shifts everything after it.
TEST(RespirationFilter, MatchesTheIndependentTranscriptionWithinOneCount) {
  std::ifstream in(std::string(TZOR_API_GOLDEN) + "/respiration_filter_golden.txt");
  ASSERT_TRUE(in) << "golden file missing";
  std::vector<std::string> seen;
  std::string line;
  // This loop reads header lines only; its body consumes the other lines of the case before the
  // next turn.
  while (std::getline(in, line)) {
    std::istringstream h(line);
    std::string tag, name, kind;
    std::size_t n = 0, beat_count = 0;
    std::int32_t step = 0, first = 0;
    std::uint64_t seed = 0;
    double slope = 0, constant = 0;
    h >> tag >> name >> kind >> n >> step >> first >> seed >> slope >> constant >> beat_count;
    // Fatal on purpose: if the header is not where it is expected, the reads have lost their place
    // and later comparisons would mean nothing.
    ASSERT_EQ(tag, "case");
    SCOPED_TRACE(name);
    seen.push_back(name);
    // Reads one line, checks its tag and returns a stream that stands just behind the tag. The tag
    // check is an EXPECT because the fatal ASSERT macros need a function that returns void. The
    // call overwrites the shared line variable, which is harmless since the header was parsed from
    // its own stream.
    auto next = [&](std::string_view want_tag) {
      std::getline(in, line);
      auto s = std::make_unique<std::istringstream>(line);
      std::string t;
      *s >> t;
      EXPECT_EQ(t, want_tag);
      return s;
    };
    std::vector<ManagedEcgBeat> beats;
    {
      auto s = next("beats");
      for (std::string b; *s >> b;) {
        ManagedEcgBeat x;
        // A beat token is time:first:suspicion, cut at its first and last colon. "1000000:1:0"
        // becomes a beat at 1 s that starts a series and has suspicion 0. Unlike beat(), this sets
        // the suspicion for every beat.
        const auto c1 = b.find(':'), c2 = b.rfind(':');
        x.RPeakTime = std::stod(b.substr(0, c1));
        if (b.substr(c1 + 1, c2 - c1 - 1) == "1") x.isFirstInSeries = true;
        x.IBISuspicion = std::stod(b.substr(c2 + 1));
        beats.push_back(x);
      }
      ASSERT_EQ(beats.size(), beat_count);
    }
    std::string source;
    int fallback = 0, warn = 0;
    std::uint64_t k = 0;
    double m = 0;
    std::int32_t stats[5];
    {
      auto s = next("result");
      *s >> source >> fallback >> warn >> k >> m;
      for (auto& v : stats) *s >> v;
    }
    std::size_t stride = 0;
    std::vector<double> values, dec, dec_ticks, dec_raw;
    {
      auto s = next("values");
      *s >> stride;
      values = numbers(*s);
    }
    dec = numbers(*next("decimated"));
    dec_ticks = numbers(*next("decimated_ticks"));
    dec_raw = numbers(*next("decimated_raw"));
    std::size_t check_count = 0;
    *next("checks") >> check_count;

    // The samples are not stored in the file; they are regenerated from kind, length and seed, so
    // generated() has to keep producing exactly the same numbers.
    const Session ses =
        session(generated(kind, n, seed), ramp_ticks(n, first, step), slope, constant);
    const auto c = filter_dz_java_faithful(ses.ticks, ses.channels, beats);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->trace.source, source);
    EXPECT_EQ(c->fallback_filter, fallback == 1);
    EXPECT_EQ(c->warnings.size(), static_cast<std::size_t>(warn));
    EXPECT_EQ(c->decimation_factor, k);
    EXPECT_EQ(c->sample_interval_us, m);
    // Fatal because the thinned comparison that follows looks at every stride-th value only and
    // could not tell that the tail is too long.
    ASSERT_EQ(c->values.size(), n);
    EXPECT_EQ(off_by_more_than_one(c->values, values, stride), 0u);
    EXPECT_EQ(off_by_more_than_one(c->decimated_values, dec), 0u);
    EXPECT_EQ(c->decimated_values.size(), dec.size());
    // Ticks and raw values are picked from the input without arithmetic, so they must match
    // exactly; the filtered values are allowed one count of rounding difference. Every 32-bit
    // integer fits a double exactly, so the conversion loses nothing.
    EXPECT_EQ(std::vector<double>(c->decimated_ticks.begin(), c->decimated_ticks.end()), dec_ticks);
    EXPECT_EQ(std::vector<double>(c->decimated_raw_first_values.begin(),
                                  c->decimated_raw_first_values.end()),
              dec_raw);
    // The order is min, max, p25, p75, median, as in the result line. The median comes last and
    // not between the quartiles.
    const std::int32_t got_stats[5] = {c->candidate_min, c->candidate_max, c->candidate_p25,
                                       c->candidate_p75, c->candidate_median};
    for (int i = 0; i < 5; ++i)
      EXPECT_LE(std::abs(got_stats[i] - stats[i]), 1) << "statistic " << i;

    // The loop below reads one line per entry of the trace. Were the count to differ, it would
    // stop short of the next header or run into it, so the test ends here instead.
    ASSERT_EQ(c->trace.entries.size(), check_count);
    for (const auto& e : c->trace.entries) {
      std::getline(in, line);
      std::istringstream s(line);
      std::string dir, req;
      std::uint64_t idx = 0;
      double t = 0, high = 0, used = 0;
      int before = 0, after = 0, near_now = 0, near_prev = 0;
      s >> dir >> idx >> t >> before >> req >> after >> high >> near_now >> near_prev >> used;
      SCOPED_TRACE(line);
      EXPECT_EQ(e.direction, dir);
      EXPECT_EQ(e.sample_index, idx);
      EXPECT_EQ(e.tick_time_us, t);
      EXPECT_EQ(e.category_before, before);
      // A check may request no category, for instance at a rate exactly on a limit; the file
      // spells that as "none".
      EXPECT_EQ(e.requested_category ? std::to_string(*e.requested_category) : "none", req);
      EXPECT_EQ(e.category_after, after);
      EXPECT_EQ(e.cutoff_high_hz, high);
      EXPECT_EQ(e.current_window_has_artefact, near_now == 1);
      EXPECT_EQ(e.previous_window_has_artefact, near_prev == 1);
      EXPECT_EQ(e.hr_used, used);
    }
  }
  // Without this list an empty or shortened file would pass, because the loop would simply compare
  // fewer cases. The order counts too.
  EXPECT_EQ(seen, (std::vector<std::string>{"n2", "n3", "n9", "n40", "s2", "s25", "s25_late_start",
                                            "category_both_ways", "artefact", "const_20s",
                                            "const_5s", "two_ms", "two_ms_fallback"}));
}

// DZ is required, and Z0 replaces it as the source only when both have the same number of samples.
// The chosen channel also needs a tick series at least as long as its samples; otherwise the
// filter returns nothing.
TEST(RespirationFilter, SourceChannelAndItsTicks) {
  const std::vector<std::int32_t> four{1, 2, 3, 4}, five{1, 2, 3, 4, 5};
  struct Case {
    const char* name;
    bool dz, z0;
    std::size_t z0_len, tick_len;
    bool tick_file;
    // No value here means that the filter must refuse the input and return an empty result.
    std::optional<std::string> source;
  };
  const Case cases[] = {
      {"Z0 alone is not enough", false, true, 4, 4, true, std::nullopt},
      {"Z0 of DZ's length is the source", true, true, 4, 4, true, "Z0"},
      {"Z0 of another length leaves DZ", true, true, 5, 4, true, "DZ"},
      {"DZ alone", true, false, 0, 4, true, "DZ"},
      {"tick file missing", true, false, 0, 4, false, std::nullopt},
      {"fewer ticks than samples", true, false, 0, 3, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    if (c.dz) s.channels.emplace("DZ", decode::BundleChannel{four, descriptor("DZ", 1, 0), true});
    if (c.z0)
      s.channels.emplace(
          "Z0", decode::BundleChannel{c.z0_len == 4 ? four : five, descriptor("Z0", 1, 0), false});
    if (c.tick_file) s.ticks.emplace("TicksA", ramp_ticks(c.tick_len));
    const auto got = filter_dz_java_faithful(s.ticks, s.channels, {});
    // Being fatal, this also guards the dereference below: once past it, a result implies that an
    // expected source name exists.
    ASSERT_EQ(got.has_value(), c.source.has_value());
    if (got) {
      EXPECT_EQ(got->channel_name, *c.source);
    }
  }
  // A DZ channel that exists but has no samples is refused in the same way as a missing one.
  const Session empty = session({}, {});
  EXPECT_FALSE(filter_dz_java_faithful(empty.ticks, empty.channels, {}));
}

TEST(RespirationFilter, TimeBaseAndMedians) {
  struct Case {
    std::vector<std::int32_t> ticks;
    std::optional<double> median_us;
  };
  // The positive differences are sorted and the one at position count / 2 is taken, then
  // multiplied by 1000 to get microseconds. For {0, 1, 5001, 5002, 12002, 18002} the sorted
  // differences are 1, 1, 5000, 6000, 7000, so the result is 5,000,000. Zero and negative
  // differences are dropped before the ranking.
  const Case cases[] = {
      {{0, 1, 3, 4}, 1000},                   // differences 1, 2, 1
      {{0, 1, 3}, 2000},                      // 1, 2: the upper middle value
      {{0, 2, 4, 5}, 2000},                   // 2, 2, 1
      {{7}, std::nullopt},                    // no difference
      {{5, 5, 4}, std::nullopt},              // none positive
      {{2147483647, -2147483647 - 1}, 1000},  // 32-bit wrap is one tick on
      // Steps beyond a few seconds are ranked beside the short ones.
      {{0, 1, 5001, 5002, 12002, 18002}, 5000000},          // 1, 5000, 1, 7000, 6000
      {{0, 9000, 9001, 19001, 19002, 27002}, 8000000},      // 9000, 1, 10000, 1, 8000
      {{0, 4096, 8193, 12289}, 4096000},                    // 4096, 4097, 4096
      {{0, 100000, 100001, 400001, 400002, 400003}, 1000},  // 100000, 1, 300000, 1, 1
  };
  for (const Case& c : cases) EXPECT_EQ(median_tick_interval_us(c.ticks), c.median_us);

  // The sample interval is the median tick interval times the divider, but the decimation factor
  // follows the interval before the divider. Step 2 with divider 2 and step 4 with divider 1 both
  // give 4000 µs, yet their factors are 50 and 25. Step 0 yields no median, so 1000 µs is assumed:
  // times 3 that gives 3000, with factor 100.
  struct Run {
    std::int32_t step;
    std::uint64_t divider;
    double m;
    std::uint64_t k;
  };
  for (const Run r : {Run{1, 1, 1000, 100}, Run{2, 1, 2000, 50}, Run{2, 2, 4000, 50},
                      Run{4, 1, 4000, 25}, Run{0, 3, 3000, 100}}) {
    SCOPED_TRACE(r.step);
    const Session s = session(generated("wave", 600, 3), ramp_ticks(600, 0, r.step), kDzSlope,
                              kDzConstant, r.divider);
    const auto c = filter_dz_java_faithful(s.ticks, s.channels, {});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->sample_interval_us, r.m);
    EXPECT_EQ(c->decimation_factor, r.k);
  }
}

TEST(RespirationFilter, OffOneMillisecondThePrimaryIsTheDespikedSignal) {
  // 3000 samples take in the spike at index 1500, so the despiking has something to remove.
  auto raw = generated("wave", 3000, 5);
  const Session s = session(raw, ramp_ticks(3000, 0, 2), kDzSlope, kDzConstant);
  const auto c = filter_dz_java_faithful(s.ticks, s.channels, {});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->values, ecg::despike_samples(raw, kDzSlope, kDzConstant));
  EXPECT_EQ(c->trace.source, "native_primary_candidate");
  // No cutoff checks take place on this path, because the cutoff filter is not what produces the
  // values.
  EXPECT_TRUE(c->trace.entries.empty());
  EXPECT_EQ(c->raw_values, raw);
}

// The candidate's statistics are its values' sorted positions 0, n/4, n/2, 3n/4 and n - 1, for
// values across the whole 32-bit range, ties and series of one to nine values.
TEST(RespirationFilter, CandidateStatisticsAreTheSortedPositions) {
  // A fixed seed makes failures repeatable on a given standard library. The numbers drawn may
  // differ between libraries, which does no harm: the expected statistics are derived from the
  // candidate's own values.
  std::mt19937 rng(5);
  auto drawn = [&](std::size_t n, std::int32_t lo, std::int32_t hi) {
    std::uniform_int_distribution<std::int32_t> pick(lo, hi);
    std::vector<std::int32_t> v(n);
    for (auto& x : v) x = pick(rng);
    return v;
  };
  // The fixed rows cover one value, fewer than four values, all ties, and both ends of the range
  // beside neighbours of the 16-bit boundary. Drawing from -3 to 3 gives 5000 values with only
  // seven distinct ones, so ties lie at every position tested.
  const std::vector<std::vector<std::int32_t>> runs{
      {7},
      {7, -3},
      {5, 5, 5},
      {INT32_MAX, INT32_MIN, 0, -1, 1, 65536, -65536, 65535},
      drawn(9, -5, 5),
      drawn(5000, INT32_MIN, INT32_MAX),
      drawn(5000, -3, 3),
      drawn(4999, 5470000, 5480000),
  };
  for (const auto& raw : runs) {
    SCOPED_TRACE(raw.size());
    // Off 1 ms, and with a slope of 1, the candidate is the despiked counts themselves.
    const Session s = session(raw, ramp_ticks(raw.size(), 0, 2));
    const auto c = filter_dz_java_faithful(s.ticks, s.channels, {});
    ASSERT_TRUE(c);
    // Sorting a copy leaves the candidate in time order and gives an independent answer to compare
    // with. For nine values the positions are 0, 2, 4, 6 and 8; for eight they are 0, 2, 4, 6 and
    // 7.
    std::vector<std::int32_t> sorted = c->values;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    auto at = [&](std::size_t i) { return sorted[std::min(n - 1, i)]; };
    EXPECT_EQ(c->candidate_min, sorted.front());
    EXPECT_EQ(c->candidate_p25, at(n / 4));
    EXPECT_EQ(c->candidate_median, at(n / 2));
    EXPECT_EQ(c->candidate_p75, at(3 * n / 4));
    EXPECT_EQ(c->candidate_max, sorted.back());
  }
}

// Two samples are too few to filter, even on the 1 ms interval, so values and decimated series
// both repeat the input. The factor is still reported as 100 although no position 99 exists. Of
// the sorted values -3 and 7, p25 is at 2 / 4 = 0 and thus -3, while the median at 1 and p75 at 6
// / 4 = 1 are both 7. Having fewer than eight values brings the low-range warning.
TEST(RespirationFilter, TwoSamplesPassUnchanged) {
  const Session s = session({7, -3}, {0, 1});
  const auto c = filter_dz_java_faithful(s.ticks, s.channels, {});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->values, (std::vector<std::int32_t>{7, -3}));
  EXPECT_EQ(c->decimation_factor, 100u);
  EXPECT_EQ(c->decimated_values, (std::vector<std::int32_t>{7, -3}));
  EXPECT_EQ(c->decimated_ticks, (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(c->decimated_raw_first_values, (std::vector<std::int32_t>{7, -3}));
  EXPECT_EQ(c->warnings, (std::vector<std::string>{std::string(kLowDynamicRangeWarning)}));
  EXPECT_EQ(c->trace.summary, RespirationCutoffSummary{});
  EXPECT_EQ((std::array{c->candidate_min, c->candidate_max, c->candidate_p25, c->candidate_p75,
                        c->candidate_median}),
            (std::array<std::int32_t, 5>{-3, 7, -3, 7, 7}));
}

TEST(RespirationFilter, DecimationPositions) {
  // k − 1, 2k − 1, … below n: ten positions from 250 samples at k = 25.
  std::vector<std::int32_t> raw(250);
  // The pattern repeats only every 17 samples, so a position off by one shows up: raw[24] is 4 and
  // raw[23] is 1.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::int32_t>(i * 3 % 17);
  const Session s = session(raw, ramp_ticks(250, 100, 4));
  const auto c = filter_dz_java_faithful(s.ticks, s.channels, {});
  ASSERT_TRUE(c);
  ASSERT_EQ(c->decimation_factor, 25u);
  ASSERT_EQ(c->decimated_ticks.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    // Each group of 25 is represented by its last sample. The first tick is 100 + 24 * 4 = 196 and
    // the last is 100 + 249 * 4 = 1096.
    EXPECT_EQ(c->decimated_ticks[i], 100 + static_cast<std::int32_t>((25 * i + 24) * 4));
    EXPECT_EQ(c->decimated_values[i], c->values[25 * i + 24]);
    EXPECT_EQ(c->decimated_raw_first_values[i], raw[25 * i + 24]);
  }
}

TEST(RespirationFilter, ArtefactPeriods) {
  using P = std::vector<ArtefactPeriod>;
  struct Case {
    const char* name;
    std::vector<int> suspicious;
    std::size_t beats;
    P want;
  };
  // A period reaches 0.2 s beyond its first and last suspicious beats: beats 3 to 7 give 2.8 s to
  // 7.2 s. Five in a row or six scattered ones are needed to open it. In the last row beat 29 is
  // the final one of 30 and does not count, which leaves 25 to 28, only four in a row.
  const Case cases[] = {
      {"eleven beats make no window", {0, 1, 2, 3, 4, 5, 6, 7}, 11, {}},
      {"five in a row open a period", {3, 4, 5, 6, 7}, 12, {{2.8e6, 7.2e6}}},
      {"four in a row do not", {3, 4, 5, 6}, 30, {}},
      {"six scattered open one", {0, 2, 4, 6, 8, 10}, 12, {{-0.2e6, 10.2e6}}},
      {"five scattered do not", {0, 2, 4, 6, 8}, 30, {}},
      // The end moves on while windows trigger; the period closes once the beat at the last
      // suspicious position lies more than 10 s past it.
      {"closed after ten seconds", {20, 21, 22, 23, 24}, 60, {{19.8e6, 24.2e6}}},
      {"two periods", {5, 6, 7, 8, 9, 40, 41, 42, 43, 44}, 70, {{4.8e6, 9.2e6}, {39.8e6, 44.2e6}}},
      {"the last beat is never in a window", {25, 26, 27, 28, 29}, 30, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ManagedEcgBeat> b;
    // Beats lie one second apart, so a beat's index is also its time in seconds and the expected
    // periods can be read off the indices.
    for (std::size_t i = 0; i < c.beats; ++i) b.push_back(beat(static_cast<double>(i)));
    for (int i : c.suspicious) b[static_cast<std::size_t>(i)].IBISuspicion = 501;
    EXPECT_EQ(detect_artefact_periods(b), c.want);
  }
  // 500 exactly is not suspicious.
  std::vector<ManagedEcgBeat> b;
  // Marks the same positions 3 to 7 that open a period in the table above, so only the limit
  // itself decides the outcome here.
  for (int i = 0; i < 12; ++i) b.push_back(beat(i, false, i >= 3 && i < 8 ? 500.0 : 0.0));
  EXPECT_TRUE(detect_artefact_periods(b).empty());
}

// Each pair of neighbouring beats inside the window gives a rate of 60 / seconds, and the rates
// are averaged, not the intervals. From 1.0 to 2.0 to 2.5 s that is (60 + 120) / 2 = 90, where the
// mean interval would give 80. A pair is skipped when its second beat starts a series or when it
// does not move forward in time.
TEST(RespirationFilter, MeanHeartRateInWindow) {
  const std::vector<ManagedEcgBeat> beats{beat(1.0), beat(2.0), beat(2.5), beat(3.0, true),
                                          beat(3.6), beat(3.6), beat(5.0)};
  struct Case {
    double from_s, to_s;
    std::optional<double> want;
  };
  const Case cases[] = {
      {0, 2.1, 60.0},  // one pair
      {0, 2.6, (60.0 + 120.0) / 2},
      {2.4, 3.5, std::nullopt},  // the only pair ends at a first beat of a series
      {2.4, 3.7, 100.0},         // 3.0 -> 3.6; 3.6 -> 3.6 (d = 0) skipped
      {3.0, 3.0, std::nullopt},  // from >= to
      {5.0, 9.0, std::nullopt},  // one beat
      {3.6, 5.0, std::nullopt},  // to is exclusive: both 3.6 beats, d = 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from_s);
    EXPECT_EQ(mean_heart_rate_in_window(beats, c.from_s * 1e6, c.to_s * 1e6), c.want);
  }
  // Out of time order the list is scanned as it stands: 2 -> 1 is skipped (d < 0), 1 -> 3 counts.
  const std::vector<ManagedEcgBeat> unsorted{beat(2.0), beat(1.0), beat(3.0)};
  EXPECT_EQ(mean_heart_rate_in_window(unsorted, 0, 10e6), 30.0);
}

TEST(RespirationFilter, CategoriesAreStrict) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double hr;
    std::optional<std::uint8_t> want;
  };
  // Category 0 lies below 100, 1 between 100 and 130, 2 between 130 and 160, and 3 above 160.
  // Exactly on a limit no category is requested, and neither is one for NaN or infinity. The rate
  // -1, which stands for no usable beats, falls into category 0.
  const Case cases[] = {{-1, 0},    {99.9, 0}, {100, {}},  {100.1, 1}, {129.9, 1}, {130, {}},
                        {130.1, 2}, {160, {}}, {160.1, 3}, {nan, {}},  {inf, {}}};
  for (const Case& c : cases) EXPECT_EQ(requested_cutoff_category(c.hr), c.want) << c.hr;
}

TEST(RespirationFilter, CheckScheduleAndWindows) {
  // t0 = 250 µs: checks at whole seconds plus 250 µs, strictly inside (t0 + 10 s, t_end − 10 s).
  const CutoffContext ctx(250, 30'000'250, {}, {});
  struct Case {
    double t;
    bool runs;
  };
  // Both limits, 10,000,250 and 20,000,250, are themselves excluded. A time 0.4 µs short of a
  // scheduled check still counts, while one that is 1 µs late does not.
  const Case cases[] = {{10'000'250, false}, {11'000'250, true}, {11'000'251, false},
                        {11'000'000, false}, {19'000'250, true}, {20'000'250, false},
                        {15'000'249.6, true}};
  for (const Case& c : cases) EXPECT_EQ(ctx.scheduled(c.t), c.runs) << c.t;

  // A period that covers the whole window is not near it; a start or end strictly inside is.
  const std::vector<ArtefactPeriod> periods{{30e6, 95e6}};
  std::vector<ManagedEcgBeat> beats;
  for (int i = 0; i < 200; ++i) beats.push_back(beat(i * 0.5));  // 120 bpm
  const CutoffContext c2(0, 200e6, beats, periods);
  struct Window {
    double t;
    bool near_now, near_prev;
    double hr_used;
    bool fallback;
  };
  // The current window spans 10 s to each side of t, and the previous one lies 70 s earlier. If
  // only the current window is near an artefact, the previous window's rate is used; if both are,
  // a fixed 50 is used; otherwise the current rate. A window without beats gives -1, as at 160 s,
  // since the last beat is at 99.5 s.
  const Window windows[] = {
      {50e6, false, false, 120, false},  // (40, 60) inside the period: covered, not near
      {25e6, true, false, -1, true},     // the start 30 s in (15, 35); no beats in (-55, -35)
      {95e6, true, true, 50, false},     // the end in (85, 105) and the start in (15, 35)
      {160e6, false, true, -1, false},   // only the previous window is near: the current rate
  };
  for (const Window& w : windows) {
    SCOPED_TRACE(w.t);
    // A new filter for each row keeps a category change in one row from affecting the next.
    RespirationCutoffFilter f = RespirationCutoffFilter::at(1000);
    std::vector<RespirationCutoffCheck> checks;
    c2.update(f, w.t, "forward", 7, checks);
    ASSERT_EQ(checks.size(), 1u);
    const auto& e = checks[0];
    EXPECT_EQ(e.current_window_has_artefact, w.near_now);
    EXPECT_EQ(e.previous_window_has_artefact, w.near_prev);
    EXPECT_EQ(e.used_previous_window_fallback, w.fallback);
    EXPECT_EQ(e.hr_used, w.hr_used);
  }
}

TEST(RespirationFilter, CategoryChangeResetsTheStateOnce) {
  std::vector<ManagedEcgBeat> beats;
  for (int i = 0; i < 100; ++i) beats.push_back(beat(i * 0.4));  // 150 bpm
  const CutoffContext ctx(0, 40e6, beats, {});
  RespirationCutoffFilter f = RespirationCutoffFilter::at(1000);
  // Fills the filter's state with something other than zero, so that the zeros found after the
  // update prove a reset.
  for (int i = 0; i < 50; ++i) f.step(i);
  std::vector<RespirationCutoffCheck> checks;
  ctx.update(f, 15e6, "forward", 15000, checks);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].category_before, 0);
  EXPECT_EQ(checks[0].requested_category, 2);
  EXPECT_EQ(checks[0].category_after, 2);
  EXPECT_EQ(checks[0].cutoff_high_hz, 0.83);
  EXPECT_TRUE(checks[0].category_changed);
  EXPECT_EQ((std::array{f.w1, f.w2, f.v1, f.v2}), (std::array{0.0, 0.0, 0.0, 0.0}));
  EXPECT_EQ(f.b0, cutoff_rows()[2].b0);
  EXPECT_EQ(f.b1, 2 * cutoff_rows()[2].b0);

  // Puts new values into the state that was just cleared. The second update requests category 2
  // again, and with no change the state has to survive, whichever direction is being run.
  f.step(3.0);
  const auto state = std::array{f.w1, f.w2, f.v1, f.v2};
  ctx.update(f, 16e6, "reverse", 16000, checks);
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_FALSE(checks[1].category_changed);
  EXPECT_EQ(checks[1].requested_category, 2);
  EXPECT_EQ((std::array{f.w1, f.w2, f.v1, f.v2}), state);

  // A changed request off the 1 ms interval sets the category and keeps the coefficients.
  RespirationCutoffFilter g = RespirationCutoffFilter::at(2000);
  g.step(1.0);
  ctx.update(g, 17e6, "forward", 1, checks);
  EXPECT_EQ(g.category, 2);
  // Category 2 would have a high corner of 0.83, as seen above. It stays at 0.4, and the state is
  // not cleared either, because coefficients are switched only at the 1 ms interval.
  EXPECT_EQ(g.high_corner_hz, 0.4);
  EXPECT_NE(g.w1, 0.0);
}

TEST(RespirationFilter, LowDynamicRange) {
  struct Case {
    std::vector<std::int32_t> v;
    bool low;
  };
  // A series is low when it has fewer than 8 values, or when either max - min or the quartile
  // difference is at most 1. With eight values the quartiles are sorted positions 2 and 6. In the
  // last row they are the two ends of the 32-bit range; subtracted in 32 bits the difference would
  // wrap to -1 and look low, so it needs a wider type.
  const Case cases[] = {
      {{0, 100, 200, 300, 400, 500, 600}, true},  // fewer than 8
      {{5, 5, 5, 5, 6, 6, 6, 6}, true},           // max − min 1
      {{0, 0, 0, 0, 1, 1, 1, 1000}, true},        // quartiles 0 and 1
      {{0, 0, 0, 0, 2, 2, 2, 2}, false},          // quartiles 0 and 2
      {{-2147483647 - 1, 0, 0, 0, 0, 0, 0, 2147483647}, true},
      {{-2147483647 - 1, -2147483647 - 1, -2147483647 - 1, 0, 0, 2147483647, 2147483647,
        2147483647},
       false},  // a difference past 32 bits
  };
  for (const Case& c : cases) EXPECT_EQ(has_low_dynamic_range(c.v), c.low);
}

TEST(RespirationFilter, ExtensionsOfEveryLength) {
  // A constant series of any length settles to the same flat candidate; the tail buffer and
  // the head warm-up never read past the series (P = n − 1 below 95,494 samples).
  for (std::size_t n : {3u, 4u, 9u, 10u, 100u}) {
    SCOPED_TRACE(n);
    // Default ticks advance by one, so these series run at the 1 ms interval and through the
    // extensions, unlike the even-spaced ones above. The single warning is the low range one,
    // which a flat series gets at any length.
    const Session s = session(std::vector<std::int32_t>(n, 0), ramp_ticks(n));
    const auto c = filter_dz_java_faithful(s.ticks, s.channels, {});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->values, std::vector<std::int32_t>(n, 0));
    EXPECT_EQ(c->warnings.size(), 1u);
  }
}

}  // namespace
}  // namespace tzor::api::managed::support
