/*
 * Keeps answers by key until an expiry the caller gives, and assigns each key one of a fixed set
 * of process-wide mutexes by hash. The current time is passed in, so callers must use one clock
 * for `now_ms` and `expires_at_ms`.
 */
#include <array>
#include <mutex>

#include "tzor/base/hash.hpp"
#include "tzor/ops_runtime/api_server.hpp"
#include "tzor/ops_runtime/api_server_idempotency.hpp"

namespace tzor::ops_runtime::api {

std::optional<json::Value> IdempotencyCache::lookup(std::string_view key,
                                                    std::int64_t now_ms) const {
  std::shared_lock lk(m_);
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.expires_at_ms <= now_ms) return std::nullopt;
  return it->second.response;
}

void IdempotencyCache::remember(std::string key, json::Value response, std::int64_t expires_at_ms,
                                std::int64_t now_ms) {
  std::unique_lock lk(m_);
  // Dropping expired entries first means a live one is evicted only when the cache is still full.
  // Replacing a present key needs no room, so nothing is evicted for it.
  std::erase_if(entries_, [&](const auto& e) { return e.second.expires_at_ms <= now_ms; });
  if (entries_.size() >= kCapacity && !entries_.contains(key)) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->second.expires_at_ms < oldest->second.expires_at_ms) oldest = it;
    entries_.erase(oldest);
  }
  entries_.insert_or_assign(std::move(key), Entry{std::move(response), expires_at_ms});
}

std::size_t IdempotencyCache::size() const {
  std::shared_lock lk(m_);
  return entries_.size();
}

std::size_t idempotency_lock_index(std::string_view cache_key) noexcept {
  return static_cast<std::size_t>(base::siphash13_texts("", {cache_key}) % kIdempotencyLockCount);
}

base::FifoMutex& idempotency_lock_for(std::string_view cache_key) {
  // Keys with equal indexes share a mutex, so unrelated requests may wait for each other.
  static std::array<base::FifoMutex, kIdempotencyLockCount> locks;
  return locks[idempotency_lock_index(cache_key)];
}

}  // namespace tzor::ops_runtime::api
