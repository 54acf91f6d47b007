#pragma once
// The desktop's own shared state (`SidecarState`), made at start-up and handed to the commands
// that take it. It knows none of its parts: each is a type of the folder that uses it (the
// serial monitor's in devices/, the worker runs' progress in hybrid/), made on first use and the
// same object for the state's whole life.
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace tzor::studio {

class SidecarState {
 public:
  SidecarState() = default;
  SidecarState(const SidecarState&) = delete;
  SidecarState& operator=(const SidecarState&) = delete;

  // A part is created by its default constructor; reaching one never changes what the state
  // holds for the commands, so it is callable on a const state.
  template <class Part>
  Part& part() const {
    std::lock_guard lock(lock_);
    auto& slot = parts_[std::type_index(typeid(Part))];
    if (!slot) slot = std::make_shared<Part>();
    return *static_cast<Part*>(slot.get());
  }

 private:
  mutable std::mutex lock_;
  mutable std::map<std::type_index, std::shared_ptr<void>> parts_;
};

}  // namespace tzor::studio
