#include "foundation/calendar_clock.h"

#include <atomic>
#include <chrono>

namespace calendar_clock {
namespace {
std::atomic<int64_t> fixed_now{0};
}

int64_t NowAsEpochNano() {
  int64_t fixed = fixed_now.load(std::memory_order_relaxed);
  if (fixed >= 1) return fixed;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void SetNowForTest(int64_t nanos) { fixed_now.store(nanos, std::memory_order_relaxed); }

}  // namespace calendar_clock
