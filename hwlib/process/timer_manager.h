// Periodic tasks on an io_context: tasks registered with the same period share one
// timer and run one after another, in registration order, at each tick.
#pragma once

#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace hwlib {

class TimerManager {
 public:
  explicit TimerManager(boost::asio::io_context* io);
  // Stops every period; pending waits end without running tasks.
  ~TimerManager();
  TimerManager(const TimerManager&) = delete;
  TimerManager& operator=(const TimerManager&) = delete;

  // Registers task for period_ms (posted, never run inline). The first task of a new
  // period runs at once and then every period_ms after the previous tick's tasks
  // finished; a task added to a running period first runs at its next tick. Periods of
  // 0 or less are refused (they would spin the io_context).
  void AddTimerTask(int period_ms, std::function<void()> task);

  struct State;  // shared with the pending waits

 private:
  std::shared_ptr<State> state_;
};

}  // namespace hwlib
