#pragma once
// Operations on these tables that need more than one statement or a value in
// a condition: escaped conditions, lookups that tell a failure from "no row",
// replacements inside one transaction, and checked inserts.

#include <functional>
#include <string>
#include <vector>

#include "db/db_access.h"
#include "db_tables/schema.h"
#include "jotlog/jotlog.h"

namespace lm {

namespace db {

// ---- conditions ---------------------------------------------------------

// The database's current time in nanoseconds since the epoch (whole seconds on
// SQLite, microseconds on PostgreSQL). False with the engine's text on failure.
bool DatabaseNow(DBAccess& db, long* now, std::string* err);

// Login attempts of the last 30 minutes by the database's clock, and those of
// one user. False when the clock could not be read.
bool RecentLoginWhere(DBAccess& db, Where* where, std::string* err);
bool RecentUserLoginWhere(DBAccess& db, const std::string& user_name, Where* where, std::string* err);

// True when at least five attempts are given and the five newest (highest id)
// all failed; rows must be in ascending id order as a select returns them.
bool LoginLockedOut(const std::vector<UserLoginRecord>& recent_attempts);

// ---- selects ------------------------------------------------------------

// Selects the rows of where; returns false when the statement failed, so that
// a caller never takes a failed lookup for an empty result.
template <class T>
bool SelectChecked(DBAccess& db, const Where& where, std::vector<T>* rows, std::string* err) {
  bool ok = false;
  *rows = db.Select<T>(where, err, &ok);
  return ok;
}

// The first (lowest id) row whose name column equals name. Returns false
// when the lookup failed; *found tells whether a row exists.
template <class T>
bool FindFirstByName(DBAccess& db, const char* column, const std::string& name, T* row, bool* found,
                     std::string* err) {
  std::vector<T> rows;
  if (!SelectChecked(db, Where::Eq(column, name), &rows, err)) return false;
  *found = !rows.empty();
  if (*found) *row = rows.front();
  return true;
}

// Adds a record under a unique name with soft-delete revival: no row of the
// name inserts it; the first row being deleted rewrites that row under its
// old id; a live first row refuses with taken_message. A failed lookup
// refuses too, so that a database error never produces a duplicate name.
template <class T>
bool AddByName(DBAccess& db, const char* column, const std::string& name, T& record,
               const std::string& taken_message, std::string* err) {
  T existing;
  bool found = false;
  if (!FindFirstByName(db, column, name, &existing, &found, err)) return false;
  if (!found) return db.Insert(record, err);
  if (!existing.deleted) {
    if (err) *err = taken_message;
    return false;
  }
  const long old_id = record.id;
  const bool old_deleted = record.deleted;
  record.id = existing.id;
  record.deleted = false;
  if (db.Update(record, err)) return true;
  // Like a failed insert, a failed revival leaves the record as it came.
  record.id = old_id;
  record.deleted = old_deleted;
  return false;
}

// ---- replacements -------------------------------------------------------

// Deletes the rows of where and inserts rows in their place, on a transaction
// the caller has open. An empty where deletes every row.
template <class T>
bool ReplaceRowsInTransaction(DBAccess& db, const Where& where, const std::vector<T>& rows, std::string* err) {
  if (!db.Delete<T>(where.empty() ? Where::Ge("id", 0) : where, err)) return false;
  if (rows.empty()) return true;
  return db.BatchInsert(rows, err);
}

// ReplaceRowsInTransaction inside a transaction of its own, so that a failed
// insert never leaves the rows deleted.
template <class T>
bool ReplaceRows(DBAccess& db, const Where& where, const std::vector<T>& rows, std::string* err) {
  if (!db.BeginTransaction(err)) return false;
  bool ok = ReplaceRowsInTransaction(db, where, rows, err);
  return EndTransaction(db, ok, err);
}

// The single row of "FrontCoreStatus" replaced by (trading_day, status).
bool SaveFrontCoreStatus(DBAccess& db, int trading_day, CoreStatus status, std::string* err);
// The stored status; false when there is none or the select failed.
bool LoadFrontCoreStatus(DBAccess& db, int* trading_day, CoreStatus* status, std::string* err);

// All "InstrumentSnap" rows replaced by rows.
bool SaveInstrumentSnap(DBAccess& db, const std::vector<DbInstrumentSnap>& rows, std::string* err);

// The user's "DbTag" row of the trading day replaced by one holding tags.
bool SaveTag(DBAccess& db, int trading_day, const std::string& user_key,
             const std::set<std::string>& tags, std::string* err);

// The abnormal tables replaced as a whole by the allocation's current rows.
bool SaveAbnormalTradeLogs(DBAccess& db, const std::vector<AbnormalTradeLog>& rows, std::string* err);
bool SaveAbnormalExerciseStatements(DBAccess& db, const std::vector<AbnormalExerciseStatement>& rows,
                                    std::string* err);

// The condition that names one backend account's statement of one day.
Where SettlementWhere(int trading_day, const std::string& user_key);
// The "Settlement" rows of (trading_day, user_key) replaced by row.
bool SaveSettlement(DBAccess& db, DbSettlement row, std::string* err);

// The row of record.interface in "RateLimit" replaced by record. Refuses a
// rate or refill rate not above 0 and an unknown request kind. The caller
// changes its in-memory limit only after this returned true.
bool SaveRateLimit(DBAccess& db, const DbRateLimit& record, std::string* err);

// The 18 default limits (rate 100, refill 10), one per request kind.
std::vector<DbRateLimit> DefaultRateLimits();

// ---- checked inserts ----------------------------------------------------

// Inserts a broker key relation; a failure is logged on logger with the table
// and the engine's text, and reported as false with the text in err.
template <class T>
bool SaveKeyRelation(DBAccess& db, T relation, jotlog::Logger& logger, std::string* err) {
  std::string e;
  if (db.Insert(relation, &e)) return true;
  logger.With("table_name", std::string(T::TABLENAME)).With("error", e).Warning("save key relation failed");
  if (err) *err = e;
  return false;
}

// ---- error listeners ----------------------------------------------------

// Runs a task on the thread that owns the listener's target objects.
using PostFn = std::function<void(std::function<void()>)>;

// Registers a PostgreSQL error listener under name that hands a copy of the
// error text to fn on the owner's thread through post, since the failing
// statement may run on another thread. Does nothing on SQLite, which has no
// listeners. Returns whether a listener was registered.
bool SetPostedErrorListener(DBAccess& db, const std::string& name, PostFn post,
                            std::function<void(const std::string&)> fn);

}  // namespace db

}  // namespace lm
