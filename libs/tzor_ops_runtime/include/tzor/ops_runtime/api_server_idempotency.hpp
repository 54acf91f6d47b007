#pragma once
// The process-wide key locks of idempotent control requests.

#include <string_view>

#include "tzor/base/fifo_mutex.hpp"

namespace tzor::ops_runtime::api {

inline constexpr std::size_t kIdempotencyLockCount = 64;

// SipHash-1-3 (zero key) of the cache key's bytes and 0xFF, modulo 64.
std::size_t idempotency_lock_index(std::string_view cache_key) noexcept;
base::FifoMutex& idempotency_lock_for(std::string_view cache_key);

}  // namespace tzor::ops_runtime::api
