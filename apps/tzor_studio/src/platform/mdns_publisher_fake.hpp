#pragma once
// A scripted publisher: each step fails when told to, the record is kept, and run() reports
// the scripted daemon errors and then returns (the event stream closes).
#include <optional>

#include "platform/mdns_publisher.hpp"

namespace tzor::studio {

struct FakeMdnsScript {
  std::optional<std::string> init_error, build_error, subscribe_error, register_error;
  std::vector<std::string> daemon_errors;  // reported by run()
  // Filled in by the publisher.
  std::optional<MdnsServiceRecord> built;
  bool registered = false;
  bool ran = false;
};

class FakeMdnsPublisher final : public MdnsPublisher {
 public:
  explicit FakeMdnsPublisher(std::shared_ptr<FakeMdnsScript> s) : s_(std::move(s)) {}
  std::expected<void, std::string> init() override { return step(s_->init_error); }
  std::expected<void, std::string> build(const MdnsServiceRecord& r) override {
    if (s_->build_error) return std::unexpected(*s_->build_error);
    s_->built = r;
    return {};
  }
  std::expected<void, std::string> subscribe(
      std::function<void(const std::string&)> on_error) override {
    on_error_ = std::move(on_error);
    return step(s_->subscribe_error);
  }
  std::expected<void, std::string> register_record() override {
    if (s_->register_error) return std::unexpected(*s_->register_error);
    s_->registered = true;
    return {};
  }
  void run() override {
    s_->ran = true;
    for (const auto& e : s_->daemon_errors)
      if (on_error_) on_error_(e);
  }

 private:
  static std::expected<void, std::string> step(const std::optional<std::string>& e) {
    if (e) return std::unexpected(*e);
    return {};
  }
  std::shared_ptr<FakeMdnsScript> s_;
  std::function<void(const std::string&)> on_error_;
};

}  // namespace tzor::studio
