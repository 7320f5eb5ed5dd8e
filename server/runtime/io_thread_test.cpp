/*
 * Exercises the pool on real threads: the order in which contexts are handed out, work running off
 * the caller's thread, and what Stop, a throwing handler and destruction do to queued or running
 * work. Handlers report through promises and atomics, as they run on the pool's threads while the
 * test waits.
 */
#include "runtime/io_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "base/base_test_wait.h"

namespace lm {
namespace {

using namespace std::chrono_literals;

TEST(IOThread, HandsOutRoundRobin) {
  IOThread one(1);
  // With one context the index goes from 0 to (0 + 1) % 1 = 0, so the same one comes back.
  EXPECT_EQ(&one.GetIOContext(), &one.GetIOContext());
  IOThread two(2);
  auto* a = &two.GetIOContext();
  auto* b = &two.GetIOContext();
  EXPECT_NE(a, b);
  EXPECT_EQ(&two.GetIOContext(), a);
  EXPECT_EQ(&two.GetIOContext(), b);
}

TEST(IOThread, RunsWorkOffTheCallingThread) {
  IOThread pool(1);
  std::promise<std::thread::id> ran;
  boost::asio::post(pool.GetIOContext(), [&] { ran.set_value(std::this_thread::get_id()); });
  auto f = ran.get_future();
  ASSERT_EQ(f.wait_for(hwlib::test::kPatience), std::future_status::ready);
  EXPECT_NE(f.get(), std::this_thread::get_id());
}

TEST(IOThread, StopLetsTheRunningHandlerFinishAndHoldsLaterWork) {
  IOThread pool(1);
  auto& io = pool.GetIOContext();
  std::atomic<bool> started{false}, finished{false}, later{false};
  boost::asio::post(io, [&] {
    started = true;
    // Keeps the handler busy while Stop is called, so finished being true shows that the join
    // waited for it.
    std::this_thread::sleep_for(100ms);
    finished = true;
  });
  while (!started) std::this_thread::sleep_for(1ms);
  pool.Stop();
  EXPECT_TRUE(finished);

  // A stopped context only queues this; it runs once Start has restarted the loop.
  boost::asio::post(io, [&] { later = true; });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(later);
  pool.Start();
  EXPECT_TRUE(hwlib::test::WaitUntil([&] { return later.load(); }));
}

TEST(IOThread, ThrowingHandlerDoesNotEndTheThread) {
  IOThread pool(1);
  auto& io = pool.GetIOContext();
  std::promise<void> after;
  // Both handlers share the pool's single thread, so the second can run only if the loop went on
  // after the throw.
  boost::asio::post(io, [] { throw std::runtime_error("boom"); });
  boost::asio::post(io, [&] { after.set_value(); });
  EXPECT_EQ(after.get_future().wait_for(hwlib::test::kPatience), std::future_status::ready);
}

TEST(IOThread, DestroyedWhileRunningJoinsItsThreads) {
  std::atomic<int> ran{0};
  {
    IOThread pool(2);
    // Two handlers go to each context. The destructor may stop the loops before they run, so ran
    // is not checked.
    for (int i = 0; i < 4; ++i) boost::asio::post(pool.GetIOContext(), [&] { ++ran; });
  }  // no std::terminate: the destructor stops and joins
  SUCCEED();
}

}  // namespace
}  // namespace lm
