/*
 * Follows a marker from recording through its sends and acknowledgements to its final status.
 * Sends and acknowledgements change the marker's delivery rows; an acknowledgement also recomputes
 * the status, which is kept both in marker_event and in marker_ledger, and a send does not.
 * Listing markers first times out overdue ones in all sessions, so reading changes the store and
 * depends on the clock the fixture fixes at kNow. Other tests pin what happens when two writers
 * meet, when a marker id is reused and when one row cannot be read.
 */
#include "tzor/ops_store/markers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "test_db.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/json/write.hpp"

namespace tzor::ops_store {
namespace {

using testing::exec;
using testing::query_int;
using testing::query_rows;
using testing::query_text;

constexpr std::int64_t kNow = 1'000'000;

struct Markers : testing::StoreFixture {
  base::FakeClock clock{kNow};
  base::ScopedClock scoped{clock};

  // Creation and issue time are the same here, so an age in these tests counts from either.
  MarkerEvent marker(std::int64_t id, std::int64_t created_ms = kNow, std::int64_t target = 1,
                     std::string status = "pending") {
    return MarkerEvent{id,     1, created_ms, created_ms, "single",
                       target, 7, "tap",      "studio",   std::move(status)};
  }
  void insert(const MarkerEvent& m) {
    auto r = insert_marker_event(conn, m);
    ASSERT_TRUE(r.has_value()) << r.error().message;
  }
  void ack(std::int64_t marker, std::int64_t device, std::int64_t status, std::int64_t at = kNow) {
    auto r = note_marker_delivery_ack(conn, marker, device, 2, at, status);
    ASSERT_TRUE(r.has_value()) << r.error().message;
  }
  void sent(std::int64_t marker, std::int64_t device, std::int64_t at = kNow) {
    auto r = record_marker_delivery_sent(conn, marker, device, 2, at);
    ASSERT_TRUE(r.has_value()) << r.error().message;
  }
  std::string status(std::int64_t marker) {
    return query_text(conn,
                      "SELECT status FROM marker_event WHERE marker_id=" + std::to_string(marker))
        .value_or("<none>");
  }
  // Gives "status|completed_ms", with NULL for a marker that has not completed.
  std::string ledger(std::int64_t marker) {
    return query_rows(conn, "SELECT status, completed_ms FROM marker_ledger WHERE marker_id=" +
                                std::to_string(marker));
  }
};

TEST(MarkerStatusRule, PicksTheFirstRuleThatHolds) {
  struct Case {
    std::int64_t t, d, f, o;
    const char* expected;
  };
  // The numbers are the arguments in call order. The same 1, 1, 0 is complete with a last argument
  // of 0 and partial with 1. A third argument below the first is enough for failed (3, 0, 2, 0),
  // and a second above the first is still complete (1, 2, 0, 0).
  const Case cases[] = {
      {0, 3, 0, 0, "pending"}, {1, 0, 0, 1, "pending"},  {1, 1, 0, 1, "partial"},
      {1, 0, 1, 1, "partial"}, {1, 1, 0, 0, "complete"}, {1, 2, 0, 0, "complete"},
      {2, 1, 0, 0, "partial"}, {1, 0, 1, 0, "failed"},   {1, 1, 1, 0, "partial"},
      {1, 0, 0, 0, "pending"}, {3, 0, 2, 0, "failed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(marker_status_for(c.t, c.d, c.f, c.o), c.expected)
        << c.t << " " << c.d << " " << c.f << " " << c.o;
  }
}

TEST_F(Markers, AcknowledgementsDecideTheStatus) {
  struct Case {
    const char* name;
    std::int64_t target;
    std::vector<std::pair<std::int64_t, std::int64_t>> acks;  // device, code
    std::vector<std::int64_t> open_sends;                     // devices sent to, never acked
    const char* expected_ledger;                              // status|completed_ms
  };
  // Acks arrive at kNow + 1, kNow + 2, ...
  const Case cases[] = {
      {"delivered", 1, {{1, 1}}, {}, "complete|1000001"},
      {"failed", 1, {{1, 4}}, {}, "failed|1000001"},
      {"code 0 counts neither way", 1, {{1, 0}}, {}, "pending|NULL"},
      {"code 7 counts neither way", 1, {{1, 7}}, {}, "pending|NULL"},
      {"two delivered", 1, {{1, 1}, {2, 2}}, {}, "complete|1000002"},
      // The first ack completed it; completion times are never cleared.
      {"delivered and failed", 1, {{1, 1}, {2, 3}}, {}, "partial|1000001"},
      {"short of the target", 2, {{1, 1}}, {}, "partial|NULL"},
      {"another delivery open", 2, {{1, 1}}, {2}, "partial|NULL"},
      {"code 0 with another open", 2, {{1, 0}}, {2}, "pending|NULL"},
  };
  std::int64_t id = 100;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ++id;
    insert(marker(id, kNow, tc.target));
    // Sent before the acknowledgements, so these deliveries are already open when the status is
    // worked out.
    for (auto d : tc.open_sends) sent(id, d);
    std::int64_t at = kNow;
    // at is raised before use, so the first acknowledgement comes at 1000001.
    for (auto [device, code] : tc.acks) ack(id, device, code, ++at);
    const std::string expected = tc.expected_ledger;
    // marker_event and the ledger each hold a status, and the two must agree.
    EXPECT_EQ(status(id), expected.substr(0, expected.find('|')));
    EXPECT_EQ(ledger(id), expected);
  }
}

// Another connection takes the write lock just as the acknowledgement is about to write the
// marker's status, and holds it briefly, as the studio's other writers do.
class LockJustBeforeStatusWrite final : public StepFaults {
 public:
  explicit LockJustBeforeStatusWrite(const std::string& file) : other_(*open_store(file)) {}
  // Destroying a thread that was not joined ends the program, and the thread still uses other_
  // until its COMMIT.
  ~LockJustBeforeStatusWrite() override {
    if (holder_.joinable()) holder_.join();
  }
  std::optional<StoreError> before(std::string_view what) override {
    // Acts once: after the thread has started, holder_ stays joinable until the destructor, so
    // later steps pass straight through.
    if (holder_.joinable() || !what.starts_with("prepare UPDATE marker_event")) return std::nullopt;
    std::promise<bool> locked;
    auto taken = locked.get_future();
    holder_ = std::thread([this, locked = std::move(locked)]() mutable {
      // BEGIN IMMEDIATE takes the write lock at once; a plain BEGIN would take it only at the
      // first write. The promise carries whether that worked.
      locked.set_value(other_.exec("BEGIN IMMEDIATE").has_value());
      // The status write succeeds only if its connection waits for the lock longer than these 200
      // ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      (void)other_.exec("COMMIT");
    });
    // Blocks until the other connection has tried for the lock, so the status write cannot slip in
    // ahead of it.
    held_ = taken.get();
    return std::nullopt;
  }
  bool held() const { return held_; }

 private:
  // Declared before holder_ and therefore destroyed after it, since the thread works on this
  // connection.
  Connection other_;
  std::thread holder_;
  bool held_ = false;
};

TEST_F(Markers, AnAcknowledgementWaitsForAnotherWritersLockBeforeWritingTheStatus) {
  // Fault pinned: the count's statement stayed on its row, so the status write ran inside its
  // read transaction and failed at once with "database is locked": delivery acknowledged,
  // marker "pending" for good.
  insert(marker(1));
  sent(1, 9);
  auto lock = std::make_shared<LockJustBeforeStatusWrite>(dir.file());
  conn.set_step_faults(lock);
  auto r = note_marker_delivery_ack(conn, 1, 9, 2, kNow + 5, 1);
  conn.set_step_faults(nullptr);
  // Without the lock held, a successful acknowledgement would prove nothing about waiting.
  ASSERT_TRUE(lock->held()) << "the other connection never held the lock";
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(status(1), "complete");
  EXPECT_EQ(ledger(1), "complete|1000005");
}

TEST_F(Markers, AckWithoutMarkerCreatesOnlyTheDelivery) {
  ack(55, 3, 1);
  EXPECT_EQ(status(55), "<none>");
  // With no send on record, the acknowledgement's own time fills the first and last send times
  // too, and the retry count is 0.
  EXPECT_EQ(query_rows(conn, "SELECT * FROM marker_delivery"),
            "55|3|2|1000000|1000000|0|1000000|1");
}

TEST_F(Markers, SendAfterAckReopensTheDeliveryWithoutTouchingTheStatus) {
  insert(marker(1));
  // The first send creates the delivery, and each further one adds 1 to retry_count. The
  // acknowledgement also moves last_sent_ms, here to 1000020.
  sent(1, 3, kNow);
  sent(1, 3, kNow + 10);
  ack(1, 3, 1, kNow + 20);
  EXPECT_EQ(query_rows(conn, "SELECT * FROM marker_delivery"), "1|3|2|1000000|1000020|1|1000020|1");
  // A new send clears the acknowledgement time and code, so the delivery is open again, yet the
  // marker stays complete because only acknowledgements recompute its status.
  sent(1, 3, kNow + 30);
  EXPECT_EQ(query_rows(conn, "SELECT * FROM marker_delivery"), "1|3|2|1000000|1000030|2|NULL|NULL");
  EXPECT_EQ(status(1), "complete");

  auto deliveries = list_marker_deliveries(conn, 1);
  ASSERT_TRUE(deliveries.has_value());
  ASSERT_EQ(deliveries->size(), 1u);
  EXPECT_EQ(to_json((*deliveries)[0]),
            R"({"marker_id":1,"device_id":3,"gw_id":2,"first_sent_ms":1000000,)"
            R"("last_sent_ms":1000030,"retry_count":2,"ack_ms":null,"ack_status":null})");

  // A complete marker is not swept even with its delivery open again.
  clock.advance(60'000);
  // Listing is what runs the sweep; the returned markers are not needed here.
  ASSERT_TRUE(list_marker_events(conn, std::nullopt));
  EXPECT_EQ(status(1), "complete");
}

TEST_F(Markers, SessionListingAnswersEachMarkerAsItsOwnListing) {
  for (std::int64_t id : {1, 2, 3, 5}) insert(marker(id));
  MarkerEvent other = marker(4);
  other.session_id = 2;
  insert(other);
  sent(1, 9);
  sent(1, 4);
  ack(1, 4, 1, kNow + 5);
  // In device order the deliveries are 6, 7 and 8, so the row broken below has a good one on each
  // side. The whole listing of marker 3 must still fail, without a partial list.
  sent(3, 8);
  sent(3, 6);
  sent(3, 7);
  sent(4, 7);
  // A row that does not read fails its own marker's listing, and only that one.
  exec(conn, "UPDATE marker_delivery SET retry_count='x' WHERE marker_id=3 AND device_id=7");
  auto text = [](const std::vector<MarkerDelivery>& list) {
    std::string out;
    for (const auto& d : list) out += to_json(d) + ";";
    return out;
  };
  // There are two levels of failure: the outer result fails when the query does, and each map
  // entry holds either one marker's deliveries or the error from reading them.
  auto all = list_session_marker_deliveries(conn, 1);
  ASSERT_TRUE(all.has_value()) << all.error().message;
  for (std::int64_t id : {1, 2, 3, 5}) {
    auto alone = list_marker_deliveries(conn, id);
    const auto it = all->find(id);
    // Markers 2 and 5 have no deliveries. They are missing from the map where the single listing
    // gives an empty list.
    if (alone && alone->empty()) {
      EXPECT_EQ(it, all->end()) << id;
      continue;
    }
    ASSERT_NE(it, all->end()) << id;
    ASSERT_EQ(it->second.has_value(), alone.has_value()) << id;
    if (alone)
      EXPECT_EQ(text(*it->second), text(*alone)) << id;
    else
      EXPECT_EQ(it->second.error().message, alone.error().message) << id;
  }
  EXPECT_FALSE(all->at(3).has_value());
  EXPECT_EQ(all->count(4), 0u);  // another session's marker
  // Device 4 comes before device 9 although 9 was sent to first: deliveries are listed by device.
  EXPECT_EQ(text(*all->at(1)),
            R"({"marker_id":1,"device_id":4,"gw_id":2,"first_sent_ms":1000000,)"
            R"("last_sent_ms":1000005,"retry_count":0,"ack_ms":1000005,"ack_status":1};)"
            R"({"marker_id":1,"device_id":9,"gw_id":2,"first_sent_ms":1000000,)"
            R"("last_sent_ms":1000000,"retry_count":0,"ack_ms":null,"ack_status":null};)");

  // A store without the table fails as the single listing does.
  exec(conn, "DROP TABLE marker_delivery");
  auto failed = list_session_marker_deliveries(conn, 1);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, list_marker_deliveries(conn, 1).error().message);
}

TEST_F(Markers, ListingTimesOutOpenMarkersOfEverySession) {
  // The limit is 10'000 ms and must be exceeded: an age of 10'001 times out, while marker 2 at
  // exactly 10'000 stays pending.
  insert(marker(1, kNow - 10'001));                 // old enough, open delivery
  insert(marker(2, kNow - 10'000));                 // exactly at the edge
  insert(marker(3, kNow - 50'000));                 // no delivery at all
  MarkerEvent other = marker(4, kNow - 20'000, 2);  // other session, partial
  other.session_id = 2;
  insert(other);
  insert(marker(5, kNow - 20'000, 1, "recorded"));
  // These sends are 30'000 ms old, yet marker 2 does not time out, so the age is taken from the
  // marker and not from its deliveries.
  for (std::int64_t id : {1, 2, 4, 5}) sent(id, 9, kNow - 30'000);
  // Device 8 delivered and device 9 is still open, against a target of 2, so the marker is
  // partial, which the sweep also treats as open.
  ack(4, 8, 1, kNow - 15'000);
  EXPECT_EQ(status(4), "partial");
  // A completion time that is already set must survive the sweep. Marker 1 has none and gets the
  // clock's time, 1000000.
  exec(conn, "UPDATE marker_ledger SET completed_ms=123 WHERE marker_id=4");

  // Asks for session 1 only, but marker 4 of session 2 is timed out as well.
  auto listed = list_marker_events(conn, 1);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(status(1), "timeout");
  EXPECT_EQ(ledger(1), "timeout|1000000");
  EXPECT_EQ(status(2), "pending");
  EXPECT_EQ(status(3), "pending");
  EXPECT_EQ(status(4), "timeout");
  EXPECT_EQ(ledger(4), "timeout|123");
  EXPECT_EQ(status(5), "recorded");
  // Markers 1, 2, 3 and 5 belong to session 1. They come newest first, so marker 2 precedes marker
  // 1, which is 1 ms older.
  ASSERT_EQ(listed->size(), 4u);
  EXPECT_EQ((*listed)[0].marker_id, 2);
  EXPECT_EQ((*listed)[0].status, "pending");
  EXPECT_EQ((*listed)[1].status, "timeout");

  // A late acknowledgement still counts.
  ack(1, 9, 1, kNow + 7);
  EXPECT_EQ(status(1), "complete");
  // The acknowledgement's time replaces the one the sweep had set.
  EXPECT_EQ(ledger(1), "complete|1000007");
}

TEST_F(Markers, ListingKeepsTheNewest500) {
  // Marker i is created at i * 10, so a higher id is newer. The status recorded keeps them out of
  // the sweep.
  exec(conn,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 600) "
       "INSERT INTO marker_event SELECT i, 1, i * 10, i * 10, 'external', 0, 1, 'l', 'api', "
       "'recorded' FROM n");
  auto listed = list_marker_events(conn, std::nullopt);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 500u);
  EXPECT_EQ(listed->front().marker_id, 600);
  // Newest first, the 500 kept run from 600 down to 600 - 500 + 1 = 101.
  EXPECT_EQ(listed->back().marker_id, 101);
}

TEST_F(Markers, ReRecordingUpdatesOnlyTheSameLogicalMarker) {
  insert(marker(5, 100));
  // Stands for an earlier completion, to show that recording the marker again does not clear it.
  exec(conn, "UPDATE marker_ledger SET completed_ms=77 WHERE marker_id=5");
  MarkerEvent again = marker(5, 900);
  again.status = "recorded";
  again.sent_by = "api";
  insert(again);
  // The issue time, sender and status are updated, while the creation time stays at the first
  // call's 100.
  EXPECT_EQ(query_rows(conn, "SELECT * FROM marker_event"),
            "5|1|100|900|single|1|7|tap|api|recorded");
  EXPECT_EQ(query_rows(conn, "SELECT * FROM marker_ledger"),
            "5|1|100|900|single|1|7|tap|api|recorded|77");

  const std::string before = query_rows(conn, "SELECT * FROM marker_event") +
                             query_rows(conn, "SELECT * FROM marker_ledger");
  MarkerEvent different = marker(5, 1000);
  // The label is part of what identifies a marker, so the same id with another label is refused
  // and both tables stay as they were.
  different.label = "other";
  auto r = insert_marker_event(conn, different);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "marker_id 5 already belongs to a different logical marker");
  EXPECT_EQ(query_rows(conn, "SELECT * FROM marker_event") +
                query_rows(conn, "SELECT * FROM marker_ledger"),
            before);

  // Id 0 is exempt from that check: a different session and label are accepted. The row takes the
  // new label and issue time but keeps its session 1 and creation time 1.
  insert(marker(0, 1));
  MarkerEvent zero = marker(0, 2);
  zero.session_id = 9;
  zero.label = "anything";
  insert(zero);
  EXPECT_EQ(query_rows(conn, "SELECT * FROM marker_event WHERE marker_id=0"),
            "0|1|1|2|single|1|7|anything|studio|pending");
}

// Fault pinned: the two tables were written as separate statements, so a ledger collision
// left a marker_event row without its ledger row.
TEST_F(Markers, LedgerCollisionLeavesNeitherRow) {
  // Only the ledger knows id 8, under another label. The marker_event insert alone would therefore
  // succeed, and the ledger's refusal has to undo it.
  exec(conn,
       "INSERT INTO marker_ledger VALUES (8, 1, 5, 5, 'single', 1, 7, 'stale', 'studio', "
       "'pending', NULL)");
  auto r = insert_marker_event(conn, marker(8));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "marker ledger collision for marker_id 8");
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM marker_event"), 0);
  // A transaction left open would hold its lock and make the next BEGIN on this connection fail.
  EXPECT_FALSE(conn.in_transaction());
}

TEST_F(Markers, JsonFormsKeepFieldOrderDirectlyAndSortInTrees) {
  const MarkerEvent m{3, 1, 10, 11, "single", 1, 7, "tap", "studio", "pending"};
  EXPECT_EQ(to_json(m), R"({"marker_id":3,"session_id":1,"created_ms":10,"issued_ms":11,)"
                        R"("target_mode":"single","target_count":1,"marker_code":7,"label":"tap",)"
                        R"("sent_by":"studio","status":"pending"})");
  // The tree sorts its keys, while the direct form above writes them in field order. The fields
  // are the same but the texts are not, so the two cannot be compared as strings.
  EXPECT_EQ(json::to_string(to_json_value(m)),
            R"({"created_ms":10,"issued_ms":11,"label":"tap","marker_code":7,"marker_id":3,)"
            R"("sent_by":"studio","session_id":1,"status":"pending","target_count":1,)"
            R"("target_mode":"single"})");
}

}  // namespace
}  // namespace tzor::ops_store
