// The PostgreSQL adaptor of DBAccess: statements in PostgreSQL's dialect, run through
// libpq on one connection. libpq's handles are only declared here.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "db/adaptor_common.h"
#include "db/db_batch_insert.h"
#include "db/db_handles.h"
#include "db/db_statement.h"
#include "db/db_where.h"
#include "db/postgres_sql.h"
#include "jotlog/jotlog.h"

namespace lm {

// What every new session of a connection passes before its first statement, a session that
// PQreset re-establishes too (the process's database hold, db_hold.h): false, with the reason
// in *why, and the connection runs no statement until the guard passes (it is asked again
// before each).
using PgSessionGuard = std::function<bool(PGconn* conn, std::string* why)>;

// What became of a transaction whose COMMIT's answer was lost, as PostgreSQL tells it.
enum class CommitState {
  kCommitted,
  kNotCommitted,  // rolled back, or it never reached PostgreSQL's log: nothing of it is stored
  kUnknown,       // PostgreSQL could not be asked (or could not tell) within the bound
};

class PostgresAdaptor {
 public:
  explicit PostgresAdaptor(jotlog::Logger log) : logger(std::move(log)), notice_logger(logger.Clone()) {}
  ~PostgresAdaptor();
  PostgresAdaptor(const PostgresAdaptor&) = delete;
  PostgresAdaptor& operator=(const PostgresAdaptor&) = delete;

  // Runs a statement that returns no rows (success: command-ok).
  bool ExecuteSql(const std::string& sql, std::string* err);
  // Runs a statement that returns rows (success: tuples-ok). *res is the caller's to
  // PQclear in both outcomes.
  bool ExecuteSql(const std::string& sql, PGresult** res, std::string* err);

  // Bounds every wait of the connection on PostgreSQL (zero: none, as at the start; TCP keepalive
  // ends a dead link's waits). Each round trip (a statement, BEGIN, COMMIT, a COPY's data and
  // its end) is sent and its answer read without blocking; one that sees nothing come or go for
  // the bound ends the connection as a lost link: it fails with a message that begins with
  // db_detail::kPgNoAnswer and names the bound, an open transaction is lost (as on a lost link),
  // and the next statement makes the connection again, within the bound. The session also gets
  // PostgreSQL's own time-outs, so that a statement that waits for another session's lock ends
  // with a clear error before the bound: lock_timeout LockTimeout(bound) and statement_timeout
  // StatementTimeout(bound) (each new session too). Connecting is bounded by it (kPgConnectWait
  // without a bound).
  void SetWaitBound(std::chrono::milliseconds bound);
  std::chrono::milliseconds WaitBound() const { return wait_bound_; }
  static std::chrono::milliseconds LockTimeout(std::chrono::milliseconds bound);
  static std::chrono::milliseconds StatementTimeout(std::chrono::milliseconds bound);

  // After a CommitTransaction that failed because its outcome stayed unknown (the link lost with
  // the COMMIT's answer and PostgreSQL not reached, or not telling, within the bound): the
  // transaction's id; else 0. A later CommitStateOf tells what became of it.
  long long UnknownCommit() const { return unknown_commit_; }
  // What became of transaction xid, asked over a connection that works (made again, within the
  // bound, while PostgreSQL cannot be reached); kUnknown with the reason in *err.
  CommitState CommitStateOf(long long xid, std::string* err);

  // A new session's start: the guard (bounded), then the bound's time-outs; false with why (a
  // session the guard refused refuses statements until it passes).
  bool StartSession(std::string* why);

  // Stores fn under name (replacing one of the same name); listeners are called in
  // ascending name order with the error text of every failing statement.
  void SetErrorListener(const std::string& name, std::function<void(std::string&)> fn);

  // BEGIN, the transaction's id read with it. CommitTransaction rolls back when a statement
  // failed since; a COMMIT whose answer is lost with the link is asked about on the new
  // connection: success when the server committed it, failure when it did not or cannot tell.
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

  // Outside a transaction the row is stored once even when the link drops with the answer
  // on its way (see Once).
  template <class T>
  bool Insert(T& record, std::string* err) {
    PostgresInsertSql builder;
    std::string sql = builder.Create<T>(record, conn);
    if (builder.notes.missing_literal) return Refuse(builder.notes.MissingMessage(), err);
    PGresult* res = nullptr;
    bool ok = in_transaction_ ? Run(sql, builder.log_sql, builder.notes.secrets, true, &res, err)
                              : RunOnce(sql, builder.log_sql, builder.notes.secrets, &res, err);
    if (ok && db_detail::PgRowCount(res) > 0) record.id = std::strtoll(db_detail::PgValue(res, 0, 0), nullptr, 10);
    db_detail::PgClear(res);
    return ok;
  }

  // Stores the rows with one COPY; logs the statement the statement path would run. Stored
  // once, as Insert.
  template <class T>
  bool BatchInsert(const std::vector<T>& records, std::string* err) {
    if (records.empty()) return true;
    std::string log_sql;
    if (jotlog::Enabled(jotlog::kInfo)) {
      PostgresBatchInsertSql builder;
      builder.Create<T>(records, conn);
      log_sql = std::move(builder.log_sql);
    }
    return RunBatch(
        [&] {
          timed_out_ = false;
          return PostgresCopyBatch<T>(conn, records, wait_bound_, &timed_out_);
        },
        log_sql, err);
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

  // The asked columns of the rows of where (see DBAccess::SelectColumns).
  template <class T>
  bool SelectColumns(const Where& where, const std::vector<std::string>& columns, const ColumnsRow& row,
                     std::string* err) {
    std::string cond, cond_log, why;
    StatementNotes notes;
    if (!db_detail::RenderForColumns<T, PostgresDialect>(where, conn, columns, &cond, &cond_log, &notes, &why)) {
      return Refuse(why, err);
    }
    PGresult* res = nullptr;
    const bool ok = Run(db_detail::ColumnsSql(true, T::TABLENAME, columns, cond),
                        db_detail::ColumnsSql(true, T::TABLENAME, columns, cond_log), notes.secrets, true, &res, err);
    if (ok) {
      std::vector<const char*> values(columns.size());
      for (int r = 0, rows = db_detail::PgRowCount(res); r < rows; ++r) {
        for (size_t c = 0; c < columns.size(); ++c) {
          const int column = static_cast<int>(c);
          values[c] = db_detail::PgIsNull(res, r, column) ? nullptr : db_detail::PgValue(res, r, column);
        }
        row(values.data());
      }
    }
    db_detail::PgClear(res);
    return ok;
  }

  // For every value of column `group` among the rows of where, the highest value of the
  // integer column `of`, in one grouped statement (see DBAccess::SelectMaxBy).
  template <class T>
  bool SelectMaxBy(const Where& where, const std::string& group, const std::string& of,
                   std::map<std::string, long>* out, std::string* err) {
    std::string cond, cond_log, why;
    StatementNotes notes;
    if (!db_detail::RenderForColumns<T, PostgresDialect>(where, conn, {group, of}, &cond, &cond_log, &notes, &why)) {
      return Refuse(why, err);
    }
    PGresult* res = nullptr;
    const bool ok = Run(db_detail::GroupMaxSql(true, T::TABLENAME, group, of, cond),
                        db_detail::GroupMaxSql(true, T::TABLENAME, group, of, cond_log), notes.secrets, true, &res, err);
    if (ok) {
      std::map<std::string, long> read;
      for (int row = 0, rows = db_detail::PgRowCount(res); row < rows; ++row) {
        db_detail::AddGroupMax(db_detail::PgValue(res, row, 0), db_detail::PgValue(res, row, 1), &read);
      }
      *out = std::move(read);
    }
    db_detail::PgClear(res);
    return ok;
  }

  PGconn* conn = nullptr;
  jotlog::Logger logger;
  // The server's notices on conn, logged as they come (inside a statement, while logger may be
  // half way through a record).
  jotlog::Logger notice_logger;
  bool failed = false;
  std::map<std::string, std::function<void(std::string&)>> error_listeners;
  PgSessionGuard session_guard;  // empty: every session is used

 private:
  // Runs one statement, logging `log_sql`. A connection found broken is re-established
  // once; the statement is sent again only outside a transaction (inside one, the
  // transaction is gone: this and every later statement fail until CommitTransaction,
  // which then reports failure). Only for statements that may run twice (reads, updates
  // and deletes by key, DDL); an insert outside a transaction goes through RunOnce.
  bool Run(const std::string& sql, const std::string& log_sql, const std::vector<std::string>& secrets,
           bool want_tuples, PGresult** res, std::string* err);
  // Run for a statement returning rows that must not be applied twice, outside a
  // transaction: through Once. *res is the caller's to PQclear in both outcomes.
  bool RunOnce(const std::string& sql, const std::string& log_sql, const std::vector<std::string>& secrets,
               PGresult** res, std::string* err);
  // A write outside a caller's transaction, applied exactly once: `attempt` runs in a
  // transaction of its own whose id is read before anything is written. When the link drops
  // before the COMMIT's answer, the re-established connection asks the server whether that
  // transaction committed (txid_status): committed is success, aborted sends the write once
  // more, anything else fails with the outcome unknown. A link that drops before the COMMIT
  // was sent rolls the write back, and it is sent once more.
  BatchOutcome Once(const std::function<BatchOutcome()>& attempt);
  // BEGIN with the new transaction's id in *xid (one round trip).
  bool BeginWithId(long long* xid, std::string* text);
  enum class CommitOutcome {
    kCommitted,
    kRefused,  // the server answered with an error: not committed
    kAborted,  // the link dropped, and the server says the transaction was rolled back
    kUnknown,  // the link dropped, and the server could not tell (text says so)
  };
  // COMMIT of the open transaction xid. When the link drops with the COMMIT or its answer on
  // the way, the re-established connection asks the server what became of it (txid_status).
  // *text: why it was not committed.
  CommitOutcome CommitWithId(long long xid, std::string* text);
  // "committed", "aborted", or empty when the server cannot tell within the bound (or at all).
  // backend: the session that ran the transaction (0: none known).
  std::string TransactionStatus(long long xid, int backend);
  std::chrono::milliseconds OutcomePatience() const;
  // One round trip, bounded (see SetWaitBound): PQexec's result, or null with why.
  PGresult* Exchange(const std::string& sql, std::string* why);
  // The error text of a round trip's result r (or of its failure, why).
  std::string ErrorOf(PGresult* r, const std::string& why) const;
  void RollBack();
  // The connection cannot run a statement now.
  bool Broken() const;
  // The session guard on conn, bounded.
  bool GuardSession(std::string* why);
  // The bound's time-outs on the session.
  bool ApplyWaitBound(std::string* why);
  // Fails an operation whose statement was not run.
  // Runs a batch `attempt` with Run's handling of a broken connection, logging and
  // reporting as Run does with `log_sql` as the statement.
  bool RunBatch(const std::function<BatchOutcome()>& attempt, const std::string& log_sql, std::string* err);
  bool Refuse(const std::string& message, std::string* err);
  // Logs the statement's outcome, and on failure tells the error listeners and *err.
  bool Report(const BatchOutcome& outcome, const std::string& log_sql, std::string* err);
  void Notify(std::string& text, std::string* err);
  // Re-establishes the connection; false when it cannot, or its session fails the guard (then
  // unguarded_ says why).
  bool Reconnect();
  // Before a statement on a connection whose session failed the guard: the guard once more;
  // true (the statement refused with the reason) when it fails again.
  bool RefusedUnguarded(std::string* err);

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
    db_detail::PgClear(res);
    if (resort) db_detail::SortById(&rows);
    if (ok) *ok = success;
    return rows;
  }

  bool in_transaction_ = false;
  // The id of the caller's open transaction, for a COMMIT whose answer is lost.
  long long transaction_xid_ = 0;
  // Set when the connection was re-established inside a transaction; until the caller
  // ends that transaction every statement fails, so that none of it is committed.
  bool transaction_lost_ = false;
  // Why the re-established session failed the guard; empty while it passes.
  std::string unguarded_;
  std::chrono::milliseconds wait_bound_{0};
  // The last round trip got no answer within the bound (its connection was ended).
  bool timed_out_ = false;
  long long unknown_commit_ = 0;
};

}  // namespace lm
