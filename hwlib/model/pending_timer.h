// Stand-in for hwlib::Timer until the base library provides it; same behaviour.
#pragma once

#include <chrono>
#include <cstdint>

namespace hwlib {

// Measures the milliseconds since the last Reset and compares them with a period. A new timer has
// period 0, so an elapsed time of 0 already counts as expired.
class Timer {
 public:
  Timer() { Reset(0); }
  void Reset(int64_t period_ms) {
    start_ = WallNanos() + GetMockAdjustMilliseconds() * 1000000;
    period_ = period_ms;
  }
  int64_t GetTime() const {
    return (WallNanos() + GetMockAdjustMilliseconds() * 1000000 - start_) / 1000000;
  }
  bool IsExpired() const { return GetTime() >= period_; }
  // One offset shared by all timers, returned by reference so that callers can set it. Raising it
  // by 5000 after a Reset adds 5000 to GetTime without waiting.
  static int64_t& GetMockAdjustMilliseconds() {
    static int64_t mock_adjust_milliseconds = 0;
    return mock_adjust_milliseconds;
  }

 private:
  static int64_t WallNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  int64_t start_ = 0;
  int64_t period_ = 0;
};

}  // namespace hwlib
