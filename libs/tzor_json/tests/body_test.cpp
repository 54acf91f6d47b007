/*
 * Tests the path from a request's content type and raw body to a typed record or an HTTP status
 * with its exact text. A small record declares its JSON fields, and two tables of cases drive the
 * checks: one for the media type test alone, one for the whole decoding step. The rows of the
 * second table also pin which check answers first when a request is wrong in several ways.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tzor/json/body.hpp"

namespace tzor::json {
namespace {

struct RecordingBody {
  bool recording = false;
  // Optional members may be absent from an object body. Only recording is required, so {} is
  // answered with a 422 that names it.
  std::optional<std::string> reason;
  std::optional<std::string> idempotency_key;
  std::optional<Value> client;
  static const Doc<RecordingBody>& json_doc() {
    using T = RecordingBody;
    // The order matters, because an array body fills the fields by position: [true,null,"k"] may
    // stop before client, which is left off, but [true] stops too early and fails as length 1. The
    // quoted name is what error texts show in place of the C++ type name.
    static const Doc<T> d("RecordingInput", {
                                                field<&T::recording>("recording"),
                                                field<&T::reason>("reason"),
                                                field<&T::idempotency_key>("idempotency_key"),
                                                field<&T::client>("client").left_off(),
                                            });
    return d;
  }
};

// Case and outer spaces do not matter, and a +json suffix under application counts as JSON. A
// parameter needs both a name and a value, so "; charset" and "; =utf-8" turn an otherwise good
// type down.
TEST(JsonContentType, JsonMediaTypesOnly) {
  struct Case {
    const char* value;
    bool json;
  };
  const Case cases[] = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"application/json;charset=\"utf-8\"", true},
      {"Application/JSON", true},
      {"application/vnd.api+json", true},
      {"application/problem+json; charset=utf-8", true},
      {" application/json ", true},
      {"text/plain", false},
      {"text/json", false},
      {"application/jsonx", false},
      {"application/xml", false},
      {"application/", false},
      {"application", false},
      {"", false},
      {"application/json; charset", false},
      {"application/json; =utf-8", false},
      {"application/json\x01", false},
      {"application/json\xc3\xa9", false},
      {"application json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_json_content_type(c.value), c.json) << c.value;
}

// Broken JSON gives 400 and sound JSON of the wrong shape gives 422. Unknown members are still
// parsed, so the bad array under x fails at column 26, the closing brace where a value was due.
// For a wrong type the column is the last byte of the value: "yes" fills columns 14 to 18, hence
// 18.
TEST(JsonDecodeBody, AnswersInOrderContentTypeLengthJson) {
  struct Case {
    std::optional<std::string> content_type;
    std::string body;
    int status;  // 0: decoded
    const char* text;
  };
  // The object takes 18 bytes, so the padding brings the body to exactly kMaxBodyBytes, the
  // largest size accepted. The 413 row adds one more space.
  const std::string big_ok = R"({"recording":true})" + std::string(kMaxBodyBytes - 18, ' ');
  const Case cases[] = {
      {"application/json", R"({"recording":true} and more)", 0, ""},
      {"application/json; charset=utf-8", big_ok, 0, ""},
      {"application/json", R"([true,null,"k"])", 0, ""},
      {std::nullopt, R"({"recording":true})", 415,
       "Expected request with `Content-Type: application/json`"},
      {"text/plain", R"({"recording":true})", 415,
       "Expected request with `Content-Type: application/json`"},
      // The content type is looked at before the length, the length before the JSON.
      {"text/plain", std::string(kMaxBodyBytes + 1, '{'), 415,
       "Expected request with `Content-Type: application/json`"},
      {"application/json", big_ok + " ", 413,
       "Failed to buffer the request body: length limit exceeded"},
      {"application/json", "{}", 422,
       "Failed to deserialize the JSON body into the target type: missing field `recording` at "
       "line 1 column 2"},
      {"application/json", "", 400,
       "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
      {"application/json", R"("x")", 422,
       "Failed to deserialize the JSON body into the target type: invalid type: string \"x\", "
       "expected struct RecordingInput at line 1 column 3"},
      {"application/json", R"({"recording":"yes"})", 422,
       "Failed to deserialize the JSON body into the target type: recording: invalid type: "
       "string \"yes\", expected a boolean at line 1 column 18"},
      {"application/json", R"({"recording":true,"x":[1,}})", 400,
       "Failed to parse the request body as JSON: x: expected value at line 1 column 26"},
      {"application/json", R"([true,null,null,null,1])", 400,
       "Failed to parse the request body as JSON: trailing characters at line 1 column 22"},
      {"application/json", R"([true])", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 1, expected "
       "struct RecordingInput with 4 elements at line 1 column 6"},
  };
  for (const auto& c : cases) {
    // An empty optional stands for a request without the header. The view points into the row,
    // which outlives the call.
    auto r = decode_body<RecordingBody>(
        c.content_type ? std::optional<std::string_view>(*c.content_type) : std::nullopt, c.body);
    // Cut short so that a failure on a body at the size limit does not print all of it.
    const std::string label = c.body.substr(0, 40);
    if (c.status == 0) {
      // ASSERT leaves the test here, since reading the record out of a failed result would be
      // undefined.
      ASSERT_TRUE(r.has_value()) << label << ": " << r.error().text;
      EXPECT_TRUE(r->recording);
    } else {
      ASSERT_FALSE(r.has_value()) << label;
      EXPECT_EQ(r.error().status, c.status) << label;
      EXPECT_EQ(r.error().text, c.text) << label;
    }
  }
  EXPECT_EQ(body_read_failure("connection reset").text,
            "Failed to buffer the request body: connection reset");
}

}  // namespace
}  // namespace tzor::json
