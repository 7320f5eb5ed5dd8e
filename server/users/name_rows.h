// Looking up the stored row of a name, deleted rows included, for the soft-delete rule: a
// name whose row of lowest id is deleted is revived under that id.
#pragma once

#include <string>
#include <vector>

#include "db/db_access.h"

namespace users_detail {

// The first row (lowest id) whose column equals name. Returns false when the select
// failed (its text in err), so that a failed lookup is never taken for "no row";
// *found tells whether a row exists.
template <class T>
bool FirstRowByName(DBAccess& db, const char* column, const std::string& name, T* row, bool* found,
                    std::string* err) {
  bool ok = false;
  std::vector<T> rows = db.Select<T>(Where::Eq(column, name), err, &ok);
  if (!ok) return false;
  *found = !rows.empty();
  if (*found) *row = rows.front();
  return true;
}

// Stores record under its name: inserted when no row has the name, written over the first
// row (its id taken, deleted cleared) when that row is deleted, refused with taken_message
// when that row is live.
template <class T>
bool StoreByName(DBAccess& db, const char* column, const std::string& name, T& record,
                 const std::string& taken_message, std::string* err) {
  T existing;
  bool found = false;
  if (!FirstRowByName(db, column, name, &existing, &found, err)) return false;
  if (!found) return db.Insert(record, err);
  if (!existing.deleted) {
    if (err) *err = taken_message;
    return false;
  }
  record.id = existing.id;
  record.deleted = false;
  return db.Update(record, err);
}

}  // namespace users_detail
