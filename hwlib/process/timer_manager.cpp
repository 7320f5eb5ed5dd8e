#include "process/timer_manager.h"

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <list>
#include <map>

namespace hwlib {

// Shared with the wait handlers, so a handler that runs after the manager is gone
// finds the state alive and its stopped flag set.
struct TimerManager::State {
  explicit State(boost::asio::io_context* io) : io(io), strand(io->get_executor()) {}
  boost::asio::io_context* io;
  boost::asio::strand<boost::asio::io_context::executor_type> strand;
  std::map<int, std::shared_ptr<boost::asio::deadline_timer>> timers;
  std::map<int, std::list<std::function<void()>>> tasks;
  bool stopped = false;
};

namespace {

void OnTimer(const std::shared_ptr<TimerManager::State>& state, int period,
             const std::shared_ptr<boost::asio::deadline_timer>& timer,
             std::list<std::function<void()>>& list);

}  // namespace

TimerManager::TimerManager(boost::asio::io_context* io) : state_(std::make_shared<State>(io)) {}

TimerManager::~TimerManager() {
  state_->stopped = true;
  for (auto& [period, timer] : state_->timers) timer->cancel();
}

void TimerManager::AddTimerTask(int period_ms, std::function<void()> task) {
  if (period_ms <= 0) return;
  std::shared_ptr<State> state = state_;
  boost::asio::post(state->strand, [state, period_ms, task = std::move(task)]() mutable {
    if (state->stopped) return;
    auto& list = state->tasks[period_ms];
    list.push_back(std::move(task));
    if (state->timers.count(period_ms)) return;
    auto timer = std::make_shared<boost::asio::deadline_timer>(*state->io);
    state->timers[period_ms] = timer;
    OnTimer(state, period_ms, timer, list);
  });
}

namespace {

void OnTimer(const std::shared_ptr<TimerManager::State>& state, int period,
             const std::shared_ptr<boost::asio::deadline_timer>& timer,
             std::list<std::function<void()>>& list) {
  for (auto& task : list) task();
  timer->expires_from_now(boost::posix_time::milliseconds(period));
  timer->async_wait([state, period, timer, &list](const boost::system::error_code& ec) {
    if (ec || state->stopped) return;
    OnTimer(state, period, timer, list);
  });
}

}  // namespace

}  // namespace hwlib
