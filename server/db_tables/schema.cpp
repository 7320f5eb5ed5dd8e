#include "db_tables/schema.h"

#include <cstdlib>
#include <string_view>

#include "db/db_handles.h"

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

// A pending abnormal record is named by its unit_id alone: one row per value.
bool CreateUnitIdIndexes(DBAccess& db, std::string* err) {
  for (const char* table : {AbnormalTradeLog::TABLENAME, AbnormalExerciseStatement::TABLENAME}) {
    const std::string sql = std::string("CREATE UNIQUE INDEX \"") + table + "_unit_id\" ON \"" + table + "\" (unit_id)";
    const bool ok = db.pg ? db.pg->ExecuteSql(sql, err) : db.sqlite->ExecuteSql(sql, err);
    if (!ok) return false;
  }
  return true;
}

// The indexes of the queries that a start and a trading day run on the tables that grow with
// every day kept: one user's rows of a day (and the day's highest number per user), a day's
// snapshot of one class, the recent login attempts of one name. Without them each such query
// reads the whole table, once per trader at a start. pg_columns: PostgreSQL's own form, where a
// B-tree cannot hold every row an earlier version stored.
struct QueryIndex {
  const char* table;
  const char* name;
  const char* columns;
  const char* pg_columns = nullptr;
};
constexpr QueryIndex kQueryIndexes[] = {
    {DbOrderLog::TABLENAME, "OrderLog_day_user_index", R"(("trading_day", "user_key", "index"))"},
    {DbTradeLog::TABLENAME, "TradeLog_day_user_index", R"(("trading_day", "user_key", "index"))"},
    {DbExecOrderLog::TABLENAME, "ExecOrderLog_day_user", R"(("trading_day", "user_key"))"},
    {DbCloseLog::TABLENAME, "CloseLog_day_user", R"(("close_trading_day", "user_key"))"},
    {DbOrder::TABLENAME, "Order_day_user", R"(("trading_day", "user_key"))"},
    {DbTrade::TABLENAME, "Trade_day_user", R"(("trading_day", "user_key"))"},
    {DbExecOrder::TABLENAME, "ExecOrder_day_user", R"(("trading_day", "user_key"))"},
    {DbDeliveryLog::TABLENAME, "DeliveryLog_day_user", R"(("trading_day", "user_key"))"},
    {DbAccountSnap::TABLENAME, "AccountSnap_day_type_user", R"(("trading_day", "snap_type", "user_key"))"},
    {DbPositionSnap::TABLENAME, "PositionSnap_day_type_user", R"(("trading_day", "snap_type", "user_key"))"},
    {DbPositionDeliveryDetail::TABLENAME, "PositionDeliveryDetail_day_type_user",
     R"(("trading_day", "snap_type", "user_key"))"},
    {TransferRecord::TABLENAME, "TransferRecord_day_trader", R"(("trading_day", "trader_id"))"},
    // Earlier versions stored login names of any length, and a B-tree entry holds at most a third
    // of a page: on PostgreSQL the name's hash (the time's index narrows a name's rows to the
    // recent ones).
    {UserLoginRecord::TABLENAME, "UserLoginRecords_user_time", R"(("login_user", "login_time"))",
     R"(USING hash ("login_user"))"},
    {UserLoginRecord::TABLENAME, "UserLoginRecords_time", R"(("login_time"))"},
};

int CountRow(void* count, int, char** values, char**) {
  *static_cast<long*>(count) = values[0] ? std::atol(values[0]) : 0;
  return 0;
}

// True in *exists when the catalog query (pg on PostgreSQL, else sqlite) counts a row; false
// with the engine's text when it failed. The names in it are compile-time constants.
bool Exists(DBAccess& db, const std::string& pg, const std::string& sqlite, bool* exists, std::string* err) {
  long count = 0;
  bool ok = false;
  if (db.pg) {
    PGresult* res = nullptr;
    ok = db.pg->ExecuteSql(pg, &res, err);
    if (ok && db_detail::PgRowCount(res) == 1) count = std::atol(db_detail::PgValue(res, 0, 0));
    db_detail::PgClear(res);
  } else {
    ok = db.sqlite->ExecuteSql(sqlite, &CountRow, &count, err);
  }
  *exists = count > 0;
  return ok;
}

// On PostgreSQL: the table as the statements' names find it, along the search path. Looking it
// up takes no lock on it.
std::string PgTable(const char* table) { return std::string("to_regclass('\"") + table + "\"')"; }

// Whether the table is there, where the statements find it.
bool TableExists(DBAccess& db, const char* table, bool* exists, std::string* err) {
  return Exists(db, "SELECT count(*) FROM pg_class WHERE oid = " + PgTable(table),
                std::string("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '") + table + "'",
                exists, err);
}

// Whether the index is there (on PostgreSQL, in the schema of its table, where it is made).
bool IndexExists(DBAccess& db, const QueryIndex& index, bool* exists, std::string* err) {
  return Exists(db,
                "SELECT count(*) FROM pg_class i JOIN pg_class t ON t.relnamespace = i.relnamespace WHERE t.oid = " +
                    PgTable(index.table) + " AND i.relname = '" + index.name + "'",
                std::string("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = '") + index.name + "'",
                exists, err);
}

// Whether the table has the column.
bool ColumnExists(DBAccess& db, const char* table, const char* column, bool* exists, std::string* err) {
  return Exists(db,
                "SELECT count(*) FROM pg_attribute WHERE attrelid = " + PgTable(table) + " AND attname = '" + column +
                    "' AND attnum > 0 AND NOT attisdropped",
                std::string("SELECT count(*) FROM pragma_table_info('") + table + "') WHERE name = '" + column + "'",
                exists, err);
}

// Creates every query index its table lacks, found missing in the catalog first: a CREATE INDEX
// IF NOT EXISTS would wait for a lock on the table (which another session may hold for long)
// before it found the index there. The rows stay as they are, only the index is built from
// them; a table that does not exist is left alone.
bool CreateQueryIndexes(DBAccess& db, std::string* err) {
  for (const QueryIndex& index : kQueryIndexes) {
    bool table = false;
    bool there = false;
    if (!TableExists(db, index.table, &table, err) || (table && !IndexExists(db, index, &there, err))) return false;
    if (!table || there) continue;
    const std::string sql = std::string("CREATE INDEX IF NOT EXISTS \"") + index.name + "\" ON \"" + index.table +
                            "\" " + (db.pg && index.pg_columns ? index.pg_columns : index.columns);
    if (!(db.pg ? db.pg->ExecuteSql(sql, err) : db.sqlite->ExecuteSql(sql, err))) return false;
  }
  return true;
}

// The declared type of one column of T, in both dialects.
struct ColumnType {
  const char* name;
  std::string pg, sqlite;
  template <class C, class Tag>
  ColumnType& operator&(DbField<C, Tag> f) {
    if (std::string_view(f.name) == name) {
      pg = PgColumnType<Tag>::Name();
      sqlite = SqliteColumnType<Tag>::Name();
    }
    return *this;
  }
};

// Appends column (declared by T, holding 0 for the rows already there) when the table lacks it,
// found missing in the catalog first (an ALTER TABLE waits for every other session's lock on the
// table).
template <class T>
bool AddMissingColumn(DBAccess& db, const char* column, std::string* err) {
  T record;
  ColumnType type{column, {}, {}};
  record.serialize(type);
  bool table = false;
  bool there = false;
  if (!TableExists(db, T::TABLENAME, &table, err) || (table && !ColumnExists(db, T::TABLENAME, column, &there, err))) {
    return false;
  }
  if (!table || there) return true;
  if (db.pg) {
    return db.pg->ExecuteSql(std::string("ALTER TABLE \"") + T::TABLENAME + "\" ADD COLUMN IF NOT EXISTS \"" + column +
                                 "\" " + type.pg + " DEFAULT 0",
                             err);
  }
  return db.sqlite->ExecuteSql(std::string("ALTER TABLE [") + T::TABLENAME + "] ADD COLUMN [" + column + "] " +
                                   type.sqlite + " DEFAULT 0",
                               err);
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
  if (ok) ok = CreateUnitIdIndexes(db, err);
  if (ok) ok = CreateQueryIndexes(db, err);
  return EndTransaction(db, ok, err);
}

bool DropSchema(DBAccess& db, std::string* err) {
  if (!db.BeginTransaction(err)) return false;
  bool ok = DropAll(db, err);
  return EndTransaction(db, ok, err);
}

bool UpgradeSchema(DBAccess& db, std::string* err, const std::function<bool()>& stop_requested) {
  // What waits for a lock that another session holds ends with a stop.
  CancelOnStop cancel(db, stop_requested);
  if (!db.BeginTransaction(err)) return false;
  // Columns added since the first schema, oldest first; then the indexes added since.
  const bool ok = AddMissingColumn<User>(db, "credential_epoch", err) && CreateQueryIndexes(db, err);
  return EndTransaction(db, ok, err);
}

}  // namespace db

}  // namespace lm
