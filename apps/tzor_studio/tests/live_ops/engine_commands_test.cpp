/*
 * Checks the JSON record describing the engine connection, how it is derived from the
 * live-operations state and its listener, and the four engine commands that answer it. Each test
 * builds its state through one small helper, so nothing carries over between tests. The record's
 * text is compared exactly, so a renamed or reordered member shows up here first.
 */
#include "live_ops/engine_commands.hpp"

#include <gtest/gtest.h>

#include <tzor/base/clock.hpp>
#include <tzor/json/read.hpp>

namespace tzor::studio {
namespace {

// The address reaches the state only through the runtime config, so it is set before the shared
// runtime is made from it.
LiveOpsState state_with_display_bind(const std::string& addr) {
  ops_runtime::RuntimeConfig config;
  config.api_display_bind = addr;
  LiveOpsState ops;
  ops.runtime = ops_runtime::make_shared_runtime_state(config, "x.sqlite");
  return ops;
}

TEST(EngineRecord, TwelveMembersInOrderWithNulls) {
  EngineConnectionInfo i;
  i.status = "running";
  i.running = true;
  // Plain strings left unset are written as "" and unset optionals as null; no member is left out.
  EXPECT_EQ(engine_connection_info_json(i),
            R"({"status":"running","running":true,"addr":"","healthUrl":"","wsUrl":"",)"
            R"("token":null,"pid":null,"storeRoot":null,"logPath":null,"binaryPath":null,)"
            R"("lastError":null,"startedAtUnixS":null})");
}

TEST(EngineRecord, FromTheStateAndTheListener) {
  // The 999 ms tell truncation from rounding: the record must say 1700000000 seconds, not
  // 1700000001.
  base::FakeClock clock(1'700'000'000'999);
  base::ScopedClock scoped(clock);
  auto ops = state_with_display_bind("127.0.0.1:8787");
  const EngineInfoEnv env{std::filesystem::path("/data/app"), "/logs/startup-crash.log"};
  auto i = engine_connection_info(ops, env);
  EXPECT_EQ(i.status, "running");
  EXPECT_TRUE(i.running);
  EXPECT_EQ(i.healthUrl, "http://127.0.0.1:8787/health");
  EXPECT_EQ(i.wsUrl, "ws://127.0.0.1:8787/v1/stream");
  EXPECT_EQ(i.storeRoot, "/data/app/engine_store");
  EXPECT_EQ(i.logPath, "/logs/startup-crash.log");
  EXPECT_EQ(i.startedAtUnixS, 1'700'000'000u);
  EXPECT_FALSE(i.token);
  EXPECT_FALSE(i.lastError);
  EXPECT_TRUE(i.pid);
  EXPECT_TRUE(i.binaryPath);

  // The URLs are the address pasted between scheme and path, so an empty bind still gives a URL,
  // with nothing where the host would be.
  auto empty = engine_connection_info(state_with_display_bind(""), EngineInfoEnv{});
  EXPECT_EQ(empty.healthUrl, "http:///health");
  EXPECT_EQ(empty.wsUrl, "ws:///v1/stream");
  EXPECT_FALSE(empty.storeRoot);

  // Only the listener changes here; its error alone turns the same state from running to stopped,
  // and its text becomes lastError.
  ops.internal_listener->set_error("invalid socket address syntax");
  auto stopped = engine_connection_info(ops, env);
  EXPECT_EQ(stopped.status, "stopped");
  EXPECT_FALSE(stopped.running);
  EXPECT_EQ(stopped.lastError, "invalid socket address syntax");
}

// Each engine command answers the record from the state it is handed, and the one missing-state
// text without one; engine_start and engine_restart take an `addr` they never read.
TEST(EngineCommands, AnswerTheRecordOrTheMissingState) {
  for (const bool with_state : {true, false}) {
    // Jobs run inline, so the answer has filled the locals captured below before they are checked.
    Dispatcher d([](std::function<void()> job) { job(); });
    LiveCommandEnv live;
    live.state = [with_state]() -> std::optional<LiveOpsState> {
      if (!with_state) return std::nullopt;
      return state_with_display_bind("127.0.0.1:8787");
    };
    register_engine_commands(d, EngineInfoEnv{}, live);
    for (const char* name :
         {"engine_start", "engine_restart", "engine_stop", "engine_get_connection_info"}) {
      bool ok = false;
      std::string payload;
      CommandMessage m;
      m.name = name;
      // Differs from the state's address on purpose: a command that used it would answer port 1
      // instead of 8787 and miss the expected prefix.
      m.args = *json::parse(R"({"addr":"127.0.0.1:1"})");
      m.answer = std::make_unique<Answer>([&](bool o, std::string p) {
        ok = o;
        payload = std::move(p);
      });
      ASSERT_TRUE(d.invoke_handler(m)) << name;
      EXPECT_EQ(ok, with_state) << name;
      if (with_state)
        EXPECT_TRUE(
            payload.starts_with(R"({"status":"running","running":true,"addr":"127.0.0.1:8787")"))
            << name << ": " << payload;
      else
        EXPECT_EQ(payload, live_state_missing_text(name));
    }
  }
}

}  // namespace
}  // namespace tzor::studio
