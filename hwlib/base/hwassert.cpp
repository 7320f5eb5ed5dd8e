/*
 * Builds two texts from a failed check, a dump name for DumpHelper and a report line for the
 * watchdog, then sends the message ahead of its attachment.
 */
#include "base/hwassert.h"

#include "base/dump_helper.h"
#include "watchdog/watchdog.h"

namespace hwlib {

namespace {
// Constructing a std::string from a null pointer is undefined, so null becomes "" first.
const char* OrEmpty(const char* text) { return text ? text : ""; }
}  // namespace

std::string AssertionDumpFileName(const char* file, int line) {
  return std::string(OrEmpty(file)) + "_" + std::to_string(line) + ".dmp";
}

std::string AssertionReportText(const char* file, int line, const char* expression) {
  return std::string("HWASSERT FAIL ") + OrEmpty(file) + " at line " + std::to_string(line) +
         ": " + OrEmpty(expression);
}

}  // namespace hwlib

void SendAssertionFailure(const char* file, int line, const char* expression) {
  // The returned code is not looked at, so the message goes out even when no dump was made.
  hwlib::DumpHelper::CreateMinidump(hwlib::AssertionDumpFileName(file, line));
  watchdog::WatchDog::SendMsg(hwlib::AssertionReportText(file, line, expression),
                              watchdog::MessageLevel::kFailure);
  watchdog::WatchDog::SendAttachment();
}
