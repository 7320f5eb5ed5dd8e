// Connects the server to the watchdog: registration when an error-report endpoint is configured,
// a heartbeat every few seconds from the IO thread, the day's operational notices, and the
// unregister at shutdown. Failures of the watchdog are only logged; the server's work goes on.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace jotlog {
class Logger;
}  // namespace jotlog

namespace lm {

// What the watchdog takes from the configuration.
struct WatchdogSettings {
  std::string address;   // the error-report endpoint (may carry a credential); empty: no registration
  std::string data_dir;  // where the watchdog keeps its files
  std::string user;      // reported user; empty: "LM_TEST"
};

class WatchdogManager {
 public:
  static constexpr std::chrono::milliseconds kHeartbeatPeriod{5000};

  // Runs on the main thread during boot: registers (when settings name an address) and arms
  // the first heartbeat on io, which must be run by another thread (the IO thread).
  WatchdogManager(boost::asio::io_context* io, jotlog::Logger& logger, const WatchdogSettings& settings,
                  std::chrono::milliseconds heartbeat_period = kHeartbeatPeriod);
  ~WatchdogManager();
  WatchdogManager(const WatchdogManager&) = delete;
  WatchdogManager& operator=(const WatchdogManager&) = delete;

  // Forwards one notice (level 0 on success, 1 on failure); returns the library's result, 0 when
  // accepted. Sent whether or not the registration took place. Main thread.
  int SendMessage(const std::string& message, bool success);

  // Stops the heartbeat and unregisters (also when never registered). Safe against a heartbeat
  // running on the IO thread at the same moment. Main thread.
  void CleanUp();

  // True while heartbeats run (registered and not cleaned up).
  bool Registered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace lm
