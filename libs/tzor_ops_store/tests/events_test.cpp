/*
 * Exercises session events and recording idempotency entries against the fixture's database, with
 * time taken from a fake clock. Event tests cover upsert, JSON storage, tolerance of broken
 * values, and the order and size limit of listings. The idempotency test moves the clock by hand
 * to hit the exact expiry boundaries.
 */
#include "tzor/ops_store/events.hpp"

#include <gtest/gtest.h>

#include "test_db.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/json/write.hpp"

namespace tzor::ops_store {
namespace {

using testing::exec;
using testing::query_int;
using testing::query_rows;

// Members are destroyed in reverse order, so scoped goes before the clock it refers to. Swapping
// the two declarations would break that.
struct Events : testing::StoreFixture {
  base::FakeClock clock{5'000'000};
  base::ScopedClock scoped{clock};
};

// Keys are inserted out of order at both levels, so sorted output proves that the writer sorts
// them.
json::Value value_b_then_a() {
  json::Value v = json::Value::object();
  v["b"] = 1;
  v["a"] = json::Value::object({{"z", true}, {"y", nullptr}});
  return v;
}

TEST_F(Events, UpsertKeepsTheFirstSessionAndStoresCompactSortedJson) {
  ASSERT_TRUE(upsert_session_event(conn, 7, 1, 100, "note", "studio", 4, "first", value_b_then_a(),
                                   "uid-1"));
  // The same event id arrives with session 2, yet the row keeps session 1. Everything else is
  // replaced, and the device and uid become NULL because the new values are empty.
  ASSERT_TRUE(upsert_session_event(conn, 7, 2, 200, "note2", "api", std::nullopt, "second",
                                   json::Value("x"), std::nullopt));
  EXPECT_EQ(query_rows(conn, "SELECT * FROM session_event"),
            "7|1|200|note2|api|NULL|second|\"x\"|NULL");
  ASSERT_TRUE(upsert_session_event(conn, 8, 1, 50, "note", "studio", 4, "l", value_b_then_a(),
                                   std::nullopt));
  EXPECT_EQ(query_rows(conn, "SELECT value_json FROM session_event WHERE event_id=8"),
            R"({"a":{"y":null,"z":true},"b":1})");
}

TEST_F(Events, ListingParsesValuesAndAbsorbsBrokenOnes) {
  // Events 4 and 5 straddle the nesting limit: 128 nested arrays are rejected and read as null,
  // 127 are accepted. Session 1 lists newest first, giving events 2, 1, 4, 5 for times 30, 10, 5,
  // 4.
  exec(conn,
       "INSERT INTO session_event(event_id, session_id, created_ms, kind, source, device_id, "
       "label, value_json) VALUES (1, 1, 10, 'k', 's', NULL, 'plain words', 'two words'), "
       "(2, 1, 30, 'k', 's', 9, 'object', ' {\"b\":[1,2.5]} '), "
       "(3, 2, 20, 'k', 's', NULL, 'other session', 'null'), "
       "(4, 1, 5, 'k', 's', NULL, 'too deep', '" +
           std::string(128, '[') + std::string(128, ']') +
           "'), "
           "(5, 1, 4, 'k', 's', NULL, 'deep enough', '" +
           std::string(127, '[') + std::string(127, ']') + "')");
  auto one = list_session_events(conn, 1);
  ASSERT_TRUE(one.has_value()) << one.error().message;
  ASSERT_EQ(one->size(), 4u);
  EXPECT_EQ(to_json((*one)[0]),
            R"({"event_id":2,"session_id":1,"created_ms":30,"kind":"k","source":"s",)"
            R"("device_id":9,"label":"object","value":{"b":[1,2.5]}})");
  // to_json_value gives sorted keys, unlike the fixed order of to_json above. The unparsable 'two
  // words' shows up as null.
  EXPECT_EQ(json::to_string(to_json_value((*one)[1])),
            R"({"created_ms":10,"device_id":null,"event_id":1,"kind":"k","label":"plain words",)"
            R"("session_id":1,"source":"s","value":null})");
  EXPECT_TRUE((*one)[2].value.is_null());
  EXPECT_TRUE((*one)[3].value.is_array());

  // A broken value_json is absorbed, but text in created_ms fails the whole listing with a
  // conversion error.
  exec(conn, "UPDATE session_event SET created_ms='soon' WHERE event_id=3");
  auto all = list_session_events(conn, std::nullopt);
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error().code, StoreErrc::Conversion);
}

TEST_F(Events, ListingReturnsTheNewest1000) {
  // Rows 1 to 1500 belong to session 1 with created_ms equal to the id; the last ten belong to
  // session 2 with times 2001 to 2010.
  exec(conn,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 1510) "
       "INSERT INTO session_event(event_id, session_id, created_ms, kind, source, label, "
       "value_json) SELECT i, CASE WHEN i > 1500 THEN 2 ELSE 1 END, "
       "CASE WHEN i > 1500 THEN i + 500 ELSE i END, 'k', 's', 'l', '{}' FROM n");
  struct Case {
    std::optional<std::int64_t> session;
    std::int64_t newest, oldest;
  };
  // Session 1 alone gives 1500 down to 501. Across both sessions, ten rows come from session 2 and
  // the other 990 from session 1, ending at 511.
  for (const Case& tc : {Case{1, 1500, 501}, Case{std::nullopt, 2010, 511}}) {
    auto listed = list_session_events(conn, tc.session);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->size(), 1000u);
    EXPECT_EQ(listed->front().created_ms, tc.newest);
    EXPECT_EQ(listed->back().created_ms, tc.oldest);
  }
}

TEST_F(Events, IdempotencyEntriesLiveForTheirTtlAndExpireStrictly) {
  ASSERT_TRUE(put_recording_idempotency(conn, "k1", "first"));
  clock.advance(1);
  // Storing a key again replaces both its value and its timestamp, so its lifetime restarts at
  // 5000001.
  ASSERT_TRUE(put_recording_idempotency(conn, "k1", "second"));
  EXPECT_EQ(query_rows(conn, "SELECT * FROM recording_idempotency"), "k1|second|5000001");

  struct Case {
    std::int64_t elapsed;
    std::optional<std::string> expected;
  };
  // The entry is returned at an age of 59999 ms and no longer at exactly 60000.
  for (const Case& tc : {Case{0, "second"}, Case{59'999, "second"}, Case{60'000, std::nullopt}}) {
    clock.set(5'000'001 + tc.elapsed);
    auto got = get_recording_idempotency(conn, "k1", kRecordingIdempotencyTtlMs);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, tc.expected) << tc.elapsed;
  }
  auto missing = get_recording_idempotency(conn, "nope", kRecordingIdempotencyTtlMs);
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  // Only entries stamped before the cut-off are removed, so a cut-off equal to the stamp keeps the
  // entry. The later removal of 1 also shows that the expired lookup above hid the row without
  // deleting it.
  auto kept = expire_recording_idempotency(conn, 5'000'001);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, 0);
  auto removed = expire_recording_idempotency(conn, 5'000'002);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(*removed, 1);
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM recording_idempotency"), 0);
}

}  // namespace
}  // namespace tzor::ops_store
