/*
 * Works out where the two plain-text crash logs live and appends one-line records to them.
 * Environment facts are gathered into a CrashLogEnv first, so the path rules can run on given
 * values as well as on the process's own. A frontend crash takes two routes: a formatted line in
 * the file beside the start-up log, then a JSON event to the caller's store writer, if there is
 * one. No state is kept between calls.
 */
#include "logging/crash_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include <tzor/base/clock.hpp>
#include "tzor/base/unicode.hpp"

namespace tzor::studio {
namespace fs = std::filesystem;

namespace {

std::string escape_line_feeds(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\n')
      out += "\\n";
    else
      out.push_back(c);
  }
  return out;
}

}  // namespace

CrashLogEnv crash_log_env_from_process() {
  CrashLogEnv env;
  if (const char* v = std::getenv("LOCALAPPDATA"); v != nullptr && base::is_valid_utf8(v))
    env.local_app_data = std::string(v);
  // A failed link read leaves exe_path unset, which moves the path choice on to the bare relative
  // name.
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) env.exe_path = exe;
  return env;
}

fs::path startup_crash_log_path(const CrashLogEnv& env) {
  if (env.local_app_data)
    return fs::path(*env.local_app_data) / "TZOR Studio" / "logs" / "startup-crash.log";
  if (env.exe_path && env.exe_path->has_parent_path())
    return env.exe_path->parent_path() / "logs" / "startup-crash.log";
  return fs::path("startup-crash.log");
}

fs::path startup_crash_log_path() {
  return startup_crash_log_path(crash_log_env_from_process());
}

fs::path frontend_crash_log_path(const fs::path& startup_log) {
  if (startup_log.has_parent_path()) return startup_log.parent_path() / "frontend-crash.log";
  return fs::path("frontend-crash.log");
}

std::int64_t system_unix_ms() {
  auto ms = base::now_ms();
  return ms < 0 ? 0 : ms;
}

std::string format_log_line(std::int64_t unix_ms, long pid, std::string_view message) {
  return fmt::format("{} pid={} {}\n", unix_ms < 0 ? 0 : unix_ms, pid, message);
}

void append_startup_log(const fs::path& path, std::string_view message) {
  append_startup_log(path, message, system_unix_ms);
}

void append_startup_log(const fs::path& path, std::string_view message, const WallClockMs& clock) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
  }
  // O_APPEND keeps concurrent appenders (the fault hook included) from overwriting each other.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // An empty clock function would throw when called, so it falls back to the system clock.
  std::string line = format_log_line(clock ? clock() : system_unix_ms(), ::getpid(), message);
  [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

std::string frontend_crash_message(const FrontendCrashReport& r) {
  const std::string unknown = "<unknown>";
  return fmt::format("kind={} window_label={} href={} source={} message=\"{}\" stack={}", r.kind,
                     r.window_label.value_or(unknown), r.href.value_or(unknown),
                     r.source.value_or(unknown), escape_line_feeds(r.message),
                     r.stack ? escape_line_feeds(*r.stack) : std::string("<none>"));
}

// The report's own kind goes under crash_kind, because kind holds the fixed event type. Message
// and stack keep their real line feeds here, unlike in the text line.
json::Value frontend_crash_event(const FrontendCrashReport& r, std::int64_t ts_ms) {
  const std::string unknown = "<unknown>";
  json::Value v = json::Value::object();
  v["crash_kind"] = r.kind;
  v["href"] = r.href.value_or(unknown);
  v["kind"] = "frontend_crash";
  v["message"] = r.message;
  v["source"] = r.source.value_or(unknown);
  v["stack"] = r.stack.value_or("<none>");
  v["ts_ms"] = static_cast<std::uint64_t>(ts_ms < 0 ? 0 : ts_ms);
  v["window_label"] = r.window_label.value_or(unknown);
  return v;
}

void app_log_frontend_crash(const FrontendCrashReport& report, const CrashLogEnv& env,
                            const WallClockMs& clock, const ErrorCategoryWriter& store) {
  auto path = frontend_crash_log_path(startup_crash_log_path(env));
  // The file line comes first, so the crash is on disk before the store writer is called or found
  // to be absent. The clock is read again for the event, so the two times can differ slightly.
  append_startup_log(path, frontend_crash_message(report), clock);
  if (store) store("error", frontend_crash_event(report, clock ? clock() : system_unix_ms()));
}

}  // namespace tzor::studio
