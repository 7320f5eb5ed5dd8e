#include "db_tables/schema.h"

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

}  // namespace db

}  // namespace lm
