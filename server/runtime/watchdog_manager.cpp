#include "runtime/watchdog_manager.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <mutex>
#include <optional>

#include "foundation/exe_path.h"
#include "jotlog/jotlog.h"
#include "watchdog/watchdog.h"

namespace lm {

// Shared with the timer's handlers, so a handler that runs late never touches a freed manager.
struct WatchdogManager::State {
  std::chrono::milliseconds period;
  // Guards the logger (records come from the main and the IO thread) and the timer (armed on
  // the IO thread, cancelled from the main thread).
  std::mutex mutex;
  jotlog::Logger logger;
  std::optional<boost::asio::steady_timer> timer;
  bool stopped = false;

  void Arm(const std::shared_ptr<State>& self) {
    timer->expires_after(period);
    timer->async_wait([weak = std::weak_ptr<State>(self)](const boost::system::error_code& ec) {
      auto state = weak.lock();
      if (!state || ec) return;
      state->Beat(state);
    });
  }

  void Beat(const std::shared_ptr<State>& self) {
    int rc = watchdog::WatchDog::SendHeartbeat();
    std::lock_guard lock(mutex);
    if (stopped) return;
    if (rc != 0) logger.With("fun", "SendHeartBeat").With("error_code", rc).Info("send heart beat error");
    Arm(self);
  }
};

WatchdogManager::WatchdogManager(boost::asio::io_context* io, jotlog::Logger& logger,
                                 const WatchdogSettings& settings, std::chrono::milliseconds heartbeat_period)
    : state_(std::make_shared<State>()) {
  state_->period = heartbeat_period;
  state_->logger = logger.With("c2", "watchdog").Clone();

  std::lock_guard lock(state_->mutex);
  if (settings.address.empty()) {
    state_->logger.With("fun", "InitWatchDog").Info("sentry is disabled");
    return;
  }
  watchdog::WatchDogOptions options;
  options.name = "LM";
  options.number1 = 15;
  options.number2 = 5;
  options.number3 = 1024;
  options.number4 = 1000;
  options.address = settings.address;
  options.data_dir = settings.data_dir;
  options.version = "08ff71a";
  options.program_dir = GetExePath().string();
  options.program = "LM";
  options.user = settings.user.empty() ? "LM_TEST" : settings.user;
  if (!watchdog::WatchDog::Register(options)) {
    state_->logger.With("fun", "InitWatchDog").Info("register watchdog failed");
    return;
  }
  state_->timer.emplace(*io);
  state_->Arm(state_);
}

WatchdogManager::~WatchdogManager() {
  std::lock_guard lock(state_->mutex);
  state_->stopped = true;
  if (state_->timer) state_->timer->cancel();
}

int WatchdogManager::SendMessage(const std::string& message, bool success) {
  int rc = watchdog::WatchDog::SendMsg(message, success ? watchdog::MessageLevel::kSuccess
                                                        : watchdog::MessageLevel::kFailure);
  std::lock_guard lock(state_->mutex);
  auto& log = state_->logger.With("fun", "SendMessage");
  if (rc != 0) {
    log.With("error_code", rc).With("message", message).Info("send message to sentry error");
  } else {
    log.With("message", message).Info("send message to sentry success");
  }
  return rc;
}

void WatchdogManager::CleanUp() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    if (state_->timer) state_->timer->cancel();
  }
  watchdog::WatchDog::Unregister();
}

bool WatchdogManager::Registered() const {
  std::lock_guard lock(state_->mutex);
  return state_->timer.has_value() && !state_->stopped;
}

}  // namespace lm
