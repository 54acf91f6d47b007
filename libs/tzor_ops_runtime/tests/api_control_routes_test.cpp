// The control and participant routes up to their handlers, driven over loopback HTTP: path
// parameter, body document, device id override, request id, wearer span and deprecation warning.
#include <gtest/gtest.h>

#include "api_server/control_routes.hpp"
#include "api_test_support.hpp"
#include "participants/operations.hpp"
#include "tzor/base/log.hpp"
#include "tzor/fake_gateway/command_side.hpp"
#include "tzor/json/read.hpp"
#include "tzor/json/write.hpp"

namespace tzor::ops_runtime::api {
namespace {
using namespace testing;
namespace log = base::log;

// Posts JSON over loopback to the control, device and gateway routes and compares status, body,
// content type and log records with tables of expected values. A route whose handler is built is
// judged by its answer; the wearer and questionnaire routes run a placeholder operation that logs
// what it received and refuses with 501, so their input is read back from the captured log. The
// fixture fills in the server state before the server starts, and a capture sink has to exist
// before the request whose records it should hold. Two tests stand outside the fixture: one runs
// two servers to watch a flag they share, the other calls an answer builder without HTTP.
const std::vector<std::pair<std::string, std::string>> kJsonCt = {
    {"content-type", "application/json"}};
// Goes with status 422: the text is valid JSON but does not fit the target type. What follows the
// prefix names the field where there is one, then line and column.
constexpr const char* kShape = "Failed to deserialize the JSON body into the target type: ";
// Goes with status 400: the text is not JSON at all, for instance because it ends too early or is
// empty.
constexpr const char* kSyntax = "Failed to parse the request body as JSON: ";

// Built as exact text because the caller compares bytes, so the order of the members and the
// absence of spaces count too.
std::string not_built(std::string_view what) {
  return R"({"error":"not_implemented","message":")" + std::string(what) +
         R"( is not available in this build of the studio","ok":false})";
}

// The placeholder record of the handler that ran, or nullptr when none did.
const log::Record* handler_record(const std::vector<log::Record>& records) {
  // The pointer leads into the caller's vector. Keep that vector in a local for as long as the
  // record is used, as the later tests do with recs.
  for (const auto& r : records)
    if (r.message == "handler not built") return &r;
  return nullptr;
}

// Values come back in display form: a string keeps its quotes and an empty optional reads None. A
// field that was not logged gives <missing>, so it cannot be mistaken for one logged without a
// value.
std::string field_text(const log::Record& r, std::string_view name) {
  for (const auto& f : r.fields)
    if (f.name == name) return f.value.display();
  return "<missing>";
}

// "name=value" for each field of each span, outermost span first.
std::vector<std::string> span_fields(const log::Record& r) {
  // The bracketed span name marks where a span begins, so two nested spans with equal fields still
  // give a longer list than one span.
  std::vector<std::string> out;
  for (const auto& s : r.spans) {
    out.push_back("[" + s.name + "]");
    for (const auto& f : s.fields) out.push_back(f.name + "=" + f.value.display());
  }
  return out;
}

// What a route whose handler is built answers to the good body: the glue is seen through it.
struct BuiltAnswer {
  unsigned status;
  const char* content_type;
};
// An empty result means that the route ends in a placeholder operation and is expected to answer
// 501. Tests branch on this, so a route whose handler gets built needs a row here.
std::optional<BuiltAnswer> built_answer(std::string_view path) {
  constexpr const char* kJson = "application/json";
  // Rows match the whole path, device number included. They therefore answer for the paths in
  // kRoutes, which use id 3, and not for the same route with another id.
  struct Row {
    std::string_view path;
    BuiltAnswer answer;
  } rows[] = {
      {"/v1/control/command", {400, kJson}},              // "ping" is no command
      {"/v1/control/stages", {400, kJson}},               // no device id
      {"/v1/control/notes", {200, kJson}},                // a presenter note
      {"/v1/control/devices/3/stage", {200, kJson}},      // moved, then stale
      {"/v1/control/devices/3/notes", {200, kJson}},      // the participant's note
      {"/v1/control/devices/3/recording", {200, kJson}},  // broadcast to loopback, no answer
      {"/v1/devices/3/time", {400, kJson}},               // no time zone offset
      {"/v1/gateways/3/time", {400, kJson}},              // epoch out of range
      {"/v1/control/devices/3/questionnaire_status", {400, "text/plain; charset=utf-8"}},
  };
  for (const auto& r : rows)
    if (r.path == path) return r.answer;
  return std::nullopt;
}

// A member of a built handler's JSON answer in the placeholder's field notation.
std::string answer_member(const Reply& r, std::string_view key) {
  // Follows the notation of field_text so that one expected string serves both sources: null
  // becomes None, a string gets quotes, and the number 9 stays 9.
  auto doc = json::parse(r.body);
  // Plain text refusals end up here, and so does valid JSON that is not an object, since neither
  // can hold a named member.
  if (!doc || !doc->is_object()) return "<not json>";
  const json::Value* v = doc->find(key);
  if (!v) return "<missing>";
  if (v->is_null()) return "None";
  if (v->is_string()) return '"' + v->as_string() + '"';
  return json::to_string(*v);
}

// The built table with wearer and questionnaire operations that only show what reached them:
// those routes' glue (spans, warnings, request id) is watched through a placeholder's log record,
// while the operations themselves have their own tests.
std::shared_ptr<const participants::ParticipantOperations> operation_placeholders() {
  // Works on a copy of the built table, so the operations that are not replaced below stay the
  // real ones and the shared original is left as it was.
  auto o = std::make_shared<participants::ParticipantOperations>(
      *participants::built_participant_operations());
  // Captures nothing and takes the input and request id by value, so the coroutine owns what it
  // reads even if it resumes after the caller's arguments are gone.
  o->apply_wearer_assignment =
      [](documents::AssignWearerInput in, const AppState&,
         std::optional<std::string> rid) -> boost::asio::awaitable<participants::OperationResult> {
    // Widened to a 64-bit optional for the log field. An absent id stays empty and is displayed as
    // None, which is different from device 0.
    std::optional<std::uint64_t> device;
    if (in.device_id) device = *in.device_id;
    log::debug("tzor_ops_runtime::api_server", "handler not built",
               {{"handler", "wearer assignment"}, {"device_id", device}, {"request_id", rid}});
    // The refusal comes after the log call, so a test finds the record and also sees the 501 that
    // this error turns into.
    co_return std::unexpected(participants::operation_not_built("wearer assignment"));
  };
  // Same pattern as the wearer operation. Only the handler text differs, and the route test
  // compares it with the what column of kRoutes.
  o->apply_questionnaire =
      [](documents::QuestionnaireInput in, const AppState&,
         std::optional<std::string> rid) -> boost::asio::awaitable<participants::OperationResult> {
    std::optional<std::uint64_t> device;
    if (in.device_id) device = *in.device_id;
    log::debug("tzor_ops_runtime::api_server", "handler not built",
               {{"handler", "questionnaire answers"}, {"device_id", device}, {"request_id", rid}});
    co_return std::unexpected(participants::operation_not_built("questionnaire answers"));
  };
  return o;
}

// Gives each test its own server and gateway, so runtime changes such as a switched-off setting do
// not carry over to the next test.
class ControlRoutes : public ::testing::Test {
 protected:
  // Everything is put into the state before start(), so the first request already meets the
  // loopback address and the placeholder operations.
  void SetUp() override {
    // The recording route broadcasts when it knows no gateway: to loopback here.
    server.state.gateway_send = {"127.0.0.1", gateway.port()};
    server.state.participant_operations = operation_placeholders();
    ASSERT_NE(server.start(), 0);
  }
  // Declared before the server and therefore destroyed after it, so the loopback port stays open
  // while the server can still send to it.
  fake_gateway::CommandGateway gateway;
  ServerFixture server;
};

// One row drives all the requests made to a route. The good body is posted twice, so it has to
// give the same status when repeated.
struct RouteCase {
  const char* path;      // with a good path parameter where the route has one
  const char* bad_path;  // nullptr: no path parameter
  // Null together with bad_path; it is read only when bad_path is set.
  const char* bad_path_text;
  const char* good_body;
  const char* bad_body;
  // 422 for JSON of the wrong shape, 400 for text that does not parse.
  unsigned bad_status;
  std::string bad_text;
  // Must equal the handler text the placeholder logs, apart from the quotes added on display. It
  // also selects how the 501 body is checked.
  const char* what;
};

// Columns count from 1 and point at the last character read. In {"device_id":-1} the digit 1 is
// character 15; a missing field is noticed at the closing brace, character 24 of the gateway time
// body; a duplicate is noticed at the end of the second key, character 41 for questionnaireId.
// Both spellings of such a key fill one field and are reported under the snake case name. Path ids
// fail just past their range: 65536 for u16, 4294967296 for u32.
const RouteCase kRoutes[] = {
    {"/v1/control/command", nullptr, nullptr, R"({"command":"ping"})", "{}", 422,
     std::string(kShape) + "missing field `command` at line 1 column 2", "control commands"},
    {"/v1/control/wearers", nullptr, nullptr, R"({"device_id":3})", R"({"device_id":-1})", 422,
     std::string(kShape) +
         "device_id: invalid value: integer `-1`, expected u16 at line 1 column 15",
     "wearer assignment"},
    {"/v1/control/stages", nullptr, nullptr, R"({"stage":"active"})", R"({"stage":7})", 422,
     std::string(kShape) +
         "stage: invalid type: integer `7`, expected a string at line 1 column 10",
     "stage switching"},
    {"/v1/control/questionnaires", nullptr, nullptr, R"({"questionnaireId":"q1"})",
     R"({"questionnaire_id":"a","questionnaireId":"b"})", 422,
     std::string(kShape) + "duplicate field `questionnaire_id` at line 1 column 41",
     "questionnaire answers"},
    {"/v1/control/notes", nullptr, nullptr, R"({"text":"hello"})", R"({"text":"x")", 400,
     std::string(kSyntax) + "EOF while parsing an object at line 1 column 11", "participant notes"},
    {"/v1/control/devices/3/wearer", "/v1/control/devices/65536/wearer",
     "Invalid URL: Cannot parse `65536` to a `u16`", R"({"wearer_name":"Ann"})", "[]", 422,
     std::string(kShape) +
         "invalid length 0, expected struct AssignWearerInput with 15 elements at line 1 column 2",
     "wearer assignment"},
    {"/v1/control/devices/3/stage", "/v1/control/devices/-1/stage",
     "Invalid URL: Cannot parse `-1` to a `u16`", R"([5,"active",null,null,null,null])", "", 400,
     std::string(kSyntax) + "EOF while parsing a value at line 1 column 0", "stage switching"},
    {"/v1/control/devices/3/questionnaire", "/v1/control/devices/7a/questionnaire",
     "Invalid URL: Cannot parse `7a` to a `u16`", "{}", "5", 422,
     std::string(kShape) +
         "invalid type: integer `5`, expected struct QuestionnaireInput at line 1 column 1",
     "questionnaire answers"},
    {"/v1/control/devices/3/questionnaire_status", "/v1/control/devices/+/questionnaire_status",
     "Invalid URL: Cannot parse `+` to a `u16`",
     R"({"slot":"pre","state":"started","answered_question_ids":[],"idempotency_key":"k"})",
     R"({"slot":"pre","status":"started","answered_question_ids":[],"idempotency_key":"k"})", 422,
     std::string(kShape) + "missing field `state` at line 1 column 82", "questionnaire status"},
    {"/v1/control/devices/3/notes", "/v1/control/devices/%FF/notes",
     "Invalid URL: Invalid UTF-8 in `id`", R"({"text":"t","device_id":9})", R"({"text":null})", 422,
     std::string(kShape) + "text: invalid type: null, expected a string at line 1 column 12",
     "participant notes"},
    {"/v1/control/devices/3/recording", "/v1/control/devices/%20/recording",
     "Invalid URL: Cannot parse ` ` to a `u16`", R"({"recording":true})", R"({"recording":1})", 422,
     std::string(kShape) +
         "recording: invalid type: integer `1`, expected a boolean at line 1 column 14",
     "recording control"},
    {"/v1/devices/3/time", "/v1/devices/3.0/time", "Invalid URL: Cannot parse `3.0` to a `u16`",
     R"({"epochMs":1700000000000})", R"({"epoch_ms":1,"epochMs":2})", 422,
     std::string(kShape) + "duplicate field `epoch_ms` at line 1 column 23", "device time setting"},
    {"/v1/gateways/3/time", "/v1/gateways/4294967296/time",
     "Invalid URL: Cannot parse `4294967296` to a `u32`", R"({"epoch":1,"tz_offset_minutes":0})",
     R"({"epoch":1,"epoch_ms":2})", 422,
     std::string(kShape) + "missing field `tz_offset_minutes` at line 1 column 24",
     "gateway time setting"},
};

// The order of the checks is shown by requests that are wrong in several ways at once: the answer
// tells which check came first.
TEST_F(ControlRoutes, EachRouteRefusesBadPartsBeforeItsHandlerRuns) {
  for (const auto& c : kRoutes) {
    SCOPED_TRACE(c.path);
    log::CaptureSink cap(log::Level::Debug);
    auto good = server.request("POST", c.path, c.good_body, kJsonCt);
    const auto built = built_answer(c.path);
    EXPECT_EQ(good.status, built ? built->status : 501u) << good.body;
    if (!built) {
      // These two operations put their refusal into a command answer, so only the command name is
      // looked for instead of comparing the whole body.
      if (std::string_view(c.what) == "wearer assignment")
        EXPECT_NE(good.body.find(R"("command":"assign_wearer")"), std::string::npos) << good.body;
      else if (std::string_view(c.what) == "questionnaire answers")
        EXPECT_NE(good.body.find(R"("command":"questionnaire")"), std::string::npos) << good.body;
      else
        EXPECT_EQ(good.body, not_built(c.what));
    }
    // Asserted first because the next line dereferences the pointer.
    ASSERT_NE(good.header("content-type"), nullptr);
    EXPECT_EQ(*good.header("content-type"), built ? built->content_type : "application/json");
    if (!built) {
      // A 501 alone could come from elsewhere; the log record proves that the request went through
      // the glue to the expected operation.
      ASSERT_NE(handler_record(cap.records()), nullptr);
      EXPECT_EQ(field_text(*handler_record(cap.records()), "handler"),
                '"' + std::string(c.what) + '"');
    }
    // Drops the good request's record, so that the check for no record further down covers just
    // the refused requests.
    cap.clear();

    auto bad = server.request("POST", c.path, c.bad_body, kJsonCt);
    EXPECT_EQ(bad.status, c.bad_status);
    EXPECT_EQ(bad.body, c.bad_text);
    ASSERT_NE(bad.header("content-type"), nullptr);
    EXPECT_EQ(*bad.header("content-type"), "text/plain; charset=utf-8");

    // The media type is checked before the body is read.
    auto untyped = server.request("POST", c.path, c.good_body, {{"content-type", "text/json"}});
    // text/json is refused even though the body is good: it is neither application/json nor a
    // +json type.
    EXPECT_EQ(untyped.status, 415u);
    EXPECT_EQ(untyped.body, "Expected request with `Content-Type: application/json`");
    if (c.bad_path) {
      // The path parameter is refused first, whatever the body holds.
      auto r = server.request("POST", c.bad_path, c.bad_body, {});
      // This request has no content type and a bad body as well, yet gets the path error, so the
      // path is checked before the media type and the body.
      EXPECT_EQ(r.status, 400u);
      EXPECT_EQ(r.body, c.bad_path_text);
    }
    // Has effect on the routes with placeholder operations, as a built handler does not write this
    // record in any case.
    EXPECT_EQ(handler_record(cap.records()), nullptr);

    // A vendor type with the +json suffix counts as JSON, and the charset parameter does not get
    // in the way.
    auto vendor = server.request("POST", c.path, c.good_body,
                                 {{"content-type", "application/vnd.lab+json; charset=utf-8"}});
    EXPECT_EQ(vendor.status, built ? built->status : 501u);
  }
}

TEST_F(ControlRoutes, OversizedBodyIs413OnEveryRoute) {
  // One byte over the limit. Blanks alone would be a syntax error with status 400, so the 413
  // shows that the size is checked before parsing.
  std::string big(kBodyLimit + 1, ' ');
  for (const auto& c : kRoutes) {
    auto r = server.request("POST", c.path, big, kJsonCt);
    EXPECT_EQ(r.status, 413u) << c.path;
    EXPECT_EQ(r.body, "Failed to buffer the request body: length limit exceeded") << c.path;
  }
}

TEST_F(ControlRoutes, DeviceIdReachingTheHandler) {
  // With the setting off, the questionnaire status handler gives its disabled answer, which names
  // the device and the request without needing a prepared participant.
  server.runtime->write()->config.questionnaire_status_enabled = false;
  struct Case {
    const char* path;
    const char* body;
    // Compared as text, so None stands for an absent id and 0 for the real device 0. The path is
    // percent-decoded before parsing: %31%32 gives 12. A leading plus or zeros are accepted, so +7
    // and 007 both give 7.
    const char* device_id;  // as the handler saw it
  } cases[] = {
      // The path id replaces the body's on the per-device routes.
      {"/v1/control/devices/9/stage", R"({"stage":"active","device_id":5})", "9"},
      {"/v1/control/devices/9/stage", R"({"stage":"active"})", "9"},
      {"/v1/control/devices/0/stage", R"({"stage":"active"})", "0"},
      {"/v1/control/devices/65535/stage", R"({"stage":"active"})", "65535"},
      {"/v1/control/devices/+7/notes", R"({"text":"t","device_id":1})", "7"},
      {"/v1/control/devices/%31%32/notes", R"({"text":"t"})", "12"},
      {"/v1/control/devices/007/questionnaire", R"({"device_id":300})", "7"},
      {"/v1/control/devices/4/questionnaire_status",
       R"({"device_id":5,"slot":"s","state":"x","answered_question_ids":[],"idempotency_key":"k"})",
       "4"},
      {"/v1/control/devices/8/wearer", R"({"device_id":2})", "8"},
      // The recording and time routes pass the path id beside the body.
      {"/v1/control/devices/6/recording", R"({"recording":false})", "6"},
      {"/v1/devices/6/time", R"({"epoch":1})", "6"},
      {"/v1/gateways/4294967295/time", R"({"epoch":1,"tz_offset_minutes":0})", "4294967295"},
      // The routes without a path id hand the body's own on, or none.
      {"/v1/control/stages", R"({"stage":"active","device_id":5})", "5"},
      {"/v1/control/stages", R"({"stage":"active"})", "None"},
      {"/v1/control/notes", R"({"text":"t","device_id":null})", "None"},
      {"/v1/control/command", R"({"command":"c","device_id":11})", "11"},
      {"/v1/control/wearers", R"({"device_id":2})", "2"},
  };
  for (const auto& c : cases) {
    log::CaptureSink cap(log::Level::Debug);
    auto r = server.request("POST", c.path, c.body, kJsonCt);
    // Held in a local because rec points into it.
    auto recs = cap.records();
    const log::Record* rec = handler_record(recs);
    // A built handler names the device (or gateway) in its answer; a placeholder in its log.
    std::string seen = rec ? field_text(*rec, "device_id") : answer_member(r, "device_id");
    // The gateway route has no device, so the id from the path is looked up under the other member
    // name. 4294967295 is the largest u32 and must come back whole.
    if (std::string_view(c.path).starts_with("/v1/gateways/"))
      seen = answer_member(r, "gateway_id");
    EXPECT_EQ(seen, c.device_id) << c.path << " " << c.body << " " << r.body;
  }
}

TEST_F(ControlRoutes, RequestIdFromTheFirstReadableHeader) {
  server.runtime->write()->config.questionnaire_status_enabled = false;
  // Holds the fields this body type requires; with a bare {} the request would be refused before
  // the request id showed up anywhere.
  const char* status_body =
      R"({"slot":"s","state":"x","answered_question_ids":[],"idempotency_key":"k"})";
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    // Blanks and tabs around the id are trimmed, a value of blanks counts as none, and so does one
    // with bytes outside ASCII. Of two headers the first is taken.
    const char* request_id;
  } cases[] = {
      {{}, "None"},
      {{{"x-request-id", "  req-1\t"}}, "\"req-1\""},
      {{{"x-request-id", "first"}, {"x-request-id", "second"}}, "\"first\""},
      {{{"x-request-id", "   "}}, "None"},
      {{{"x-request-id", "caf\xc3\xa9"}}, "None"},
  };
  for (const char* path : {"/v1/control/devices/2/questionnaire_status",
                           "/v1/control/devices/2/wearer", "/v1/control/wearers"}) {
    for (const auto& c : cases) {
      // Copied because the content type is added to it, while the table row is used again for the
      // next path.
      auto headers = c.headers;
      headers.emplace_back("content-type", "application/json");
      log::CaptureSink cap(log::Level::Debug);
      bool status_route = std::string_view(path).ends_with("questionnaire_status");
      auto r = server.request("POST", path, status_route ? status_body : "{}", headers);
      auto recs = cap.records();
      const log::Record* rec = handler_record(recs);
      // The questionnaire status handler is built: its disabled answer carries the request id.
      EXPECT_EQ(rec ? field_text(*rec, "request_id") : answer_member(r, "request_id"), c.request_id)
          << path << " " << r.body;
    }
  }
}

TEST_F(ControlRoutes, WearerAssignSpans) {
  using V = std::vector<std::string>;
  // Both id fields show the same value in these cases. The body with wearer_name still expects
  // None in participant_id, so the name does not find its way into the span.
  auto span = [](const char* id) {
    return V{"[wearer_assign]", std::string("device_id=") + id, std::string("participant_id=") + id,
             "participant_uid=None", "phase_status=None"};
  };
  // Ten entries, the outer span's five followed by the inner span's five. The second list is a
  // separate vector, as inserting a vector's own range into itself is not allowed.
  auto twice = [&](const char* id) {
    V v = span(id);
    V inner = span(id);
    v.insert(v.end(), inner.begin(), inner.end());
    return v;
  };
  struct Case {
    const char* path;
    const char* body;
    V spans;
  } cases[] = {
      {"/v1/control/wearers", R"({"device_id":4})", span("4")},
      {"/v1/control/wearers", R"({"device_id":null,"wearer_name":"A"})", span("None")},
      {"/v1/control/wearers", "{}", span("None")},
      // The device route nests the wearers handling's span in its own, both with the path id.
      {"/v1/control/devices/9/wearer", R"({"device_id":4})", twice("9")},
      {"/v1/control/devices/9/wearer", "{}", twice("9")},
  };
  for (const auto& c : cases) {
    log::CaptureSink cap(log::Level::Debug);
    auto r = server.request("POST", c.path, c.body, kJsonCt);
    EXPECT_EQ(r.status, 501u);
    auto recs = cap.records();
    const log::Record* rec = handler_record(recs);
    // Stops the test here, as the lines below read through rec.
    ASSERT_NE(rec, nullptr) << c.path;
    EXPECT_EQ(span_fields(*rec), c.spans) << c.path << " " << c.body;
    for (const auto& s : rec->spans) {
      EXPECT_EQ(s.level, log::Level::Info);
      EXPECT_EQ(s.target, "tzor_ops_runtime::api_server");
    }
  }
}

// The only test that sends a non-null wearer_id: the flag it watches lives for the process.
TEST(ControlRoutesDeprecation, WearerIdWarningIsLoggedOncePerProcess) {
  // Two servers in one process, built with different arguments, show that the flag belongs to the
  // process and not to a server.
  ServerFixture internal;
  ServerFixture external(true);
  internal.state.participant_operations = operation_placeholders();
  external.state.participant_operations = operation_placeholders();
  ASSERT_NE(internal.start(), 0);
  ASSERT_NE(external.start(), 0);
  const std::string msg =
      "wearer_id field in payload is deprecated; use participant_id + participant_uid (PLAN "
      "P0.21)";
  // One sink covers the whole table, so the counts below add up from case to case.
  log::CaptureSink cap(log::Level::Warn);
  struct Case {
    ServerFixture* server;
    const char* path;
    const char* body;
    // The running total after this request, which makes the order of the rows matter. Null does
    // not warn, and neither does an assign_wearer command carrying the field. The first string,
    // w1, raises the total to 1; after that, neither the other server nor an empty string adds to
    // it.
    std::size_t warnings_so_far;
  } cases[] = {
      {&internal, "/v1/control/wearers", R"({"wearer_id":null})", 0},
      {&external, "/v1/control/devices/1/wearer", R"({"wearer_id":null,"device_id":2})", 0},
      {&internal, "/v1/control/command", R"({"command":"assign_wearer","wearer_id":"w"})", 0},
      {&internal, "/v1/control/devices/1/wearer", R"({"wearer_id":"w1"})", 1},
      {&external, "/v1/control/wearers", R"({"wearer_id":"w2"})", 1},
      {&internal, "/v1/control/wearers", R"({"wearer_id":""})", 1},
  };
  for (const auto& c : cases) {
    auto r = c.server->request("POST", c.path, c.body, kJsonCt);
    EXPECT_EQ(r.status, 501u) << c.path;
    EXPECT_EQ(cap.count(log::Level::Warn, msg), c.warnings_so_far) << c.path << " " << c.body;
  }
  auto recs = cap.records();
  auto it = std::find_if(recs.begin(), recs.end(), [&](const auto& r) { return r.message == msg; });
  ASSERT_NE(it, recs.end());
  EXPECT_EQ(it->target, "deprecation");
  // Logged inside both spans of the device wearer route.
  ASSERT_EQ(it->spans.size(), 2u);
  EXPECT_EQ(it->spans[1].name, "wearer_assign");
}

// The questionnaire status route answers a refusal as plain text, its status from the one
// mapping of participant errors.
TEST(ControlRoutesAnswers, QuestionnaireStatusResultBecomesTheAnswer) {
  // Success gives JSON with sorted keys, so device_id is written before ok although it was put in
  // second. A refusal gives just the message: an empty message means an empty body that still has
  // its content type, and the extra reason beside busy does not appear.
  struct Case {
    participants::OperationResult result;
    unsigned status;
    const char* content_type;
    const char* body;
  } cases[] = {
      {json::Value::object({{"ok", json::Value(true)}, {"device_id", json::Value(3)}}), 200,
       "application/json", R"({"device_id":3,"ok":true})"},
      {std::unexpected(ParticipantError{ParticipantErrc::invalid, "slot is required"}), 400,
       "text/plain; charset=utf-8", "slot is required"},
      {std::unexpected(ParticipantError{ParticipantErrc::conflict, ""}), 409,
       "text/plain; charset=utf-8", ""},
      {std::unexpected(ParticipantError{ParticipantErrc::failed, "busy", "reason_not_shown"}), 500,
       "text/plain; charset=utf-8", "busy"},
  };
  for (auto& c : cases) {
    Response r = questionnaire_status_answer(c.result);
    EXPECT_EQ(r.status, c.status);
    ASSERT_NE(r.header("content-type"), nullptr);
    EXPECT_EQ(*r.header("content-type"), c.content_type);
    EXPECT_EQ(r.body_view(), c.body);
  }
}

}  // namespace
}  // namespace tzor::ops_runtime::api
