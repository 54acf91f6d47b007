/*
 * Checks that phase score upserts add up per session, device and stage, and that the latest
 * stopped session of a device is found together with a count. The tests write buckets through
 * upsert_phase_score_bucket, use raw SQL for states it would not produce, and compare what the
 * loaders return.
 */
#include "tzor/ops_store/buckets.hpp"

#include <gtest/gtest.h>

#include "test_db.hpp"

namespace tzor::ops_store {
namespace {

using testing::exec;
using Buckets = testing::StoreFixture;

TEST_F(Buckets, SnapshotsAccumulatePerStage) {
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(upsert_phase_score_bucket(conn, 1, 7, "active", 1, 70, 800, 5, 4900, 640000, 25));
  }
  ASSERT_TRUE(upsert_phase_score_bucket(conn, 1, 7, "recovery", 1, 70, 800, 5, 4900, 640000, 25));
  // Same session but another device: its row must not appear in the load for device 7.
  ASSERT_TRUE(upsert_phase_score_bucket(conn, 1, 8, "active", 1, 1, 1, 1, 1, 1, 1));
  auto rows = load_phase_score_buckets(conn, 1, 7);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  // Sorted so that the test does not depend on the order in which rows are returned.
  std::sort(rows->begin(), rows->end(),
            [](const auto& a, const auto& b) { return a.stage < b.stage; });
  EXPECT_EQ((*rows)[0], (PhaseScoreBucket{1, 7, "active", 2, 140, 1600, 10, 9800, 1280000, 50}));
  EXPECT_EQ((*rows)[1], (PhaseScoreBucket{1, 7, "recovery", 1, 70, 800, 5, 4900, 640000, 25}));

  auto empty = load_phase_score_buckets(conn, 2, 7);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  // An integer in a sum column still reads as a double, but a fractional count must fail the load
  // instead of being truncated.
  exec(conn, "UPDATE phase_score_bucket SET sum_hr = 3 WHERE device_id = 8");
  auto integer_sum = load_phase_score_buckets(conn, 1, 8);
  ASSERT_TRUE(integer_sum.has_value());
  EXPECT_EQ(integer_sum->at(0).sum_hr, 3.0);
  exec(conn, "UPDATE phase_score_bucket SET count = 1.5 WHERE device_id = 8");
  EXPECT_FALSE(load_phase_score_buckets(conn, 1, 8).has_value());
}

TEST_F(Buckets, LatestStoppedSessionCountsOnlyStoppedEndedSessionsOfTheDevice) {
  // Sessions 2 and 3 both end at 900, so the tie must go to the higher id. Session 4 has no end
  // and 5 is still running, so neither counts, and 6 ends latest but belongs to device 8.
  exec(conn,
       "INSERT INTO sessions VALUES "
       "(1, 'a', 0, 500, 'stopped', ''), (2, 'b', 0, 900, 'stopped', ''), "
       "(3, 'c', 0, 900, 'stopped', ''), (4, 'd', 0, NULL, 'stopped', ''), "
       "(5, 'e', 0, NULL, 'running', ''), (6, 'f', 0, 2000, 'stopped', '')");
  struct Bucket {
    std::int64_t session, device;
  };
  for (Bucket b :
       {Bucket{1, 7}, Bucket{2, 7}, Bucket{3, 7}, Bucket{4, 7}, Bucket{5, 7}, Bucket{6, 8}}) {
    ASSERT_TRUE(
        upsert_phase_score_bucket(conn, b.session, b.device, "active", 1, 0, 0, 0, 0, 0, 0));
    // A second stage per session shows that sessions are counted, not bucket rows: device 8 has
    // two rows and expects a count of 1.
    ASSERT_TRUE(upsert_phase_score_bucket(conn, b.session, b.device, "main", 1, 0, 0, 0, 0, 0, 0));
  }
  struct Case {
    std::int64_t device;
    std::optional<std::pair<std::int64_t, std::int64_t>> expected;
  };
  // Expected pairs are the session id and the number of stopped, ended sessions. Device 7 gets 3
  // from sessions 1, 2 and 3; device 9 has no buckets, which is an empty result and not an error.
  const Case cases[] = {{7, std::pair<std::int64_t, std::int64_t>{3, 3}},
                        {8, std::pair<std::int64_t, std::int64_t>{6, 1}},
                        {9, std::nullopt}};
  for (const Case& tc : cases) {
    auto r = find_latest_stopped_session_for_device(conn, tc.device);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, tc.expected) << tc.device;
  }
}

}  // namespace
}  // namespace tzor::ops_store
