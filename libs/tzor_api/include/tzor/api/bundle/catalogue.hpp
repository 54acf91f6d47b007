#pragma once
// The fixed channel catalogue by channel name: the descriptors the managed writer and
// push_direct_channel look up, and the notes on families that yielded no channels.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/api/decode/channels.hpp"
#include "tzor/api/decode/decode_session.hpp"

namespace tzor::api::bundle {

// A single-precision value widened to double; both roads scale the leads with it.
inline constexpr double kLeadSlope = 4.7683723096270114e-05;
inline constexpr double kImpedanceSlope = 4.55000455000455e-06;
inline constexpr double kImpedanceConstant = 0.11375011375011375;

// One of the twenty catalogue names, matched exactly; Z0 and DZ are not among them.
std::optional<decode::BundleChannelDescriptor> direct_channel_spec(std::string_view name);

// The two impedance descriptors the managed writer builds apart from the lookup.
decode::BundleChannelDescriptor z0_channel_descriptor();
decode::BundleChannelDescriptor dz_channel_descriptor();

// The session's samples of a recorded channel (possibly empty); none for derived channels, Z0,
// DZ and MotAux, which their writers read themselves.
std::optional<std::span<const std::int32_t>> direct_channel_values(
    const decode::DecodedSession& session, std::string_view name);

// In the order battery, pressure, magneto, motion; only families the decoder met.
std::vector<std::string> missing_channel_family_notes(const decode::DecodedSession& session);

}  // namespace tzor::api::bundle
