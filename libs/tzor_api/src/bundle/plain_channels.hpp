#pragma once
// The plain road's channel table: the derived channels and every channel a tick file can have
// (the channel of each decoder sample key is plain_channel_for_key).

#include <array>
#include <string_view>
#include <vector>

#include "tzor/api/bundle/plain_writer.hpp"

namespace tzor::api::bundle {

// The derived channels in the order they are added: V3ecg (needs ECG and V2ecg), DZ (Z0), DZDT
// (DZ), AccelVectorMag (MXR, MYR, MZR).
std::array<decode::BundleChannelDescriptor, 4> derived_channels();

// Every channel the plain road can write on one tick file, direct and derived. Each name has one
// row whatever key brought it in, except SCL: "sig_raw" alone gives ["sig_raw"], "eda_raw" gives
// ["eda_raw","sig_raw"]. A session without "eda_raw" reads the same values through either, so the
// wider row serves both.
std::vector<decode::BundleChannelDescriptor> candidate_channels(std::string_view tick_file);

}  // namespace tzor::api::bundle
