/*
 * Checks how questionnaire submissions, the per-participant answer state and status events are
 * written to and read from the store, using the fixture's SQLite connection. Submissions are
 * append-only here and are listed newest first; state keeps one row per participant, where the
 * newest write wins; status events are stored once per key. The last case hooks a second
 * connection into the first one's insert, to have the same key stored at the worst possible
 * moment.
 */
#include "tzor/ops_store/questionnaires.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string_view>

#include "test_db.hpp"
#include "tzor/json/write.hpp"

namespace tzor::ops_store {
namespace {

using testing::exec;
using testing::query_int;
using testing::query_rows;
using Questionnaires = testing::StoreFixture;

// Stores a minimal submission for session 1 with all optional fields empty and returns its id. A
// failure is recorded by EXPECT_TRUE and gives -1, so the caller's own comparison fails too
// instead of reading a missing value.
std::int64_t submit(const Connection& conn, std::uint16_t device, std::int64_t created,
                    const json::Value& payload = json::Value::object()) {
  auto r = insert_questionnaire_submission(conn, 1, device, created, "tablet", std::nullopt,
                                           std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt, std::nullopt, std::nullopt, payload);
  EXPECT_TRUE(r.has_value());
  return r.value_or(-1);
}

TEST_F(Questionnaires, SubmissionRoundTripsWithItsJsonForm) {
  auto id = insert_questionnaire_submission(
      conn, 3, 7, 100, "tablet", "Ann", 2, 50, "p1", "uid-1", "q0", "complete", 99,
      json::Value::object({{"b", 1}, {"a", json::Value::array()}}));
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, 1);
  EXPECT_EQ(submit(conn, 7, 101), 2);
  EXPECT_EQ(query_rows(conn,
                       "SELECT payload_json FROM questionnaire_submission WHERE "
                       "submission_id=1"),
            R"({"a":[],"b":1})");
  auto rows = load_questionnaire_submissions(conn, 7, 10);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  // The listing is newest first, so the first submission sits at index 1. Payload keys come out
  // sorted, whatever order they were given in.
  EXPECT_EQ(to_json((*rows)[1]),
            R"({"submission_id":1,"session_id":3,"device_id":7,"created_ms":100,)"
            R"("source":"tablet","wearer_name":"Ann","queue_position":2,"assigned_ms":50,)"
            R"("participant_id":"p1","participant_uid":"uid-1","questionnaire_id":"q0",)"
            R"("status":"complete","completed_ms":99,"payload":{"a":[],"b":1}})");
  // Absent optional fields are written as null rather than left out, so each submission has the
  // same set of keys.
  EXPECT_EQ(to_json((*rows)[0]),
            R"({"submission_id":2,"session_id":1,"device_id":7,"created_ms":101,)"
            R"("source":"tablet","wearer_name":null,"queue_position":null,"assigned_ms":null,)"
            R"("participant_id":null,"participant_uid":null,"questionnaire_id":null,)"
            R"("status":null,"completed_ms":null,"payload":{}})");
}

TEST_F(Questionnaires, ListingFiltersClampsAndAbsorbsBrokenPayloads) {
  // Creates 5010 rows, more than the largest listing. Even i goes to device 1 and odd i to device
  // 2, so each has 2505 rows, with 5010 the newest for device 1 and 5009 for device 2.
  exec(conn,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 5010) "
       "INSERT INTO questionnaire_submission(session_id, device_id, created_ms, source, "
       "payload_json) SELECT 1, 1 + (i % 2), i, 's', '{}' FROM n");
  // The newest row of all has an id beyond 16 bits and a payload that is not JSON, so every
  // unfiltered listing has to cope with both.
  exec(conn,
       "INSERT INTO questionnaire_submission(session_id, device_id, created_ms, source, "
       "payload_json) VALUES (1, 65536 + 3, 9000, 's', 'not json {')");
  struct Case {
    std::optional<std::uint16_t> device;
    std::int64_t limit;
    std::size_t count;
    std::int64_t newest;
  };
  // Limits are clamped to 1 through 5000: 0 and -5 give one row, 100000 gives 5000. Device 1 with
  // 100000 gets its 2505 rows, which shows that the filter applies before the limit.
  const Case cases[] = {{std::nullopt, 0, 1, 9000},
                        {std::nullopt, -5, 1, 9000},
                        {std::nullopt, 100000, 5000, 9000},
                        {2, 3, 3, 5009},
                        {1, 100000, 2505, 5010}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.limit);
    auto rows = load_questionnaire_submissions(conn, tc.device, tc.limit);
    ASSERT_TRUE(rows.has_value()) << rows.error().message;
    EXPECT_EQ(rows->size(), tc.count);
    EXPECT_EQ(rows->front().created_ms, tc.newest);
    for (const auto& r : *rows) {
      if (tc.device) {
        EXPECT_EQ(r.device_id, *tc.device);
      }
    }
  }
  auto newest = load_questionnaire_submissions(conn, std::nullopt, 1);
  ASSERT_TRUE(newest.has_value());
  // 65536 + 3 is cut to 16 bits and leaves 3.
  EXPECT_EQ(newest->front().device_id, 3);
  // A payload that does not parse is handed back as a JSON string holding the raw text, so one bad
  // row neither fails the listing nor loses its content.
  EXPECT_EQ(newest->front().payload, json::Value("not json {"));
}

TEST_F(Questionnaires, StateKeepsTheNewestWrite) {
  auto state = [](std::int64_t updated, int answer) {
    return ParticipantQuestionnaireState{"p1", "uid", json::Value::object({{"q", answer}}),
                                         json::Value::object(), updated};
  };
  ASSERT_TRUE(upsert_participant_questionnaire_state(conn, state(1000, 1)));
  // Older than the stored 1000, so it changes nothing and still reports no error. The later write
  // at exactly 1000 does replace the answers.
  ASSERT_TRUE(upsert_participant_questionnaire_state(conn, state(900, 2)));
  auto loaded = load_participant_questionnaire_state(conn, "p1");
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ(**loaded, state(1000, 1));
  ASSERT_TRUE(upsert_participant_questionnaire_state(conn, state(1000, 3)));
  loaded = load_participant_questionnaire_state(conn, "p1");
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ(**loaded, state(1000, 3));

  // Empty text and cut-off JSON both read back as an empty object, and the load itself succeeds.
  exec(conn, "UPDATE participant_questionnaire_state SET answers_json='', progress_json='[1'");
  loaded = load_participant_questionnaire_state(conn, "p1");
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ((*loaded)->answers, json::Value::object());
  EXPECT_EQ((*loaded)->progress, json::Value::object());

  auto missing = load_participant_questionnaire_state(conn, "p2");
  // The outer value says that the query worked, the inner one whether a row exists. An unknown
  // participant is therefore not an error.
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
}

TEST_F(Questionnaires, StatusEventReplayIsAbsent) {
  auto first =
      insert_questionnaire_status_event(conn, 1, 7, "q0", "in_progress", {}, std::nullopt,
                                        std::nullopt, std::nullopt, 10, "key-1", "tablet", "Ann");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, 1);
  // Only the key matches the first event; session, device, state and the rest differ. The key
  // alone decides, so nothing is stored, the first row stays as it was, and the next event still
  // gets id 2.
  auto replay = insert_questionnaire_status_event(conn, 2, 8, "q1", "failed", {"a", "b"}, "b", "E1",
                                                  "boom", 20, "key-1", "x", std::nullopt);
  ASSERT_TRUE(replay.has_value()) << replay.error().message;
  EXPECT_FALSE(replay->has_value());
  auto next = insert_questionnaire_status_event(conn, 2, 8, "q1", "failed", {"a", "b"}, "b", "E1",
                                                "boom", 20, "key-2", "x", std::nullopt);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, 2);
  EXPECT_EQ(query_rows(conn, "SELECT * FROM questionnaire_status_event"),
            "1|1|7|q0|in_progress|[]|NULL|NULL|NULL|10|key-1|tablet|Ann\n"
            "2|2|8|q1|failed|[\"a\",\"b\"]|b|E1|boom|20|key-2|x|NULL");
}

// Passed to the trace hook as its context. The connection is borrowed and must outlive the hook;
// done limits the injection to a single one.
struct RaceInjection {
  Connection* other = nullptr;
  bool done = false;
};

// Stores the same key from another connection the moment our insert starts, after the look-up.
int inject_replay(unsigned, void* ctx, void* stmt, void*) {
  auto* race = static_cast<RaceInjection*>(ctx);
  // The trace event hands over the statement, whose SQL text tells the insert apart from the
  // look-up and anything else this connection runs.
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
  if (!race->done && sql != nullptr &&
      std::string_view(sql).starts_with("INSERT INTO questionnaire_status_event")) {
    // Set before the nested call, so that a further trace event for a matching statement cannot
    // inject a second time.
    race->done = true;
    auto r = insert_questionnaire_status_event(*race->other, 1, 7, "q0", "submitted", {},
                                               std::nullopt, std::nullopt, std::nullopt, 5,
                                               "key-race", "other", std::nullopt);
    // SQLite allows one writer at a time, so this succeeds only if the traced connection does not
    // yet hold the write lock when its insert starts.
    EXPECT_TRUE(r.has_value() && r->has_value());
  }
  return 0;
}

// Fault pinned: a replay racing the first report between the look-up and the insert used to
// fail on the unique index instead of answering "already stored".
TEST_F(Questionnaires, StatusEventReplayRacingTheFirstReportIsAbsent) {
  auto other = open_store(dir.file());
  ASSERT_TRUE(other.has_value());
  RaceInjection race{&*other};
  // The hook sits on conn alone. The insert made through the other connection is not traced and so
  // cannot call back into the hook.
  sqlite3_trace_v2(conn.handle(), SQLITE_TRACE_STMT, inject_replay, &race);
  auto mine = insert_questionnaire_status_event(conn, 1, 7, "q0", "failed", {"x"}, std::nullopt,
                                                std::nullopt, std::nullopt, 6, "key-race", "tablet",
                                                std::nullopt);
  // Removed before the checks below, since their query runs on the same connection and the hook
  // points at a local variable.
  sqlite3_trace_v2(conn.handle(), 0, nullptr, nullptr);
  // Without this, an insert whose text no longer matched the prefix would look like a failure in
  // replay handling rather than a race that never took place.
  ASSERT_TRUE(race.done);
  ASSERT_TRUE(mine.has_value()) << mine.error().message;
  EXPECT_FALSE(mine->has_value());
  // The event stored first stays untouched: the late report's failed state and tablet source
  // appear nowhere.
  EXPECT_EQ(query_rows(conn, "SELECT state, source FROM questionnaire_status_event"),
            "submitted|other");
}

}  // namespace
}  // namespace tzor::ops_store
