#pragma once
// The direct-link adapter, detected at most once per 5 seconds while one is found.
#include <chrono>
#include <functional>
#include <optional>

#include "live_ops/state.hpp"

namespace tzor::studio {

using DirectLinkDetector = std::function<std::optional<DirectLinkAdapter>()>;

// This build detects no adapter: the gateway side of the detection comes with the device
// commands.
std::optional<DirectLinkAdapter> detect_direct_link_adapter();

// A cached adapter younger than 5 whole seconds, else a detection under the cache lock (callers
// wait for one detection); "none" is never cached.
std::optional<DirectLinkAdapter> cached_direct_link_adapter(
    const LiveOpsState& ops, const DirectLinkDetector& detect = detect_direct_link_adapter,
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now);

}  // namespace tzor::studio
