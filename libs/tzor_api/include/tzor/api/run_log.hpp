#pragma once
// The audit log of a preprocess run: every warning raised while a run is current on a thread
// is appended to that run's "audit.log"; warnings outside any run are dropped.

#include <filesystem>
#include <memory>
#include <optional>

#include "tzor/base/log.hpp"

namespace tzor::api {

// Makes `audit_log` the log of the run current on this thread until the scope ends. Code that
// moves a run's work to another thread opens a scope there with `current_run_log()`.
class RunLogScope {
 public:
  explicit RunLogScope(std::optional<std::filesystem::path> audit_log);
  ~RunLogScope();
  RunLogScope(const RunLogScope&) = delete;
  RunLogScope& operator=(const RunLogScope&) = delete;

 private:
  std::optional<std::filesystem::path> previous_;
};

std::optional<std::filesystem::path> current_run_log();

// The one sink that writes audit logs; the worker keeps the registration for its lifetime.
base::log::SinkRegistration install_run_log_sink();

// "{unix_ms} WARN {target}: {message}" and " name=value" per field, without the line feed.
std::string run_log_line(const base::log::Record& record);

}  // namespace tzor::api
