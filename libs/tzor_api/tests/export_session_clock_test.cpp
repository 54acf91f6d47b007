/*
 * Checks how a session's start time is chosen, how label sets and leads are looked up, and how the
 * processing mode is written to the cache state. The start time comes from the tick anchors if
 * plausible, then from a date in the file path, then from one in the session id. An implausible
 * anchor is still used when neither name holds a date, and with no anchor either the result is 0.
 */
#include <gtest/gtest.h>

#include "tzor/api/bundle/session_clock.hpp"
#include "tzor/format_kvd/cache_state.hpp"

namespace tzor::api::bundle {
namespace {

// The latest anchor time accepted, in microseconds. The cases use it as it stands and reject it
// one microsecond later.
constexpr std::int64_t kTo = 4'102'444'800'000'000;
constexpr std::int64_t kPathTime = 1'706'702'400'000'000;  // 2024-01-31 12:00:00 UTC
constexpr std::int64_t kIdTime = 1'706'788'800'000'000;    // 2024-02-01 12:00:00 UTC

TEST(SessionClockTest, SessionStart) {
  struct Case {
    const char* name;
    std::vector<decode::AnchorPoint> anchors;
    std::int32_t first_tick;
    const char* path;
    const char* id;
    std::int64_t expected;
  };
  const char* named = "/rec/A_B_20240131_120000_C.kvd";
  const char* id = "X_Y_20240201_120000_Z";
  // Ticks are milliseconds and results microseconds. First tick -5 counts as 0, which lies 1000
  // ticks before the anchor and so 1'000'000 us earlier. Tick 1500, halfway between anchors one
  // second apart, adds 500'000 us.
  const std::vector<Case> cases{
      {"upper bound used", {{0, kTo}}, 0, named, id, kTo},
      {"above falls to path", {{0, kTo + 1}}, 0, named, id, kPathTime},
      {"then to id", {{0, kTo + 1}}, 0, "/rec/plain.kvd", id, kIdTime},
      {"then the anchor time", {{0, kTo + 1}}, 0, "/rec/plain.kvd", "s", kTo + 1},
      {"nothing at all", {}, 0, "/rec/plain.kvd", "s", 0},
      {"no anchors, named path", {}, 5, named, "s", kPathTime},
      {"negative tick counts as 0",
       {{1000, 1'700'000'000'000'000}},
       -5,
       named,
       id,
       1'700'000'000'000'000 - 1'000'000},
      {"interpolated first tick",
       {{1000, 1'700'000'000'000'000}, {2000, 1'700'000'001'000'000}},
       1500,
       named,
       id,
       1'700'000'000'500'000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(session_start_us(c.anchors, c.first_tick, c.path, c.id), c.expected) << c.name;
}

TEST(SessionClockTest, LabelSetsAndLeads) {
  const LabelSets sets{{"S", {{7, "b"}, {2, "a"}}}, {"A", {}}};
  const LabelConfig config = convert_label_sets(sets);
  ASSERT_EQ(config.size(), 2u);
  EXPECT_EQ(config.begin()->first, "A");
  EXPECT_TRUE(config.at("A").empty());
  // Entries come back reordered from the input, with the name first and a zero third field.
  EXPECT_EQ(config.at("S"), (std::vector<LabelSetEntry>{{"a", 2, 0}, {"b", 7, 0}}));

  std::vector<ecg::ManagedEcgLeadRecord> leads(4);
  leads[0].lead_name = "ECG";
  leads[1].lead_name = "V3ecg";
  leads[2].lead_name = "V2ecg";
  leads[3].lead_name = "v2ecg";
  LeadIterator pos = leads.begin();
  // The search moves pos just past its match, so a repeated call continues from there. The match
  // is case-sensitive: v2ecg at index 3 is skipped and pos runs to the end.
  EXPECT_EQ(find_lead_v2ecg(pos, leads.end()), &leads[2]);
  EXPECT_EQ(pos, leads.begin() + 3);
  EXPECT_EQ(find_lead_v2ecg(pos, leads.end()), nullptr);
  EXPECT_EQ(pos, leads.end());
  // V3ecg lies before the current position, so the search must restart from the beginning to find
  // it.
  pos = leads.begin();
  EXPECT_EQ(find_lead_v3ecg(pos, leads.end()), &leads[1]);
  EXPECT_EQ(pos, leads.begin() + 2);
}

TEST(SessionClockTest, ModeMemberInBothLayouts) {
  format_kvd::HybridPelxonCacheState s;
  s.processing_mode = format_kvd::HybridProcessingMode::research_bundle;
  // The commas on both sides show that the member sits between two others in the compact layout.
  EXPECT_NE(s.serialize_compact().find(R"(,"processing_mode":"research_bundle",)"),
            std::string::npos);
  EXPECT_NE(s.serialize().find(",\n  \"processing_mode\": \"research_bundle\""), std::string::npos);
}

}  // namespace
}  // namespace tzor::api::bundle
