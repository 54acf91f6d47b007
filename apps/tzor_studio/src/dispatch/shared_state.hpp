#pragma once
// The desktop's own shared state (`SidecarState`), made at start-up and handed to the commands
// that take it: one named member per part, so a record names the part its body depends on. Each
// part is a type of the folder that uses it (the serial monitor's in devices/, the worker runs'
// progress in hybrid/), only declared here, made on first use and the same object for the
// state's whole life.
#include <memory>
#include <mutex>

namespace tzor::studio {

struct SerialMonitorShared;  // devices/serial_monitor.hpp
namespace hybrid {
struct WorkerProgressRuns;  // hybrid/progress_store.hpp
}  // namespace hybrid

// A part, made by its default constructor the first time it is reached (where its type is
// complete). Reaching it never changes what the state holds for the commands, so it is
// callable on a const state.
template <class Part>
class SidecarPart {
 public:
  Part& get() const {
    std::call_once(made_, [this] { part_ = std::make_shared<Part>(); });
    return *part_;
  }
  // The same part, for a folder that keeps it beyond one call.
  std::shared_ptr<Part> share() const {
    (void)get();
    return part_;
  }

 private:
  mutable std::once_flag made_;
  mutable std::shared_ptr<Part> part_;
};

class SidecarState {
 public:
  SidecarState() = default;
  SidecarState(const SidecarState&) = delete;
  SidecarState& operator=(const SidecarState&) = delete;

  SidecarPart<SerialMonitorShared> serial_monitor;
  SidecarPart<hybrid::WorkerProgressRuns> worker_progress;
};

}  // namespace tzor::studio
