#pragma once
// The application handle of the program started with --headless: no window, no page, but the
// same back-end events, so app-wide listeners (the note listener) work as in the windowed
// program. Every window request fails with "no windows in headless mode".
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include "shell/shell.hpp"

namespace tzor::studio {

inline constexpr const char* kNoWindowsText = "no windows in headless mode";

class HeadlessShell final : public Shell {
 public:
  explicit HeadlessShell(std::filesystem::path app_data_dir)
      : app_data_dir_(std::move(app_data_dir)) {}

  ShellResult create_window(const WindowSpec&) override { return fail(); }
  bool has_window(std::string_view) override { return false; }
  std::vector<std::string> window_labels() override { return {}; }
  ShellResult show(std::string_view) override { return fail(); }
  ShellResult hide(std::string_view) override { return fail(); }
  ShellResult unminimize(std::string_view) override { return fail(); }
  ShellResult focus(std::string_view) override { return fail(); }
  ShellResult set_fullscreen(std::string_view, bool) override { return fail(); }
  std::expected<bool, std::string> is_fullscreen(std::string_view) override {
    return std::unexpected(std::string(kNoWindowsText));
  }
  std::expected<bool, std::string> is_visible(std::string_view) override {
    return std::unexpected(std::string(kNoWindowsText));
  }
  ShellResult destroy(std::string_view) override { return fail(); }
  ShellResult set_icon(std::string_view, const WindowIcon&) override { return fail(); }

  bool emit(std::string_view name, const std::string& payload_json) override;
  int listen(std::string_view name, EventListener listener) override;
  void unlisten(int id) override;

  void set_command_handler(CommandHandler) override {}
  void set_window_event_handler(WindowEventHandler) override {}

  // Runs `setup`, then waits until exit() is called.
  std::expected<int, std::string> run(std::function<ShellResult()> setup) override;
  void exit(int code) override;

  std::filesystem::path app_data_dir() const override { return app_data_dir_; }
  void evaluate_script(std::string_view, std::string,
                       std::function<void(std::expected<std::string, std::string>)> done) override {
    if (done) done(std::unexpected(std::string(kNoWindowsText)));
  }

 private:
  static ShellResult fail() { return std::unexpected(std::string(kNoWindowsText)); }

  std::filesystem::path app_data_dir_;
  std::mutex m_;
  std::condition_variable cv_;
  std::map<int, std::pair<std::string, EventListener>> listeners_;
  int next_listener_ = 1;
  std::optional<int> exit_code_;
};

}  // namespace tzor::studio
