/*
 * Describes the channels of the plain road by mapping a decoder sample key to a descriptor row,
 * and lists the rows that belong to one tick file. Keys with two spellings lead to the same row,
 * whose source list holds both names, so the row does not depend on which spelling was seen.
 * candidate_channels runs a fixed key list through plain_channel_for_key, adds the derived rows
 * and keeps those whose tick file matches.
 */
#include "plain_channels.hpp"

#include "tzor/api/bundle/catalogue.hpp"

namespace tzor::api::bundle {

using namespace std::string_view_literals;

namespace {

// For a Direct channel the names are alternatives in order of preference: a record holding both
// "ecg_primary_raw" and "ch4" is read through the first.
constexpr std::array kEcg{"ecg_primary_raw"sv, "ch4"sv};
constexpr std::array kV2{"ecg_alt_raw"sv, "ch2"sv};
constexpr std::array kZ0{"v_source_raw"sv, "ch3"sv};
constexpr std::array kBat{"BAT"sv, "battery_raw"sv};
constexpr std::array kMxr{"MXR"sv, "accel_x"sv};
constexpr std::array kMyr{"MYR"sv, "accel_y"sv};
constexpr std::array kMzr{"MZR"sv, "accel_z"sv};
constexpr std::array kMagX{"magX"sv, "mag_x"sv};
constexpr std::array kMagY{"magY"sv, "mag_y"sv};
constexpr std::array kMagZ{"magZ"sv, "mag_z"sv};
constexpr std::array kGx{"GyroX"sv, "gyro_x"sv};
constexpr std::array kGy{"GyroY"sv, "gyro_y"sv};
constexpr std::array kGz{"GyroZ"sv, "gyro_z"sv};
constexpr std::array kPsc{"P_sc"sv};
constexpr std::array kTsc{"T_sc"sv};
constexpr std::array kAux{"motion_aux_raw"sv};
constexpr std::array kEda{"eda_raw"sv, "sig_raw"sv};
constexpr std::array kSig{"sig_raw"sv};
constexpr std::array kRef{"ref_raw"sv};
// Two alternatives per operand: indices 0 and 1 name the first lead, 2 and 3 the one subtracted
// from it. Adding or removing a name would shift the pairs that ChannelColumns::operands cuts.
constexpr std::array kV3{"ecg_primary_raw"sv, "ch4"sv, "ecg_alt_raw"sv, "ch2"sv};
// Three pairs, one per axis, under the same rule.
constexpr std::array kAccel{"MXR"sv, "accel_x"sv, "MYR"sv, "accel_y"sv, "MZR"sv, "accel_z"sv};

// The defaults describe a channel stored as is: slope 1, constant 0, Direct. The sources are kept
// as a span, so they must have static lifetime like the arrays above.
decode::BundleChannelDescriptor row(
    std::string_view name, std::span<const std::string_view> sources, std::string_view unit,
    std::string_view tick, double slope = 1.0, double constant = 0.0,
    decode::ChannelDerivation d = decode::ChannelDerivation::Direct) {
  decode::BundleChannelDescriptor out;
  out.name = name;
  out.source_names = sources;
  out.unit = unit;
  out.tick_file = tick;
  out.slope = slope;
  out.constant = constant;
  out.derivation = d;
  return out;
}

// Ω is U+03A9, µ the micro sign U+00B5, ° U+00B0.
constexpr std::string_view kOhm = "\u03A9";
// These units are spelled differently from those in direct_channel_spec, which has "Ohm/s", "uS",
// "kOhm" and "C", so units from the two tables do not compare equal.
constexpr std::string_view kOhmPerS = "\u03A9/s";
constexpr std::string_view kMicroS = "\u00B5S";
constexpr std::string_view kKiloOhm = "k\u03A9";
constexpr std::string_view kCelsius = "\u00B0C";

}  // namespace

// The sources are record keys, not the names of other rows, so ChannelColumns computes each
// derived channel straight from the record's values.
std::array<decode::BundleChannelDescriptor, 4> derived_channels() {
  return {row("V3ecg", kV3, "V", "TicksA", kLeadSlope, 0.0, decode::ChannelDerivation::Difference),
          row("DZ", kZ0, kOhm, "TicksA", kImpedanceSlope, kImpedanceConstant,
              decode::ChannelDerivation::Copy),
          row("DZDT", kZ0, kOhmPerS, "TicksA", 1.0, 0.0, decode::ChannelDerivation::Derivative),
          row("AccelVectorMag", kAccel, "g", "TicksM", 1.0, 0.0,
              decode::ChannelDerivation::VectorMagnitude)};
}

// The match is exact and an unknown key gives nullopt. For example "accel_x" gives the row MXR
// with the sources "MXR" and "accel_x".
std::optional<decode::BundleChannelDescriptor> plain_channel_for_key(std::string_view key) {
  if (key == "ch4" || key == "ecg_primary_raw") return row("ECG", kEcg, "V", "TicksA", kLeadSlope);
  if (key == "ch2" || key == "ecg_alt_raw") return row("V2ecg", kV2, "V", "TicksA", kLeadSlope);
  if (key == "ch3" || key == "v_source_raw")
    return row("Z0", kZ0, kOhm, "TicksA", kImpedanceSlope, kImpedanceConstant);
  if (key == "BAT" || key == "battery_raw") return row("BAT", kBat, "V", "TicksB");
  if (key == "MXR" || key == "accel_x") return row("MXR", kMxr, "g", "TicksM");
  if (key == "MYR" || key == "accel_y") return row("MYR", kMyr, "g", "TicksM");
  if (key == "MZR" || key == "accel_z") return row("MZR", kMzr, "g", "TicksM");
  if (key == "magX" || key == "mag_x") return row("magX", kMagX, "uT", "TicksG");
  if (key == "magY" || key == "mag_y") return row("magY", kMagY, "uT", "TicksG");
  if (key == "magZ" || key == "mag_z") return row("magZ", kMagZ, "uT", "TicksG");
  if (key == "GyroX" || key == "gyro_x") return row("GyroX", kGx, "deg/s", "TicksM");
  if (key == "GyroY" || key == "gyro_y") return row("GyroY", kGy, "deg/s", "TicksM");
  if (key == "GyroZ" || key == "gyro_z") return row("GyroZ", kGz, "deg/s", "TicksM");
  if (key == "P_sc") return row("P_sc", kPsc, "kPa", "TicksD");
  if (key == "T_sc") return row("T_sc", kTsc, kCelsius, "TicksD");
  if (key == "motion_aux_raw") return row("MotAux", kAux, "raw", "TicksM");
  // This key and "sig_raw" both yield a channel named SCL, but with different source lists.
  if (key == "eda_raw") return row("SCL", kEda, kMicroS, "TicksA");
  if (key == "sig_raw") return row("SCL", kSig, kMicroS, "TicksA");
  if (key == "ref_raw") return row("Visrc", kRef, kKiloOhm, "TicksA");
  return std::nullopt;
}

std::vector<decode::BundleChannelDescriptor> candidate_channels(std::string_view tick_file) {
  // One spelling per channel: adding "accel_x" beside "MXR" would list MXR twice, and "sig_raw"
  // beside "eda_raw" would list SCL twice.
  static constexpr std::array kKeys{"ch4"sv,     "ch2"sv,    "ch3"sv,   "BAT"sv,
                                    "MXR"sv,     "MYR"sv,    "MZR"sv,   "magX"sv,
                                    "magY"sv,    "magZ"sv,   "GyroX"sv, "GyroY"sv,
                                    "GyroZ"sv,   "P_sc"sv,   "T_sc"sv,  "motion_aux_raw"sv,
                                    "eda_raw"sv, "ref_raw"sv};
  std::vector<decode::BundleChannelDescriptor> out;
  // Direct rows come first in key order, then the derived ones. "TicksD" gives P_sc and T_sc,
  // "TicksB" gives BAT alone, and a tick file that no row uses gives an empty list.
  for (std::string_view k : kKeys)
    if (auto d = plain_channel_for_key(k); d && d->tick_file == tick_file) out.push_back(*d);
  for (const auto& d : derived_channels())
    if (d.tick_file == tick_file) out.push_back(d);
  return out;
}

}  // namespace tzor::api::bundle
