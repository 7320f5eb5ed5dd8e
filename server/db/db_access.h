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

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/db_batch_insert.h"
#include "db/db_escape.h"
#include "db/db_field.h"
#include "db/db_statement.h"
#include "db/db_where.h"
#include "db/postgres_sql.h"
#include "db/sqlite_sql.h"
#include "jotlog/jotlog.h"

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

class PostgresAdaptor {
 public:
  explicit PostgresAdaptor(jotlog::Logger log) : logger(std::move(log)) {}
  ~PostgresAdaptor();
  PostgresAdaptor(const PostgresAdaptor&) = delete;
  PostgresAdaptor& operator=(const PostgresAdaptor&) = delete;

  // Runs a statement that returns no rows (success: command-ok).
  bool ExecuteSql(const std::string& sql, std::string* err);
  // Runs a statement that returns rows (success: tuples-ok). *res is the caller's to
  // PQclear in both outcomes.
  bool ExecuteSql(const std::string& sql, PGresult** res, std::string* err);

  // Stores fn under name (replacing one of the same name); listeners are called in
  // ascending name order with the error text of every failing statement.
  void SetErrorListener(const std::string& name, std::function<void(std::string&)> fn);

  bool BeginTransaction(std::string* err);
  bool CommitTransaction(std::string* err);

  template <class T>
  bool CreateTable(std::string* err) {
    std::string sql = PostgresCreateTableSql().Create<T>();
    return ExecuteSql(sql, err);
  }

  template <class T>
  bool DropTable(std::string* err) {
    return ExecuteSql(std::string("DROP TABLE IF EXISTS \"") + T::TABLENAME + "\";", err);
  }

  // An empty condition leaves "WHERE " without a condition: the statement fails and
  // nothing is deleted.
  template <class T>
  bool Delete(const Where& where, std::string* err) {
    std::string head = std::string("DELETE FROM \"") + T::TABLENAME + "\" WHERE ";
    std::string sql = head, log = head, why;
    StatementNotes notes;
    if (!where.Render<T, PostgresDialect>(conn, &sql, &log, &notes, &why)) return Refuse(why, err);
    return Run(sql, log, notes.secrets, false, nullptr, err);
  }

  template <class T>
  bool Insert(T& record, std::string* err) {
    PostgresInsertSql builder;
    std::string sql = builder.Create<T>(record, conn);
    if (builder.notes.missing_literal) return Refuse(builder.notes.MissingMessage(), err);
    PGresult* res = nullptr;
    bool ok = Run(sql, builder.log_sql, builder.notes.secrets, true, &res, err);
    if (ok && PQntuples(res) > 0) record.id = std::strtoll(PQgetvalue(res, 0, 0), nullptr, 10);
    PQclear(res);
    return ok;
  }

  // Stores the rows with one COPY; logs the statement the statement path would run.
  template <class T>
  bool BatchInsert(const std::vector<T>& records, std::string* err) {
    if (records.empty()) return true;
    std::string log_sql;
    if (jotlog::Enabled(jotlog::kInfo)) {
      PostgresBatchInsertSql builder;
      builder.Create<T>(records, conn);
      log_sql = std::move(builder.log_sql);
    }
    return RunBatch([&] { return lm::PostgresCopyBatch<T>(conn, records); }, log_sql, err);
  }

  template <class T>
  bool Update(T& record, std::string* err) {
    PostgresUpdateSql builder;
    std::string sql = builder.Create<T>(record, conn);
    if (builder.notes.missing_literal) return Refuse(builder.notes.MissingMessage(), err);
    return Run(sql, builder.log_sql, builder.notes.secrets, false, nullptr, err);
  }

  // Matching rows in ascending id order. An empty vector both for no rows and for a
  // failure; *ok (when given) tells them apart.
  template <class T>
  std::vector<T> Select(const Where& where, std::string* err, bool* ok = nullptr) {
    std::string cond, cond_log, why;
    StatementNotes notes;
    if (!where.Render<T, PostgresDialect>(conn, &cond, &cond_log, &notes, &why)) {
      return RefuseSelect<T>(why, err, ok);
    }
    std::string sql = PostgresSelectSql().Create<T>(cond) + " ORDER BY id ";
    std::string log = PostgresSelectSql().Create<T>(cond_log) + " ORDER BY id ";
    return RunSelect<T>(sql, log, notes, false, err, ok);
  }

  // One slice of the matching rows (see db_detail::SliceClauses for the bounds).
  template <class T>
  std::vector<T> SelectSlice(const Where& where, std::string* err, long start, long end, const std::string& order,
                             bool* ok = nullptr) {
    std::string column = order.empty() ? "id" : order;
    bool resort = false;
    std::string clauses =
        db_detail::SliceClauses(true, start, end, column == "id" ? column : "\"" + column + "\"", &resort);
    if (!db_detail::HasColumn<T>(column)) return RefuseSelect<T>("unknown order column: " + column, err, ok);
    std::string cond, cond_log, why;
    StatementNotes notes;
    if (!where.Render<T, PostgresDialect>(conn, &cond, &cond_log, &notes, &why)) {
      return RefuseSelect<T>(why, err, ok);
    }
    std::string sql = PostgresSelectSql().Create<T>(cond) + clauses;
    std::string log = PostgresSelectSql().Create<T>(cond_log) + clauses;
    return RunSelect<T>(sql, log, notes, resort, err, ok);
  }

  PGconn* conn = nullptr;
  jotlog::Logger logger;
  bool failed = false;
  std::map<std::string, std::function<void(std::string&)>> error_listeners;

 private:
  // Runs one statement, logging `log_sql`. A connection found broken is re-established
  // once; the statement is sent again only outside a transaction (inside one, the
  // transaction is gone: this and every later statement fail until CommitTransaction,
  // which then reports failure).
  bool Run(const std::string& sql, const std::string& log_sql, const std::vector<std::string>& secrets,
           bool want_tuples, PGresult** res, std::string* err);
  // Runs a batch `attempt` with Run's handling of a broken connection, logging and
  // reporting as Run does with `log_sql` as the statement.
  bool RunBatch(const std::function<lm::BatchOutcome()>& attempt, const std::string& log_sql, std::string* err);
  // Fails an operation whose statement was not run.
  bool Refuse(const std::string& message, std::string* err);
  void Notify(std::string& text, std::string* err);
  bool Reconnect();

  template <class T>
  std::vector<T> RefuseSelect(const std::string& message, std::string* err, bool* ok) {
    Refuse(message, err);
    if (ok) *ok = false;
    return {};
  }

  template <class T>
  std::vector<T> RunSelect(const std::string& sql, const std::string& log, const StatementNotes& notes, bool resort,
                           std::string* err, bool* ok) {
    std::vector<T> rows;
    PGresult* res = nullptr;
    bool success = Run(sql, log, notes.secrets, true, &res, err);
    if (success) {
      PostgresSelectResultAdapter<T> walker(&rows);
      walker.ProcessRes(res);
      logger.With("columns_value", walker.columns_value)
          .With("columns_name", walker.columns_name)
          .With("table_name", T::TABLENAME)
          .Info("select result");
    }
    PQclear(res);
    if (resort) db_detail::SortById(&rows);
    if (ok) *ok = success;
    return rows;
  }

  bool in_transaction_ = false;
  // Set when the connection was re-established inside a transaction; until the caller
  // ends that transaction every statement fails, so that none of it is committed.
  bool transaction_lost_ = false;
};

class SqliteAdaptor {
 public:
  explicit SqliteAdaptor(jotlog::Logger log) : logger(std::move(log)) {}
  ~SqliteAdaptor();
  SqliteAdaptor(const SqliteAdaptor&) = delete;
  SqliteAdaptor& operator=(const SqliteAdaptor&) = delete;

  // Runs a statement with sqlite3_exec; callback and arg go to it unchanged.
  bool ExecuteSql(const std::string& sql, int (*callback)(void*, int, char**, char**), void* arg, std::string* err);
  bool ExecuteSql(const std::string& sql, std::string* err) { return ExecuteSql(sql, nullptr, nullptr, err); }

  // Write transactions: BEGIN IMMEDIATE, so that a second connection to the same file
  // waits (busy timeout) instead of failing halfway through.
  bool BeginTransaction(std::string* err);
  bool CommitTransaction(std::string* err);

  template <class T>
  bool CreateTable(std::string* err) {
    std::string sql = SqliteCreateTableSql().Create<T>();
    return ExecuteSql(sql, err);
  }

  template <class T>
  bool DropTable(std::string* err) {
    return ExecuteSql(std::string("DROP TABLE IF EXISTS [") + T::TABLENAME + "];", err);
  }

  template <class T>
  bool Delete(const Where& where, std::string* err) {
    std::string head = std::string("DELETE FROM [") + T::TABLENAME + "] WHERE ";
    std::string sql = head, log = head, why;
    StatementNotes notes;
    if (!where.Render<T, SqliteDialect>(nullptr, &sql, &log, &notes, &why)) return Refuse(why, err);
    return Run(sql, log, notes.secrets, nullptr, nullptr, err);
  }

  template <class T>
  bool Insert(T& record, std::string* err) {
    SqliteInsertSql builder;
    std::string sql = builder.Create<T>(record);
    if (builder.notes.missing_literal) return Refuse(builder.notes.MissingMessage(), err);
    if (!Run(sql, builder.log_sql, builder.notes.secrets, nullptr, nullptr, err)) return false;
    record.id = static_cast<long>(sqlite3_last_insert_rowid(db));
    return true;
  }

  // Stores the rows with one prepared single-row INSERT in a transaction (a savepoint
  // inside the caller's); logs the statement the statement path would run.
  template <class T>
  bool BatchInsert(const std::vector<T>& records, std::string* err) {
    if (records.empty()) return true;
    if (transaction_lost_) return Run(std::string(), std::string(), {}, nullptr, nullptr, err);  // refuses
    std::string log_sql;
    if (jotlog::Enabled(jotlog::kInfo)) {
      SqliteBatchInsertSql builder;
      builder.Create<T>(records);
      log_sql = std::move(builder.log_sql);
    }
    return EndBatch(lm::SqliteInsertBatch<T>(db, in_transaction_, records), log_sql, err);
  }

  template <class T>
  bool Update(T& record, std::string* err) {
    SqliteUpdateSql builder;
    std::string sql = builder.Create<T>(record);
    if (builder.notes.missing_literal) return Refuse(builder.notes.MissingMessage(), err);
    return Run(sql, builder.log_sql, builder.notes.secrets, nullptr, nullptr, err);
  }

  // Matching rows in ascending id order. On a failure the rows delivered before it;
  // *ok (when given) tells a failure from a complete result.
  template <class T>
  std::vector<T> Select(const Where& where, std::string* err, bool* ok = nullptr) {
    std::string head = std::string("SELECT * FROM [") + T::TABLENAME + "]";
    std::string cond, cond_log, why;
    StatementNotes notes;
    if (!where.Render<T, SqliteDialect>(nullptr, &cond, &cond_log, &notes, &why)) {
      return RefuseSelect<T>(why, err, ok);
    }
    std::string sql = head, log = head;
    if (!cond.empty()) {
      sql += " WHERE " + cond;
      log += " WHERE " + cond_log;
    }
    sql += " ORDER BY [id]";
    log += " ORDER BY [id]";
    return RunSelect<T>(sql, log, notes, false, err, ok);
  }

  template <class T>
  std::vector<T> SelectSlice(const Where& where, std::string* err, long start, long end, const std::string& order,
                             bool* ok = nullptr) {
    std::string column = order.empty() ? "id" : order;
    bool resort = false;
    std::string clauses = db_detail::SliceClauses(false, start, end, "[" + column + "]", &resort);
    if (!db_detail::HasColumn<T>(column)) return RefuseSelect<T>("unknown order column: " + column, err, ok);
    std::string cond, cond_log, why;
    StatementNotes notes;
    if (!where.Render<T, SqliteDialect>(nullptr, &cond, &cond_log, &notes, &why)) {
      return RefuseSelect<T>(why, err, ok);
    }
    std::string head = std::string("SELECT * FROM [") + T::TABLENAME + "] WHERE 1 = 1";
    std::string sql = head, log = head;
    if (!cond.empty()) {
      sql += " AND " + cond;
      log += " AND " + cond_log;
    }
    return RunSelect<T>(sql + clauses, log + clauses, notes, resort, err, ok);
  }

  sqlite3* db = nullptr;
  jotlog::Logger logger;
  bool failed = false;

 private:
  bool Run(const std::string& sql, const std::string& log_sql, const std::vector<std::string>& secrets,
           int (*callback)(void*, int, char**, char**), void* arg, std::string* err);
  // Logs and reports a batch's outcome as Run does a statement's.
  bool EndBatch(const lm::BatchOutcome& outcome, const std::string& log_sql, std::string* err);
  bool Refuse(const std::string& message, std::string* err);

  template <class T>
  std::vector<T> RefuseSelect(const std::string& message, std::string* err, bool* ok) {
    Refuse(message, err);
    if (ok) *ok = false;
    return {};
  }

  template <class T>
  std::vector<T> RunSelect(const std::string& sql, const std::string& log, const StatementNotes& notes, bool resort,
                           std::string* err, bool* ok) {
    std::vector<T> rows;
    SqliteSelectResultAdapter<T> adapter(&rows);
    bool success = Run(sql, log, notes.secrets, &SqliteSelectCallback<T>, &adapter, err);
    logger.With("columns_value", adapter.columns_value)
        .With("columns_name", adapter.columns_name)
        .With("table_name", T::TABLENAME)
        .Info("select result");
    if (resort) db_detail::SortById(&rows);
    if (ok) *ok = success;
    return rows;
  }

  bool in_transaction_ = false;
  // Set when SQLite rolled the open transaction back itself; until the caller ends
  // that transaction every statement fails, so that none of it is committed.
  bool transaction_lost_ = false;
};

class DBAccess {
 public:
  DBAccess() = default;
  DBAccess(const DBAccess&) = delete;
  DBAccess& operator=(const DBAccess&) = delete;

  // Opens PostgreSQL at host and port. Null (reason in err) when the connection fails.
  static std::shared_ptr<DBAccess> UsePostgres(const std::string& host, const std::string& port,
                                               const std::string& user, const std::string& password,
                                               const std::string& dbname, jotlog::Logger& logger, std::string* err);
  // The same through a Unix-socket directory and libpq's default port.
  static std::shared_ptr<DBAccess> UsePostgres(const std::string& socket_dir, const std::string& user,
                                               const std::string& password, const std::string& dbname,
                                               jotlog::Logger& logger, std::string* err);
  // Opens (creating when missing) a SQLite file, in WAL mode with a busy timeout so
  // that the server's two connections to one file wait for each other.
  static std::shared_ptr<DBAccess> UseSqlite(const std::string& path, jotlog::Logger& logger, std::string* err);

  bool BeginTransaction(std::string* err) {
    return pg ? pg->BeginTransaction(err) : sqlite->BeginTransaction(err);
  }
  bool CommitTransaction(std::string* err) {
    return pg ? pg->CommitTransaction(err) : sqlite->CommitTransaction(err);
  }

  template <class T>
  bool CreateTable(std::string* err) {
    return pg ? pg->CreateTable<T>(err) : sqlite->CreateTable<T>(err);
  }
  template <class T>
  bool DropTable(std::string* err) {
    return pg ? pg->DropTable<T>(err) : sqlite->DropTable<T>(err);
  }
  template <class T>
  bool Delete(const Where& where, std::string* err) {
    return pg ? pg->Delete<T>(where, err) : sqlite->Delete<T>(where, err);
  }
  // Sets record.id to the new row's id on success; leaves it unchanged on failure.
  template <class T>
  bool Insert(T& record, std::string* err) {
    return pg ? pg->Insert<T>(record, err) : sqlite->Insert<T>(record, err);
  }
  // All records or none stored, as one operation; ids are not read back.
  template <class T>
  bool BatchInsert(const std::vector<T>& records, std::string* err) {
    return pg ? pg->BatchInsert<T>(records, err) : sqlite->BatchInsert<T>(records, err);
  }
  // Rewrites every declared column of the row whose id is record.id.
  template <class T>
  bool Update(T& record, std::string* err) {
    return pg ? pg->Update<T>(record, err) : sqlite->Update<T>(record, err);
  }
  // Matching rows in ascending id order; *ok (when given) is false on a failure.
  template <class T>
  std::vector<T> Select(const Where& where, std::string* err, bool* ok = nullptr) {
    return pg ? pg->Select<T>(where, err, ok) : sqlite->Select<T>(where, err, ok);
  }
  // Non-negative bounds: ids in [start, end) (end kSliceNoEnd: no upper bound), in
  // ascending order of `order`. Negative bounds count from the newest rows by `order`
  // (start -n: the n newest; end -m: leaving out the m newest), returned in ascending
  // id order. `order` must be "id" (the default when empty) or a declared column.
  // Throws std::invalid_argument("暂不支持的筛选方式.") for bounds of opposite signs and
  // for bounds that cannot be expressed.
  template <class T>
  std::vector<T> SelectSlice(const Where& where, std::string* err, long start, long end, const std::string& order,
                             bool* ok = nullptr) {
    return pg ? pg->SelectSlice<T>(where, err, start, end, order, ok)
              : sqlite->SelectSlice<T>(where, err, start, end, order, ok);
  }

  std::unique_ptr<PostgresAdaptor> pg;
  std::unique_ptr<SqliteAdaptor> sqlite;
};

// SQLite's library log: one warning record per message (nothing for code 0).
void SQLiteLogger(void* arg, int code, const char* msg);
