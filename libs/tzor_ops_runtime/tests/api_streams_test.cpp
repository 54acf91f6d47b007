// The two WebSocket streams: first snapshot, forwarding, coalescing, lag, records, refusals.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "api_test_support.hpp"
#include "tzor/base/log.hpp"
#include "tzor/ops_runtime/api_server_services.hpp"

namespace tzor::ops_runtime::api {
namespace {
using namespace testing;
using namespace std::chrono_literals;
using json::Value;

std::string kind_of(const std::string& text) {
  auto v = json::parse(text);
  if (!v || !v->is_object() || !v->find("kind")) return "";
  return v->find("kind")->as_string();
}

class ApiStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = std::make_shared<ControlServices>(*built_control_services());
    // Numbered snapshots make every rebuild visible.
    s->build_control_status = [this](const AppState&) -> boost::asio::awaitable<Value> {
      co_return Value::object({{"kind", Value("ingress.status")}, {"n", Value(++snapshots_)}});
    };
    // The steady clock moved on by what a test adds, each reading counted.
    s->stream_clock = [this] {
      ++clock_reads_;
      return std::chrono::steady_clock::now() + std::chrono::nanoseconds(clock_ahead_ns_.load());
    };
    server.state.control_services = std::move(s);
    ASSERT_NE(server.start(), 0);
  }
  bool wait_subscribed(std::size_t n = 1) {
    return eventually([&] { return server.state.event_tx->receiver_count() >= n; });
  }
  std::atomic<int> snapshots_{0};
  std::atomic<int> clock_reads_{0};
  std::atomic<std::int64_t> clock_ahead_ns_{0};
  ServerFixture server;
};

TEST_F(ApiStreams, FirstSnapshotThenDocumentsUntouched) {
  WsClient ws(server.port(), "/v1/stream");
  auto first = ws.read();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, R"({"kind":"ingress.status","n":1})");
  ASSERT_TRUE(wait_subscribed());
  server.state.event_tx->send("  {\"kind\":\"session.event\",\"b\":1,\"a\":2}");
  server.state.event_tx->send("x{not json");  // a change notice, though it holds a brace
  EXPECT_EQ(ws.read(), "  {\"kind\":\"session.event\",\"b\":1,\"a\":2}");
  // The notice came well after the first snapshot... or within 100 ms: either way one snapshot.
  auto next = ws.read();
  ASSERT_TRUE(next);
  EXPECT_EQ(kind_of(*next), "ingress.status");
}

TEST_F(ApiStreams, NoticesInsideTheWindowCoalesceToOneSnapshot) {
  WsClient ws(server.port(), "/v1/stream");
  ASSERT_TRUE(ws.read());
  ASSERT_TRUE(wait_subscribed());
  auto burst_start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) server.state.event_tx->send("devices");
  server.state.event_tx->send(R"({"kind":"timer"})");  // forwarded at once, deadline unmoved
  EXPECT_EQ(ws.read(), R"({"kind":"timer"})");
  auto snap = ws.read();
  ASSERT_TRUE(snap);
  EXPECT_EQ(*snap, R"({"kind":"ingress.status","n":2})");
  auto waited = std::chrono::steady_clock::now() - burst_start;
  EXPECT_GE(waited, std::chrono::milliseconds(50));
  // Nothing further is owed: a marker document arrives next, not another snapshot.
  server.state.event_tx->send(R"({"kind":"marker"})");
  EXPECT_EQ(ws.read(), R"({"kind":"marker"})");
  EXPECT_EQ(snapshots_.load(), 2);
}

TEST_F(ApiStreams, ANoticeAfterTheWindowGetsAnImmediateSnapshot) {
  WsClient ws(server.port(), "/v1/stream");
  ASSERT_TRUE(ws.read());
  ASSERT_TRUE(wait_subscribed());
  // The stream reads its clock once the first snapshot is out; from there the window is moved
  // past instead of waited out.
  ASSERT_TRUE(eventually([&] { return clock_reads_.load() >= 1; }));
  clock_ahead_ns_ += std::chrono::nanoseconds(std::chrono::milliseconds(100)).count();
  auto sent = std::chrono::steady_clock::now();
  server.state.event_tx->send("score");
  auto snap = ws.read();
  ASSERT_TRUE(snap);
  EXPECT_EQ(*snap, R"({"kind":"ingress.status","n":2})");
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(90));
}

TEST_F(ApiStreams, RequestRecordsOfAStreamConnection) {
  {
    WsClient ws(server.port(), "/v1/stream?x=1");
    ASSERT_TRUE(ws.read());
    ws.close();
  }
  // The stream reads its socket, so the hang-up may end it before it ever subscribes: no wait for
  // a subscriber (that raced), only for the records, with a notice now and then for a stream that
  // would still notice the hang-up at a send.
  ASSERT_TRUE(eventually(
      [&] {
        server.state.event_tx->send(R"({"kind":"poke"})");
        return server.records().size() >= 3;
      },
      5000ms));
  auto recs = server.records();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].find("method")->as_string(), "GET");
  EXPECT_EQ(recs[0].find("status")->as_unsigned(), 101u);
  EXPECT_EQ(recs[0].find("transport")->as_string(), "ws");
  EXPECT_EQ(recs[0].find("query")->as_string(), "x=1");
  auto fixed = [](Value v) {
    v["ts_ms"] = 0;
    v["latency_ms"] = 0;
    return json::to_string(v);
  };
  EXPECT_EQ(
      fixed(recs[1]),
      R"({"event":"open","kind":"ingress.request","latency_ms":0,"method":"WS","path":"/v1/stream","query":"","remote":null,"scope":"internal","status":101,"transport":"ws","ts_ms":0})");
  EXPECT_EQ(
      fixed(recs[2]),
      R"({"event":"close","kind":"ingress.request","latency_ms":0,"method":"WS","path":"/v1/stream","query":"","remote":null,"scope":"internal","status":0,"transport":"ws","ts_ms":0})");
}

// Nothing read a stream's socket: a closed stream was noticed only at its next send, so on an
// idle studio it held its descriptor, and 256 of them locked their address out of every request.
TEST_F(ApiStreams, ClosedStreamsEndAtOnceAndNeverLockTheirAddressOut) {
  // One stream and one request first: what they open once and keep for reuse (the request
  // paths' store connection) is not what a closed stream leaves behind.
  {
    WsClient warm(server.port(), "/v1/stream");
    ASSERT_TRUE(warm.read());
    warm.close();
    ASSERT_EQ(server.request("GET", "/health").status, 200u);
  }
  ASSERT_TRUE(eventually([] { return active_stream_tasks() == 0; }, 1000ms));
  const auto before = open_descriptors();
  for (int i = 0; i < 300; ++i) {
    WsClient ws(server.port(), "/v1/stream");
    ASSERT_TRUE(ws.read()) << i;
    // Half end with a close frame, which is answered; half just end the connection.
    if (i % 2) {
      ASSERT_TRUE(ws.close_handshake()) << i;
    } else {
      ws.close();
    }
    if (i % 10 == 9) {
      ASSERT_EQ(server.request("GET", "/health").status, 200u) << i;
    }
  }
  EXPECT_TRUE(eventually([&] { return open_descriptors() <= before; }, 1000ms))
      << open_descriptors() << " open, " << before << " before";
  EXPECT_TRUE(eventually([] { return active_stream_tasks() == 0; }, 1000ms));
  EXPECT_EQ(server.state.event_tx->receiver_count(), 0u);
}

// Every stream built a snapshot of its own and held its tree while sending it: with 500 devices
// live, 2,000 slow streams took the studio to 6 GB.
TEST_F(ApiStreams, StreamsShareOneSnapshotTextPerNotice) {
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(std::make_unique<WsClient>(server.port(), "/v1/stream"));
    ASSERT_TRUE(clients.back()->read());
  }
  ASSERT_TRUE(wait_subscribed(20));
  // Every stream is past its window, so each owes the notice an immediate snapshot.
  clock_ahead_ns_ += std::chrono::nanoseconds(std::chrono::milliseconds(100)).count();
  const int built = snapshots_.load();
  server.state.event_tx->send("devices");
  std::set<std::string> texts;
  for (auto& c : clients) {
    auto m = c->read();
    ASSERT_TRUE(m);
    texts.insert(*m);
  }
  EXPECT_EQ(texts.size(), 1u);
  EXPECT_EQ(snapshots_.load(), built + 1);
}

TEST_F(ApiStreams, LagIsLoggedAndCoalesced) {
  base::log::CaptureSink cap(base::log::Level::Warn);
  WsClient ws(server.port(), "/v1/stream");
  ASSERT_TRUE(ws.read());
  ASSERT_TRUE(wait_subscribed());
  // Big documents fill the socket so the stream stalls while the channel overflows.
  std::string big = "{\"kind\":\"pad\",\"x\":\"" + std::string(64 * 1024, 'p') + "\"}";
  for (int i = 0; i < 1500; ++i) server.state.event_tx->send(big);
  bool saw_snapshot = false;
  for (int i = 0; i < 1600 && !saw_snapshot; ++i) {
    auto m = ws.read();
    if (!m) break;
    if (kind_of(*m) == "ingress.status") saw_snapshot = true;
  }
  EXPECT_TRUE(saw_snapshot);
  ASSERT_TRUE(cap.contains(base::log::Level::Warn,
                           "websocket consumer lagged; coalescing to latest status"));
  for (const auto& r : cap.records())
    if (r.message == "websocket consumer lagged; coalescing to latest status") {
      ASSERT_NE(r.field("scope"), nullptr);
      EXPECT_EQ(r.field("scope")->plain(), "internal");
      ASSERT_NE(r.field("skipped"), nullptr);
    }
}

TEST_F(ApiStreams, RecordingStreamSnapshotThenAnyText) {
  {
    auto g = server.runtime->write();
    g->device_entry(3, 1).status = "online_idle";
    g->device_entry(4, 1).status = "offline";
  }
  WsClient ws(server.port(), "/v1/recording/stream");
  auto first = ws.read();
  ASSERT_TRUE(first);
  auto snap = json::parse(*first);
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->find("kind")->as_string(), "recording.status");
  ASSERT_EQ(snap->find("devices")->as_array().size(), 1u);
  EXPECT_EQ(snap->find("devices")->as_array()[0].find("device_id")->as_unsigned(), 3u);
  ASSERT_TRUE(eventually([&] { return server.state.recording_tx->receiver_count() >= 1; }));
  server.state.recording_tx->send("not json at all");
  EXPECT_EQ(ws.read(), "not json at all");
  // The recording stream is recorded only by its upgrade request.
  auto recs = server.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].find("transport")->as_string(), "http");
  EXPECT_EQ(recs[0].find("status")->as_unsigned(), 101u);
}

TEST_F(ApiStreams, RecordingStreamSubscribesBeforeItsFirstSnapshot) {
  // Regression: the stream subscribed only after sending its first snapshot, so a status
  // published meanwhile was lost. The snapshot builder publishes one while it runs.
  ServerFixture publishing;
  auto s = std::make_shared<ControlServices>(*built_control_services());
  auto tx = publishing.state.recording_tx;
  s->collect_recording_statuses = [tx](const RuntimeState&) {
    tx->send("published during the snapshot");
    return std::vector<Value>{};
  };
  publishing.state.control_services = std::move(s);
  ASSERT_NE(publishing.start(), 0);
  WsClient ws(publishing.port(), "/v1/recording/stream");
  auto first = ws.read();
  ASSERT_TRUE(first);
  EXPECT_EQ(kind_of(*first), "recording.status");
  EXPECT_EQ(ws.read(), "published during the snapshot");
}

TEST_F(ApiStreams, HandshakeRefusals) {
  struct Case {
    const char* name;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    unsigned status;
    std::string body;
  } cases[] = {
      {"no connection upgrade",
       "GET",
       {{"upgrade", "websocket"}},
       400,
       "Connection header did not include 'upgrade'"},
      {"no upgrade header",
       "GET",
       {{"connection", "Upgrade"}},
       400,
       "`Upgrade` header did not include 'websocket'"},
      {"wrong version",
       "GET",
       {{"connection", "keep-alive, Upgrade"},
        {"upgrade", "WebSocket"},
        {"sec-websocket-version", "8"}},
       400,
       "`Sec-WebSocket-Version` header did not include '13'"},
      {"no key",
       "GET",
       {{"connection", "upgrade"}, {"upgrade", "websocket"}, {"sec-websocket-version", "13"}},
       400,
       "`Sec-WebSocket-Key` header missing"},
  };
  for (const char* path : {"/v1/stream", "/v1/recording/stream"}) {
    for (const auto& c : cases) {
      auto r = server.request(c.method, path, "", c.headers);
      EXPECT_EQ(r.status, c.status) << path << " " << c.name;
      EXPECT_EQ(r.body, c.body) << path << " " << c.name;
    }
  }
  EXPECT_EQ(snapshots_.load(), 0);  // no stream task started
}

ConnectionLimits pinging_every(std::chrono::milliseconds ping) {
  ConnectionLimits l;
  l.stream_ping = ping;
  return l;
}

// A peer that had gone without a word kept its stream (and descriptor) until a send failed.
TEST(ApiStreamPing, APeerSilentAfterThePingIsDroppedAndOneThatAnswersStays) {
  ServerFixture server;
  ASSERT_NE(server.start("127.0.0.1:0", pinging_every(200ms)), 0);
  // Reads everything but answers nothing, not even the ping.
  auto silent = raw_exchange(server.port(), stream_handshake(), 10s);
  EXPECT_TRUE(silent.closed);
  EXPECT_LT(silent.after, 3s);
  EXPECT_EQ(silent.status_line(), "HTTP/1.1 101 Switching Protocols");
  EXPECT_NE(silent.received.find('\x89'), std::string::npos) << "no ping frame";

  // A client reading all along answers the pings and is kept across many of them.
  WsClient answering(server.port(), "/v1/stream", 10);
  ASSERT_TRUE(answering.read());
  std::thread later([&] {
    std::this_thread::sleep_for(1500ms);
    server.state.event_tx->send(R"({"kind":"late"})");
  });
  EXPECT_EQ(answering.read(), R"({"kind":"late"})");
  later.join();
}

// Streams count apart from requests: an address at its stream cap is refused one more stream,
// and its requests are served whatever number of streams it holds.
TEST(ApiStreamCap, AnAddressHasItsOwnNumberOfStreamsBesideItsRequests) {
  ServerFixture server;
  ConnectionLimits l;
  l.per_peer = 2;
  l.streams_per_peer = 3;
  ASSERT_NE(server.start("127.0.0.1:0", l), 0);
  std::vector<std::unique_ptr<WsClient>> streams;
  for (int i = 0; i < 3; ++i) {
    streams.push_back(std::make_unique<WsClient>(server.port(), "/v1/stream"));
    ASSERT_TRUE(streams.back()->read());
  }
  EXPECT_EQ(server.request("GET", "/health").status, 200u);
  auto refused = raw_exchange(server.port(), stream_handshake(), 5s);
  EXPECT_TRUE(refused.closed);
  EXPECT_EQ(refused.status_line(), "HTTP/1.1 503 Service Unavailable");
  EXPECT_NE(
      refused.received.find(
          R"({"error":"service_unavailable","message":"too many open streams from this address","ok":false})"),
      std::string::npos);
  streams.back()->close();
  EXPECT_TRUE(eventually([&] {
    return raw_exchange(server.port(), stream_handshake(), 1s).status_line() ==
           "HTTP/1.1 101 Switching Protocols";
  }));
}

}  // namespace
}  // namespace tzor::ops_runtime::api
