/*
 * Exercises a bounded queue with copyable senders and one receiver, used from threads and from
 * coroutines. A full queue makes a sender wait or report that it is full, and an empty one makes
 * the receiver wait. Closing works from both ends: once the last sender is gone the receiver
 * drains what is queued and then gets nullopt, and once the receiver has closed, sends fail,
 * including those already waiting.
 */
#include "tzor/base/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "async_test_util.hpp"

namespace tzor::base {
namespace {

namespace asio = boost::asio;
using testing_util::eventually;
using testing_util::run_bounded;

TEST(Channel, BoundedFifoAcrossThreads) {
  auto [tx, rx] = make_channel<int>(2);
  EXPECT_TRUE(tx.send(1));
  EXPECT_EQ(tx.try_send(2), TrySend::Sent);
  EXPECT_EQ(tx.try_send(3), TrySend::Full);
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_EQ(rx.try_recv(), std::nullopt);

  constexpr int kCount = 500;
  // The thread gets its own copy of the sender, which goes away with the thread's closure.
  std::thread producer([tx = tx] {
    for (int i = 0; i < kCount; ++i) tx.send(i);
  });
  // Drops this side's sender; if it stayed, the receive loop below would wait forever after the
  // last value.
  tx.reset();
  std::vector<int> got;
  std::size_t max_queued = 0;
  while (auto v = rx.recv()) {
    got.push_back(*v);
    max_queued = std::max(max_queued, rx.size());
  }
  producer.join();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(got[i], i);
  // The producer is far ahead of the two slots, so it has to block; the queue may never be seen
  // above its capacity.
  EXPECT_LE(max_queued, 2u);
}

TEST(Channel, RunsTakenAtOnceKeepOrderAndFreeRoomForABlockedSender) {
  auto [tx, rx] = make_channel<int>(4);
  std::vector<int> got;
  EXPECT_EQ(rx.try_recv_many(got, 8), 0u);
  for (int i = 0; i < 4; ++i) tx.send(i);
  std::thread blocked([tx = tx] { tx.send(4); });  // waits for room
  EXPECT_EQ(rx.try_recv_many(got, 3), 4u);         // how many were queued; three moved
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
  // Joined before the next take, so that 4 is certain to be queued behind 3 and the count is
  // exactly 2.
  blocked.join();
  tx.reset();
  EXPECT_EQ(rx.try_recv_many(got, 8), 2u);
  // Each take appends to the vector and leaves its earlier content alone.
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(rx.is_closed());
}

TEST(Channel, ClosesWhenTheLastSenderIsGoneAfterDraining) {
  auto [tx, rx] = make_channel<std::string>(8);
  auto copy = tx;
  tx.send("a");
  tx.reset();
  EXPECT_FALSE(rx.is_closed());  // the copy still counts
  copy.send("b");
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(1)), "a");
  copy.reset();
  // Closed speaks of the senders, not of the queue: "b" is still waiting to be read.
  EXPECT_TRUE(rx.is_closed());
  EXPECT_EQ(rx.recv(), "b");
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, BlockedRecvWakesOnClose) {
  auto [tx, rx] = make_channel<int>(1);
  // The close may come before or during the receive below; both orders must end it with nullopt.
  std::thread closer([tx = std::move(tx)]() mutable { tx.reset(); });
  EXPECT_EQ(rx.recv(), std::nullopt);
  closer.join();
}

TEST(Channel, SendFailsOnceTheReceiverIsGoneEvenWhileWaiting) {
  auto [tx, rx] = make_channel<int>(1);
  ASSERT_TRUE(tx.send(1));
  // The -1 marks a thread that never stored a result, apart from 0 for a failed send and 1 for a
  // sent one.
  std::atomic<int> blocked_result{-1};
  // The only slot is taken and nothing reads it, so this send cannot succeed, whether it starts
  // before or after the close.
  std::thread waiter([&, tx = tx]() mutable { blocked_result = tx.send(2) ? 1 : 0; });
  rx.close();
  waiter.join();
  EXPECT_EQ(blocked_result, 0);
  EXPECT_FALSE(tx.send(3));
  EXPECT_EQ(tx.try_send(4), TrySend::Closed);
  EXPECT_TRUE(tx.is_closed());
}

TEST(Channel, TimedRecvTimesOutOnAnOpenEmptyChannel) {
  auto [tx, rx] = make_channel<int>(1);
  // A timeout and a closed channel both give nullopt; is_closed tells them apart. The sender tx is
  // kept alive here, so this one is the timeout.
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(5)), std::nullopt);
  EXPECT_FALSE(rx.is_closed());
}

TEST(Channel, AsyncSendSuspendsInsteadOfBlockingTheThread) {
  // One thread runs both sides through a channel of one slot: a send that blocked the thread
  // would deadlock here.
  asio::io_context io;
  auto [tx, rx] = make_channel<int>(1);
  std::vector<int> got;
  bool producer_done = false;
  // The sender moves into the closure and goes away with it after the last send, and that close
  // ends the receiver's loop. A sender left outside would keep the context waiting until its time
  // limit.
  asio::co_spawn(
      io,
      [&, tx = std::move(tx)]() mutable -> asio::awaitable<void> {
        for (int i = 0; i < 50; ++i) EXPECT_TRUE(co_await tx.async_send(i));
        producer_done = true;
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (auto v = co_await rx.async_recv()) got.push_back(*v);
      },
      asio::detached);
  ASSERT_TRUE(run_bounded(io));
  EXPECT_TRUE(producer_done);
  ASSERT_EQ(got.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(got[i], i);
}

TEST(Channel, AsyncSendFailsWhenTheReceiverGoesWhileSuspended) {
  asio::io_context io;
  auto ch = make_channel<int>(1);
  // Stays empty if the suspended send is never resumed, which differs from a send that resumed and
  // reported false.
  std::optional<bool> second;
  asio::co_spawn(
      io,
      [&, tx = ch.sender]() mutable -> asio::awaitable<void> {
        EXPECT_TRUE(co_await tx.async_send(1));
        // The first value still fills the only slot, so this send has to suspend.
        second = co_await tx.async_send(2);
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Gives the producer its turn to fill the slot and suspend before the receiver closes.
        co_await testing_util::yield();
        ch.receiver.close();
      },
      asio::detached);
  ASSERT_TRUE(run_bounded(io));
  EXPECT_EQ(second, false);
  EXPECT_TRUE(eventually([&] { return ch.sender.is_closed(); }));
}

TEST(Channel, CoroutineReceiverIsWokenByAPlainThread) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>(1);
  std::atomic<bool> waiting{false};
  std::optional<int> got;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Set just before the receive, so the thread may send a moment before the coroutine is
        // parked; the value must arrive in that case too.
        waiting = true;
        // A close would store -1, while a coroutine that never resumed leaves got empty.
        got = (co_await rx.async_recv()).value_or(-1);
      },
      asio::detached);
  std::thread sender([&, tx = std::move(tx)] {
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));
    tx.send(9);
  });
  const bool finished = run_bounded(io);
  // Joined before the assertion, because a failed ASSERT returns at once and destroying a joinable
  // std::thread terminates the program.
  sender.join();
  ASSERT_TRUE(finished);
  EXPECT_EQ(got, 9);
}

}  // namespace
}  // namespace tzor::base
