#include "model/model_assert.h"

namespace hwlib {

// Seam to the process-wide assertion reporter (SendAssertionFailure), which joins here
// once the base library provides it.
void ReportModelCheckFailure(const char* /*file*/, int /*line*/, const char* /*expr*/) {}

}  // namespace hwlib
