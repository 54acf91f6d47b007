/*
 * Looks channels up by name, giving either a descriptor (sources, unit, tick file, slope,
 * derivation) or the decoded samples of a session. Both lookups compare names exactly and return
 * nullopt for a name they do not hold. They do not hold the same names: V3ecg, DZDT,
 * AccelVectorMag and MotAux have a descriptor but no series here. Z0 and DZ stand outside the
 * table and have their own functions, since they also carry a constant.
 */
#include "tzor/api/bundle/catalogue.hpp"

#include <array>

namespace tzor::api::bundle {
namespace {

using namespace std::string_view_literals;

constexpr std::array kEcg{"ECG"sv};
constexpr std::array kV2{"V2ecg"sv};
// ChannelColumns::operands splits a Difference list into pairs, one pair per operand. The "unused"
// fillers keep ECG at index 0 and V2ecg at index 2; without them both names would land in the
// first operand.
constexpr std::array kV3{"ECG"sv, "unused"sv, "V2ecg"sv, "unused"sv};
constexpr std::array kScl{"SCL"sv};
constexpr std::array kVisrc{"Visrc"sv};
constexpr std::array kZ0{"Z0"sv};
constexpr std::array kBat{"BAT"sv};
constexpr std::array kPsc{"P_sc"sv};
constexpr std::array kTsc{"T_sc"sv};
constexpr std::array kMagX{"magX"sv};
constexpr std::array kMagY{"magY"sv};
constexpr std::array kMagZ{"magZ"sv};
constexpr std::array kMxr{"MXR"sv};
constexpr std::array kMyr{"MYR"sv};
constexpr std::array kMzr{"MZR"sv};
constexpr std::array kGx{"GyroX"sv};
constexpr std::array kGy{"GyroY"sv};
constexpr std::array kGz{"GyroZ"sv};
constexpr std::array kAux{"MotAux"sv};
// Three pairs for VectorMagnitude, so the axes must stay at indices 0, 2 and 4.
constexpr std::array kMag{"MXR"sv, "unused"sv, "MYR"sv, "unused"sv, "MZR"sv, "unused"sv};

// The descriptor keeps a span over the sources, not a copy, so they must outlive it; the constexpr
// arrays above do. The constant is left at the descriptor's default.
decode::BundleChannelDescriptor entry(
    std::string_view name, std::span<const std::string_view> sources, std::string_view unit,
    std::string_view tick, double slope,
    decode::ChannelDerivation d = decode::ChannelDerivation::Direct) {
  decode::BundleChannelDescriptor out;
  out.name = name;
  out.source_names = sources;
  out.unit = unit;
  out.tick_file = tick;
  out.slope = slope;
  out.derivation = d;
  return out;
}

}  // namespace

std::optional<decode::BundleChannelDescriptor> direct_channel_spec(std::string_view name) {
  using D = decode::ChannelDerivation;
  // Built once, on the first call. The size must follow the rows: one too many does not compile,
  // one too few leaves a default-constructed row at the end.
  static const std::array<decode::BundleChannelDescriptor, 20> table{
      entry("ECG", kEcg, "V", "TicksA", kLeadSlope),
      entry("V2ecg", kV2, "V", "TicksA", kLeadSlope),
      entry("V3ecg", kV3, "V", "TicksA", kLeadSlope, D::Difference),
      entry("SCL", kScl, "uS", "TicksA", 1.0),
      entry("Visrc", kVisrc, "kOhm", "TicksA", 1.0),
      entry("DZDT", kZ0, "Ohm/s", "TicksA", 1.0, D::Derivative),
      entry("BAT", kBat, "V", "TicksB", 1.0),
      entry("P_sc", kPsc, "kPa", "TicksD", 1.0),
      entry("T_sc", kTsc, "C", "TicksD", 1.0),
      entry("magX", kMagX, "uT", "TicksG", 1.0),
      entry("magY", kMagY, "uT", "TicksG", 1.0),
      entry("magZ", kMagZ, "uT", "TicksG", 1.0),
      entry("MXR", kMxr, "g", "TicksM", 1.0),
      entry("MYR", kMyr, "g", "TicksM", 1.0),
      entry("MZR", kMzr, "g", "TicksM", 1.0),
      entry("GyroX", kGx, "deg/s", "TicksM", 1.0),
      entry("GyroY", kGy, "deg/s", "TicksM", 1.0),
      entry("GyroZ", kGz, "deg/s", "TicksM", 1.0),
      entry("MotAux", kAux, "raw", "TicksM", 1.0),
      entry("AccelVectorMag", kMag, "g", "TicksM", 1.0, D::VectorMagnitude),
  };
  for (const auto& d : table)
    if (d.name == name) return d;
  return std::nullopt;
}

decode::BundleChannelDescriptor z0_channel_descriptor() {
  decode::BundleChannelDescriptor d = entry("Z0", kZ0, "Ohm", "TicksA", kImpedanceSlope);
  d.constant = kImpedanceConstant;
  return d;
}

// Same source, slope and constant as Z0, under another name and marked as a Copy.
decode::BundleChannelDescriptor dz_channel_descriptor() {
  decode::BundleChannelDescriptor d =
      entry("DZ", kZ0, "Ohm", "TicksA", kImpedanceSlope, decode::ChannelDerivation::Copy);
  d.constant = kImpedanceConstant;
  return d;
}

// The span points into the session, so it is valid only while that series lives unchanged. A known
// channel without samples gives an empty span, which is not the same as nullopt.
std::optional<std::span<const std::int32_t>> direct_channel_values(
    const decode::DecodedSession& session, std::string_view name) {
  const auto& c = session.channels;
  const std::array<std::pair<std::string_view, const adapter_core::Series*>, 16> by_name{{
      {"ECG", &c.ECG},
      {"V2ecg", &c.V2ecg},
      {"SCL", &c.SCL},
      {"Visrc", &c.Visrc},
      {"BAT", &c.BAT},
      {"P_sc", &c.P_sc},
      {"T_sc", &c.T_sc},
      {"magX", &c.magX},
      {"magY", &c.magY},
      {"magZ", &c.magZ},
      {"MXR", &c.MXR},
      {"MYR", &c.MYR},
      {"MZR", &c.MZR},
      {"GyroX", &c.GyroX},
      {"GyroY", &c.GyroY},
      {"GyroZ", &c.GyroZ},
  }};
  for (const auto& [n, series] : by_name)
    if (n == name) return std::span<const std::int32_t>(*series);
  return std::nullopt;
}

// A note needs both the family's seen flag and an empty series, so a family that never appeared
// stays silent. Each family adds at most one note: with motion seen and only MZR empty, the result
// is the single accel note.
std::vector<std::string> missing_channel_family_notes(const decode::DecodedSession& session) {
  const auto& c = session.channels;
  std::vector<std::string> notes;
  if (c.battery_seen && c.BAT.empty()) notes.emplace_back("battery:not materialized");
  if (c.pressure_seen && (c.P_sc.empty() || c.T_sc.empty()))
    notes.emplace_back("pressure:not materialized");
  if (c.magneto_seen && (c.magX.empty() || c.magY.empty() || c.magZ.empty()))
    notes.emplace_back("magneto:missing axes");
  if (c.motion_seen && (c.MXR.empty() || c.MYR.empty() || c.MZR.empty()))
    notes.emplace_back("motion:missing accel axes");
  return notes;
}

}  // namespace tzor::api::bundle
