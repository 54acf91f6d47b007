// Expected records name only the members a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "api_server/documents.hpp"
#include "tzor/json/body.hpp"
#include "tzor/json/read.hpp"

namespace tzor::ops_runtime::api::documents {
namespace {

using json::ReadErrc;
using json::Value;

// Prefix of the refusal text that goes with status 422. The case tables leave it out and
// expect_refusals puts it back, so a changed wording is edited here and not in each row.
constexpr const char* kShape = "Failed to deserialize the JSON body into the target type: ";
// Prefix that goes with status 400, for text that is not well-formed JSON and also for an array
// with too many elements.
constexpr const char* kSyntax = "Failed to parse the request body as JSON: ";

// A body the route refuses: 422 for a shape fault, 400 for a syntax fault.
struct Refusal {
  std::string body;
  // Also picks the prefix: 422 gives kShape and any other number gives kSyntax. A 413 or 415
  // therefore cannot be written as a Refusal, and those are checked separately further down.
  int status;
  std::string message;  // the reader's message with path and position
};

// Fixes the content type to JSON, so a refusal seen through this helper comes from the body text
// and not from its declared type.
template <class T>
std::expected<T, json::BodyRejection> decode(std::string_view body) {
  return json::decode_body<T>(std::string_view("application/json"), body);
}

// Checks the status and the complete text of each refusal, including path and column. A reader
// that stops one character earlier or later fails here even if its reason is right.
template <class T>
void expect_refusals(const std::vector<Refusal>& cases) {
  for (const auto& c : cases) {
    auto r = decode<T>(c.body);
    // Has to come before the error is read, since an expected that holds a value has no error. On
    // failure it leaves this helper, so later rows are not run, but the calling test carries on
    // after the call.
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_EQ(r.error().status, c.status) << c.body;
    // The parentheses choose the prefix first. Adding the std::string message to the chosen
    // pointer then gives a std::string to compare with.
    EXPECT_EQ(r.error().text, (c.status == 422 ? kShape : kSyntax) + c.message) << c.body;
  }
}

// Pairs a body with the whole record it should give. Members a row does not set keep their
// defaults, so a member the reader fills by mistake also fails the row.
template <class T>
struct Decoded {
  std::string body;
  T record;
};

template <class T>
void expect_records(const std::vector<Decoded<T>>& cases) {
  for (const auto& c : cases) {
    auto r = decode<T>(c.body);
    // Guards the dereference below and prints the reader's own reason when a body that should
    // decode is refused.
    ASSERT_TRUE(r.has_value()) << c.body << ": " << r.error().text;
    // Compares whole records through their operator==. A failure prints the body but not which
    // member differs.
    EXPECT_TRUE(*r == c.record) << c.body;
  }
}

// Builds the expected value for members that hold free JSON. The result is dereferenced without a
// check, so callers must pass well-formed text.
Value parsed(std::string_view text) {
  return *json::parse(text);
}

// Joins n JSON nulls with commas, for arrays of an exact length. The text has 5n - 1 characters
// for n of 1 or more, so "[" + nulls(11) + "]" ends at column 56. Zero gives an empty string.
std::string nulls(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += i ? ",null" : "null";
  return s;
}

// A null client leaves the member unset, while {} gives a present but empty identity. The array
// form has a fixed order of id, name, role, platform, and a null element leaves that part unset.
TEST(ClientIdentityDocument, NestedUnderClient) {
  using D = AssignWearerInput;
  // Keys match by exact case, so Client_ID is skipped like any unknown key. An empty string stays
  // a value: client_name "" is not the same as no client_name.
  expect_records<D>({
      {R"({"client":null})", D{}},
      {R"({"client":{}})", D{.client = ClientIdentityInput{}}},
      {R"({"client":{"Client_ID":"x","other":[1]}})", D{.client = ClientIdentityInput{}}},
      {R"({"client":["a",null,"r","p"]})",
       D{.client =
             ClientIdentityInput{.client_id = "a", .client_role = "r", .client_platform = "p"}}},
      {R"({"client":{"client_name":"","client_id":"me"}})",
       D{.client = ClientIdentityInput{.client_id = "me", .client_name = ""}}},
  });
  // Too few elements is a shape fault (422), but a fifth one is a syntax fault (400) reported
  // where that element starts, column 28. A duplicate is found at the end of the second key,
  // before its value is read, so a null there does not excuse it.
  expect_refusals<D>({
      {R"({"client":"me"})", 422,
       "client: invalid type: string \"me\", expected struct ClientIdentityInput at line 1 column "
       "14"},
      {R"({"client":{"client_id":5}})", 422,
       "client.client_id: invalid type: integer `5`, expected a string at line 1 column 24"},
      {R"({"client":["a","b","c"]})", 422,
       "client: invalid length 3, expected struct ClientIdentityInput with 4 elements at line 1 "
       "column 23"},
      {R"({"client":[]})", 422,
       "client: invalid length 0, expected struct ClientIdentityInput with 4 elements at line 1 "
       "column 12"},
      {R"({"client":["a","b","c","d","e"]})", 400,
       "client: trailing characters at line 1 column 28"},
      {R"({"client":{"client_id":"a","client_id":null}})", 422,
       "client: duplicate field `client_id` at line 1 column 38"},
  });
}

// Unlike the client array, this one may stop early: [] and ["c"] both decode, and the elements
// left off stay unset.
TEST(StudyInfoDocument, NestedUnderStudyInfo) {
  using D = AssignWearerInput;
  expect_records<D>({
      {R"({"study_info":null})", D{}},
      {R"({"study_info":{}})", D{.study_info = StudyInfoInput{}}},
      {R"({"study_info":[]})", D{.study_info = StudyInfoInput{}}},
      {R"({"study_info":["c"]})", D{.study_info = StudyInfoInput{.comment = "c"}}},
      {R"({"study_info":["c","42"]})",
       D{.study_info = StudyInfoInput{.comment = "c", .electrode_distance = "42"}}},
  });
  // electrode_distance is text here, so the number 42 is refused although "42" is accepted. A
  // third element is again a 400, at the column where it begins: 14 characters of key, 9 of array,
  // then column 24.
  expect_refusals<D>({
      {R"({"study_info":{"electrode_distance":42}})", 422,
       "study_info.electrode_distance: invalid type: integer `42`, expected a string at line 1 "
       "column 38"},
      {R"({"study_info":{"comment":"a","comment":"b"}})", 422,
       "study_info: duplicate field `comment` at line 1 column 38"},
      {R"({"study_info":7})", 422,
       "study_info: invalid type: integer `7`, expected struct StudyInfoInput at line 1 column 15"},
      {R"({"study_info":["a","b","c"]})", 400,
       "study_info: trailing characters at line 1 column 24"},
  });
}

TEST(ParticipantActionDocument, ObjectForm) {
  using D = ParticipantActionInput;
  // The status "upcoming" is a second spelling of Registered. A status may also be an object with
  // the variant as its key and null as its value. 65535 is the largest device id, and OP and
  // Status are skipped because case counts.
  expect_records<D>({
      {R"({"op":""})", D{.op = ""}},
      {R"({"op":"delete","participant_id":"P-1","archive":true})",
       D{.op = "delete", .participant_id = "P-1", .archive = true}},
      {R"({"op":"set_status","status":"upcoming","phase_status":"busy"})",
       D{.op = "set_status",
         .status = ParticipantStatus::Registered,
         .phase_status = PhaseStatus::Busy}},
      {R"({"op":"x","status":{"registered":null},"phase_status":{"done":null}})",
       D{.op = "x", .status = ParticipantStatus::Registered, .phase_status = PhaseStatus::Done}},
      {R"({"op":"x","status":"active","now_ms":-5,"assigned_device_id":65535})",
       D{.op = "x",
         .assigned_device_id = 65535,
         .status = ParticipantStatus::Active,
         .now_ms = -5}},
      {R"({"op":"x","assigned_device_id":null,"OP":"y","Status":"Active"})", D{.op = "x"}},
  });
  // A missing member is reported at the closing brace, and a bad number at its last character: 31
  // characters precede the id, so 65536 fails at column 36. An integer out of range is an invalid
  // value, while 7.0 and 7e0 are an invalid type even though they are whole. A status of 5 or []
  // is a 400, not a 422.
  expect_refusals<D>({
      {"{}", 422, "missing field `op` at line 1 column 2"},
      {R"({"OP":"create"})", 422, "missing field `op` at line 1 column 15"},
      {R"({"op":null})", 422, "op: invalid type: null, expected a string at line 1 column 10"},
      {R"({"op":"a","op":"b"})", 422, "duplicate field `op` at line 1 column 14"},
      {R"({"op":"a","display_name":null,"display_name":"n"})", 422,
       "duplicate field `display_name` at line 1 column 44"},
      {R"({"op":"a","assigned_device_id":65536})", 422,
       "assigned_device_id: invalid value: integer `65536`, expected u16 at line 1 column 36"},
      {R"({"op":"a","assigned_device_id":-1})", 422,
       "assigned_device_id: invalid value: integer `-1`, expected u16 at line 1 column 33"},
      {R"({"op":"a","assigned_device_id":7.0})", 422,
       "assigned_device_id: invalid type: floating point `7.0`, expected u16 at line 1 column 34"},
      {R"({"op":"a","assigned_device_id":7e0})", 422,
       "assigned_device_id: invalid type: floating point `7.0`, expected u16 at line 1 column 34"},
      {R"({"op":"a","assigned_device_id":"7"})", 422,
       "assigned_device_id: invalid type: string \"7\", expected u16 at line 1 column 34"},
      {R"({"op":"a","status":"paused"})", 422,
       "status: unknown variant `paused`, expected one of `registered`, `upcoming`, `active`, "
       "`done` at line 1 column 27"},
      {R"({"op":"a","status":"Registered"})", 422,
       "status: unknown variant `Registered`, expected one of `registered`, `upcoming`, `active`, "
       "`done` at line 1 column 31"},
      {R"({"op":"a","phase_status":"idle"})", 422,
       "phase_status: unknown variant `idle`, expected one of `starting`, `busy`, `done` at line 1 "
       "column 31"},
      {R"({"op":"a","status":5})", 400, "status: expected value at line 1 column 20"},
      {R"({"op":"a","status":[]})", 400, "status: expected value at line 1 column 20"},
      {R"({"op":"a","status":{"done":1}})", 422,
       "status.done: invalid type: integer `1`, expected unit at line 1 column 28"},
      {R"({"op":"a","archive":"true"})", 422,
       "archive: invalid type: string \"true\", expected a boolean at line 1 column 26"},
      {R"({"op":"a","now_ms":1.5})", 422,
       "now_ms: invalid type: floating point `1.5`, expected i64 at line 1 column 22"},
      {R"("create")", 422,
       "invalid type: string \"create\", expected struct ParticipantActionInput at line 1 column "
       "8"},
  });
}

// The array has 12 positions, 0 to 11, and only some may be absent when it ends early. Both
// study_info (9) and archive (11) may be, but now_ms (10) between them may not, so 11 elements is
// the shortest array that decodes.
TEST(ParticipantActionDocument, ArrayFormLeavesOffStudyInfoAndArchive) {
  using D = ParticipantActionInput;
  // The first row has 11 elements and leaves archive unset; the second adds it as false, which
  // must stay distinct from unset. The last row gives distinct values to most positions, so two
  // members swapped in the order would show.
  expect_records<D>({
      {R"(["create",)" + nulls(10) + "]", D{.op = "create"}},
      {R"(["create",)" + nulls(10) + ",false]", D{.op = "create", .archive = false}},
      {R"(["c","P","N",3,null,"done","starting","s",null,["x"],9,true])",
       D{.op = "c",
         .participant_id = "P",
         .display_name = "N",
         .assigned_device_id = 3,
         .status = ParticipantStatus::Done,
         .phase_status = PhaseStatus::Starting,
         .source = "s",
         .study_info = StudyInfoInput{.comment = "x"},
         .now_ms = 9,
         .archive = true}},
  });
  // 9 elements: study_info (position 9) may be missing, so the count named is the next member.
  const std::string nine = R"(["create",)" + nulls(8) + "]";
  // Ends just before now_ms at position 10, so the length named is the real one. The nine-element
  // array names the same 10, and only the columns, 50 and 55, tell the two apart.
  const std::string ten = R"(["create",)" + nulls(9) + "]";
  // One element more than the record has. The reader stops at the start of the thirteenth, column
  // 66, without looking at what it holds.
  const std::string thirteen = R"(["create",)" + nulls(12) + "]";
  // A comma before the closing bracket has its own message, distinct from the one for an extra
  // element. In [null] the fault is at op, so the type error is given before the short length is
  // noticed, with the index as its path.
  expect_refusals<D>({
      {ten, 422,
       "invalid length 10, expected struct ParticipantActionInput with 12 elements at line 1 "
       "column 55"},
      {nine, 422,
       "invalid length 10, expected struct ParticipantActionInput with 12 elements at line 1 "
       "column 50"},
      {thirteen, 400, "trailing characters at line 1 column 66"},
      {R"(["create",)" + nulls(9) + ",]", 400, "trailing comma at line 1 column 56"},
      {"[]", 422,
       "invalid length 0, expected struct ParticipantActionInput with 12 elements at line 1 "
       "column 2"},
      {R"([null])", 422, "[0]: invalid type: null, expected a string at line 1 column 5"},
  });
}

// The same record can be read from body text or from an already parsed Value. Both ways must
// agree, including on skipping the unknown key `extra`.
TEST(ParticipantActionDocument, FromParsedArgumentGivesTheSameRecord) {
  const char* text = R"({"op":"delete","participant_id":"P-1","archive":true,"extra":{"b":1}})";
  auto from_body = decode<ParticipantActionInput>(text);
  // Starts from a Value, so no source text is left from which a line or column could be given.
  auto from_value = json::read_value<ParticipantActionInput>(parsed(text));
  ASSERT_TRUE(from_body.has_value());
  ASSERT_TRUE(from_value.has_value());
  EXPECT_TRUE(*from_body == *from_value);

  // The body reader refuses this same value with the path `status: ` in front and a column behind.
  // Here text() is expected to give the bare reason with neither.
  auto bad = json::read_value<ParticipantActionInput>(parsed(R"({"op":"x","status":"paused"})"));
  ASSERT_FALSE(bad.has_value());
  // Without positions; the desktop dispatcher wraps the reason in its own text.
  EXPECT_EQ(bad.error().text(),
            "unknown variant `paused`, expected one of `registered`, `upcoming`, "
            "`active`, `done`");
}

// The array form has 15 elements. The last three, idempotency_key, study_id and study_info, may be
// left off, but metadata at position 11 must be there, even if null.
TEST(AssignWearerDocument, MembersAndArrayForm) {
  using D = AssignWearerInput;
  // A whole number is accepted for the float member, and 2.75 has an exact float value, so == is
  // sound here. Null metadata is unset while false is kept as a value. In free JSON a repeated key
  // takes the last value and key order does not matter, unlike the record's own keys, where a
  // repeat is refused.
  expect_records<D>({
      {"{}", D{}},
      {R"({"electrode_distance_cm":3})", D{.electrode_distance_cm = 3.0f}},
      {R"({"electrode_distance_cm":2.75,"queue_position":-2})",
       D{.queue_position = -2, .electrode_distance_cm = 2.75f}},
      {R"({"metadata":null})", D{}},
      {R"({"metadata":{"b":1,"a":[null],"b":2}})", D{.metadata = parsed(R"({"a":[null],"b":2})")}},
      {R"({"device_id":4,"wearer_id":"W","participant_id":"P","picture_data_url":"data:x"})",
       D{.device_id = 4, .participant_id = "P", .wearer_id = "W", .picture_data_url = "data:x"}},
      {"[" + nulls(12) + "]", D{}},
      {"[7," + nulls(10) + ",false,\"k\",\"S\",[]]", D{.device_id = 7,
                                                       .metadata = Value(false),
                                                       .idempotency_key = "k",
                                                       .study_id = "S",
                                                       .study_info = StudyInfoInput{}}},
  });
  // Twelve nulls decode and eleven do not, because metadata is the element that is then absent.
  // With sixteen, the fifteen accepted nulls and their commas end at column 76, so the extra one
  // is reported at 77.
  expect_refusals<D>({
      {R"({"electrode_distance_cm":"3"})", 422,
       "electrode_distance_cm: invalid type: string \"3\", expected f32 at line 1 column 28"},
      {R"({"queue_position":2.5})", 422,
       "queue_position: invalid type: floating point `2.5`, expected i64 at line 1 column 21"},
      {R"({"device_id":70000})", 422,
       "device_id: invalid value: integer `70000`, expected u16 at line 1 column 18"},
      // participant_id (position 1) may be missing; the next required element is named.
      {R"([4])", 422,
       "invalid length 2, expected struct AssignWearerInput with 15 elements at line 1 column 3"},
      {"[" + nulls(11) + "]", 422,
       "invalid length 11, expected struct AssignWearerInput with 15 elements at line 1 column 56"},
      {"[" + nulls(16) + "]", 400, "trailing characters at line 1 column 77"},
  });
}

// stage must be present and must be a string, but it may be empty. None of the trailing array
// elements can be left off: six decode, five are refused.
TEST(SwitchStageDocument, StageIsRequired) {
  using D = SwitchStageInput;
  // The nested object is written as z, a and expected as a, z, so key order inside a free value
  // has no effect on equality, at depth as well.
  expect_records<D>({
      {R"({"stage":"active"})", D{.stage = "active"}},
      {R"({"device_id":2,"stage":"","value":[1,{"z":0,"a":1}],"idempotency_key":"k"})",
       D{.device_id = 2,
         .stage = "",
         .value = parsed(R"([1,{"a":1,"z":0}])"),
         .idempotency_key = "k"}},
      {R"([3,"cooldown",null,null,null,null])", D{.device_id = 3, .stage = "cooldown"}},
  });
  // A misspelled key is skipped first and only noticed as a missing member at the closing brace.
  // That is why Stage is reported at the last column, 18, and not where it stands.
  expect_refusals<D>({
      {R"({"device_id":1})", 422, "missing field `stage` at line 1 column 15"},
      {R"({"stage":null})", 422,
       "stage: invalid type: null, expected a string at line 1 column 13"},
      {R"({"Stage":"active"})", 422, "missing field `stage` at line 1 column 18"},
      {R"([3,"x",null,null,null])", 422,
       "invalid length 5, expected struct SwitchStageInput with 6 elements at line 1 column 22"},
  });
}

// Two members each have a second key: questionnaireId for questionnaire_id and
// questionnaire_status for status. questionnaire, value and answer_fields take any JSON, and a
// null questionnaire leaves that member unset.
TEST(QuestionnaireDocument, AliasesAndFreeValues) {
  using D = QuestionnaireInput;
  // Eight elements decode because only the last, answer_fields, may be left off here. The repeated
  // q1 inside answer_fields is kept with its last value, 2.
  expect_records<D>({
      {"{}", D{}},
      {R"({"questionnaireId":"q","questionnaire_status":"done"})",
       D{.questionnaire_id = "q", .status = "done"}},
      {R"({"questionnaire_id":"q","status":"done"})", D{.questionnaire_id = "q", .status = "done"}},
      {R"({"questionnaire":null})", D{}},
      {R"({"questionnaire":"text","value":false})",
       D{.questionnaire = Value("text"), .value = Value(false)}},
      {R"({"questionnaire":1.5})", D{.questionnaire = Value(1.5)}},
      {R"({"answer_fields":[{"q2":null,"q1":1,"q1":2}]})",
       D{.answer_fields = parsed(R"([{"q1":2,"q2":null}])")}},
      {"[" + nulls(8) + "]", D{}},
      {"[1," + nulls(7) + ",{}]", D{.device_id = 1, .answer_fields = Value::object()}},
  });
  // Names the member's main spelling whichever key was repeated. The column is 41 in both orders,
  // because the two key lengths add up the same: 24 characters and then 17, or 23 and then 18.
  const std::string dup_id = "duplicate field `questionnaire_id` at line 1 column ";
  const std::string dup_status = "duplicate field `status` at line 1 column ";
  // Both spellings fill one member, so using the two together is a duplicate, even when the first
  // was null. In the array form positions 5 and 6 may be absent but 4 and 7 may not, so lengths 5,
  // 6 and 7 all name 7, while length 4 names 4.
  expect_refusals<D>({
      {R"({"questionnaire_id":"a","questionnaireId":"b"})", 422, dup_id + "41"},
      {R"({"questionnaireId":"a","questionnaire_id":"b"})", 422, dup_id + "41"},
      {R"({"questionnaireId":null,"questionnaireId":"b"})", 422, dup_id + "41"},
      {R"({"status":"a","questionnaire_status":"b"})", 422, dup_status + "36"},
      {R"({"questionnaire_status":"a","status":"b"})", 422, dup_status + "36"},
      {"[" + nulls(5) + "]", 422,
       "invalid length 7, expected struct QuestionnaireInput with 9 elements at line 1 column 26"},
      {"[" + nulls(6) + "]", 422,
       "invalid length 7, expected struct QuestionnaireInput with 9 elements at line 1 column 31"},
      {"[" + nulls(7) + "]", 422,
       "invalid length 7, expected struct QuestionnaireInput with 9 elements at line 1 column 36"},
      {"[" + nulls(4) + "]", 422,
       "invalid length 4, expected struct QuestionnaireInput with 9 elements at line 1 column 21"},
  });
}

// Four members are required: slot, state, answered_question_ids and idempotency_key. When several
// are absent, the first in declared order is named, so adding them one by one moves the message
// along that order.
TEST(QuestionnaireStatusDocument, RequiredMembersInDeclaredOrder) {
  using D = QuestionnaireStatusInput;
  // An empty list of answered ids is enough, but the key must be there. The array row also fixes
  // the positions: idempotency_key is at 7, after last_question_id and the two error members.
  expect_records<D>({
      {R"({"slot":"s","state":"shown","answered_question_ids":[],"idempotency_key":"k","device_id":null})",
       D{.slot = "s", .state = "shown", .idempotency_key = "k"}},
      {R"([5,"s","submitted",["a","b"],"b",null,null,"k","src",{}])",
       D{.device_id = 5,
         .slot = "s",
         .state = "submitted",
         .answered_question_ids = {"a", "b"},
         .last_question_id = "b",
         .idempotency_key = "k",
         .source = "src",
         .client = ClientIdentityInput{}}},
  });
  // Completes a body with the four required members, so the bad device_id is its only fault. It
  // starts with a comma and brings the closing brace, and it does not shift the expected column,
  // which depends only on the text before it.
  const std::string tail =
      R"(,"slot":"s","state":"x","answered_question_ids":[],"idempotency_key":"k"})";
  // A fault inside the id list carries its index in the path, as in [1] for the second element.
  // null is no substitute for an empty list. In the array form a null slot at position 1 is
  // refused by type before the length is considered, and all ten elements are needed, so nine are
  // refused.
  expect_refusals<D>({
      {"{}", 422, "missing field `slot` at line 1 column 2"},
      {R"({"slot":"s"})", 422, "missing field `state` at line 1 column 12"},
      {R"({"slot":"s","state":"x"})", 422,
       "missing field `answered_question_ids` at line 1 column 24"},
      {R"({"slot":"s","state":"x","answered_question_ids":[]})", 422,
       "missing field `idempotency_key` at line 1 column 51"},
      // The state under `status` is an unknown key, so `state` is missing.
      {R"({"slot":"s","status":"x","answered_question_ids":[],"idempotency_key":"k"})", 422,
       "missing field `state` at line 1 column 74"},
      // A bad value is reported before the missing members are looked at.
      {R"({"device_id": 70000})", 422,
       "device_id: invalid value: integer `70000`, expected u16 at line 1 column 19"},
      {R"({"device_id":-1)" + tail, 422,
       "device_id: invalid value: integer `-1`, expected u16 at line 1 column 15"},
      {R"({"device_id":7.0)" + tail, 422,
       "device_id: invalid type: floating point `7.0`, expected u16 at line 1 column 16"},
      {R"({"device_id":"7")" + tail, 422,
       "device_id: invalid type: string \"7\", expected u16 at line 1 column 16"},
      {R"({"answered_question_ids":["q1",2]})", 422,
       "answered_question_ids[1]: invalid type: integer `2`, expected a string at line 1 column "
       "32"},
      {R"({"answered_question_ids":[3]})", 422,
       "answered_question_ids[0]: invalid type: integer `3`, expected a string at line 1 column "
       "27"},
      {R"({"answered_question_ids":null})", 422,
       "answered_question_ids: invalid type: null, expected a sequence at line 1 column 29"},
      {R"({"answered_question_ids":"q1"})", 422,
       "answered_question_ids: invalid type: string \"q1\", expected a sequence at line 1 column "
       "29"},
      // error_code and error_message (positions 5 and 6) may be missing; idempotency_key not.
      {R"([null,"s","x",[],null])", 422,
       "invalid length 7, expected struct QuestionnaireStatusInput with 10 elements at line 1 "
       "column 22"},
      {R"([null,"s","x",[],null,null,null])", 422,
       "invalid length 7, expected struct QuestionnaireStatusInput with 10 elements at line 1 "
       "column 32"},
      {"[" + nulls(5) + "]", 422, "[1]: invalid type: null, expected a string at line 1 column 10"},
      {R"([null,"s","x",[]])", 422,
       "invalid length 4, expected struct QuestionnaireStatusInput with 10 elements at line 1 "
       "column 17"},
      {R"([null,"s","x",[],null,null,null,"k",null])", 422,
       "invalid length 9, expected struct QuestionnaireStatusInput with 10 elements at line 1 "
       "column 41"},
  });
}

TEST(ParticipantNoteDocument, TextIsRequired) {
  using D = ParticipantNoteInput;
  // A value of false and a device_id of 0 are kept, while null leaves either unset. The array
  // begins with device_id and has text second.
  expect_records<D>({
      {R"({"text":""})", D{.text = ""}},
      {R"({"text":"t","value":null,"device_id":0})", D{.device_id = 0, .text = "t"}},
      {R"({"text":"t","value":false})", D{.text = "t", .value = Value(false)}},
      {R"([null,"t",null,null,null])", D{.text = "t"}},
  });
  // The array may not stop early: even the fifth element has to be written out as null, so four
  // are refused.
  expect_refusals<D>({
      {"{}", 422, "missing field `text` at line 1 column 2"},
      {R"({"text":"t","device_id":65536})", 422,
       "device_id: invalid value: integer `65536`, expected u16 at line 1 column 29"},
      {R"([null,"t",null,null])", 422,
       "invalid length 4, expected struct ParticipantNoteInput with 5 elements at line 1 column "
       "20"},
  });
}

// command is the only member this record requires, and it may be empty. Which command words are
// known is not decided while decoding: "x" and "q" pass.
TEST(ControlCommandDocument, ObjectForm) {
  using D = ControlCommandInput;
  // Both alternative keys, questionnaireId and questionnaire_status, are taken here too. The
  // answer_fields object is expected with its keys in another order, which does not affect
  // equality.
  expect_records<D>({
      {R"({"command":"confirm_main"})", D{.command = "confirm_main"}},
      {R"({"command":""})", D{.command = ""}},
      {R"({"command":"x","device_id":65535,"electrode_distance_cm":3})",
       D{.command = "x", .device_id = 65535, .electrode_distance_cm = 3.0f}},
      {R"({"command":"q","questionnaireId":"a","questionnaire_status":"b","device_id":null})",
       D{.command = "q", .questionnaire_id = "a", .status = "b"}},
      {R"({"command":"w","study_info":{"comment":"c"},"answer_fields":{"b":[],"a":null},"note":"n"})",
       D{.command = "w",
         .note = "n",
         .study_info = StudyInfoInput{.comment = "c"},
         .answer_fields = parsed(R"({"a":null,"b":[]})")}},
  });
  // Duplicates are found across the two spellings here as well and named by the main one. Nested
  // faults carry the full path, as in client.client_role.
  expect_refusals<D>({
      {"{}", 422, "missing field `command` at line 1 column 2"},
      {R"({"command":"a","command":"b"})", 422, "duplicate field `command` at line 1 column 24"},
      {R"({"command":"a","device_id":65536})", 422,
       "device_id: invalid value: integer `65536`, expected u16 at line 1 column 32"},
      {R"({"command":"a","device_id":-1})", 422,
       "device_id: invalid value: integer `-1`, expected u16 at line 1 column 29"},
      {R"({"command":"a","device_id":7.0})", 422,
       "device_id: invalid type: floating point `7.0`, expected u16 at line 1 column 30"},
      {R"({"command":"a","device_id":"7"})", 422,
       "device_id: invalid type: string \"7\", expected u16 at line 1 column 30"},
      {R"({"command":"a","questionnaire_id":"x","questionnaireId":"y"})", 422,
       "duplicate field `questionnaire_id` at line 1 column 55"},
      {R"({"command":"a","status":"x","questionnaire_status":"y"})", 422,
       "duplicate field `status` at line 1 column 50"},
      {R"({"command":"a","queue_position":2.5})", 422,
       "queue_position: invalid type: floating point `2.5`, expected i64 at line 1 column 35"},
      {R"({"command":"a","client":{"client_role":true}})", 422,
       "client.client_role: invalid type: boolean `true`, expected a string at line 1 column 43"},
  });
}

TEST(ControlCommandDocument, ArrayFormLengths) {
  using D = ControlCommandInput;
  // Builds ["c",null,...] with the given number of elements, which must be at least 1 because
  // elements - 1 is unsigned. The text is 5 characters per element in total: array(17) ends at
  // column 85, and array(1) is just ["c"].
  auto array = [](std::size_t elements) {
    return "[\"c\"" + std::string(elements > 1 ? "," : "") + nulls(elements - 1) + "]";
  };
  // The shortest and the longest array that decode. The last five of the 23 positions may be left
  // off, which makes 18 the minimum.
  expect_records<D>({{array(18), D{.command = "c"}}, {array(23), D{.command = "c"}}});
  const std::string length =
      "expected struct ControlCommandInput with 23 elements at line 1 column ";
  // With 17 elements the absent position 17 is required, so the real length is named. With 24, the
  // accepted 23 end at column 114 and the comma is 115, so the extra element is reported at 116.
  expect_refusals<D>({
      {array(17), 422, "invalid length 17, " + length + "85"},
      // Positions 4, 13 and 14 may be missing only because the array ends there.
      {array(4), 422, "invalid length 5, " + length + "20"},
      {array(13), 422, "invalid length 15, " + length + "65"},
      {array(24), 400, "trailing characters at line 1 column 116"},
  });
}

// recording must be a real boolean: "false", 1 and null are all refused. The other three members
// may be absent from an object.
TEST(RecordingDocument, RecordingIsRequired) {
  using D = RecordingInput;
  // source is not a member of this record and is skipped. ack_timeout_ms may be left off the
  // array, 0 is kept as a value, and the largest u64 must survive exactly. Text after the closing
  // brace is tolerated by the body reader, whereas TimerStartInput::deserialize refuses it.
  expect_records<D>({
      {R"({"recording":false})", D{.recording = false}},
      {R"({"recording":true,"source":"ui","ack_timeout_ms":null})", D{.recording = true}},
      {R"({"recording":true,"ack_timeout_ms":0,"idempotency_key":"k"})",
       D{.recording = true, .idempotency_key = "k", .ack_timeout_ms = 0}},
      {R"([true,null,null])", D{.recording = true}},
      {R"([false,{},"k",18446744073709551615])", D{.recording = false,
                                                   .client = ClientIdentityInput{},
                                                   .idempotency_key = "k",
                                                   .ack_timeout_ms = 18446744073709551615ull}},
      {R"({"recording":true} trailing text)", D{.recording = true}},
  });
  // A negative timeout is an integer out of range. One above the u64 maximum no longer fits an
  // integer, so it is read as floating point and shown rounded. A body of just null is refused,
  // not taken as an empty record, and an empty body is a 400 at column 0.
  expect_refusals<D>({
      {"{}", 422, "missing field `recording` at line 1 column 2"},
      {R"({"recording":"false"})", 422,
       "recording: invalid type: string \"false\", expected a boolean at line 1 column 20"},
      {R"({"recording":null})", 422,
       "recording: invalid type: null, expected a boolean at line 1 column 17"},
      {R"({"recording":1})", 422,
       "recording: invalid type: integer `1`, expected a boolean at line 1 column 14"},
      {R"({"recording":true,"ack_timeout_ms":-5})", 422,
       "ack_timeout_ms: invalid value: integer `-5`, expected u64 at line 1 column 37"},
      {R"({"recording":true,"ack_timeout_ms":18446744073709551616})", 422,
       "ack_timeout_ms: invalid type: floating point `18446744073709552000.0`, expected u64 at "
       "line 1 column 55"},
      {R"([true,null])", 422,
       "invalid length 2, expected struct RecordingInput with 4 elements at line 1 column 11"},
      {R"("x")", 422,
       "invalid type: string \"x\", expected struct RecordingInput at line 1 column 3"},
      {"5", 422, "invalid type: integer `5`, expected struct RecordingInput at line 1 column 1"},
      {"null", 422, "invalid type: null, expected struct RecordingInput at line 1 column 4"},
      {"", 400, "EOF while parsing a value at line 1 column 0"},
  });
}

TEST(TimeDocuments, TimeSyncEveryMemberOptional) {
  using D = TimeSyncRequestInput;
  // Since no element is required, [] decodes to the same record as {}. epochMs and epoch_ms fill
  // one member, and Epoch is skipped because case counts.
  expect_records<D>({
      {"{}", D{}},
      {"[]", D{}},
      {R"({"epochMs":1700000000000})", D{.epoch_ms = 1700000000000}},
      {R"({"epoch_ms":1700000000000})", D{.epoch_ms = 1700000000000}},
      {R"([1,null,-60,true])", D{.epoch = 1, .tz_offset_minutes = -60, .confirm = true}},
      {R"({"tz_offset_minutes":2147483647,"Epoch":5})", D{.tz_offset_minutes = 2147483647}},
  });
  // The offset fails at 2147483648, one above the i32 maximum. An epoch of 9223372036854775808 is
  // one above the i64 maximum but still fits u64, so it is reported as an integer and not as
  // floating point. The record has five elements, so a sixth is refused.
  expect_refusals<D>({
      {R"({"epochMs":1,"epoch_ms":2})", 422, "duplicate field `epoch_ms` at line 1 column 23"},
      {R"({"tz_offset_minutes":2147483648})", 422,
       "tz_offset_minutes: invalid value: integer `2147483648`, expected i32 at line 1 column 31"},
      {R"({"epoch":9223372036854775808})", 422,
       "epoch: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 28"},
      {"[" + nulls(6) + "]", 400, "trailing characters at line 1 column 27"},
  });
}

// confirm is a plain boolean with a default, not an optional one. Leaving it out of the object or
// the array gives false, but writing null is refused.
TEST(TimeDocuments, GatewayTimeSetConfirmDefaultsToFalse) {
  using D = GatewayTimeSetRequest;
  expect_records<D>({
      {R"({"epoch":1700000000,"tz_offset_minutes":60})",
       D{.epoch = 1700000000, .tz_offset_minutes = 60, .confirm = false}},
      {R"({"tz_offset_minutes":-5,"epoch":1,"confirm":true})",
       D{.epoch = 1, .tz_offset_minutes = -5, .confirm = true}},
      {"[1,2]", D{.epoch = 1, .tz_offset_minutes = 2}},
      {"[1,2,true]", D{.epoch = 1, .tz_offset_minutes = 2, .confirm = true}},
  });
  // epoch_ms does not stand in for epoch in this record. It is skipped as unknown, and epoch is
  // then reported missing at the closing brace.
  expect_refusals<D>({
      {R"({"epoch_ms":1,"tz_offset_minutes":0})", 422, "missing field `epoch` at line 1 column 36"},
      {"{}", 422, "missing field `epoch` at line 1 column 2"},
      {R"({"EPOCH":1,"tz_offset_minutes":0})", 422, "missing field `epoch` at line 1 column 33"},
      {R"({"epoch":1})", 422, "missing field `tz_offset_minutes` at line 1 column 11"},
      {R"({"epoch":1,"tz_offset_minutes":0,"confirm":null})", 422,
       "confirm: invalid type: null, expected a boolean at line 1 column 47"},
      {"[1]", 422,
       "invalid length 1, expected struct GatewayTimeSetRequest with 3 elements at line 1 column "
       "3"},
  });
}

// Compares how one deeply nested value is treated when it is skipped and when it is stored.
TEST(DocumentBodies, NestingBudgetAndSkippedKeys) {
  // 200 arrays nested in one another. The same text is used under both keys, so the different
  // outcome comes from the key alone.
  const std::string deep200 = std::string(200, '[') + std::string(200, ']');
  // The key is unknown, so the value is passed over without being built, and the nesting limit
  // does not apply.
  auto skipped = decode<RecordingInput>(R"({"recording":true,"x":)" + deep200 + "}");
  ASSERT_TRUE(skipped.has_value()) << skipped.error().text;

  // Here the value belongs to a member and has to be built, so the limit applies. The text before
  // it is 21 characters long, which makes column 149 the 128th opening bracket, the one that is
  // refused.
  auto member = decode<SwitchStageInput>(R"({"stage":"a","value":)" + deep200 + "}");
  ASSERT_FALSE(member.has_value());
  EXPECT_EQ(member.error().status, 400);
  EXPECT_EQ(member.error().text,
            std::string(kSyntax) + "value: recursion limit exceeded at line 1 column 149");

  // Skipping still checks the syntax. The missing colon is reported under the path of the skipped
  // key, at the character found in its place, column 28.
  auto malformed = decode<RecordingInput>(R"({"recording":true,"x":{"a" 1}})");
  ASSERT_FALSE(malformed.has_value());
  EXPECT_EQ(malformed.error().text, std::string(kSyntax) + "x: expected `:` at line 1 column 28");

  // The body is valid, so the 415 can only come from the content type.
  auto untyped =
      json::decode_body<RecordingInput>(std::string_view("text/plain"), R"({"recording":true})");
  ASSERT_FALSE(untyped.has_value());
  EXPECT_EQ(untyped.error().status, 415);
}

// Runs the same decoding from a whole Request and checks the response made for a refusal. The rows
// with more than one fault fix the order of the checks, since only the first fault is answered.
TEST(DocumentRequests, RefusedInOrderAsPlainText) {
  struct Case {
    // Empty means the request carries no content-type header at all, which is refused just like a
    // wrong type.
    std::optional<std::string> content_type;
    std::string body;
    // What the request states about its body length, set apart from the body itself. A row can
    // thus be too_large while its body is empty.
    BodySize size;
    int status;  // 0: decoded
    // The complete response body including its prefix, unlike Refusal::message. It is not looked
    // at when status is 0.
    std::string text;
  };
  const std::string unsupported = "Expected request with `Content-Type: application/json`";
  const std::string too_long = "Failed to buffer the request body: length limit exceeded";
  // A charset parameter and a subtype ending in +json are both accepted. The body of kMaxBodyBytes
  // + 1 spaces is marked unbounded, so its real size must be measured. Parsed as JSON it would
  // have been a 400, so the 413 shows that length comes first.
  const Case cases[] = {
      {"application/json; charset=utf-8", R"({"recording":true})", BodySize::known, 0, ""},
      {"application/vnd.studio+json", R"({"recording":true})", BodySize::unbounded, 0, ""},
      {std::nullopt, R"({"recording":true})", BodySize::known, 415, unsupported},
      {"text/plain", R"({"recording":true})", BodySize::known, 415, unsupported},
      // The content type is looked at before the length, the length before the JSON.
      {"text/plain", "", BodySize::too_large, 415, unsupported},
      {"application/json", "", BodySize::too_large, 413, too_long},
      {"application/json", std::string(json::kMaxBodyBytes + 1, ' '), BodySize::unbounded, 413,
       too_long},
      {"application/json", "", BodySize::known, 400,
       std::string(kSyntax) + "EOF while parsing a value at line 1 column 0"},
      {"application/json", "{}", BodySize::known, 422,
       std::string(kShape) + "missing field `recording` at line 1 column 2"},
  };
  for (const auto& c : cases) {
    Request req;
    req.method = "POST";
    req.path = "/v1/control/devices/7/recording";
    // Adds the header only when the row has one, so an absent header and an empty one are not
    // confused.
    if (c.content_type) req.headers.emplace_back("content-type", *c.content_type);
    req.body = c.body;
    req.body_size = c.size;
    auto r = decode_request<RecordingInput>(req);
    // A decoded request has no error to inspect, so the row ends here and the checks below are for
    // refusals only.
    if (c.status == 0) {
      ASSERT_TRUE(r.has_value()) << r.error().body;
      EXPECT_TRUE(r->recording);
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.content_type.value_or("-");
    EXPECT_EQ(r.error().status, c.status);
    EXPECT_EQ(r.error().body, c.text);
    // header() returns a pointer that is null when the header is absent, so this has to stop the
    // test before the next line dereferences it.
    ASSERT_NE(r.error().header("content-type"), nullptr);
    EXPECT_EQ(*r.error().header("content-type"), "text/plain; charset=utf-8");
  }
}

// One row for both outcomes. ok decides which members count: duration when it is true, text and
// code when it is false.
struct TimerCase {
  std::string in;
  bool ok;
  // Empty stands for a member that was left out or null, which must stay distinct from a duration
  // of 0.
  std::optional<std::uint64_t> duration;
  // The full reason with line and column, but without the kShape or kSyntax prefix, because this
  // reader is called directly and not through a body decoder.
  const char* text;
  // Defaults to Data, the code for well-formed JSON of the wrong shape. Only rows with malformed
  // or unfinished text need to name Syntax or Eof.
  ReadErrc code = ReadErrc::Data;
};

TEST(TimerStartInputRead, BodiesAndMessages) {
  // The whole input must be one value: blanks around it are fine, but "{} x" is refused. Whole
  // numbers written as 3e0 or -0 count as floating point and are refused for a u64. 007 fails at
  // its second digit, column 17, and 1e400 is too large for a double, which makes it a syntax
  // fault instead of a type fault.
  const TimerCase cases[] = {
      {R"({"duration_ms":5000})", true, 5000, ""},
      {R"({"duration_ms":0})", true, 0, ""},
      {R"({})", true, std::nullopt, ""},
      {R"({"duration_ms":null})", true, std::nullopt, ""},
      {R"([])", true, std::nullopt, ""},
      {R"([5])", true, 5, ""},
      {R"([null])", true, std::nullopt, ""},
      {" [ 18446744073709551615 ] \n", true, 18446744073709551615ull, ""},
      {R"({"other":[[[{}]]],"duration_ms":7,"x":"y"})", true, 7, ""},
      {R"([5,6])", false, std::nullopt, "trailing characters at line 1 column 4", ReadErrc::Syntax},
      {R"({} x)", false, std::nullopt, "trailing characters at line 1 column 4", ReadErrc::Syntax},
      {"  ", false, std::nullopt, "EOF while parsing a value at line 1 column 2", ReadErrc::Eof},
      {R"({"duration_ms":"5"})", false, std::nullopt,
       "invalid type: string \"5\", expected u64 at line 1 column 18"},
      {R"({"duration_ms":-1})", false, std::nullopt,
       "invalid value: integer `-1`, expected u64 at line 1 column 17"},
      {R"({"duration_ms":1.5})", false, std::nullopt,
       "invalid type: floating point `1.5`, expected u64 at line 1 column 18"},
      {R"({"duration_ms":3e0})", false, std::nullopt,
       "invalid type: floating point `3.0`, expected u64 at line 1 column 18"},
      {R"({"duration_ms":-0})", false, std::nullopt,
       "invalid type: floating point `-0.0`, expected u64 at line 1 column 17"},
      {R"({"duration_ms":18446744073709551616})", false, std::nullopt,
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 35"},
      {R"({"duration_ms":007})", false, std::nullopt, "invalid number at line 1 column 17",
       ReadErrc::Syntax},
      {R"({"duration_ms":1e400})", false, std::nullopt, "number out of range at line 1 column 20",
       ReadErrc::Syntax},
      {R"({"duration_ms":1,"duration_ms":2})", false, std::nullopt,
       "duplicate field `duration_ms` at line 1 column 30"},
      {R"("x")", false, std::nullopt,
       "invalid type: string \"x\", expected struct TimerStartInput at line 1 column 3"},
      {R"(5)", false, std::nullopt,
       "invalid type: integer `5`, expected struct TimerStartInput at line 1 column 1"},
      {R"({"duration_ms":5)", false, std::nullopt,
       "EOF while parsing an object at line 1 column 16", ReadErrc::Eof},
  };
  for (const auto& c : cases) {
    auto r = TimerStartInput::deserialize(c.in);
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().text();
      // Compares two optionals, so a row that expects no duration fails if the reader returns 0.
      EXPECT_EQ(r->duration_ms, c.duration) << c.in;
    } else {
      ASSERT_FALSE(r.has_value()) << c.in;
      EXPECT_EQ(r.error().text(), c.text) << c.in;
      // The code is checked apart from the text because it separates input that ended early from
      // input that is wrong.
      EXPECT_EQ(r.error().code, c.code) << c.in;
    }
  }
}

// A recursive skipper would overflow the stack here.
TEST(TimerStartInputRead, DeepValueUnderUnknownKeyIsSkipped) {
  // Chosen so that the body below stays within 2 MiB while nesting about a million levels deep.
  const std::size_t n = 1024 * 1024;
  // Five characters of prefix, n - 4 brackets each way and one brace make 2n - 2 characters, that
  // is 2097150, two below 2 MiB.
  std::string body = "{\"x\":" + std::string(n - 4, '[') + std::string(n - 4, ']') + "}";
  ASSERT_LE(body.size(), 2u * 1024 * 1024);
  auto r = TimerStartInput::deserialize(body);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->duration_ms, std::nullopt);

  // Exactly 2 MiB with no closing bracket, so the input runs out at the deepest level. The skipper
  // must report that as an early end and not crash or accept it.
  std::string open = "{\"x\":" + std::string(2 * 1024 * 1024 - 5, '[');
  auto unclosed = TimerStartInput::deserialize(open);
  ASSERT_FALSE(unclosed.has_value());
  // Looks at message, which holds the reason without the position that text() adds.
  EXPECT_EQ(unclosed.error().message, "EOF while parsing a list");
  EXPECT_EQ(unclosed.error().code, ReadErrc::Eof);

  // Alternates objects and arrays, so the skipper has to keep track of which kind each open level
  // is and cannot get by with a plain depth count.
  std::string objects = "{\"x\":";
  for (int i = 0; i < 100000; ++i) objects += "{\"k\":[";
  for (int i = 0; i < 100000; ++i) objects += "]}";
  // The known member comes after the skipped value. Reading 9 from it shows that skipping stopped
  // at the right closing brace and normal reading went on from there.
  objects += ",\"duration_ms\":9}";
  auto deep_objects = TimerStartInput::deserialize(objects);
  ASSERT_TRUE(deep_objects.has_value()) << deep_objects.error().text();
  EXPECT_EQ(deep_objects->duration_ms, 9u);
}

}  // namespace
}  // namespace tzor::ops_runtime::api::documents
