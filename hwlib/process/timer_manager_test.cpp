#include "process/timer_manager.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>

namespace hwlib {
namespace {

TEST(TimerManagerTest, TasksOfOnePeriodRunInOrderFirstAtOnce) {
  boost::asio::io_context io;
  std::string trace;
  TimerManager timers(&io);
  timers.AddTimerTask(20, [&] { trace += 'a'; });
  timers.AddTimerTask(20, [&] { trace += 'b'; });
  timers.AddTimerTask(0, [&] { trace += 'z'; });  // refused
  io.poll();
  EXPECT_EQ(trace, "a");  // 'b' waits for the next tick
  io.run_for(std::chrono::milliseconds(50));
  EXPECT_EQ(trace.substr(0, 5), "aabab");
  EXPECT_EQ(trace.find('z'), std::string::npos);
}

TEST(TimerManagerTest, PeriodsTickIndependently) {
  boost::asio::io_context io;
  int fast = 0, slow = 0;
  TimerManager timers(&io);
  timers.AddTimerTask(5, [&] { ++fast; });
  timers.AddTimerTask(1000, [&] { ++slow; });
  io.run_for(std::chrono::milliseconds(60));
  EXPECT_GT(fast, 3);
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
