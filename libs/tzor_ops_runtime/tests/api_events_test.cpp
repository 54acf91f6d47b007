// Outside events, speech, audience counts and markers: answers, stored rows, timeline entries,
// published messages and the store failure texts.
#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>
#include "api_server/store_access.hpp"
#include "api_test_support.hpp"

#include "tzor/base/clock.hpp"
#include "tzor/base/log.hpp"
#include "tzor/ops_runtime/api_server_store.hpp"
#include "tzor/ops_store/events.hpp"
#include "tzor/ops_store/markers.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime::api {
namespace {
using namespace testing;
using json::Value;

const std::vector<std::pair<std::string, std::string>> kJsonCt = {
    {"content-type", "application/json"}};

class ApiEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    activity = std::make_shared<RecordingActivityLogger>();
    server.state.activity_logger = activity;
    ASSERT_NE(server.start(), 0);
    rx.emplace(server.state.event_tx->subscribe());
  }
  Reply post(std::string path, std::string body) {
    return server.request("POST", path, std::move(body), kJsonCt);
  }
  std::vector<Value> messages() {
    std::vector<Value> out;
    for (;;) {
      auto m = rx->try_recv();
      if (!m) break;
      out.push_back(*json::parse(*m));
    }
    return out;
  }
  base::FakeClock clock{1'700'000'000'000};
  base::ScopedClock scoped{clock};
  std::shared_ptr<RecordingActivityLogger> activity;
  ServerFixture server;
  std::optional<base::BroadcastReceiver<std::string>> rx;
};

TEST_F(ApiEvents, GenericEventIsStoredTimelinedAndPublished) {
  auto r = post("/v1/events", R"({"kind":""})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.body, R"({"client":null,"event_id":1700000000000021,"ok":true,"source":"external"})");
  auto msgs = messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(
      json::to_string(msgs[0]),
      R"({"created_ms":1700000000000,"device_id":null,"event_id":1700000000000021,"event_kind":"external_event","kind":"session.event","label":"external_event","session_id":1,"source":"external","value":{}})");
  {
    auto g = server.runtime->read();
    ASSERT_FALSE(g->timeline.empty());
    EXPECT_EQ(g->timeline.back().message, "external_event 'external_event' from external");
    EXPECT_EQ(g->timeline.back().level, "info");
    EXPECT_EQ(g->timeline.back().kind, "external_event");
  }
  auto list = server.request("GET", "/v1/session/events");
  EXPECT_EQ(
      list.body,
      R"([{"event_id":1700000000000021,"session_id":1,"created_ms":1700000000000,"kind":"external_event","source":"external","device_id":null,"label":"external_event","value":{}}])");
  // The alias path reaches the same handler.
  clock.advance(1);
  auto again = post(
      "/v1/session/events",
      R"({"kind":"k","label":"  L  ","value":[1],"device_id":-1,"client":{"client_id":"tab"}})");
  ASSERT_EQ(again.status, 200u) << again.body;
  auto v = *json::parse(again.body);
  EXPECT_EQ(v.find("source")->as_string(), "client:tab");
  auto m = messages().at(0);
  EXPECT_EQ(
      json::to_string(*m.find("value")),
      R"({"client":{"client_id":"tab","client_name":null,"client_platform":null,"client_role":null},"value":[1]})");
  EXPECT_EQ(m.find("label")->as_string(), "L");
  EXPECT_EQ(m.find("device_id")->as_negative(), -1);
}

TEST_F(ApiEvents, DifferentEventsInOneMillisecondKeepBothRows) {
  // Regression: a second, different event in the same millisecond overwrote the first row.
  auto a = post("/v1/events", R"({"kind":"external_event","value":{"n":1}})");
  auto b = post("/v1/events", R"({"kind":"external_event","value":{"n":2}})");
  auto same = post("/v1/events", R"({"kind":"external_event","value":{"n":2}})");
  ASSERT_EQ(a.status, 200u);
  EXPECT_EQ(json::parse(a.body)->find("event_id")->as_unsigned(), 1700000000000021u);
  EXPECT_EQ(json::parse(b.body)->find("event_id")->as_unsigned(), 1700000000000022u);
  // An identical post in the same millisecond keeps the upsert.
  EXPECT_EQ(json::parse(same.body)->find("event_id")->as_unsigned(), 1700000000000022u);
  auto list = json::parse(server.request("GET", "/v1/session/events").body);
  ASSERT_EQ(list->as_array().size(), 2u);
  EXPECT_EQ(messages().size(), 3u);
}

TEST_F(ApiEvents, SpeechAndAudience) {
  auto s = post("/v1/events/speech", R"({"speaking":false})");
  ASSERT_EQ(s.status, 200u) << s.body;
  auto sv = *json::parse(s.body);
  EXPECT_EQ(sv.find("source")->as_string(), "speech_detector");
  EXPECT_FALSE(sv.find("speaking")->as_bool());
  auto sm = messages().at(0);
  EXPECT_EQ(sm.find("label")->as_string(), "Not speaking");
  EXPECT_EQ(sm.find("event_kind")->as_string(), "speech_activity");
  EXPECT_EQ(json::to_string(*sm.find("value")),
            R"({"confidence":null,"end_ms":null,"speaking":false,"start_ms":null})");

  auto a = post("/v1/events/audience_count", R"({"count":-5,"confidence":1,"device_id":3})");
  ASSERT_EQ(a.status, 200u) << a.body;
  auto av = *json::parse(a.body);
  EXPECT_EQ(av.find("count")->as_unsigned(), 0u);
  EXPECT_EQ(av.find("source")->as_string(), "audience_counter");
  auto am = messages().at(0);
  EXPECT_TRUE(am.find("device_id")->is_null());
  EXPECT_EQ(json::to_string(*am.find("value")), R"({"confidence":1.0,"count":0})");
}

TEST_F(ApiEvents, MarkerWithOnlyALabel) {
  auto r = post("/v1/markers", R"({"label":"external_marker"})");
  ASSERT_EQ(r.status, 200u) << r.body;
  auto v = *json::parse(r.body);
  EXPECT_EQ(v.find("marker_id")->as_unsigned(), 1700000000000238u);
  EXPECT_EQ(json::to_string(v).substr(0, 14), R"({"client":null)");
  EXPECT_EQ(v.find("label")->as_string(), "external_marker");
  auto msg = messages().at(0);
  EXPECT_EQ(msg.find("event_kind")->as_string(), "marker");
  EXPECT_EQ(
      json::to_string(*msg.find("value")),
      R"({"device_id":null,"marker_code":1,"participant":null,"phase":null,"rule_id":"external","source_value":null})");
  auto conn = ops_store::open_store(server.store_path().string());
  ASSERT_TRUE(conn.has_value());
  auto markers = ops_store::list_marker_events(*conn, 1);
  ASSERT_TRUE(markers.has_value());
  ASSERT_EQ(markers->size(), 1u);
  const auto& m = (*markers)[0];
  EXPECT_EQ(m.marker_code, 1);
  EXPECT_EQ(m.target_mode, "external");
  EXPECT_EQ(m.target_count, 0);
  EXPECT_EQ(m.status, "recorded");
  EXPECT_EQ(m.sent_by, "external");
  EXPECT_TRUE(activity->events().empty());
}

TEST_F(ApiEvents, MarkerCodesIdsDevicesAndRules) {
  struct Case {
    std::string body;
    std::int64_t code;
    std::int64_t target_count;
    std::string rule_id;
    bool activity;
  } cases[] = {
      {R"({"label":"a","marker_code":70000,"marker_id":42,"device_id":3,"rule_id":"  r1  "})",
       65535, 1, "r1", true},
      {R"({"label":"b","marker_code":-3,"marker_id":43,"device_id":-1,"rule_id":"   "})", 0, 1,
       "external", false},
      {R"({"label":"c","marker_id":44,"device_id":70000})", 1, 1, "external", false},
  };
  auto conn = ops_store::open_store(server.store_path().string());
  ASSERT_TRUE(conn.has_value());
  std::size_t expected_activity = 0;
  for (const auto& c : cases) {
    auto r = post("/v1/markers", c.body);
    ASSERT_EQ(r.status, 200u) << c.body << " " << r.body;
    auto msg = messages().at(0);
    EXPECT_EQ(msg.find("value")->find("marker_code")->as_unsigned(),
              static_cast<std::uint64_t>(c.code))
        << c.body;
    EXPECT_EQ(msg.find("value")->find("rule_id")->as_string(), c.rule_id) << c.body;
    if (c.activity) ++expected_activity;
  }
  auto markers = ops_store::list_marker_events(*conn, 1);
  ASSERT_TRUE(markers.has_value());
  ASSERT_EQ(markers->size(), 3u);
  for (const auto& m : *markers) EXPECT_EQ(m.target_count, 1);
  ASSERT_EQ(activity->events().size(), expected_activity);
  EXPECT_EQ(
      activity->events()[0],
      R"({"action":"marker_sent","code":65535,"device_id":3,"marker_id":"42","ts_ms":1700000000000})");
  // The same id again with the same label and code succeeds; with another label it is refused.
  EXPECT_EQ(post("/v1/markers", R"({"label":"a","marker_code":70000,"marker_id":42})").status,
            200u);
  auto clash = post("/v1/markers", R"({"label":"other","marker_code":70000,"marker_id":42})");
  EXPECT_EQ(clash.status, 500u);
  EXPECT_TRUE(clash.body.starts_with("marker insert failed: ")) << clash.body;
  EXPECT_EQ(*clash.header("content-type"), "text/plain; charset=utf-8");
}

TEST_F(ApiEvents, RefusedBodiesRecordNothing) {
  EXPECT_EQ(post("/v1/events", R"({"label":"no kind"})").status, 422u);
  EXPECT_EQ(post("/v1/events", R"({"kind":null})").status, 422u);
  EXPECT_EQ(server.request("POST", "/v1/markers", R"({"label":"x"})").status, 415u);
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(server.request("GET", "/v1/session/events").body, "[]");
}

TEST_F(ApiEvents, ExportOfASessionWithoutPackets) {
  auto r = server.request("GET", "/v1/export/session/-3");
  ASSERT_EQ(r.status, 200u) << r.body;
  auto v = *json::parse(r.body);
  EXPECT_EQ(v.find("session_id")->as_negative(), -3);
  EXPECT_TRUE(v.find("csv")->as_string().starts_with("ts_ms,gw_id,device_id,alias,seq,"));
  auto inner = json::parse(v.find("json")->as_string());
  ASSERT_TRUE(inner.has_value());
  EXPECT_TRUE(inner->find("packets")->as_array().empty());
}

TEST(ApiEventsStoreFailure, UnopenableStoreAnswersPlainText) {
  ServerFixture s;
  s.state.store_path = s.folder();  // a folder cannot be opened as the database
  ASSERT_NE(s.start(), 0);
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    std::string prefix;
  } cases[] = {
      {"POST", "/v1/events", R"({"kind":"k"})", "event insert failed: "},
      {"POST", "/v1/events/speech", R"({"speaking":true})", "event insert failed: "},
      {"POST", "/v1/events/audience_count", R"({"count":1})", "event insert failed: "},
      {"POST", "/v1/markers", R"({"label":"m"})", "db open failed: "},
      {"GET", "/v1/session/events", "", "failed reading events: "},
  };
  for (const auto& c : cases) {
    auto r = s.request(c.method, c.path, c.body, kJsonCt);
    EXPECT_EQ(r.status, 500u) << c.path;
    EXPECT_TRUE(r.body.starts_with(c.prefix)) << c.path << ": " << r.body;
    EXPECT_EQ(*r.header("content-type"), "text/plain; charset=utf-8");
  }
  auto exp = s.request("GET", "/v1/export/session/1");
  EXPECT_EQ(exp.status, 500u);
  EXPECT_EQ(exp.body, "db open failed");
}

// Routes word a failed open apart from a failed read or write; only the wording differs.
TEST(ApiStoreFailureAnswer, FormsAndStepChoice) {
  const StoreFailure open{StoreStep::open, "unable to open database file"};
  const StoreFailure write{StoreStep::write, "UNIQUE constraint failed"};
  const auto marker = [](const StoreFailure& f) {
    return store_failure_response(f, words_then_store_text(kDbOpenFailed),
                                  words_then_store_text("marker insert failed"));
  };
  const auto exported = [](const StoreFailure& f) {
    return store_failure_response(f, words_only(kDbOpenFailed),
                                  api_error_with_store_text("export_failed"));
  };
  struct Case {
    Response got;
    std::string type, body;
  } cases[] = {
      {marker(open), "text/plain; charset=utf-8", "db open failed: unable to open database file"},
      {marker(write), "text/plain; charset=utf-8",
       "marker insert failed: UNIQUE constraint failed"},
      {exported(open), "text/plain; charset=utf-8", "db open failed"},
      {exported(write), "application/json",
       R"({"error":"export_failed","message":"UNIQUE constraint failed","ok":false})"},
      {store_failure_response(open, words_then_store_text("failed reading events")),
       "text/plain; charset=utf-8", "failed reading events: unable to open database file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.status, 500);
    EXPECT_EQ(c.got.body, c.body);
    std::string type;
    for (const auto& [name, value] : c.got.headers)
      if (name == "content-type") type = value;
    EXPECT_EQ(type, c.type) << c.body;
  }
}

TEST(ApiOpenOpsStore, OpensOnThePoolOrNamesTheFailure) {
  ServerFixture s;
  asio::io_context io;
  auto ok = asio::co_spawn(io, open_ops_store(s.state), asio::use_future);
  AppState broken = s.state;
  broken.store_path = s.folder();
  auto bad = asio::co_spawn(io, open_ops_store(broken), asio::use_future);
  io.run();
  EXPECT_TRUE(ok.get().has_value());
  auto err = bad.get();
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().status, 500);
  EXPECT_TRUE(err.error().message.starts_with("db open failed: ")) << err.error().message;
}

TEST(ApiCleanup, DeletesRecordingRowsOlderThanADay) {
  TempFolder dir;
  auto store = dir.path() / "ops.sqlite";
  base::FakeClock clock(10'000'000'000);
  base::ScopedClock scoped(clock);
  {
    auto conn = ops_store::open_store(store.string());
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(ops_store::put_recording_idempotency(*conn, "old", "{}").has_value());
    clock.advance(1);
    ASSERT_TRUE(ops_store::put_recording_idempotency(*conn, "at_cutoff", "{}").has_value());
  }
  base::log::CaptureSink cap(base::log::Level::Debug);
  // The cut-off is now - 24 h; the row created exactly at the cut-off survives this pass.
  recording_idempotency_cleanup_pass(store, 10'000'000'001 + 86'400'000);
  EXPECT_TRUE(
      cap.contains(base::log::Level::Debug,
                   "pruned 1 expired recording_idempotency entries older than 10000000001 ms"));
  cap.clear();
  recording_idempotency_cleanup_pass(store, 10'000'000'001 + 86'400'000);
  EXPECT_TRUE(cap.records().empty());                 // nothing deleted, nothing said
  recording_idempotency_cleanup_pass(dir.path(), 0);  // unopenable: skipped silently
  EXPECT_TRUE(cap.records().empty());
  recording_idempotency_cleanup_pass(store, 10'000'000'002 + 86'400'000);
  EXPECT_TRUE(
      cap.contains(base::log::Level::Debug,
                   "pruned 1 expired recording_idempotency entries older than 10000000002 ms"));
}

}  // namespace
}  // namespace tzor::ops_runtime::api
