/*
 * Compares request sizes with the shared bounds and words the refusals; the two checks return an
 * empty string when nothing is exceeded.
 */
#include "data_view/view_bounds.h"

#include <algorithm>

namespace lm::ptdb {

std::string ConfigTooLarge(std::initializer_list<ConfigList> pivots, std::initializer_list<ConfigList> lists) {
  for (const ConfigList& pivot : pivots) {
    if (pivot.size > kMaxPivotDepth) {
      return std::string(pivot.key) + " names more than " + std::to_string(kMaxPivotDepth) + " columns";
    }
  }
  for (const ConfigList& list : lists) {
    if (list.size > kMaxConfigEntries) {
      return std::string(list.key) + " has more than " + std::to_string(kMaxConfigEntries) + " entries";
    }
  }
  return std::string();
}

std::string ReplyCellsTooMany(long rows, long columns) {
  rows = std::max(0L, rows);
  const long per_row = std::max(0L, columns) + static_cast<long>(kMaxPivotDepth);
  // Dividing avoids overflow in rows * per_row, and per_row is at least 16, never zero. With 16
  // columns per_row is 32, so 1048576 / 32 = 32768 rows pass and 32769 are refused.
  if (rows <= kMaxReplyCells / per_row) return std::string();
  return "the window holds more than " + std::to_string(kMaxReplyCells) + " cells: ask for fewer rows";
}

std::string ReplyTooLarge() {
  return "the reply exceeds " + std::to_string(kMaxReplyBytes >> 20) + " MB: ask for fewer rows";
}

}  // namespace lm::ptdb
