#include "foundation/soft_assert.h"

#include <filesystem>
#include <string>

#include "base/hwassert.h"
#include "foundation/config.h"

namespace lm {

bool SoftCheck(bool ok, jotlog::Logger& logger, const char* expression, const char* file, int line) {
  if (ok) return true;
  logger.With("file_name", file).With("line_num", line).With("expression", expression).Info("assert log");
  if (!g_config.sentry_dsn_url.empty()) {
    const std::string stem = std::filesystem::path(file).stem().string();
    SendAssertionFailure(stem.c_str(), line, expression);
  }
  return false;
}

}  // namespace lm
