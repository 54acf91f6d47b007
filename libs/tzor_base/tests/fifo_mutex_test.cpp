#include "tzor/base/fifo_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "async_test_util.hpp"

namespace tzor::base {
namespace {

namespace asio = boost::asio;
using testing_util::eventually;
using testing_util::run_bounded;
using testing_util::yield;

TEST(FifoMutex, CoroutineWaitersAreServedInArrivalOrderAcrossAwaits) {
  asio::io_context io;
  FifoMutex m;
  std::vector<std::string> trace;
  auto task = [&](std::string name) -> asio::awaitable<void> {
    auto g = co_await m.async_lock();
    trace.push_back(name + "+");
    co_await yield();  // held across a suspension
    co_await yield();
    trace.push_back(name + "-");
  };
  for (const char* n : {"a", "b", "c", "d"}) asio::co_spawn(io, task(n), asio::detached);
  ASSERT_TRUE(run_bounded(io));
  EXPECT_EQ(trace, (std::vector<std::string>{"a+", "a-", "b+", "b-", "c+", "c-", "d+", "d-"}));
  EXPECT_FALSE(m.is_locked());
}

TEST(FifoMutex, ThreadWaitersAreServedInArrivalOrder) {
  FifoMutex m;
  auto held = m.lock();
  std::mutex order_m;
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      auto g = m.lock();
      std::lock_guard lk(order_m);
      order.push_back(i);
    });
    // Let each thread queue before the next starts, so arrival order is known.
    ASSERT_TRUE(eventually([&] { return m.waiter_count() == static_cast<std::size_t>(i + 1); }));
  }
  EXPECT_FALSE(m.try_lock());
  held.unlock();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(m.try_lock());
}

TEST(FifoMutex, LockThenWaitersKeepArrivalOrderAndAreGrantedInsideTheRelease) {
  FifoMutex m;
  std::vector<std::string> trace;
  // Free: granted at once, on the calling thread.
  std::optional<FifoMutex::Guard> first;
  m.lock_then([&](FifoMutex::Guard g) noexcept {
    trace.push_back("first");
    first = std::move(g);
  });
  ASSERT_TRUE(first && first->owns_lock());

  // Queued behind it, a thread waiter between two callbacks: each is served in turn, a callback
  // on the thread whose release hands it the lock, before that release returns.
  std::optional<FifoMutex::Guard> second;
  std::thread::id second_on;
  m.lock_then([&](FifoMutex::Guard g) noexcept {
    trace.push_back("second");
    second_on = std::this_thread::get_id();
    second = std::move(g);
  });
  std::thread::id waiter_on;
  std::thread waiter([&] {
    auto g = m.lock();
    trace.push_back("thread");
    waiter_on = std::this_thread::get_id();
  });
  ASSERT_TRUE(eventually([&] { return m.waiter_count() == 2; }));
  bool third_ran = false;
  std::thread::id third_on;
  m.lock_then([&](FifoMutex::Guard g) noexcept {
    trace.push_back("third");
    third_on = std::this_thread::get_id();
    third_ran = true;
    // Released at once: the lock goes on to the next waiter, or is free.
    g.unlock();
  });
  EXPECT_EQ(trace, (std::vector<std::string>{"first"}));

  first->unlock();
  EXPECT_EQ(trace, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(second_on, std::this_thread::get_id());
  second->unlock();  // to the thread waiter, which releases to the third on its own thread
  waiter.join();
  EXPECT_TRUE(third_ran);
  EXPECT_EQ(trace, (std::vector<std::string>{"first", "second", "thread", "third"}));
  EXPECT_EQ(third_on, waiter_on);
  EXPECT_FALSE(m.is_locked());
}

TEST(FifoMutex, GuardMovesOwnership) {
  FifoMutex m;
  auto g1 = *m.try_lock();
  FifoMutex::Guard g2 = std::move(g1);
  EXPECT_FALSE(g1.owns_lock());
  EXPECT_TRUE(g2.owns_lock());
  EXPECT_TRUE(m.is_locked());
  g2 = FifoMutex::Guard();
  EXPECT_FALSE(m.is_locked());
}

}  // namespace
}  // namespace tzor::base
