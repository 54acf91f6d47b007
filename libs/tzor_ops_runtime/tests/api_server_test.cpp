// The listener, router, CORS, request log, reads, timer and refusals, driven over loopback HTTP.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "api_test_support.hpp"
#include "tzor/base/log.hpp"
#include "tzor/base/text.hpp"

namespace tzor::ops_runtime::api {
namespace {
using namespace testing;
using json::Value;

// Sent with the event and control posts. The timer posts go without it and are still answered 200,
// so the timer route reads its body whatever the content type says.
const std::vector<std::pair<std::string, std::string>> kJsonCt = {
    {"content-type", "application/json"}};

// Fits answers to requests without an Origin, or under a "*" list; an accepted Origin from a named
// list is echoed back instead of "*". The ASSERT leaves only this helper, so it guards the
// dereferences below it but does not end the calling test.
void expect_cors(const Reply& r) {
  ASSERT_NE(r.header("access-control-allow-origin"), nullptr);
  EXPECT_EQ(*r.header("access-control-allow-origin"), "*");
  EXPECT_EQ(*r.header("access-control-allow-methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(*r.header("access-control-allow-headers"),
            "content-type, accept, x-studio-api-version, x-studio-opts, x-request-id");
  EXPECT_EQ(*r.header("access-control-max-age"), "600");
}

// The record with its two clock readings fixed, for golden comparison.
std::string normalized(Value rec) {
  // Checked before the overwrite, since writing 0 would hide a field that was missing or of
  // another type. The record is taken by value, so the caller's copy keeps its real readings.
  EXPECT_TRUE(rec.find("ts_ms") && rec.find("ts_ms")->is_integer());
  EXPECT_TRUE(rec.find("latency_ms") && rec.find("latency_ms")->is_integer());
  rec["ts_ms"] = 0;
  rec["latency_ms"] = 0;
  return json::to_string(rec);
}

// GoogleTest builds a new fixture object for each TEST_F, so timer state, devices and request
// records do not carry over from one test to the next. Tests that must change the server's state
// before it listens use ServerFixture directly instead.
class ApiServer : public ::testing::Test {
 protected:
  // start() gives the bound port, or 0 when the listener did not come up. A fatal failure in SetUp
  // keeps the test body from running, so no test sends requests to a server that is not there.
  void SetUp() override { ASSERT_NE(server.start(), 0); }
  ServerFixture server;
};

// The golden record pins several choices. Of two accept headers, req_accept holds the first
// ("a/1") while req_headers holds the last ("a/2"). The remote is the whole x-forwarded-for text.
// The authorization value keeps its last four characters, "mnop", and the eight-character key
// becomes eight stars. The CORS headers reach the client but are absent from resp_headers, because
// they are added after the record is made.
TEST_F(ApiServer, HealthAnswersWithCorsAndOneRequestRecord) {
  auto r = server.request("GET", "/health?probe=1", "",
                          {{"accept", "a/1"},
                           {"accept", "a/2"},
                           {"x-forwarded-for", "10.0.0.1, 10.0.0.2"},
                           {"authorization", "Bearer abcdefghijklmnop"},
                           {"x-api-key", "12345678"}});
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, R"({"ok":true})");
  EXPECT_EQ(*r.header("content-type"), "application/json");
  expect_cors(r);
  auto recs = server.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(
      normalized(recs[0]),
      R"({"device_id":null,"event":"request","kind":"ingress.request","latency_ms":0,"method":"GET","participant_id":null,"participant_uid":null,"path":"/health","phase_status":null,"query":"probe=1","remote":"10.0.0.1, 10.0.0.2","req_accept":"a/1","req_body":"","req_body_truncated":false,"req_content_type":"","req_headers":{"req_accept":"a/2","req_authorization":"******...mnop","req_host":"127.0.0.1","req_x_api_key":"********","req_x_forwarded_for":"10.0.0.1, 10.0.0.2"},"resp_body":"{\"ok\":true}","resp_body_truncated":false,"resp_content_length":"","resp_content_type":"application/json","resp_headers":{"resp_content_type":"application/json"},"scope":"internal","status":200,"transport":"http","transport_tag":null,"ts_ms":0})");
}

// The unregistered "/nowhere" gets the same 204 as the real routes, so the answer is given before
// routing. The empty record list shows that it is also given before the request log sees the
// request.
TEST_F(ApiServer, OptionsIsAnsweredByTheCorsLayerAlone) {
  for (const char* path : {"/v1/markers", "/nowhere", "/v1/stream"}) {
    auto r = server.request("OPTIONS", path, "", {{"access-control-request-method", "POST"}});
    EXPECT_EQ(r.status, 204u) << path;
    EXPECT_EQ(r.body, "");
    expect_cors(r);
  }
  EXPECT_TRUE(server.records().empty());
}

// A trailing slash, another letter case and an extra segment each make a different path: none is
// redirected or matched to its near neighbour. All three land in the web UI fallback, whose 404 is
// plain text meant for a developer. The test depends on no dist folder being found.
TEST_F(ApiServer, PathsMatchLiterallyAndUnmatchedPathsReachTheFallback) {
  base::log::CaptureSink cap(base::log::Level::Warn);
  for (const char* path : {"/health/", "/HEALTH", "/v1/devices/x"}) {
    auto r = server.request("GET", path);
    EXPECT_EQ(r.status, 404u) << path;
    EXPECT_EQ(r.body,
              "SPA dist not built. Run `npm --prefix apps/tzor_studio/ui run build` or set "
              "TZOR_SPA_DIST_PATH to an existing dist directory.");
    expect_cors(r);
  }
  // Three requests, three warnings: the fallback looks for the folder and logs again on each
  // request rather than once per run.
  EXPECT_EQ(
      cap.count(
          base::log::Level::Warn,
          "spa_fallback: no SPA dist directory found (checked config.spa_dist_path and ancestor "
          "walk). API still works, but the Studio UI is not served. Set TZOR_SPA_DIST_PATH or "
          "build apps/tzor_studio/ui/dist."),
      3u);
  // The fallback sets the CORS headers itself, so its record lists them.
  auto recs = server.records();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(
      json::to_string(*recs[0].find("resp_headers")),
      R"({"resp_access_control_allow_headers":"content-type, accept, x-studio-api-version, x-studio-opts, x-request-id","resp_access_control_allow_methods":"GET, POST, OPTIONS","resp_access_control_allow_origin":"*","resp_access_control_max_age":"600","resp_content_type":"text/plain; charset=utf-8"})");
}

// A known path with the wrong method is a 405 and does not fall through to the fallback's 404. The
// state read proves the handler stayed out: a start with an empty body would have left duration_ms
// at 120000 and is_running true, not these defaults.
TEST_F(ApiServer, WrongMethodOnARegisteredPathRunsNoHandler) {
  auto r = server.request("GET", "/v1/timer/start");
  EXPECT_EQ(r.status, 405u);
  auto state = server.request("GET", "/v1/timer/state");
  EXPECT_EQ(state.body,
            R"({"duration_ms":0,"is_running":false,"remaining_ms":0,"started_at_ms":null})");
}

// A body of 16384 bytes is recorded in full. One of 20000 bytes is recorded as an empty string
// with the truncated flag set, not as its first 16384 bytes, so a reader of the log must check the
// flag before taking "" for an empty body.
TEST_F(ApiServer, BodyPreviewLimits) {
  // The document itself is 20 characters; resize fills the rest with spaces. JSON allows trailing
  // whitespace, so the body still parses at whatever larger size is asked for.
  auto padded = [](std::size_t n) {
    std::string b = R"({"duration_ms":1000})";
    b.resize(n, ' ');
    return b;
  };
  auto exact = server.request("POST", "/v1/timer/start", padded(16384));
  ASSERT_EQ(exact.status, 200u) << exact.body;
  auto big = server.request("POST", "/v1/timer/start", padded(20000));
  ASSERT_EQ(big.status, 200u) << big.body;
  // The route still received the whole body.
  EXPECT_NE(big.body.find(R"("duration_ms":1000)"), std::string::npos);
  auto recs = server.records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].find("req_body")->as_string(), padded(16384));
  EXPECT_FALSE(recs[0].find("req_body_truncated")->as_bool());
  EXPECT_EQ(recs[1].find("req_body")->as_string(), "");
  EXPECT_TRUE(recs[1].find("req_body_truncated")->as_bool());
}

// A chunked request announces no total length, so the log cannot tell beforehand whether the body
// fits and records it as truncated, even though this one is just 20 bytes. The route must still
// get the joined text.
TEST_F(ApiServer, ChunkedBodyIsPassedOnButNotPreviewed) {
  asio::io_context io;
  tcp::socket sock(io);
  sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  // The request is written by hand to control the chunk borders. Chunk sizes are hexadecimal: 5
  // covers {"dur and f (15) covers ation_ms":4321}, so the key is split between two chunks and
  // parses only if they are joined correctly. The 0 chunk ends the body.
  std::string raw =
      "POST /v1/timer/start HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\n{\"dur\r\nf\r\nation_ms\":4321}\r\n0\r\n\r\n";
  asio::write(sock, asio::buffer(raw));
  beast::flat_buffer buf;
  auto res = read_reply_for(io, sock, buf, std::chrono::seconds(10));
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_NE(res.body().find(R"("duration_ms":4321)"), std::string::npos) << res.body();
  auto recs = server.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].find("req_body")->as_string(), "");
  EXPECT_TRUE(recs[0].find("req_body_truncated")->as_bool());
}

// The body is 2 MiB (2097152 bytes) plus one. It consists of spaces, which the timer route would
// refuse with a 400 for bad JSON if it got as far as parsing; the 413 shows that the size is
// checked first. Both routes give the same plain text.
TEST_F(ApiServer, OversizedBodiesAre413) {
  std::string body(2'097'153, ' ');
  auto timer = server.request("POST", "/v1/timer/start", body);
  EXPECT_EQ(timer.status, 413u);
  EXPECT_EQ(timer.body, "Failed to buffer the request body: length limit exceeded");
  auto events = server.request("POST", "/v1/events", body, kJsonCt);
  EXPECT_EQ(events.status, 413u);
  EXPECT_EQ(events.body, "Failed to buffer the request body: length limit exceeded");
}

TEST_F(ApiServer, TimerRoutes) {
  // Subscribed before the first start so that no message is missed. try_recv does not wait, so the
  // checks below also require that a handler publishes before it answers.
  auto rx = server.state.event_tx->subscribe();
  auto before = server.request("GET", "/v1/timer/state");
  EXPECT_EQ(before.body,
            R"({"duration_ms":0,"is_running":false,"remaining_ms":0,"started_at_ms":null})");

  // Absence means the default of 120000: an empty body, an empty object, a null, an unknown key
  // and an empty array all give it. An array is read by position, so [2500] sets 2500. Two spaces
  // are not an empty body and fail as JSON. The columns in the error texts count to the end of the
  // bad value: in {"duration_ms":-1} the key and colon take 15 characters and -1 ends at 17.
  struct Start {
    std::string body;
    unsigned status;
    std::string want;  // exact body, or a prefix ending in "..."
  } starts[] = {
      {"", 200,
       R"({"duration_ms":120000,"is_running":true,"remaining_ms":120000,"started_at_ms":...)"},
      {"{}", 200, R"({"duration_ms":120000,...)"},
      {R"({"duration_ms":null})", 200, R"({"duration_ms":120000,...)"},
      {R"({"durationMs":5})", 200, R"({"duration_ms":120000,...)"},
      {"[]", 200, R"({"duration_ms":120000,...)"},
      {"[2500]", 200, R"({"duration_ms":2500,...)"},
      {R"({"duration_ms":0})", 400,
       R"({"error":"invalid_duration_ms","message":"duration_ms must be greater than 0","ok":false})"},
      {R"({"duration_ms":-1})", 400,
       R"({"error":"invalid_json","message":"could not parse request body: invalid value: integer `-1`, expected u64 at line 1 column 17","ok":false})"},
      {"  ", 400,
       R"({"error":"invalid_json","message":"could not parse request body: EOF while parsing a value at line 1 column 2","ok":false})"},
      {R"({"duration_ms":"5"})", 400,
       R"({"error":"invalid_json","message":"could not parse request body: invalid type: string \"5\", expected u64 at line 1 column 18","ok":false})"},
  };
  int published = 0;
  for (const auto& s : starts) {
    auto r = server.request("POST", "/v1/timer/start", s.body);
    EXPECT_EQ(r.status, s.status) << s.body;
    EXPECT_EQ(*r.header("content-type"), "application/json");
    // An accepted start contains its start time, which cannot be known in advance, so those rows
    // give a prefix and the three dots are cut off before comparing. Refusals have fixed text and
    // are compared whole.
    if (s.want.ends_with("...")) {
      EXPECT_TRUE(r.body.starts_with(s.want.substr(0, s.want.size() - 3)))
          << s.body << " -> " << r.body;
    } else {
      EXPECT_EQ(r.body, s.want) << s.body;
    }
    // An accepted start must have put its message in the queue by now. Taking it out in the same
    // round keeps the queue empty for the next row, so that a message from a refused start would
    // show up in a later comparison or in the check after the loop.
    if (r.status == 200) {
      ++published;
      auto msg = rx.try_recv();
      ASSERT_TRUE(msg.has_value()) << s.body;
      auto m = *json::parse(*msg);
      EXPECT_EQ(m.find("kind")->as_string(), "timer");
      // The message carries the answer's state, stamped with its start time.
      EXPECT_EQ(json::to_string(*m.find("state")), r.body);
      // Both times must come from a single clock reading; two separate readings could differ by a
      // millisecond and break this now and then.
      EXPECT_EQ(*m.find("ts_ms"), *json::parse(r.body)->find("started_at_ms"));
    }
  }
  EXPECT_FALSE(rx.try_recv().has_value());  // refused starts publish nothing

  // The stop route does not parse its body: "ignored" is not JSON, yet the answer is the normal
  // one.
  auto stop1 = server.request("POST", "/v1/timer/stop", "ignored");
  auto stop2 = server.request("POST", "/v1/timer/stop");
  // The 2500 comes from the [2500] row, the last start that was accepted; the four refused rows
  // after it left the timer alone. Stopping keeps the duration and clears the running flag, the
  // remaining time and the start time.
  const std::string stopped =
      R"({"duration_ms":2500,"is_running":false,"remaining_ms":0,"started_at_ms":null})";
  EXPECT_EQ(stop1.body, stopped);
  EXPECT_EQ(stop2.body, stopped);
  EXPECT_TRUE(rx.try_recv().has_value());
  EXPECT_TRUE(rx.try_recv().has_value());  // a second stop publishes again
}

TEST_F(ApiServer, ControlRoutesAnswerFromTheirHandlersAfterTheirPathChecks) {
  // The numbers sit at the borders of their types. 65536 is one more than a u16 holds and
  // 4294967296 one more than a u32 holds, so the path check refuses both. 4294967295 still fits,
  // so that request reaches its handler, which refuses the epoch with a code of its own. %31%32 is
  // the escaped form of 12, so path parts are decoded before they are parsed.
  struct Case {
    const char* method;
    const char* path;
    unsigned status;
    std::string body;  // for a refused path; otherwise the code the answer carries
  } cases[] = {
      {"POST", "/v1/control/command", 400, "unsupported_control_command"},
      {"POST", "/v1/control/devices/7/stage", 400, "unknown_stage"},
      {"POST", "/v1/gateways/4294967295/time", 400, "epoch_out_of_range"},
      {"POST", "/v1/control/devices/65536/stage", 400,
       "Invalid URL: Cannot parse `65536` to a `u16`"},
      {"POST", "/v1/gateways/4294967296/time", 400,
       "Invalid URL: Cannot parse `4294967296` to a `u32`"},
      // A success names what was done in its debug entry.
      {"POST", "/v1/control/devices/%31%32/notes", 200, "note_recorded"},
  };
  // Fits every route's document (unknown keys are skipped); a refused path never reads it.
  const std::string fits_all =
      R"({"command":"c","stage":"s","epoch":1,"tz_offset_minutes":0,"op":"o","text":"t"})";
  for (const auto& c : cases) {
    // For a refused path the body is a lone "{", which is broken JSON. If the body were read
    // before the path, the answer would be a JSON error instead of the "Invalid URL" text.
    const bool path_refused = c.body.starts_with("Invalid URL");
    auto r = server.request(c.method, c.path, path_refused ? "{" : fits_all, kJsonCt);
    EXPECT_EQ(r.status, c.status) << c.path;
    if (path_refused) {
      EXPECT_EQ(r.body, c.body);
      continue;
    }
    auto v = json::parse(r.body);
    ASSERT_TRUE(v.has_value()) << r.body;
    const bool ok = c.status == 200;
    EXPECT_EQ(v->find("ok")->as_bool(), ok);
    // The handlers report their code in different places: as a top-level "error", or as "code" in
    // the first entry of "errors", or of "debug" for a success. The top-level one is tried first,
    // and the list is used only when it is absent and the list has an entry.
    const json::Value* code = v->find("error");
    const json::Value* list = v->find(ok ? "debug" : "errors");
    if (!code && list && list->is_array() && !list->as_array().empty())
      code = list->as_array().front().find("code");
    ASSERT_NE(code, nullptr) << r.body;
    EXPECT_EQ(code->as_string(), c.body) << c.path;
  }
}

TEST_F(ApiServer, LiveStateReads) {
  {
    // The inner block ends this write access before the first request, whose handler reads the
    // same runtime.
    auto g = server.runtime->write();
    auto add = [&](std::uint16_t id, std::string status, bool stale, Transport t) {
      auto& d = g->device_entry(id, 1000);
      d.status = std::move(status);
      d.stale = stale;
      d.transport = t;
    };
    // Devices 3, 7 and 9 should be listed. 4 is left out for being offline, 5 for being stale and
    // 6 for its mock transport. They are added out of order, with 9 first, so the check on the ids
    // also covers their sorting.
    add(9, "online_acquiring", false, Transport::Ethernet);
    add(3, "online_idle", false, Transport::Ethernet);
    add(4, "offline", false, Transport::Ethernet);
    add(5, "online_idle", true, Transport::Ethernet);
    add(6, "online_idle", false, Transport::Mock);
    add(7, "finalizing", false, Transport::Ethernet);
    // Inserted as 7, 2, 5 so that the answer, which must start with 2 and end with 7, cannot
    // simply repeat the order of insertion.
    for (std::uint8_t gw : {7, 2, 5}) g->gateways.emplace(gw, GatewayState::make(gw, 1));
    // Near misses for the summary counters read at the end of this test: "warning" is not counted
    // as "warn", nor "stateful" as "state". The three entries therefore give total 3, warnings 1
    // and state_changes 2.
    push_timeline_entry(*g, "warn", "state", "a");
    push_timeline_entry(*g, "warning", "stateful", "b");
    push_timeline_entry(*g, "info", "state", "c");
  }
  auto devices = server.request("GET", "/v1/devices");
  auto list = json::parse(devices.body);
  ASSERT_TRUE(list.has_value());
  std::vector<std::uint64_t> ids;
  for (const auto& d : list->as_array()) ids.push_back(d.find("device_id")->as_unsigned());
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{3, 7, 9}));
  EXPECT_TRUE(devices.body.starts_with(R"([{"device_id":3,"alias":)"))
      << devices.body.substr(0, 60);
  // The list follows every change of the listed records (it is reused only while they stay equal).
  {
    // One change removes a device from the list and the other alters a field of a device that
    // stays. A cached list that compared just the ids would miss the second one and keep the old
    // hr_bpm.
    auto g = server.runtime->write();
    g->devices.at(7).status = "offline";
    g->devices.at(3).hr_bpm = 61;
  }
  auto after = json::parse(server.request("GET", "/v1/devices").body);
  ASSERT_TRUE(after.has_value());
  ASSERT_EQ(after->as_array().size(), 2u);
  EXPECT_EQ(after->as_array()[0].find("hr_bpm")->as_unsigned(), 61u);
  EXPECT_EQ(after->as_array()[1].find("device_id")->as_unsigned(), 9u);

  auto gws = server.request("GET", "/v1/gateways");
  auto gl = json::parse(gws.body);
  ASSERT_TRUE(gl.has_value());
  ASSERT_EQ(gl->as_array().size(), 3u);
  EXPECT_EQ(gl->as_array()[0].find("gw_id")->as_unsigned(), 2u);
  EXPECT_EQ(gl->as_array()[2].find("gw_id")->as_unsigned(), 7u);

  // The cohorts count by status alone, without the filter of the device list: online_idle is 3
  // because the stale device 5 and the mock device 6 count along with 3. Offline is 2, namely 4
  // and also 7, which was switched off above.
  auto score = server.request("GET", "/v1/score/current");
  EXPECT_TRUE(score.body.starts_with(
      R"({"cohorts":{"offline":2,"online_acquiring":1,"online_idle":3},"score":{"active_devices":)"))
      << score.body;

  auto session = server.request("GET", "/v1/session/current");
  EXPECT_EQ(
      session.body,
      R"({"config":{"active_age_ms":3000,"core_icon_path":null,"debug_ignore_quality_gate":false,"idle_age_ms":3000,"logo_path":null,"min_quality":60,"seq_restart_gap_ms":10000,"stale_age_ms":120000},"session":{"ended_at_ms":null,"id":1,"name":"default","notes":"","started_at_ms":null,"status":"idle"},"timeline_summary":{"state_changes":2,"total":3,"warnings":1}})");
}

// With no data the lists are [] rather than null, and the three cohort names are still present
// with 0, so a client need not handle missing keys. The current score is written as 0.0, a
// floating-point number even when it is zero.
TEST_F(ApiServer, EmptyStateReads) {
  EXPECT_EQ(server.request("GET", "/v1/devices").body, "[]");
  EXPECT_EQ(server.request("GET", "/v1/gateways").body, "[]");
  EXPECT_EQ(
      server.request("GET", "/v1/score/current").body,
      R"({"cohorts":{"offline":0,"online_acquiring":0,"online_idle":0},"score":{"active_devices":0,"current":0.0,"last_updated_ms":0,"points":[]}})");
}

TEST_F(ApiServer, DiscoverDocument) {
  auto r = server.request("GET", "/v1/control/discover");
  // The internal listener is bound to port 0 of the default "127.0.0.1:8787": its own port is
  // named; the external one has not bound, so its configured text stands.
  const std::string bound = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(
      r.body,
      R"({"api_version":"v1","bind":{"api_bind":")" + bound + R"(","api_display_bind":")" + bound +
          R"(","api_hostname":null,"external_api_bind":"0.0.0.0:18080","external_api_display_bind":"0.0.0.0:18080"},"endpoints":{"command":"/v1/control/command","devices":"/v1/devices","discover":"/v1/control/discover","participants":"/v1/participants","recording_stream":"/v1/recording/stream","status":"/v1/control/status","stream":"/v1/stream"},"features":["v1.1_cascade_optout","presenter_notes","control_participants_authoritative","multi_occupancy_phases","live_device_filtering","recording_firmware_dispatch","participant_questionnaire_progress"],"kind":"ingress.discover","session":{"id":1,"status":"idle"},"supported_api_versions":["v1","v1.1"],"supported_commands":["assign_wearer","clear_wearer","start_anticipation","start_acclimation","move_active","move_recovery","move_cooldown","move_offboarding","clear_stage","activate_main","start_presenting","start_main","confirm_main","stage","switch_stage","questionnaire","questionnaire_data","note","participant_note"]})");
  {
    // The session block is read from the runtime on each request; a document built once at startup
    // would still say id 1 and "idle" here.
    auto g = server.runtime->write();
    g->session.id = 42;
    g->session.status = "running";
  }
  EXPECT_NE(server.request("GET", "/v1/control/discover")
                .body.find(R"("session":{"id":42,"status":"running"})"),
            std::string::npos);
}

// A bad path value is refused in plain text, unlike the JSON errors that the handlers write, so
// clients cannot rely on a JSON body for every 400.
TEST_F(ApiServer, ExportPathIdIsSigned64Bit) {
  auto bad = server.request("GET", "/v1/export/session/abc");
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(bad.body, "Invalid URL: Cannot parse `abc` to a `i64`");
  EXPECT_EQ(*bad.header("content-type"), "text/plain; charset=utf-8");
}

TEST_F(ApiServer, AClientThatHangsUpDoesNotStopAStartedChange) {
  // Regression: a disconnect could cancel a handler half-way; now only its answer is lost.
  for (int i = 0; i < 3; ++i) {
    asio::io_context io;
    tcp::socket sock(io);
    sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
    // The request is complete: {"duration_ms":777} is exactly the 19 bytes that Content-Length
    // announces. The server therefore has all it needs to run the handler when the client leaves
    // without reading the answer.
    std::string raw =
        "POST /v1/timer/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
        "19\r\n\r\n{\"duration_ms\":777}";
    asio::write(sock, asio::buffer(raw));
    sock.close();
  }
  // Closing the socket says nothing about how far the server has come, so the state is polled
  // until it changes. 777 is neither the initial 0 nor the default 120000, so it can only come
  // from these requests.
  EXPECT_TRUE(eventually([&] {
    return server.request("GET", "/v1/timer/state")
        .body.starts_with(R"({"duration_ms":777,"is_running":true)");
  }));
}

TEST(ApiListener, BindTextsAndLoopbackFallback) {
  // A taken loopback port falls back to an OS-chosen port on the same address.
  asio::io_context io;
  // Binding to port 0 lets the system pick a free port, and the acceptor holds it for the whole
  // test. That makes the server's own bind to this port fail for certain, without depending on a
  // fixed port number.
  tcp::acceptor holder(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto taken = holder.local_endpoint().port();
  // Set up before start(), because the lines checked below are logged while the listener comes up.
  base::log::CaptureSink cap(base::log::Level::Info);
  {
    ServerFixture s;
    auto port = s.start("127.0.0.1:" + std::to_string(taken));
    ASSERT_NE(port, 0);
    EXPECT_NE(port, taken);
    EXPECT_EQ(s.request("GET", "/health").status, 200u);
    bool warned = false;
    // The text between the parentheses is the system's own error message, which differs between
    // platforms, so only the parts before and after it are compared.
    for (const auto& r : cap.records())
      if (r.level == base::log::Level::Warn &&
          r.message.starts_with("api server bind 127.0.0.1:" + std::to_string(taken) +
                                " failed (") &&
          r.message.ends_with("); falling back to an OS-assigned loopback port"))
        warned = true;
    EXPECT_TRUE(warned);
    EXPECT_TRUE(cap.contains(base::log::Level::Info,
                             "api server listening on 127.0.0.1:" + std::to_string(port)));
  }
  // The three texts are a name instead of an address, an address without a port, and an IPv6
  // address without the brackets that set its port apart. The loopback fallback is for ports in
  // use; a text that cannot be parsed ends the start with an error.
  struct Case {
    std::string bind;
    ServeErrc code;
  } cases[] = {
      {"localhost:8787", ServeErrc::address_parse},
      {"127.0.0.1", ServeErrc::address_parse},
      {"::1:80", ServeErrc::address_parse},
  };
  for (const auto& c : cases) {
    ServerFixture s;
    EXPECT_EQ(s.start(c.bind), 0) << c.bind;
    ASSERT_TRUE(s.serve_error.has_value()) << c.bind;
    EXPECT_EQ(s.serve_error->code, c.code) << c.bind;
  }
}

TEST(ApiListener, ExternalScopeAndSharedTimer) {
  ServerFixture internal;
  ASSERT_NE(internal.start(), 0);
  // A second listener over the same runtime, marked external.
  ServerFixture external(true);
  // Replaced before start(), so the external listener works on the internal one's runtime. That is
  // what lets a timer started through one listener be seen through the other.
  external.state.runtime = internal.runtime;
  ASSERT_NE(external.start(), 0);
  EXPECT_EQ(external.request("POST", "/v1/timer/start", R"({"duration_ms":9000})").status, 200u);
  EXPECT_TRUE(internal.request("GET", "/v1/timer/state")
                  .body.starts_with(R"({"duration_ms":9000,"is_running":true)"));
  // The two listeners log separately: the read sent to the internal one does not appear here,
  // which leaves the single start request, marked with the external scope.
  auto recs = external.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].find("scope")->as_string(), "external");
}

TEST(ApiListener, HeadlessListenerEmitsNothing) {
  ServerFixture s;
  // Without an app handle there is nowhere to send records. The same /health request leaves one
  // record when the handle is set; here neither the start nor the request may put anything into
  // the sink.
  s.state.app_handle.reset();
  ASSERT_NE(s.start(), 0);
  EXPECT_EQ(s.request("GET", "/health").status, 200u);
  EXPECT_TRUE(s.sink->events().empty());
}

TEST(ApiWebUi, ServesTheBuiltFolder) {
  ServerFixture s;
  fs::path dist = s.folder() / "dist";
  fs::create_directories(dist / "assets");
  std::ofstream(dist / "index.html") << "<html><head><title>i</title></head></html>";
  std::ofstream(dist / "coordinator.html") << "<html><head></head>c</html>";
  std::ofstream(dist / "assets/app-3f2a.js") << "console.log(1)";
  {
    auto g = s.runtime->write();
    g->config.spa_dist_path = dist.string();
  }
  ASSERT_NE(s.start(), 0);
  // Page routes get a base element inserted right after <head>, while /index.html, asked for as a
  // file, is served unchanged. The first path segment picks the page whatever its letter case, so
  // /Coordinator/session/42 gives coordinator.html; /presenter has no file and falls back to the
  // main page. Pages are "no-cache", whereas files under assets may be kept for good. %2e%2e
  // decodes to "..", which would climb out of the folder, and is refused.
  struct Case {
    const char* path;
    unsigned status;
    std::string body;
    std::string type;
    std::string cache;
  } cases[] = {
      {"/", 200, R"(<html><head><base href="./"><title>i</title></head></html>)",
       "text/html; charset=utf-8", "no-cache"},
      {"/index.html", 200, "<html><head><title>i</title></head></html>", "text/html; charset=utf-8",
       "no-cache"},
      {"/Coordinator/session/42?x=1", 200, R"(<html><head><base href="./"></head>c</html>)",
       "text/html; charset=utf-8", "no-cache"},
      {"/presenter", 200, R"(<html><head><base href="./"><title>i</title></head></html>)",
       "text/html; charset=utf-8", "no-cache"},
      {"/assets/app-3f2a.js", 200, "console.log(1)", "text/javascript; charset=utf-8",
       "public, max-age=31536000, immutable"},
      {"/%2e%2e/secret", 400, "invalid path", "text/plain; charset=utf-8", ""},
  };
  for (const auto& c : cases) {
    auto r = s.request("GET", c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_EQ(*r.header("content-type"), c.type) << c.path;
    // An empty cache text means that the row makes no claim about the header, not that the header
    // must be empty.
    if (!c.cache.empty()) {
      EXPECT_EQ(*r.header("cache-control"), c.cache) << c.path;
    }
    expect_cors(r);
  }
  EXPECT_EQ(s.request("POST", "/").body, cases[0].body);  // any method
  // The page is read from disk for each request, so removing it takes effect at once. The 404 then
  // names the folder, which tells this case apart from having found no folder at all.
  fs::remove(dist / "index.html");
  auto missing = s.request("GET", "/");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, "SPA shell not found in " + dist.string());
}

// Every answer allowed "*" and no Origin was looked at: a page of any site open in the
// operator's browser could post events, make participants and read the stream.
TEST(ApiOrigins, OnlyTheStudiosOwnPagesAndTheListedOnesAreServed) {
  ServerFixture server;
  server.state.allowed_origins =
      allowed_origins_from_text(" https://Lab-Tools.example:8443 , http://10.1.2.3:9000/");
  {
    // The external listener, bound elsewhere: its port counts as the studio's own too.
    auto g = server.runtime->write();
    g->external_api_listening = "0.0.0.0:18999";
  }
  const auto port = std::to_string(server.start());
  ASSERT_NE(port, "0");
  // Zero-filled, with one byte less offered to gethostname, so the text stays terminated even if
  // the name is cut short.
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  // Browsers write the host of an Origin in lower case, so the machine's name is put into that
  // form whatever its configured spelling.
  const std::string machine = base::lower_ascii(name);
  const std::string forbidden =
      R"({"error":"forbidden_origin","message":"requests from this page's origin are not served","ok":false})";
  // The studio's own pages may come from its app scheme, from the loopback names or from this
  // machine's name, with or without ".local", each on the listener's port. Port 18999 is accepted
  // because the runtime says that the external listener uses it. The last two come from the
  // configured list.
  const std::vector<std::string> served = {
      "tzor://localhost",
      "http://127.0.0.1:" + port,
      "http://localhost:" + port,
      "http://[::1]:" + port,
      "http://" + machine + ":" + port,
      "http://" + machine + ".local:" + port,
      "http://127.0.0.1:18999",
      "https://lab-tools.example:8443",
      "http://10.1.2.3:9000",
  };
  const std::vector<std::string> refused = {
      "http://evil.test",           "null",
      "http://127.0.0.1.evil.test", "http://127.0.0.1.evil.test:" + port,
      "http://127.0.0.1:1",         "https://127.0.0.1:" + port,
      "http://localhost",           "tzor://evil",
      "http://10.1.2.3:9001",
  };
  // The headers that a WebSocket handshake requires. With them a GET of /v1/stream is answered 101
  // and switches protocols.
  const std::vector<std::pair<std::string, std::string>> upgrade = {
      {"connection", "Upgrade"},
      {"upgrade", "websocket"},
      {"sec-websocket-version", "13"},
      {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  // "UPGRADE" is not an HTTP method but this test's name for a GET that carries the handshake
  // headers. It needs its own case because browsers do not apply CORS to WebSockets: the server's
  // look at the Origin is the only check there.
  auto ask = [&](const std::string& method, const std::string& origin) {
    std::vector<std::pair<std::string, std::string>> h = {{"origin", origin}};
    if (method == "POST") h.emplace_back("content-type", "application/json");
    if (method == "UPGRADE") {
      h.insert(h.end(), upgrade.begin(), upgrade.end());
      return server.request("GET", "/v1/stream", "", h);
    }
    // Each page's event names its page: the store takes two identical events within one
    // millisecond for one sent twice, and a quick machine sends two pages' posts that close.
    if (method == "POST")
      return server.request("POST", "/v1/events",
                            R"({"kind":"from_a_page","value":{"page":")" + origin + R"("}})", h);
    if (method == "OPTIONS") return server.request("OPTIONS", "/v1/markers", "", h);
    return server.request("GET", "/v1/devices", "", h);
  };
  // Paired by index with the methods below: POST 200, GET 200, UPGRADE 101, OPTIONS 204. A change
  // to the order of one list must be made in the other too.
  const unsigned ok_status[] = {200, 200, 101, 204};
  const char* methods[] = {"POST", "GET", "UPGRADE", "OPTIONS"};
  for (const auto& origin : served)
    for (int m = 0; m < 4; ++m) {
      auto r = ask(methods[m], origin);
      EXPECT_EQ(r.status, ok_status[m]) << methods[m] << " " << origin;
      if (ok_status[m] == 101) continue;  // the handshake's answer carries no CORS headers
      ASSERT_NE(r.header("access-control-allow-origin"), nullptr) << methods[m] << " " << origin;
      EXPECT_EQ(*r.header("access-control-allow-origin"), origin) << methods[m];
    }
  for (const auto& origin : refused)
    for (int m = 0; m < 4; ++m) {
      // The preflight and the handshake are refused just like the plain requests. Leaving out the
      // allow-origin header also makes the browser keep the answer's text from the page that
      // asked.
      auto r = ask(methods[m], origin);
      EXPECT_EQ(r.status, 403u) << methods[m] << " " << origin;
      EXPECT_EQ(r.body, forbidden) << methods[m] << " " << origin;
      EXPECT_EQ(r.header("access-control-allow-origin"), nullptr) << methods[m] << " " << origin;
    }
  // Without an Origin (outside controllers, scripts) as ever.
  auto plain = server.request("POST", "/v1/events", R"({"kind":"from_a_script"})", kJsonCt);
  EXPECT_EQ(plain.status, 200u);
  expect_cors(plain);
  // Counts the stored page events by searching the raw text. There must be nine, one for each
  // served origin. A larger number would mean that a refused post was stored before it was turned
  // away, which its 403 alone would not reveal.
  auto events = server.request("GET", "/v1/session/events").body;
  std::size_t from_pages = 0;
  const std::string page_event = R"("kind":"from_a_page")";
  for (auto at = events.find(page_event); at != std::string::npos;
       at = events.find(page_event, at + 1))
    ++from_pages;
  EXPECT_EQ(from_pages, served.size()) << "only the served pages' events are stored";
}

// With "*" in the list the header is a plain "*" again rather than an echo of the page's origin.
// Even "null", refused under a named list, is served.
TEST(ApiOrigins, AStarServesEveryPageAsAnOpenApi) {
  ServerFixture server;
  server.state.allowed_origins = allowed_origins_from_text("*");
  ASSERT_NE(server.start(), 0);
  for (const char* origin : {"http://evil.test", "null"}) {
    auto r = server.request("GET", "/health", "", {{"origin", origin}});
    EXPECT_EQ(r.status, 200u) << origin;
    expect_cors(r);
  }
}

// Regression: a program started outside the checkout found no web UI folder and served no page
// at all, with a warning for every request, although its pages are packed into it.
TEST(ApiWebUi, ServesThePackedPagesWhenNoFolderIsFound) {
  // The transparent comparison std::less<> lets find() take the string_view key below without
  // first building a std::string.
  const std::map<std::string, std::string, std::less<>> packed = {
      {"/index.html", "<html><head><title>i</title></head></html>"},
      {"/coordinator.html", "<html><head></head>c</html>"},
      {"/assets/app-3f2a.js", "console.log(1)"},
  };
  ServerFixture s;
  // Captures the map by reference. The map is declared before the server, so it is destroyed after
  // it and outlives the requests that use this function.
  s.state.packed_pages = [&packed](std::string_view key) -> std::optional<std::string> {
    auto it = packed.find(key);
    if (it == packed.end()) return std::nullopt;
    return it->second;
  };
  ASSERT_NE(s.start(), 0);
  // Made after start(), so it holds what the requests log and not the lines from starting up.
  base::log::CaptureSink cap(base::log::Level::Info);
  // The same rules as for a folder on disk: the base element goes into page routes but not into
  // /index.html asked for by name, and a path that decodes to ".." is refused before it can be
  // looked up as a page.
  struct Case {
    const char* path;
    unsigned status;
    std::string body;
    std::string type;
  } cases[] = {
      {"/", 200, R"(<html><head><base href="./"><title>i</title></head></html>)",
       "text/html; charset=utf-8"},
      {"/index.html", 200, "<html><head><title>i</title></head></html>",
       "text/html; charset=utf-8"},
      {"/coordinator", 200, R"(<html><head><base href="./"></head>c</html>)",
       "text/html; charset=utf-8"},
      // A page the program does not pack is answered with the main page, as from a folder.
      {"/docs/routes", 200, R"(<html><head><base href="./"><title>i</title></head></html>)",
       "text/html; charset=utf-8"},
      {"/assets/app-3f2a.js", 200, "console.log(1)", "text/javascript; charset=utf-8"},
      {"/%2e%2e/secret", 400, "invalid path", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto r = s.request("GET", c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_EQ(*r.header("content-type"), c.type) << c.path;
    expect_cors(r);
  }
  // Holds for the refused path and the unknown page as well. Without packed pages or a folder,
  // each such request would log a warning.
  for (const auto& rec : cap.records())
    EXPECT_LT(static_cast<int>(rec.level), static_cast<int>(base::log::Level::Warn)) << rec.message;
}

}  // namespace
}  // namespace tzor::ops_runtime::api
