// Whether a component's table was read when the component was made, and why not: a component
// that starts empty because its read failed must not pass for one whose table is empty.
#pragma once

#include <string>
#include <vector>

#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/table_ops.h"

namespace lm {

class TableLoad {
 public:
  // Selects every row of T into rows and keeps the outcome; false when the read failed.
  template <class T>
  bool Read(DBAccess& db, std::vector<T>* rows) {
    loaded_ = db::SelectChecked(db, Where(), rows, &error_);
    return loaded_;
  }
  // The same, the reason of a failure told as "<what>读取失败: <the driver's text>".
  template <class T>
  bool Read(DBAccess& db, const char* what, std::vector<T>* rows) {
    if (!Read(db, rows)) error_ = std::string(what) + "读取失败: " + error_;
    return loaded_;
  }
  // False, with the reason in err, when the read failed.
  bool Loaded(std::string* err) const {
    if (!loaded_ && err) *err = error_;
    return loaded_;
  }

 private:
  bool loaded_ = false;
  std::string error_;
};

}  // namespace lm
