#pragma once
// An in-memory shell: records every request, can be told to fail one kind of request, and lets
// tests post page messages through the same bridge code the real shell runs.
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/shell.hpp"

namespace tzor::studio {

struct FakeWindow {
  WindowSpec spec;
  bool visible = false;
  bool fullscreen = false;
  bool minimized = false;
  std::vector<std::string> scripts;  // dispatch scripts delivered to the page
};

enum class FakeOp {
  Create,
  Show,
  Hide,
  Unminimize,
  Focus,
  SetFullscreen,
  Destroy,
  Emit,
  IsFullscreen,
  IsVisible
};

class FakeShell final : public Shell {
 public:
  explicit FakeShell(const AppContext* context = nullptr, ShellOptions options = {});

  ShellResult create_window(const WindowSpec& spec) override;
  bool has_window(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  ShellResult show(std::string_view label) override;
  ShellResult hide(std::string_view label) override;
  ShellResult unminimize(std::string_view label) override;
  ShellResult focus(std::string_view label) override;
  ShellResult set_fullscreen(std::string_view label, bool fullscreen) override;
  std::expected<bool, std::string> is_fullscreen(std::string_view label) override;
  std::expected<bool, std::string> is_visible(std::string_view label) override;
  ShellResult destroy(std::string_view label) override;
  ShellResult set_icon(std::string_view label, const WindowIcon& icon) override;
  bool emit(std::string_view name, const std::string& payload_json) override;
  int listen(std::string_view name, EventListener listener) override;
  void unlisten(int id) override;
  void set_command_handler(CommandHandler handler) override;
  void set_window_event_handler(WindowEventHandler handler) override;
  std::expected<int, std::string> run(std::function<ShellResult()> setup) override;
  void exit(int code) override;
  std::filesystem::path app_data_dir() const override;
  void evaluate_script(std::string_view label, std::string script,
                       std::function<void(std::expected<std::string, std::string>)> done) override;

  // Test controls.
  void fail(FakeOp op, std::string error);  // every later request of that kind fails
  void clear_failure(FakeOp op);
  std::vector<std::string> requests() const;  // "show presenter", "emit x", ...
  std::optional<FakeWindow> window(std::string_view label) const;
  // A page at `page_uri` in window `label` posts `message_json`; returns (ok, payload).
  std::pair<bool, std::string> post_from_page(std::string_view label, std::string_view page_uri,
                                              std::string_view message_json);
  // Delivers a close request as the window system would; true when the window closed.
  bool request_close(std::string_view label);
  std::optional<int> exit_code() const;

 private:
  ShellResult check(FakeOp op, std::string request);
  std::map<std::string, FakeWindow, std::less<>>::iterator find_locked(std::string_view label);

  const AppContext* context_;
  ShellOptions options_;
  PermissionTable default_permissions_;
  mutable std::mutex m_;
  std::map<std::string, FakeWindow, std::less<>> windows_;
  std::map<FakeOp, std::string> failures_;
  std::vector<std::string> requests_;
  std::map<int, std::pair<std::string, EventListener>> listeners_;
  int next_listener_ = 1;
  CommandHandler handler_;
  WindowEventHandler window_events_;
  Subscriptions subscriptions_;
  std::optional<int> exit_code_;
};

}  // namespace tzor::studio
