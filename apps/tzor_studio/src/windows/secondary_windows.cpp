/*
 * Runs the life of the presenter and timer windows and the end of the program. Commands registered
 * on the dispatcher make sure their window exists, change it through the shell and answer with
 * JSON text or an error. Hiding, by the timer's hide command or by a close request, hands a
 * deferred destroy to the spawn runner; that task looks at the window again after the delay, so a
 * show in between keeps it. Handlers and tasks each hold a copy of WindowDeps, whose shell must be
 * set and must outlive them.
 */
#include "windows/secondary_windows.hpp"

#include <thread>

#include "devices/serial_monitor.hpp"
#include "dispatch/command_records.hpp"
#include "logging/central_log_store.hpp"
#include "logging/studio_log.hpp"

namespace tzor::studio {
namespace {

constexpr const char* kTarget = "tzor_studio::windows";

// The start-up log is optional: calling an empty std::function would throw, so it is tested first.
void startup(const WindowDeps& d, std::string_view line) {
  if (d.startup_log) d.startup_log(line);
}

// An existing window is a success without a log line, so commands can call this first each time. A
// failure is written to both logs but returned as the shell's own error, which leaves any prefix
// to the caller.
ShellResult precreate(const WindowDeps& d, const WindowSpec& spec) {
  Shell& shell = *d.shell;
  if (shell.has_window(spec.label)) return {};
  const std::string& w = spec.label;
  log_info(kTarget, "precreating " + w + " window");
  startup(d, w + " window create begin");
  if (auto r = shell.create_window(spec); !r) {
    const std::string text = "failed to precreate " + w + " window: " + r.error();
    log_error(kTarget, text);
    startup(d, text);
    return r;
  }
  log_info(kTarget, w + " window precreated successfully");
  startup(d, w + " window create complete");
  return {};
}

// Show, (presenter) resume, unminimize, focus; every failure ignored.
void bring_forward_quietly(Shell& shell, std::string_view label) {
  (void)shell.show(label);
  // Counterpart of the "false" sent by intercept_close; without it a presenter brought back by a
  // fullscreen command would still have been told that it is hidden.
  if (label == kPresenterLabel) (void)shell.emit("presenter/visibility", "true");
  (void)shell.unminimize(label);
  (void)shell.focus(label);
}

// Both open commands answer this even when the window already existed, since precreate does not
// report which case it was.
std::string window_open_state() {
  return R"({"created":true})";
}

std::string fullscreen_state(bool on) {
  return on ? R"({"fullscreen":true})" : R"({"fullscreen":false})";
}

// Unminimize and focus after an open command's show: logged, start-up logged, never fatal.
void finish_open(const WindowDeps& d, std::string_view w) {
  // The window is already shown at this point, so a failure here does not undo the open, and focus
  // is still tried when unminimize fails.
  if (auto r = d.shell->unminimize(w); !r) {
    const std::string text = "failed to unminimize " + std::string(w) + " window: " + r.error();
    log_warn(kTarget, text);
    startup(d, text);
  }
  if (auto r = d.shell->focus(w); !r) {
    const std::string text = "failed to focus " + std::string(w) + " window: " + r.error();
    log_warn(kTarget, text);
    startup(d, text);
  }
}

// Only a failed create or show ends the command with an error; a lost visibility event is just a
// warning. The create error goes back bare and gets its prefix in the logs only, while the show
// error is returned with the prefix.
std::expected<std::string, std::string> presenter_open(const WindowDeps& d) {
  log_info(kTarget, "presenter_window_open invoked");
  startup(d, "presenter_window_open invoked");
  if (auto r = precreate_presenter_window(d); !r) {
    const std::string text = "failed to open presenter window: " + r.error();
    log_error(kTarget, text);
    startup(d, text);
    return std::unexpected(r.error());
  }
  startup(d, "presenter window resolved");
  log_info(kTarget, "showing presenter window");
  if (auto r = d.shell->show(kPresenterLabel); !r) {
    const std::string text = "failed to show presenter window: " + r.error();
    log_error(kTarget, text);
    startup(d, text);
    return std::unexpected(text);
  }
  if (!d.shell->emit("presenter/visibility", "true"))
    log_warn(kTarget,
             "failed to resume presenter runtime after show: the event could not be delivered");
  finish_open(d, kPresenterLabel);
  log_info(kTarget, "presenter window shown successfully");
  startup(d, "presenter window shown successfully");
  return window_open_state();
}

// Takes the same steps as presenter_open, except that the timer gets no visibility event.
std::expected<std::string, std::string> timer_open(const WindowDeps& d) {
  log_info(kTarget, "timer_window_open invoked");
  startup(d, "timer_window_open invoked");
  if (auto r = precreate_timer_window(d); !r) {
    const std::string text = "failed to open timer window: " + r.error();
    log_error(kTarget, text);
    startup(d, text);
    return std::unexpected(r.error());
  }
  if (auto r = d.shell->show(kTimerLabel); !r) {
    const std::string text = "failed to show timer window: " + r.error();
    log_error(kTarget, text);
    startup(d, text);
    return std::unexpected(text);
  }
  finish_open(d, kTimerLabel);
  startup(d, "timer window shown successfully");
  return window_open_state();
}

// Quieter form of timer_open: it logs nothing about show, unminimize or focus, and succeeds with
// the JSON value null instead of the created flag.
std::expected<std::string, std::string> timer_show(const WindowDeps& d) {
  if (auto r = precreate_timer_window(d); !r) return std::unexpected(r.error());
  if (auto r = d.shell->show(kTimerLabel); !r)
    return std::unexpected("failed to show timer window: " + r.error());
  (void)d.shell->unminimize(kTimerLabel);
  (void)d.shell->focus(kTimerLabel);
  return std::string("null");
}

// A timer that does not exist counts as hidden, so the command succeeds without creating one. A
// failed hide queues no destroy.
std::expected<std::string, std::string> timer_hide(const WindowDeps& d) {
  if (!d.shell->has_window(kTimerLabel)) return std::string("null");
  if (auto r = d.shell->hide(kTimerLabel); !r)
    return std::unexpected("failed to hide timer window: " + r.error());
  // The task may run after this call has returned, so it takes a copy of d, not the reference.
  d.spawn([d] { deferred_destroy_secondary_window(d, std::string(kTimerLabel)); });
  return std::string("null");
}

// The next state is the opposite of what the shell reports, not of a remembered flag, so changes
// made by other means are respected. A presenter created here starts hidden: turning fullscreen on
// also shows it, while turning it off leaves visibility alone.
std::expected<std::string, std::string> presenter_toggle(const WindowDeps& d) {
  if (auto r = precreate_presenter_window(d); !r) return std::unexpected(r.error());
  auto state = d.shell->is_fullscreen(kPresenterLabel);
  if (!state) return std::unexpected("failed to read presenter fullscreen state: " + state.error());
  const bool next = !*state;
  if (auto r = d.shell->set_fullscreen(kPresenterLabel, next); !r)
    return std::unexpected("failed to toggle presenter fullscreen: " + r.error());
  if (next) bring_forward_quietly(*d.shell, kPresenterLabel);
  return fullscreen_state(next);
}

// Any label but the presenter's creates the timer, yet the label itself goes to the shell, so
// callers must pass one of the two constants. Turning fullscreen off also creates a missing
// window, which then stays hidden.
std::expected<std::string, std::string> set_fullscreen(const WindowDeps& d, std::string_view label,
                                                       bool on) {
  const bool presenter = label == kPresenterLabel;
  if (auto r = presenter ? precreate_presenter_window(d) : precreate_timer_window(d); !r)
    return std::unexpected(r.error());
  if (auto r = d.shell->set_fullscreen(label, on); !r)
    return std::unexpected("failed to set " + std::string(label) + " fullscreen: " + r.error());
  if (on) bring_forward_quietly(*d.shell, label);
  return fullscreen_state(on);
}

// A success value must already be JSON text, because it goes to ok_json as it is; an error is a
// plain message.
void answer(CommandMessage& m, const std::expected<std::string, std::string>& r) {
  if (r)
    m.answer->ok_json(*r);
  else
    m.answer->error(r.error());
}

// The close is held back before the hide is tried. If the hide then fails, the window stays open
// and no destroy is queued.
void intercept_close(const WindowDeps& d, std::string_view label, WindowEvent& event) {
  // An owned copy of the label, because the spawned task may run after the event's view has ended.
  const std::string w(label);
  log_info(kTarget, "intercepting " + w + " window close request before deferred destroy");
  if (event.prevent_close) *event.prevent_close = true;
  if (auto r = d.shell->hide(label); !r) {
    log_warn(kTarget, "failed to hide " + w + " window during close request: " + r.error());
    return;
  }
  // Reached only after a successful hide, so a presenter still on screen is not told to suspend.
  if (label == kPresenterLabel && !d.shell->emit("presenter/visibility", "false"))
    log_warn(kTarget,
             "failed to suspend hidden presenter runtime: the event could not be delivered");
  d.spawn([d, w] { deferred_destroy_secondary_window(d, w); });
}

}  // namespace

// Visible is false because creating and showing are separate steps: a window made ahead of time
// must not appear until a command brings it up.
WindowSpec presenter_window_spec() {
  WindowSpec s;
  s.label = std::string(kPresenterLabel);
  s.url = "presenter.html";
  s.title = "TZOR Presenter";
  s.size = {1600, 960};
  s.min_size = Size{1100, 720};
  s.resizable = true;
  s.visible = false;
  return s;
}

// The page is coordinator.html while the label is "timer"; the label is what later shell calls and
// window events go by.
WindowSpec timer_window_spec() {
  WindowSpec s;
  s.label = std::string(kTimerLabel);
  s.url = "coordinator.html";
  s.title = "TZOR Timer";
  s.size = {1280, 800};
  s.min_size = Size{800, 600};
  s.resizable = true;
  s.visible = false;
  return s;
}

ShellResult precreate_presenter_window(const WindowDeps& deps) {
  return precreate(deps, presenter_window_spec());
}

ShellResult precreate_timer_window(const WindowDeps& deps) {
  return precreate(deps, timer_window_spec());
}

// Sleeps on the calling thread, which is why callers pass it to spawn. Two quick hides queue two
// tasks; if the first destroys the window, the second finds it gone and returns.
void deferred_destroy_secondary_window(const WindowDeps& deps, std::string label) {
  std::this_thread::sleep_for(deps.destroy_delay);
  Shell& shell = *deps.shell;
  if (!shell.has_window(label)) return;
  // When visibility cannot be read the window is kept, since only one known to be hidden may be
  // destroyed.
  auto visible = shell.is_visible(label);
  if (!visible) {
    log_warn(kTarget, "failed to read hidden secondary window " + label +
                          " visibility before destroy: " + visible.error());
    return;
  }
  // Limits destruction to the two secondary windows: a hidden window with another label, "main"
  // included, is left alone.
  const bool known = label == kTimerLabel || label == kPresenterLabel;
  if (*visible) {
    log_debug(kTarget, "retaining reopened secondary window " + label);
    return;
  }
  if (!known) {
    log_warn(kTarget, "refusing to destroy unknown secondary window " + label);
    return;
  }
  log_info(kTarget, "destroying hidden secondary window " + label);
  if (auto r = shell.destroy(label); !r)
    log_warn(kTarget, "failed to destroy hidden secondary window " + label + ": " + r.error());
}

// The empty cmd values only let the generic lambdas deduce the command type. Each handler keeps
// its own copy of deps, as it runs after this function has returned.
void register_window_commands(Dispatcher& dispatcher, WindowDeps deps) {
  auto simple = [&]<class Args>(Args, auto body) {
    dispatcher.register_async<Args>([deps, body](CommandMessage m) { answer(m, body(deps)); });
  };
  simple(cmd::PresenterWindowOpen{}, presenter_open);
  simple(cmd::TimerWindowOpen{}, timer_open);
  simple(cmd::TimerWindowShow{}, timer_show);
  simple(cmd::TimerWindowHide{}, timer_hide);
  simple(cmd::PresenterWindowToggleFullscreen{}, presenter_toggle);
  // The frame reads the argument before any window is touched: a wrong one changes nothing.
  auto fullscreen = [&]<class Args>(Args, std::string_view label) {
    // The captured label is only a view, so it must refer to text that lives as long as the
    // handler, as the two constants do.
    dispatcher.register_async<Args>([deps, label](CommandMessage m, cmd::SetFullscreen a) {
      answer(m, set_fullscreen(deps, label, a.fullscreen));
    });
  };
  fullscreen(cmd::PresenterWindowSetFullscreen{}, kPresenterLabel);
  fullscreen(cmd::TimerWindowSetFullscreen{}, kTimerLabel);
}

// Main's close request and its destruction both lead here, so each step copes with having been
// done: a taken reader is empty the second time, and windows already gone are skipped. A null
// sidecar skips the serial step.
void shut_down(const WindowDeps& deps, SidecarState* sidecar) {
  std::optional<SerialReaderHandle> reader;
  if (sidecar != nullptr) {
    const auto monitor = serial_shared(*sidecar);
    std::lock_guard lk(*monitor.lock);
    // Taking the handle out under the lock leaves nullopt behind, so one caller at most gets to
    // stop the reader.
    reader = std::exchange(monitor.state->reader, std::nullopt);
  }
  // Outside the lock: the reader may need it to finish its last read.
  if (reader) stop_reader_thread(*reader);
  for (auto label : {kPresenterLabel, kTimerLabel})
    if (deps.shell->has_window(label)) (void)deps.shell->destroy(label);
  // Flushing comes after the reader and windows are down, to include what was logged meanwhile,
  // and before the exit request.
  flush_all_log_stores();
  deps.shell->exit(0);
}

WindowEventHandler make_window_event_handler(WindowDeps deps,
                                             std::shared_ptr<SidecarState> sidecar) {
  // The captured shared_ptr keeps the sidecar state alive as long as the handler, so the raw
  // pointer given to shut_down stays valid.
  return [deps, sidecar](std::string_view label, WindowEvent& event) {
    if (label == "main") {
      if (event.kind == WindowEventKind::CloseRequested || event.kind == WindowEventKind::Destroyed)
        shut_down(deps, sidecar.get());
      return;
    }
    // Destroyed is not handled for these two, so the deferred destroy does not start another round
    // of hiding.
    if ((label == kTimerLabel || label == kPresenterLabel) &&
        event.kind == WindowEventKind::CloseRequested)
      intercept_close(deps, label, event);
  };
}

}  // namespace tzor::studio
