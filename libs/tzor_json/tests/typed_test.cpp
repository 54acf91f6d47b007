/*
 * Checks reading and writing of C++ structs, enums, lists and maps as JSON. Each struct lists its
 * fields in `json_doc` and each enum its words in `json_words`; `read` works straight from text,
 * `read_value` from an already parsed tree, and `write` and `to_value` go the other way. The two
 * readers accept much the same documents but differ in their errors: text errors carry line and
 * column and follow input order, tree errors have no position and follow key order. The expected
 * texts fix both behaviours, so a change to a field list, its order or a word list shows up in
 * them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tzor/json/read.hpp"
#include "tzor/json/typed.hpp"

namespace tzor::json {
namespace {

// ---- a request-body style document: aliases, statuses, nested documents, paths -------------

enum class Status { Registered, Active, Done };
// The argument only selects the overload for this enum; its value is not used. Two words may share
// one enumerator: `upcoming` reads as Registered, but Registered is written as `registered`, the
// earlier entry. List order is also the order in which the unknown-variant message names the
// words. Matching is case-sensitive, so `Registered` is rejected.
const Words<Status>& json_words(Status) {
  static const Words<Status> w{{"registered", Status::Registered},
                               {"upcoming", Status::Registered},
                               {"active", Status::Active},
                               {"done", Status::Done}};
  return w;
}

// The fields are optional but not marked `left_off`, which matters in array form only: an object
// may omit any of them, while `["a","b","c"]` fails with length 3 against 4 elements.
struct Client {
  std::optional<std::string> client_id, client_name, client_role, client_platform;
  static const Doc<Client>& json_doc() {
    // The string is the name shown in errors, and it differs from the C++ type name. The order of
    // the fields is their position in array form and their order in `write`.
    static const Doc<Client> d("ClientIdentityInput",
                               {
                                   field<&Client::client_id>("client_id"),
                                   field<&Client::client_name>("client_name"),
                                   field<&Client::client_role>("client_role"),
                                   field<&Client::client_platform>("client_platform"),
                               });
    return d;
  }
};

// With both fields `left_off`, the array form may stop early: `["only comment"]` fills the first,
// and `[]` gives a present Study with both empty.
struct Study {
  std::optional<std::string> comment, electrode_distance;
  static const Doc<Study>& json_doc() {
    static const Doc<Study> d(
        "StudyInfoInput", {
                              field<&Study::comment>("comment").left_off(),
                              field<&Study::electrode_distance>("electrode_distance").left_off(),
                          });
    return d;
  }
};

// Mixes the kinds of field the reader tells apart: required ones (`questionnaire_id`, `status`,
// `answered_question_ids`), optional ones that may be absent or null, and `confirm`, which may be
// absent but not null.
struct Body {
  std::optional<std::uint16_t> device_id;
  std::string questionnaire_id;
  Status status = Status::Registered;
  std::vector<std::string> answered_question_ids;
  std::optional<Client> client;
  std::optional<Study> study_info;
  std::optional<Value> payload;
  std::optional<std::string> idempotency_key;
  std::optional<std::int64_t> epoch_ms;
  bool confirm = false;

  static const Doc<Body>& json_doc() {
    using T = Body;
    // An alias and its main name fill the same member, so giving both is a duplicate, reported
    // under the main name whichever came first. The ten entries have array positions 0 to 9;
    // moving one changes both the array form and the length errors below.
    static const Doc<T> d(
        "StatusBody", {
                          field<&T::device_id>("device_id"),
                          field<&T::questionnaire_id>("questionnaire_id").alias("questionnaireId"),
                          field<&T::status>("status").alias("questionnaire_status"),
                          field<&T::answered_question_ids>("answered_question_ids"),
                          field<&T::client>("client").left_off(),
                          field<&T::study_info>("study_info").left_off(),
                          field<&T::payload>("payload").left_off(),
                          field<&T::idempotency_key>("idempotency_key"),
                          field<&T::epoch_ms>("epoch_ms").alias("epochMs").left_off(),
                          field<&T::confirm>("confirm").defaulted(),
                      });
    return d;
  }
};

// With `paths` on, an error text starts with the route to the bad value, such as
// `client.client_id: `. Trailing text after the document is accepted.
const ReadOptions kApi{.allow_trailing = true, .paths = true};
// Holds just the required members, without braces, so that a test can append more before closing
// the object. Its size also enters the column sums below.
const std::string kMin = R"("questionnaire_id":"q","status":"done","answered_question_ids":[])";

struct BodyErrorCase {
  std::string in;
  const char* text;
  // Rows that leave this out expect Data: well-formed JSON that does not fit the type. Broken JSON
  // is Syntax, and input that ends too soon is Eof.
  ReadErrc code = ReadErrc::Data;
};

TEST(JsonRequestBodyRead, FailureTextsWithPathAndPosition) {
  // The first problem met in the text wins, so `{"device_id": 70000}` reports the range although
  // required fields are absent too; missing fields are looked for only once the closing brace is
  // reached, hence column 2 for `{}`. A bad scalar is reported at its last byte, and a duplicate
  // at the closing quote of the second key, even if the first value was null. A status that is
  // neither a string nor an object is a Syntax error, not a type error. Values under unknown keys
  // are dropped but must still be well-formed.
  const BodyErrorCase cases[] = {
      {R"({"device_id": 70000})",
       "device_id: invalid value: integer `70000`, expected u16 at line 1 column 19"},
      {R"({"device_id":-1})",
       "device_id: invalid value: integer `-1`, expected u16 at line 1 column 15"},
      {R"({"device_id":7.0})",
       "device_id: invalid type: floating point `7.0`, expected u16 at line 1 column 16"},
      {R"({"device_id":"7"})",
       "device_id: invalid type: string \"7\", expected u16 at line 1 column 16"},
      {R"({})", "missing field `questionnaire_id` at line 1 column 2"},
      {R"({"device_id":null})", "missing field `questionnaire_id` at line 1 column 18"},
      {R"({"questionnaire_id":"q","answered_question_ids":[]})",
       "missing field `status` at line 1 column 51"},
      {R"({"answered_question_ids":["q1",2]})",
       "answered_question_ids[1]: invalid type: integer `2`, expected a string at line 1 column "
       "32"},
      {R"({"answered_question_ids":"q1"})",
       "answered_question_ids: invalid type: string \"q1\", expected a sequence at line 1 column "
       "29"},
      {R"({"questionnaireId":"a","questionnaire_id":"b"})",
       "duplicate field `questionnaire_id` at line 1 column 41"},
      {R"({"questionnaire_id":"a","questionnaireId":"b"})",
       "duplicate field `questionnaire_id` at line 1 column 41"},
      {R"({"questionnaire_status":"done","status":"active"})",
       "duplicate field `status` at line 1 column 39"},
      {R"({"epochMs":5,"epoch_ms":6})", "duplicate field `epoch_ms` at line 1 column 23"},
      {R"({"idempotency_key":null,"idempotency_key":null})",
       "duplicate field `idempotency_key` at line 1 column 41"},
      {R"({"status":"Registered"})",
       "status: unknown variant `Registered`, expected one of `registered`, `upcoming`, "
       "`active`, `done` at line 1 column 22"},
      {R"({"status":5})", "status: expected value at line 1 column 11", ReadErrc::Syntax},
      {R"({"status":true})", "status: expected value at line 1 column 11", ReadErrc::Syntax},
      {R"({"status":["done"]})", "status: expected value at line 1 column 11", ReadErrc::Syntax},
      {R"({"status":null})", "status: expected value at line 1 column 11", ReadErrc::Syntax},
      {R"({"status":{"done":1}})",
       "status.done: invalid type: integer `1`, expected unit at line 1 column 19"},
      {R"({"status":{"active":null,"x":1}})", "status: expected value at line 1 column 25",
       ReadErrc::Syntax},
      {R"({"status":{}})", "status: expected value at line 1 column 12", ReadErrc::Syntax},
      {R"({"status":{5:null}})",
       "status: invalid type: integer `5`, expected variant identifier at line 1 column 12"},
      {R"({"status":{"Done":null}})",
       "status: unknown variant `Done`, expected one of `registered`, `upcoming`, `active`, "
       "`done` at line 1 column 17"},
      {R"({"status":{"done" null}})", "status: expected `:` at line 1 column 19", ReadErrc::Syntax},
      {R"({"client":{"client_id":5}})",
       "client.client_id: invalid type: integer `5`, expected a string at line 1 column 24"},
      {R"({"client":"x"})",
       "client: invalid type: string \"x\", expected struct ClientIdentityInput at line 1 column "
       "13"},
      {R"({"client":["a","b","c"]})",
       "client: invalid length 3, expected struct ClientIdentityInput with 4 elements at line 1 "
       "column 23"},
      {R"({"client":["a","b","c","d","e"]})", "client: trailing characters at line 1 column 28",
       ReadErrc::Syntax},
      {R"({"client":{"client_id":"a","client_id":"b"}})",
       "client: duplicate field `client_id` at line 1 column 38"},
      {R"({"study_info":{"electrode_distance":42}})",
       "study_info.electrode_distance: invalid type: integer `42`, expected a string at line 1 "
       "column 38"},
      {R"({"unknown":[1,2,}})", "unknown: expected value at line 1 column 17", ReadErrc::Syntax},
      {R"({"unknown":{"a":tru}})", "unknown: expected ident at line 1 column 20", ReadErrc::Syntax},
      {R"({"confirm":null})",
       "confirm: invalid type: null, expected a boolean at line 1 column 15"},
      {R"({"confirm":1})",
       "confirm: invalid type: integer `1`, expected a boolean at line 1 column 12"},
      {R"({"device_id":1 "x":2})", "expected `,` or `}` at line 1 column 16", ReadErrc::Syntax},
      {R"("x")", "invalid type: string \"x\", expected struct StatusBody at line 1 column 3"},
      {R"(null)", "invalid type: null, expected struct StatusBody at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0", ReadErrc::Eof},
      // Array form: members left off in the middle are passed over, the next one is named.
      {R"([7])",
       "invalid length 1, expected struct StatusBody with 10 elements at line 1 column 3"},
      {R"([7,"q","done",["a"]])",
       "invalid length 7, expected struct StatusBody with 10 elements at line 1 column 20"},
      {R"([7,"q","done",["a"],null,null,null,"k",1,true,0])",
       "trailing characters at line 1 column 47", ReadErrc::Syntax},
      {R"([7,"q","done",["a"],null,null,null,"k",1,true,])", "trailing comma at line 1 column 47",
       ReadErrc::Syntax},
      {R"([7,"q","done",[1]])",
       "[3][0]: invalid type: integer `1`, expected a string at line 1 column 16"},
      {R"([null,"q","done",[],{"client_id":[]}])",
       "[4].client_id: invalid type: sequence, expected a string at line 1 column 33"},
  };
  for (const auto& c : cases) {
    auto r = read<Body>(c.in, kApi);
    // Stops the test before `error()` is called on a result that holds a value.
    ASSERT_FALSE(r.has_value()) << c.in;
    EXPECT_EQ(r.error().text(), c.text) << c.in;
    EXPECT_EQ(r.error().code, c.code) << c.in;
  }
}

TEST(JsonRequestBodyRead, AcceptedForms) {
  // One document exercises several allowances at once: an unknown key inside `client`,
  // `study_info` as a short array, the `epochMs` alias, and text after the closing brace.
  auto full = read<Body>("{" + kMin +
                             R"(,"device_id":7,"client":{"client_id":"c","x":[1]},)"
                             R"("study_info":["only comment"],"payload":{"b":1,"a":2,"b":[3]},)"
                             R"("epochMs":-5,"confirm":true}trailing text)",
                         kApi);
  ASSERT_TRUE(full.has_value()) << full.error().text();
  EXPECT_EQ(full->device_id, 7);
  EXPECT_EQ(full->status, Status::Done);
  ASSERT_TRUE(full->client.has_value());
  EXPECT_EQ(full->client->client_id, "c");
  EXPECT_EQ(full->client->client_name, std::nullopt);
  ASSERT_TRUE(full->study_info.has_value());
  EXPECT_EQ(full->study_info->comment, "only comment");
  EXPECT_EQ(full->study_info->electrode_distance, std::nullopt);
  ASSERT_TRUE(full->payload.has_value());
  // `payload` keeps free JSON as a tree, so repeated keys are not an error here, unlike in
  // declared fields: the second `b` replaces the first, and the keys come out sorted.
  EXPECT_EQ(to_string(*full->payload), R"({"a":2,"b":[3]})");
  EXPECT_EQ(full->epoch_ms, -5);
  EXPECT_TRUE(full->confirm);

  struct Case {
    std::string in;
    Status status;
  };
  // A status may be a bare word or an object with that word as its one key and null as its value;
  // both forms also work through the alias.
  const Case statuses[] = {
      {"{" + kMin + "}", Status::Done},
      {R"({"questionnaire_id":"q","status":"upcoming","answered_question_ids":[]})",
       Status::Registered},
      {R"({"questionnaire_id":"q","status":{"registered":null},"answered_question_ids":[]})",
       Status::Registered},
      {R"({"questionnaireId":"q","questionnaire_status":{ "active" : null },)"
       R"("answered_question_ids":[]})",
       Status::Active},
  };
  for (const auto& c : statuses) {
    auto r = read<Body>(c.in, kApi);
    ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().text();
    EXPECT_EQ(r->status, c.status) << c.in;
    EXPECT_EQ(r->payload, std::nullopt);
    EXPECT_FALSE(r->confirm);
  }

  // The eight values reach `idempotency_key` at position 7. It is not `left_off`, so a shorter
  // array fails: four values give length 7, because positions 4 to 6 may be skipped and 7 may not.
  // The last two fields can be absent, so the array may end here.
  auto arr = read<Body>(R"([null,"q","active",["a","b"],null,[],null,"k"])", kApi);
  ASSERT_TRUE(arr.has_value()) << arr.error().text();
  EXPECT_EQ(arr->device_id, std::nullopt);
  EXPECT_EQ(arr->answered_question_ids, (std::vector<std::string>{"a", "b"}));
  // `[]` makes the optional present with empty members, whereas null would have left it empty.
  ASSERT_TRUE(arr->study_info.has_value());
  EXPECT_EQ(arr->study_info->comment, std::nullopt);
  EXPECT_EQ(arr->idempotency_key, "k");
  EXPECT_EQ(arr->epoch_ms, std::nullopt);

  auto null_payload = read<Body>("{" + kMin + R"(,"payload":null,"client":null})", kApi);
  ASSERT_TRUE(null_payload.has_value());
  // A null payload reads as no value, not as a tree holding null, so callers can't tell it from an
  // absent key.
  EXPECT_EQ(null_payload->payload, std::nullopt);
  EXPECT_EQ(null_payload->client.has_value(), false);
}

TEST(JsonRequestBodyRead, NestingBudget) {
  auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  // The document takes one level, so a free value may hold 127 more.
  auto ok = read<Body>("{" + kMin + ",\"payload\":" + nested(127) + "}", kApi);
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  auto deep = read<Body>("{" + kMin + ",\"payload\":" + nested(200) + "}", kApi);
  ASSERT_FALSE(deep.has_value());
  // Too much nesting counts as Syntax, the same code as broken JSON, so the message is what tells
  // them apart.
  EXPECT_EQ(deep.error().code, ReadErrc::Syntax);
  EXPECT_EQ(deep.error().path, "payload");
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
  // The opening brace and `,"payload":` take 1 + 11 = 12 bytes besides `kMin`. The body uses one
  // of the 128 levels, so the 128th bracket of the payload is the first one too many.
  EXPECT_EQ(deep.error().column, kMin.size() + 12 + 128);
  // Values under unknown keys do not count.
  auto skipped = read<Body>("{" + kMin + ",\"other\":" + nested(5000) + "}", kApi);
  EXPECT_TRUE(skipped.has_value());
  // Lists, nested documents and statuses in object form take levels too.
  auto tight = read<Body>(R"({"client":{}})", {.paths = true, .max_depth = 1});
  // The outer object uses the single level, so the inner brace at column 11 is refused before its
  // contents are looked at.
  ASSERT_FALSE(tight.has_value());
  EXPECT_EQ(tight.error().text(), "client: recursion limit exceeded at line 1 column 11");
  auto status = read<Body>(R"({"status":{"done":null}})", {.paths = true, .max_depth = 1});
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().text(), "status: recursion limit exceeded at line 1 column 11");
  auto list = read<Body>(R"({"answered_question_ids":[]})", {.max_depth = 1});
  ASSERT_FALSE(list.has_value());
  // No path prefix here, since `paths` was not asked for.
  EXPECT_EQ(list.error().text(), "recursion limit exceeded at line 1 column 26");
  auto two = read<Body>("{" + kMin + "}", {.max_depth = 2});
  // Two levels are enough for the body and its list; a status given as a plain word takes none.
  EXPECT_TRUE(two.has_value());
}

TEST(JsonRequestBodyRead, TrailingTextAndPathsAreTheCallersChoice) {
  const std::string body = "{" + kMin + R"(,"device_id":true} x)";
  // The default options reject trailing text, but the wrong type of `device_id` comes first and is
  // what gets reported.
  auto plain = read<Body>(body);
  ASSERT_FALSE(plain.has_value());
  // The brace and `,"device_id":` take 14 bytes besides `kMin`, and `true` ends 4 bytes later,
  // giving 18.
  EXPECT_EQ(plain.error().text(), "invalid type: boolean `true`, expected u16 at line 1 column " +
                                      std::to_string(kMin.size() + 18));
  EXPECT_EQ(plain.error().path, "");
  auto trailing = read<Body>("{" + kMin + "} x");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error().message, "trailing characters");
  EXPECT_TRUE(read<Body>("{" + kMin + "} x", {.allow_trailing = true}).has_value());
}

// ---- a command-argument style document read from a parsed value ----------------------------

enum class Mode { OpenReady, LegacyParity, ResearchBundle, Full };
const Words<Mode>& json_words(Mode) {
  static const Words<Mode> w{{"open_ready", Mode::OpenReady},
                             {"legacy_parity", Mode::LegacyParity},
                             {"research_bundle", Mode::ResearchBundle},
                             {"full", Mode::Full}};
  return w;
}
enum class Family { Wrist, Core };
// With only two words the unknown-variant message reads "expected `wrist` or `core`"; the longer
// lists above use "expected one of".
const Words<Family>& json_words(Family) {
  static const Words<Family> w{{"wrist", Family::Wrist}, {"core", Family::Core}};
  return w;
}

// `session_data_path`, `output_dir`, `feature_profiles` and `force` must be given. The initializer
// of `force` does not make it optional; only `defaulted()` does that, and then the initializer is
// the value kept, as with ResearchBundle.
struct RunInput {
  std::string session_data_path;
  std::vector<std::string> resolved_source_paths;
  bool merge_used = false;
  std::optional<std::string> session_sidecar_json;
  std::string output_dir;
  std::optional<Family> device_family_hint;
  std::vector<std::string> feature_profiles;
  bool force = false;
  bool emit_open_bundle = false;
  Mode processing_mode = Mode::ResearchBundle;
  std::optional<std::uint32_t> concurrency;
  std::optional<std::vector<std::string>> artifact_set;

  static const Doc<RunInput>& json_doc() {
    using T = RunInput;
    // No aliases are declared, so camel-case spellings count as unknown keys and are ignored: a
    // document with `sessionDataPath` fails with `session_data_path` missing. Only fields marked
    // `defaulted` or `left_off` may be passed over in the array form.
    static const Doc<T> d("RunInput",
                          {
                              field<&T::session_data_path>("session_data_path"),
                              field<&T::resolved_source_paths>("resolved_source_paths").defaulted(),
                              field<&T::merge_used>("merge_used").defaulted(),
                              field<&T::session_sidecar_json>("session_sidecar_json"),
                              field<&T::output_dir>("output_dir"),
                              field<&T::device_family_hint>("device_family_hint"),
                              field<&T::feature_profiles>("feature_profiles"),
                              field<&T::force>("force"),
                              field<&T::emit_open_bundle>("emit_open_bundle").defaulted(),
                              field<&T::processing_mode>("processing_mode").defaulted(),
                              field<&T::concurrency>("concurrency").left_off(),
                              field<&T::artifact_set>("artifact_set").left_off(),
                          });
    return d;
  }
};

// The four required members without braces, to be wrapped and extended by each test.
const std::string kRun =
    R"("session_data_path":"p","output_dir":"o","feature_profiles":[],"force":false)";

// Parses first and then reads from the tree, so errors carry no line or column.
std::expected<RunInput, ReadError> run_from(const std::string& text, ReadOptions o = {}) {
  auto v = parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  // EXPECT does not leave the function, and ASSERT can't be used where a value is returned, so
  // this check keeps `*v` from being reached after a failed parse.
  if (!v) return std::unexpected(ReadError{});
  return read_value<RunInput>(*v, o);
}

TEST(JsonValueRead, FailureTextsWithoutPositions) {
  struct Case {
    std::string in;
    const char* text;
  };
  // Members are checked in key order, not input order: `{"force":"yes","concurrency":-1}` reports
  // `concurrency`. Wrong members come before missing ones, and missing ones follow declared order,
  // so `{}` names `session_data_path`. In array form `["p"]` fails with length 3: the two
  // defaulted fields are passed over and the fourth is needed. Thirteen values give a length
  // error, where the text reader stops at the first extra value. A number with a fraction or
  // exponent is not taken as an integer, so 1e3 fails as `1000.0`.
  const Case cases[] = {
      {"{}", "missing field `session_data_path`"},
      {R"({"session_data_path":"p"})", "missing field `output_dir`"},
      {R"({"force":"x","output_dir":5})", "invalid type: string \"x\", expected a boolean"},
      {R"({"output_dir":5})", "invalid type: integer `5`, expected a string"},
      {"{" + kRun + R"(,"processing_mode":"Full"})",
       "unknown variant `Full`, expected one of `open_ready`, `legacy_parity`, "
       "`research_bundle`, `full`"},
      {"{" + kRun + R"(,"processing_mode":"open-ready"})",
       "unknown variant `open-ready`, expected one of `open_ready`, `legacy_parity`, "
       "`research_bundle`, `full`"},
      {"{" + kRun + R"(,"processing_mode":null})", "invalid type: null, expected string or map"},
      {"{" + kRun + R"(,"processing_mode":7})",
       "invalid type: integer `7`, expected string or map"},
      {"{" + kRun + R"(,"processing_mode":{}})",
       "invalid value: map, expected map with a single key"},
      {"{" + kRun + R"(,"processing_mode":{"full":null,"open_ready":null}})",
       "invalid value: map, expected map with a single key"},
      {"{" + kRun + R"(,"processing_mode":{"full":true}})",
       "invalid type: boolean `true`, expected unit"},
      {"{" + kRun + R"(,"processing_mode":{"Full":true}})",
       "unknown variant `Full`, expected one of `open_ready`, `legacy_parity`, "
       "`research_bundle`, `full`"},
      {"{" + kRun + R"(,"device_family_hint":"ecg"})",
       "unknown variant `ecg`, expected `wrist` or `core`"},
      {"{" + kRun + R"(,"concurrency":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"{" + kRun + R"(,"concurrency":-1})", "invalid value: integer `-1`, expected u32"},
      {"{" + kRun + R"(,"concurrency":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {"{" + kRun + R"(,"concurrency":1e3})",
       "invalid type: floating point `1000.0`, expected u32"},
      {"{" + kRun + R"(,"concurrency":"8"})", "invalid type: string \"8\", expected u32"},
      {"{" + kRun + R"(,"resolved_source_paths":null})", "invalid type: null, expected a sequence"},
      {"{" + kRun + R"(,"artifact_set":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"sessionDataPath":"p","outputDir":"o","featureProfiles":[],"force":true})",
       "missing field `session_data_path`"},
      // The first bad member in byte order decides, before any missing key.
      {R"({"force":"yes","concurrency":-1})", "invalid value: integer `-1`, expected u32"},
      {"[]", "invalid length 0, expected struct RunInput with 12 elements"},
      {R"(["p"])", "invalid length 3, expected struct RunInput with 12 elements"},
      {R"(["p",[],false,null,"o",null,[],true,false,"full",null,null,1])",
       "invalid length 13, expected fewer elements in array"},
      {R"(["p",[],false,null,"o",null,[],"no"])",
       "invalid type: string \"no\", expected a boolean"},
      {"null", "invalid type: null, expected struct RunInput"},
      {"\"p\"", "invalid type: string \"p\", expected struct RunInput"},
      {"3", "invalid type: integer `3`, expected struct RunInput"},
  };
  for (const auto& c : cases) {
    auto r = run_from(c.in);
    ASSERT_FALSE(r.has_value()) << c.in;
    EXPECT_EQ(r.error().text(), c.text) << c.in;
    EXPECT_FALSE(r.error().has_position);
    EXPECT_EQ(r.error().code, ReadErrc::Data);
  }
  // The path is prefixed to `text()` but left out of `message`, so the bare message can be put
  // into another sentence below.
  auto with_path = run_from("{" + kRun + R"(,"resolved_source_paths":["a",1]})", {.paths = true});
  ASSERT_FALSE(with_path.has_value());
  EXPECT_EQ(with_path.error().text(),
            "resolved_source_paths[1]: invalid type: integer `1`, expected a string");
  EXPECT_EQ(invalid_argument_text("hybrid_preprocess", "input", with_path.error().message),
            "invalid args `input` for command `hybrid_preprocess`: invalid type: integer `1`, "
            "expected a string");
  EXPECT_EQ(missing_argument_text("set_active_transport", "transport"),
            "command set_active_transport missing required key transport");
}

TEST(JsonValueRead, DefaultsWordsAndArrayForm) {
  // `processingMode` is an unknown key, so its `full` must have no effect and the default mode
  // stays.
  auto minimal = run_from("{" + kRun + R"(,"processingMode":"full","device_family_hint":null})");
  ASSERT_TRUE(minimal.has_value()) << minimal.error().text();
  EXPECT_EQ(minimal->processing_mode, Mode::ResearchBundle);
  EXPECT_EQ(minimal->device_family_hint, std::nullopt);
  EXPECT_FALSE(minimal->merge_used);
  EXPECT_TRUE(minimal->resolved_source_paths.empty());
  EXPECT_EQ(minimal->artifact_set, std::nullopt);

  struct Case {
    std::string member;
    Mode mode;
  };
  // Each mode here differs from the ResearchBundle default except by way of its member, so a
  // skipped value would be noticed.
  const Case modes[] = {
      {R"("processing_mode":"full")", Mode::Full},
      {R"("processing_mode":{"legacy_parity":null})", Mode::LegacyParity},
      {R"("processing_mode":"open_ready")", Mode::OpenReady},
  };
  for (const auto& c : modes) {
    auto r = run_from("{" + kRun + "," + c.member + "}");
    ASSERT_TRUE(r.has_value()) << c.member;
    EXPECT_EQ(r->processing_mode, c.mode) << c.member;
  }

  // Eight values end at `force`, the last required field; the four after it are defaulted or
  // `left_off`.
  auto arr = run_from(R"(["p",["r"],true,null,"o","core",["f"],true])");
  ASSERT_TRUE(arr.has_value()) << arr.error().text();
  EXPECT_EQ(arr->resolved_source_paths, std::vector<std::string>{"r"});
  EXPECT_EQ(arr->device_family_hint, Family::Core);
  EXPECT_EQ(arr->processing_mode, Mode::ResearchBundle);
  // 4294967295 is the largest 32-bit value; one more is rejected in the failure table.
  auto counts = run_from("{" + kRun + R"(,"concurrency":4294967295,"artifact_set":[]})");
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->concurrency, 4294967295u);
  // An empty list is a present value, distinct from an absent key, which leaves the optional
  // empty.
  ASSERT_TRUE(counts->artifact_set.has_value());
  EXPECT_TRUE(counts->artifact_set->empty());
}

// The worker-document rule for words read from text: null is no word at all.
TEST(JsonWordRead, FromTextNullIsExpectedValue) {
  auto r = read<RunInput>("{" + kRun + R"(,"processing_mode":null})");
  // The same null read from a tree gives a different error, "expected string or map", with code
  // Data.
  ASSERT_FALSE(r.has_value());
  // The brace and `,"processing_mode":` take 20 bytes besides `kRun`, so 21 is the first letter of
  // `null`.
  EXPECT_EQ(r.error().text(),
            "expected value at line 1 column " + std::to_string(kRun.size() + 21));
  EXPECT_EQ(r.error().code, ReadErrc::Syntax);
  auto escaped = read<RunInput>("{" + kRun + R"(,"processing_mode":"open\u005fready"})");
  ASSERT_TRUE(escaped.has_value());
  EXPECT_EQ(escaped->processing_mode, Mode::OpenReady);
  auto optional_null = read<RunInput>("{" + kRun + R"(,"device_family_hint":null})");
  ASSERT_TRUE(optional_null.has_value());
  // For an optional word, null means no value and does not reach the word rule tested above.
  EXPECT_EQ(optional_null->device_family_hint, std::nullopt);
}

// ---- writing typed records ------------------------------------------------------------------

struct Sample {
  float f32 = 1.2f;
  double f64 = 175.0;
  std::optional<std::string> note;
  std::optional<std::string> shown;
  Status status = Status::Active;
  std::map<std::string, std::uint64_t> counts{{"b", 2}, {"a", 18446744073709551615ull}};
  std::optional<std::int32_t> offset = -60;
  std::vector<Client> clients{Client{"c", std::nullopt, std::nullopt, std::nullopt}};

  static const Doc<Sample>& json_doc() {
    using T = Sample;
    // `note` and `shown` are both empty at first but are written differently: `omit_if_none` drops
    // the key, while a plain optional is written as null.
    static const Doc<T> d("Sample", {
                                        field<&T::f32>("f32"),
                                        field<&T::f64>("f64"),
                                        field<&T::note>("note").omit_if_none(),
                                        field<&T::shown>("shown"),
                                        field<&T::status>("status"),
                                        field<&T::counts>("counts"),
                                        field<&T::offset>("offset"),
                                        field<&T::clients>("clients"),
                                    });
    return d;
  }
};

TEST(JsonTypedWrite, DeclaredOrderVersusSortedTree) {
  Sample s;
  // `write` follows the declared order, but `counts` comes out as a, b because `std::map` sorts
  // its keys. The float is written with the few digits it needs, 1.2.
  EXPECT_EQ(write(s), R"({"f32":1.2,"f64":175.0,"shown":null,"status":"active",)"
                      R"("counts":{"a":18446744073709551615,"b":2},"offset":-60,)"
                      R"("clients":[{"client_id":"c","client_name":null,"client_role":null,)"
                      R"("client_platform":null}]})");
  // The tree sorts keys at every level, so `client_platform` moves ahead of `client_role`. It
  // holds the float widened to double, which is why the same 1.2f prints as 1.2000000476837158.
  EXPECT_EQ(to_string(to_value(s)),
            R"({"clients":[{"client_id":"c","client_name":null,"client_platform":null,)"
            R"("client_role":null}],"counts":{"a":18446744073709551615,"b":2},)"
            R"("f32":1.2000000476837158,"f64":175.0,"offset":-60,"shown":null,"status":"active"})");
  s.note = "n";
  s.status = Status::Registered;
  const std::string text = write(s);
  EXPECT_NE(text.find(R"("note":"n")"), std::string::npos);
  EXPECT_NE(text.find(R"("status":"registered")"), std::string::npos);
  // Reading its own output back must restore the float exactly: `1.2` read as a float is 1.2f
  // again.
  auto back = read<Sample>(text);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(back->f32, 1.2f);
  EXPECT_EQ(back->note, "n");
  EXPECT_EQ(back->counts, s.counts);
  EXPECT_EQ(back->offset, -60);
  auto from_tree = read_value<Sample>(to_value(s));
  ASSERT_TRUE(from_tree.has_value()) << from_tree.error().text();
  // The longer double from the tree also narrows back to the same float.
  EXPECT_EQ(from_tree->f32, 1.2f);
  EXPECT_EQ(from_tree->clients.size(), 1u);
}

TEST(JsonTypedRead, TopLevelListsWordsAndNumbers) {
  // Lists and words need no enclosing struct, and the two forms of a word may be mixed in one
  // list.
  auto words = read<std::vector<Status>>(R"(["done",{"active":null}])");
  ASSERT_TRUE(words.has_value());
  EXPECT_EQ(*words, (std::vector<Status>{Status::Done, Status::Active}));
  auto word = read_value<Family>(Value("Core"));
  ASSERT_FALSE(word.has_value());
  EXPECT_EQ(word.error().text(), "unknown variant `Core`, expected `wrist` or `core`");

  struct Case {
    const char* in;
    const char* text;
  };
  // An empty text marks the row that must succeed. It shows that integers are accepted for floats
  // and that 1e39, above the float limit of about 3.4e38, becomes infinity instead of an error.
  const Case floats[] = {
      {"[1,-2,0.5,1e39]", ""},
      {"[1,\"2\"]", "invalid type: string \"2\", expected f32 at line 1 column 6"},
      {"[true]", "invalid type: boolean `true`, expected f32 at line 1 column 5"},
  };
  for (const auto& c : floats) {
    auto r = read<std::vector<float>>(c.in, {.paths = true});
    if (*c.text == 0) {
      ASSERT_TRUE(r.has_value()) << c.in;
      EXPECT_EQ(r->at(1), -2.0f);
      EXPECT_TRUE(std::isinf(r->at(3)));
    } else {
      ASSERT_FALSE(r.has_value()) << c.in;
      // Built from message and column rather than `text()`, which would add the path prefix
      // because `paths` is on.
      EXPECT_EQ(r.error().message + " at line 1 column " + std::to_string(r.error().column),
                c.text);
    }
  }
  auto ints =
      read<std::vector<std::int32_t>>("[2147483647,-2147483648,2147483648]", {.paths = true});
  // The first two numbers are the exact 32-bit limits and pass; the third is one too large, hence
  // `[2]` and column 34, its last digit.
  ASSERT_FALSE(ints.has_value());
  EXPECT_EQ(ints.error().text(),
            "[2]: invalid value: integer `2147483648`, expected i32 at line 1 column 34");
  auto named = read<std::map<std::string, std::uint64_t>>(R"({"a":-3})");
  ASSERT_FALSE(named.has_value());
  // Map values are range-checked like struct fields: -3 is an integer, so this is an invalid
  // value, not an invalid type.
  EXPECT_EQ(named.error().text(), "invalid value: integer `-3`, expected u64 at line 1 column 7");
}

}  // namespace
}  // namespace tzor::json
