#pragma once
// The whole schema: the 40 tables in creation order, and their creation and
// removal.

#include <functional>
#include <string>
#include <vector>

#include "db/db_access.h"
#include "db_tables/table_access.h"
#include "db_tables/key_relation_tables.h"
#include "db_tables/order_tables.h"
#include "db_tables/service_tables.h"
#include "db_tables/settlement_tables.h"
#include "db_tables/snapshot_tables.h"
#include "db_tables/trade_route_tables.h"
#include "db_tables/user_tables.h"

namespace lm {

namespace db {

template <class... T>
struct TableList {};

// Creation order of the schema.
using SchemaTables =
    TableList<SysConfig, DbAccountSnap, BackendAccount, Channel, DbCloseLog, DbFrontCoreStatus,
              Group, Message, DbOrder, DbOrderLog, DbPositionSnap, ProxyOrderKeyRelation,
              RateConfig, RealOrderKeyRelation, RealExecOrderKeyRelation, DbExecOrderLog,
              DbExecOrder, RiskControlRule, Role, DbTrade, DbTradeLog, TradeModeConfig, Trader,
              TransferRecord, User, UserLoginRecord, PositionDetailInfo, DbLmMemo, DbSettlement,
              SelfTradeRule, DbDeliveryLog, DbExerciseStatement, DbPositionDeliveryDetail,
              DbInstrumentSnap, AbnormalExerciseStatement, AbnormalTradeLog,
              ProxyExecOrderKeyRelation, DbRateLimit, TraderLoginRecords, DbTag>;

// Calls f.template operator()<T>() for every table type, in creation order.
template <class F>
void ForEachSchemaTable(F&& f) {
  [&]<class... T>(TableList<T...>) { (f.template operator()<T>(), ...); }(SchemaTables{});
}

// The table names in creation order.
std::vector<std::string> SchemaTableNames();

// Ends a transaction begun by the caller: commits, or rolls back when ok is
// false or a statement of it failed. True only when ok and the commit went
// through; a failure keeps the first error text in err.
bool EndTransaction(DBAccess& db, bool ok, std::string* err);

// Drops every table of the schema and creates it anew with its indexes, all inside one
// transaction, so that a failure leaves the previous schema and its rows in
// place. Returns false with the engine's text in err when any step failed.
bool InitSchema(DBAccess& db, std::string* err);

// Drops every table of the schema in one transaction.
bool DropSchema(DBAccess& db, std::string* err);

// Brings a database made by an earlier version up to the current schema: each column added
// since is appended to its table when missing, with the value its record starts with for the
// rows already there, and each index added since is built over the rows there (nothing stored is
// rewritten). Tables that do not exist are left alone (InitSchema makes them). False with the
// engine's text when a step failed; nothing is changed then. Only what is missing is changed, so
// an upgraded database takes no lock on a table; what waits for one ends (and fails) once
// stop_requested holds.
bool UpgradeSchema(DBAccess& db, std::string* err, const std::function<bool()>& stop_requested = {});

}  // namespace db

}  // namespace lm
