// DBAccess: the handle to the one database in use, PostgreSQL or SQLite.
//
// A record operation takes the record type T (see db_field.h), builds its statement in
// the dialect of the open back end, runs it synchronously on the caller's thread and
// logs it. Conditions are Where values (db_where.h): values in them are always written
// as escaped literals of the column's type. A transaction is BeginTransaction, any
// statements, CommitTransaction, which rolls back when a statement failed since the
// begin. A handle serves one thread at a time; it closes its connection when the last
// holder releases it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/adaptor_common.h"
#include "db/db_escape.h"
#include "db/db_field.h"
#include "db/db_statement.h"
#include "db/db_where.h"
#include "db/postgres_adaptor.h"
#include "db/sqlite_adaptor.h"
#include "jotlog/jotlog.h"

namespace lm {

class DBAccess {
 public:
  DBAccess() = default;
  DBAccess(const DBAccess&) = delete;
  DBAccess& operator=(const DBAccess&) = delete;

  // Opens PostgreSQL at host and port. Null (reason in err) when the connection fails or its
  // session fails guard, which every later session of the connection passes too.
  static std::shared_ptr<DBAccess> UsePostgres(const std::string& host, const std::string& port,
                                               const std::string& user, const std::string& password,
                                               const std::string& dbname, jotlog::Logger& logger, std::string* err,
                                               PgSessionGuard guard = {});
  // The same through a Unix-socket directory and libpq's default port.
  static std::shared_ptr<DBAccess> UsePostgres(const std::string& socket_dir, const std::string& user,
                                               const std::string& password, const std::string& dbname,
                                               jotlog::Logger& logger, std::string* err, PgSessionGuard guard = {});
  // Opens (creating when missing) a SQLite file, in WAL mode with a busy timeout so
  // that the server's two connections to one file wait for each other.
  static std::shared_ptr<DBAccess> UseSqlite(const std::string& path, jotlog::Logger& logger, std::string* err);
  // The file UseSqlite opens for name: its full path as SQLite names it (symlinks resolved; for
  // a "file:" URI, the file it names), or empty for a database in memory or a temporary one.
  // False, with SQLite's reason in *why, when the database cannot be opened. It may create the
  // file, as UseSqlite would.
  static bool SqliteFileOf(const std::string& name, std::string* file, std::string* why);

  bool BeginTransaction(std::string* err) {
    return pg ? pg->BeginTransaction(err) : sqlite->BeginTransaction(err);
  }
  bool CommitTransaction(std::string* err) {
    return pg ? pg->CommitTransaction(err) : sqlite->CommitTransaction(err);
  }

  // PostgreSQL: bounds every wait of the connection on the server (see
  // PostgresAdaptor::SetWaitBound; a statement that got no answer in it fails with a message
  // beginning db_detail::kPgNoAnswer). Nothing on SQLite, whose waits end with its busy timeout.
  void SetWaitBound(std::chrono::milliseconds bound) {
    if (pg) pg->SetWaitBound(bound);
  }
  // After a CommitTransaction that failed with its outcome unknown: the transaction's id, for
  // CommitStateOf before the write is sent again; else 0 (always on SQLite).
  long long UnknownCommit() const { return pg ? pg->UnknownCommit() : 0; }
  // What became of that transaction (see PostgresAdaptor::CommitStateOf).
  CommitState CommitStateOf(long long xid, std::string* err) {
    return pg ? pg->CommitStateOf(xid, err) : CommitState::kNotCommitted;
  }

  // The record operations below are defined after the class; db_tables declares them
  // extern for each table (LM_DB_ACCESS_TEMPLATES), so that one .cpp per table family
  // compiles them.
  template <class T>
  bool CreateTable(std::string* err);
  template <class T>
  bool DropTable(std::string* err);
  template <class T>
  bool Delete(const Where& where, std::string* err);
  // Sets record.id to the new row's id on success; leaves it unchanged on failure.
  template <class T>
  bool Insert(T& record, std::string* err);
  // One statement for all records (all or none stored); ids are not read back.
  template <class T>
  bool BatchInsert(const std::vector<T>& records, std::string* err);
  // Rewrites every declared column of the row whose id is record.id.
  template <class T>
  bool Update(T& record, std::string* err);
  // Matching rows in ascending id order; *ok (when given) is false on a failure.
  template <class T>
  std::vector<T> Select(const Where& where, std::string* err, bool* ok = nullptr);
  // Non-negative bounds: ids in [start, end) (end kSliceNoEnd: no upper bound), in
  // ascending order of `order`. Negative bounds count from the newest rows by `order`
  // (start -n: the n newest; end -m: leaving out the m newest), returned in ascending
  // id order. `order` must be "id" (the default when empty) or a declared column.
  // Throws std::invalid_argument("暂不支持的筛选方式.") for bounds of opposite signs and
  // for bounds that cannot be expressed.
  template <class T>
  std::vector<T> SelectSlice(const Where& where, std::string* err, long start, long end, const std::string& order,
                             bool* ok = nullptr);
  // The values of the declared columns `columns` of the rows of where, one call of row per row
  // in ascending id order: for reads of a few columns of many rows, where whole records would
  // cost many times more (nothing of the values is logged). False, with the reason in err, when
  // the statement failed (row may have been called for rows before the failure). The column
  // names must be compile-time constants.
  template <class T>
  bool SelectColumns(const Where& where, const std::vector<std::string>& columns, const ColumnsRow& row,
                     std::string* err);
  // For every value of the declared column `group` among the rows of where, the highest value
  // of the declared integer column `of` (a group whose rows hold no value is left out), in one
  // grouped statement: *out replaced on success, unchanged (false, the reason in err) on a
  // failure. The column names must be compile-time constants.
  template <class T>
  bool SelectMaxBy(const Where& where, const std::string& group, const std::string& of,
                   std::map<std::string, long>* out, std::string* err);

  std::unique_ptr<PostgresAdaptor> pg;
  std::unique_ptr<SqliteAdaptor> sqlite;
};

// While it lives, the statement running on db's PostgreSQL session is cancelled once stop()
// holds (looked at every 50 ms on a thread of its own), and so is every later one: a step that
// waits for a lock another session holds ends when its process is asked to stop. Nothing on
// SQLite, whose waits end with its busy timeout.
class CancelOnStop {
 public:
  CancelOnStop(DBAccess& db, std::function<bool()> stop);
  ~CancelOnStop();
  CancelOnStop(const CancelOnStop&) = delete;
  CancelOnStop& operator=(const CancelOnStop&) = delete;

 private:
  struct Watch;
  std::unique_ptr<Watch> watch_;
};

// Not inline, so that an extern declaration keeps them out of every file that uses them.
template <class T>
bool DBAccess::CreateTable(std::string* err) {
  return pg ? pg->CreateTable<T>(err) : sqlite->CreateTable<T>(err);
}
template <class T>
bool DBAccess::DropTable(std::string* err) {
  return pg ? pg->DropTable<T>(err) : sqlite->DropTable<T>(err);
}
template <class T>
bool DBAccess::Delete(const Where& where, std::string* err) {
  return pg ? pg->Delete<T>(where, err) : sqlite->Delete<T>(where, err);
}
template <class T>
bool DBAccess::Insert(T& record, std::string* err) {
  return pg ? pg->Insert<T>(record, err) : sqlite->Insert<T>(record, err);
}
template <class T>
bool DBAccess::BatchInsert(const std::vector<T>& records, std::string* err) {
  return pg ? pg->BatchInsert<T>(records, err) : sqlite->BatchInsert<T>(records, err);
}
template <class T>
bool DBAccess::Update(T& record, std::string* err) {
  return pg ? pg->Update<T>(record, err) : sqlite->Update<T>(record, err);
}
template <class T>
std::vector<T> DBAccess::Select(const Where& where, std::string* err, bool* ok) {
  return pg ? pg->Select<T>(where, err, ok) : sqlite->Select<T>(where, err, ok);
}
template <class T>
std::vector<T> DBAccess::SelectSlice(const Where& where, std::string* err, long start, long end,
                                     const std::string& order, bool* ok) {
  return pg ? pg->SelectSlice<T>(where, err, start, end, order, ok)
            : sqlite->SelectSlice<T>(where, err, start, end, order, ok);
}

template <class T>
bool DBAccess::SelectColumns(const Where& where, const std::vector<std::string>& columns, const ColumnsRow& row,
                             std::string* err) {
  return pg ? pg->SelectColumns<T>(where, columns, row, err) : sqlite->SelectColumns<T>(where, columns, row, err);
}
template <class T>
bool DBAccess::SelectMaxBy(const Where& where, const std::string& group, const std::string& of,
                           std::map<std::string, long>* out, std::string* err) {
  return pg ? pg->SelectMaxBy<T>(where, group, of, out, err) : sqlite->SelectMaxBy<T>(where, group, of, out, err);
}

// Every record operation of DBAccess on record type T: `LM_DB_ACCESS_TEMPLATES(extern, T)`
// in a header declares them compiled elsewhere, `LM_DB_ACCESS_TEMPLATES(, T)` in one .cpp
// compiles them.
#define LM_DB_ACCESS_TEMPLATES(EXTERN, T)                                                          \
  EXTERN template bool DBAccess::CreateTable<T>(std::string*);                                     \
  EXTERN template bool DBAccess::DropTable<T>(std::string*);                                       \
  EXTERN template bool DBAccess::Delete<T>(const Where&, std::string*);                            \
  EXTERN template bool DBAccess::Insert<T>(T&, std::string*);                                      \
  EXTERN template bool DBAccess::BatchInsert<T>(const std::vector<T>&, std::string*);              \
  EXTERN template bool DBAccess::Update<T>(T&, std::string*);                                      \
  EXTERN template std::vector<T> DBAccess::Select<T>(const Where&, std::string*, bool*);           \
  EXTERN template std::vector<T> DBAccess::SelectSlice<T>(const Where&, std::string*, long, long, \
                                                          const std::string&, bool*);             \
  EXTERN template bool DBAccess::SelectColumns<T>(const Where&, const std::vector<std::string>&,      \
                                                  const ColumnsRow&, std::string*);                    \
  EXTERN template bool DBAccess::SelectMaxBy<T>(const Where&, const std::string&, const std::string&, \
                                                std::map<std::string, long>*, std::string*)

// SQLite's library log: one warning record per message (nothing for code 0).
void SQLiteLogger(void* arg, int code, const char* msg);

}  // namespace lm
