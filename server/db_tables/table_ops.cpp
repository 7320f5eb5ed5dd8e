#include "db_tables/table_ops.h"

#include <cstdio>

namespace lm::db {

std::string TextLiteral(const DBAccess& db, const std::string& text) {
  if (db.pg) return PqEscapeString(text, db.pg->conn);
  return SqliteEscapeString(text);
}

std::string DateLiteral(const DBAccess& db, int trading_day) {
  if (!db.pg) return std::to_string(trading_day);
  char buf[32];
  std::snprintf(buf, sizeof buf, "DATE '%04d-%02d-%02d'", trading_day / 10000, trading_day / 100 % 100,
                trading_day % 100);
  return buf;
}

std::string TextEquals(const DBAccess& db, const char* column, const std::string& text) {
  return std::string(column) + "=" + TextLiteral(db, text);
}

std::string RecentLoginCondition(const DBAccess& db) {
  if (db.pg) return "login_time >= NOW() AT TIME ZONE 'Asia/Shanghai' - INTERVAL '30 minutes'";
  return "login_time >= strftime('%s', 'now', '-30 minutes') * 1000000000";
}

std::string RecentUserLoginCondition(const DBAccess& db, const std::string& user_name) {
  return TextEquals(db, "login_user", user_name) + " AND " + RecentLoginCondition(db);
}

bool LoginLockedOut(const std::vector<UserLoginRecord>& recent_attempts) {
  constexpr size_t kAttempts = 5;
  if (recent_attempts.size() < kAttempts) return false;
  for (size_t i = recent_attempts.size() - kAttempts; i < recent_attempts.size(); ++i) {
    if (recent_attempts[i].login_result != UserLoginResultType::FAILED) return false;
  }
  return true;
}

bool SaveFrontCoreStatus(DBAccess& db, int trading_day, CoreStatus status, std::string* err) {
  DbFrontCoreStatus row;
  row.trading_day = trading_day;
  row.status = status;
  return ReplaceRows<DbFrontCoreStatus>(db, "", {row}, err);
}

bool LoadFrontCoreStatus(DBAccess& db, int* trading_day, CoreStatus* status, std::string* err) {
  std::vector<DbFrontCoreStatus> rows;
  if (!SelectChecked(db, "", &rows, err) || rows.empty()) return false;
  *trading_day = rows.front().trading_day;
  *status = rows.front().status;
  return true;
}

bool SaveInstrumentSnap(DBAccess& db, const std::vector<DbInstrumentSnap>& rows, std::string* err) {
  return ReplaceRows<DbInstrumentSnap>(db, "", rows, err);
}

bool SaveTag(DBAccess& db, int trading_day, const std::string& user_key,
             const std::set<std::string>& tags, std::string* err) {
  DbTag row;
  row.trading_day = trading_day;
  row.user_key = user_key;
  row.tags = tags;
  std::string where = "trading_day=" + DateLiteral(db, trading_day) + " AND " + TextEquals(db, "user_key", user_key);
  return ReplaceRows<DbTag>(db, where, {row}, err);
}

bool SaveAbnormalTradeLogs(DBAccess& db, const std::vector<AbnormalTradeLog>& rows, std::string* err) {
  return ReplaceRows<AbnormalTradeLog>(db, "", rows, err);
}

bool SaveAbnormalExerciseStatements(DBAccess& db, const std::vector<AbnormalExerciseStatement>& rows,
                                    std::string* err) {
  return ReplaceRows<AbnormalExerciseStatement>(db, "", rows, err);
}

std::string SettlementCondition(const DBAccess& db, int trading_day, const std::string& user_key) {
  return "trading_day=" + std::to_string(trading_day) + " AND " + TextEquals(db, "user_key", user_key);
}

bool SaveSettlement(DBAccess& db, DbSettlement row, std::string* err) {
  row.id = -1;
  if (!db.BeginTransaction(err)) return false;
  bool ok = db.template Delete<DbSettlement>(SettlementCondition(db, row.trading_day, row.user_key), err) &&
            db.Insert(row, err);
  return EndTransaction(db, ok, err);
}

bool SaveRateLimit(DBAccess& db, const DbRateLimit& record, std::string* err) {
  const auto& words = GetEnumStringMap<InterfaceType>();
  auto word = words.find(record.interface);
  if (word == words.end()) {
    if (err) *err = "接口类型不存在";
    return false;
  }
  if (!db.BeginTransaction(err)) return false;
  std::string where = "interface = " + TextLiteral(db, word->second);
  bool ok = db.template Delete<DbRateLimit>(where, err);
  if (!ok && err) *err = "Delete rate limit failed";
  if (ok) {
    DbRateLimit row = record;
    ok = db.Insert(row, err);
  }
  return EndTransaction(db, ok, err);
}

std::vector<DbRateLimit> DefaultRateLimits() {
  std::vector<DbRateLimit> limits;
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
  db.pg->SetErrorListener(name, [post = std::move(post), fn = std::move(fn)](std::string& text) {
    std::string copy = text;
    post([fn, copy = std::move(copy)] { fn(copy); });
  });
  return true;
}

}  // namespace lm::db
