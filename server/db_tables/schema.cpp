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
  return EndTransaction(db, ok, err);
}

bool DropSchema(DBAccess& db, std::string* err) {
  if (!db.BeginTransaction(err)) return false;
  bool ok = DropAll(db, err);
  return EndTransaction(db, ok, err);
}

}  // namespace db

}  // namespace lm
