#pragma once
// The presenter and timer windows: made hidden on first use, shown by the commands, hidden
// instead of closed, destroyed 100 ms after hiding unless shown again; and the main window's
// close, which shuts the program down.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "dispatch/dispatcher.hpp"
#include "dispatch/shared_state.hpp"
#include "shell/shell.hpp"

namespace tzor::studio {

inline constexpr std::string_view kPresenterLabel = "presenter";
inline constexpr std::string_view kTimerLabel = "timer";

struct WindowDeps {
  Shell* shell = nullptr;
  // Starts the deferred destroy as a task of its own.
  TaskRunner spawn;
  // A start-up log line; failures are ignored.
  std::function<void(std::string_view)> startup_log;
  std::chrono::milliseconds destroy_delay{100};
};

WindowSpec presenter_window_spec();
WindowSpec timer_window_spec();

// The existing window, or a new hidden one; the shell's bare error when it refuses.
ShellResult precreate_presenter_window(const WindowDeps& deps);
ShellResult precreate_timer_window(const WindowDeps& deps);

// Waits the delay, then destroys the window when it is still hidden.
void deferred_destroy_secondary_window(const WindowDeps& deps, std::string label);

// The seven window commands.
void register_window_commands(Dispatcher& dispatcher, WindowDeps deps);

// Stops the serial reader, destroys the presenter then the timer window, flushes every live
// log store and asks the shell to end with 0. Safe to run twice.
void shut_down(const WindowDeps& deps, SidecarState* sidecar);

// Close requests of the secondary windows hide them; main's close or destruction shuts down.
WindowEventHandler make_window_event_handler(WindowDeps deps,
                                             std::shared_ptr<SidecarState> sidecar);

}  // namespace tzor::studio
