// Scripted command checks without windows: runs the program's setup on the in-memory shell
// (live operations, log store and all), then reads one {"cmd": name, "args": {...}} document
// per line on standard input, runs it through the program's dispatcher and the shell's bridge,
// and writes one line per input line: {"ok":true,"result":<the answer's JSON text unchanged>}
// or {"ok":false,"error":<text>}. The program ends as the windowed one does: main's close.
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <tzor/json/read.hpp>
#include <tzor/json/write.hpp>

#include "app.hpp"
#include "live_ops/bootstrap.hpp"
#include "log_writer/central_log_store.hpp"
#include "shell/dialogs_fake.hpp"
#include "shell/shell_fake.hpp"

using namespace tzor::studio;

int main() {
  auto ctx = generate_context(AssetStore{});
  FakeShell shell(&ctx);
  boost::asio::thread_pool tasks(4);
  TaskRunner spawn = [&tasks](std::function<void()> job) {
    boost::asio::post(tasks, std::move(job));
  };
  auto sidecar = std::make_shared<SidecarState>();
  Dispatcher dispatcher(spawn, sidecar);
  FakeDialogs dialogs;  // every dialog is cancelled
  CommandEnv env;
  env.shell = &shell;
  env.dialogs = &dialogs;
  env.spawn = spawn;
  env.startup_log = startup_crash_log_path();
  env.app_version = ctx.config.version;
  register_commands(dispatcher, env);
  shell.set_command_handler([&](CommandMessage& m) { return dispatcher.invoke_handler(m); });
  shell.set_window_event_handler(make_window_event_handler(shell, spawn, sidecar));
  auto started = shell.run([&]() { return setup_app(shell, ctx, env.log_env); });
  if (!started) {
    std::fprintf(stderr, "Failed to setup app: %s\n", started.error().c_str());
    return 1;
  }

  for (std::string line; std::getline(std::cin, line);) {
    if (line.empty()) continue;
    std::string out;
    if (auto doc = tzor::json::parse(line); !doc) {
      out = R"({"ok":false,"error":)" +
            tzor::json::to_string(tzor::json::Value(doc.error().text())) + "}";
    } else {
      auto [ok, payload] = shell.post_from_page("main", "tzor://localhost/index.html", line);
      if (ok)
        out = R"({"ok":true,"result":)" + payload + "}";
      else
        out = R"({"ok":false,"error":)" + tzor::json::to_string(tzor::json::Value(payload)) + "}";
    }
    std::cout << out << std::endl;
  }
  (void)shell.request_close("main");
  stop_live_ops();
  tasks.join();
  stop_log_threads();
  flush_all_log_stores();
  return shell.exit_code().value_or(0);
}
