#pragma once
// The two plain-text crash logs that work before (and without) the central log store.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tzor/json/value.hpp>

namespace tzor::studio {

// Where the logs live, first rule that applies: $LOCALAPPDATA/TZOR Studio/logs, the program's
// folder/logs, else the bare relative name. Computed afresh each time.
struct CrashLogEnv {
  std::optional<std::string> local_app_data;      // LOCALAPPDATA, when set and valid text
  std::optional<std::filesystem::path> exe_path;  // the running program, when known
};
CrashLogEnv crash_log_env_from_process();

std::filesystem::path startup_crash_log_path(const CrashLogEnv& env);
std::filesystem::path startup_crash_log_path();
std::filesystem::path frontend_crash_log_path(const std::filesystem::path& startup_log);

// Milliseconds since 1970 for the line prefix; 0 before 1970. Replaceable for tests.
using WallClockMs = std::function<std::int64_t()>;
std::int64_t system_unix_ms();

// "{unix_ms} pid={pid} {message}\n" in one write, one open-append-close; every error ignored.
void append_startup_log(const std::filesystem::path& path, std::string_view message);
void append_startup_log(const std::filesystem::path& path, std::string_view message,
                        const WallClockMs& clock);
std::string format_log_line(std::int64_t unix_ms, long pid, std::string_view message);

struct FrontendCrashReport {
  std::string kind;
  std::string message;
  std::optional<std::string> source;
  std::optional<std::string> stack;
  std::optional<std::string> window_label;
  std::optional<std::string> href;
};

// The message part of a frontend-crash.log line.
std::string frontend_crash_message(const FrontendCrashReport& report);
// The event written to the central log store's error category.
json::Value frontend_crash_event(const FrontendCrashReport& report, std::int64_t ts_ms);

// Writes to the central log store's category; absent until that store exists.
using ErrorCategoryWriter = std::function<void(std::string_view category, const json::Value&)>;

// The body of app_log_frontend_crash: never fails.
void app_log_frontend_crash(const FrontendCrashReport& report, const CrashLogEnv& env,
                            const WallClockMs& clock, const ErrorCategoryWriter& store);

}  // namespace tzor::studio
