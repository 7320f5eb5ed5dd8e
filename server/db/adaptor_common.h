// What both database adaptors share: the checks and clauses of sliced selects.
#pragma once

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "db/db_field.h"
#include "db/db_where.h"

namespace lm {

// The second bound of SelectSlice that means "no second bound".
constexpr long kSliceNoEnd = LONG_MAX;

// What SelectColumns hands each row: the values of the asked columns in their order, as the
// database renders them, null for NULL; valid during the call only.
using ColumnsRow = std::function<void(const char* const* values)>;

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

// True when every one of columns is "id" or a declared column of T; else false with the first
// that is not in *unknown.
template <class T>
bool HasColumns(const std::vector<std::string>& columns, std::string* unknown) {
  for (const auto& column : columns) {
    if (!HasColumn<T>(column)) {
      *unknown = column;
      return false;
    }
  }
  return true;
}

// The condition of a select of columns of T, rendered in Dialect, once every column is known to
// T; false with the reason in *why otherwise.
template <class T, class Dialect>
bool RenderForColumns(const Where& where, PGconn* conn, const std::vector<std::string>& columns, std::string* cond,
                      std::string* log, StatementNotes* notes, std::string* why) {
  std::string unknown;
  if (!HasColumns<T>(columns, &unknown)) {
    *why = "unknown column: " + unknown;
    return false;
  }
  return where.Render<T, Dialect>(conn, cond, log, notes, why);
}

// The statement of SelectColumns on table in its dialect; cond is the rendered condition, empty
// for every row.
std::string ColumnsSql(bool postgres, const char* table, const std::vector<std::string>& columns,
                       const std::string& cond);
// sqlite3_exec's row callback of SelectColumns; arg is the const ColumnsRow* to call.
int ColumnsRowCallback(void* arg, int count, char** values, char** names);

// The statement of SelectMaxBy on table in its dialect (names quoted as the dialect quotes
// them); cond is the rendered condition, empty for every row.
std::string GroupMaxSql(bool postgres, const char* table, const std::string& group, const std::string& of,
                        const std::string& cond);
// One group of a grouped maximum (SelectMaxBy): the group's text and its maximum as SQLite
// renders them; a group whose maximum is NULL (no value in any of its rows) is left out.
void AddGroupMax(const char* group, const char* max, std::map<std::string, long>* out);
// sqlite3_exec's row callback of SelectMaxBy; arg is the std::map<std::string, long> to fill.
int GroupMaxRow(void* arg, int count, char** values, char** names);

template <class T>
void SortById(std::vector<T>* rows) {
  std::sort(rows->begin(), rows->end(), [](const T& a, const T& b) { return a.id < b.id; });
}

}  // namespace db_detail

}  // namespace lm
