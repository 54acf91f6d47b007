#pragma once
// What the log's store and its sinks share: the one registry of the console output, the added
// sinks and the captures, behind one lock.
#include <spdlog/logger.h>

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "tzor/base/log.hpp"

namespace tzor::base::log {

struct CaptureSink::Impl {
  Level min_level;
  mutable std::mutex m;
  std::vector<Record> records;
};

namespace detail {

struct Installed {
  std::shared_ptr<spdlog::logger> logger;
  bool color = true;
};

struct Registry {
  std::shared_mutex m;
  Filter filter = Filter::info();
  std::optional<Installed> output;
  std::vector<std::shared_ptr<Sink>> sinks;
  std::vector<std::shared_ptr<CaptureSink::Impl>> captures;
};

Registry& registry();

}  // namespace detail
}  // namespace tzor::base::log
