/*
 * Exercises a broadcast channel in which each receiver keeps its own position in a shared run of
 * recent values. A receiver that falls more than the capacity behind is told how many values it
 * missed and goes on from the oldest one kept. The tests cover polling, blocking, timed and
 * coroutine receives, and the two ways a receiver ends: the last sender goes, or its own stopper
 * is used. Coroutine tests run on one thread and use yields to fix the order of steps.
 */
#include "tzor/base/broadcast.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "async_test_util.hpp"

namespace tzor::base {
namespace {

namespace asio = boost::asio;
using testing_util::run_bounded;

BroadcastError lagged(std::uint64_t n) {
  return {BroadcastErrc::Lagged, n};
}
const BroadcastError kClosed{BroadcastErrc::Closed, 0};
const BroadcastError kEmpty{BroadcastErrc::Empty, 0};

TEST(Broadcast, SlowReceiverLearnsHowFarItLaggedAndSkipsAhead) {
  Broadcast<int> tx(4);
  auto slow = tx.subscribe();
  auto fast = tx.subscribe();
  std::vector<int> fast_got;
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(tx.send(i), 2u);
    auto v = fast.try_recv();
    ASSERT_TRUE(v);
    fast_got.push_back(*v);
  }
  EXPECT_EQ(fast_got, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Ten values were sent and none read, but only the last four are still held.
  EXPECT_EQ(slow.pending(), 4u);

  using R = BroadcastReceiver<int>::Result;
  // Of values 0 to 9 the four slots keep 6 to 9, so 10 - 4 = 6 were missed. The lag is reported
  // once, and reading then resumes at 6.
  const std::vector<R> expected = {std::unexpected(lagged(6)), 6, 7, 8, 9, std::unexpected(kEmpty)};
  for (const auto& e : expected) EXPECT_EQ(slow.try_recv(), e);
  // Caught up: it sees the next value normally, and lags again only past capacity.
  tx.send(10);
  EXPECT_EQ(slow.recv(), 10);
  // Five values, 11 to 15, go into four slots: 11 is overwritten, which makes a lag of one.
  for (int i = 11; i < 16; ++i) tx.send(i);
  EXPECT_EQ(slow.recv(), std::unexpected(lagged(1)));
  EXPECT_EQ(slow.recv(), 12);
}

TEST(Broadcast, SubscribersSeeOnlyLaterValuesAndSendCountsThem) {
  Broadcast<std::string> tx(8);
  EXPECT_EQ(tx.send("nobody"), 0u);
  auto a = tx.subscribe();
  EXPECT_EQ(tx.send("one"), 1u);
  auto b = tx.subscribe();
  auto c = b;  // a copy continues from the same position
  EXPECT_EQ(tx.receiver_count(), 3u);
  // The copy counts as a receiver of its own, which makes three with a and b.
  EXPECT_EQ(tx.send("two"), 3u);
  EXPECT_EQ(a.try_recv(), "one");
  EXPECT_EQ(a.try_recv(), "two");
  EXPECT_EQ(b.try_recv(), "two");
  EXPECT_EQ(c.try_recv(), "two");
  { auto gone = std::move(c); }
  // The receiver moved out of c ended with its block, and the moved-from c no longer counts.
  EXPECT_EQ(tx.receiver_count(), 2u);
}

TEST(Broadcast, ClosedAfterTheLastSenderOnceDrained) {
  // Held in an optional so that this one sender can be destroyed while its copy stays open.
  auto tx = std::make_optional<Broadcast<int>>(4);
  auto rx = tx->subscribe();
  auto tx2 = *tx;
  tx->send(1);
  tx.reset();
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv(), std::unexpected(kEmpty));  // tx2 still open
  tx2.send(2);
  tx2.reset();
  // The value sent before the close is still delivered; the close is reported only after it.
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), std::unexpected(kClosed));
}

TEST(Broadcast, BlockedRecvWakesForValueAndForClose) {
  Broadcast<int> tx(2);
  auto rx = tx.subscribe();
  std::vector<BroadcastReceiver<int>::Result> got;
  std::thread reader([&] {
    for (int i = 0; i < 2; ++i) got.push_back(rx.recv());
  });
  // The reader may or may not be blocked yet; it must get 5 in both cases.
  tx.send(5);
  // Wait until the value is consumed before closing, so the reader sees both outcomes.
  ASSERT_TRUE(testing_util::eventually([&] { return rx.pending() == 0; }));
  tx.reset();
  reader.join();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], 5);
  EXPECT_EQ(got[1], std::unexpected(kClosed));
}

TEST(Broadcast, TimedRecvReportsEmptyOnTimeout) {
  Broadcast<int> tx(2);
  auto rx = tx.subscribe();
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(5)), std::unexpected(kEmpty));
}

TEST(Broadcast, AsyncRecvSuspendsUntilSentOrClosed) {
  asio::io_context io;
  auto tx = std::make_optional<Broadcast<int>>(2);
  auto rx = tx->subscribe();
  std::vector<BroadcastReceiver<int>::Result> got;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // A lag is an error result too, but the loop goes on after it and ends only on the close.
        for (;;) {
          auto r = co_await rx.async_recv();
          got.push_back(r);
          if (!r && r.error().code == BroadcastErrc::Closed) break;
        }
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Lets the receiver run first and suspend on the empty channel, so that the send has to
        // wake it.
        co_await testing_util::yield();
        tx->send(1);
        // Lets the receiver take 1 before the burst; otherwise 1 would be overwritten and add to
        // the lag.
        co_await testing_util::yield();
        // Nothing suspends inside this loop, so the receiver cannot read between sends: two slots
        // keep 4 and 5, while 2 and 3 are lost.
        for (int i = 2; i <= 5; ++i) tx->send(i);  // overruns the receiver by two
        tx.reset();
      },
      asio::detached);
  ASSERT_TRUE(run_bounded(io));
  using R = BroadcastReceiver<int>::Result;
  const std::vector<R> expected = {1, std::unexpected(lagged(2)), 4, 5, std::unexpected(kClosed)};
  EXPECT_EQ(got, expected);
}

TEST(Broadcast, AStoppedReceiverEndsItsWaitWhileTheOthersReadOn) {
  asio::io_context io;
  Broadcast<int> tx(4);
  auto rx = tx.subscribe();
  auto other = tx.subscribe();
  const auto stop = rx.stopper();
  std::vector<BroadcastReceiver<int>::Result> stopped, read_on;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        stopped.push_back(co_await rx.async_recv());  // parked when the stop comes
        stopped.push_back(co_await rx.async_recv());  // and every later receive ends too
      },
      asio::detached);
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { read_on.push_back(co_await other.async_recv()); },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Both receivers get to suspend before the stop is requested.
        co_await testing_util::yield();
        stop.request();
        co_await testing_util::yield();
        tx.send(7);
      },
      asio::detached);
  ASSERT_TRUE(run_bounded(io));
  using R = BroadcastReceiver<int>::Result;
  // A stopped receiver reports the same result as a closed channel, although tx is still open.
  EXPECT_EQ(stopped, (std::vector<R>{std::unexpected(kClosed), std::unexpected(kClosed)}));
  EXPECT_EQ(read_on, std::vector<R>{7});
  EXPECT_EQ(other.position(), 1u);
  EXPECT_EQ(tx.sent(), 1u);
}

}  // namespace
}  // namespace tzor::base
