// The in-memory cache of a soft-deleted table (groups, roles): live rows by id, written
// through to the database; a deletion sets the row's "deleted" flag.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/table_ops.h"
#include "db_tables/table_load.h"

namespace lm {

// Record has `long id`, `bool deleted` and the name member given to the constructor.
// Main thread only; callers check their own rules before Add, Replace and Delete.
template <typename Record>
class SoftDeletedTable {
 public:
  using Map = std::map<long, std::shared_ptr<Record>>;

  // Loads every live row (see Loaded). name is the record's unique name and name_column its
  // column.
  SoftDeletedTable(std::shared_ptr<DBAccess> db, std::string Record::*name, const char* name_column)
      : db_(std::move(db)), name_(name), name_column_(name_column) {
    std::vector<Record> rows;
    load_.Read(*db_, &rows);
    for (auto& row : rows) {
      if (!row.deleted) rows_[row.id] = std::make_shared<Record>(row);
    }
  }

  // False, with the driver's reason in err, when the rows could not be read at construction.
  bool Loaded(std::string* err) const { return load_.Loaded(err); }

  // Inserts the record live, or revives the deleted row of its name with its values; a
  // live row of that name refuses it with taken_message. Returns the cached record, or null.
  std::shared_ptr<Record> Add(const Record& record, const std::string& taken_message, std::string* err) {
    auto added = std::make_shared<Record>(record);
    added->deleted = false;
    if (!db::AddByName(*db_, name_column_, record.*name_, *added, taken_message, err)) return nullptr;
    rows_[added->id] = added;
    return added;
  }

  // Copies values into the cached row, keeping its id and leaving it live; a failed write
  // puts the old values back.
  bool Replace(Record& cached, const Record& values, std::string* err) {
    const Record old = cached;
    cached = values;
    cached.id = old.id;
    cached.deleted = false;
    if (db_->Update(cached, err)) return true;
    cached = old;
    return false;
  }

  // Marks the cached row deleted and drops it from the cache; a failed write keeps it live.
  bool Delete(const std::shared_ptr<Record>& cached, std::string* err) {
    cached->deleted = true;
    if (!db_->Update(*cached, err)) {
      cached->deleted = false;
      return false;
    }
    rows_.erase(cached->id);
    return true;
  }

  // The live row of that id, or null.
  std::shared_ptr<Record> Get(long id) const {
    auto it = rows_.find(id);
    return it == rows_.end() ? nullptr : it->second;
  }

  // The live row of that name with the lowest id, or null.
  std::shared_ptr<Record> Get(const std::string& name) const {
    for (auto& [id, row] : rows_) {
      if ((*row).*name_ == name) return row;
    }
    return nullptr;
  }

  // Whether record is the cached object of its id (not a copy, not a deleted row).
  bool IsCached(const std::shared_ptr<Record>& record) const {
    auto it = rows_.find(record->id);
    return it != rows_.end() && it->second == record;
  }

  const Map& rows() const { return rows_; }

 private:
  std::shared_ptr<DBAccess> db_;
  std::string Record::*name_;
  const char* name_column_;
  Map rows_;
  TableLoad load_;
};

}  // namespace lm
