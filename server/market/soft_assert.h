// Soft assertions of the market component: a failed invariant is logged ("assert log")
// and, when error reporting is configured, reported; the caller carries on.
#pragma once

#include "jotlog/jotlog.h"

namespace lm::market_detail {

// Returns ok; on false writes "assert log" with "file_name" and "line_num" and reports
// expression when "sentry_dsn_url" is set.
bool SoftCheck(bool ok, jotlog::Logger& logger, const char* expression, const char* file, int line);

}  // namespace lm::market_detail

#define MARKET_SOFT_ASSERT_TEXT(logger, cond, text) \
  ::lm::market_detail::SoftCheck(static_cast<bool>(cond), (logger), (text), __FILE__, __LINE__)
