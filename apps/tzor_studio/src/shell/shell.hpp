#pragma once
// The desktop shell: windows by label, each a web view on the packaged pages, the page bridge
// and back-end events. One implementation over GTK/WebKitGTK, one in memory for tests.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tzor/base/event_sink.hpp>

#include "config/app_config.hpp"
#include "dispatch/command.hpp"

namespace tzor::studio {

struct WindowSpec {
  std::string label;
  std::string url;  // a packaged page: "/index.html" or relative "presenter.html"
  std::string title;
  Size size;
  std::optional<Size> min_size;
  bool resizable = true;
  bool visible = true;
};

WindowSpec window_spec_from_config(const WindowConfig& w);

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Resized };

struct WindowEvent {
  WindowEventKind kind;
  bool* prevent_close = nullptr;  // CloseRequested only: set true to keep the window
};

using CommandHandler = std::function<bool(CommandMessage&)>;
using WindowEventHandler = std::function<void(std::string_view label, WindowEvent& event)>;
using EventListener = std::function<void(std::string_view name, const std::string& payload_json)>;
using ShellResult = std::expected<void, std::string>;

class Shell : public base::EventSink {
 public:
  // Window requests may come from any thread; they reach the GUI thread in the order made.
  virtual ShellResult create_window(const WindowSpec& spec) = 0;
  virtual bool has_window(std::string_view label) = 0;
  // The labels of the windows that exist now.
  virtual std::vector<std::string> window_labels() = 0;
  virtual ShellResult show(std::string_view label) = 0;
  virtual ShellResult hide(std::string_view label) = 0;
  virtual ShellResult unminimize(std::string_view label) = 0;
  virtual ShellResult focus(std::string_view label) = 0;
  virtual ShellResult set_fullscreen(std::string_view label, bool fullscreen) = 0;
  virtual std::expected<bool, std::string> is_fullscreen(std::string_view label) = 0;
  virtual std::expected<bool, std::string> is_visible(std::string_view label) = 0;
  virtual ShellResult destroy(std::string_view label) = 0;
  virtual ShellResult set_icon(std::string_view label, const WindowIcon& icon) = 0;

  // Queues the event for every subscribed view and calls the app-wide listeners.
  bool emit(std::string_view name, const std::string& payload_json) override = 0;
  virtual int listen(std::string_view name, EventListener listener) = 0;
  virtual void unlisten(int id) = 0;

  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;

  // Runs the event loop on the calling thread; `setup` runs on it before any page command is
  // served. Returns the exit code given to exit(), or an error when the loop cannot start.
  virtual std::expected<int, std::string> run(std::function<ShellResult()> setup) = 0;
  virtual void exit(int code) = 0;

  // The application data folder (XDG data home, or LOCALAPPDATA when set, + identifier).
  virtual std::filesystem::path app_data_dir() const = 0;

  // Runs a script in a window's page and hands back its JSON-encoded value (diagnostics, tests).
  virtual void evaluate_script(
      std::string_view label, std::string script,
      std::function<void(std::expected<std::string, std::string>)> done) = 0;
};

struct ShellOptions {
  bool dev_build = false;  // a development build loads pages from the development address
  std::optional<std::filesystem::path> data_dir;  // overrides app_data_dir()
};

// Chosen at link time: the GTK/WebKitGTK shell, or none on builds without a GUI.
std::unique_ptr<Shell> make_platform_shell(const AppContext& context, ShellOptions options);

// $LOCALAPPDATA when set, else $XDG_DATA_HOME, else ~/.local/share; joined with the identifier.
std::filesystem::path application_data_dir(std::string_view identifier);

}  // namespace tzor::studio
