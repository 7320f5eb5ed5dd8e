/*
 * Logs a failed check, passes it on when a process-wide switch is set, and returns the result to
 * the caller.
 */
#include "foundation/soft_assert.h"

#include <atomic>
#include <filesystem>
#include <string>

#include "base/hwassert.h"

namespace lm {

namespace {

std::atomic<bool> g_reporting{false};

}  // namespace

bool SoftCheck(bool ok, jotlog::Logger& logger, const char* expression, const char* file, int line) {
  if (ok) return true;
  logger.With("file_name", file).With("line_num", line).With("expression", expression).Info("assert log");
  if (g_reporting.load(std::memory_order_relaxed)) {
    // The report carries only the bare file name, "b" for "a/b.cpp", while the log record keeps
    // the full path.
    const std::string stem = std::filesystem::path(file).stem().string();
    SendAssertionFailure(stem.c_str(), line, expression);
  }
  return false;
}

void SetSoftAssertReporting(bool on) { g_reporting.store(on, std::memory_order_relaxed); }

}  // namespace lm
