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
// reads the whole table, once per trader at a start.
struct QueryIndex {
  const char* table;
  const char* name;
  const char* columns;
};
constexpr QueryIndex kQueryIndexes[] = {
    {DbOrderLog::TABLENAME, "OrderLog_day_user_index", R"("trading_day", "user_key", "index")"},
    {DbTradeLog::TABLENAME, "TradeLog_day_user_index", R"("trading_day", "user_key", "index")"},
    {DbExecOrderLog::TABLENAME, "ExecOrderLog_day_user", R"("trading_day", "user_key")"},
    {DbCloseLog::TABLENAME, "CloseLog_day_user", R"("close_trading_day", "user_key")"},
    {DbOrder::TABLENAME, "Order_day_user", R"("trading_day", "user_key")"},
    {DbTrade::TABLENAME, "Trade_day_user", R"("trading_day", "user_key")"},
    {DbExecOrder::TABLENAME, "ExecOrder_day_user", R"("trading_day", "user_key")"},
    {DbDeliveryLog::TABLENAME, "DeliveryLog_day_user", R"("trading_day", "user_key")"},
    {DbAccountSnap::TABLENAME, "AccountSnap_day_type_user", R"("trading_day", "snap_type", "user_key")"},
    {DbPositionSnap::TABLENAME, "PositionSnap_day_type_user", R"("trading_day", "snap_type", "user_key")"},
    {DbPositionDeliveryDetail::TABLENAME, "PositionDeliveryDetail_day_type_user",
     R"("trading_day", "snap_type", "user_key")"},
    {TransferRecord::TABLENAME, "TransferRecord_day_trader", R"("trading_day", "trader_id")"},
    {UserLoginRecord::TABLENAME, "UserLoginRecords_user_time", R"("login_user", "login_time")"},
    {UserLoginRecord::TABLENAME, "UserLoginRecords_time", R"("login_time")"},
};

int CountRow(void* count, int, char** values, char**) {
  *static_cast<long*>(count) = values[0] ? std::atol(values[0]) : 0;
  return 0;
}

// True in *exists when the table is there. False with the engine's text when the look-up failed.
bool TableExists(DBAccess& db, const char* table, bool* exists, std::string* err) {
  // Table names are compile-time constants.
  long tables = 0;
  if (db.pg) {
    PGresult* res = nullptr;
    const bool ok = db.pg->ExecuteSql(
        std::string("SELECT count(*) FROM information_schema.tables WHERE table_schema = current_schema() AND "
                    "table_name = '") + table + "'",
        &res, err);
    if (ok && db_detail::PgRowCount(res) == 1) tables = std::atol(db_detail::PgValue(res, 0, 0));
    db_detail::PgClear(res);
    if (!ok) return false;
  } else if (!db.sqlite->ExecuteSql(
                 std::string("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '") + table + "'",
                 &CountRow, &tables, err)) {
    return false;
  }
  *exists = tables > 0;
  return true;
}

// Creates every query index its table lacks (IF NOT EXISTS: the rows stay as they are, only the
// index is built from them); a table that does not exist is left alone.
bool CreateQueryIndexes(DBAccess& db, std::string* err) {
  for (const QueryIndex& index : kQueryIndexes) {
    bool exists = false;
    if (!TableExists(db, index.table, &exists, err)) return false;
    if (!exists) continue;
    const std::string sql = std::string("CREATE INDEX IF NOT EXISTS \"") + index.name + "\" ON \"" + index.table +
                            "\" (" + index.columns + ")";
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

// Appends column (declared by T, holding 0 for the rows already there) when the table lacks it.
template <class T>
bool AddMissingColumn(DBAccess& db, const char* column, std::string* err) {
  T record;
  ColumnType type{column, {}, {}};
  record.serialize(type);
  if (db.pg) {
    return db.pg->ExecuteSql(std::string("ALTER TABLE IF EXISTS \"") + T::TABLENAME + "\" ADD COLUMN IF NOT EXISTS \"" +
                                 column + "\" " + type.pg + " DEFAULT 0",
                             err);
  }
  bool exists = false;
  long columns = 0;
  if (!TableExists(db, T::TABLENAME, &exists, err) ||
      !db.sqlite->ExecuteSql(std::string("SELECT count(*) FROM pragma_table_info('") + T::TABLENAME +
                                 "') WHERE name = '" + column + "'",
                             &CountRow, &columns, err)) {
    return false;
  }
  if (!exists || columns != 0) return true;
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

bool UpgradeSchema(DBAccess& db, std::string* err) {
  if (!db.BeginTransaction(err)) return false;
  // Columns added since the first schema, oldest first; then the indexes added since.
  const bool ok = AddMissingColumn<User>(db, "credential_epoch", err) && CreateQueryIndexes(db, err);
  return EndTransaction(db, ok, err);
}

}  // namespace db

}  // namespace lm
