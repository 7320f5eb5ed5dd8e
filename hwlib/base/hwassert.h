// Soft assertions: a failed invariant is reported and execution goes on.
#pragma once

#include <string>

// Reports a failed check to the watchdog: the message
// "HWASSERT FAIL <file> at line <line>: <expression>" at failure level, then the
// attachment (the log file the program named). file is the source file's name
// without extension. Never stops the program; a null text counts as "".
void SendAssertionFailure(const char* file, int line, const char* expression);

namespace hwlib {

// The pieces SendAssertionFailure builds, exposed for callers that log them too.
std::string AssertionDumpFileName(const char* file, int line);  // "<file>_<line>.dmp"
std::string AssertionReportText(const char* file, int line, const char* expression);

}  // namespace hwlib
