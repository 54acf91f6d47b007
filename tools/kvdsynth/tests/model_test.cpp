/*
 * Checks how expected values are derived: text from payload bytes, channel positions from JSON and
 * wall-clock times from tick anchors. Each test walks a table of cases, calls one function per row
 * and compares the result with a literal. The rows share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "model.hpp"

namespace kvdsynth {
namespace {

TEST(ExpectedText, CutAtNulLossyAndTrimmed) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The first row passes a length because a plain literal would stop at its NUL. The literal with
  // \xFF is split before the b, which the hex escape would otherwise take as another digit.
  const Case cases[] = {
      {std::string("MK:1:a\0tail", 11), "MK:1:a"},
      {"  spaced \t", "spaced"},
      {"\xC2\xA0nbsp\xE3\x80\x80", "nbsp"},  // U+00A0, U+3000 are white space
      {"\xC2\x85nel\xE2\x80\x83", "nel"},    // U+0085, U+2003
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},                                       // a lone invalid byte
      {"a\xC3(", "a\xEF\xBF\xBD("},                // a cut two-byte sequence
      {"\xE0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBDx"},  // overlong start: two replacements
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},            // one for the longest valid start
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogates are invalid
      {"", ""},
  };
  for (const Case& c : cases) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
    EXPECT_EQ(payload_text(std::span(p, c.bytes.size())), c.text) << c.bytes;
  }
}

TEST(ExpectedAdsMap, FormulaPositionsAndNames) {
  struct Case {
    const char* info;
    bool map;
    std::optional<std::uint64_t> z0, v2ecg, ecg, visrc, scl;
  };
  const std::optional<std::uint64_t> none;
  // A formula yields its first ch number plus one, so "a ch4 ch1" gives 5; Visrc fills both visrc
  // and scl. A later entry of the same name replaces an earlier one even when it yields nothing,
  // as does a number too large for 64 bits. One entry without a string name rejects the whole map.
  const Case cases[] = {
      {R"({"calc":[{"name":"ECG","formula":"ch2"}]})", true, none, none, 3, none, none},
      {R"({"calc":[{"name":"Visrc","formula":"=ch1*2"}]})", true, none, none, none, 2, 2},
      {R"({"calc":[{"name":"Z0","formula":"ch3"},{"name":"Z0","formula":"x"}]})", true, none, none,
       none, none, none},
      {R"({"calc":[{"name":"Vicg","formula":"ch9"},{"name":"Vecg","formula":"a ch4 ch1"}]})", true,
       10, none, 5, none, none},
      {R"({"calc":[{"name":"V2ecg"},{"name":"SCL","formula":7}]})", true, none, none, none, none,
       none},
      {R"({"calc":[{"name":"ECG","formula":"ch99999999999999999999"}]})", true, none, none, none,
       none, none},
      {R"({"calc":[]})", true, none, none, none, none, none},
      {R"({"calc":[{"name":"ECG","formula":"ch1"},{"formula":"ch2"}]})", false, none, none, none,
       none, none},
      {R"({"calc":[{"name":3}]})", false, none, none, none, none, none},
      {R"({"calc":{}})", false, none, none, none, none, none},
      {R"({"other":[]})", false, none, none, none, none, none},
      {R"([1])", false, none, none, none, none, none},
  };
  for (const Case& c : cases) {
    const auto m = parse_ads_channel_map(json::parse(c.info));
    // A mismatch ends the test here, so the field checks run only when a map was both expected and
    // returned.
    ASSERT_EQ(m.has_value(), c.map) << c.info;
    if (!m) continue;
    EXPECT_EQ(m->z0, c.z0) << c.info;
    EXPECT_EQ(m->v2ecg, c.v2ecg) << c.info;
    EXPECT_EQ(m->ecg, c.ecg) << c.info;
    EXPECT_EQ(m->visrc, c.visrc) << c.info;
    EXPECT_EQ(m->scl, c.scl) << c.info;
  }
}

TEST(ExpectedWallClock, AnchorsInterpolateAndExtrapolate) {
  constexpr std::int64_t T = 1714554000000000;
  using Anchors = std::vector<std::pair<std::uint64_t, std::int64_t>>;
  struct Case {
    Anchors anchors;
    std::uint64_t tick;
    std::optional<std::int64_t> time;
  };
  // One anchor alone implies 1000 us per tick: 600 ticks before it is T - 600000. Beyond two
  // anchors their slope carries on, and at a repeated tick the first one wins. The last row adds
  // 1000 to max - 10 and expects a wrap to min + 989.
  const Case cases[] = {
      {{}, 5, std::nullopt},
      {{{1000, T}}, 400, T - 600000},
      {{{1000, T}, {2000, T + 1000000}}, 1500, T + 500000},
      {{{1000, T}, {2000, T + 1000000}}, 2500, T + 1500000},
      {{{1000, T}, {2000, T + 1000000}}, 400, T - 600000},
      {{{1000, T}, {1000, T + 7}}, 1000, T},
      {{{0, 0}, {3, 1}}, 1, 0},  // 1/3 rounds down
      {{{0, 0}, {3, 2}}, 1, 1},  // 2/3 rounds up
      {{{0, 0}, {2, 1}}, 1, 1},  // half away from zero
      {{{0, 0}, {2, -1}}, 1, -1},
      {{{0, std::numeric_limits<std::int64_t>::max() - 10}},
       1,
       std::numeric_limits<std::int64_t>::min() + 989},
  };
  for (const Case& c : cases) EXPECT_EQ(tick_to_unix_us(c.tick, c.anchors), c.time) << c.tick;
}

}  // namespace
}  // namespace kvdsynth
