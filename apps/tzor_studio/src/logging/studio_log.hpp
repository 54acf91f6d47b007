#pragma once
// The program's one door to the structured log facade, so the rest of the studio does not care
// which facade runs underneath and tests can capture what was written.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tzor::studio {

enum class LogLevel { Trace, Debug, Info, Warn, Error };

struct LogLine {
  LogLevel level = LogLevel::Info;
  std::string target;
  std::string message;
  friend bool operator==(const LogLine&, const LogLine&) = default;
};

struct LogSetup {
  bool color = true;
  std::string filter = "info";  // the directives when they parse, else "info"
};

// NO_COLOR non-empty turns colours off; the filter variable (NATIVE_LOG)
// sets the level, and anything that does not parse falls back to info.
LogSetup log_setup_from_env(const char* no_color, const char* filter);
// A second call is ignored; returns whether this call installed the output.
bool init_log(const LogSetup& setup);

void log_write(LogLevel level, std::string_view target, std::string_view message);
inline void log_info(std::string_view target, std::string_view m) {
  log_write(LogLevel::Info, target, m);
}
inline void log_warn(std::string_view target, std::string_view m) {
  log_write(LogLevel::Warn, target, m);
}
inline void log_error(std::string_view target, std::string_view m) {
  log_write(LogLevel::Error, target, m);
}
inline void log_debug(std::string_view target, std::string_view m) {
  log_write(LogLevel::Debug, target, m);
}

// Records every line at info or above while alive (tests).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<LogLine> lines() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tzor::studio
