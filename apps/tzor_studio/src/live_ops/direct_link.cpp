#include "live_ops/direct_link.hpp"

namespace tzor::studio {

std::optional<DirectLinkAdapter> detect_direct_link_adapter() {
  return std::nullopt;
}

std::optional<DirectLinkAdapter> cached_direct_link_adapter(
    const LiveOpsState& ops, const DirectLinkDetector& detect,
    std::function<std::chrono::steady_clock::time_point()> now) {
  auto& cache = *ops.direct_link_cache;
  const auto t = now();
  std::lock_guard lk(cache.lock);
  if (cache.entry) {
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(t - cache.entry->first);
    if (std::max<std::int64_t>(0, age.count()) <= 4) return cache.entry->second;
  }
  auto found = detect ? detect() : std::nullopt;
  if (found)
    cache.entry = std::make_pair(t, *found);
  else
    cache.entry.reset();
  return found;
}

}  // namespace tzor::studio
