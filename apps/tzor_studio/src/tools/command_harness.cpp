// Scripted command checks without windows: runs the program's setup on the in-memory shell
// (live operations, log store and all), then reads one {"cmd": name, "args": {...}} document
// per line on standard input, runs it through the program's dispatcher and the shell's bridge,
// and writes one line per input line: {"ok":true,"result":<the answer's JSON text unchanged>}
// or {"ok":false,"error":<text>}. With --events, each worker progress and live-operations event
// emitted while a command runs is written first as {"event":<name>,"payload":<its JSON>}; events
// the runtime emits between commands (ingest) come before the next answer. The program ends as the
// windowed one does: main's close.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <chrono>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <tzor/json/read.hpp>
#include <tzor/json/write.hpp>

#include "app.hpp"
#include "dispatch/live_ops_state.hpp"
#include "live_ops/bootstrap.hpp"
#include "logging/central_log_store.hpp"
#include "shell/dialogs_fake.hpp"
#include "shell/shell_fake.hpp"

using namespace tzor::studio;

int main(int argc, char** argv) {
  const bool print_events = argc > 1 && std::string_view(argv[1]) == "--events";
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
  env.pool = tasks.get_executor();
  env.startup_log = startup_crash_log_path();
  env.sidecar = sidecar;
  env.app_version = ctx.config.version;
  register_commands(dispatcher, env);
  shell.set_command_handler([&](CommandMessage& m) { return dispatcher.invoke_handler(m); });
  shell.set_window_event_handler(make_window_event_handler(shell, spawn, sidecar));
  LiveOpsRuntime live;
  auto started = shell.run([&]() { return setup_app(shell, ctx, env.log_env, live); });
  if (!started) {
    std::fprintf(stderr, "Failed to setup app: %s\n", started.error().c_str());
    return 1;
  }
  // The script's first command may need an API server (the device time goes through the
  // external one): the servers are bound, or have failed, before it is read (10 s at most).
  if (auto ops = registered_live_ops_state()) {
    auto settled = [](const std::shared_ptr<tzor::ops_runtime::ApiListenerRecord>& r) {
      return !r || r->bound() || r->error();
    };
    for (int i = 0;
         i < 1000 && !(settled(ops->internal_listener) && settled(ops->external_listener)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  std::mutex events_lock;
  std::vector<std::string> event_lines;
  if (print_events) {
    for (const char* name : {"hybrid-preprocess-progress", "hybrid-batch-progress",
                             // the live-operations commands' events, and the runtime's on ingest
                             "session/updated", "devices/updated", "gateways/updated",
                             "score/updated", "alerts/raised", "ingress/control-state",
                             "transport/active", "participants/updated", "packets/ingested"})
      shell.listen(name, [&](std::string_view n, const std::string& payload) {
        std::lock_guard lock(events_lock);
        event_lines.push_back(R"({"event":)" + tzor::json::to_string(tzor::json::Value(n)) +
                              R"(,"payload":)" + payload + "}");
      });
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
    {
      std::lock_guard lock(events_lock);
      for (const auto& e : event_lines) std::cout << e << '\n';
      event_lines.clear();
    }
    std::cout << out << std::endl;
  }
  (void)shell.request_close("main");
  live.stop();
  tasks.join();
  stop_log_threads();
  flush_all_log_stores();
  return shell.exit_code().value_or(0);
}
