#pragma once
// Dialogs for tests: each request is recorded and answered from a queue of outcomes (a cancel
// when the queue is empty).
#include <deque>
#include <mutex>

#include "shell/dialogs.hpp"

namespace tzor::studio {

class FakeDialogs final : public Dialogs {
 public:
  DialogOutcome pick(const DialogRequest& request) override {
    std::lock_guard lk(m_);
    requests_.push_back(request);
    if (outcomes_.empty()) return std::optional<std::string>();
    auto o = std::move(outcomes_.front());
    outcomes_.pop_front();
    return o;
  }
  void answer(DialogOutcome outcome) {
    std::lock_guard lk(m_);
    outcomes_.push_back(std::move(outcome));
  }
  std::vector<DialogRequest> requests() const {
    std::lock_guard lk(m_);
    return requests_;
  }

 private:
  mutable std::mutex m_;
  std::deque<DialogOutcome> outcomes_;
  std::vector<DialogRequest> requests_;
};

}  // namespace tzor::studio
