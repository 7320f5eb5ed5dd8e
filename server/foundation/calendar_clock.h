// The clock the trading calendar reads: nanoseconds since the epoch. Tests may fix it.
#pragma once

#include <cstdint>

namespace calendar_clock {

// The fixed "now" when one is set (1 or more), otherwise the system clock.
int64_t NowAsEpochNano();

// Fixes "now" at `nanos`; 0 returns to the system clock.
void SetNowForTest(int64_t nanos);

}  // namespace calendar_clock
