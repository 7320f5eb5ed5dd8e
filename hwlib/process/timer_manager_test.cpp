#include "process/timer_manager.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <string>

namespace hwlib {
namespace {

// Runs handlers until done() holds (or a generous limit passes on a loaded machine).
template <class Done>
void RunUntil(boost::asio::io_context& io, Done done) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < limit) {
    io.run_one_for(std::chrono::milliseconds(100));
  }
}

TEST(TimerManagerTest, TasksOfOnePeriodRunInOrderFirstAtOnce) {
  boost::asio::io_context io;
  std::string trace;
  TimerManager timers(&io);
  // Long enough that a loaded machine cannot reach the first tick before the poll below.
  timers.AddTimerTask(300, [&] { trace += 'a'; });
  timers.AddTimerTask(300, [&] { trace += 'b'; });
  timers.AddTimerTask(0, [&] { trace += 'z'; });  // refused
  io.poll();
  EXPECT_EQ(trace, "a");  // 'b' waits for the next tick
  RunUntil(io, [&] { return trace.size() >= 5; });
  EXPECT_EQ(trace.substr(0, 5), "aabab");
  EXPECT_EQ(trace.find('z'), std::string::npos);
}

TEST(TimerManagerTest, PeriodsTickIndependently) {
  boost::asio::io_context io;
  int fast = 0, slow = 0;
  TimerManager timers(&io);
  timers.AddTimerTask(5, [&] { ++fast; });
  timers.AddTimerTask(600000, [&] { ++slow; });
  RunUntil(io, [&] { return fast >= 4; });
  EXPECT_GE(fast, 4);
  EXPECT_EQ(slow, 1);
}

TEST(TimerManagerTest, DestroyedManagerRunsNothingMore) {
  boost::asio::io_context io;
  int runs = 0;
  {
    TimerManager timers(&io);
    timers.AddTimerTask(5, [&] { ++runs; });
    io.poll();
  }
  io.restart();
  io.run_for(std::chrono::milliseconds(20));
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace hwlib
