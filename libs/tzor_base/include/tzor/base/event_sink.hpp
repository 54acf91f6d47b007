#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tzor::base {

// The handle back-end events are emitted through (to the web user interface in the desktop).
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Never waits. Returns false when the emission failed.
  virtual bool emit(std::string_view name, const std::string& payload_json) = 0;
};

// Headless: every emission succeeds and goes nowhere.
class NullEventSink final : public EventSink {
 public:
  bool emit(std::string_view, const std::string&) override { return true; }
};

struct EmittedEvent {
  std::string name;
  std::string payload_json;
  friend bool operator==(const EmittedEvent&, const EmittedEvent&) = default;
};

// For tests: keeps what was emitted; while failing, emissions return false and are not kept.
class RecordingEventSink final : public EventSink {
 public:
  bool emit(std::string_view name, const std::string& payload_json) override;

  void set_failing(bool failing);
  std::vector<EmittedEvent> events() const;
  // Payloads of the kept events with this name, in order.
  std::vector<std::string> payloads(std::string_view name) const;
  std::size_t failed_count() const;
  void clear();

 private:
  mutable std::mutex m_;
  bool failing_ = false;
  std::size_t failed_ = 0;
  std::vector<EmittedEvent> events_;
};

}  // namespace tzor::base
