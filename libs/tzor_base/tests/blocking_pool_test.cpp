#include "tzor/base/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "async_test_util.hpp"

namespace tzor::base {
namespace {

namespace asio = boost::asio;

TEST(BlockingPool, FailedJobIsAnErrorAndThePoolCarriesOn) {
  BlockingPool pool(2);
  auto ok = pool.submit([] { return 41 + 1; });
  auto bad = pool.submit([]() -> int { throw std::runtime_error("disk on fire"); });
  auto odd = pool.submit([] { throw 7; });
  std::atomic<int> side{0};
  auto done = pool.submit([&] { side = 1; });
  EXPECT_EQ(ok.get(), 42);
  EXPECT_EQ(bad.get(), std::unexpected(PoolError{"disk on fire"}));
  EXPECT_EQ(odd.get(), std::unexpected(PoolError{"unknown exception"}));
  EXPECT_TRUE(done.get().has_value());
  EXPECT_EQ(side, 1);
  EXPECT_EQ(pool.submit([] { return std::string("still alive"); }).get(), "still alive");
}

TEST(BlockingPool, DestructionFinishesQueuedJobs) {
  std::atomic<int> ran{0};
  {
    BlockingPool pool(1);
    for (int i = 0; i < 20; ++i) pool.submit([&] { ++ran; });
  }
  EXPECT_EQ(ran, 20);
}

TEST(BlockingPool, AwaitedJobRunsOffTheIoThreadAndResumesOnIt) {
  // The pool is destroyed first: a worker may still be returning from its post when the
  // coroutine has already finished.
  asio::io_context io;
  BlockingPool pool(2);
  const auto io_thread = std::this_thread::get_id();
  std::thread::id job_thread, resumed_thread;
  PoolResult<int> value = std::unexpected(PoolError{"not run"});
  PoolResult<void> failed;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        value = co_await pool.run([&] {
          job_thread = std::this_thread::get_id();
          return 7;
        });
        resumed_thread = std::this_thread::get_id();
        failed = co_await pool.run([] { throw std::logic_error("bad input"); });
      },
      asio::detached);
  ASSERT_TRUE(testing_util::run_bounded(io));
  EXPECT_EQ(value, 7);
  EXPECT_NE(job_thread, io_thread);
  EXPECT_EQ(resumed_thread, io_thread);
  EXPECT_EQ(failed, std::unexpected(PoolError{"bad input"}));
}

TEST(BlockingPool, AContextMayGoOnceTheAwaitedJobHasResumedItsLastCoroutine) {
  // Regression: the worker was still inside its post of the resumption when the context's run()
  // had returned and the context was destroyed (a race ThreadSanitizer shows). The pool outlives
  // the contexts, as the process-wide one outlives every context of the program.
  BlockingPool pool(2);
  for (int i = 0; i < 200; ++i) {
    asio::io_context io;
    PoolResult<int> value = std::unexpected(PoolError{"not run"});
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { value = co_await pool.run([i] { return i; }); },
        asio::detached);
    ASSERT_TRUE(testing_util::run_bounded(io));
    ASSERT_EQ(value, i);
  }
}

TEST(BlockingPool, AJobEndingAfterItsContextWasStoppedAndDestroyedResumesNothing) {
  // Regression: the job's wake-up posted into, and counted work on, the destroyed context (a
  // use after free AddressSanitizer shows), as at the program's end with a store write in
  // flight.
  BlockingPool pool(1);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<bool> started{false}, resumed{false};
  {
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          // Named: g++ 12 destroys a temporary argument of the co_await a second time when it
          // destroys the suspended coroutine.
          auto job = [&started, gate] {
            started = true;
            gate.wait();
            return 1;
          };
          (void)co_await pool.run(std::move(job));
          resumed = true;
        },
        asio::detached);
    std::thread runner([&] { io.run(); });
    EXPECT_TRUE(testing_util::eventually([&] { return started.load(); }));
    io.stop();
    runner.join();
  }
  release.set_value();
  // One thread: this job runs once the first one, wake-up included, is done.
  EXPECT_TRUE(pool.submit([] { return 0; }).get().has_value());
  EXPECT_FALSE(resumed);
}

}  // namespace
}  // namespace tzor::base
