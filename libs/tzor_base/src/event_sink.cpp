/*
 * Keeps emitted events in memory in order of arrival, or refuses and counts them while set to
 * fail; one mutex guards all of that state.
 */
#include "tzor/base/event_sink.hpp"

namespace tzor::base {

bool RecordingEventSink::emit(std::string_view name, const std::string& payload_json) {
  std::lock_guard lk(m_);
  if (failing_) {
    ++failed_;
    return false;
  }
  events_.push_back(EmittedEvent{std::string(name), payload_json});
  return true;
}

void RecordingEventSink::set_failing(bool failing) {
  std::lock_guard lk(m_);
  failing_ = failing;
}

std::vector<EmittedEvent> RecordingEventSink::events() const {
  std::lock_guard lk(m_);
  // A copy made under the lock, so later emits do not change it.
  return events_;
}

std::vector<std::string> RecordingEventSink::payloads(std::string_view name) const {
  std::lock_guard lk(m_);
  std::vector<std::string> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e.payload_json);
  return out;
}

std::size_t RecordingEventSink::failed_count() const {
  std::lock_guard lk(m_);
  return failed_;
}

// The failing switch keeps its setting.
void RecordingEventSink::clear() {
  std::lock_guard lk(m_);
  events_.clear();
  failed_ = 0;
}

}  // namespace tzor::base
