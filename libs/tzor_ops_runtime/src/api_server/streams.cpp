#include "api_server/streams.hpp"

#include <malloc.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "api_server/router.hpp"
#include "tzor/base/blocking_pool.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/base/log.hpp"
#include "tzor/base/text.hpp"
#include "tzor/base/unicode.hpp"
#include "tzor/json/write.hpp"
#include "tzor/ops_runtime/api_server_services.hpp"

namespace tzor::ops_runtime::api {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Item = base::BroadcastReceiver<std::string>::Result;
using ItemChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, Item)>;

namespace {

std::atomic<std::size_t> g_active_streams{0};

// glibc keeps what each thread's arena has freed (the snapshot builds' trees on the blocking
// pool, the streams' buffers): a second after streams end, the free pages go back to the system,
// one trim for all that end meanwhile.
void give_back_freed_memory_soon(const asio::any_io_executor& ex) noexcept {
  static std::atomic<bool> pending{false};
  if (pending.exchange(true)) return;
  try {
    auto timer = std::make_shared<asio::steady_timer>(ex, std::chrono::seconds(1));
    timer->async_wait([timer](const boost::system::error_code& ec) {
      pending = false;
      if (!ec) (void)base::default_blocking_pool().submit([] { ::malloc_trim(0); });
    });
  } catch (...) {
    pending = false;  // the next stream's end tries again
  }
}

struct ActiveStream {
  explicit ActiveStream(asio::any_io_executor ex) : ex(std::move(ex)) { ++g_active_streams; }
  ~ActiveStream() {
    --g_active_streams;
    give_back_freed_memory_soon(ex);
  }
  asio::any_io_executor ex;
};

bool has_token(const std::string* value, std::string_view token) {
  if (!value) return false;
  std::string_view v = *value;
  std::size_t start = 0;
  while (start <= v.size()) {
    auto comma = v.find(',', start);
    std::string_view part =
        v.substr(start, comma == std::string_view::npos ? v.npos : comma - start);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (base::iequals_ascii(part, token)) return true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

json::Value stream_record(const AppState& st, std::string_view event, unsigned status,
                          long long latency_ms) {
  return json::Value::object({{"event", json::Value(event)},
                              {"kind", json::Value("ingress.request")},
                              {"latency_ms", json::Value(latency_ms)},
                              {"method", json::Value("WS")},
                              {"path", json::Value("/v1/stream")},
                              {"query", json::Value("")},
                              {"remote", json::Value()},
                              {"scope", json::Value(st.external ? "external" : "internal")},
                              {"status", json::Value(status)},
                              {"transport", json::Value("ws")},
                              {"ts_ms", json::Value(static_cast<long long>(base::now_ms()))}});
}

bool is_json_document(std::string_view text) {
  auto t = base::trim_start(text);
  return !t.empty() && t.front() == '{';
}

constexpr auto kThrottle = std::chrono::milliseconds(100);
// How long a built snapshot is handed to the streams that owe one, when nothing was published
// since: its clock-derived members (ages, staleness) are no older than this.
constexpr auto kShareWithin = std::chrono::seconds(1);

// Throttle state shared by a connection's task and its pump (both on the connection's strand).
struct Throttle {
  std::function<std::chrono::steady_clock::time_point()> now;
  bool refresh_pending = false;
  std::chrono::steady_clock::time_point last_sent;
  // Texts sent on the channel up to the last change notice (or lag) seen: the snapshot owed must
  // have been built after them.
  std::uint64_t owed_after = 0;
  bool inside_window() const { return now() - last_sent < kThrottle; }
};

// Moves broadcast items into a channel that can be awaited together with a deadline. Change
// notices that only confirm a snapshot already owed are dropped here, so a busy channel does
// not wake the sending side once per notice.
asio::awaitable<void> pump(base::BroadcastReceiver<std::string> rx, std::shared_ptr<ItemChannel> ch,
                           std::shared_ptr<Throttle> throttle) {
  for (;;) {
    Item item = co_await rx.async_recv();
    if (!ch->is_open()) co_return;
    if (!item || !is_json_document(*item)) throttle->owed_after = rx.position();
    if (item && !is_json_document(*item)) {
      if (throttle->refresh_pending) continue;
      if (throttle->inside_window()) throttle->refresh_pending = true;
    }
    bool closed = !item && item.error().code == base::BroadcastErrc::Closed;
    boost::system::error_code ec;
    co_await ch->async_send(boost::system::error_code{}, std::move(item),
                            asio::redirect_error(asio::use_awaitable, ec));
    if (ec || closed) co_return;
  }
}

}  // namespace

std::optional<Response> websocket_handshake_refusal(const Request& req) {
  if (req.method != "GET") return text_response(405, "Request method must be `GET`");
  if (!has_token(req.header("connection"), "upgrade"))
    return text_response(400, "Connection header did not include 'upgrade'");
  if (!has_token(req.header("upgrade"), "websocket"))
    return text_response(400, "`Upgrade` header did not include 'websocket'");
  const std::string* version = req.header("sec-websocket-version");
  if (!version || *version != "13")
    return text_response(400, "`Sec-WebSocket-Version` header did not include '13'");
  if (!req.header("sec-websocket-key"))
    return text_response(400, "`Sec-WebSocket-Key` header missing");
  if (req.http_version < 11 || req.body_size == BodySize::too_large)
    return text_response(
        426, "WebSocket request couldn't be upgraded since no upgrade state was present");
  return std::nullopt;
}

asio::awaitable<Response> handle_status_stream(const AppState&, Request& req, const PathParams&) {
  if (auto refusal = websocket_handshake_refusal(req)) co_return std::move(*refusal);
  Response r;
  r.status = 101;
  r.upgrade = UpgradeTo::status_stream;
  co_return r;
}

asio::awaitable<Response> handle_recording_stream(const AppState&, Request& req,
                                                  const PathParams&) {
  if (auto refusal = websocket_handshake_refusal(req)) co_return std::move(*refusal);
  Response r;
  r.status = 101;
  r.upgrade = UpgradeTo::recording_stream;
  co_return r;
}

std::size_t active_stream_tasks() {
  return g_active_streams.load();
}

std::optional<StatusSnapshots::Owed> StatusSnapshots::usable_locked(
    std::uint64_t published, bool recent, std::chrono::steady_clock::time_point now) const {
  if (!latest_.text) return std::nullopt;
  const bool current = latest_.published >= published;
  const auto age = now - latest_.finished;
  if ((current && age < kShareWithin) || (recent && age < kThrottle))
    return Owed{latest_.text, current};
  return std::nullopt;
}

asio::awaitable<StatusSnapshots::Owed> StatusSnapshots::text_for(const AppState& state,
                                                                 std::uint64_t published,
                                                                 bool recent) {
  for (;;) {
    {
      std::lock_guard lk(m_);
      if (auto owed = usable_locked(published, recent, std::chrono::steady_clock::now()))
        co_return std::move(*owed);
      if (!building_) {
        building_ = true;
        break;
      }
    }
    // Another stream is building one: it is taken if it follows what this one must.
    co_await base::async_suspend([&](base::Wakeup w) {
      std::lock_guard lk(m_);
      if (building_)
        waiting_.push_back(std::move(w));
      else
        w();
    });
  }
  auto finish = [this](SharedText text, std::uint64_t seen) {
    std::vector<base::Wakeup> wake;
    {
      std::lock_guard lk(m_);
      building_ = false;
      if (text) latest_ = Built{text, seen, std::chrono::steady_clock::now()};
      wake.swap(waiting_);
    }
    for (auto& w : wake) w();
  };
  const std::uint64_t seen = state.event_tx ? state.event_tx->sent() : 0;
  SharedText text;
  try {
    // The tree lives only while it is written; the streams hold the text.
    json::Value snap = co_await control_services_of(state).build_control_status(state);
    text = std::make_shared<const std::string>(json::to_string(snap));
  } catch (...) {
    finish(nullptr, seen);
    throw;
  }
  finish(text, seen);
  co_return Owed{std::move(text), seen >= published};
}

asio::awaitable<void> stream_socket_task(TextFrameSink& ws, AppState state) {
  ActiveStream active(co_await asio::this_coro::executor);
  auto started = std::chrono::steady_clock::now();
  std::string scope = state.external ? "external" : "internal";
  if (state.app_handle)
    emit_backend_event(state, "ingress/request-log",
                       json::to_string(stream_record(state, "open", 101, 0)));
  const auto services = state.control_services ? state.control_services : built_control_services();
  auto ex = co_await asio::this_coro::executor;
  auto ch = std::make_shared<ItemChannel>(ex, 1);
  auto throttle = std::make_shared<Throttle>();
  throttle->now = services->stream_clock ? services->stream_clock : std::chrono::steady_clock::now;
  auto rx = state.event_tx->subscribe();
  throttle->owed_after = rx.position();
  auto stop = rx.stopper();
  asio::steady_timer deadline(ex);
  bool gone = false;
  // The reading side ends the stream as soon as the peer has gone, even on an idle studio.
  ws.on_gone([&gone, &deadline, ch, stop] {
    gone = true;
    stop.request();
    ch->close();
    deadline.cancel();
  });
  struct Disarm {
    TextFrameSink& ws;
    ~Disarm() { ws.on_gone(nullptr); }
  } disarm{ws};
  asio::co_spawn(ex, pump(std::move(rx), ch, throttle),
                 [](std::exception_ptr e) { log_task_exception("status stream pump", e); });

  auto snapshot = [&](bool first = false) -> asio::awaitable<bool> {
    SharedText text;
    if (state.status_snapshots) {
      auto owed = co_await state.status_snapshots->text_for(state, throttle->owed_after, first);
      // A first snapshot shared with the streams that connected just before this one is followed
      // by a current one at the end of its window.
      if (!owed.current) throttle->refresh_pending = true;
      text = std::move(owed.text);
    } else {
      json::Value snap = co_await services->build_control_status(state);
      text = std::make_shared<const std::string>(json::to_string(snap));
    }
    co_return co_await ws.send(std::move(text));
  };
  bool ok = co_await snapshot(true);
  throttle->last_sent = throttle->now();
  while (ok && !gone) {
    Item item;
    if (!throttle->refresh_pending) {
      auto [ec, got] = co_await ch->async_receive(asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      item = std::move(got);
    } else {
      deadline.expires_after(throttle->last_sent + kThrottle - throttle->now());
      auto which = co_await (ch->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                             deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
      if (gone) break;
      if (which.index() == 1) {
        // Cleared before building, so a notice arriving meanwhile is owed a snapshot again.
        throttle->refresh_pending = false;
        ok = co_await snapshot();
        throttle->last_sent = throttle->now();
        continue;
      }
      auto [ec, got] = std::get<0>(std::move(which));
      if (ec) break;
      item = std::move(got);
    }
    if (item) {
      if (is_json_document(*item)) {
        ok = co_await ws.send(std::make_shared<const std::string>(std::move(*item)));
      } else if (throttle->inside_window()) {
        throttle->refresh_pending = true;
      } else {
        // Immediate snapshot; a refresh already owed stays owed.
        ok = co_await snapshot();
        throttle->last_sent = throttle->now();
      }
      continue;
    }
    if (item.error().code == base::BroadcastErrc::Lagged) {
      base::log::warn(kTarget, "websocket consumer lagged; coalescing to latest status",
                      {{"scope", scope}, {"skipped", item.error().skipped}});
      throttle->refresh_pending = true;
      continue;
    }
    break;  // closed
  }
  ch->close();
  stop.request();
  if (state.app_handle) {
    auto lived = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    emit_backend_event(
        state, "ingress/request-log",
        json::to_string(stream_record(state, "close", 0, static_cast<long long>(lived.count()))));
  }
}

asio::awaitable<std::string> build_recording_status_snapshot(const AppState& state) {
  const ControlServices& services = control_services_of(state);
  auto g = co_await state.runtime->async_read();
  json::Array devices;
  for (auto& e : services.collect_recording_statuses(*g)) devices.push_back(std::move(e));
  json::Value snap =
      json::Value::object({{"devices", json::Value(std::move(devices))},
                           {"kind", json::Value("recording.status")},
                           {"ts_ms", json::Value(static_cast<long long>(base::now_ms()))}});
  co_return json::to_string(snap);
}

asio::awaitable<void> recording_stream_socket_task(TextFrameSink& ws, AppState state) {
  ActiveStream active(co_await asio::this_coro::executor);
  // Subscribed before the first snapshot is built, so nothing published meanwhile is lost.
  auto rx = state.recording_tx->subscribe();
  // A peer that has gone ends the wait for the next text (it gets Closed).
  ws.on_gone([stop = rx.stopper()] { stop.request(); });
  struct Disarm {
    TextFrameSink& ws;
    ~Disarm() { ws.on_gone(nullptr); }
  } disarm{ws};
  auto shared = [](std::string text) {
    return std::make_shared<const std::string>(std::move(text));
  };
  if (!co_await ws.send(shared(co_await build_recording_status_snapshot(state)))) co_return;
  for (;;) {
    auto item = co_await rx.async_recv();
    if (item) {
      if (!co_await ws.send(shared(std::move(*item)))) co_return;
      continue;
    }
    if (item.error().code == base::BroadcastErrc::Lagged) {
      base::log::warn(kTarget, "recording channel subscriber lagged; resyncing",
                      {{"skipped", item.error().skipped}});
      if (!co_await ws.send(shared(co_await build_recording_status_snapshot(state)))) co_return;
      continue;
    }
    co_return;
  }
}

}  // namespace tzor::ops_runtime::api
