// Waiting in tests for what another thread or process does: a condition polled until it holds,
// with a deadline long enough for a loaded machine and a sanitizer's slowdown, instead of a
// fixed sleep or a count of short naps that assume a speed.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace hwlib::test {

inline constexpr std::chrono::seconds kPatience{60};

// Polls done every poll until it holds or patience has passed; whether it held.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds patience = kPatience,
                      std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace hwlib::test
