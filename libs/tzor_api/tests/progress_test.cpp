/*
 * Checks the progress lines on stderr: which words in TZOR_VERBOSE_PROGRESS switch them on, the
 * exact text of a line, and the silence while they are off. format_progress_line takes its times
 * as arguments, so its cases need neither a clock nor the environment. The other tests set the
 * variable through EnvScope, which must outlive the call under test; they rely on the switch
 * following each change within one process.
 */
#include "tzor/api/progress.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace tzor;
using namespace std::chrono;

// Sets TZOR_VERBOSE_PROGRESS for one scope and restores the previous state.
class EnvScope {
 public:
  explicit EnvScope(const char* value) {
    // The old value is copied into a string first, because setenv and unsetenv may invalidate the
    // pointer that getenv returned.
    if (const char* old = std::getenv("TZOR_VERBOSE_PROGRESS")) old_ = old;
    if (value)
      ::setenv("TZOR_VERBOSE_PROGRESS", value, 1);
    else
      ::unsetenv("TZOR_VERBOSE_PROGRESS");
  }
  ~EnvScope() {
    if (old_)
      ::setenv("TZOR_VERBOSE_PROGRESS", old_->c_str(), 1);
    else
      ::unsetenv("TZOR_VERBOSE_PROGRESS");
  }

 private:
  // Empty when the variable was unset before, which is not the same as being set to an empty
  // string.
  std::optional<std::string> old_;
};

TEST(Progress, SwitchWords) {
  struct Case {
    const char* value;
    bool on;
  };
  // Letter case is ignored but blanks are not trimmed: "TRUE" is on, while " 1" and "true " are
  // off.
  const Case cases[] = {{nullptr, false}, {"", false},     {"2", false},  {" 1", false},
                        {"true ", false}, {"\xFF", false}, {"no", false}, {"1", true},
                        {"TRUE", true},   {"On", true},    {"YES", true}, {"true", true}};
  for (const auto& c : cases) {
    EnvScope env(c.value);
    EXPECT_EQ(api::verbose_progress_enabled(), c.on) << (c.value ? c.value : "(unset)");
  }
}

TEST(Progress, LineFormat) {
  const api::MonoTime t0{};
  struct Case {
    const char* stage;
    const char* status;
    std::optional<json::Value> detail;
    std::optional<api::MonoTime> started;
    api::MonoTime now;
    const char* line;
  };
  // Elapsed time is cut to whole milliseconds, not rounded: 999 us gives 0 and 1999900 ns gives 1.
  // A start later than now gives 0 instead of a negative number. Detail keys come out sorted, so
  // file_size_bytes precedes session_path although it was added second.
  const Case cases[] = {
      {"file_read", "start",
       json::Value::object({{"session_path", "C:\\rec\\ü.kvd"}, {"file_size_bytes", 12}}),
       std::nullopt, t0,
       R"([tzor-progress] stage=file_read status=start detail={"file_size_bytes":12,"session_path":"C:\\rec\\ü.kvd"})"},
      {"qc", "finish", std::nullopt, t0, t0 + microseconds(999),
       "[tzor-progress] stage=qc status=finish elapsed_ms=0"},
      {"qc", "finish", std::nullopt, t0, t0 + nanoseconds(1999900),
       "[tzor-progress] stage=qc status=finish elapsed_ms=1"},
      {"qc", "finish", std::nullopt, t0 + seconds(1), t0,
       "[tzor-progress] stage=qc status=finish elapsed_ms=0"},
      {"packet_decode", "progress",
       json::Value::object({{"message", "decode still running"}, {"progress_ratio", 1.0}}), t0,
       t0 + milliseconds(3000),
       R"([tzor-progress] stage=packet_decode status=progress elapsed_ms=3000 detail={"message":"decode still running","progress_ratio":1.0})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(api::format_progress_line(c.stage, c.status, c.detail ? &*c.detail : nullptr,
                                        c.started, c.now),
              c.line);
}

TEST(Progress, EmitWritesOneLineOnlyWhileOn) {
  {
    EnvScope env(nullptr);
    testing::internal::CaptureStderr();
    api::emit_progress("qc", "start", json::Value::object({{"event_count", 1}}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  {
    EnvScope env("yes");
    testing::internal::CaptureStderr();
    // The newline inside the text must come out escaped, or one event would spread over two lines.
    api::emit_progress("qc", "start", json::Value::object({{"text", "a\nb"}}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[tzor-progress] stage=qc status=start detail={\"text\":\"a\\nb\"}\n");
    EXPECT_TRUE(api::progress_stage_start().has_value());
  }
  EnvScope env("0");
  EXPECT_FALSE(api::progress_stage_start().has_value());
}

}  // namespace
