/*
 * Implements the table operations that are not templates, mostly as thin layers over SelectChecked
 * and ReplaceRows. The login conditions start from DatabaseNow, so the time window follows the
 * database's clock and not this machine's, and the rows they select are what LoginLockedOut
 * judges. Saves that replace rows run in a transaction of their own; for a transaction the caller
 * already has open there is ReplaceRowsInTransaction.
 */
#include "db_tables/table_ops.h"

#include <libpq-fe.h>

#include <cstdlib>

namespace lm {

namespace db {
namespace {

constexpr long kNanosPerSecond = 1000000000L;
// 30 * 60 * 1,000,000,000 = 1.8e12, in nanoseconds like login_time.
constexpr long kLoginWindow = 30L * 60L * kNanosPerSecond;

// Row callback for SQLite. A NULL cell leaves the string empty, which DatabaseNow treats as
// failure, and returning 0 lets the statement go on.
int FirstCell(void* out, int columns, char** values, char**) {
  if (columns > 0 && values[0]) *static_cast<std::string*>(out) = values[0];
  return 0;
}

}  // namespace

bool DatabaseNow(DBAccess& db, long* now, std::string* err) {
  std::string text;
  if (db.pg) {
    PGresult* res = nullptr;
    // Multiplying before floor keeps the microseconds: 1.5 seconds becomes 1500000, and the factor
    // 1000 below makes that 1500000000 nanoseconds.
    bool ok = db.pg->ExecuteSql("SELECT floor(extract(epoch from now()) * 1000000)::bigint", &res, err);
    if (ok && PQntuples(res) > 0) text = PQgetvalue(res, 0, 0);
    // The text had to be copied first, since PQgetvalue points into the result freed here. PQclear
    // accepts a null result, so a failed statement needs no separate path.
    PQclear(res);
    if (!ok || text.empty()) return false;
    *now = std::strtol(text.c_str(), nullptr, 10) * 1000L;
    return true;
  }
  if (!db.sqlite->ExecuteSql("SELECT strftime('%s','now')", FirstCell, &text, err) || text.empty()) return false;
  *now = std::strtol(text.c_str(), nullptr, 10) * kNanosPerSecond;
  return true;
}

bool RecentLoginWhere(DBAccess& db, Where* where, std::string* err) {
  long now = 0;
  if (!DatabaseNow(db, &now, err)) return false;
  *where = Where::Ge("login_time", now - kLoginWindow);
  return true;
}

bool RecentUserLoginWhere(DBAccess& db, const std::string& user_name, Where* where, std::string* err) {
  Where recent;
  if (!RecentLoginWhere(db, &recent, err)) return false;
  *where = Where::Eq("login_user", user_name) && recent;
  return true;
}

bool LoginLockedOut(const std::vector<UserLoginRecord>& recent_attempts) {
  constexpr size_t kAttempts = 5;
  if (recent_attempts.size() < kAttempts) return false;
  // With seven attempts this checks indices 2 to 6, and a single one that did not fail lifts the
  // lock. The size check above also keeps the unsigned subtraction from wrapping.
  for (size_t i = recent_attempts.size() - kAttempts; i < recent_attempts.size(); ++i) {
    if (recent_attempts[i].login_result != UserLoginResultType::FAILED) return false;
  }
  return true;
}

bool SaveFrontCoreStatus(DBAccess& db, int trading_day, CoreStatus status, std::string* err) {
  DbFrontCoreStatus row;
  row.trading_day = trading_day;
  row.status = status;
  return ReplaceRows<DbFrontCoreStatus>(db, Where(), {row}, err);
}

bool LoadFrontCoreStatus(DBAccess& db, int* trading_day, CoreStatus* status, std::string* err) {
  std::vector<DbFrontCoreStatus> rows;
  // On false both outputs keep the caller's values.
  if (!SelectChecked(db, Where(), &rows, err) || rows.empty()) return false;
  *trading_day = rows.front().trading_day;
  *status = rows.front().status;
  return true;
}

bool SaveInstrumentSnap(DBAccess& db, const std::vector<DbInstrumentSnap>& rows, std::string* err) {
  return ReplaceRows<DbInstrumentSnap>(db, Where(), rows, err);
}

bool SaveTag(DBAccess& db, int trading_day, const std::string& user_key, const std::set<std::string>& tags,
             std::string* err) {
  DbTag row;
  row.trading_day = trading_day;
  row.user_key = user_key;
  row.tags = tags;
  Where where = Where::Eq("trading_day", trading_day) && Where::Eq("user_key", user_key);
  return ReplaceRows<DbTag>(db, where, {row}, err);
}

bool SaveAbnormalTradeLogs(DBAccess& db, const std::vector<AbnormalTradeLog>& rows, std::string* err) {
  return ReplaceRows<AbnormalTradeLog>(db, Where(), rows, err);
}

bool SaveAbnormalExerciseStatements(DBAccess& db, const std::vector<AbnormalExerciseStatement>& rows,
                                    std::string* err) {
  return ReplaceRows<AbnormalExerciseStatement>(db, Where(), rows, err);
}

Where SettlementWhere(int trading_day, const std::string& user_key) {
  return Where::Eq("trading_day", trading_day) && Where::Eq("user_key", user_key);
}

bool SaveSettlement(DBAccess& db, DbSettlement row, std::string* err) {
  // The row is the caller's copy, so dropping its id here leaves the original untouched.
  row.id = -1;
  return ReplaceRows<DbSettlement>(db, SettlementWhere(row.trading_day, row.user_key), {row}, err);
}

bool SaveRateLimit(DBAccess& db, const DbRateLimit& record, std::string* err) {
  if (record.rate <= 0 || record.refill_rate <= 0) {
    if (err) *err = "流控参数不能小于等于0";
    return false;
  }
  if (!GetEnumStringMap<InterfaceType>().contains(record.interface)) {
    if (err) *err = "接口类型不存在";
    return false;
  }
  // Opened only after both checks, so a refused record touches no transaction.
  if (!db.BeginTransaction(err)) return false;
  bool ok = db.Delete<DbRateLimit>(Where::Eq("interface", record.interface), err);
  if (!ok && err) *err = "Delete rate limit failed";
  if (ok) {
    DbRateLimit row = record;
    ok = db.Insert(row, err);
  }
  // Gets the combined outcome, so that a failed insert does not leave the interface without its
  // old limit.
  return EndTransaction(db, ok, err);
}

std::vector<DbRateLimit> DefaultRateLimits() {
  std::vector<DbRateLimit> limits;
  // Kinds come from the same map SaveRateLimit checks, so each default is for a kind it accepts.
  for (const auto& [type, word] : GetEnumStringMap<InterfaceType>()) {
    DbRateLimit limit;
    limit.id = 0;
    limit.interface = type;
    limit.rate = 100;
    limit.refill_rate = 10;
    limits.push_back(limit);
  }
  return limits;
}

bool SetPostedErrorListener(DBAccess& db, const std::string& name, PostFn post,
                            std::function<void(const std::string&)> fn) {
  if (db.sqlite || !db.pg) return false;
  // Both functions are moved into the listener because it outlives this call.
  db.pg->SetErrorListener(name, [post = std::move(post), fn = std::move(fn)](std::string& text) {
    // The task may run after the listener has returned, when the text reference is no longer
    // valid, so it carries its own copies of text and fn.
    post([fn, copy = text] { fn(copy); });
  });
  return true;
}

}  // namespace db

}  // namespace lm
