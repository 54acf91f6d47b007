/*
 * Checks the HTTP client behind the timer commands, first against scripted or absent servers and
 * then through the registered commands against the real API. The client builds its URL from the
 * display bind address in the runtime state, returns the route's JSON text on success, and
 * otherwise returns an error whose wording tells at which stage the request failed. The last test
 * sets the environment, runs the app setup, waits for the listener and only then sends commands.
 */
#include "live_ops/timer_commands.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <tzor/json/read.hpp>

#include "app.hpp"
#include "live_ops/bootstrap.hpp"
#include "logging/central_log_store.hpp"
#include "platform/http_client.hpp"
#include "scripted_http.hpp"
#include "shell/shell_fake.hpp"
#include "test_support.hpp"

#include <tzor/test_support/loopback.hpp>

namespace tzor::studio {
namespace {

using R = std::pair<bool, std::string>;

using ScriptedServer = testing::ScriptedHttpServer;

// The client finds its host and port in api_display_bind, so this one field is enough to point it
// at a test server.
LiveOpsState state_with_display_bind(const std::string& addr) {
  ops_runtime::RuntimeConfig config;
  config.api_display_bind = addr;
  LiveOpsState ops;
  ops.runtime = ops_runtime::make_shared_runtime_state(config, "x.sqlite");
  return ops;
}

TEST(TimerHttp, AnswerTexts) {
  using namespace std::chrono_literals;
  // Replies are used up in order, one per request, so the calls below must keep this sequence. The
  // fourth promises 100 bytes and sends 6. The fifth splits its JSON into chunks of 5, 4 and 4
  // bytes, with one cut inside a quoted member name.
  ScriptedServer server({
      {"HTTP/1.1 204 No Content\r\n\r\n"},
      {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\noops"},
      {"HTTP/1.1 599 Whatever\r\nContent-Length: 2\r\n\r\nno"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"is_r"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: "
       "chunked\r\n\r\n5\r\n{\"b\":\r\n4\r\n1,\"a\r\n4\r\n\":2}\r\n0\r\n\r\n"},
      {"", 6s},
  });
  const auto ops = state_with_display_bind(server.addr());
  const std::string base = "http://" + server.addr();
  // 204 is a success status without a body, so the call fails at the JSON step and not as an HTTP
  // error.
  auto r = timer_http_request(ops, "POST", "/v1/timer/stop", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("invalid timer HTTP JSON: ")) << r.error();
  EXPECT_EQ(timer_http_request(ops, "GET", "/v1/timer/state", std::nullopt).error(),
            "timer HTTP GET " + base + "/v1/timer/state returned 500 Internal Server Error: oops");
  EXPECT_EQ(timer_http_request(ops, "GET", "/x", std::nullopt).error(),
            "timer HTTP GET " + base + "/x returned 599 <unknown status code>: no");
  // The 200 status has already arrived here, so the short body gives the read error and not the
  // request-failed text.
  r = timer_http_request(ops, "GET", "/x", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("failed to read timer HTTP body: ")) << r.error();
  EXPECT_EQ(timer_http_request(ops, "GET", "/x", std::nullopt), R"({"b":1,"a":2})")
      << "the route's text, member order kept";
  const auto start = std::chrono::steady_clock::now();
  // No status line comes back for this one, so the failure belongs to the request as a whole.
  r = timer_http_request(ops, "GET", "/v1/timer/state", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("timer HTTP request to " + base + "/v1/timer/state failed: "))
      << r.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the limit ends a silent server";

  // The stop request carries no body type.
  EXPECT_EQ(server.requests()[0].find("Content-Type"), std::string::npos);
  EXPECT_TRUE(server.requests()[0].starts_with("POST /v1/timer/stop HTTP/1.1\r\n"));
}

TEST(TimerHttp, NothingListening) {
  // Nothing is bound to the free port, so the connection itself fails.
  const std::string addr = test_support::loopback_addr(test_support::free_port());
  auto r = timer_http_request(state_with_display_bind(addr), "GET", "/v1/timer/state", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().starts_with("timer HTTP request to http://" + addr + "/v1/timer/state failed: "))
      << r.error();
  // An empty bind address falls back to loopback on port 18080.
  EXPECT_EQ(local_api_base_url(state_with_display_bind("")), "http://127.0.0.1:18080");
}

TEST(TimerHttp, StatusReasons) {
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(422), "422 Unprocessable Content");
  // 299 lies in the success range but has no registered reason phrase, so it gets the placeholder.
  EXPECT_EQ(http_status_text(299), "299 <unknown status code>");
}

// The commands against the real API, started by the setup hook on the in-memory shell.
TEST(TimerCommands, AgainstTheRealApi) {
  testing::TempDir tmp;
  // The address must be in the environment before setup_app starts the API. Port 0 in the other
  // two binds lets the system choose free ports.
  const std::string api = test_support::loopback_addr(test_support::free_port());
  ::setenv("TZOR_API_BIND", api.c_str(), 1);
  for (const char* v : {"TZOR_EXTERNAL_API_BIND", "TZOR_UDP_BIND"}) ::setenv(v, "127.0.0.1:0", 1);
  ::setenv("TZOR_LIVE_ECG_ENABLE", "0", 1);
  ::setenv("TZOR_DISPLAY_PROBE_TARGET", "127.0.0.1:9", 1);
  ::setenv("TZOR_API_HOSTNAME", "x", 1);

  auto ctx = generate_context(AssetStore{});
  ShellOptions o;
  o.data_dir = tmp.path / "appdata";
  FakeShell shell(&ctx, o);
  LogSettingsEnv log_env{tmp.path / "appdata", (tmp.path / "home").string()};
  LiveOpsRuntime live([](const StudioDiscoveryConfig&) { return StudioDiscovery(); });
  ASSERT_TRUE(shell.run([&] { return setup_app(shell, ctx, log_env, live); }));
  auto ops = registered_live_ops_state();
  // Setup can return before the listener is bound, so this polls for up to 500 x 10 ms, or 5
  // seconds.
  for (int i = 0; i < 500 && !ops->internal_listener->bound(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(ops->internal_listener->bound());

  // Jobs run inline, so the answer is in place before call returns. That matters because the
  // answer callback writes to a local of call by reference.
  Dispatcher dispatcher{[](std::function<void()> job) { job(); }};
  register_timer_commands(dispatcher);
  auto call = [&](const std::string& name, const std::string& args) {
    CommandMessage m;
    m.name = name;
    m.args = *json::parse(args);
    R out{false, "unanswered"};
    m.answer = std::make_unique<Answer>([&](bool ok, std::string p) { out = {ok, p}; });
    EXPECT_TRUE(dispatcher.invoke_handler(m));
    return out;
  };
  // A null duration means the default, which the reply shows as 300000 ms, or five minutes.
  auto started = call("timer_start", R"({"durationMs":null})");
  ASSERT_TRUE(started.first) << started.second;
  auto v = json::parse(started.second);
  ASSERT_TRUE(v) << started.second;
  EXPECT_NE(started.second.find("300000"), std::string::npos) << started.second;
  auto state = call("timer_get_state", "{}");
  EXPECT_TRUE(state.first) << state.second;
  EXPECT_TRUE(call("timer_stop", "{}").first);
  EXPECT_EQ(call("timer_start", R"({"durationMs":-1})").first, false);
  auto zero = call("timer_start", R"({"durationMs":0})");
  // Zero may be accepted or refused, but a refusal has to be the API's own, reported with the full
  // URL.
  if (!zero.first) {
    EXPECT_TRUE(
        zero.second.starts_with("timer HTTP POST http://" + api + "/v1/timer/start returned "))
        << zero.second;
  }
  // Both stops come while the temporary folder still exists; tmp is declared first and so is
  // destroyed last.
  live.stop();
  stop_log_threads();
}

}  // namespace
}  // namespace tzor::studio
