/*
 * Runs one timer held in the shared runtime state over HTTP: start, stop and query handlers. Each
 * handler reads the clock once, before it waits for the lock, and uses that one value throughout
 * its answer. Start and stop change the timer and render it under the write lock, then announce
 * the rendered state on the event channel once the lock is released; the query takes only the read
 * lock and announces nothing.
 */
#include "api_server/documents.hpp"
#include "api_server/router.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/json/write.hpp"

namespace tzor::ops_runtime::api {
namespace asio = boost::asio;

// remaining = max(0, start + duration - now), computed wide so huge durations cannot overflow.
json::Value timer_state_json(const RuntimeTimer& t, std::int64_t now) {
  std::uint64_t remaining = 0;
  // A stopped timer, or one without a start time, reports 0 left.
  if (t.is_running && t.started_at_ms) {
    __int128 r = static_cast<__int128>(*t.started_at_ms) + static_cast<__int128>(t.duration_ms) -
                 static_cast<__int128>(now);
    // Started at 1000 for 5000 ms, the timer has 2000 left at 4000; at 7000 the sum is -1000 and
    // the 0 set above stands.
    if (r > 0)
      remaining =
          r > static_cast<__int128>(UINT64_MAX) ? UINT64_MAX : static_cast<std::uint64_t>(r);
  }
  return json::Value::object(
      {{"duration_ms", json::Value(static_cast<unsigned long long>(t.duration_ms))},
       {"is_running", json::Value(t.is_running)},
       {"remaining_ms", json::Value(static_cast<unsigned long long>(remaining))},
       {"started_at_ms",
        t.started_at_ms ? json::Value(static_cast<long long>(*t.started_at_ms)) : json::Value()}});
}

namespace {
void publish_timer(const AppState& st, const json::Value& state_json, std::int64_t now) {
  json::Value msg = json::Value::object({{"kind", json::Value("timer")},
                                         {"state", state_json},
                                         {"ts_ms", json::Value(static_cast<long long>(now))}});
  st.event_tx->send(json::to_string(msg));
}
}  // namespace

asio::awaitable<Response> handle_timer_start(const AppState& st, Request& req, const PathParams&) {
  if (req.body_size == BodySize::too_large)
    co_return text_response(413, "Failed to buffer the request body: length limit exceeded");
  auto decoded = documents::decode_timer_start(req.body);
  if (!decoded) co_return api_error_body(400, decoded.error().error, decoded.error().message);
  const std::uint64_t duration = *decoded;
  std::int64_t now = base::now_ms();
  json::Value state_json;
  {
    auto g = co_await st.runtime->async_write();
    // Starting a running timer replaces it, so the count begins again from `now`.
    g->timer = RuntimeTimer{now, duration, true};
    state_json = timer_state_json(g->timer, now);
  }
  publish_timer(st, state_json, now);
  co_return json_response(200, state_json);
}

asio::awaitable<Response> handle_timer_stop(const AppState& st, Request&, const PathParams&) {
  std::int64_t now = base::now_ms();
  json::Value state_json;
  {
    auto g = co_await st.runtime->async_write();
    // The duration is kept, so the answer still shows the last one, with nothing remaining and a
    // null start.
    g->timer.started_at_ms.reset();
    g->timer.is_running = false;
    state_json = timer_state_json(g->timer, now);
  }
  publish_timer(st, state_json, now);
  co_return json_response(200, state_json);
}

asio::awaitable<Response> handle_timer_state(const AppState& st, Request&, const PathParams&) {
  std::int64_t now = base::now_ms();
  json::Value state_json;
  {
    auto g = co_await st.runtime->async_read();
    state_json = timer_state_json(g->timer, now);
  }
  co_return json_response(200, state_json);
}

}  // namespace tzor::ops_runtime::api
