/*
 * Checks startup from three sides: the ordered lines of the startup sequence, the log settings
 * derived from two environment values, and the context built on a thread of its own. The sequence
 * takes its executable lookup and folder change from StartupEnv callbacks, so the cases choose
 * their outcomes without moving this process. Its result hands back the log path and the sidecar
 * state, which are inspected afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "devices/serial_monitor.hpp"
#include "shell/startup.hpp"
#include "test_support.hpp"

namespace tzor::studio {
namespace {
using testing::TempDir;

// Cuts each line just after this process's pid marker, leaving the message; a line without the
// marker is kept whole, so it shows up in the comparison.
std::vector<std::string> messages(const std::filesystem::path& log) {
  std::vector<std::string> out;
  std::string prefix_end = " pid=" + std::to_string(::getpid()) + " ";
  for (const auto& line : testing::read_lines(log)) {
    auto at = line.find(prefix_end);
    out.push_back(at == std::string::npos ? line : line.substr(at + prefix_end.size()));
  }
  return out;
}

// A refused folder change swaps the cwd line for a failure line and the later steps still run.
// Without an executable path both lines are absent and the folder change must not be attempted.
TEST(StartupSequence, WritesItsLinesInOrder) {
  TempDir tmp;
  struct Case {
    std::optional<std::filesystem::path> exe;
    std::error_code chdir_error;
    std::vector<std::string> lines;
  } cases[] = {
      {"/opt/tzor/tzor-studio-app",
       {},
       {"startup begin", "build marker version=0.1.0 normalization=disabled",
        "startup exe=/opt/tzor/tzor-studio-app", "startup cwd=/opt/tzor", "tracing initialized",
        "sidecar state initialized"}},
      {"/opt/tzor/tzor-studio-app",
       std::make_error_code(std::errc::permission_denied),
       {"startup begin", "build marker version=0.1.0 normalization=disabled",
        "startup exe=/opt/tzor/tzor-studio-app",
        "failed setting startup cwd to /opt/tzor: Permission denied", "tracing initialized",
        "sidecar state initialized"}},
      {std::nullopt,
       {},
       {"startup begin", "build marker version=0.1.0 normalization=disabled", "tracing initialized",
        "sidecar state initialized"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    StartupEnv env;
    // A separate name per case keeps one case's lines out of the next one's log.
    env.crash_log = CrashLogEnv{(tmp.path / std::to_string(n++)).string(), std::nullopt};
    env.install_panic_hook = false;
    std::vector<std::filesystem::path> changed;
    env.exe_path = [&] { return c.exe; };
    env.change_dir = [&](const std::filesystem::path& p) {
      changed.push_back(p);
      return c.chdir_error;
    };
    auto st = run_startup_sequence(env);
    EXPECT_EQ(messages(st.startup_log), c.lines);
    ASSERT_TRUE(st.sidecar);
    EXPECT_EQ(serial_shared(*st.sidecar).state->status, "Disconnected");
    EXPECT_EQ(serial_shared(*st.sidecar).state->baud_rate, 115200u);
    EXPECT_EQ(changed.size(), c.exe ? 1u : 0u);
  }
}

// An empty no-color value counts as unset, while "1" turns colour off. A filter that cannot be
// parsed falls back to "info".
TEST(LogSetup, ColourAndFilterFromEnvironment) {
  struct Case {
    const char* no_color;
    const char* filter;
    bool color;
    const char* directives;
  } cases[] = {
      {nullptr, nullptr, true, "info"},
      {"", nullptr, true, "info"},
      {"1", nullptr, false, "info"},
      {nullptr, "debug", true, "debug"},
      {nullptr, "warn,tzor_studio=trace", true, "warn,tzor_studio=trace"},
      {nullptr, "no=such=level", true, "info"},
  };
  for (const auto& c : cases) {
    auto s = log_setup_from_env(c.no_color, c.filter);
    EXPECT_EQ(s.color, c.color);
    EXPECT_EQ(s.filter, c.directives);
  }
}

TEST(ContextThread, BuildsOnAn8MiBStackAndReportsAFault) {
  TempDir tmp;
  auto log = tmp.path / "startup-crash.log";
  auto ctx = build_context_on_thread(AssetStore{}, log);
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->config.product_name, "TZOR Studio");

  std::size_t stack = 0;
  // The probe runs on the new thread, so pthread_self() there names the thread whose stack is
  // measured.
  auto probe = build_context_on_thread(AssetStore{}, log, [&stack](AssetStore a) {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return generate_context(a);
  });
  ASSERT_TRUE(probe);
  EXPECT_GE(stack, kContextThreadStack);

  // An exception must come back as the error text and also leave a panic line in the log.
  auto failed = build_context_on_thread(AssetStore{}, log, [](AssetStore) -> AppContext {
    throw std::runtime_error("context exploded");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "context exploded");
  EXPECT_NE(testing::read_file(log).find("panic payload=\"context exploded\""), std::string::npos);
}

}  // namespace
}  // namespace tzor::studio
