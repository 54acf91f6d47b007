/*
 * Tests a reader/writer lock that favours writers, first with threads and then with coroutines.
 * Readers share it until a writer queues; from then on new readers are held back until that writer
 * has finished, so a stream of readers cannot starve it.
 */
#include "tzor/base/rw_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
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

TEST(RwLock, ReadersShareAndAWaitingWriterHoldsBackNewReaders) {
  RwLock lock;
  std::shared_lock r1(lock);
  {
    std::shared_lock r2(lock, std::try_to_lock);
    EXPECT_TRUE(r2.owns_lock());
  }
  EXPECT_FALSE(lock.try_lock());

  std::atomic<bool> writer_in{false};
  std::thread writer([&] {
    std::unique_lock w(lock);
    writer_in = true;
  });
  // Once the writer queues, a new reader must be refused even though only readers hold it.
  ASSERT_TRUE(eventually([&] {
    // A successful probe has to be released at once, or it would itself keep the writer out.
    if (!lock.try_lock_shared()) return true;
    lock.unlock_shared();
    return false;
  }));
  // r1 still holds the lock, so the writer can only be waiting.
  EXPECT_FALSE(writer_in);
  r1.unlock();
  writer.join();
  EXPECT_TRUE(writer_in);
  EXPECT_TRUE(lock.try_lock_shared());
  lock.unlock_shared();
}

TEST(RwLock, ExclusiveAgainstEverything) {
  RwLock lock;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // One turn in four writes, 500 of 2000 per thread; counter is a plain int, so a lost
        // update would show in the total.
        if (i % 4 == 0) {
          auto w = lock.write();
          ++counter;
        } else {
          auto r = lock.read();
          EXPECT_GE(counter, 0);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 4 * 500);
}

TEST(RwLock, AwaitableSidesKeepWriterPreference) {
  asio::io_context io;
  RwLock lock;
  std::vector<std::string> trace;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto r = co_await lock.async_read();
        trace.push_back("r1+");
        co_await yield();
        co_await yield();
        trace.push_back("r1-");
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto w = co_await lock.async_write();
        trace.push_back("w+");
        co_await yield();
        trace.push_back("w-");
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await yield();  // arrives while r1 reads and w waits
        auto r = co_await lock.async_read();
        trace.push_back("r2");
      },
      asio::detached);
  // r1 keeps the lock across two yields while w queues; r2 asks during that time and could share
  // with r1, but goes behind w.
  ASSERT_TRUE(run_bounded(io));
  EXPECT_EQ(trace, (std::vector<std::string>{"r1+", "r1-", "w+", "w-", "r2"}));
}

}  // namespace
}  // namespace tzor::base
