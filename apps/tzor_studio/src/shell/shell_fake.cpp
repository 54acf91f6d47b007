/*
 * Plays the shell in memory: windows are records in a map, operations are logged as text in
 * requests_, and errors preset with fail() are returned in place of success. The mutex m_ guards
 * this state; handlers and listeners are copied out under it and called after it is released, so
 * they may call back into the shell. post_from_page sends a message through the same bridge
 * handling that checks origins and permissions, and request_close plays the close sequence. run()
 * creates the startup windows, calls setup and returns without looping.
 */
#include "shell/shell_fake.hpp"

#include "tzor/base/paths.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>

namespace tzor::studio {

WindowSpec window_spec_from_config(const WindowConfig& w) {
  WindowSpec s;
  s.label = w.label;
  s.url = w.url;
  s.title = w.title;
  s.size = w.inner_size;
  s.min_size = w.min_inner_size;
  s.resizable = w.resizable;
  s.visible = w.visible;
  return s;
}

std::filesystem::path application_data_dir(std::string_view identifier) {
  // Without any home folder, a folder under the working directory keeps the program usable.
  return base::application_data_dir(identifier)
      .value_or(std::filesystem::path(".") / ".local" / "share" / std::string(identifier));
}

// The context is kept as a pointer and must outlive the shell. It may be null: run() then creates
// no windows, and the permission table built here is used for page messages.
FakeShell::FakeShell(const AppContext* context, ShellOptions options)
    : context_(context),
      options_(std::move(options)),
      default_permissions_(build_permission_table()) {}

// The caller holds m_. The request is logged before the failure lookup, so a refused operation
// still shows in requests(). A preset failure stays in force until clear_failure.
ShellResult FakeShell::check(FakeOp op, std::string request) {
  requests_.push_back(std::move(request));
  if (auto it = failures_.find(op); it != failures_.end()) return std::unexpected(it->second);
  return {};
}

// The caller holds m_ and must keep holding it while it uses the iterator.
std::map<std::string, FakeWindow, std::less<>>::iterator FakeShell::find_locked(
    std::string_view label) {
  return windows_.find(label);
}

ShellResult FakeShell::create_window(const WindowSpec& spec) {
  std::lock_guard lock(m_);
  // A preset failure comes before the duplicate check, so it decides the error text even when the
  // label is taken.
  if (auto r = check(FakeOp::Create, "create " + spec.label); !r) return r;
  if (windows_.contains(spec.label))
    return std::unexpected("a window with label `" + spec.label + "` already exists");
  FakeWindow w;
  w.spec = spec;
  w.visible = spec.visible;
  windows_.emplace(spec.label, std::move(w));
  return {};
}

bool FakeShell::has_window(std::string_view label) {
  std::lock_guard lock(m_);
  return windows_.contains(label);
}

std::vector<std::string> FakeShell::window_labels() {
  std::lock_guard lock(m_);
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

// The whole body of a simple window operation: it needs a parameter named `label`, offers the
// found entry to `body` as `it`, and returns from the function itself. show("main") logs "show
// main"; an unknown label is logged too and then answers "window not found". The lock is held
// until the return.
#define TZOR_FAKE_WINDOW_OP(op_enum, word, body)                                         \
  std::lock_guard lock(m_);                                                              \
  if (auto r = check(op_enum, std::string(word " ") + std::string(label)); !r) return r; \
  auto it = find_locked(label);                                                          \
  if (it == windows_.end()) return std::unexpected(std::string("window not found"));     \
  body;                                                                                  \
  return {};

ShellResult FakeShell::show(std::string_view label){TZOR_FAKE_WINDOW_OP(
    FakeOp::Show, "show",
    it->second.visible = true)} ShellResult FakeShell::hide(std::string_view label){
    TZOR_FAKE_WINDOW_OP(FakeOp::Hide, "hide", it->second.visible = false)} ShellResult
    FakeShell::unminimize(std::string_view label){TZOR_FAKE_WINDOW_OP(
        FakeOp::Unminimize, "unminimize",
        it->second.minimized = false)} ShellResult FakeShell::focus(std::string_view label){
        // There is no focus state to change, so the body only names `it`; the call is still logged
        // and still fails for an unknown label.
        TZOR_FAKE_WINDOW_OP(FakeOp::Focus, "focus",
                            (void)it)} ShellResult FakeShell::set_fullscreen(std::string_view label,
                                                                             bool fullscreen){
        TZOR_FAKE_WINDOW_OP(FakeOp::SetFullscreen, "set_fullscreen",
                            it->second.fullscreen = fullscreen)} ShellResult
    FakeShell::destroy(std::string_view label) {
  std::lock_guard lock(m_);
  if (auto r = check(FakeOp::Destroy, "destroy " + std::string(label)); !r) return r;
  auto it = find_locked(label);
  if (it == windows_.end()) return std::unexpected(std::string("window not found"));
  windows_.erase(it);
  // Without this, a later window with the same label would inherit the old one's subscriptions.
  // Unlike request_close, this path sends no Destroyed event.
  subscriptions_.drop_window(label);
  return {};
}
#undef TZOR_FAKE_WINDOW_OP

std::expected<bool, std::string> FakeShell::is_fullscreen(std::string_view label) {
  std::lock_guard lock(m_);
  // The error is rewrapped because a ShellResult cannot convert to a result that carries a bool.
  if (auto r = check(FakeOp::IsFullscreen, "is_fullscreen " + std::string(label)); !r)
    return std::unexpected(r.error());
  auto it = find_locked(label);
  if (it == windows_.end()) return std::unexpected(std::string("window not found"));
  return it->second.fullscreen;
}

std::expected<bool, std::string> FakeShell::is_visible(std::string_view label) {
  std::lock_guard lock(m_);
  if (auto r = check(FakeOp::IsVisible, "is_visible " + std::string(label)); !r)
    return std::unexpected(r.error());
  auto it = find_locked(label);
  if (it == windows_.end()) return std::unexpected(std::string("window not found"));
  return it->second.visible;
}

ShellResult FakeShell::set_icon(std::string_view label, const WindowIcon&) {
  std::lock_guard lock(m_);
  // Logged directly instead of through check(), so fail() has no effect on this operation. The
  // icon itself is not kept.
  requests_.push_back("set_icon " + std::string(label));
  if (!windows_.contains(label)) return std::unexpected(std::string("window not found"));
  return {};
}

bool FakeShell::emit(std::string_view name, const std::string& payload_json) {
  std::vector<EventListener> app_listeners;
  {
    std::lock_guard lock(m_);
    // A preset failure is the only cause of false; an event that nobody follows still returns
    // true.
    if (!check(FakeOp::Emit, "emit " + std::string(name))) return false;
    for (auto& [label, w] : windows_)
      if (subscriptions_.wants(label, name))
        w.scripts.push_back(dispatch_script(name, payload_json));
    for (auto& [id, l] : listeners_)
      if (l.first == name) app_listeners.push_back(l.second);
  }
  // Called without the lock, so a listener may emit, listen or unlisten. These are copies: one
  // removed in the meantime still gets this event.
  for (auto& l : app_listeners) l(name, payload_json);
  return true;
}

int FakeShell::listen(std::string_view name, EventListener listener) {
  std::lock_guard lock(m_);
  // Ids only count up, so an old id passed to unlisten cannot remove a newer listener.
  int id = next_listener_++;
  listeners_[id] = {std::string(name), std::move(listener)};
  return id;
}

void FakeShell::unlisten(int id) {
  std::lock_guard lock(m_);
  listeners_.erase(id);
}

void FakeShell::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(m_);
  handler_ = std::move(handler);
}

void FakeShell::set_window_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(m_);
  window_events_ = std::move(handler);
}

// The first error from a window or from setup ends the run, and windows already created stay.
// create_window takes m_ itself, so the lock is taken only at the end, to read the exit code: 0
// unless exit() was called.
std::expected<int, std::string> FakeShell::run(std::function<ShellResult()> setup) {
  if (context_ != nullptr) {
    for (const auto& w : context_->config.windows)
      if (w.create_at_startup) {
        if (auto r = create_window(window_spec_from_config(w)); !r)
          return std::unexpected(r.error());
      }
  }
  if (setup) {
    if (auto r = setup(); !r) return std::unexpected(r.error());
  }
  std::lock_guard lock(m_);
  return exit_code_.value_or(0);
}

void FakeShell::exit(int code) {
  std::lock_guard lock(m_);
  requests_.push_back("exit " + std::to_string(code));
  exit_code_ = code;
}

std::filesystem::path FakeShell::app_data_dir() const {
  if (options_.data_dir) return *options_.data_dir;
  return application_data_dir(context_ != nullptr ? context_->config.identifier
                                                  : std::string("studio.tzor.desktop"));
}

void FakeShell::evaluate_script(std::string_view, std::string,
                                std::function<void(std::expected<std::string, std::string>)> done) {
  // The callback runs at once, before this call returns.
  if (done) done(std::unexpected(std::string("the in-memory shell runs no scripts")));
}

// Holds for every label, and a second call for the same operation replaces the text.
void FakeShell::fail(FakeOp op, std::string error) {
  std::lock_guard lock(m_);
  failures_[op] = std::move(error);
}

void FakeShell::clear_failure(FakeOp op) {
  std::lock_guard lock(m_);
  failures_.erase(op);
}

std::vector<std::string> FakeShell::requests() const {
  std::lock_guard lock(m_);
  return requests_;
}

// Hands back a copy, so the caller can inspect it without the lock; later changes do not show in
// it.
std::optional<FakeWindow> FakeShell::window(std::string_view label) const {
  std::lock_guard lock(m_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::pair<bool, std::string> FakeShell::post_from_page(std::string_view label,
                                                       std::string_view page_uri,
                                                       std::string_view message_json) {
  CommandHandler handler;
  {
    // The handler is copied so that the command runs without m_; a command that creates or shows a
    // window would otherwise deadlock.
    std::lock_guard lock(m_);
    handler = handler_;
  }
  // Answers may come from a task on another thread, after this call would otherwise return.
  struct Slot {
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::pair<bool, std::string>> result;
  };
  // Shared with the answer callback, because an answer may arrive after the wait below has given
  // up and must still find the slot alive.
  auto slot = std::make_shared<Slot>();
  auto answer = std::make_unique<Answer>([slot](bool ok, std::string payload) {
    std::lock_guard lock(slot->m);
    slot->result.emplace(ok, std::move(payload));
    slot->cv.notify_all();
  });
  BridgeContext ctx;
  ctx.page_uri = page_uri;
  ctx.window_label = label;
  ctx.dev_build = options_.dev_build;
  ctx.dev_url = context_ != nullptr ? std::string_view(context_->config.dev_url)
                                    : std::string_view("http://127.0.0.1:5173/");
  ctx.permissions = context_ != nullptr ? &context_->permissions : &default_permissions_;
  ctx.subscriptions = &subscriptions_;
  ctx.invoke = &handler;
  handle_bridge_message(ctx, message_json, std::move(answer));
  std::unique_lock lock(slot->m);
  // Testing the stored result covers an answer given before the wait began, as well as spurious
  // wake-ups.
  if (!slot->cv.wait_for(lock, std::chrono::seconds(30), [&] { return slot->result.has_value(); }))
    return {false, "no answer within 30 s"};
  return *slot->result;
}

// True means the window was closed; false means the label is unknown or the handler kept the
// window.
bool FakeShell::request_close(std::string_view label) {
  WindowEventHandler handler;
  {
    std::lock_guard lock(m_);
    if (!windows_.contains(label)) return false;
    handler = window_events_;
  }
  bool prevent = false;
  // The handler writes its decision through this pointer, which is valid only during the call.
  // With no handler the window closes.
  WindowEvent ev{WindowEventKind::CloseRequested, &prevent};
  if (handler) handler(label, ev);
  if (prevent) return false;
  {
    // The lock was released for the handler, which may have destroyed the window already; erasing
    // a missing label does nothing.
    std::lock_guard lock(m_);
    windows_.erase(std::string(label));
    subscriptions_.drop_window(label);
  }
  // Sent after the removal, so a handler that asks has_window for this label gets false.
  WindowEvent destroyed{WindowEventKind::Destroyed, nullptr};
  if (handler) handler(label, destroyed);
  return true;
}

std::optional<int> FakeShell::exit_code() const {
  std::lock_guard lock(m_);
  return exit_code_;
}

}  // namespace tzor::studio
