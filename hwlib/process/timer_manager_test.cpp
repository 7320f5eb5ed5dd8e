#include "process/timer_manager.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <string>

#include "base/base_test_wait.h"

namespace hwlib {
namespace {

// Runs handlers until done() holds (or a generous limit passes on a loaded machine).
template <class Done>
void RunUntil(boost::asio::io_context& io, Done done) {
  auto limit = std::chrono::steady_clock::now() + test::kPatience;
  while (!done() && std::chrono::steady_clock::now() < limit) {
    io.run_one_for(std::chrono::milliseconds(100));
  }
}

TEST(TimerManagerTest, TasksOfOnePeriodRunInOrderFirstAtOnce) {
  boost::asio::io_context io;
  std::string trace;
  TimerManager timers(&io);
  const auto added = std::chrono::steady_clock::now();
  timers.AddTimerTask(300, [&] { trace += 'a'; });
  timers.AddTimerTask(300, [&] { trace += 'b'; });
  timers.AddTimerTask(0, [&] { trace += 'z'; });  // refused
  io.poll();
  // 'b' waits for the next tick (which a machine stalled for the whole period lets come first).
  if (std::chrono::steady_clock::now() - added < std::chrono::milliseconds(300)) {
    EXPECT_EQ(trace, "a");
  }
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
