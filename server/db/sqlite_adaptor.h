// The SQLite adaptor of DBAccess: statements in SQLite's dialect, run through
// sqlite3_exec on one connection. SQLite's handle is only declared here.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "db/adaptor_common.h"
#include "db/db_batch_insert.h"
#include "db/db_handles.h"
#include "db/db_statement.h"
#include "db/db_where.h"
#include "db/sqlite_sql.h"
#include "jotlog/jotlog.h"

namespace lm {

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
    record.id = db_detail::SqliteLastInsertId(db);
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
    return EndBatch(SqliteInsertBatch<T>(db, in_transaction_, records), log_sql, err);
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

  // The asked columns of the rows of where (see DBAccess::SelectColumns).
  template <class T>
  bool SelectColumns(const Where& where, const std::vector<std::string>& columns, const ColumnsRow& row,
                     std::string* err) {
    std::string cond, cond_log, why;
    StatementNotes notes;
    if (!db_detail::RenderForColumns<T, SqliteDialect>(where, nullptr, columns, &cond, &cond_log, &notes, &why)) {
      return Refuse(why, err);
    }
    return Run(db_detail::ColumnsSql(false, T::TABLENAME, columns, cond),
               db_detail::ColumnsSql(false, T::TABLENAME, columns, cond_log), notes.secrets,
               &db_detail::ColumnsRowCallback, const_cast<ColumnsRow*>(&row), err);
  }

  // For every value of column `group` among the rows of where, the highest value of the
  // integer column `of`, in one grouped statement (see DBAccess::SelectMaxBy).
  template <class T>
  bool SelectMaxBy(const Where& where, const std::string& group, const std::string& of,
                   std::map<std::string, long>* out, std::string* err) {
    std::string cond, cond_log, why;
    StatementNotes notes;
    if (!db_detail::RenderForColumns<T, SqliteDialect>(where, nullptr, {group, of}, &cond, &cond_log, &notes, &why)) {
      return Refuse(why, err);
    }
    std::map<std::string, long> read;
    if (!Run(db_detail::GroupMaxSql(false, T::TABLENAME, group, of, cond),
             db_detail::GroupMaxSql(false, T::TABLENAME, group, of, cond_log), notes.secrets, &db_detail::GroupMaxRow,
             &read, err)) {
      return false;
    }
    *out = std::move(read);
    return true;
  }

  sqlite3* db = nullptr;
  jotlog::Logger logger;
  bool failed = false;

 private:
  bool Run(const std::string& sql, const std::string& log_sql, const std::vector<std::string>& secrets,
           int (*callback)(void*, int, char**, char**), void* arg, std::string* err);
  // Logs and reports a batch's outcome as Run does a statement's.
  bool EndBatch(const BatchOutcome& outcome, const std::string& log_sql, std::string* err);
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

}  // namespace lm
