/*
 * Drives the record_session_event and get_session_events commands through the LiveCommands harness
 * and checks their JSON replies, the stored rows and the runtime timeline. Input words are
 * normalised first, an event id is then derived from the time, kind, label and source, and the
 * listing returns stored events newest first. Tests that depend on time install a FakeClock before
 * they build the harness.
 */
#include "live_ops/session_event_commands.hpp"

#include <gtest/gtest.h>

#include <tzor/base/clock.hpp>
#include <tzor/ops_runtime/api_server.hpp>

#include "live_ops/live_commands_support.hpp"

namespace tzor::studio {
namespace {

using testing::LiveCommands;
using testing::Reply;

constexpr std::int64_t kT0 = 1'700'000'000'000;

TEST(SessionEvents, Normalisation) {
  struct Case {
    const char* name;
    std::string args;
    std::string kind, label, source;
  };
  // An empty label takes the normalised kind, the kind made only of non-ASCII letters falls back
  // to operator_event, and an absent, null or blank source becomes desktop. The long kind has 40
  // letters and keeps the first 32, in lower case.
  const Case cases[] = {
      {"kind words", R"({"kind":"  Stimulus Onset\t","label":""})", "stimulus_onset",
       "stimulus_onset", "desktop"},
      {"non-ascii kind", R"({"kind":"\u00e9\u00e8","label":"x","source":null})", "operator_event",
       "x", "desktop"},
      {"long kind",
       R"({"kind":"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN","label":"l","source":""})",
       "abcdefghijklmnopqrstuvwxyzabcdef", "l", "desktop"},
      {"blank source", R"({"kind":"k","label":"l","source":"   "})", "k", "l", "desktop"},
      {"own source", R"({"kind":"k","label":" l ","source":" lab pc "})", "k", "l", "lab pc"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    LiveCommands c;
    auto r = c.call("record_session_event", k.args);
    ASSERT_TRUE(r.first) << r.second;
    auto v = json::parse(r.second);
    EXPECT_EQ(v->find("kind")->as_string(), k.kind);
    EXPECT_EQ(v->find("label")->as_string(), k.label);
    EXPECT_EQ(v->find("source")->as_string(), k.source);
  }
}

TEST(SessionEvents, RecordedExactlyAndListedBack) {
  base::FakeClock clock(kT0);
  base::ScopedClock scoped(clock);
  LiveCommands c;
  // The id is derived from the normalised kind and the default source, not from the raw words
  // sent.
  const std::int64_t id = ops_runtime::api::derive_event_id(kT0, {"stim", "Go", "desktop"});
  // 70000 does not fit in 16 bits, so the listing further down also shows that the device id is
  // not narrowed.
  EXPECT_EQ(c.call("record_session_event", R"({"kind":"Stim","label":"Go","deviceId":70000})"),
            Reply(true, R"({"event_id":)" + std::to_string(id) +
                            R"(,"kind":"stim","label":"Go","session_id":1,"source":"desktop"})"));
  EXPECT_EQ(c.ops.runtime->read()->timeline.back().message, "stim 'Go' recorded");
  EXPECT_EQ(c.ops.runtime->read()->timeline.back().kind, "operator_event");
  EXPECT_EQ(c.event_names(), std::vector<std::string>{"alerts/raised"});
  EXPECT_TRUE(c.activity->lines().empty());
  // Each later event gets its own millisecond, which gives the listing a definite order.
  clock.advance(1);
  ASSERT_TRUE(c.call("record_session_event", R"({"kind":"a","label":"b","value":5})").first);
  clock.advance(1);
  ASSERT_TRUE(
      c.call("record_session_event", R"({"kind":"a","label":"c","value":{"b":1,"a":2}})").first);
  auto list = c.call("get_session_events");
  ASSERT_TRUE(list.first);
  auto v = json::parse(list.second);
  ASSERT_EQ(v->as_array().size(), 3u);
  // Index 0 is the event recorded last. Object members come back sorted by key, and the event sent
  // without a value lists an empty object.
  EXPECT_EQ(json::to_string(*v->as_array()[0].find("value")), R"({"a":2,"b":1})");
  EXPECT_EQ(json::to_string(*v->as_array()[1].find("value")), "5");
  EXPECT_EQ(json::to_string(*v->as_array()[2].find("value")), "{}");
  EXPECT_EQ(json::to_string(*v->as_array()[2].find("device_id")), "70000");
  EXPECT_TRUE(v->as_array()[1].find("device_id")->is_null());
  EXPECT_EQ(c.call("get_session_events", R"({"sessionId":4})"), Reply(true, "[]"));
}

TEST(SessionEvents, SameMillisecondEventsKeepTheirRows) {
  base::FakeClock clock(kT0);
  base::ScopedClock scoped(clock);
  LiveCommands c;
  const std::string a = R"({"kind":"k","label":"l","deviceId":1})";
  const std::string b = R"({"kind":"k","label":"l","deviceId":2})";
  auto first = c.call("record_session_event", a);
  auto again = c.call("record_session_event", a);
  EXPECT_EQ(first, again);
  EXPECT_EQ(c.rows("SELECT count(*) FROM session_event"), std::vector<std::string>{"1"});
  // The device is not part of the derived id, so this event starts from the same id as the first.
  // It must end up with a larger one, not replace the row or pass for a repeat.
  auto other = c.call("record_session_event", b);
  ASSERT_TRUE(other.first);
  EXPECT_NE(other.second, first.second);  // it answers the id it wrote
  EXPECT_EQ(c.rows("SELECT device_id FROM session_event ORDER BY event_id"),
            (std::vector<std::string>{"1", "2"}));
}

TEST(SessionEvents, EventIdOfTheKnownVector) {
  // RecordedExactlyAndListedBack computes its expected id with this same function, so only a fixed
  // number catches a change in the derivation.
  EXPECT_EQ(ops_runtime::api::derive_event_id(0, {"a", "b"}), 498);
}

}  // namespace
}  // namespace tzor::studio
