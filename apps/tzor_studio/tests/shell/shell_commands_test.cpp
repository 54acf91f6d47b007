/*
 * Runs the shell command handlers through a dispatcher, with the environment, crash-log folder,
 * clock and log store replaced by lambdas, and compares the answers, log lines and crash file they
 * produce. Each test builds a Harness, whose constructor registers the handlers on those lambdas;
 * call() then sends one command and hands back its answer as a flag and a text. The lambdas read
 * the Harness's own members, so a test can change the launcher mode between two calls. The
 * function given to the dispatcher does nothing with the work it receives, so answers have to come
 * while call() is still running.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <tzor/json/read.hpp>

#include "logging/studio_log.hpp"
#include "shell/shell_commands.hpp"
#include "test_support.hpp"

namespace tzor::studio {
namespace {

// The lambdas given to the handlers capture this, so a Harness has to stay where it was built for
// as long as its dispatcher may call them.
struct Harness {
  std::optional<std::string> launcher_mode;
  testing::TempDir tmp;
  std::vector<std::string> store_events;
  Dispatcher dispatcher{[](std::function<void()>) {}};

  Harness() {
    ShellCommandDeps deps;
    deps.getenv = [this](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "TZOR_LAUNCHER_MODE") return launcher_mode;
      return std::nullopt;
    };
    deps.crash_log_env = [this] { return CrashLogEnv{tmp.path.string(), std::nullopt}; };
    deps.clock = [] { return std::int64_t{1000}; };
    // Keeps the first argument alone: store_events shows how many entries were made and under
    // which word, not what they held.
    deps.log_store = [this](std::string_view c, const json::Value&) {
      store_events.emplace_back(c);
    };
    register_shell_commands(dispatcher, deps);
  }

  // args must be valid JSON, as the parse result is used unchecked. The answer starts as false
  // with "unanswered", so a handler that returns without answering fails the comparison with a
  // text that says so.
  std::pair<bool, std::string> call(std::string name, std::string args) {
    CommandMessage m;
    m.name = std::move(name);
    m.args = *json::parse(args);
    std::pair<bool, std::string> out{false, "unanswered"};
    m.answer = std::make_unique<Answer>([&](bool ok, std::string p) { out = {ok, p}; });
    EXPECT_TRUE(dispatcher.invoke_handler(m));
    return out;
  }
};

TEST(ShellCommands, SmallBodies) {
  Harness h;
  using R = std::pair<bool, std::string>;
  EXPECT_EQ(h.call("app_get_runtime_config", "{}"), (R{true, R"({"launcherMode":null})"}));
  h.launcher_mode = "  Managed ";
  EXPECT_EQ(h.call("app_get_runtime_config", "{}"), (R{true, R"({"launcherMode":"  Managed "})"}))
      << "read again on every call, unchanged";
  EXPECT_EQ(h.call("studio_shell_mounted", "{}"), (R{true, "null"}));
  EXPECT_EQ(h.call("profile_camera_list_linux", "{}"), (R{true, "[]"}));
  EXPECT_EQ(h.call("profile_camera_capture_linux", "{}"),
            (R{false, "Linux native webcam capture is only available on Linux."}));
  EXPECT_EQ(h.call("profile_camera_capture_linux", R"({"devicePath":"/dev/video0"})"),
            (R{false, "Linux native webcam capture is only available on Linux."}));
}

TEST(ShellCommands, LogLines) {
  struct Case {
    const char* command;
    const char* args;
    std::vector<LogLine> lines;
  } cases[] = {
      {"presenter_log_stage",
       R"({"stage":"intro"})",
       {{LogLevel::Info, "tzor_studio", "presenter_stage stage=intro"}}},
      {"presenter_log_stage",
       R"({"stage":"intro","detail":"  \t "})",
       {{LogLevel::Info, "tzor_studio", "presenter_stage stage=intro"}}},
      {"presenter_log_stage",
       R"({"stage":"intro","detail":" word "})",
       {{LogLevel::Info, "tzor_studio", "presenter_stage stage=intro detail= word "}}},
      {"studio_bootstrap_complete",
       R"({"phase":"degraded"})",
       {{LogLevel::Warn, "tzor_studio",
         "Studio bootstrap completed in degraded mode: no detail provided"}}},
      {"studio_bootstrap_complete",
       R"({"phase":"degraded","detail":""})",
       {{LogLevel::Warn, "tzor_studio", "Studio bootstrap completed in degraded mode: "}}},
      {"studio_bootstrap_complete", R"({"phase":"Degraded","detail":"x"})", {}},
      {"studio_bootstrap_complete", R"({"phase":"ready"})", {}},
  };
  Harness h;
  for (const auto& c : cases) {
    // A fresh capture per case keeps the lines of one case out of the next; the cases with an
    // empty list prove that nothing was logged.
    LogCapture capture;
    EXPECT_EQ(h.call(c.command, c.args), (std::pair<bool, std::string>{true, "null"}));
    EXPECT_EQ(capture.lines(), c.lines) << c.command << " " << c.args;
  }
}

TEST(ShellCommands, FrontendCrashAppendsItsLine) {
  Harness h;
  EXPECT_EQ(h.call("app_log_frontend_crash", R"({"kind":"window_error","message":"m"})"),
            (std::pair<bool, std::string>{true, "null"}));
  // This call must be turned down before it writes: the one file line and the one store event
  // expected below both belong to the first call.
  EXPECT_EQ(h.call("app_log_frontend_crash", R"({"message":"m"})").second,
            "invalid args `kind` for command `app_log_frontend_crash`: command "
            "app_log_frontend_crash missing required key kind");
  auto lines = testing::read_lines(h.tmp.path / "TZOR Studio" / "logs" / "frontend-crash.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "1000 pid=" + std::to_string(::getpid()) +
                          " kind=window_error window_label=<unknown> href=<unknown> "
                          "source=<unknown> message=\"m\" stack=<none>");
  EXPECT_EQ(h.store_events, (std::vector<std::string>{"error"}));
}

}  // namespace
}  // namespace tzor::studio
