/*
 * Writes one-line stage reports to standard error, but only while an environment variable asks for
 * them. A caller takes a start time from progress_stage_start and passes it to emit_progress,
 * which turns the difference to its own clock reading into elapsed_ms. Both read the environment
 * anew on each call and do nothing when reporting is off.
 */
#include "tzor/api/progress.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "tzor/base/unicode.hpp"
#include "tzor/json/write.hpp"

namespace tzor::api {

namespace {

std::mutex& stderr_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

bool verbose_progress_enabled() {
  const char* raw = std::getenv("TZOR_VERBOSE_PROGRESS");
  if (!raw) return false;
  std::string v(raw);
  // Only the listed words count, in any ASCII case: "TRUE" and "On" enable reporting, while " 1"
  // or an empty value does not.
  if (!base::is_valid_utf8(v)) return false;
  for (char& c : v)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

std::optional<MonoTime> progress_stage_start() {
  if (!verbose_progress_enabled()) return std::nullopt;
  return std::chrono::steady_clock::now();
}

std::string format_progress_line(std::string_view stage, std::string_view status,
                                 const json::Value* detail, std::optional<MonoTime> started,
                                 MonoTime now) {
  std::string line = "[tzor-progress] stage=";
  line.append(stage);
  line.append(" status=");
  line.append(status);
  if (started) {
    // A start later than now gives 0, not a negative time.
    const auto d = now > *started ? now - *started : MonoTime::duration::zero();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    line.append(" elapsed_ms=");
    line.append(std::to_string(ms));
  }
  if (detail) {
    line.append(" detail=");
    line.append(json::to_string(*detail));
  }
  return line;
}

void emit_progress(std::string_view stage, std::string_view status,
                   const std::optional<json::Value>& detail, std::optional<MonoTime> started) {
  if (!verbose_progress_enabled()) return;
  std::string line = format_progress_line(stage, status, detail ? &*detail : nullptr, started,
                                          std::chrono::steady_clock::now());
  line.push_back('\n');
  // The lock is held until the whole line is out, since a short write takes several calls and
  // lines from other threads could otherwise land in between.
  std::lock_guard lock(stderr_lock());
  const char* p = line.data();
  std::size_t left = line.size();
  // A closed or broken standard error drops the line; the run goes on.
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace tzor::api
