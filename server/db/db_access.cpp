#include "db/db_access.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "db/pg_keepalive.h"
#include "db/pg_wait.h"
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

// The startup options of every session: the process's own (kPgSessionOptions), and PostgreSQL's
// side of the TCP keepalive, so that PostgreSQL ends the session of a peer gone without a word
// within the bound it ends the hold's (on a Unix socket PostgreSQL passes over them).
std::string SessionOptions() {
  std::string options = db_detail::kPgSessionOptions;
  for (const auto& [name, value] : db_detail::kPgServerKeepalive) {
    options += " -c " + std::string(name) + "=" + std::to_string(value);
  }
  return options;
}

std::shared_ptr<DBAccess> OpenPostgres(const char* host, const char* port, const std::string& user,
                                       const std::string& password, const std::string& dbname,
                                       jotlog::Logger& logger, std::string* err, PgSessionGuard guard) {
  auto handle = std::make_shared<DBAccess>();
  auto adaptor = std::make_unique<PostgresAdaptor>(logger.With("c2", "db_postgres").Clone());
  // dbname first and expanded (it may be a connection string), the other settings over it. They
  // also hold for a connection re-established by PQresetStart: this side's TCP keepalive and user
  // timeout end a dead link's waits within a minute, not hours.
  const std::string options = SessionOptions();
  const std::string idle = std::to_string(db_detail::kKeepaliveIdle);
  const std::string interval = std::to_string(db_detail::kKeepaliveInterval);
  const std::string count = std::to_string(db_detail::kKeepaliveCount);
  const std::string user_timeout = std::to_string(db_detail::kUserTimeout.count());
  const char* keys[] = {"dbname",        "host",           "port",
                        "user",          "password",       "options",
                        "keepalives",    "keepalives_idle", "keepalives_interval",
                        "keepalives_count", "tcp_user_timeout", nullptr};
  const char* values[] = {dbname.c_str(),   host,           port,
                          user.c_str(),     password.c_str(), options.c_str(),
                          "1",              idle.c_str(),   interval.c_str(),
                          count.c_str(),    user_timeout.c_str(), nullptr};
  std::string message;
  adaptor->conn = db_detail::PgConnect(keys, values, std::chrono::milliseconds(0), &message);
  MaskSecrets({password}, &message);
  adaptor->logger.With("msg", message).Info("db connection");
  if (adaptor->conn == nullptr) {
    if (err) *err = message;
    return nullptr;
  }
  // The operator's console is no place for them; PQresetStart keeps the receiver.
  db_detail::PgNoticesToLog(adaptor->conn, &adaptor->notice_logger);
  if (guard) {
    adaptor->session_guard = std::move(guard);
    std::string why;
    if (!adaptor->StartSession(&why)) {
      adaptor->logger.With("msg", why).Error("db session refused");
      if (err) *err = why;
      return nullptr;
    }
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
// How long the outcome of a COMMIT whose answer was lost is asked about when the session's waits
// have no bound: PostgreSQL back after a restart answers within it.
constexpr std::chrono::seconds kOutcomePatience{30};
// With a bound, at least this long, and twice the bound.
constexpr std::chrono::seconds kLeastOutcomePatience{10};
// A session guard may wait this much longer than a statement (it waits for the process's hold to
// be taken again, on a thread of its own).
constexpr std::chrono::seconds kGuardExtraWait{10};

// Ends a connection's link once bound has passed while it lives (a call into a library that
// waits on the link with no bound of its own); no bound: nothing.
class LinkCutter {
 public:
  LinkCutter(PGconn* conn, std::chrono::milliseconds bound) {
    const int fd = PQsocket(conn);
    if (bound.count() <= 0 || fd < 0) return;
    thread_ = std::thread([this, fd, bound] {
      std::unique_lock<std::mutex> lock(mu_);
      if (!wake_.wait_for(lock, bound, [this] { return done_; })) shutdown(fd, SHUT_RDWR);
    });
  }
  ~LinkCutter() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  LinkCutter(const LinkCutter&) = delete;
  LinkCutter& operator=(const LinkCutter&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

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

void PostgresAdaptor::SetWaitBound(std::chrono::milliseconds bound) {
  wait_bound_ = bound.count() > 0 ? bound : std::chrono::milliseconds(0);
  std::string why;
  if (!Broken() && !ApplyWaitBound(&why)) logger.With("msg", why).Warning("db session time-outs not set");
}

std::chrono::milliseconds PostgresAdaptor::StatementTimeout(std::chrono::milliseconds bound) { return bound * 12; }

std::chrono::milliseconds PostgresAdaptor::LockTimeout(std::chrono::milliseconds bound) { return bound * 3 / 5; }

bool PostgresAdaptor::ApplyWaitBound(std::string* why) {
  const std::string sql = "SET statement_timeout = " + std::to_string(StatementTimeout(wait_bound_).count()) +
                          "; SET lock_timeout = " + std::to_string(LockTimeout(wait_bound_).count());
  PGresult* r = Exchange(sql, why);
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  if (!ok && r) *why = PQresultErrorMessage(r);
  PQclear(r);
  return ok;
}

bool PostgresAdaptor::Broken() const { return PQstatus(conn) != CONNECTION_OK; }

PGresult* PostgresAdaptor::Exchange(const std::string& sql, std::string* why) {
  timed_out_ = false;
  return db_detail::PgExchange(conn, sql, wait_bound_, why, &timed_out_);
}

std::string PostgresAdaptor::ErrorOf(PGresult* r, const std::string& why) const {
  if (r) return PQresultErrorMessage(r);
  return why.empty() ? PQerrorMessage(conn) : why;
}

void PostgresAdaptor::RollBack() {
  std::string why;
  PQclear(Exchange("ROLLBACK", &why));
}

bool PostgresAdaptor::GuardSession(std::string* why) {
  const auto bound = wait_bound_.count() > 0 ? wait_bound_ + kGuardExtraWait : std::chrono::milliseconds(0);
  LinkCutter cutter(conn, bound);
  return session_guard(conn, why);
}

bool PostgresAdaptor::StartSession(std::string* why) {
  if (session_guard && !GuardSession(why)) {
    if (why->empty()) *why = "the session was refused";
    unguarded_ = *why;
    return false;
  }
  return wait_bound_.count() == 0 || ApplyWaitBound(why);
}

bool PostgresAdaptor::Reconnect() {
  std::string why;
  bool ok = db_detail::PgReset(conn, wait_bound_, &why) && StartSession(&why);
  logger.With("msg", why).Warning("db reconnect");
  return ok;
}

bool PostgresAdaptor::RefusedUnguarded(std::string* err) {
  if (unguarded_.empty()) return false;
  // A session the guard refused for a passing reason (the hold not taken again yet) passes it
  // once that is over.
  std::string why;
  if (Broken() ? Reconnect() : GuardSession(&why) && (wait_bound_.count() == 0 || ApplyWaitBound(&why))) {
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
  std::string why;
  PGresult* r = Exchange(sql, &why);
  if (PQresultStatus(r) != want && Broken()) {
    bool was_in_transaction = in_transaction_;
    in_transaction_ = false;
    transaction_lost_ = was_in_transaction;
    // A statement that got no answer in the bound is not sent again at once: the link that
    // went mute would hold this one as long.
    if (!timed_out_ && Reconnect() && !was_in_transaction) {
      PQclear(r);
      r = Exchange(sql, &why);
    }
  }
  std::string text = ErrorOf(r, why);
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
    std::string why;
    r = Exchange(sql, &why);
    BatchOutcome o;
    o.ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!o.ok) {
      o.text = ErrorOf(r, why);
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
  std::string why;
  PGresult* r = Exchange("BEGIN; SELECT txid_current()", &why);
  const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
  if (ok) {
    *xid = std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10);
  } else {
    *text = ErrorOf(r, why);
  }
  PQclear(r);
  return ok;
}

std::string PostgresAdaptor::TransactionStatus(long long xid, int backend) {
  // Asked over a connection that works, made again while PostgreSQL cannot be reached (it may be
  // on its way back after a restart). The old connection's session may not have noticed yet that
  // its client is gone: while it holds the transaction open the answer is "in progress", and
  // that session, this process's own, is ended so that the transaction ends too (committed when
  // its COMMIT got there, else rolled back) and its locks go with it.
  const auto deadline = std::chrono::steady_clock::now() + OutcomePatience();
  const std::string ask = "SELECT txid_status(" + std::to_string(xid) + ")";
  const std::string end_holder = "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid = " +
                                 std::to_string(backend) + " AND backend_xid::text = '" +
                                 std::to_string(static_cast<unsigned long long>(xid) & 0xffffffffull) + "'";
  auto pause = std::chrono::milliseconds(20);
  for (;;) {
    if (Broken()) Reconnect();
    if (!Broken()) {
      std::string why;
      PGresult* r = Exchange(ask, &why);
      std::string status;
      if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) {
        // NULL: too old for PostgreSQL to tell, now or later.
        status = PQgetisnull(r, 0, 0) ? "too old" : PQgetvalue(r, 0, 0);
      } else if (const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
                 state && std::string(state) == "22023") {
        // "in the future": nothing of it reached PostgreSQL's log before a restart; it never commits.
        status = "aborted";
      }
      PQclear(r);
      if (status == "committed" || status == "aborted") return status;
      if (status == "too old") return "";
      if (status == "in progress" && backend > 0) PQclear(Exchange(end_holder, &why));
    }
    if (std::chrono::steady_clock::now() + pause >= deadline) return "";
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::milliseconds>(pause * 2, std::chrono::milliseconds(500));
  }
}

std::chrono::milliseconds PostgresAdaptor::OutcomePatience() const {
  if (wait_bound_.count() == 0) return kOutcomePatience;
  return std::max<std::chrono::milliseconds>(wait_bound_ * 2, kLeastOutcomePatience);
}

BatchOutcome PostgresAdaptor::Once(const std::function<BatchOutcome()>& attempt) {
  BatchOutcome outcome;
  for (int tries = 0; tries < 2; ++tries) {
    // A session the guard refused on the way writes nothing.
    if (!unguarded_.empty()) {
      outcome.ok = false;
      outcome.text = unguarded_;
      return outcome;
    }
    long long xid = 0;
    if (!BeginWithId(&xid, &outcome.text)) {
      // Nothing was written: a broken link is re-established and the write begun again.
      if (Broken() && !timed_out_ && Reconnect()) continue;
      return outcome;
    }
    outcome = attempt();
    if (!outcome.ok) {
      // Not committed: the server rolls back an open transaction whose connection is gone.
      if (Broken()) {
        if (!timed_out_ && Reconnect()) continue;
        return outcome;
      }
      RollBack();
      return outcome;
    }
    const CommitOutcome committed = CommitWithId(xid, &outcome.text);
    outcome.ok = committed == CommitOutcome::kCommitted;
    if (committed != CommitOutcome::kAborted) return outcome;
  }
  return outcome;
}

PostgresAdaptor::CommitOutcome PostgresAdaptor::CommitWithId(long long xid, std::string* text) {
  const int backend = PQbackendPID(conn);
  std::string why;
  PGresult* r = Exchange("COMMIT", &why);
  const bool committed = PQresultStatus(r) == PGRES_COMMAND_OK;
  *text = committed ? "" : ErrorOf(r, why);
  PQclear(r);
  if (committed) return CommitOutcome::kCommitted;
  if (!Broken()) return CommitOutcome::kRefused;
  std::string lost = *text;
  while (!lost.empty() && lost.back() == '\n') lost.pop_back();
  // The link dropped with the COMMIT or its answer on the way: only the server knows.
  const std::string status = xid > 0 ? TransactionStatus(xid, backend) : "";
  logger.With("txid", xid).With("txid_status", status).Warning("connection lost at commit");
  if (status == "committed") {
    text->clear();
    return CommitOutcome::kCommitted;
  }
  if (status == "aborted") return CommitOutcome::kAborted;
  unknown_commit_ = xid;
  *text = "connection lost at commit: whether the write was stored is unknown (transaction " + std::to_string(xid) +
          ": " + lost + "; PostgreSQL did not tell within " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(OutcomePatience()).count()) + " s)";
  return CommitOutcome::kUnknown;
}

CommitState PostgresAdaptor::CommitStateOf(long long xid, std::string* err) {
  const std::string status = xid > 0 ? TransactionStatus(xid, 0) : "";
  if (status == "committed") return CommitState::kCommitted;
  if (status == "aborted") return CommitState::kNotCommitted;
  *err = "whether transaction " + std::to_string(xid) + " was stored is still unknown: PostgreSQL did not tell within " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(OutcomePatience()).count()) + " s";
  return CommitState::kUnknown;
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
    if (!outcome.ok && !outcome.refused && Broken()) {
      // The caller's transaction is gone with the connection (see Run).
      in_transaction_ = false;
      transaction_lost_ = true;
      if (!timed_out_) Reconnect();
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
  unknown_commit_ = 0;
  bool ok = BeginWithId(&transaction_xid_, &text);
  if (!ok && Broken() && !timed_out_ && Reconnect()) ok = BeginWithId(&transaction_xid_, &text);
  if (!ok && !Broken() && PQtransactionStatus(conn) != PQTRANS_IDLE) RollBack();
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
  unknown_commit_ = 0;
  if (commit) {
    ok = CommitWithId(transaction_xid_, &text) == CommitOutcome::kCommitted;
  } else {
    std::string why;
    PGresult* r = Exchange("ROLLBACK", &why);
    text = ErrorOf(r, why);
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
