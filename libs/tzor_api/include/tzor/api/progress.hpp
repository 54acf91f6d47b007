#pragma once
// Progress lines on standard error: "[tzor-progress] stage=S status=T[ elapsed_ms=N][ detail=J]",
// written only while TZOR_VERBOSE_PROGRESS is on.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "tzor/json/value.hpp"

namespace tzor::api {

using MonoTime = std::chrono::steady_clock::time_point;

// Reads the environment on every call: "1", "on", "yes", "true", ASCII case ignored, no trimming.
bool verbose_progress_enabled();

// The monotonic reading a stage keeps as its start, taken only while the switch is on.
std::optional<MonoTime> progress_stage_start();

// The line without its line feed (exposed for tests of the format).
std::string format_progress_line(std::string_view stage, std::string_view status,
                                 const json::Value* detail, std::optional<MonoTime> started,
                                 MonoTime now);

// Never fails; does nothing while the switch is off.
void emit_progress(std::string_view stage, std::string_view status,
                   const std::optional<json::Value>& detail = std::nullopt,
                   std::optional<MonoTime> started = std::nullopt);

}  // namespace tzor::api
