#include "db/db_access.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "db/statement_log.h"

namespace lm {

namespace {

// How long a SQLite statement waits for the other connection's write lock.
constexpr int kSqliteBusyTimeoutMs = 10000;

const char kUnsupportedSlice[] = "暂不支持的筛选方式.";

// SQLite's library log quotes the failing statement; while a statement with secret
// values runs on this thread, they are masked there too.
thread_local const std::vector<std::string>* t_running_secrets = nullptr;

// One record per statement: at debug level when it succeeded (statements run for every order,
// and the log is not their history), at error level with the database's message when it failed.
void LogStatement(jotlog::Logger& logger, bool ok, std::string_view sql, const std::string& message,
                  const char* what) {
  if (ok) {
    if (!jotlog::Enabled(db::kStatementLogLevel)) return;
    logger.With("sql", sql);
    if (!message.empty()) logger.With("msg", message);
    logger.With("level", "debug").With("msg", what).Emit(db::kStatementLogLevel);
    return;
  }
  logger.With("sql", sql).With("msg", message).Error(what);
}

std::shared_ptr<DBAccess> OpenPostgres(const char* host, const char* port, const std::string& user,
                                       const std::string& password, const std::string& dbname,
                                       jotlog::Logger& logger, std::string* err, PgSessionGuard guard) {
  auto handle = std::make_shared<DBAccess>();
  auto adaptor = std::make_unique<PostgresAdaptor>(logger.With("c2", "db_postgres").Clone());
  // The options also hold for a connection re-established by PQreset.
  adaptor->conn =
      PQsetdbLogin(host, port, db_detail::kPgSessionOptions, nullptr, dbname.c_str(), user.c_str(), password.c_str());
  std::string message = adaptor->conn ? PQerrorMessage(adaptor->conn) : "out of memory";
  MaskSecrets({password}, &message);
  adaptor->logger.With("msg", message).Info("db connection");
  if (adaptor->conn == nullptr || PQstatus(adaptor->conn) == CONNECTION_BAD) {
    if (err) *err = message;
    return nullptr;  // the adaptor closes the connection
  }
  // The operator's console is no place for them; PQreset keeps the receiver.
  db_detail::PgNoticesToLog(adaptor->conn, &adaptor->notice_logger);
  if (guard) {
    std::string why;
    if (!guard(adaptor->conn, &why)) {
      adaptor->logger.With("msg", why).Error("db session refused");
      if (err) *err = why;
      return nullptr;
    }
    adaptor->session_guard = std::move(guard);
  }
  handle->pg = std::move(adaptor);
  return handle;
}

}  // namespace

namespace db_detail {

namespace {

// A table or column name as the dialect quotes it.
std::string QuotedName(bool postgres, const std::string& name) {
  return postgres ? "\"" + name + "\"" : "[" + name + "]";
}

}  // namespace

std::string ColumnsSql(bool postgres, const char* table, const std::vector<std::string>& columns,
                       const std::string& cond) {
  auto quoted = [postgres](const std::string& name) { return QuotedName(postgres, name); };
  std::string list;
  for (const auto& column : columns) list += (list.empty() ? "" : ", ") + quoted(column);
  std::string sql = "SELECT " + list + " FROM " + quoted(table) + " WHERE 1 = 1";
  if (!cond.empty()) sql += " AND " + cond;
  return sql + " ORDER BY " + quoted("id");
}

int ColumnsRowCallback(void* arg, int, char** values, char**) {
  (*static_cast<const ColumnsRow*>(arg))(values);
  return 0;
}

std::string GroupMaxSql(bool postgres, const char* table, const std::string& group, const std::string& of,
                        const std::string& cond) {
  auto quoted = [postgres](const std::string& name) { return QuotedName(postgres, name); };
  std::string sql = "SELECT " + quoted(group) + ", MAX(" + quoted(of) + ") FROM " + quoted(table) + " WHERE 1 = 1";
  if (!cond.empty()) sql += " AND " + cond;
  return sql + " GROUP BY " + quoted(group);
}

void AddGroupMax(const char* group, const char* max, std::map<std::string, long>* out) {
  if (!max || !*max) return;
  (*out)[group ? group : ""] = std::strtol(max, nullptr, 10);
}

int GroupMaxRow(void* arg, int count, char** values, char**) {
  if (count >= 2) AddGroupMax(values[0], values[1], static_cast<std::map<std::string, long>*>(arg));
  return 0;
}

std::string SliceClauses(bool postgres, long start, long end, const std::string& order_column, bool* resort) {
  // Negating LONG_MIN overflows; a negative count or a negative start with a
  // non-negative end has no meaningful statement.
  if (start == LONG_MIN || end == LONG_MIN) throw std::invalid_argument(kUnsupportedSlice);
  if (end != kSliceNoEnd && ((start < 0 && end > 0) || (start > 0 && end < 0))) {
    throw std::invalid_argument(kUnsupportedSlice);
  }
  if (start < 0 && end != kSliceNoEnd && end >= 0) throw std::invalid_argument(kUnsupportedSlice);
  if (start < 0 && end < 0 && -start + end < 0) throw std::invalid_argument(kUnsupportedSlice);

  const std::string id = postgres ? "id" : "[id]";
  std::string s;
  *resort = false;
  if (start >= 0 && end == kSliceNoEnd) {
    s = " AND " + id + " >=" + std::to_string(start) + " ORDER BY " + order_column;
  } else if (start >= 0 && end >= 0) {
    s = " AND " + id + " >=" + std::to_string(start) + " AND " + id + " <" + std::to_string(end) + " ORDER BY " +
        order_column;
  } else if (start >= 0) {  // start 0, end < 0
    s = " AND " + id + " >=" + std::to_string(start) + " ORDER BY " + order_column +
        (postgres ? " DESC" : " DESC LIMIT -1") + " OFFSET " + std::to_string(-end);
    *resort = true;
  } else if (end == kSliceNoEnd) {
    s = " ORDER BY " + order_column + " DESC LIMIT " + std::to_string(-start);
    *resort = true;
  } else {
    s = " ORDER BY " + order_column + " DESC LIMIT " + std::to_string(-start + end) + " OFFSET " +
        std::to_string(-end);
    *resort = true;
  }
  return s;
}

}  // namespace db_detail

// ---- PostgreSQL ------------------------------------------------------------

struct CancelOnStop::Watch {
  std::mutex mu;
  std::condition_variable wake;
  bool done = false;
  PGcancel* cancel = nullptr;
  std::thread thread;
};

CancelOnStop::CancelOnStop(DBAccess& db, std::function<bool()> stop) {
  if (!db.pg || !db.pg->conn || !stop) return;
  watch_ = std::make_unique<Watch>();
  watch_->cancel = PQgetCancel(db.pg->conn);
  if (!watch_->cancel) return;
  watch_->thread = std::thread([w = watch_.get(), stop = std::move(stop)] {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(w->mu);
        if (w->wake.wait_for(lock, std::chrono::milliseconds(50), [w] { return w->done; })) return;
      }
      char error[256];
      if (stop()) PQcancel(w->cancel, error, sizeof error);
    }
  });
}

CancelOnStop::~CancelOnStop() {
  if (!watch_) return;
  {
    std::lock_guard<std::mutex> lock(watch_->mu);
    watch_->done = true;
  }
  watch_->wake.notify_all();
  if (watch_->thread.joinable()) watch_->thread.join();
  if (watch_->cancel) PQfreeCancel(watch_->cancel);
}

namespace {
constexpr char kTransactionLost[] = "connection lost inside a transaction; statements fail until it ends";
}  // namespace

PostgresAdaptor::~PostgresAdaptor() {
  if (conn) PQfinish(conn);
}

void PostgresAdaptor::SetErrorListener(const std::string& name, std::function<void(std::string&)> fn) {
  error_listeners[name] = std::move(fn);
}

void PostgresAdaptor::Notify(std::string& text, std::string* err) {
  for (auto& [name, fn] : error_listeners) fn(text);
  if (err) *err = text;
}

bool PostgresAdaptor::Reconnect() {
  PQreset(conn);
  bool ok = PQstatus(conn) == CONNECTION_OK;
  std::string why = ok ? "" : PQerrorMessage(conn);
  if (ok && session_guard && !session_guard(conn, &why)) {
    unguarded_ = why;
    ok = false;
  }
  logger.With("msg", why).Warning("db reconnect");
  return ok;
}

bool PostgresAdaptor::RefusedUnguarded(std::string* err) {
  if (unguarded_.empty()) return false;
  // A session the guard refused for a passing reason (the hold not taken again yet) passes it
  // once that is over.
  std::string why;
  if (PQstatus(conn) == CONNECTION_BAD ? Reconnect() : session_guard(conn, &why)) {
    unguarded_.clear();
    return false;
  }
  if (!why.empty()) unguarded_ = why;
  Refuse(unguarded_, err);
  return true;
}

bool PostgresAdaptor::Run(const std::string& sql, const std::string& log_sql, const std::vector<std::string>& secrets,
                          bool want_tuples, PGresult** res, std::string* err) {
  const ExecStatusType want = want_tuples ? PGRES_TUPLES_OK : PGRES_COMMAND_OK;
  if (RefusedUnguarded(err)) {
    if (res) *res = nullptr;
    return false;
  }
  if (transaction_lost_) {
    // The new connection has no transaction: running the rest of the caller's
    // transaction would commit it statement by statement.
    if (res) *res = nullptr;
    return Refuse(kTransactionLost, err);
  }
  PGresult* r = PQexec(conn, sql.c_str());
  if (PQresultStatus(r) != want && PQstatus(conn) == CONNECTION_BAD) {
    bool was_in_transaction = in_transaction_;
    in_transaction_ = false;
    transaction_lost_ = was_in_transaction;
    if (Reconnect() && !was_in_transaction) {
      PQclear(r);
      r = PQexec(conn, sql.c_str());
    }
  }
  std::string text = r ? PQresultErrorMessage(r) : PQerrorMessage(conn);
  MaskSecrets(secrets, &text);
  bool ok = PQresultStatus(r) == want;
  LogStatement(logger, ok, log_sql, text, "postgresql");
  if (res) {
    *res = r;
  } else {
    PQclear(r);
  }
  if (!ok) {
    Notify(text, err);
    failed = true;
  }
  return ok;
}

bool PostgresAdaptor::RunOnce(const std::string& sql, const std::string& log_sql,
                              const std::vector<std::string>& secrets, PGresult** res, std::string* err) {
  if (RefusedUnguarded(err)) {
    *res = nullptr;
    return false;
  }
  if (transaction_lost_) {
    *res = nullptr;
    return Refuse(kTransactionLost, err);
  }
  PGresult* r = nullptr;
  BatchOutcome outcome = Once([&] {
    PQclear(r);
    r = PQexec(conn, sql.c_str());
    BatchOutcome o;
    o.ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!o.ok) {
      o.text = r ? PQresultErrorMessage(r) : PQerrorMessage(conn);
      MaskSecrets(secrets, &o.text);
    }
    return o;
  });
  *res = r;
  return Report(outcome, log_sql, err);
}

bool PostgresAdaptor::Report(const BatchOutcome& outcome, const std::string& log_sql, std::string* err) {
  LogStatement(logger, outcome.ok, log_sql, outcome.text, "postgresql");
  if (!outcome.ok) {
    std::string text = outcome.text;
    Notify(text, err);
    failed = true;
  }
  return outcome.ok;
}

bool PostgresAdaptor::BeginWithId(long long* xid, std::string* text) {
  PGresult* r = PQexec(conn, "BEGIN; SELECT txid_current()");
  const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
  if (ok) {
    *xid = std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10);
  } else {
    *text = r ? PQresultErrorMessage(r) : PQerrorMessage(conn);
  }
  PQclear(r);
  return ok;
}

std::string PostgresAdaptor::TransactionStatus(long long xid) {
  // The old connection's backend may not have noticed yet that its client is gone: while it
  // holds the transaction open its status is "in progress". It ends it on noticing, within
  // moments, so the question is asked again for a while.
  const std::string sql = "SELECT txid_status(" + std::to_string(xid) + ")";
  for (int i = 0; i < 200; ++i) {
    PGresult* r = PQexec(conn, sql.c_str());
    std::string status;
    const bool answered = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
    if (answered && !PQgetisnull(r, 0, 0)) status = PQgetvalue(r, 0, 0);
    PQclear(r);
    if (!answered) return "";
    if (status != "in progress") return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

BatchOutcome PostgresAdaptor::Once(const std::function<BatchOutcome()>& attempt) {
  BatchOutcome outcome;
  for (int tries = 0; tries < 2; ++tries) {
    long long xid = 0;
    if (!BeginWithId(&xid, &outcome.text)) {
      // Nothing was written: a broken link is re-established and the write begun again.
      if (PQstatus(conn) == CONNECTION_BAD && Reconnect()) continue;
      return outcome;
    }
    outcome = attempt();
    if (!outcome.ok) {
      // Not committed: the server rolls back an open transaction whose connection is gone.
      if (PQstatus(conn) == CONNECTION_BAD) {
        if (Reconnect()) continue;
        return outcome;
      }
      PQclear(PQexec(conn, "ROLLBACK"));
      return outcome;
    }
    const CommitOutcome committed = CommitWithId(xid, &outcome.text);
    outcome.ok = committed == CommitOutcome::kCommitted;
    if (committed != CommitOutcome::kAborted) return outcome;
  }
  return outcome;
}

PostgresAdaptor::CommitOutcome PostgresAdaptor::CommitWithId(long long xid, std::string* text) {
  PGresult* r = PQexec(conn, "COMMIT");
  const bool committed = PQresultStatus(r) == PGRES_COMMAND_OK;
  *text = committed ? "" : (r ? PQresultErrorMessage(r) : PQerrorMessage(conn));
  PQclear(r);
  if (committed) return CommitOutcome::kCommitted;
  if (PQstatus(conn) != CONNECTION_BAD) return CommitOutcome::kRefused;
  // The link dropped with the COMMIT or its answer on the way: only the server knows.
  const std::string status = xid > 0 && Reconnect() ? TransactionStatus(xid) : "";
  logger.With("txid", xid).With("txid_status", status).Warning("connection lost at commit");
  if (status == "committed") {
    text->clear();
    return CommitOutcome::kCommitted;
  }
  if (status == "aborted") return CommitOutcome::kAborted;
  *text = "connection lost at commit: whether the write was stored is unknown";
  return CommitOutcome::kUnknown;
}

bool PostgresAdaptor::RunBatch(const std::function<lm::BatchOutcome()>& attempt, const std::string& log_sql,
                               std::string* err) {
  if (RefusedUnguarded(err)) return false;
  if (transaction_lost_) return Refuse(kTransactionLost, err);
  lm::BatchOutcome outcome;
  if (!in_transaction_) {
    outcome = Once(attempt);
  } else {
    outcome = attempt();
    if (!outcome.ok && !outcome.refused && PQstatus(conn) == CONNECTION_BAD) {
      // The caller's transaction is gone with the connection (see Run).
      in_transaction_ = false;
      transaction_lost_ = true;
      Reconnect();
    }
  }
  if (outcome.refused) return Refuse(outcome.text, err);
  return Report(outcome, log_sql, err);
}

bool PostgresAdaptor::ExecuteSql(const std::string& sql, std::string* err) {
  return Run(sql, sql, {}, false, nullptr, err);
}

bool PostgresAdaptor::ExecuteSql(const std::string& sql, PGresult** res, std::string* err) {
  return Run(sql, sql, {}, true, res, err);
}

bool PostgresAdaptor::Refuse(const std::string& message, std::string* err) {
  logger.With("msg", message).Warning("statement not run");
  std::string text = message;
  Notify(text, err);
  failed = true;
  return false;
}

bool PostgresAdaptor::BeginTransaction(std::string* err) {
  // The id lets a COMMIT whose answer is lost with the link be asked about.
  std::string text;
  transaction_xid_ = 0;
  bool ok = BeginWithId(&transaction_xid_, &text);
  if (!ok && PQstatus(conn) == CONNECTION_BAD && Reconnect()) ok = BeginWithId(&transaction_xid_, &text);
  if (!ok && PQstatus(conn) != CONNECTION_BAD && PQtransactionStatus(conn) != PQTRANS_IDLE) {
    PQclear(PQexec(conn, "ROLLBACK"));
  }
  LogStatement(logger, ok, "BEGIN TRANSACTION", text, "begin transaction block");
  if (!ok) {
    Notify(text, err);
    return false;
  }
  failed = false;
  in_transaction_ = true;
  transaction_lost_ = false;
  return true;
}

bool PostgresAdaptor::CommitTransaction(std::string* err) {
  const bool commit = !failed;
  std::string text;
  bool ok = false;
  if (commit) {
    ok = CommitWithId(transaction_xid_, &text) == CommitOutcome::kCommitted;
  } else {
    PGresult* r = PQexec(conn, "ROLLBACK");
    text = r ? PQresultErrorMessage(r) : PQerrorMessage(conn);
    ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
  }
  in_transaction_ = false;
  transaction_lost_ = false;
  transaction_xid_ = 0;
  LogStatement(logger, ok, commit ? "COMMIT" : "ROLLBACK", text, "transaction block finished");
  if (!ok) {
    Notify(text, err);
    return false;
  }
  return commit;
}

// ---- SQLite ----------------------------------------------------------------

SqliteAdaptor::~SqliteAdaptor() { sqlite3_close(db); }

bool SqliteAdaptor::Run(const std::string& sql, const std::string& log_sql, const std::vector<std::string>& secrets,
                        int (*callback)(void*, int, char**, char**), void* arg, std::string* err) {
  if (transaction_lost_) {
    return Refuse("transaction rolled back by SQLite; statements fail until it ends", err);
  }
  char* message = nullptr;
  t_running_secrets = &secrets;
  int rc = sqlite3_exec(db, sql.c_str(), callback, arg, &message);
  t_running_secrets = nullptr;
  const bool has_message = message != nullptr;
  std::string text = has_message ? message : "";
  sqlite3_free(message);
  MaskSecrets(secrets, &text);
  LogStatement(logger, rc == SQLITE_OK, log_sql, text, "execute sql");
  if (rc == SQLITE_OK) return true;
  if (err) *err = text;
  failed = true;
  // Some errors (interrupt, full disk, I/O) end the transaction at once; what the
  // caller sends next would otherwise be committed statement by statement.
  if (in_transaction_ && sqlite3_get_autocommit(db)) transaction_lost_ = true;
  return false;
}

bool SqliteAdaptor::EndBatch(const lm::BatchOutcome& outcome, const std::string& log_sql, std::string* err) {
  if (outcome.refused) return Refuse(outcome.text, err);
  LogStatement(logger, outcome.ok, log_sql, outcome.ok ? std::string() : outcome.text, "execute sql");
  if (outcome.ok) return true;
  if (err) *err = outcome.text;
  failed = true;
  if (in_transaction_ && sqlite3_get_autocommit(db)) transaction_lost_ = true;
  return false;
}

bool SqliteAdaptor::ExecuteSql(const std::string& sql, int (*callback)(void*, int, char**, char**), void* arg,
                               std::string* err) {
  return Run(sql, sql, {}, callback, arg, err);
}

bool SqliteAdaptor::Refuse(const std::string& message, std::string* err) {
  logger.With("msg", message).Warning("statement not run");
  if (err) *err = message;
  failed = true;
  return false;
}

bool SqliteAdaptor::BeginTransaction(std::string* err) {
  char* message = nullptr;
  int rc = sqlite3_exec(db, "BEGIN IMMEDIATE TRANSACTION;", nullptr, nullptr, &message);
  std::string text = message ? message : "";
  sqlite3_free(message);
  LogStatement(logger, rc == SQLITE_OK, "BEGIN IMMEDIATE TRANSACTION;", text, "begin transaction block");
  if (rc == SQLITE_OK) {
    failed = false;
    in_transaction_ = true;
    transaction_lost_ = false;
    return true;
  }
  if (err) *err = text;
  return false;
}

bool SqliteAdaptor::CommitTransaction(std::string* err) {
  const char* sql = failed ? "ROLLBACK;" : "END TRANSACTION;";
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  in_transaction_ = false;
  transaction_lost_ = false;
  std::string text = message ? message : "";
  sqlite3_free(message);
  LogStatement(logger, rc == SQLITE_OK, sql, text, "transaction block finished");
  if (rc == SQLITE_OK) return !failed;
  if (err) *err = text;
  // A commit that failed leaves the transaction open; end it so that the next
  // BeginTransaction on this connection can start.
  if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
  return false;
}

void SQLiteLogger(void* /*arg*/, int code, const char* msg) {
  if (code == 0) return;
  std::string text = msg ? msg : "";
  if (t_running_secrets) MaskSecrets(*t_running_secrets, &text);
  // A logger per call: SQLite may call this on either thread.
  jotlog::Logger logger;
  logger.With("c1", "lm").With("c2", "db_sqlite").With("c3", "sqlite").With("error_code", code)
      .With("msg", text).Warning("sqlite");
}

// ---- opening ---------------------------------------------------------------

std::shared_ptr<DBAccess> DBAccess::UsePostgres(const std::string& host, const std::string& port,
                                                const std::string& user, const std::string& password,
                                                const std::string& dbname, jotlog::Logger& logger, std::string* err,
                                                PgSessionGuard guard) {
  return OpenPostgres(host.c_str(), port.c_str(), user, password, dbname, logger, err, std::move(guard));
}

std::shared_ptr<DBAccess> DBAccess::UsePostgres(const std::string& socket_dir, const std::string& user,
                                                const std::string& password, const std::string& dbname,
                                                jotlog::Logger& logger, std::string* err, PgSessionGuard guard) {
  return OpenPostgres(socket_dir.c_str(), "", user, password, dbname, logger, err, std::move(guard));
}

namespace {

// SQLite takes the log callback only before its first initialisation: before the process's
// first open.
void InstallSqliteLog() {
  static std::once_flag log_installed;
  std::call_once(log_installed, [] { sqlite3_config(SQLITE_CONFIG_LOG, SQLiteLogger, nullptr); });
}

}  // namespace

bool DBAccess::SqliteFileOf(const std::string& name, std::string* file, std::string* why) {
  InstallSqliteLog();
  sqlite3* db = nullptr;
  const int rc = sqlite3_open(name.c_str(), &db);
  if (rc != SQLITE_OK) {
    *why = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return false;
  }
  const char* path = sqlite3_db_filename(db, "main");
  *file = path ? path : "";
  sqlite3_close(db);
  return true;
}

std::shared_ptr<DBAccess> DBAccess::UseSqlite(const std::string& path, jotlog::Logger& logger, std::string* err) {
  InstallSqliteLog();
  auto handle = std::make_shared<DBAccess>();
  auto adaptor = std::make_unique<SqliteAdaptor>(logger.With("c2", "db_sqlite").Clone());
  int rc = sqlite3_open(path.c_str(), &adaptor->db);
  std::string message = adaptor->db ? sqlite3_errmsg(adaptor->db) : "out of memory";
  adaptor->logger.With("msg", message).Info("open db file");
  if (rc != SQLITE_OK) {
    if (err) *err = message;
    return nullptr;  // the adaptor closes the connection
  }
  sqlite3_busy_timeout(adaptor->db, kSqliteBusyTimeoutMs);
  adaptor->ExecuteSql("PRAGMA journal_mode=WAL;", nullptr);
  adaptor->failed = false;
  handle->sqlite = std::move(adaptor);
  return handle;
}

}  // namespace lm
