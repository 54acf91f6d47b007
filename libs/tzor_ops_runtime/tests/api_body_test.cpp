// Request body decoding: the refusal texts and statuses callers see, and the decoded members.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "api_server/documents.hpp"
#include "tzor/json/body.hpp"
#include "tzor/json/write.hpp"

namespace tzor::ops_runtime::api {
namespace {

using documents::decode_request;

// The refusal a route's decoding step gives a request, none when the body decodes.
using Decode = std::optional<Response> (*)(const Request&);
// Turns decoding around so that a refusal is the result: an empty optional means the body was
// accepted. The decoded document is dropped, which gives all document types the same function
// signature and lets one table test them together.
template <class T>
std::optional<Response> refusal_of(const Request& req) {
  auto doc = decode_request<T>(req);
  if (doc) return std::nullopt;
  return std::move(doc.error());
}
// The constants below need static storage, because the rows of the refusal table hold pointers to
// them.
constexpr Decode kExternalMarkerInput = &refusal_of<documents::ExternalMarkerInput>;
constexpr Decode kExternalSessionEventInput = &refusal_of<documents::ExternalSessionEventInput>;
constexpr Decode kAudienceCountInput = &refusal_of<documents::AudienceCountInput>;
constexpr Decode kSpeechActivityInput = &refusal_of<documents::SpeechActivityInput>;

// An empty content_type adds no header at all, which is how the tests build a request without one.
// Method and path stay the same for all document types, so the outcomes tested here depend on the
// headers, the body and the body size flag.
Request json_request(std::string body, std::string content_type = "application/json") {
  Request r;
  r.method = "POST";
  r.path = "/v1/markers";
  if (!content_type.empty()) r.headers.emplace_back("content-type", std::move(content_type));
  r.body = std::move(body);
  return r;
}

// doc points to one of the Decode constants above, and an empty content_type means that the header
// is absent, as in json_request.
struct Refusal {
  const char* name;
  const Decode* doc;
  std::string body;
  std::string content_type;
  unsigned status;
  std::string text;
};

// Pins three groups of refusals: 415 for the content type, 400 for text that is not valid JSON,
// and 422 for valid JSON of the wrong shape. Callers see these texts, so wording, path and column
// are all compared exactly.
TEST(ApiBodyRefusals, AnswerWithTheFrameworkTexts) {
  // Syntax faults. They also cover a number too large for a double (1e400 in value) and an array
  // with more elements than the type has: [1,null,null,null,2] is stopped at column 19, the fifth
  // element, as trailing characters.
  const std::string p400 = "Failed to parse the request body as JSON: ";
  // Shape faults. A fault inside a member carries its path, nested ones joined by a dot as in
  // client.client_id, while faults of the whole document, such as a missing field, have none. The
  // column is that of the last character read: in {"label":"a","marker_code":1.0} the value ends
  // at column 30.
  const std::string p422 = "Failed to deserialize the JSON body into the target type: ";
  // Large integers fail in two ways. 9223372036854775808 still fits an unsigned 64-bit number and
  // is reported as an integer out of range, but 18446744073709551616 does not and is reported as a
  // floating point number. A repeated key is refused as soon as its name is read, even if the
  // first value was null. Arrays that are too short are a 422, unlike those that are too long.
  const Refusal cases[] = {
      {"no content type", &kExternalMarkerInput, R"({"label":"x"})", "", 415,
       "Expected request with `Content-Type: application/json`"},
      {"text/json", &kExternalMarkerInput, R"({"label":"x"})", "text/json", 415,
       "Expected request with `Content-Type: application/json`"},
      {"text/plain", &kExternalMarkerInput, R"({"label":"x"})", "text/plain", 415,
       "Expected request with `Content-Type: application/json`"},
      {"empty body", &kExternalMarkerInput, "", "application/json", 400,
       p400 + "EOF while parsing a value at line 1 column 0"},
      {"missing label", &kExternalMarkerInput, "{}", "application/json", 422,
       p422 + "missing field `label` at line 1 column 2"},
      {"top-level string", &kExternalSessionEventInput, R"("x")", "application/json", 422,
       p422 + "invalid type: string \"x\", expected struct ExternalSessionEventInput at line 1 "
              "column 3"},
      {"top-level number", &kAudienceCountInput, "5", "application/json", 422,
       p422 + "invalid type: integer `5`, expected struct AudienceCountInput at line 1 column 1"},
      {"duplicate source after null", &kExternalMarkerInput,
       R"({"label":"a","source":null,"source":"b"})", "application/json", 422,
       p422 + "duplicate field `source` at line 1 column 35"},
      {"marker_code as float", &kExternalMarkerInput, R"({"label":"a","marker_code":1.0})",
       "application/json", 422,
       p422 + "marker_code: invalid type: floating point `1.0`, expected i64 at line 1 column 30"},
      {"marker_id as string", &kExternalMarkerInput, R"({"label":"a","marker_id":"7"})",
       "application/json", 422,
       p422 + "marker_id: invalid type: string \"7\", expected i64 at line 1 column 28"},
      {"device_id beyond i64", &kExternalMarkerInput,
       R"({"label":"a","device_id":9223372036854775808})", "application/json", 422,
       p422 + "device_id: invalid value: integer `9223372036854775808`, expected i64 at line 1 "
              "column 44"},
      {"count null", &kAudienceCountInput, R"({"count":null})", "application/json", 422,
       p422 + "count: invalid type: null, expected i64 at line 1 column 13"},
      {"speaking as number", &kSpeechActivityInput, R"({"speaking":1})", "application/json", 422,
       p422 + "speaking: invalid type: integer `1`, expected a boolean at line 1 column 13"},
      {"client as string", &kExternalSessionEventInput, R"({"kind":"k","client":"me"})",
       "application/json", 422,
       p422 + "client: invalid type: string \"me\", expected struct ClientIdentityInput at line 1 "
              "column 25"},
      {"client_id as number", &kExternalSessionEventInput,
       R"({"kind":"k","client":{"client_id":5}})", "application/json", 422,
       p422 + "client.client_id: invalid type: integer `5`, expected a string at line 1 column 35"},
      {"client array of three", &kExternalSessionEventInput,
       R"({"kind":"k","client":["a","b","c"]})", "application/json", 422,
       p422 + "client: invalid length 3, expected struct ClientIdentityInput with 4 elements at "
              "line 1 column 34"},
      {"marker array of seven", &kExternalMarkerInput, R"([1,"a",null,null,null,null,null])",
       "application/json", 422,
       p422 + "invalid length 7, expected struct ExternalMarkerInput with 10 elements at line 1 "
              "column 32"},
      {"event array of five", &kExternalSessionEventInput, R"(["k",null,null,null,null])",
       "application/json", 422,
       p422 + "invalid length 5, expected struct ExternalSessionEventInput with 6 elements at line "
              "1 column 25"},
      {"audience array one too many", &kAudienceCountInput, R"([1,null,null,null,2])",
       "application/json", 400, p400 + "trailing characters at line 1 column 19"},
      {"kind under event_type", &kExternalSessionEventInput, R"({"event_type":"x"})",
       "application/json", 422, p422 + "missing field `kind` at line 1 column 18"},
      {"unknown key with malformed value", &kExternalMarkerInput, R"({"label":"a","extra":[1,})",
       "application/json", 400, p400 + "extra: expected value at line 1 column 25"},
      {"unterminated object", &kExternalMarkerInput, R"({"label":"a")", "application/json", 400,
       p400 + "EOF while parsing an object at line 1 column 12"},
      {"end after a comma", &kExternalMarkerInput, R"({"label":"a",)", "application/json", 400,
       p400 + "EOF while parsing a value at line 1 column 13"},
      {"marker_code minus zero", &kExternalMarkerInput, R"({"label":"a","marker_code":-0})",
       "application/json", 422,
       p422 + "marker_code: invalid type: floating point `-0.0`, expected i64 at line 1 column 29"},
      {"value beyond f64", &kExternalMarkerInput, R"({"label":"a","value":1e400})",
       "application/json", 400, p400 + "value: number out of range at line 1 column 26"},
      {"speech array of six", &kSpeechActivityInput, R"([true,null,null,null,null,null])",
       "application/json", 422,
       p422 + "invalid length 6, expected struct SpeechActivityInput with 7 elements at line 1 "
              "column 31"},
      {"audience element after the last", &kAudienceCountInput, R"([3,1e2,null,null7])",
       "application/json", 400, p400 + "trailing characters at line 1 column 17"},
      {"count beyond u64", &kAudienceCountInput, R"({"count":18446744073709551616})",
       "application/json", 422,
       p422 +
           "count: invalid type: floating point `18446744073709552000.0`, expected i64 at line 1 "
           "column 29"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two steps: the row's pointer is dereferenced to get the function, which is then called.
    auto got = (*c.doc)(json_request(c.body, c.content_type));
    // Must be an ASSERT, since the checks below read through the optional.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->status, c.status);
    EXPECT_EQ(got->body, c.text);
    // header returns a pointer that is null when the header is absent, so this guards the
    // dereference in the next check.
    ASSERT_NE(got->header("content-type"), nullptr);
    EXPECT_EQ(*got->header("content-type"), "text/plain; charset=utf-8");
  }
}

// The body is empty and would give a 400 for the end of input if it were decoded. Getting 413
// shows that the size is judged first.
TEST(ApiBodyRefusals, BodyOverTheLimitIsRefusedBeforeDecoding) {
  Request r = json_request("");
  // Only the flag is set; no large body is needed, as the decoding step reads the limit result
  // from the request.
  r.body_size = BodySize::too_large;
  auto got = kExternalMarkerInput(r);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->status, 413);
  EXPECT_EQ(got->body, "Failed to buffer the request body: length limit exceeded");
}

// The same deep value is tried in two places, and only the place decides the outcome: it passes
// under a key that names no member and fails under value, which is kept.
TEST(ApiBodyRefusals, NestingBeyondTheBudgetIsASyntaxFault) {
  // 200 opening and 200 closing brackets are balanced, so depth is the only thing that can be
  // refused.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  // Skipped under an unknown key: checked for form only, however deep.
  auto skipped = kExternalMarkerInput(json_request(R"({"label":"a","x":)" + deep + "}"));
  EXPECT_FALSE(skipped.has_value()) << skipped->body;
  // The refusal counts as a syntax fault, hence 400 and not 422, and its text names the member.
  auto kept = kExternalMarkerInput(json_request(R"({"label":"a","value":)" + deep + "}"));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->status, 400);
  EXPECT_NE(kept->body.find("value: recursion limit exceeded"), std::string::npos) << kept->body;
}

// The type is compared without regard to case, and a +json suffix is enough if a name stands
// before it: application/vnd.tzor+json passes, application/+json does not. The body is the same
// valid one throughout, so a refusal can only come from the header.
TEST(ApiBodyContentType, AcceptsJsonMediaTypesOnly) {
  struct Case {
    const char* value;
    bool ok;
  } cases[] = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"application/vnd.tzor+json", true},
      {"Application/JSON", true},
      {"application/+json", false},
      {"text/json", false},
      {"application/jsonx", false},
      {"application/json\x01", false},
      {"json", false},
      // Parameters must be well formed, as on every other route.
      {"application/json; charset", false},
      {"application/json; charset=\"utf-8\"", true},
  };
  for (const auto& c : cases) {
    auto got = kExternalMarkerInput(json_request(R"({"label":"x"})", c.value));
    // A value in got is a refusal, so the expected flag is compared with its negation.
    EXPECT_EQ(!got.has_value(), c.ok) << c.value;
    if (got) {
      EXPECT_EQ(got->status, 415u) << c.value;
    }
  }
  // A missing header is refused like a wrong one; there is no default to JSON.
  auto none = kExternalMarkerInput(json_request(R"({"label":"x"})", ""));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->status, 415u);
}

// Covers the two ways to send a document, as an object with names or as an array by position, and
// how optional members treat null.
TEST(ApiBodyDecoding, ObjectAndArrayFormsGiveTheSameMembers) {
  // Two lenient points are fixed here: text after the closing brace is ignored, which the timer
  // document refuses, and "Label" is skipped as an unknown key because names are case-sensitive.
  auto obj = decode_request<documents::ExternalMarkerInput>(json_request(
      R"({"label":"L","marker_code":7,"value":{"b":1,"a":2,"a":3},"Label":"skipped"} trailing)"));
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(obj.has_value()) << obj.error().body;
  EXPECT_EQ(obj->label, "L");
  EXPECT_EQ(*obj->marker_code, 7);
  // Free JSON members: keys sorted, the last duplicate wins.
  EXPECT_EQ(json::to_string(*obj->value), R"({"a":3,"b":1})");

  // Position decides the member: marker_code is first, label second and value eighth, with nulls
  // for the five between. The array ends before marker_id, the tenth, which is why it stays empty.
  auto arr = decode_request<documents::ExternalMarkerInput>(
      json_request(R"([7,"L",null,null,null,null,null,{"a":3,"b":1}])"));
  ASSERT_TRUE(arr.has_value()) << arr.error().body;
  EXPECT_EQ(arr->label, "L");
  EXPECT_EQ(*arr->marker_code, 7);
  EXPECT_FALSE(arr->marker_id.has_value());

  // An integer is accepted for a floating point member, so 1 becomes 1.0. The reverse is refused,
  // as the marker_code 1.0 case above shows.
  auto conf =
      decode_request<documents::AudienceCountInput>(json_request(R"({"count":3,"confidence":1})"));
  ASSERT_TRUE(conf.has_value());
  EXPECT_EQ(*conf->confidence, 1.0);

  // An explicit null equals an absent member, even for value, which can otherwise hold any JSON:
  // the result is an empty optional, not a JSON null.
  auto nulls = decode_request<documents::ExternalSessionEventInput>(
      json_request(R"({"kind":"k","value":null,"client":null})"));
  ASSERT_TRUE(nulls.has_value());
  EXPECT_FALSE(nulls->value.has_value());
  EXPECT_FALSE(nulls->client.has_value());
}

// The last two of the ten marker positions, rule_id and marker_id, may be missing from an array.
// Lengths 8, 9 and 10 therefore decode, while the refusal table shows that 7 does not.
TEST(ApiBodyDecoding, ShortMarkerArraysAndSkippedValuesDecode) {
  struct Case {
    std::string body;
    std::optional<std::string> rule_id;
    std::optional<std::int64_t> marker_id;
  } cases[] = {
      {R"([1,"a",null,null,null,null,null,null])", std::nullopt, std::nullopt},
      {R"([1,"a",null,null,null,null,null,null,"r"])", "r", std::nullopt},
      {R"([1,"a",null,null,null,null,null,null,"r",9])", "r", 9},
      // A value under a key that names no member is only checked for form.
      {R"({"label":"a","extra":1e400})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = decode_request<documents::ExternalMarkerInput>(json_request(c.body));
    ASSERT_TRUE(got.has_value()) << c.body << ": " << got.error().body;
    EXPECT_EQ(got->label, "a") << c.body;
    EXPECT_EQ(got->rule_id, c.rule_id) << c.body;
    EXPECT_EQ(got->marker_id, c.marker_id) << c.body;
  }
}

// An absent duration means 120000, be it an empty body, an empty object or array, or a null. A
// body of blanks is different: it is parsed as JSON and refused. Zero parses correctly but has its
// own error code, so callers can tell a bad value from a bad body.
TEST(ApiBodyDecoding, TimerStartDurationsAndApiErrors) {
  struct Case {
    std::string body;
    std::uint64_t duration;  // 0: refused
    const char* error;
    const char* message;
  };
  const Case cases[] = {
      {"", 120000, "", ""},
      {"{}", 120000, "", ""},
      {"[]", 120000, "", ""},
      {R"({"duration_ms":null})", 120000, "", ""},
      {R"({"duration_ms":90})", 90, "", ""},
      {"[250]", 250, "", ""},
      {"  ", 0, "invalid_json",
       "could not parse request body: EOF while parsing a value at line 1 column 2"},
      {R"({"duration_ms":0})", 0, "invalid_duration_ms", "duration_ms must be greater than 0"},
      {R"({"duration_ms":"5"})", 0, "invalid_json",
       "could not parse request body: invalid type: string \"5\", expected u64 at line 1 column "
       "18"},
      {R"({"duration_ms":5} x)", 0, "invalid_json",
       "could not parse request body: trailing characters at line 1 column 19"},
      {"[1,2]", 0, "invalid_json",
       "could not parse request body: trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto r = documents::decode_timer_start(c.body);
    // Zero can serve as the sign for a refusal because the decoder never returns it: a duration of
    // 0 is itself refused.
    if (c.duration) {
      ASSERT_TRUE(r.has_value()) << c.body << ": " << r.error().message;
      EXPECT_EQ(*r, c.duration) << c.body;
    } else {
      ASSERT_FALSE(r.has_value()) << c.body;
      EXPECT_EQ(r.error().error, c.error) << c.body;
      EXPECT_EQ(r.error().message, c.message) << c.body;
    }
  }
}

// Messages here lack the member path that other documents show: a string as duration gives
// "invalid type" directly, with no "duration_ms: " in front. Text after the document is a fault,
// so "{} x" fails at column 4.
TEST(ApiBodyDecoding, TimerDocumentRefusesTrailingTextAndHasNoPaths) {
  struct Case {
    std::string body;
    std::string message;  // empty: decodes
  } cases[] = {
      {"{}", ""},
      {"[]", ""},
      {"[5]", ""},
      {" ", "EOF while parsing a value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1,2]", "trailing characters at line 1 column 4"},
      {R"({"duration_ms":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 17"},
      {R"({"duration_ms":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 18"},
      {R"({"duration_ms":"5"})", "invalid type: string \"5\", expected u64 at line 1 column 18"},
      {R"({"duration_ms":1,"duration_ms":2})", "duplicate field `duration_ms` at line 1 column 30"},
      {"true", "invalid type: boolean `true`, expected struct TimerStartInput at line 1 column 4"},
      {R"({"duration_ms":-0})",
       "invalid type: floating point `-0.0`, expected u64 at line 1 column 17"},
      {R"([1"a"])", "trailing characters at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto doc = documents::decode_timer_start(c.body);
    if (c.message.empty()) {
      EXPECT_TRUE(doc.has_value()) << c.body;
    } else {
      ASSERT_FALSE(doc.has_value()) << c.body;
      // Syntax and shape faults share this one code, unlike the 400 and 422 split of the other
      // documents; only the message tells them apart.
      EXPECT_EQ(doc.error().error, "invalid_json") << c.body;
      EXPECT_EQ(doc.error().message, "could not parse request body: " + c.message) << c.body;
    }
  }
}

}  // namespace
}  // namespace tzor::ops_runtime::api
