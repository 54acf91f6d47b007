#include "tzor/base/log.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>
#include <shared_mutex>

#include "log_registry.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/base/text.hpp"

namespace tzor::base::log {

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "INFO";
}

namespace {

std::string format_double(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, ec == std::errc{} ? end : buf);
  if (s.find_first_of(".enai") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string FieldValue::display() const {
  if (const auto* s = std::get_if<std::string>(&v_)) {
    std::string out;
    append_debug_quoted(out, *s);
    return out;
  }
  return plain();
}

std::string FieldValue::plain() const {
  struct V {
    std::string operator()(std::monostate) const { return "None"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(std::uint64_t u) const { return std::to_string(u); }
    std::string operator()(double d) const { return format_double(d); }
    std::string operator()(const std::string& s) const { return s; }
  };
  return std::visit(V{}, v_);
}

const FieldValue* Record::field(std::string_view name) const {
  for (const auto& f : fields)
    if (f.name == name) return &f.value;
  for (auto it = spans.rbegin(); it != spans.rend(); ++it)
    for (const auto& f : it->fields)
      if (f.name == name && !f.value.is_none()) return &f.value;
  return nullptr;
}

// ---- filter

namespace {

int severity(Level l) noexcept {
  switch (l) {
    case Level::Trace:
      return 5;
    case Level::Debug:
      return 4;
    case Level::Info:
      return 3;
    case Level::Warn:
      return 2;
    case Level::Error:
      return 1;
  }
  return 3;
}

int verbosity(LevelFilter f) noexcept {
  return static_cast<int>(f);
}

bool target_matches(std::string_view directive, std::string_view target) noexcept {
  if (target.size() < directive.size() || target.substr(0, directive.size()) != directive)
    return false;
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

std::string_view trim_ascii(std::string_view s) noexcept {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::optional<LevelFilter> parse_level(std::string_view w) {
  const std::string lower = lower_ascii(w);
  if (lower == "off") return LevelFilter::Off;
  if (lower == "error") return LevelFilter::Error;
  if (lower == "warn") return LevelFilter::Warn;
  if (lower == "info") return LevelFilter::Info;
  if (lower == "debug") return LevelFilter::Debug;
  if (lower == "trace") return LevelFilter::Trace;
  return std::nullopt;
}

bool valid_target(std::string_view t) noexcept {
  if (t.empty()) return false;
  for (char c : t) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == ':' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

LevelFilter Filter::level_for(std::string_view target) const noexcept {
  const Directive* best = nullptr;
  const Directive* fallback = nullptr;
  for (const auto& d : directives) {
    if (d.target.empty()) {
      fallback = &d;
    } else if (target_matches(d.target, target) &&
               (!best || d.target.size() >= best->target.size())) {
      best = &d;
    }
  }
  if (best) return best->level;
  if (fallback) return fallback->level;
  return LevelFilter::Info;
}

bool Filter::admits(Level level, std::string_view target) const noexcept {
  return severity(level) <= verbosity(level_for(target));
}

Filter Filter::info() {
  return Filter{{Directive{"", LevelFilter::Info}}};
}

std::optional<Filter> parse_filter(std::string_view text) {
  Filter f;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto comma = text.find(',', pos);
    auto piece =
        trim_ascii(text.substr(pos, comma == std::string_view::npos ? comma : comma - pos));
    pos = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    Directive d;
    if (eq == std::string_view::npos) {
      if (auto lvl = parse_level(piece)) {
        d.level = *lvl;
      } else if (valid_target(piece)) {
        d.target = std::string(piece);
        d.level = LevelFilter::Trace;
      } else {
        return std::nullopt;
      }
    } else {
      auto target = trim_ascii(piece.substr(0, eq));
      auto lvl = parse_level(trim_ascii(piece.substr(eq + 1)));
      if (!valid_target(target) || !lvl) return std::nullopt;
      d.target = std::string(target);
      d.level = *lvl;
    }
    // A later directive for the same target replaces the earlier one.
    std::erase_if(f.directives, [&](const Directive& o) { return o.target == d.target; });
    f.directives.push_back(std::move(d));
  }
  if (f.directives.empty()) return std::nullopt;
  return f;
}

// ---- spans

namespace detail {
struct SpanState {
  mutable std::mutex m;
  SpanSnapshot data;
  // Set when the Span ends; a span ended on another thread than it began on is pruned lazily
  // from its first thread's stack.
  std::atomic<bool> closed{false};
};
}  // namespace detail

namespace {
thread_local std::vector<std::shared_ptr<detail::SpanState>> t_spans;

std::vector<SpanSnapshot> current_spans() {
  std::erase_if(t_spans, [](const auto& s) { return s->closed.load(std::memory_order_acquire); });
  std::vector<SpanSnapshot> out;
  out.reserve(t_spans.size());
  for (const auto& s : t_spans) {
    std::lock_guard lk(s->m);
    out.push_back(s->data);
  }
  return out;
}
}  // namespace

Span::Span(Level level, std::string_view target, std::string_view name,
           std::initializer_list<std::string_view> declared_fields,
           std::initializer_list<Field> values)
    : state_(std::make_shared<detail::SpanState>()) {
  state_->data.level = level;
  state_->data.target = std::string(target);
  state_->data.name = std::string(name);
  for (auto f : declared_fields) state_->data.fields.emplace_back(f, FieldValue{});
  for (const auto& v : values) {
    auto it = std::find_if(state_->data.fields.begin(), state_->data.fields.end(),
                           [&](const Field& f) { return f.name == v.name; });
    if (it != state_->data.fields.end())
      it->value = v.value;
    else
      state_->data.fields.push_back(v);
  }
  t_spans.push_back(state_);
}

Span::~Span() {
  state_->closed.store(true, std::memory_order_release);
  // Normally the innermost; searched so that an out-of-order end cannot leave a stale entry.
  for (auto it = t_spans.rbegin(); it != t_spans.rend(); ++it) {
    if (*it == state_) {
      t_spans.erase(std::next(it).base());
      break;
    }
  }
}

void Span::record(std::string_view name, FieldValue value) {
  std::lock_guard lk(state_->m);
  for (auto& f : state_->data.fields) {
    if (f.name == name) {
      f.value = std::move(value);
      return;
    }
  }
}

SpanSnapshot Span::snapshot() const {
  std::lock_guard lk(state_->m);
  return state_->data;
}

// ---- dispatch

namespace detail {

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: threads may log during exit
  return *r;
}

}  // namespace detail

using detail::registry;

void set_filter(Filter filter) {
  auto& reg = registry();
  std::unique_lock lk(reg.m);
  reg.filter = std::move(filter);
}

Filter current_filter() {
  auto& reg = registry();
  std::shared_lock lk(reg.m);
  return reg.filter;
}

SinkRegistration::SinkRegistration(std::shared_ptr<Sink> sink) : sink_(std::move(sink)) {
  auto& reg = registry();
  std::unique_lock lk(reg.m);
  reg.sinks.push_back(sink_);
}

SinkRegistration::~SinkRegistration() {
  if (!sink_) return;
  auto& reg = registry();
  std::unique_lock lk(reg.m);
  std::erase(reg.sinks, sink_);
}

SinkRegistration::SinkRegistration(SinkRegistration&& other) noexcept
    : sink_(std::move(other.sink_)) {}

SinkRegistration& SinkRegistration::operator=(SinkRegistration&& other) noexcept {
  if (this != &other) {
    SinkRegistration dropped(std::move(*this));
    sink_ = std::move(other.sink_);
  }
  return *this;
}

bool enabled(Level level, std::string_view target) {
  auto& reg = registry();
  std::shared_lock lk(reg.m);
  for (const auto& c : reg.captures)
    if (severity(level) <= severity(c->min_level)) return true;
  if (!reg.output && reg.sinks.empty()) return false;
  return reg.filter.admits(level, target);
}

namespace {

void dispatch(Level level, std::string_view target, std::string_view message, const Field* fields,
              std::size_t nfields) {
  auto& reg = registry();
  std::shared_ptr<spdlog::logger> logger;
  bool color = false;
  std::vector<std::shared_ptr<Sink>> sinks;
  std::vector<std::shared_ptr<CaptureSink::Impl>> captures;
  {
    std::shared_lock lk(reg.m);
    for (const auto& c : reg.captures)
      if (severity(level) <= severity(c->min_level)) captures.push_back(c);
    const bool admitted = (reg.output || !reg.sinks.empty()) && reg.filter.admits(level, target);
    if (admitted) {
      if (reg.output) {
        logger = reg.output->logger;
        color = reg.output->color;
      }
      sinks = reg.sinks;
    }
  }
  if (!logger && sinks.empty() && captures.empty()) return;
  Record r;
  r.level = level;
  r.target = std::string(target);
  r.message = std::string(message);
  r.fields.assign(fields, fields + nfields);
  r.spans = current_spans();
  r.ts_ms = tzor::base::now_ms();
  if (logger) {
    try {
      logger->log(spdlog::level::info, format_line(r, color));
    } catch (...) {
      // A failing output must not take the caller down.
    }
  }
  for (const auto& s : sinks) s->write(r);
  for (const auto& c : captures) {
    std::lock_guard lk(c->m);
    c->records.push_back(r);
  }
}

}  // namespace

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  dispatch(level, target, message, fields.begin(), fields.size());
}

void emit(Level level, std::string_view target, std::string_view message,
          const std::vector<Field>& fields) {
  dispatch(level, target, message, fields.data(), fields.size());
}

}  // namespace tzor::base::log
