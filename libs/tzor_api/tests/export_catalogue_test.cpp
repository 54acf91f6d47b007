/*
 * Pins the channel catalogue and the session helpers built on it. direct_channel_spec maps a
 * channel name to its descriptor, while Z0 and DZ come from builders of their own.
 * direct_channel_values and push_direct_channel connect those names with a decoded session's
 * samples and the bundle's channel list, and missing_channel_family_notes reports families that
 * were seen but lack channels. Units, slopes and tick files end up in exported metadata, so the
 * tests compare them exactly.
 */
#include <gtest/gtest.h>

#include <bit>

#include "tzor/api/bundle/catalogue.hpp"
#include "tzor/api/bundle/shared_routines.hpp"

namespace tzor::api::bundle {
namespace {

// Copies the names into owned strings so that they can be compared with, and printed like, the
// expected vectors.
std::vector<std::string> sources(const decode::BundleChannelDescriptor& d) {
  return {d.source_names.begin(), d.source_names.end()};
}

TEST(ChannelCatalogueTest, LookupRows) {
  struct Row {
    const char* name;
    const char* unit;
    const char* tick;
    double slope;
    decode::ChannelDerivation derivation;
    std::vector<std::string> sources;
  };
  const double lead = kLeadSlope;
  // The Difference and VectorMagnitude rows hold their sources in pairs, with "unused" filling the
  // second place of each pair. Positions therefore carry meaning, and dropping a filler would
  // shift the inputs that follow.
  const std::vector<Row> rows{
      {"ECG", "V", "TicksA", lead, decode::ChannelDerivation::Direct, {"ECG"}},
      {"V3ecg",
       "V",
       "TicksA",
       lead,
       decode::ChannelDerivation::Difference,
       {"ECG", "unused", "V2ecg", "unused"}},
      {"SCL", "uS", "TicksA", 1.0, decode::ChannelDerivation::Direct, {"SCL"}},
      {"Visrc", "kOhm", "TicksA", 1.0, decode::ChannelDerivation::Direct, {"Visrc"}},
      {"DZDT", "Ohm/s", "TicksA", 1.0, decode::ChannelDerivation::Derivative, {"Z0"}},
      {"BAT", "V", "TicksB", 1.0, decode::ChannelDerivation::Direct, {"BAT"}},
      {"T_sc", "C", "TicksD", 1.0, decode::ChannelDerivation::Direct, {"T_sc"}},
      {"magZ", "uT", "TicksG", 1.0, decode::ChannelDerivation::Direct, {"magZ"}},
      {"MYR", "g", "TicksM", 1.0, decode::ChannelDerivation::Direct, {"MYR"}},
      {"GyroX", "deg/s", "TicksM", 1.0, decode::ChannelDerivation::Direct, {"GyroX"}},
      {"MotAux", "raw", "TicksM", 1.0, decode::ChannelDerivation::Direct, {"MotAux"}},
      {"AccelVectorMag",
       "g",
       "TicksM",
       1.0,
       decode::ChannelDerivation::VectorMagnitude,
       {"MXR", "unused", "MYR", "unused", "MZR", "unused"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto d = direct_channel_spec(r.name);
    // The assertion protects the dereferences below; a name that is not found ends the whole test
    // at that row, and the trace gives its name.
    ASSERT_TRUE(d);
    EXPECT_EQ(d->name, r.name);
    EXPECT_EQ(d->unit, r.unit);
    EXPECT_EQ(d->tick_file, r.tick);
    EXPECT_EQ(d->slope, r.slope);
    EXPECT_EQ(d->constant, 0.0);
    EXPECT_EQ(d->derivation, r.derivation);
    EXPECT_EQ(sources(*d), r.sources);
    EXPECT_EQ(d->dwDivider, 1u);
    EXPECT_EQ(d->nBits, 32u);
    // The limits are the full 32-bit signed range, in line with nBits being 32.
    EXPECT_EQ(d->lMinValue, -2147483648LL);
    EXPECT_EQ(d->lMaxValue, 2147483647LL);
  }
  // The rows above take their expected slope from kLeadSlope itself, so they would follow any
  // change to it. This line fixes the number, down to the last bit, at about 4.768e-05.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(kLeadSlope), 0x3F09000040000000ULL);
  // Lookup is case-sensitive and covers neither Z0 and DZ, which have their own builders, nor the
  // names of tick files.
  for (const char* unknown : {"ecg", "Z0", "DZ", "TicksA", ""})
    EXPECT_FALSE(direct_channel_spec(unknown)) << unknown;
  // Each found name adds one, so losing one of the 20 gives 19. A name newly added to the
  // catalogue goes unnoticed here.
  int known = 0;
  for (const char* n : {"ECG",  "V2ecg", "V3ecg", "SCL",   "Visrc",  "DZDT",          "BAT",
                        "P_sc", "T_sc",  "magX",  "magY",  "magZ",   "MXR",           "MYR",
                        "MZR",  "GyroX", "GyroY", "GyroZ", "MotAux", "AccelVectorMag"})
    known += direct_channel_spec(n).has_value();
  EXPECT_EQ(known, 20);
}

TEST(ChannelCatalogueTest, ImpedanceDescriptorsAreBuiltApart) {
  const auto z0 = z0_channel_descriptor();
  const auto dz = dz_channel_descriptor();
  EXPECT_EQ(z0.name, "Z0");
  EXPECT_EQ(dz.name, "DZ");
  for (const auto& d : {z0, dz}) {
    EXPECT_EQ(d.unit, "Ohm");
    // Slope and constant are compared exactly and are the same for both channels; the constant is
    // 25000 times the slope, up to rounding.
    EXPECT_EQ(d.slope, 4.55000455000455e-06);
    EXPECT_EQ(d.constant, 0.11375011375011375);
    EXPECT_EQ(sources(d), std::vector<std::string>{"Z0"});
  }
  EXPECT_EQ(z0.derivation, decode::ChannelDerivation::Direct);
  // DZ differs from Z0 in name and derivation: it names Z0 as its source and is a copy of it.
  EXPECT_EQ(dz.derivation, decode::ChannelDerivation::Copy);
}

TEST(ChannelCatalogueTest, DirectValuesBorrowRecordedChannelsOnly) {
  decode::DecodedSession s;
  s.channels.ECG = {1, 2, 3};
  s.channels.MotAux = {7};
  s.channels.Z0 = {9};
  const auto ecg = direct_channel_values(s, "ECG");
  ASSERT_TRUE(ecg);
  // Equal data pointers show that the result is a view into the session's own vector, so the
  // session must outlive it and must not be resized meanwhile.
  EXPECT_EQ(ecg->data(), s.channels.ECG.data());
  // A recorded channel without samples gives an empty view, which is different from the absent
  // result that an unsupported name gives.
  ASSERT_TRUE(direct_channel_values(s, "GyroZ"));
  EXPECT_TRUE(direct_channel_values(s, "GyroZ")->empty());
  // Z0 and MotAux do hold samples in this session and are still refused, so the answer depends on
  // the name and not on the data.
  for (const char* none : {"V3ecg", "DZDT", "AccelVectorMag", "Z0", "DZ", "MotAux"})
    EXPECT_FALSE(direct_channel_values(s, none)) << none;
}

TEST(ChannelCatalogueTest, FamilyNotes) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*fill)(adapter_core::CoreDecodeState&);
    std::vector<std::string> notes;
  };
  const std::vector<Case> cases{
      {"motion without z",
       [](adapter_core::CoreDecodeState& c) {
         // The motion flag is set but MZR stays empty, and one missing axis is enough for the
         // note.
         c.motion_seen = true;
         c.MXR = {1};
         c.MYR = {1};
       },
       {"motion:missing accel axes"}},
      {"battery and pressure",
       [](adapter_core::CoreDecodeState& c) {
         // P_sc alone does not complete the pressure family, since T_sc is still empty.
         c.battery_seen = c.pressure_seen = true;
         c.P_sc = {1};
       },
       {"battery:not materialized", "pressure:not materialized"}},
      {"all four in order",
       [](adapter_core::CoreDecodeState& c) {
         c.battery_seen = c.pressure_seen = c.magneto_seen = c.motion_seen = true;
       },
       {"battery:not materialized", "pressure:not materialized", "magneto:missing axes",
        "motion:missing accel axes"}},
      {"flags unset", [](adapter_core::CoreDecodeState&) {}, {}},
      {"gyro not checked",
       [](adapter_core::CoreDecodeState& c) {
         c.motion_seen = true;
         c.MXR = c.MYR = c.MZR = {1};
       },
       {}},
  };
  for (const Case& c : cases) {
    // A fresh session for each case keeps flags and samples from leaking into the next one.
    decode::DecodedSession s;
    c.fill(s.channels);
    EXPECT_EQ(missing_channel_family_notes(s), c.notes) << c.name;
  }
}

TEST(ChannelCatalogueTest, PushDirectChannel) {
  std::vector<decode::BundleChannel> list;
  // Three inputs are dropped without an error: no values, empty values, and a name such as Z0 that
  // direct_channel_spec does not know, even with a sample present.
  push_direct_channel(list, "ECG", std::nullopt);
  push_direct_channel(list, "ECG", std::vector<std::int32_t>{});
  push_direct_channel(list, "Z0", std::vector<std::int32_t>{1});
  EXPECT_TRUE(list.empty());
  push_direct_channel(list, "MXR", std::vector<std::int32_t>{4, 5});
  ASSERT_EQ(list.size(), 1u);
  // The entry is marked derived although the catalogue lists MXR as Direct, and it owns the
  // samples it was handed instead of viewing a session.
  EXPECT_TRUE(list[0].derived);
  EXPECT_TRUE(list[0].owns_samples());
  EXPECT_EQ(list[0].descriptor.name, "MXR");
  EXPECT_EQ(list[0].descriptor.tick_file, "TicksM");
  EXPECT_EQ(std::vector<std::int32_t>(list[0].samples().begin(), list[0].samples().end()),
            (std::vector<std::int32_t>{4, 5}));
}

}  // namespace
}  // namespace tzor::api::bundle
