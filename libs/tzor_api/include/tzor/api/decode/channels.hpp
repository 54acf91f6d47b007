#pragma once
// The bundle's channel records and the lookups that tie a decoded session to them.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "tzor/api/decode/decode_session.hpp"

namespace tzor::api::decode {

enum class ChannelDerivation : std::uint8_t {
  Difference = 0,
  Copy = 1,
  Derivative = 2,
  VectorMagnitude = 3,
  Direct = 4
};

// Every text is a catalogue constant, so the descriptor is a plain value with nothing to own.
struct BundleChannelDescriptor {
  std::string_view name;
  std::span<const std::string_view> source_names;
  std::string_view unit, tick_file;
  double slope = 1.0, constant = 0.0;
  std::uint64_t dwDivider = 1, nBits = 32;
  std::int64_t lMinValue = -2147483648LL, lMaxValue = 2147483647LL, lMinMaxDivider = 1;
  ChannelDerivation derivation = ChannelDerivation::Direct;
};

// One materialised channel: samples borrowed from the DecodedSession, or owned when the bundle
// computed or resampled them.
struct BundleChannel {
  std::variant<std::span<const std::int32_t>, std::vector<std::int32_t>> values;
  BundleChannelDescriptor descriptor;
  bool derived = false;

  std::span<const std::int32_t> samples() const {
    if (const auto* v = std::get_if<std::vector<std::int32_t>>(&values)) return *v;
    return std::get<std::span<const std::int32_t>>(values);
  }
  bool owns_samples() const { return std::holds_alternative<std::vector<std::int32_t>>(values); }
};

// The positive differences of consecutive ticks (32-bit wrapping) as doubles, in order.
std::vector<double> positive_tick_deltas(std::span<const std::int32_t> ticks);

// Median of positive_tick_deltas; none when no difference is positive.
std::optional<double> median_tick_interval(std::span<const std::int32_t> ticks);

// "ads" TicksA, "battery" TicksB, "pressure" TicksD, "magneto" TicksG, "motion" TicksM; exact.
std::optional<std::string_view> tick_file_for_source(std::string_view family);

// The session's array for one of the five tick file names; none for any other name.
std::optional<std::span<const std::int32_t>> tick_values_for(const DecodedSession& session,
                                                             std::string_view tick_file);

}  // namespace tzor::api::decode
