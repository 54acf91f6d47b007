/*
 * Covers the logger from the text of a filter to the finished line. parse_filter turns text into
 * directives, which decide by level and target whether a record passes; the spans open on the
 * logging thread go into the record that a sink receives. The filter is shared by the process, so
 * tests that set one put info back. Tests that call init() do so in a child process, because a
 * second call in the same process is refused.
 */
#include "tzor/base/log.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "scoped_env.hpp"
#include "tzor/base/clock.hpp"

namespace tzor::base::log {
namespace {

using test::ScopedEnv;

// A word on its own is a level if it names one in any case, otherwise a target admitted down to
// trace, so "verbose" is accepted while "a=verbose" is refused. An empty piece after a comma is
// skipped, but a text with no directive gives nullopt, and one malformed piece refuses the whole
// text.
TEST(LogFilter, ParsesDirectives) {
  using L = LevelFilter;
  struct Case {
    const char* text;
    std::optional<std::vector<Directive>> directives;
  };
  const Case cases[] = {
      {"info", std::vector<Directive>{{"", L::Info}}},
      {"WARN", std::vector<Directive>{{"", L::Warn}}},
      {"off", std::vector<Directive>{{"", L::Off}}},
      {"tzor_ops_runtime=debug,tzor_ops_runtime::ingest=trace",
       std::vector<Directive>{{"tzor_ops_runtime", L::Debug},
                              {"tzor_ops_runtime::ingest", L::Trace}}},
      {" error , tzor_api = Debug ,",
       std::vector<Directive>{{"", L::Error}, {"tzor_api", L::Debug}}},
      {"tzor_api", std::vector<Directive>{{"tzor_api", L::Trace}}},
      // The later directive for a target wins.
      {"debug,a=info,a=warn", std::vector<Directive>{{"", L::Debug}, {"a", L::Warn}}},
      {"", std::nullopt},
      {",", std::nullopt},
      {"verbose", std::vector<Directive>{{"verbose", L::Trace}}},
      {"a=verbose", std::nullopt},
      {"a=", std::nullopt},
      {"=info", std::nullopt},
      {"a=b=c", std::nullopt},
      {"tzor[span]=debug", std::nullopt},
      {"info,/regex/", std::nullopt},
  };
  for (const auto& c : cases) {
    auto f = parse_filter(c.text);
    ASSERT_EQ(f.has_value(), c.directives.has_value()) << c.text;
    if (f) {
      EXPECT_EQ(f->directives, *c.directives) << c.text;
    }
  }
}

// The longest matching target decides, whatever the order of the directives: with ingest=trace
// listed before the runtime's warn, a trace record of ingest::udp passes and an info record of
// processor does not.
TEST(LogFilter, MostSpecificTargetDecidesOnModuleBoundaries) {
  struct Case {
    const char* filter;
    Level level;
    const char* target;
    bool admitted;
  };
  const Case cases[] = {
      {"info", Level::Info, "anything", true},
      {"info", Level::Debug, "anything", false},
      {"warn", Level::Error, "x", true},
      {"off", Level::Error, "x", false},
      {"tzor_ops_runtime=debug", Level::Debug, "tzor_ops_runtime", true},
      {"tzor_ops_runtime=debug", Level::Debug, "tzor_ops_runtime::ingest", true},
      // A prefix that does not end at "::" is another target; unmatched targets fall to info.
      {"tzor_ops_runtime=debug", Level::Debug, "tzor_ops_runtime_extra", false},
      {"tzor_ops_runtime=debug", Level::Info, "tzor_api", true},
      {"tzor_ops_runtime=debug,tzor_ops_runtime::ingest=trace", Level::Trace,
       "tzor_ops_runtime::ingest", true},
      {"tzor_ops_runtime=debug,tzor_ops_runtime::ingest=trace", Level::Trace,
       "tzor_ops_runtime::api_server", false},
      {"tzor_ops_runtime::ingest=trace,tzor_ops_runtime=warn", Level::Trace,
       "tzor_ops_runtime::ingest::udp", true},
      {"tzor_ops_runtime::ingest=trace,tzor_ops_runtime=warn", Level::Info,
       "tzor_ops_runtime::processor", false},
      {"error,tzor_api=off", Level::Error, "tzor_api", false},
  };
  for (const auto& c : cases) {
    auto f = parse_filter(c.filter);
    ASSERT_TRUE(f) << c.filter;
    EXPECT_EQ(f->admits(c.level, c.target), c.admitted)
        << c.filter << " " << level_name(c.level) << " " << c.target;
  }
}

// NO_COLOR counts by being non-empty, not by its value, so "0" turns colour off and "" leaves it
// on. A NATIVE_LOG that is unset, empty or has an unknown level, as in a=loud, leaves info in
// force.
TEST(LogInit, EnvironmentGivesFilterAndColour) {
  struct Case {
    const char* native_log;
    const char* no_color;
    LevelFilter default_level;
    LevelFilter ingest_level;
    bool color;
  };
  const Case cases[] = {
      {nullptr, nullptr, LevelFilter::Info, LevelFilter::Info, true},
      {"", "", LevelFilter::Info, LevelFilter::Info, true},
      {"debug", "1", LevelFilter::Debug, LevelFilter::Debug, false},
      {"tzor_ops_runtime::ingest=trace", nullptr, LevelFilter::Info, LevelFilter::Trace, true},
      {"not a filter!", "0", LevelFilter::Info, LevelFilter::Info, false},
      {"a=loud", nullptr, LevelFilter::Info, LevelFilter::Info, true},
  };
  for (const auto& c : cases) {
    ScopedEnv a("NATIVE_LOG", c.native_log);
    ScopedEnv b("NO_COLOR", c.no_color);
    auto o = options_from_env();
    EXPECT_EQ(o.filter.level_for("other"), c.default_level) << c.native_log;
    EXPECT_EQ(o.filter.level_for("tzor_ops_runtime::ingest"), c.ingest_level) << c.native_log;
    EXPECT_EQ(o.color, c.color) << (c.no_color ? c.no_color : "(unset)");
    EXPECT_EQ(o.output, Output::Stdout);
  }
}

// The debug record passes because shown::inner lies below shown, while the info record of tzor_api
// falls under the default warn and is missing. The second init() asks for colour but is refused,
// so the lines stay plain.
TEST(LogInitDeathTest, InstallsOnceAndWritesFilteredLinesToStdout) {
  // The threadsafe style runs the test binary afresh for the child, so init() there is really the
  // first call, whatever ran before in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::_Exit does not flush the C streams as a normal exit does, so the child flushes them
  // itself before leaving.
  EXPECT_EXIT(
      {
        ::setenv("NATIVE_LOG", "warn,shown=debug", 1);
        ::setenv("NO_COLOR", "1", 1);
        ::dup2(2, 1);  // let the harness read standard output
        FakeClock clock(1'700'000'000'123);
        ScopedClock scope(clock);
        const bool first = init();
        const bool second = init(InitOptions{Filter::info(), true, Output::Stderr});
        debug("shown::inner", "visible", {{"n", 1}});
        info("tzor_api", "hidden");
        warn("tzor_api", "careful");
        std::fflush(nullptr);
        std::_Exit(first && !second ? 0 : 1);
      },
      testing::ExitedWithCode(0),
      "\n2023-11-14T22:13:20.123Z DEBUG shown::inner: visible n=1\n"
      "2023-11-14T22:13:20.123Z  WARN tzor_api: careful\n$");
}

// Colour codes reach a terminal only: a log redirected to a file or a pipe used to carry them.
TEST(LogInitDeathTest, ColourCodesOnATerminalUnlessNoColor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    bool terminal;
    const char* no_color;
    const char* want;  // what the output held, as a regular expression
  };
  // A terminal adds a carriage return to the line end on output, which is why its patterns allow
  // one and those of the pipe do not. The anchors make a stray colour code on a pipe fail the
  // match.
  const Case cases[] = {
      {"terminal", true, nullptr, "^\x1b\\[31mERROR\x1b\\[0m \x1b\\[2mt:\x1b\\[0m boom\r?\n$"},
      {"terminal, NO_COLOR", true, "1", "^ERROR t: boom\r?\n$"},
      {"pipe", false, nullptr, "^ERROR t: boom\n$"},
      {"pipe, NO_COLOR", false, "1", "^ERROR t: boom\n$"},
  };
  // Codes 3, 4 and 5 tell a failed setup, an empty read and a failed write apart. The flush must
  // come before the read, as the child holds both ends and would otherwise wait on itself.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The child logs to its standard output, a pty or a pipe, and hands on what the other end
    // read, without the time stamp, on standard error for the harness to match.
    EXPECT_EXIT(
        {
          int ends[2];
          const bool made = c.terminal
                                ? ::openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr) == 0
                                : ::pipe(ends) == 0;
          std::fflush(stdout);  // what the harness wrote stays out of the pty or pipe
          if (!made || ::dup2(ends[1], 1) < 0) std::_Exit(3);
          if (c.no_color) ::setenv("NO_COLOR", c.no_color, 1);
          init(options_from_env());
          error("t", "boom");
          std::fflush(nullptr);
          char buf[256];
          const ssize_t n = ::read(ends[0], buf, sizeof buf);
          if (n <= 0) std::_Exit(4);
          const std::string line(buf, static_cast<std::size_t>(n));
          const std::size_t level = line.find(' ');  // after the time stamp
          const std::string rest = line.substr(line.find_first_not_of(' ', level));
          if (::write(2, rest.data(), rest.size()) < 0) std::_Exit(5);
          std::_Exit(0);
        },
        testing::ExitedWithCode(0), c.want);
  }
}

TEST(LogLine, FormatsSpansFieldsAndValueKinds) {
  Record r;
  r.level = Level::Info;
  r.target = "tzor_ops_runtime::api_server";
  r.message = "wearer assigned";
  r.ts_ms = 0;
  r.spans = {SpanSnapshot{Level::Info,
                          "tzor_ops_runtime::api_server",
                          "wearer_assign",
                          {{"device_id", 7}, {"participant_id", std::nullopt}}},
             SpanSnapshot{Level::Info, "t", "inner", {}}};
  r.fields = {{"ok", true}, {"n", -3},          {"u", 18446744073709551615ull}, {"x", 1.5},
              {"w", 2.0},   {"s", "a \"q\"\n"}, {"none", std::nullopt},         {"f", 0.1f}};
  // An empty value is treated in two ways: participant_id vanishes from the span, while the
  // record's own field prints none=None. INFO is padded to five characters, 2.0 keeps its decimal,
  // and 0.1f shows the digits it gets when widened to double. Quotes and line breaks in a string
  // are escaped, which keeps the record on one line.
  EXPECT_EQ(format_line(r),
            "1970-01-01T00:00:00.000Z  INFO wearer_assign{device_id=7}: inner: "
            "tzor_ops_runtime::api_server: wearer assigned ok=true n=-3 "
            "u=18446744073709551615 x=1.5 w=2.0 s=\"a \\\"q\\\"\\n\" none=None "
            "f=0.10000000149011612");
}

TEST(LogCapture, CapturesWhateverTheFilterSays) {
  set_filter(*parse_filter("error"));
  CaptureSink all;
  CaptureSink warn_and_up(Level::Warn);
  // A trace record gets past a filter set to error because a capturing sink wants it; enabled()
  // has to agree, or callers that ask first would skip the record.
  EXPECT_TRUE(enabled(Level::Trace, "tzor_x"));
  trace("tzor_x", "fine detail", {{"k", "v"}});
  warn("tzor_x", "careful");
  EXPECT_TRUE(all.contains(Level::Trace, "fine detail"));
  EXPECT_FALSE(all.contains(Level::Debug, "fine detail"));
  EXPECT_TRUE(all.contains_text("detail"));
  EXPECT_FALSE(warn_and_up.contains(Level::Trace, "fine detail"));
  EXPECT_EQ(warn_and_up.count(Level::Warn, "careful"), 1u);
  auto recs = all.records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].target, "tzor_x");
  ASSERT_NE(recs[0].field("k"), nullptr);
  EXPECT_EQ(recs[0].field("k")->plain(), "v");
  all.clear();
  EXPECT_TRUE(all.records().empty());
  set_filter(Filter::info());
}

TEST(LogCapture, ExtraSinkSeesOnlyAdmittedRecords) {
  struct Collect : Sink {
    std::vector<std::string> messages;
    void write(const Record& r) override { messages.push_back(r.message); }
  };
  auto sink = std::make_shared<Collect>();
  {
    SinkRegistration reg(sink);
    // tzor_z falls under the default warn, so its info record is dropped and its error kept;
    // tzor_y::sub inherits debug from tzor_y.
    set_filter(*parse_filter("warn,tzor_y=debug"));
    info("tzor_z", "dropped");
    debug("tzor_y::sub", "kept");
    error("tzor_z", "also kept");
    // Back at info, the filter would admit the record sent after the block, so only the ended
    // registration can keep it out.
    set_filter(Filter::info());
  }
  info("tzor_z", "after removal");
  EXPECT_EQ(sink->messages, (std::vector<std::string>{"kept", "also kept"}));
}

TEST(LogSpan, RecordsCarryFieldsRecordedLaterAndNest) {
  CaptureSink cap;
  {
    // The first list declares the fields a span may hold, the second gives starting values. Later
    // record() calls fill declared fields only, so not_declared is dropped.
    Span outer(Level::Info, "tzor_ops_runtime::api_server", "wearer_assign",
               {"device_id", "participant_id", "participant_uid", "phase_status"},
               {{"device_id", 3}});
    info("t", "before");
    outer.record("participant_uid", "u-1");
    outer.record("not_declared", 1);
    {
      Span inner(Level::Info, "tzor_ops_runtime::api_server", "wearer_assign",
                 {"device_id", "phase_status"}, {{"device_id", 3}});
      inner.record("phase_status", "busy");
      info("t", "inside");
    }
    info("t", "after inner");
  }
  info("t", "outside");

  auto recs = cap.records();
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[0].spans.size(), 1u);
  // The record keeps the span as it was when logged: participant_uid was filled afterwards and has
  // no value here, though all four declared fields are present.
  EXPECT_EQ(recs[0].field("participant_uid"), nullptr);
  EXPECT_EQ(recs[0].spans[0].fields.size(), 4u);
  ASSERT_EQ(recs[1].spans.size(), 2u);
  // field() also searches the spans: inner does not declare participant_uid, so u-1 comes from
  // outer, and busy comes from inner.
  EXPECT_EQ(recs[1].field("participant_uid")->plain(), "u-1");
  EXPECT_EQ(recs[1].field("phase_status")->plain(), "busy");
  EXPECT_EQ(recs[1].field("not_declared"), nullptr);
  EXPECT_EQ(recs[2].spans.size(), 1u);
  EXPECT_TRUE(recs[3].spans.empty());
}

TEST(LogSpan, SpansAreThreadLocal) {
  CaptureSink cap;
  Span s(Level::Info, "t", "main_only", {"a"}, {{"a", 1}});
  // Joining at once fixes the order, so recs[0] is the other thread's record.
  std::thread([] { info("t", "from other thread"); }).join();
  info("t", "from this thread");
  auto recs = cap.records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_TRUE(recs[0].spans.empty());
  EXPECT_EQ(recs[1].spans.size(), 1u);
}

TEST(LogSpan, SpanEndedOnAnotherThreadStopsMarkingItsFirstThread) {
  CaptureSink cap;
  // The span is held by pointer so that another thread can end it. That must still count for the
  // thread that opened it, or the later record would name a span that is gone.
  auto moved = std::make_unique<Span>(Level::Info, "t", "wandering");
  std::thread([&] { moved.reset(); }).join();
  info("t", "later");
  auto recs = cap.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_TRUE(recs[0].spans.empty());
}

}  // namespace
}  // namespace tzor::base::log
