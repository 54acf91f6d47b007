/*
 * Delivers events to listeners inside the process and holds run() until exit() supplies a code.
 * Listeners are copied under the lock and called after it, so they may call back into the shell.
 */
#include "shell/shell_headless.hpp"

#include <vector>

namespace tzor::studio {

bool HeadlessShell::emit(std::string_view name, const std::string& payload_json) {
  std::vector<EventListener> matching;
  {
    std::lock_guard lk(m_);
    for (auto& [id, l] : listeners_)
      if (l.first == name) matching.push_back(l.second);
  }
  for (auto& l : matching) l(name, payload_json);
  return true;
}

int HeadlessShell::listen(std::string_view name, EventListener listener) {
  std::lock_guard lk(m_);
  const int id = next_listener_++;
  listeners_[id] = {std::string(name), std::move(listener)};
  return id;
}

void HeadlessShell::unlisten(int id) {
  std::lock_guard lk(m_);
  listeners_.erase(id);
}

std::expected<int, std::string> HeadlessShell::run(std::function<ShellResult()> setup) {
  if (setup) {
    if (auto r = setup(); !r) return std::unexpected(r.error());
  }
  std::unique_lock lk(m_);
  cv_.wait(lk, [this] { return exit_code_.has_value(); });
  return *exit_code_;
}

void HeadlessShell::exit(int code) {
  {
    std::lock_guard lk(m_);
    // The first code stays: exit(2) then exit(0) makes run() return 2, even if both come before
    // the wait starts.
    if (!exit_code_) exit_code_ = code;
  }
  cv_.notify_all();
}

}  // namespace tzor::studio
