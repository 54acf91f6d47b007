/*
 * Runs the session, threshold, alias and log-tail commands through a LiveCommands harness and
 * compares whole replies, a success flag paired with JSON or error text. Calls go in by command
 * name with JSON arguments, and their effects are then read from the runtime state in memory, the
 * store's rows, the emitted events and the activity lines. Tests that pin timestamps install a
 * fake clock before they build the harness. The last test goes without the harness and wires a
 * dispatcher by hand.
 */
#include "live_ops/live_session_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <tzor/base/clock.hpp>
#include <tzor/ops_runtime/snapshot.hpp>

#include "live_ops/live_commands_support.hpp"

namespace tzor::studio {
namespace {

using testing::LiveCommands;
using testing::Reply;

// Milliseconds since the Unix epoch. The expected rows and activity lines spell out the same
// number, so a new value here means editing those strings too.
constexpr std::int64_t kT0 = 1'700'000'000'000;

// Flattens entries to level/kind/message, oldest first, and leaves the timestamp out, so tests can
// compare timelines without a fixed clock.
std::vector<std::string> timeline_texts(const LiveOpsState& ops) {
  std::vector<std::string> out;
  for (const auto& e : ops.runtime->read()->timeline)
    out.push_back(e.level + "/" + e.kind + "/" + e.message);
  return out;
}

TEST(LiveSession, StartAndStopWriteTheOneSessionRow) {
  base::FakeClock clock(kT0);
  base::ScopedClock scoped(clock);
  LiveCommands c;
  // A stop with no session started before it still succeeds and creates the row: default name, no
  // start time, and the clock's time as the end.
  EXPECT_EQ(c.call("stop_session"), Reply(true, "null"));
  EXPECT_EQ(c.rows("SELECT id,name,started_at,ended_at,status,notes FROM sessions"),
            std::vector<std::string>{"1|default|NULL|1700000000000|stopped|"});

  clock.advance(5);
  // An empty name is accepted. This start at +5 ms leaves no trace in the row below, because the
  // next one overwrites it.
  EXPECT_EQ(c.call("start_session", R"({"name":""})"), Reply(true, "null"));
  clock.advance(5);
  EXPECT_EQ(c.call("start_session", R"({"name":"run B"})"), Reply(true, "null"));
  // Still row 1: starting again updates the row rather than adding another. The start time is
  // 1700000000000 + 5 + 5, and the end time left by the stop is NULL again.
  EXPECT_EQ(c.rows("SELECT id,name,started_at,ended_at,status FROM sessions"),
            std::vector<std::string>{"1|run B|1700000000010|NULL|running"});
  // The plain commands emit nothing and record nothing.
  EXPECT_TRUE(c.events.events().empty());
  EXPECT_TRUE(c.activity->lines().empty());

  // A value of the wrong type and an absent key are both reported against `name`, but with
  // different texts.
  EXPECT_EQ(c.call("start_session", R"({"name":7})"),
            Reply(false,
                  "invalid args `name` for command `start_session`: invalid type: integer `7`, "
                  "expected a string"));
  EXPECT_EQ(c.call("start_session"),
            Reply(false,
                  "invalid args `name` for command `start_session`: command start_session "
                  "missing required key name"));
  // Both refusals came before the state was touched, so the last good name stands.
  EXPECT_EQ(c.ops.runtime->read()->session.name, "run B");
}

TEST(LiveSession, AnUnusableStoreFailsButKeepsTheMemoryChange) {
  LiveCommands c;
  // The runtime state needs no file, so only the store half of the command can fail here.
  std::filesystem::create_directories(c.ops.store_path);  // a folder where the file should be
  auto r = c.call("start_session_with_event", R"({"name":"x"})");
  EXPECT_FALSE(r.first);
  EXPECT_FALSE(r.second.empty());
  // Memory is changed before the store is written and is not rolled back on failure. The event and
  // the activity line come only after a successful write, hence the two empty lists below.
  EXPECT_EQ(c.ops.runtime->read()->session.status, "running");
  EXPECT_TRUE(c.events.events().empty());
  EXPECT_TRUE(c.activity->lines().empty());
  // The snapshot is served from memory, so it shows the running session although the store cannot
  // be used.
  auto snap = c.call("get_snapshot");
  EXPECT_NE(snap.second.find(R"("status":"running")"), std::string::npos);
}

TEST(LiveSession, WithEventVariantsEmitAndRecord) {
  base::FakeClock clock(kT0);
  base::ScopedClock scoped(clock);
  LiveCommands c;
  EXPECT_EQ(c.call("start_session_with_event", R"({"name":"a"})"), Reply(true, "null"));
  clock.advance(1000);
  EXPECT_EQ(c.call("stop_session_with_event"), Reply(true, "null"));
  EXPECT_EQ(c.event_names(), (std::vector<std::string>{"session/updated", "session/updated"}));
  // The events carry no data, only a null payload; a listener has to fetch the new state itself.
  EXPECT_EQ(c.events.payloads("session/updated"), (std::vector<std::string>{"null", "null"}));
  // The session id is written as a string here, and the two times differ by the 1000 ms the clock
  // was advanced.
  EXPECT_EQ(c.activity->lines(),
            (std::vector<std::string>{
                R"({"action":"session_start","session_id":"1","ts_ms":1700000000000})",
                R"({"action":"session_stop","session_id":"1","ts_ms":1700000001000})"}));
}

TEST(LiveSession, ClearEmptiesTheTransientPictureAndKeepsActiveDevices) {
  LiveCommands c;
  {
    // The write handle ends with this block, before the command needs the same state.
    auto s = c.ops.runtime->write();
    s->device_entry(7, kT0);
    s->mock_device_ids.insert(7);
    s->gateways[3] = {};
    s->mock_gateway_ids.insert(3);
    s->score.points.push_back({kT0, 80.0});
    s->score.current = 80.0;
    // Deliberately not the number of devices placed above, so a recount during the clear would
    // show as a value other than 4.
    s->score.active_devices = 4;
    s->score.last_updated_ms = kT0;
    ops_runtime::push_timeline_entry(*s, "info", "mark", "kept");
  }
  EXPECT_EQ(c.call("clear_transient_with_event"), Reply(true, "null"));
  // One event for each group that was emptied; no session event is sent, since the session is not
  // touched.
  EXPECT_EQ(c.event_names(),
            (std::vector<std::string>{"devices/updated", "gateways/updated", "score/updated"}));
  auto s = c.ops.runtime->read();
  EXPECT_TRUE(s->devices.empty());
  EXPECT_TRUE(s->gateways.empty());
  EXPECT_TRUE(s->mock_device_ids.empty());
  EXPECT_TRUE(s->mock_gateway_ids.empty());
  EXPECT_TRUE(s->score.points.empty());
  EXPECT_EQ(s->score.current, 0.0);
  EXPECT_EQ(s->score.last_updated_ms, 0);
  // The one score field that survives the clear, next to a current score and an update time that
  // go back to zero.
  EXPECT_EQ(s->score.active_devices, 4u);
  EXPECT_EQ(s->timeline.size(), 1u);
}

TEST(LiveSession, MarkOnAFullTimelineDropsTheOldest) {
  LiveCommands c;
  {
    auto s = c.ops.runtime->write();
    // 500 entries fill the timeline exactly, so the next one has to push out entry 0.
    for (int i = 0; i < 500; ++i)
      ops_runtime::push_timeline_entry(*s, "info", "x", std::to_string(i));
  }
  EXPECT_EQ(c.call("mark_event", R"({"message":"  Stim  "})"), Reply(true, "null"));
  auto t = timeline_texts(c.ops);
  ASSERT_EQ(t.size(), 500u);
  // Entry 0 is gone and the size is still 500. The message of the new last entry keeps its outer
  // spaces: marks are not trimmed.
  EXPECT_EQ(t.front(), "info/x/1");
  EXPECT_EQ(t.back(), "info/mark/  Stim  ");
  EXPECT_EQ(c.event_names(), std::vector<std::string>{"alerts/raised"});
}

// The limits checked here: quality at most 100, active and idle age at least 500, stale age at
// least 500 and never below the idle age, restart gap at least 1000.
TEST(LiveThresholds, BoundsInOrder) {
  struct Case {
    const char* name;
    std::uint64_t q, active, idle, stale, gap;
    std::uint64_t want_q, want_active, want_idle, want_stale, want_gap;
  };
  // In "zero quality" the stale age 1000 is raised to the idle age 6000. In "active above idle"
  // 90000 stays above 1000, so the idle age is not raised to the active age. Zero quality is a
  // valid setting and is kept.
  const Case cases[] = {
      {"upper quality bound", 255, 0, 100, 200, 0, 100, 500, 500, 500, 1000},
      {"quality kept", 100, 499, 499, 0, 999, 100, 500, 500, 500, 1000},
      {"zero quality", 0, 501, 6000, 1000, 1000, 0, 501, 6000, 6000, 1000},
      {"active above idle", 60, 90000, 1000, 120000, 10000, 60, 90000, 1000, 120000, 10000},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    LiveCommands c;
    const std::string args =
        "{\"minQuality\":" + std::to_string(k.q) + ",\"activeAgeMs\":" + std::to_string(k.active) +
        ",\"idleAgeMs\":" + std::to_string(k.idle) + ",\"staleAgeMs\":" + std::to_string(k.stale) +
        ",\"seqRestartGapMs\":" + std::to_string(k.gap) + "}";
    EXPECT_EQ(c.call("set_thresholds", args), Reply(true, "null"));
    // The same call again leaves the same values but is recorded again, which is why the timeline
    // holds two entries below.
    EXPECT_EQ(c.call("set_thresholds", args), Reply(true, "null"));
    auto s = c.ops.runtime->read();
    EXPECT_EQ(s->config.min_quality, k.want_q);
    EXPECT_EQ(s->config.active_age_ms, k.want_active);
    EXPECT_EQ(s->config.idle_age_ms, k.want_idle);
    EXPECT_EQ(s->config.stale_age_ms, k.want_stale);
    EXPECT_EQ(s->config.seq_restart_gap_ms, k.want_gap);
    ASSERT_EQ(s->timeline.size(), 2u);
    EXPECT_EQ(s->timeline.back().message, "thresholds updated");
    EXPECT_EQ(s->timeline.back().kind, "config");
  }
}

TEST(LiveThresholds, ArgumentErrorsChangeNothing) {
  LiveCommands c;
  // 256 is an integer outside the u8 range, reported as an invalid value; 1.5 is not an integer at
  // all, reported as an invalid type.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"minQuality":256,"activeAgeMs":0,"idleAgeMs":0,"staleAgeMs":0,"seqRestartGapMs":0})",
       "invalid args `minQuality` for command `set_thresholds`: invalid value: integer `256`, "
       "expected u8"},
      {R"({"minQuality":1,"activeAgeMs":1.5,"idleAgeMs":0,"staleAgeMs":0,"seqRestartGapMs":0})",
       "invalid args `activeAgeMs` for command `set_thresholds`: invalid type: floating point "
       "`1.5`, expected u64"},
  };
  for (const auto& [args, text] : cases) {
    EXPECT_EQ(c.call("set_thresholds", args), Reply(false, text));
  }
  auto s = c.ops.runtime->read();
  // 60 is the value the state starts with. In the second case minQuality was valid, yet it was not
  // applied, so the arguments are all read before any is stored.
  EXPECT_EQ(s->config.min_quality, 60);
  EXPECT_TRUE(s->timeline.empty());
  EXPECT_TRUE(c.events.events().empty());
}

TEST(LiveThresholds, DebugSwitchAndSnapshot) {
  LiveCommands c;
  EXPECT_EQ(c.call("set_debug_ignore_quality_gate", R"({"enabled":true})"), Reply(true, "null"));
  // The switch announces itself through score and session events only; unlike set_thresholds it
  // leaves no timeline entry.
  EXPECT_EQ(c.event_names(), (std::vector<std::string>{"score/updated", "session/updated"}));
  EXPECT_TRUE(c.ops.runtime->read()->timeline.empty());
  auto snap = c.call("get_snapshot");
  ASSERT_TRUE(snap.first);
  // The reply has to match the library's own JSON byte for byte, so the command may not add, drop
  // or reorder fields.
  EXPECT_EQ(snap.second, ops_runtime::to_json(c.ops.runtime->read()->snapshot()));
  EXPECT_NE(snap.second.find(R"("debug_ignore_quality_gate":true,"version")"), std::string::npos);
  EXPECT_EQ(c.call("get_ingress_control_state"),
            Reply(true, ops_runtime::to_json(c.ops.runtime->read()->ingress_control)));
}

TEST(LiveAliases, SetClearAndPaths) {
  base::FakeClock clock(kT0);
  base::ScopedClock scoped(clock);
  LiveCommands c;
  // Only device 7 exists in memory; device 9 below gets an alias without ever having been seen.
  c.ops.runtime->write()->device_entry(7, kT0);
  EXPECT_EQ(c.call("get_device_aliases"), Reply(true, "{}"));
  EXPECT_EQ(c.call("set_device_alias", R"({"deviceId":7,"alias":" Lab A\u3000"})"),
            Reply(true, "null"));
  EXPECT_EQ(c.call("set_device_alias", R"({"deviceId":9,"alias":"Never seen"})"),
            Reply(true, "null"));
  EXPECT_EQ(c.call("get_device_aliases"), Reply(true, R"({"7":"Lab A","9":"Never seen"})"));
  EXPECT_EQ(c.ops.runtime->read()->devices.at(7).alias, "Lab A");
  EXPECT_EQ(c.rows("SELECT device_id,alias,updated_at_ms FROM device_alias ORDER BY device_id"),
            (std::vector<std::string>{"7|Lab A|1700000000000", "9|Never seen|1700000000000"}));
  // An alias that is blank after trimming clears the old one: the row is deleted, not stored as an
  // empty text.
  EXPECT_EQ(c.call("set_device_alias", R"({"deviceId":7,"alias":"  "})"), Reply(true, "null"));
  EXPECT_EQ(c.ops.runtime->read()->devices.at(7).alias, std::nullopt);
  EXPECT_EQ(c.rows("SELECT device_id FROM device_alias"), std::vector<std::string>{"9"});
  EXPECT_EQ(c.event_names(),
            (std::vector<std::string>{"devices/updated", "session/updated", "devices/updated",
                                      "session/updated", "devices/updated", "session/updated"}));
  EXPECT_EQ(timeline_texts(c.ops),
            (std::vector<std::string>{"info/config/alias set for device 7",
                                      "info/config/alias set for device 9",
                                      "info/config/alias cleared for device 7"}));
  // 70000 is above 65535, the largest 16-bit id. Just the failure is checked, not its text.
  EXPECT_EQ(c.call("set_device_alias", R"({"deviceId":70000})").first, false);

  // Paths are kept exactly as given, leading space included, unlike aliases.
  EXPECT_EQ(c.call("set_logo_path", R"({"logoPath":" /a b.png"})"), Reply(true, "null"));
  EXPECT_EQ(c.ops.runtime->read()->config.logo_path, " /a b.png");
  // Leaving the key out clears the path, whereas an empty string, as for the core icon below, is
  // stored as an empty string.
  EXPECT_EQ(c.call("set_logo_path"), Reply(true, "null"));
  EXPECT_EQ(c.ops.runtime->read()->config.logo_path, std::nullopt);
  EXPECT_EQ(c.call("set_core_icon_path", R"({"coreIconPath":""})"), Reply(true, "null"));
  EXPECT_EQ(c.ops.runtime->read()->config.core_icon_path, "");
  auto t = timeline_texts(c.ops);
  EXPECT_EQ(t.back(), "info/config/core icon path updated");
  EXPECT_EQ(t[t.size() - 2], "info/config/logo path updated");
}

TEST(LiveLogTail, EndOfTheStartupLog) {
  LiveCommands c;
  // No log has been written yet; that gives an empty text and not an error.
  EXPECT_EQ(c.call("engine_read_log_tail"), Reply(true, R"("")"));
  // 5000 letters, 4 bytes of "end " and a 3-byte check mark make 5007 bytes, more than the 4096
  // read by default.
  std::string body(5000, 'a');
  body += "end \xE2\x9C\x93";
  { std::ofstream(c.startup_log, std::ios::binary) << body; }
  auto tail = c.call("engine_read_log_tail");
  ASSERT_TRUE(tail.first);
  EXPECT_EQ(tail.second, "\"" + body.substr(body.size() - 4096) + "\"");
  // The last two bytes are the stray tail of a character: one replacement each.
  EXPECT_EQ(c.call("engine_read_log_tail", R"({"maxBytes":2})"),
            Reply(true, "\"\xEF\xBF\xBD\xEF\xBF\xBD\""));
  EXPECT_EQ(c.call("engine_read_log_tail", R"({"maxBytes":0})"), Reply(true, R"("")"));
  // null counts as absent, so the default applies: 4096 bytes and the two quotes of the JSON
  // string make 4098.
  EXPECT_EQ(c.call("engine_read_log_tail", R"({"maxBytes":null})").second.size(), 4098u);
  EXPECT_FALSE(c.call("engine_read_log_tail", R"({"maxBytes":-1})").first);
  std::filesystem::remove(c.startup_log);
  // A folder in place of the log cannot be read as a file, and the answer is again an empty text
  // with success.
  std::filesystem::create_directories(c.startup_log);
  EXPECT_EQ(c.call("engine_read_log_tail"), Reply(true, R"("")"));
}

TEST(LiveCommandsState, MissingStateIsAnArgumentError) {
  // Runs jobs at once on the calling thread, so the answer is in `out` when invoke_handler
  // returns.
  Dispatcher d([](std::function<void()> job) { job(); });
  LiveCommandEnv env;
  env.state = [] { return std::optional<LiveOpsState>(); };
  register_live_session_commands(d, env);
  CommandMessage m;
  m.name = "get_snapshot";
  m.args = json::Value::object();
  Reply out;
  m.answer = std::make_unique<Answer>([&out](bool ok, std::string p) { out = {ok, p}; });
  // True says only that the command name is known; the failure itself arrives through the answer.
  ASSERT_TRUE(d.invoke_handler(m));
  EXPECT_EQ(out, Reply(false,
                       "invalid args `ctx` for command `get_snapshot`: state LiveOpsContext is "
                       "not registered"));
}

}  // namespace
}  // namespace tzor::studio
