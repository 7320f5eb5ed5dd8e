// What both database adaptors share: the checks and clauses of sliced selects.
#pragma once

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "db/db_field.h"

namespace lm {

// The second bound of SelectSlice that means "no second bound".
constexpr long kSliceNoEnd = LONG_MAX;

namespace db_detail {

struct ColumnFinder {
  const std::string& name;
  bool found = false;
  template <class C, class Tag>
  ColumnFinder& operator&(DbField<C, Tag> f) {
    found = found || name == f.name;
    return *this;
  }
};

// True when `column` is "id" or a declared column of T.
template <class T>
bool HasColumn(const std::string& column) {
  if (column == "id") return true;
  ColumnFinder finder{column};
  T record;
  record.serialize(finder);
  return finder.found;
}

// The ordering and bound clauses of a slice (see SelectSlice). Throws
// std::invalid_argument("暂不支持的筛选方式.") for bounds it cannot express.
std::string SliceClauses(bool postgres, long start, long end, const std::string& order_column, bool* resort);

template <class T>
void SortById(std::vector<T>* rows) {
  std::sort(rows->begin(), rows->end(), [](const T& a, const T& b) { return a.id < b.id; });
}

}  // namespace db_detail

}  // namespace lm
