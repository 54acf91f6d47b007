#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Structured logging: targets, levels, named fields and spans, with a filter from NATIVE_LOG.
namespace tzor::base::log {

enum class Level { Trace, Debug, Info, Warn, Error };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level) noexcept;

// A field's value; None (absent) is what an empty optional gives.
class FieldValue {
 public:
  using Storage =
      std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string>;

  FieldValue() = default;
  FieldValue(std::nullopt_t) {}
  FieldValue(bool v) : v_(v) {}
  template <std::signed_integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) FieldValue(I v)
      : v_(static_cast<std::int64_t>(v)) {}
  template <std::unsigned_integral U>
  requires(!std::same_as<U, bool> && !std::same_as<U, char>) FieldValue(U v)
      : v_(static_cast<std::uint64_t>(v)) {}
  FieldValue(double v) : v_(v) {}
  FieldValue(float v) : v_(static_cast<double>(v)) {}
  FieldValue(const char* v) : v_(std::string(v)) {}
  FieldValue(std::string_view v) : v_(std::string(v)) {}
  FieldValue(const std::string& v) : v_(v) {}
  FieldValue(std::string&& v) : v_(std::move(v)) {}
  template <class T>
  FieldValue(const std::optional<T>& v) {
    if (v) *this = FieldValue(*v);
  }

  bool is_none() const noexcept { return std::holds_alternative<std::monostate>(v_); }
  const Storage& storage() const noexcept { return v_; }
  // Text as written in log lines: strings quoted with escapes, None as "None", floats shortest.
  std::string display() const;
  // Strings unquoted; other kinds as display().
  std::string plain() const;

  friend bool operator==(const FieldValue&, const FieldValue&) = default;

 private:
  Storage v_;
};

struct Field {
  std::string name;
  FieldValue value;

  Field(std::string_view n, FieldValue v) : name(n), value(std::move(v)) {}
};

// A span as seen by a record: its fields hold the values recorded so far (None if never).
struct SpanSnapshot {
  Level level = Level::Info;
  std::string target;
  std::string name;
  std::vector<Field> fields;
};

struct Record {
  Level level = Level::Info;
  std::string target;
  std::string message;
  std::vector<Field> fields;
  std::vector<SpanSnapshot> spans;  // outermost first
  std::int64_t ts_ms = 0;

  // The record's own field, else the innermost span's field of that name that holds a value.
  const FieldValue* field(std::string_view name) const;
};

// Filter: a default level plus per-target directives; "off" admits nothing.
enum class LevelFilter { Off, Error, Warn, Info, Debug, Trace };

struct Directive {
  std::string target;  // empty = the default directive
  LevelFilter level = LevelFilter::Info;
  friend bool operator==(const Directive&, const Directive&) = default;
};

struct Filter {
  std::vector<Directive> directives;

  // The directive with the longest target matching `target` (equal, or a prefix ending at
  // "::") decides; with none, the default directive; with no default, "info".
  bool admits(Level level, std::string_view target) const noexcept;
  LevelFilter level_for(std::string_view target) const noexcept;
  static Filter info();
};

// Parses "info", "tzor_ops_runtime=debug,tzor_ops_runtime::ingest=trace", "warn,my_mod=off".
// A bare target means trace for it. Levels are case-insensitive. nullopt when any directive
// does not parse.
std::optional<Filter> parse_filter(std::string_view text);

// Where records go besides capture sinks.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
};

enum class Output { Stdout, Stderr };

struct InitOptions {
  Filter filter = Filter::info();
  bool color = true;
  Output output = Output::Stdout;
};

// Installs the formatting output as the process-wide default: filter from NATIVE_LOG (missing
// or unparsable -> "info"), colour off when NO_COLOR is non-empty, writing to standard output.
// Colour is used only where the output is a terminal, whatever the options say.
// A second installation is silently ignored. Returns whether this call installed it.
bool init();
bool init(const InitOptions& options);
// Options as init() would derive them from the environment.
InitOptions options_from_env();

// Replaces the filter of the installed output (the level settings of a running program).
void set_filter(Filter filter);
Filter current_filter();

// Adds a sink that receives every record admitted by the filter; removed when the handle dies.
class SinkRegistration {
 public:
  SinkRegistration() = default;
  explicit SinkRegistration(std::shared_ptr<Sink> sink);
  ~SinkRegistration();
  SinkRegistration(SinkRegistration&& other) noexcept;
  SinkRegistration& operator=(SinkRegistration&& other) noexcept;

 private:
  std::shared_ptr<Sink> sink_;
};

// True when a record of this level and target would reach any output or capture sink.
bool enabled(Level level, std::string_view target);

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});
void emit(Level level, std::string_view target, std::string_view message,
          const std::vector<Field>& fields);

inline void trace(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  emit(Level::Trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  emit(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  emit(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  emit(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  emit(Level::Error, target, message, fields);
}

namespace detail {
struct SpanState;
}

// A span is entered on the constructing thread for its lifetime: records emitted on that thread
// meanwhile carry its fields. Declared fields start as given or None; record() fills one later
// (undeclared names are ignored). A Span kept alive across co_await marks the records of
// whatever else runs on its first thread meanwhile, and none on the thread that resumes it;
// open spans in the synchronous stretches of a coroutine.
class Span {
 public:
  Span(Level level, std::string_view target, std::string_view name,
       std::initializer_list<std::string_view> declared_fields = {},
       std::initializer_list<Field> values = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  void record(std::string_view name, FieldValue value);
  SpanSnapshot snapshot() const;

 private:
  std::shared_ptr<detail::SpanState> state_;
};

// Captures every record (level at or above `min_level`, whatever the filter) while alive.
// Several may be alive at once; each sees every record.
class CaptureSink {
 public:
  explicit CaptureSink(Level min_level = Level::Trace);
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  std::vector<Record> records() const;
  // A record of that level whose message equals `message`.
  bool contains(Level level, std::string_view message) const;
  // A record whose message contains `fragment`, at any level.
  bool contains_text(std::string_view fragment) const;
  std::size_t count(Level level, std::string_view message) const;
  void clear();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The text of one formatted line (no colour, no line feed), as the output writes it.
std::string format_line(const Record& record, bool color = false);

}  // namespace tzor::base::log
