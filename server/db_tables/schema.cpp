#include "db_tables/schema.h"

#include <cstdlib>
#include <string_view>

namespace lm {

namespace db {
namespace {

// Drops "SysConfig" first, then the rest in list order; stops at the first
// failure, which marks the transaction for rollback.
bool DropAll(DBAccess& db, std::string* err) {
  bool ok = true;
  ForEachSchemaTable([&]<class T>() {
    if (ok) ok = db.DropTable<T>(err);
  });
  return ok;
}

// A pending abnormal record is named by its unit_id alone: one row per value.
bool CreateUnitIdIndexes(DBAccess& db, std::string* err) {
  for (const char* table : {AbnormalTradeLog::TABLENAME, AbnormalExerciseStatement::TABLENAME}) {
    const std::string sql = std::string("CREATE UNIQUE INDEX \"") + table + "_unit_id\" ON \"" + table + "\" (unit_id)";
    const bool ok = db.pg ? db.pg->ExecuteSql(sql, err) : db.sqlite->ExecuteSql(sql, err);
    if (!ok) return false;
  }
  return true;
}

// The declared type of one column of T, in both dialects.
struct ColumnType {
  const char* name;
  std::string pg, sqlite;
  template <class C, class Tag>
  ColumnType& operator&(DbField<C, Tag> f) {
    if (std::string_view(f.name) == name) {
      pg = PgColumnType<Tag>::Name();
      sqlite = SqliteColumnType<Tag>::Name();
    }
    return *this;
  }
};

int CountRow(void* count, int, char** values, char**) {
  *static_cast<long*>(count) = values[0] ? std::atol(values[0]) : 0;
  return 0;
}

// Appends column (declared by T, holding 0 for the rows already there) when the table lacks it.
template <class T>
bool AddMissingColumn(DBAccess& db, const char* column, std::string* err) {
  T record;
  ColumnType type{column, {}, {}};
  record.serialize(type);
  if (db.pg) {
    return db.pg->ExecuteSql(std::string("ALTER TABLE IF EXISTS \"") + T::TABLENAME + "\" ADD COLUMN IF NOT EXISTS \"" +
                                 column + "\" " + type.pg + " DEFAULT 0",
                             err);
  }
  long tables = 0, columns = 0;
  if (!db.sqlite->ExecuteSql(std::string("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '") +
                                 T::TABLENAME + "'",
                             &CountRow, &tables, err) ||
      !db.sqlite->ExecuteSql(std::string("SELECT count(*) FROM pragma_table_info('") + T::TABLENAME +
                                 "') WHERE name = '" + column + "'",
                             &CountRow, &columns, err)) {
    return false;
  }
  if (tables == 0 || columns != 0) return true;
  return db.sqlite->ExecuteSql(std::string("ALTER TABLE [") + T::TABLENAME + "] ADD COLUMN [" + column + "] " +
                                   type.sqlite + " DEFAULT 0",
                               err);
}

}  // namespace

bool EndTransaction(DBAccess& db, bool ok, std::string* err) {
  // A step may fail without a failing statement; its work must not be kept.
  if (!ok) {
    if (db.pg) {
      db.pg->failed = true;
    } else if (db.sqlite) {
      db.sqlite->failed = true;
    }
  }
  std::string commit_err;
  bool committed = db.CommitTransaction(&commit_err);
  if (!ok) return false;
  if (!committed) {
    if (err) *err = commit_err.empty() ? "transaction rolled back" : commit_err;
    return false;
  }
  return true;
}

std::vector<std::string> SchemaTableNames() {
  std::vector<std::string> names;
  ForEachSchemaTable([&]<class T>() { names.emplace_back(T::TABLENAME); });
  return names;
}

bool InitSchema(DBAccess& db, std::string* err) {
  if (!db.BeginTransaction(err)) return false;
  bool ok = DropAll(db, err);
  ForEachSchemaTable([&]<class T>() {
    if (ok) ok = db.CreateTable<T>(err);
  });
  if (ok) ok = CreateUnitIdIndexes(db, err);
  return EndTransaction(db, ok, err);
}

bool DropSchema(DBAccess& db, std::string* err) {
  if (!db.BeginTransaction(err)) return false;
  bool ok = DropAll(db, err);
  return EndTransaction(db, ok, err);
}

bool UpgradeSchema(DBAccess& db, std::string* err) {
  if (!db.BeginTransaction(err)) return false;
  // Columns added since the first schema, oldest first.
  const bool ok = AddMissingColumn<User>(db, "credential_epoch", err);
  return EndTransaction(db, ok, err);
}

}  // namespace db

}  // namespace lm
