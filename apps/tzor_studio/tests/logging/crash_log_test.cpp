/*
 * Covers the last-resort logs that need no log store: the startup crash log, the frontend crash
 * log beside it, and the panic hook that writes to the first. Paths are computed from a small
 * environment record, lines are appended with time and process id, and the frontend report is also
 * passed on to the store as an event. Clock and store are passed in as callables where a test
 * needs fixed values. The panic hook ends the process, so it is tested in a child whose log file
 * the parent reads afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include <tzor/base/clock.hpp>
#include <tzor/json/write.hpp>

#include "logging/crash_log.hpp"
#include "logging/panic_hook.hpp"
#include "test_support.hpp"

namespace tzor::studio {
namespace {
using testing::TempDir;

TEST(CrashLogPath, FirstRuleThatApplies) {
  // The rules in order: a local data folder wins even when the executable is known; otherwise logs
  // sits in the executable's own folder; an executable without a folder part, or none at all,
  // leaves the bare file name, relative to the working directory.
  struct Case {
    std::optional<std::string> local;
    std::optional<std::filesystem::path> exe;
    std::string expected;
  } cases[] = {
      {"/data/local", "/opt/tzor/tzor-studio-app",
       "/data/local/TZOR Studio/logs/startup-crash.log"},
      {std::nullopt, "/opt/tzor/tzor-studio-app", "/opt/tzor/logs/startup-crash.log"},
      {std::nullopt, "tzor-studio-app", "startup-crash.log"},
      {std::nullopt, std::nullopt, "startup-crash.log"},
  };
  for (const auto& c : cases) {
    auto p = startup_crash_log_path(CrashLogEnv{c.local, c.exe});
    EXPECT_EQ(p.string(), c.expected);
  }
  // Only the file name is replaced, so both logs share a folder. A path without a folder stays
  // without one.
  EXPECT_EQ(frontend_crash_log_path("/a/logs/startup-crash.log").string(),
            "/a/logs/frontend-crash.log");
  EXPECT_EQ(frontend_crash_log_path("startup-crash.log").string(), "frontend-crash.log");
}

TEST(AppendStartupLog, CreatesFoldersAndWritesOneLinePerCall) {
  TempDir tmp;
  auto path = tmp.path / "TZOR Studio" / "logs" / "startup-crash.log";
  append_startup_log(path, "startup begin", [] { return std::int64_t{1700000000123}; });
  // The time clamps to 0 and the message is written as it is, so this single call fills two
  // physical lines. Callers that need one line per entry must escape line feeds first, as the
  // frontend message does.
  append_startup_log(path, "two\nlines", [] { return std::int64_t{-5}; });
  std::string pid = std::to_string(::getpid());
  EXPECT_EQ(testing::read_file(path),
            "1700000000123 pid=" + pid + " startup begin\n0 pid=" + pid + " two\nlines\n");
}

TEST(AppendStartupLog, InstalledClockBefore1970GivesZero) {
  TempDir tmp;
  // One day before the epoch. No clock is passed to the call, so the time comes from the installed
  // one.
  base::FakeClock clock(-86'400'000);
  base::ScopedClock scoped(clock);
  append_startup_log(tmp.path / "startup-crash.log", "early");
  EXPECT_EQ(testing::read_file(tmp.path / "startup-crash.log"),
            "0 pid=" + std::to_string(::getpid()) + " early\n");
}

TEST(AppendStartupLog, UnwritablePathIsIgnored) {
  TempDir tmp;
  // A regular file in the place of a parent folder makes creating the folders fail. Logging a
  // crash must not raise a second fault, so the entry is simply dropped.
  auto blocker = tmp.path / "file";
  std::ofstream(blocker) << "x";
  append_startup_log(blocker / "logs" / "startup-crash.log", "lost");  // must not throw
  SUCCEED();
}

TEST(FrontendCrash, MessageAndEventWithDefaultsAndEscapes) {
  struct Case {
    FrontendCrashReport report;
    std::string line;
    std::string event;
  } cases[] = {
      {{"window_error", "boom", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       R"(kind=window_error window_label=<unknown> href=<unknown> source=<unknown> message="boom" stack=<none>)",
       R"({"crash_kind":"window_error","href":"<unknown>","kind":"frontend_crash","message":"boom","source":"<unknown>","stack":"<none>","ts_ms":42,"window_label":"<unknown>"})"},
      {{"root_mount_failed", "line one\nsaid \"x\"\r", "startup_root_mount", "at a\nat b", "main",
        "tzor://localhost/index.html"},
       "kind=root_mount_failed window_label=main href=tzor://localhost/index.html "
       "source=startup_root_mount message=\"line one\\nsaid \"x\"\r\" stack=at a\\nat b",
       R"({"crash_kind":"root_mount_failed","href":"tzor://localhost/index.html","kind":"frontend_crash","message":"line one\nsaid \"x\"\r","source":"startup_root_mount","stack":"at a\nat b","ts_ms":42,"window_label":"main"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frontend_crash_message(c.report), c.line);
    EXPECT_EQ(json::to_string(frontend_crash_event(c.report, 42)), c.event);
  }
}

TEST(FrontendCrash, AppendsBesideTheStartupLogAndFeedsTheStore) {
  TempDir tmp;
  // With the local folder set to the temp path, the first path rule applies and the log stays
  // inside the test's folder.
  CrashLogEnv env{tmp.path.string(), std::nullopt};
  std::vector<std::string> store;
  FrontendCrashReport r{"window_unhandledrejection",
                        "a\nb",
                        "unhandledrejection",
                        std::nullopt,
                        "main",
                        std::nullopt};
  // One report feeds two outputs with the same time: the 7 appears at the start of the text line
  // and as ts_ms in the event, which arrives under the category error.
  app_log_frontend_crash(
      r, env, [] { return std::int64_t{7}; },
      [&](std::string_view cat, const json::Value& v) {
        store.push_back(std::string(cat) + " " + json::to_string(v));
      });
  auto lines = testing::read_lines(tmp.path / "TZOR Studio" / "logs" / "frontend-crash.log");
  ASSERT_EQ(lines.size(), 1u) << "the line feed of the message stays inside one physical line";
  EXPECT_EQ(lines[0], "7 pid=" + std::to_string(::getpid()) +
                          " kind=window_unhandledrejection window_label=main href=<unknown> "
                          "source=unhandledrejection message=\"a\\nb\" stack=<none>");
  ASSERT_EQ(store.size(), 1u);
  EXPECT_EQ(
      store[0],
      R"(error {"crash_kind":"window_unhandledrejection","href":"<unknown>","kind":"frontend_crash","message":"a\nb","source":"unhandledrejection","stack":"<none>","ts_ms":7,"window_label":"main"})");
}

TEST(PanicHook, EntryFormat) {
  // The backtrace begins on a line of its own and already ends with a line feed, so no further one
  // is added.
  EXPECT_EQ(panic_entry_message("boom", "src/a.cpp:3:7", "   0: f\n   1: g\n"),
            "panic payload=\"boom\" location=src/a.cpp:3:7 backtrace=\n   0: f\n   1: g\n");
  EXPECT_NE(capture_backtrace().find('\n'), std::string::npos);
}

// Does not return: the exception reaches std::terminate inside the new thread and ends the process
// during join. Kind 1 throws an exception with a message, other kinds an int, which has no text to
// report.
void throw_uncaught(int kind) {
  // An exception leaving a thread's function goes straight to the terminate handler.
  std::thread([kind] {
    if (kind == 1) throw std::runtime_error("uncaught runtime error");
    throw 42;
  }).join();
}

// Must run in a child process, since each path through it is fatal and the hook it installs
// applies to the whole process.
void die_with(int kind, const std::filesystem::path& log) {
  install_panic_hook(log);
  if (kind == 0) panic("explicit fault");
  throw_uncaught(kind);
}

TEST(PanicHookDeathTest, EveryFaultLandsInTheStartupLog) {
  struct Case {
    int kind;
    const char* stderr_pattern;
    const char* payload;
  } cases[] = {
      {0, "explicit fault", "panic payload=\"explicit fault\" location="},
      {1, "uncaught runtime error", "panic payload=\"uncaught runtime error\" location="},
      {2, "terminate called", "panic payload=\"unknown panic payload\" location="},
  };
  for (const auto& c : cases) {
    // A fresh folder for each fault, so the text found can only come from this one. The file is
    // the channel between the dying child and the parent; the pattern of EXPECT_DEATH sees only
    // stderr.
    TempDir tmp;
    auto log = tmp.path / "logs" / "startup-crash.log";
    EXPECT_DEATH(die_with(c.kind, log), c.stderr_pattern);
    auto text = testing::read_file(log);
    EXPECT_NE(text.find(c.payload), std::string::npos) << text;
    EXPECT_NE(text.find(" backtrace=\n"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tzor::studio
