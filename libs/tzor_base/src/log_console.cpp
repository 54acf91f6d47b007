#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "log_registry.hpp"
#include "tzor/base/log.hpp"

namespace tzor::base::log {

using detail::Installed;
using detail::registry;

namespace {

std::string iso_time(std::int64_t ms) {
  std::time_t secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  int frac = static_cast<int>(ms - static_cast<std::int64_t>(secs) * 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  return buf;
}

std::string_view level_color(Level l) {
  switch (l) {
    case Level::Trace:
      return "\x1b[35m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Error:
      return "\x1b[31m";
  }
  return "";
}

}  // namespace

std::string format_line(const Record& r, bool color) {
  std::string line = iso_time(r.ts_ms);
  line += ' ';
  auto name = level_name(r.level);
  line.append(5 - name.size(), ' ');
  if (color) line += level_color(r.level);
  line += name;
  if (color) line += "\x1b[0m";
  line += ' ';
  for (const auto& s : r.spans) {
    if (color) line += "\x1b[1m";
    line += s.name;
    if (color) line += "\x1b[0m";
    bool any = false;
    for (const auto& f : s.fields) {
      if (f.value.is_none()) continue;
      line += any ? ' ' : '{';
      any = true;
      line += f.name;
      line += '=';
      line += f.value.display();
    }
    if (any) line += '}';
    line += ": ";
  }
  if (color) line += "\x1b[2m";
  line += r.target;
  line += ':';
  if (color) line += "\x1b[0m";
  line += ' ';
  line += r.message;
  for (const auto& f : r.fields) {
    line += ' ';
    line += f.name;
    line += '=';
    line += f.value.display();
  }
  return line;
}

InitOptions options_from_env() {
  InitOptions o;
  if (const char* v = std::getenv("NATIVE_LOG"); v && *v) {
    if (auto f = parse_filter(v)) o.filter = std::move(*f);
  }
  const char* nc = std::getenv("NO_COLOR");
  o.color = !(nc && *nc);
  return o;
}

bool init() {
  return init(options_from_env());
}

bool init(const InitOptions& options) {
  auto& reg = registry();
  std::unique_lock lk(reg.m);
  if (reg.output) return false;
  const bool to_stdout = options.output == tzor::base::log::Output::Stdout;
  spdlog::sink_ptr sink;
  if (to_stdout)
    sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  else
    sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  auto logger = std::make_shared<spdlog::logger>("tzor", std::move(sink));
  logger->set_pattern("%v");
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  // Escape codes only for a terminal: a log redirected to a file or a pipe holds plain text.
  const bool terminal = ::isatty(to_stdout ? STDOUT_FILENO : STDERR_FILENO) == 1;
  reg.output = Installed{std::move(logger), options.color && terminal};
  reg.filter = options.filter;
  return true;
}

}  // namespace tzor::base::log
