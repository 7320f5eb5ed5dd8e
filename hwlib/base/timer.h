// A millisecond timer on the system clock, with a process-wide adjustment that
// shifts the clock every Timer sees.
#pragma once

#include <atomic>
#include <cstdint>

namespace hwlib {

// Milliseconds added to the system clock by every Timer when it resets and when
// it reads; 0 at start.
extern std::atomic<int64_t> mock_adjust_milliseconds;

class Timer {
 public:
  // Starts now with duration 0, so a new timer is expired at once.
  Timer();

  // Restarts the timer now with the given duration in milliseconds.
  void Reset(int64_t duration_ms);
  // Milliseconds since the last reset, truncated toward zero. A change of the
  // adjustment after a reset moves the reading by the change.
  int64_t GetTime() const;
  // True when GetTime() has reached the duration.
  bool IsExpired() const;

  // The process-wide adjustment, to read or change.
  static std::atomic<int64_t>& GetMockAdjustMilliseconds();

 private:
  static int64_t AdjustedNow();

  int64_t start_ = 0;        // epoch ns of the last reset, adjustment included
  int64_t duration_ms_ = 0;
};

}  // namespace hwlib
