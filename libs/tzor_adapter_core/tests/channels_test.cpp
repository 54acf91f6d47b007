/*
 * Feeds one hand-built ADS payload through the channel map and compares the first value of five
 * derived series with a table of expected strings. Each row gives a JSON text, which is parsed,
 * turned into a map and stored in a fresh decode state before the payload is pushed, so rows share
 * nothing. A second test checks how much room is reserved per series and which names open and
 * close the series list.
 */
#include "tzor/adapter_core/channels.hpp"

#include <gtest/gtest.h>

#include "event_text.hpp"
#include "tzor/format_kvd/json_text.hpp"

using namespace evtest;

namespace {

// A null argument leaves the state's map unset, which is how the built-in defaults are reached.
// The words after the first two are ch1 to ch5, so a printed 40 means the series was fed from ch4.
std::string mapped(const char* ads_info_json) {
  CoreDecodeState s;
  if (ads_info_json) {
    auto v = tzor::format_kvd::parse_json_text(ads_info_json);
    EXPECT_TRUE(v) << ads_info_json;
    s.ads_channel_map = parse_ads_channel_map(*v);
  }
  // The map has to be in the state before this call, which reads it to pick the channels. A series
  // with no channel still gets a 0, otherwise at(0) would throw.
  push_mapped_channel_values(words({1, 0, 10, 20, 30, 40, 50}), s);
  return fmt::format("ECG={} V2ecg={} Z0={} Visrc={} SCL={}", s.ECG.at(0), s.V2ecg.at(0),
                     s.Z0.at(0), s.Visrc.at(0), s.SCL.at(0));
}

TEST(AdsChannelMap, FrameValuesByMap) {
  struct Case {
    const char* ads_info;
    const char* values;
  };
  // Only the channel number in a formula counts: "=ch1*2" gives 10, not 20, and "ch04x" reads as
  // ch4. The last entry for a name wins, even when its formula is unusable. Unmapped Visrc follows
  // Z0 and unmapped SCL follows Visrc, so Visrc=ch1 alone also sets SCL to 10 while Z0 stays 0.
  const Case cases[] = {
      {nullptr, "ECG=40 V2ecg=20 Z0=30 Visrc=30 SCL=30"},
      {R"({"calc":[{"name":"ECG","formula":"ch2"}]})", "ECG=20 V2ecg=0 Z0=0 Visrc=0 SCL=0"},
      {R"({"calc":[{"name":"Visrc","formula":"=ch1*2"}]})", "ECG=0 V2ecg=0 Z0=0 Visrc=10 SCL=10"},
      {R"({"calc":[{"name":"Z0","formula":"ch3"},{"name":"Z0","formula":"x"}]})",
       "ECG=0 V2ecg=0 Z0=0 Visrc=0 SCL=0"},
      {R"({"calc":[{"name":"Z0","formula":"ch3"}]})", "ECG=0 V2ecg=0 Z0=30 Visrc=30 SCL=30"},
      {R"({"calc":[{"name":"ECG","formula":"ch9"},{"name":"Z0","formula":"ch9"}]})",
       "ECG=0 V2ecg=0 Z0=0 Visrc=0 SCL=0"},
      {R"({"calc":[{"name":"Vecg","formula":"ch4"},{"name":"Vicg","formula":"ch3"},)"
       R"({"name":"V2ecg","formula":"ch2"},{"name":"SCL","formula":"ch1"}]})",
       "ECG=40 V2ecg=20 Z0=30 Visrc=30 SCL=10"},
      {R"({"calc":[{"name":"ECG","formula":"ch04x"},{"name":"other","formula":"ch1"}]})",
       "ECG=40 V2ecg=0 Z0=0 Visrc=0 SCL=0"},
      {R"({"calc":[{"name":"ECG","formula":5}]})", "ECG=0 V2ecg=0 Z0=0 Visrc=0 SCL=0"},
      {R"({"calc":[{"name":"ECG","formula":"ch"}]})", "ECG=0 V2ecg=0 Z0=0 Visrc=0 SCL=0"},
      {R"({"calc":[{"name":"ECG","formula":"ch99999999999999999999"}]})",
       "ECG=0 V2ecg=0 Z0=0 Visrc=0 SCL=0"},
      // No usable map: the defaults again.
      {R"({"calc":[{"name":"ECG","formula":"ch2"},{"formula":"ch1"}]})",
       "ECG=40 V2ecg=20 Z0=30 Visrc=30 SCL=30"},
      {R"({"calc":[1]})", "ECG=40 V2ecg=20 Z0=30 Visrc=30 SCL=30"},
      {R"({"calc":{}})", "ECG=40 V2ecg=20 Z0=30 Visrc=30 SCL=30"},
      {R"({"nocalc":[]})", "ECG=40 V2ecg=20 Z0=30 Visrc=30 SCL=30"},
      {R"([])", "ECG=40 V2ecg=20 Z0=30 Visrc=30 SCL=30"},
      {R"({"calc":[]})", "ECG=0 V2ecg=0 Z0=0 Visrc=0 SCL=0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mapped(c.ads_info), c.values) << (c.ads_info ? c.ads_info : "none");
}

TEST(CoreDecodeState, ReserveAndNames) {
  CoreDecodeState s;
  reserve_channel_capacity(s, 1024);
  EXPECT_GE(s.TicksA.capacity(), 1024u);
  EXPECT_GE(s.Visrc.capacity(), 1024u);
  // MotAux gets a smaller share than TicksA: for 1024 it must hold at least 128, an eighth, but
  // stay below the full count.
  EXPECT_GE(s.MotAux.capacity(), 128u);
  EXPECT_LT(s.MotAux.capacity(), 1024u);
  const auto names = named_series(s);
  EXPECT_EQ(names.front().name, "TicksA");
  EXPECT_EQ(names.back().name, "MotAux");
}

}  // namespace
