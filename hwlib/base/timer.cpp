#include "base/timer.h"

#include <chrono>

namespace hwlib {

std::atomic<int64_t> mock_adjust_milliseconds{0};

Timer::Timer() { Reset(0); }

int64_t Timer::AdjustedNow() {
  int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  return now + mock_adjust_milliseconds.load(std::memory_order_relaxed) * 1'000'000;
}

void Timer::Reset(int64_t duration_ms) {
  start_ = AdjustedNow();
  duration_ms_ = duration_ms;
}

int64_t Timer::GetTime() const { return (AdjustedNow() - start_) / 1'000'000; }

bool Timer::IsExpired() const { return GetTime() >= duration_ms_; }

std::atomic<int64_t>& Timer::GetMockAdjustMilliseconds() { return mock_adjust_milliseconds; }

}  // namespace hwlib
