// Scripted command checks without windows: reads one {"cmd": name, "args": {...}} document per
// line on standard input, runs it through the program's dispatcher and the in-memory shell's
// bridge, and writes one {"ok": bool, "result"|"error": ...} line per input line.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <tzor/json/read.hpp>
#include <tzor/json/write.hpp>

#include "app.hpp"
#include "shell/shell_fake.hpp"

using namespace tzor::studio;

int main() {
  auto ctx = generate_context(AssetStore{});
  FakeShell shell(&ctx);
  Dispatcher dispatcher([](std::function<void()> job) { std::thread(std::move(job)).detach(); },
                        std::make_shared<SidecarState>());
  register_commands(dispatcher);
  shell.set_command_handler([&](CommandMessage& m) { return dispatcher.invoke_handler(m); });
  if (!shell.run({})) return 1;

  for (std::string line; std::getline(std::cin, line);) {
    if (line.empty()) continue;
    auto doc = tzor::json::parse(line);
    tzor::json::Value out = tzor::json::Value::object();
    if (!doc) {
      out["ok"] = false;
      out["error"] = doc.error().text();
    } else {
      auto [ok, payload] = shell.post_from_page("main", "tzor://localhost/index.html", line);
      out["ok"] = ok;
      if (ok) {
        auto result = tzor::json::parse(payload);
        out["result"] = result ? *result : tzor::json::Value(payload);
      } else {
        out["error"] = payload;
      }
    }
    std::cout << tzor::json::to_string(out) << std::endl;
  }
  return 0;
}
