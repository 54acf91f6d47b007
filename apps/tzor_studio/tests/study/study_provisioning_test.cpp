// Study defaults and Study Info provisioning through the dispatcher over a real store, and the
// services and documents they use.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <tzor/ops_runtime/study_fingerprint.hpp>
#include <tzor/ops_store/roster.hpp>
#include <tzor/ops_store/study.hpp>

#include "shell/shell_commands.hpp"
#include "study/study_commands_support.hpp"
#include "study/study_services.hpp"

namespace tzor::studio::testing {
namespace {

// ---- validation ---------------------------------------------------------------------------

TEST(StudyDefaultsChecks, StudyTexts) {
  // Two texts, two kinds of refusal: the length text also answers a letter outside ASCII ("abé" is
  // well under 24 bytes), while the character text answers ASCII input of a good length that
  // breaks the pattern.
  const std::string length(kDefaultStudyLengthText);
  const std::string chars(kDefaultStudyCharsText);
  struct Case {
    const char* name;
    std::string text;
    // Holds either the trimmed text that would be stored or the refusal shown to the user.
    // Comparing it as a whole checks in one step which of the two came back and its exact text.
    std::expected<std::string, std::string> result;
  };
  // Trimming comes before the other checks. U+3000 and U+00A0 are not ASCII, so testing for ASCII
  // first would refuse the PILOT row, and " \t " is refused as empty only once it has been trimmed
  // to nothing. The limit is inclusive: 24 bytes pass, 25 do not. A hyphen may end the text
  // ("1a-") but not begin it. The reserved word is refused in mixed case but only as the whole
  // text, so "unknown1" passes.
  const Case cases[] = {
      {"trimmed", "  abc-1\t", "abc-1"},
      {"unicode spaces trimmed", "\u3000PILOT\u00a0", "PILOT"},
      {"24 bytes", std::string(24, 'a'), std::string(24, 'a')},
      {"25 bytes", std::string(25, 'a'), std::unexpected(length)},
      {"empty", "", std::unexpected(length)},
      {"white space only", " \t ", std::unexpected(length)},
      {"non-ASCII letter", "abé", std::unexpected(length)},
      {"leading hyphen", "-abc", std::unexpected(chars)},
      {"underscore", "a_b", std::unexpected(chars)},
      {"inner space", "a b", std::unexpected(chars)},
      {"unknown any case", "UnKnown", std::unexpected(chars)},
      {"begins with the word", "unknown1", "unknown1"},
      {"digit first", "1a-", "1a-"},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_default_study(c.text), c.result) << c.name;
}

// A session is a whole number from 1 upwards in plain decimal digits, kept as text. One refusal
// covers the ways to miss that, so a caller can't tell from the text which rule was broken.
TEST(StudyDefaultsChecks, SessionTexts) {
  const std::string refusal(kDefaultSessionText);
  struct Case {
    const char* name;
    std::string text;
    std::expected<std::string, std::string> result;
  };
  // The 24-digit row is far beyond a 64-bit integer, which ends at 20 digits, so a validator that
  // went through a number type would fail it. "012" is refused rather than shortened to "12",
  // whereas outer spaces are dropped before the check.
  const Case cases[] = {
      {"one", "1", "1"},
      {"trimmed", " 12 ", "12"},
      {"24 digits", "1" + std::string(23, '0'), "1" + std::string(23, '0')},
      {"25 digits", "1" + std::string(24, '0'), std::unexpected(refusal)},
      {"zero", "0", std::unexpected(refusal)},
      {"leading zero", "012", std::unexpected(refusal)},
      {"fraction", "1.5", std::unexpected(refusal)},
      {"sign", "-3", std::unexpected(refusal)},
      {"letter", "1a", std::unexpected(refusal)},
      {"empty", "", std::unexpected(refusal)},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_default_session(c.text), c.result) << c.name;
}

// ---- study defaults commands --------------------------------------------------------------

std::string save_args(const std::string& study, const std::string& session, bool automatic) {
  // Passes both texts on unchecked, so that tests can send values the command has to trim or
  // refuse. Argument keys are camelCase here; the stored document that comes back uses snake_case.
  return json::to_string(json::Value::object({{"defaultStudy", json::Value(study)},
                                              {"defaultSession", json::Value(session)},
                                              {"automaticWhenReady", json::Value(automatic)}}));
}

// The revision becomes the larger of the clock's milliseconds and the stored revision plus one, so
// it rises with each save even if the clock stands still or lies behind the stored value.
// updated_ms is the plain clock reading, so the two can differ.
TEST(StudyDefaults, RoundTripAndTheRevisionRule) {
  StudyCommands f;
  // Reading before the first save is a success with a JSON null, not an error.
  EXPECT_EQ(f.call("get_study_info_defaults"), Reply(true, "null"));
  const std::string first =
      R"({"default_study":"PILOT","default_session":"12","revision":1700000000000,)"
      R"("updated_ms":1700000000000,"updated_by":"studio","automatic_when_ready":false})";
  // The reply carries the trimmed texts, and the read that follows must return the very same
  // document.
  EXPECT_EQ(f.call("save_study_info_defaults", save_args(" PILOT ", " 12", false)),
            Reply(true, first));
  // gatewayScope is accepted as a text and, further down, as null; neither changes what is read.
  EXPECT_EQ(f.call("get_study_info_defaults", R"({"gatewayScope":"gw-1"})"), Reply(true, first));
  // The same millisecond: one more than before.
  auto again = f.call("save_study_info_defaults", save_args("B", "2", true));
  // The clock still reads 1700000000000 and so does the stored revision, hence 1700000000001,
  // while updated_ms stays at the clock's value.
  EXPECT_EQ(again,
            Reply(true, R"({"default_study":"B","default_session":"2","revision":1700000000001,)"
                        R"("updated_ms":1700000000000,"updated_by":"studio",)"
                        R"("automatic_when_ready":true})"));
  // A stored revision in the future only grows by one.
  f.exec("UPDATE study_defaults SET revision=1800000000000");
  // Moves the clock so that the next reply shows updated_ms following it (…005) while the revision
  // follows the stored 1800000000000 instead.
  f.clock.advance(5);
  EXPECT_EQ(
      f.call("save_study_info_defaults", save_args("C", "3", true)),
      Reply(true,
            R"({"default_study":"C","default_session":"3","revision":1800000000001,)"
            R"("updated_ms":1700000000005,"updated_by":"studio","automatic_when_ready":true})"));
  // A later clock wins over the stored revision.
  f.exec("UPDATE study_defaults SET revision=5, updated_by=NULL");
  // A NULL updated_by is left out of the document rather than written as null.
  EXPECT_EQ(f.call("get_study_info_defaults", R"({"gatewayScope":null})"),
            Reply(true, R"({"default_study":"C","default_session":"3","revision":5,)"
                        R"("updated_ms":1700000000005,"automatic_when_ready":true})"));
  // Stored 5 plus one is 6, far below the clock's 1700000000005, so the clock's value becomes the
  // revision.
  EXPECT_EQ(f.call("save_study_info_defaults", save_args("D", "4", false)),
            Reply(true, R"({"default_study":"D","default_session":"4","revision":1700000000005,)"
                        R"("updated_ms":1700000000005,"updated_by":"studio",)"
                        R"("automatic_when_ready":false})"));
}

// Covers both kinds of refusal, by value and by argument shape, and checks after each that no
// defaults row was written.
TEST(StudyDefaults, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    std::string args;
    std::string error;
  };
  // Some rows carry two faults to pin the order of the checks. With "-x" and "0" the study is
  // answered, not the session. With gatewayScope 5 and defaultStudy 1 the scope is answered, since
  // it is read first.
  const Case cases[] = {
      {"study first", save_args("-x", "0", true), std::string(kDefaultStudyCharsText)},
      {"session", save_args("S", "0", true), std::string(kDefaultSessionText)},
      {"scope a number", R"({"gatewayScope":5,"defaultStudy":1})",
       "invalid args `gatewayScope` for command `save_study_info_defaults`: invalid type: "
       "integer `5`, expected a string"},
      {"study missing", R"({"defaultSession":"1","automaticWhenReady":true})",
       "invalid args `defaultStudy` for command `save_study_info_defaults`: command "
       "save_study_info_defaults missing required key defaultStudy"},
      {"flag a string", R"({"defaultStudy":"S","defaultSession":"1","automaticWhenReady":"true"})",
       "invalid args `automaticWhenReady` for command `save_study_info_defaults`: invalid type: "
       "string \"true\", expected a boolean"},
  };
  for (const auto& c : cases) {
    // A new fixture, with its own empty store, for each case: a row left by one case would spoil
    // the count of the next.
    StudyCommands f;
    (void)f.store();  // the file exists, so the count below reads it
    EXPECT_EQ(f.call("save_study_info_defaults", c.args), Reply(false, c.error)) << c.name;
    EXPECT_EQ(f.rows("SELECT count(*) FROM study_defaults"), std::vector<std::string>{"0"})
        << c.name;
  }
}

// Saving reads the stored defaults before it validates the new ones, so a store that can't be read
// is reported even when the input would be refused as well.
TEST(StudyDefaults, AFailedReadWinsOverInvalidInput) {
  StudyCommands f;
  ASSERT_TRUE(f.call("save_study_info_defaults", save_args("S", "1", true)).first);
  // Puts text where a number is expected, which makes loading the row fail while the store itself
  // still opens.
  f.exec("UPDATE study_defaults SET revision='soon'");
  // Takes the expected error from the store layer itself, so the test holds that the command
  // passes the message on unchanged and doesn't depend on its wording.
  auto direct = ops_store::load_study_defaults(f.store());
  ASSERT_FALSE(direct);
  // Both the study and the session are invalid here; a validation text in the reply would mean the
  // order had been reversed.
  EXPECT_EQ(f.call("save_study_info_defaults", save_args("-bad", "0", true)),
            Reply(false, direct.error().message));
  EXPECT_EQ(f.call("get_study_info_defaults"), Reply(false, direct.error().message));

  // The second way for a read to fail: a directory stands at the store's path, so opening fails
  // before any row is looked at.
  StudyCommands folder;
  std::filesystem::create_directories(folder.ops.store_path);
  auto opened = ops_store::open_store(folder.ops.store_path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(folder.call("get_study_info_defaults"), Reply(false, opened.error().message));
}

// ---- provisioning -------------------------------------------------------------------------

constexpr const char* kMeta = R"(["P-01","PILOT","1","","12"])";
// FNV-1a of "P-01\xffPILOT\xff\xff12\xff".
constexpr const char* kFingerprint = "644d663e";

// The defaults describe a proof that is accepted for the study seeded by seed_study, so a refusal
// test changes just the argument it is about. verifiedAtMs is fixed at 5, far from the fake clock,
// to show which of the two times gets stored.
std::string proof(const std::string& expected = kFingerprint,
                  const std::string& observed = kFingerprint, const std::string& session = "1",
                  const std::string& protocol = "atomic_v1", const std::string& controller = "c1") {
  return json::to_string(json::Value::object({{"expectedFingerprint", json::Value(expected)},
                                              {"observedFingerprint", json::Value(observed)},
                                              {"currentSession", json::Value(session)},
                                              {"protocol", json::Value(protocol)},
                                              {"controllerId", json::Value(controller)},
                                              {"verifiedAtMs", json::Value(5)}}));
}

// The metadata is spliced in as raw JSON, so a caller can pass either the five-element array or
// the object form. The device is a 16-bit value here; tests for numbers out of range write their
// JSON by hand.
std::string begin_args(const std::string& meta = kMeta, std::uint16_t device = 7) {
  return std::string(R"({"participantId":"P-01","deviceId":)") + std::to_string(device) +
         R"(,"metadata":)" + meta + "}";
}
// Without an attempt the key is left out altogether, which makes the command skip the attempt
// check. The proof is raw JSON, so positional arrays and malformed documents can be sent too.
std::string proof_args(const std::optional<std::string>& attempt,
                       const std::string& proof_doc = proof()) {
  std::string s = std::string(R"({"gatewayScope":"x","participantId":"P-01","deviceId":7,)") +
                  R"("metadata":)" + kMeta + R"(,"proof":)" + proof_doc;
  // Goes through the JSON writer so that the id arrives quoted and escaped.
  if (attempt) s += R"(,"attemptId":)" + json::to_string(json::Value(*attempt));
  return s + "}";
}
// The extra text is one or more raw JSON members placed after a comma. It must not be empty, or
// the document would have a stray comma and fail to parse.
std::string failure_args(const std::optional<std::string>& attempt,
                         const std::string& extra = R"("errorMessage":"no ack")") {
  std::string s =
      std::string(R"({"participantId":"P-01","deviceId":7,"metadata":)") + kMeta + "," + extra;
  if (attempt) s += R"(,"attemptId":)" + json::to_string(json::Value(*attempt));
  return s + "}";
}

// P-01 on device 7 with electrode distance 12 and no comment; defaults PILOT / 1.
void seed_study(StudyCommands& f) {
  // The connection is local to this helper, so a test's later commands and queries don't share it.
  auto conn = f.store();
  ops_store::ParticipantRecord p;
  p.participant_id = "P-01";
  p.participant_uid = "u1";
  p.display_name = "Ann";
  p.assigned_device_id = 7;
  // The three revisions differ on purpose: 33 for the assignment, 44 for the study info, 55 for
  // the defaults. Were two columns of the provisioning row swapped, the comparison would show it.
  p.assignment_revision = 33;
  // A failed ASSERT leaves only this helper, not the calling test, which would go on with a
  // half-seeded store; the first failure reported is then the one to look at.
  ASSERT_TRUE(ops_store::upsert_participant_record(conn, p));
  // The comment is absent, not empty. Provisioning treats the two alike: metadata with "" as its
  // comment matches, and the row's desired_comment is empty text.
  ASSERT_TRUE(ops_store::upsert_participant_study_info(
      conn, "P-01", ops_store::ParticipantStudyInfoRow{std::nullopt, "12", 1, "studio", 44}));
  ASSERT_TRUE(ops_store::save_study_defaults(
      conn, ops_store::StudyDefaults{"PILOT", "1", 55, 1, "studio", true}));
}

// The column order here is the field order of the '|'-joined strings in the tests below, so both
// must change together. In those strings NULL is a database null, and nothing between two bars is
// an empty text. There is no WHERE clause: a match with a one-element vector also proves that the
// table holds a single row.
const char* kRowSql =
    "SELECT device_id, participant_id, assignment_revision, defaults_revision, "
    "study_info_revision, provisioning_status, data_complete, missing_fields_json, "
    "expected_fingerprint, observed_fingerprint, current_session, protocol, controller_id, "
    "last_request_id, last_error_code, last_error_message, attempted_at_ms, verified_at_ms, "
    "desired_subject_id, desired_study, desired_session, desired_comment, "
    "desired_electrode_distance FROM study_device_provisioning";

// Gives an empty string if the reply doesn't parse or has no attemptId, so a failed begin shows up
// in the comparison that follows.
std::string attempt_of(const Reply& r) {
  auto v = json::parse(r.second);
  return v && v->find("attemptId") ? v->find("attemptId")->as_string() : "";
}

// Walks one row through sending, verified and failed. Each command rewrites the outcome columns as
// a whole, so nothing from an earlier outcome lingers; the revisions and desired values stay the
// same because the study does.
TEST(StudyProvisioning, TheRowFollowsEachCommand) {
  StudyCommands f;
  seed_study(f);
  auto begun = f.call("begin_study_provisioning", begin_args());
  // The id is built from the clock's milliseconds and eight random bytes in hex, both fixed by the
  // fixture, which is why the full text can be compared.
  EXPECT_EQ(begun, Reply(true, R"({"attemptId":"study-1700000000000-0123456789abcdef"})"));
  // While sending, expected_fingerprint is empty text but observed_fingerprint is NULL, the
  // protocol is "unknown" and there is no verified time. last_request_id holds the new attempt,
  // which the later proof or failure is matched against.
  EXPECT_EQ(f.rows(kRowSql),
            std::vector<std::string>{"7|P-01|33|55|44|sending|1|[]||NULL|1|unknown|NULL|"
                                     "study-1700000000000-0123456789abcdef|NULL|NULL|"
                                     "1700000000000|NULL|P-01|PILOT|1||12"});
  // Sets the time of the proof apart from that of the begin: both attempted_at_ms and
  // verified_at_ms must then end in 10.
  f.clock.advance(10);
  // Accepting the proof also clears last_request_id, which uses the attempt up.
  EXPECT_EQ(f.call("persist_study_provisioning_proof", proof_args(attempt_of(begun))),
            Reply(true, "null"));
  // The proof's own verifiedAtMs (5) is not kept: the studio's clock is.
  EXPECT_EQ(f.rows(kRowSql),
            std::vector<std::string>{"7|P-01|33|55|44|verified|1|[]|644d663e|644d663e|1|"
                                     "atomic_v1|c1|NULL|NULL|NULL|1700000000010|1700000000010|"
                                     "P-01|PILOT|1||12"});
  // With no attempt id a failure may replace even a verified row. The null code is stored as NULL,
  // whereas the empty message stays an empty text.
  EXPECT_EQ(f.call("persist_study_provisioning_failure",
                   failure_args(std::nullopt, R"("errorCode":null,"errorMessage":"")")),
            Reply(true, "null"));
  // The fingerprints, controller and verified time of the proof are gone again, and the protocol
  // is back to "unknown".
  EXPECT_EQ(f.rows(kRowSql),
            std::vector<std::string>{"7|P-01|33|55|44|failed|1|[]||NULL|1|unknown|NULL|NULL|"
                                     "NULL||1700000000010|NULL|P-01|PILOT|1||12"});
  EXPECT_EQ(f.call("persist_study_provisioning_failure",
                   failure_args(std::nullopt, R"("errorCode":"E7","errorMessage":"no ack")")),
            Reply(true, "null"));
  EXPECT_EQ(f.rows("SELECT provisioning_status, last_error_code, last_error_message FROM "
                   "study_device_provisioning"),
            std::vector<std::string>{"failed|E7|no ack"});
}

// An outcome that names an attempt is taken only while the row's last_request_id equals that id. A
// newer begin overwrites the id and an accepted outcome clears it, so a late or repeated answer
// can't replace a newer state.
TEST(StudyProvisioning, AnAttemptIdIsGoodForOneOutcome) {
  StudyCommands f;
  seed_study(f);
  const std::string superseded =
      "Study Info provisioning attempt was superseded; refresh and retry";
  // No row yet: an attempt id cannot match.
  EXPECT_EQ(f.call("persist_study_provisioning_proof", proof_args("study-1-00")),
            Reply(false, superseded));
  // The refused proof must not create the row as a side effect.
  EXPECT_EQ(f.rows("SELECT count(*) FROM study_device_provisioning"),
            std::vector<std::string>{"0"});
  auto first = attempt_of(f.call("begin_study_provisioning", begin_args()));
  // Changes the time part of the id; the other random bytes change the rest.
  f.clock.advance(1);
  f.random = FixedRandomSource({0xff});  // a second attempt draws other bytes
  auto second = attempt_of(f.call("begin_study_provisioning", begin_args()));
  ASSERT_NE(first, second);
  EXPECT_EQ(second, "study-1700000000001-ffffffffffffffff");
  // The row now names the second attempt, so the first one can report neither success nor failure.
  EXPECT_EQ(f.call("persist_study_provisioning_proof", proof_args(first)),
            Reply(false, superseded));
  EXPECT_EQ(f.call("persist_study_provisioning_failure", failure_args(first)),
            Reply(false, superseded));
  // Still sending under the second id: the two refusals left the row as it was.
  EXPECT_EQ(f.rows("SELECT provisioning_status, last_request_id FROM study_device_provisioning"),
            std::vector<std::string>{"sending|" + second});
  EXPECT_EQ(f.call("persist_study_provisioning_proof", proof_args(second)), Reply(true, "null"));
  // Used once: the same id again is superseded, for a proof and for a failure.
  EXPECT_EQ(f.call("persist_study_provisioning_proof", proof_args(second)),
            Reply(false, superseded));
  EXPECT_EQ(f.call("persist_study_provisioning_failure", failure_args(second)),
            Reply(false, superseded));
  // Without an attempt id nothing is checked.
  EXPECT_EQ(f.call("persist_study_provisioning_failure", failure_args(std::nullopt)),
            Reply(true, "null"));
  // Neither the clock nor the random bytes have changed since the second attempt, so this id has
  // the same text. It is good again because begin has stored it anew: what counts is the id in the
  // row now, not whether the text was used before.
  auto third = attempt_of(f.call("begin_study_provisioning", begin_args()));
  EXPECT_EQ(f.call("persist_study_provisioning_failure", failure_args(third)), Reply(true, "null"));
  // A failure uses up its attempt just as a proof does.
  EXPECT_EQ(f.rows("SELECT provisioning_status, last_request_id FROM study_device_provisioning"),
            std::vector<std::string>{"failed|NULL"});
}

// Begin compares the caller's view of the study with what is stored and refuses on any difference
// shown here. In none of these cases may a row in the sending state be left behind.
TEST(StudyProvisioning, ContextRefusals) {
  struct Case {
    const char* name;
    // Edits the seeded store before the call. Cases that need no edit leave it empty, and the loop
    // then skips it, since calling an empty std::function throws.
    std::function<void(StudyCommands&)> change;
    std::string args;
    std::string error;
  };
  // The rows also pin the order of the checks. P-9 is sent with metadata for P-01, and the missing
  // participant is answered, not the mismatch. With the distance removed, the metadata's
  // "anything" couldn't match either, but the missing distance is named. Comparison is exact:
  // "pilot" is not "PILOT".
  const Case cases[] = {
      {"unknown participant",
       {},
       R"({"participantId":"P-9","deviceId":7,"metadata":)" + std::string(kMeta) + "}",
       "participant P-9 not found"},
      {"another device",
       {},
       begin_args(kMeta, 8),
       "participant P-01 is no longer assigned to device 8; refresh and retry"},
      {"unassigned",
       [](StudyCommands& f) { f.exec("UPDATE participant_record SET assigned_device_id=NULL"); },
       begin_args(), "participant P-01 is no longer assigned to device 7; refresh and retry"},
      {"no study info", [](StudyCommands& f) { f.exec("DELETE FROM participant_study_info"); },
       begin_args(), "participant P-01 study info missing"},
      {"no defaults", [](StudyCommands& f) { f.exec("DELETE FROM study_defaults"); }, begin_args(),
       "study defaults missing"},
      {"no distance",
       [](StudyCommands& f) {
         f.exec("UPDATE participant_study_info SET electrode_distance=NULL");
       },
       begin_args(R"(["P-01","PILOT","1","","anything"])"),
       "participant electrode distance missing"},
      {"a comment the participant lacks",
       {},
       begin_args(R"(["P-01","PILOT","1","x","12"])"),
       "Study Info changed while provisioning; refresh and retry"},
      {"another study",
       {},
       begin_args(R"(["P-01","pilot","1","","12"])"),
       "Study Info changed while provisioning; refresh and retry"},
      {"another session",
       {},
       begin_args(R"({"subject":"P-01","study":"PILOT","session":"2",)"
                  R"("comment":"","distance":"12"})"),
       "Study Info changed while provisioning; refresh and retry"},
  };
  for (const auto& c : cases) {
    StudyCommands f;
    // Seeding has to come first, as the changes update or delete the seeded rows.
    seed_study(f);
    if (c.change) c.change(f);
    EXPECT_EQ(f.call("begin_study_provisioning", c.args), Reply(false, c.error)) << c.name;
    EXPECT_EQ(f.rows("SELECT count(*) FROM study_device_provisioning"),
              std::vector<std::string>{"0"})
        << c.name;
  }
}

// Calls begin twice on a store that can't be opened: the second call must get the same answer, not
// wait on something the first still holds.
TEST(StudyProvisioning, AStoreThatDoesNotOpenAnswersItsTextAndReleasesTheLock) {
  StudyCommands folder;
  // A directory at the store's path makes opening fail each time.
  std::filesystem::create_directories(folder.ops.store_path);
  auto opened = ops_store::open_store(folder.ops.store_path);
  ASSERT_FALSE(opened);
  for (int i = 0; i < 2; ++i)  // a lock kept by the first failure would leave no answer
    EXPECT_EQ(folder.call("begin_study_provisioning", begin_args()),
              Reply(false, opened.error().message));
}

// A proof must agree with the fingerprint computed from the study, not merely with itself, and
// must name the current session, a known protocol and a controller that isn't blank.
TEST(StudyProvisioning, ProofRefusals) {
  const std::string refusal = "device proof does not match the current Study Info target";
  struct Case {
    const char* name;
    std::string proof;
  };
  // In the first row the expected and observed values agree with each other and differ from
  // 644d663e only in case, which is enough for a refusal. Protocol names are matched exactly too:
  // "v2" is accepted elsewhere in these tests, "V2" is not.
  const Case cases[] = {
      {"upper-case hex", proof("644D663E", "644D663E")},
      {"observed differs", proof(kFingerprint, "00000000")},
      {"session differs", proof(kFingerprint, kFingerprint, "2")},
      {"protocol case", proof(kFingerprint, kFingerprint, "1", "V2")},
      {"unknown protocol", proof(kFingerprint, kFingerprint, "1", "unknown")},
      {"blank controller", proof(kFingerprint, kFingerprint, "1", "v2", "   ")},
      {"empty controller", proof(kFingerprint, kFingerprint, "1", "legacy", "")},
  };
  for (const auto& c : cases) {
    StudyCommands f;
    seed_study(f);
    // No attempt id is sent, so the superseded answer can't come first and hide the one being
    // tested.
    EXPECT_EQ(f.call("persist_study_provisioning_proof", proof_args(std::nullopt, c.proof)),
              Reply(false, refusal))
        << c.name;
    EXPECT_EQ(f.rows("SELECT count(*) FROM study_device_provisioning"),
              std::vector<std::string>{"0"})
        << c.name;
  }
  // A controller id is stored as given, untrimmed; the session's default does not change the
  // fingerprint, only the session comparison.
  StudyCommands f;
  seed_study(f);
  EXPECT_EQ(
      f.call("persist_study_provisioning_proof",
             proof_args(std::nullopt, proof(kFingerprint, kFingerprint, "1", "legacy", " c 1 "))),
      Reply(true, "null"));
  // The blank check looks for something other than spaces but doesn't alter the value: " c 1 "
  // keeps its outer spaces in the row.
  EXPECT_EQ(f.rows("SELECT controller_id, last_request_id FROM study_device_provisioning"),
            std::vector<std::string>{" c 1 |NULL"});
}

// Pins the exact texts for arguments that can't be read. These refusals name the argument and the
// command, unlike the context refusals above, which are plain sentences.
TEST(StudyProvisioning, ArgumentRefusals) {
  struct Case {
    const char* name;
    const char* command;
    std::string args;
    std::string error;
  };
  const std::string prefix = "invalid args `";
  // 65536 is one past the 16-bit limit of 65535. The two device rows also send an empty metadata
  // array, which would be refused itself, so the device is read before the metadata; likewise a
  // missing participantId is reported ahead of a bad device. Metadata may be an array of exactly
  // five or an object, where a member of the wrong type is reported even though others are
  // missing.
  const Case cases[] = {
      {"device too large", "begin_study_provisioning",
       R"({"participantId":"P-01","deviceId":65536,"metadata":[]})",
       "invalid args `deviceId` for command `begin_study_provisioning`: invalid value: integer "
       "`65536`, expected u16"},
      {"device negative", "begin_study_provisioning",
       R"({"participantId":"P-01","deviceId":-1,"metadata":[]})",
       "invalid args `deviceId` for command `begin_study_provisioning`: invalid value: integer "
       "`-1`, expected u16"},
      {"participant before device", "begin_study_provisioning", R"({"deviceId":-1})",
       "invalid args `participantId` for command `begin_study_provisioning`: command "
       "begin_study_provisioning missing required key participantId"},
      {"metadata short array", "begin_study_provisioning",
       R"({"participantId":"P-01","deviceId":7,"metadata":["a","b","c","d"]})",
       "invalid args `metadata` for command `begin_study_provisioning`: invalid length 4, "
       "expected struct StudyMetadataInput with 5 elements"},
      {"metadata long array", "begin_study_provisioning",
       R"({"participantId":"P-01","deviceId":7,"metadata":["a","b","c","d","e","f"]})",
       "invalid args `metadata` for command `begin_study_provisioning`: invalid length 6, "
       "expected struct StudyMetadataInput with 5 elements"},
      {"metadata first missing in table order", "begin_study_provisioning",
       R"({"participantId":"P-01","deviceId":7,"metadata":{"study":"S","session":"1"}})",
       "invalid args `metadata` for command `begin_study_provisioning`: missing field `subject`"},
      {"metadata member a number", "begin_study_provisioning",
       R"({"participantId":"P-01","deviceId":7,"metadata":{"subject":1}})",
       "invalid args `metadata` for command `begin_study_provisioning`: invalid type: integer "
       "`1`, expected a string"},
      {"metadata not a record", "begin_study_provisioning",
       R"({"participantId":"P-01","deviceId":7,"metadata":"P-01"})",
       "invalid args `metadata` for command `begin_study_provisioning`: invalid type: string "
       "\"P-01\", expected struct StudyMetadataInput"},
      {"verified time a fraction", "persist_study_provisioning_proof",
       std::string(R"({"participantId":"P-01","deviceId":7,"metadata":)") + kMeta +
           R"(,"proof":["a","b","c","d","e",1.5]})",
       "invalid args `proof` for command `persist_study_provisioning_proof`: invalid type: "
       "floating point `1.5`, expected i64"},
      {"proof missing a member", "persist_study_provisioning_proof",
       std::string(R"({"participantId":"P-01","deviceId":7,"metadata":)") + kMeta +
           R"(,"proof":{"observedFingerprint":"x"}})",
       "invalid args `proof` for command `persist_study_provisioning_proof`: missing field "
       "`expectedFingerprint`"},
      {"message required", "persist_study_provisioning_failure",
       std::string(R"({"participantId":"P-01","deviceId":7,"metadata":)") + kMeta +
           R"(,"errorCode":"E"})",
       "invalid args `errorMessage` for command `persist_study_provisioning_failure`: command "
       "persist_study_provisioning_failure missing required key errorMessage"},
  };
  for (const auto& c : cases) {
    StudyCommands f;
    // The store holds a valid study, so a refusal can come only from the arguments.
    seed_study(f);
    EXPECT_EQ(f.call(c.command, c.args), Reply(false, c.error)) << c.name;
  }
  // The proof's six positions, verifiedAtMs null among them, read as the object does.
  StudyCommands f;
  seed_study(f);
  // An accepted proof with "v2" as its protocol; together with "atomic_v1" and "legacy" above, the
  // third name shown to pass.
  EXPECT_EQ(f.call("persist_study_provisioning_proof",
                   proof_args(std::nullopt, std::string(R"([")") + kFingerprint + R"(",")" +
                                                kFingerprint + R"(","1","v2","c",null])")),
            Reply(true, "null"));
}

// ---- services and documents ---------------------------------------------------------------

TEST(StudyFingerprint, KnownValues) {
  // Each of the four hashed fields is followed by a 0xff byte, so five empty fields still hash
  // four separators and give e3160fb1, not the FNV-1a starting value 811c9dc5. The separators also
  // keep "ab","c" apart from "a","bc".
  EXPECT_EQ(ops_runtime::study_info_fingerprint({"", "", "", "", ""}), "e3160fb1");
  EXPECT_EQ(ops_runtime::study_info_fingerprint({"P-01", "PILOT", "1", "", "12"}), "644d663e");
  // The session is not part of it.
  EXPECT_EQ(ops_runtime::study_info_fingerprint({"P-01", "PILOT", "99", "", "12"}), "644d663e");
}

// Builds the row directly, without dispatcher or store, to show what it holds when there is no
// proof to take values from.
TEST(StudyServices, ARecordWithoutProof) {
  base::FakeClock clock(42);
  // The builder isn't handed a time; it reads the clock put in place here, which is where the 42
  // in attempted_at_ms comes from.
  base::ScopedClock scope(clock);
  ops_runtime::Participant p;
  p.participant_id = "P";
  auto row = build_provisioning_record(
      p, {}, ops_store::StudyDefaults{"S", "3", 9, 1, {}, true}, {"P", "S", "3", "", "10"}, 4,
      ops_store::StudyInfoProvisioningStatus::Sending, std::nullopt, std::nullopt, std::nullopt);
  // Members not set below keep their defaults and are compared too, so a builder that filled in an
  // additional field would fail the test.
  ops_store::StudyDeviceProvisioning expected;
  expected.device_id = 4;
  expected.participant_id = "P";
  expected.defaults_revision = 9;
  expected.provisioning_status = ops_store::StudyInfoProvisioningStatus::Sending;
  expected.data_complete = true;
  expected.current_session = "3";
  // The word used when no proof names a protocol, the same one that the sending and failed rows
  // show.
  expected.protocol = "unknown";
  expected.attempted_at_ms = 42;
  expected.desired_subject_id = "P";
  expected.desired_study = "S";
  expected.desired_session = "3";
  expected.desired_electrode_distance = "10";
  EXPECT_EQ(row, expected);
}

// The input is arbitrary JSON, so the sort must cope with records that lack a usable time. Such a
// record counts as 0, which puts it after positive times but before negative ones.
TEST(StudyServices, RecordsSortNewestFirstAndStably) {
  auto rec = [](const char* tag, std::optional<json::Value> updated) {
    json::Value o = json::Value::object({{"tag", json::Value(tag)}});
    // Without a value the key is left out, so "missing" tests an absent member and not a null.
    if (updated) o["updated_ms"] = *updated;
    return o;
  };
  // Sort keys in this order: 5, 0, 9, 5, -1, and then 0 for the fraction, the text, the number
  // beyond a signed 64-bit integer and the array that isn't an object.
  std::vector<json::Value> records = {
      rec("five-a", json::Value(5)),
      rec("missing", std::nullopt),
      rec("nine", json::Value(9)),
      rec("five-b", json::Value(5)),
      rec("minus", json::Value(-1)),
      rec("fraction", json::Value(1.5)),
      rec("text", json::Value("9")),
      rec("huge", json::Value(std::numeric_limits<std::uint64_t>::max())),
      json::Value(json::Array{}),
  };
  sort_records_by_updated_ms(records);
  std::vector<std::string> order;
  for (const auto& r : records)
    order.push_back(r.is_object() ? r.find("tag")->as_string() : "array");
  // 9 comes first, then both fives in input order, the five records that count as 0 in input
  // order, and -1 last. An unstable sort could swap the equal ones.
  EXPECT_EQ(order, (std::vector<std::string>{"nine", "five-a", "five-b", "missing", "fraction",
                                             "text", "huge", "array", "minus"}));
}

// Keys come out in alphabetical order, and an absent value is written as null instead of being
// dropped, so a reader finds the same keys in each summary.
TEST(StudyDocuments, PastParticipantSummariesAreSortedObjectsWithNulls) {
  PastParticipantSummary full;
  full.assigned_ms = -3;
  full.device_id = 65535;
  full.last_session_id = 12;
  full.participant_uid = "u";
  // The values are stage, count, then the averages for hr, rr and motion. JSON has no NaN or
  // infinity, so both are written as null just like an absent average, while a real 0.0 stays 0.0.
  full.phases = {{"active", 2, 150.0, std::nan(""), 0.0},
                 {"recovery", 0, std::nullopt, std::numeric_limits<double>::infinity(), 0.25}};
  full.session_count = 3;
  full.stage = "offboarding";
  full.updated_ms = 9;
  full.wearer_name = "Ann";
  // report_session_id is never set above: it repeats last_session_id, here 12, and is null in the
  // empty summary below.
  EXPECT_EQ(json::to_string(to_value(full)),
            R"({"assigned_ms":-3,"device_id":65535,"last_session_id":12,"participant_uid":"u",)"
            R"("phases":[{"avg_hr":150.0,"avg_motion":0.0,"avg_rr":null,"count":2,)"
            R"("stage":"active"},{"avg_hr":null,"avg_motion":0.25,"avg_rr":null,"count":0,)"
            R"("stage":"recovery"}],"report_session_id":12,"session_count":3,)"
            R"("stage":"offboarding","updated_ms":9,"wearer_name":"Ann"})");
  EXPECT_EQ(json::to_string(to_value(PastParticipantSummary{})),
            R"({"assigned_ms":null,"device_id":0,"last_session_id":null,)"
            R"("participant_uid":null,"phases":[],"report_session_id":null,"session_count":0,)"
            R"("stage":"","updated_ms":0,"wearer_name":null})");
  EXPECT_EQ(attempt_id_json("study-1-00ff"), R"({"attemptId":"study-1-00ff"})");
}

// Calls the reader without the dispatcher, so the errors lack the "invalid args" prefix that a
// command puts in front of them.
TEST(StudyDocuments, ProofReader) {
  struct Case {
    const char* name;
    const char* doc;
    std::expected<StudyProvisioningProofInput, std::string> result;
  };
  // A null time is allowed, but in the array form its position must still be there: five elements
  // are refused. 9223372036854775808 is one more than the largest signed 64-bit integer. 1e3 is a
  // whole number but is read as floating point and so refused. In the last row five members are
  // missing, yet the wrong type of the one present is reported.
  const Case cases[] = {
      {"object with extras",
       R"({"expectedFingerprint":"a","observedFingerprint":"b","currentSession":"c",)"
       R"("protocol":"d","controllerId":"e","verifiedAtMs":-7,"other":[1]})",
       StudyProvisioningProofInput{"a", "b", "c", "d", "e", -7}},
      {"null time", R"(["a","b","c","d","e",null])",
       StudyProvisioningProofInput{"a", "b", "c", "d", "e", std::nullopt}},
      {"five positions", R"(["a","b","c","d","e"])",
       std::unexpected(std::string(
           "invalid length 5, expected struct StudyProvisioningProofInput with 6 elements"))},
      {"time beyond i64", R"(["a","b","c","d","e",9223372036854775808])",
       std::unexpected(std::string("invalid value: integer `9223372036854775808`, expected i64"))},
      {"time an exponent", R"(["a","b","c","d","e",1e3])",
       std::unexpected(std::string("invalid type: floating point `1000.0`, expected i64"))},
      {"time a text", R"(["a","b","c","d","e","5"])",
       std::unexpected(std::string("invalid type: string \"5\", expected i64"))},
      {"bad member before a missing one", R"({"protocol":5})",
       std::unexpected(std::string("invalid type: integer `5`, expected a string"))},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.doc);
    // Stops if the case's own JSON doesn't parse, since the reader is then given no value at all.
    ASSERT_TRUE(v) << c.name;
    EXPECT_EQ(read_study_provisioning_proof_input(*v), c.result) << c.name;
  }
}

// The opener once took any text: a relative "-n" or an "https:" address reached xdg-open.
TEST(StudyDocuments, TheOpenerTakesOnlyAnExistingAbsolutePathAsAFileUri) {
  TempDir dir;
  // The folders have to exist, because the function refuses a path that isn't there. The name
  // gathers characters that mean something in a URI, plus the two UTF-8 bytes of é.
  std::filesystem::create_directories(dir.path / "-x" / "a b%#?\xc3\xa9");
  const std::string base = dir.path.string();
  // The prefix is taken from the function's own result rather than from the raw path, as the
  // temporary directory's name might itself need escaping.
  const std::string uri_base = *opener_uri_for_path(base);
  EXPECT_EQ(uri_base.substr(0, 8), "file:///");
  EXPECT_EQ(*opener_uri_for_path(base + "/-x"), uri_base + "/-x");
  // Escaping works byte by byte with upper-case hex, so é becomes %C3%A9. The slashes stay as they
  // are, and "%" itself becomes %25, without which a name containing "%20" would decode to a
  // space.
  EXPECT_EQ(*opener_uri_for_path(base + "/-x/a b%#?\xc3\xa9"),
            uri_base + "/-x/a%20b%25%23%3F%C3%A9");
  // A URI is refused even if it names an existing folder, since the input must be a path. The last
  // entry is built with its length, 4 + 1 + 4 = 9, to keep the zero byte inside; a check that
  // stopped there would see only "/tmp". The refusal repeats the input in full, zero byte
  // included.
  for (std::string refused :
       {std::string("-n"), std::string("--help"), std::string("a-b"), std::string(""),
        std::string("https://example.org/"), std::string("file:///tmp"), base + "/no such folder",
        std::string("/tmp\0/etc", 9)})
    EXPECT_EQ(opener_uri_for_path(refused),
              std::unexpected("not an existing absolute path: " + refused))
        << refused;
}

}  // namespace
}  // namespace tzor::studio::testing

namespace tzor::studio::testing {
namespace {

// An empty list is written as "[]", not null. Quotes inside a name are escaped, and empty texts
// keep their keys.
TEST(StudyDocuments, CameraDeviceInfoList) {
  EXPECT_EQ(to_json(std::vector<CameraDeviceInfo>{}), "[]");
  EXPECT_EQ(to_json(std::vector<CameraDeviceInfo>{{"/dev/video0", "Lab \"cam\""}, {"", ""}}),
            R"([{"devicePath":"/dev/video0","displayName":"Lab \"cam\""},)"
            R"({"devicePath":"","displayName":""}])");
}

}  // namespace
}  // namespace tzor::studio::testing
