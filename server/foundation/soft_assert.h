// Soft assertions: a failed invariant is logged and, when error reporting is configured,
// reported; the caller carries on.
#pragma once

#include "jotlog/jotlog.h"

namespace lm {

// Writes the record "assert log" with "file_name", "line_num" and "expression" on logger and reports
// the failure when reporting is on (SetSoftAssertReporting). Returns ok.
bool SoftCheck(bool ok, jotlog::Logger& logger, const char* expression, const char* file, int line);

// Switches the reporting of failures on or off for the process (off at start); the runtime
// turns it on when the configuration names an error-report endpoint.
void SetSoftAssertReporting(bool on);

}  // namespace lm

// Evaluates to the truth of the condition; text is what a failure reports. A condition that
// holds costs no call.
#define LM_SOFT_ASSERT_TEXT(logger, cond, text) \
  (static_cast<bool>(cond) || ::lm::SoftCheck(false, (logger), (text), __FILE__, __LINE__))
#define LM_SOFT_ASSERT(logger, cond) LM_SOFT_ASSERT_TEXT(logger, cond, #cond)
