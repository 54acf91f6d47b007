/*
 * Runs missing_expected_channel_families over a table in which each row holds a few small records
 * and the notes expected back. A row's family and value names decide the outcome. The notes are
 * compared as a whole vector, so their order counts as well as their text.
 */
#include "tzor/api/decode/expected_families.hpp"

#include <gtest/gtest.h>

using namespace tzor;
using adapter_core::Sample;

namespace {

// Each name gets the value 1.0, because the cases turn on which names are present and not on
// numbers. A name given twice is kept once.
Sample s(const char* family, std::initializer_list<const char*> names) {
  Sample x;
  x.family = family;
  for (auto n : names) x.values.emplace(n, 1.0);
  return x;
}

TEST(ExpectedFamilies, MissingChannelsPerFamily) {
  struct Case {
    const char* name;
    std::vector<Sample> samples;
    std::vector<std::string> missing;
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"ads and wrist only", {s("ads", {}), s("wrist_pair", {})}, {}},
      {"pressure without T_sc",
       {s("pressure", {"P_sc"}), s("pressure", {"P_sc"})},
       {"pressure:not materialized"}},
      {"mixed magnetometer names", {s("magneto", {"magX", "mag_y"}), s("magneto", {"magZ"})}, {}},
      {"motion accel only", {s("motion", {"MXR", "accel_y", "MZR"})}, {}},
      {"battery and motion incomplete, order fixed",
       {s("motion", {"MXR", "GyroX", "GyroY", "GyroZ"}), s("battery", {"x"})},
       {"battery:not materialized", "motion:missing accel axes"}},
      {"all four incomplete",
       {s("motion", {}), s("magneto", {"magX", "magY"}), s("pressure", {"T_sc"}), s("battery", {})},
       {"battery:not materialized", "pressure:not materialized", "magneto:missing axes",
        "motion:missing accel axes"}},
      {"case differs: not a family", {s("Battery", {})}, {}},
      {"name carried by another family counts", {s("battery", {}), s("ads", {"battery_raw"})}, {}},
  };
  for (const auto& c : cases) {
    // The function takes pointers, so they must point into c.samples, which outlives the call;
    // iterating by copy instead of by reference would leave them dangling.
    std::vector<const Sample*> refs;
    for (const auto& x : c.samples) refs.push_back(&x);
    EXPECT_EQ(api::decode::missing_expected_channel_families(refs), c.missing) << c.name;
  }
}

}  // namespace
