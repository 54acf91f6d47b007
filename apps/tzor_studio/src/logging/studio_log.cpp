/*
 * Translates between the studio's log types and those of base::log, keeping the latter out of the
 * header. Settings flow from log_setup_from_env through init_log into the facade, and messages
 * follow through log_write; LogCapture goes the other way and turns captured records back into
 * LogLine values.
 */
#include "logging/studio_log.hpp"

#include <tzor/base/log.hpp>

namespace tzor::studio {
namespace blog = tzor::base::log;

namespace {

blog::Level to_base(LogLevel l) {
  switch (l) {
    case LogLevel::Trace:
      return blog::Level::Trace;
    case LogLevel::Debug:
      return blog::Level::Debug;
    case LogLevel::Info:
      return blog::Level::Info;
    case LogLevel::Warn:
      return blog::Level::Warn;
    case LogLevel::Error:
      return blog::Level::Error;
  }
  // Reached only by a value outside the enumerators, which is treated as Info.
  return blog::Level::Info;
}

LogLevel from_base(blog::Level l) {
  switch (l) {
    case blog::Level::Trace:
      return LogLevel::Trace;
    case blog::Level::Debug:
      return LogLevel::Debug;
    case blog::Level::Info:
      return LogLevel::Info;
    case blog::Level::Warn:
      return LogLevel::Warn;
    case blog::Level::Error:
      return LogLevel::Error;
  }
  return LogLevel::Info;
}

}  // namespace

LogSetup log_setup_from_env(const char* no_color, const char* filter) {
  LogSetup s;
  // A NO_COLOR that is set but empty leaves colours on.
  s.color = !(no_color != nullptr && *no_color != '\0');
  if (filter != nullptr && *filter != '\0' && blog::parse_filter(filter)) s.filter = filter;
  return s;
}

bool init_log(const LogSetup& setup) {
  blog::InitOptions o;
  o.color = setup.color;
  // Parsed again because a LogSetup can also be filled by hand with a filter that does not parse.
  o.filter = blog::parse_filter(setup.filter).value_or(blog::Filter::info());
  return blog::init(o);
}

void log_write(LogLevel level, std::string_view target, std::string_view message) {
  blog::emit(to_base(level), target, message);
}

struct LogCapture::Impl {
  blog::CaptureSink sink{blog::Level::Info};
};

LogCapture::LogCapture() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to destroy it.
LogCapture::~LogCapture() = default;

std::vector<LogLine> LogCapture::lines() const {
  std::vector<LogLine> out;
  for (const auto& r : impl_->sink.records())
    out.push_back({from_base(r.level), r.target, r.message});
  return out;
}

}  // namespace tzor::studio
