// Reports a failed precondition of a model operation; the caller goes on.
#pragma once

namespace hwlib {

// file is the source's base name, expr the text of the failed check.
void ReportModelCheckFailure(const char* file, int line, const char* expr);

}  // namespace hwlib
