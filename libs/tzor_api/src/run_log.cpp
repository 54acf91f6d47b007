#include "tzor/api/run_log.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace tzor::api {

namespace {

thread_local std::optional<std::filesystem::path> t_run_log;

class RunLogSink final : public base::log::Sink {
 public:
  void write(const base::log::Record& record) override {
    if (record.level < base::log::Level::Warn || !t_run_log) return;
    const std::string line = run_log_line(record) + "\n";
    // Write errors are ignored: the log must never change the run's outcome.
    // A link in the log's place is not followed: the line is lost, nothing else is touched.
    const int fd =
        ::open(t_run_log->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return;
    [[maybe_unused]] const auto n = ::write(fd, line.data(), line.size());
    ::close(fd);
  }
};

}  // namespace

RunLogScope::RunLogScope(std::optional<std::filesystem::path> audit_log)
    : previous_(std::move(t_run_log)) {
  t_run_log = std::move(audit_log);
}

RunLogScope::~RunLogScope() {
  t_run_log = std::move(previous_);
}

std::optional<std::filesystem::path> current_run_log() {
  return t_run_log;
}

base::log::SinkRegistration install_run_log_sink() {
  return base::log::SinkRegistration(std::make_shared<RunLogSink>());
}

std::string run_log_line(const base::log::Record& record) {
  std::string line = std::to_string(record.ts_ms) + " " +
                     std::string(base::log::level_name(record.level)) + " " + record.target + ": " +
                     record.message;
  for (const auto& f : record.fields) line += " " + f.name + "=" + f.value.plain();
  return line;
}

}  // namespace tzor::api
