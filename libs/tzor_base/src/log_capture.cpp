#include <algorithm>

#include "log_registry.hpp"
#include "tzor/base/log.hpp"

namespace tzor::base::log {

using detail::registry;

CaptureSink::CaptureSink(Level min_level) : impl_(std::make_shared<Impl>()) {
  impl_->min_level = min_level;
  auto& reg = registry();
  std::unique_lock lk(reg.m);
  reg.captures.push_back(impl_);
}

CaptureSink::~CaptureSink() {
  auto& reg = registry();
  std::unique_lock lk(reg.m);
  std::erase(reg.captures, impl_);
}

std::vector<Record> CaptureSink::records() const {
  std::lock_guard lk(impl_->m);
  return impl_->records;
}

bool CaptureSink::contains(Level level, std::string_view message) const {
  return count(level, message) > 0;
}

bool CaptureSink::contains_text(std::string_view fragment) const {
  std::lock_guard lk(impl_->m);
  return std::any_of(impl_->records.begin(), impl_->records.end(), [&](const Record& r) {
    return r.message.find(fragment) != std::string::npos;
  });
}

std::size_t CaptureSink::count(Level level, std::string_view message) const {
  std::lock_guard lk(impl_->m);
  return static_cast<std::size_t>(
      std::count_if(impl_->records.begin(), impl_->records.end(),
                    [&](const Record& r) { return r.level == level && r.message == message; }));
}

void CaptureSink::clear() {
  std::lock_guard lk(impl_->m);
  impl_->records.clear();
}

}  // namespace tzor::base::log
