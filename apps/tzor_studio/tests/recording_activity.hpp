#pragma once
// An activity logger that keeps every entry's JSON text, for the command tests.
#include <mutex>
#include <string>
#include <vector>

#include <tzor/json/write.hpp>
#include <tzor/ops_runtime/activity_logger.hpp>

namespace tzor::studio::testing {

class RecordingActivityLogger final : public ops_runtime::api::ActivityLogger {
 public:
  void record(ops_runtime::ActivityEvent event) override {
    std::lock_guard g(m_);
    lines_.push_back(json::to_string(event.serialize()));
  }
  std::vector<std::string> lines() const {
    std::lock_guard g(m_);
    return lines_;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> lines_;
};

}  // namespace tzor::studio::testing
