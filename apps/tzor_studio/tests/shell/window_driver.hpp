#pragma once
// What the programs that drive the real window share (the smoke cases, the window benchmark):
// the program's command side around a shell, and scripts run in its pages from the GUI thread.
#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <tzor/json/read.hpp>

#include "app.hpp"
#include "logging/crash_log.hpp"

namespace tzor::studio::window_driver {

// After `ms`, runs `next` on the GUI thread.
inline void later(int ms, std::function<void()> next) {
  g_timeout_add(
      ms,
      [](gpointer p) -> gboolean {
        auto* f = static_cast<std::function<void()>*>(p);
        (*f)();
        delete f;
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(next)));
}

// Runs async function bodies in the shell's pages; `next` gets the parsed result. A script the
// page could not run, or a page that never loads, goes to `failed` instead.
struct Pages {
  Shell* shell = nullptr;
  std::function<void(const std::string& what)> failed;

  void eval(const std::string& label, const std::string& body,
            std::function<void(const tzor::json::Value&)> next) const {
    auto on_fail = failed;
    shell->evaluate_script(
        label, body, [next, body, on_fail](std::expected<std::string, std::string> r) {
          if (!r) return on_fail("script failed: " + r.error() + " in: " + body.substr(0, 120));
          auto v = tzor::json::parse(*r);
          next(v ? *v : tzor::json::Value());
        });
  }

  // Polls every 100 ms until the packaged page has loaded, then continues.
  void when_loaded(const std::string& label, std::function<void()> next, int tries = 200) const {
    eval(label,
         "return document.readyState === 'complete' && location.href.startsWith('tzor://') && "
         "!!window.__tzorBridge;",
         [this, label, next, tries](const tzor::json::Value& v) {
           if (v.is_bool() && v.as_bool()) return next();
           if (tries <= 0) return failed(label + " page loaded");
           later(100, [this, label, next, tries] { when_loaded(label, next, tries - 1); });
         });
  }

  // Makes the Gateway Fleet tool the one tab of the main window's workspace, as a stored layout
  // brings it back, and continues once the page has loaded again.
  void open_gateway_fleet(std::function<void()> next) const {
    eval("main", R"JS(
        const tabs = [{id: 'tab_aaaaaaaa', tool: 'firmware', title: 'Gateway Fleet'}];
        const ws = {id: 'workspace_aaaaaaaa', name: 'Study', profileId: 'firmware_lab', tabs, activeTabId: 'tab_aaaaaaaa'};
        localStorage.setItem('tzor-studio-shell', JSON.stringify({state: {activeWorkspaceId: ws.id, selectedProfileId: 'firmware_lab', workspaces: [ws]}, version: 2}));
        setTimeout(() => location.reload(), 50);
        return true;
      )JS",
         [this, next](const tzor::json::Value&) {
           later(500, [this, next] { when_loaded("main", next); });
         });
  }
};

// The program's commands on a shell, wired as the program wires them. Declared after the shell,
// as the program's own are: a window's deferred destroy still waiting when the driver ends, or a
// command coroutine still suspended, would read a freed shell. The coroutines' pool outlives the
// tasks, which may still post to it.
class CommandHost {
 public:
  explicit CommandHost(Shell& shell)
      : spawn_([this](std::function<void()> job) { boost::asio::post(tasks_, std::move(job)); }),
        dispatcher_(spawn_, sidecar_),
        dialogs_(make_platform_dialogs()) {
    env_.shell = &shell;
    env_.dialogs = dialogs_.get();
    env_.spawn = spawn_;
    env_.pool = coroutine_pool_.get_executor();
    env_.startup_log = startup_crash_log_path();
    register_commands(dispatcher_, env_);
    shell.set_command_handler([this](CommandMessage& m) { return dispatcher_.invoke_handler(m); });
    shell.set_window_event_handler(make_window_event_handler(shell, spawn_, sidecar_));
  }
  CommandHost(const CommandHost&) = delete;
  CommandHost& operator=(const CommandHost&) = delete;

  // Waits for the deferred tasks; call after the shell's loop has ended.
  void join() { tasks_.join(); }

 private:
  boost::asio::thread_pool coroutine_pool_{2};
  boost::asio::thread_pool tasks_{4};
  TaskRunner spawn_;
  std::shared_ptr<SidecarState> sidecar_ = std::make_shared<SidecarState>();
  Dispatcher dispatcher_;
  CommandEnv env_;
  std::unique_ptr<Dialogs> dialogs_;
};

}  // namespace tzor::studio::window_driver
