// Whether a manager's table was read when the manager was made, and why not: a manager that
// starts empty because its read failed must not pass for one whose table is empty.
#pragma once

#include <string>
#include <vector>

#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/table_ops.h"

namespace lm {

class TableLoad {
 public:
  // Selects every row of T into rows and keeps the outcome.
  template <class T>
  void Read(DBAccess& db, std::vector<T>* rows) {
    loaded_ = db::SelectChecked(db, Where(), rows, &error_);
  }
  // False, with the driver's reason in err, when the read failed.
  bool Loaded(std::string* err) const {
    if (!loaded_ && err) *err = error_;
    return loaded_;
  }

 private:
  bool loaded_ = false;
  std::string error_;
};

}  // namespace lm
